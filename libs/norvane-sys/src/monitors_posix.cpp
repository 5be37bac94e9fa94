// Monitors on Linux: the displays of the display list (the connected /sys/class/drm connectors,
// under the same names, the first one primary), each with its connector's `edid` file. There is
// no display-configuration facility, so no output has an HDR state.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "norvane-sys/display.h"
#include "norvane-sys/monitors.h"

namespace norvane {

namespace {
namespace fs = std::filesystem;

std::optional<std::string> connector_edid(const std::string& name) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/sys/class/drm", ec)) {
    const std::string file = e.path().filename().string();
    const auto dash = file.find('-');
    if (file.rfind("card", 0) != 0 || dash == std::string::npos || file.substr(dash + 1) != name) continue;
    std::ifstream in(e.path() / "edid", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  return std::nullopt;
}
}  // namespace

std::vector<MonitorOutput> monitor_outputs() {
  std::vector<MonitorOutput> out;
  for (const auto& d : display_modes()) {
    MonitorOutput m;
    m.device = d.value("name", "");
    m.primary = d.value("primary", false);
    m.description = m.device;
    m.edid = connector_edid(m.device);
    out.push_back(std::move(m));
  }
  return out;
}

std::map<std::string, bool> hdr_states() { return {}; }

}  // namespace norvane
