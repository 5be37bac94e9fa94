// Displays on Linux from /sys/class/drm: every connected connector with a mode list is a display
// (name as the connector, adapter as its card's driver, size from the first mode line, the rates
// from the EDID timings at that size); the first one counts as primary. No adapter map.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "norvane-sys/display.h"

namespace norvane {

namespace {
namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
}  // namespace

Json display_modes() {
  Json out = Json::array();
  std::error_code ec;
  std::vector<fs::path> connectors;
  static const std::regex kConnector("card([0-9]+)-.+");
  for (const auto& e : fs::directory_iterator("/sys/class/drm", ec))
    if (std::regex_match(e.path().filename().string(), kConnector)) connectors.push_back(e.path());
  std::sort(connectors.begin(), connectors.end());
  for (const auto& c : connectors) {
    if (read_text(c / "status").rfind("connected", 0) != 0) continue;
    std::istringstream modes(read_text(c / "modes"));
    std::string first;
    if (!std::getline(modes, first)) continue;
    DisplayMode current;
    if (std::sscanf(first.c_str(), "%ux%u", &current.width, &current.height) != 2) continue;
    std::vector<DisplayMode> rates;
    for (const auto& m : edid_modes(read_text(c / "edid")))
      if (m.width == current.width && m.height == current.height) rates.push_back(m);
    if (rates.empty()) continue;
    current.hz = rates.front().hz;
    const std::string name = c.filename().string();
    const std::string card = name.substr(0, name.find('-'));
    const fs::path driver = fs::read_symlink(c.parent_path() / card / "device" / "driver", ec);
    out.push_back(monitor_mode_json(name.substr(name.find('-') + 1), ec ? card : driver.filename().string(), out.empty(),
                                    current, max_hz_at(current, rates)));
  }
  return out;
}

std::unordered_map<std::string, std::string> directx_adapters() { return {}; }

}  // namespace norvane
