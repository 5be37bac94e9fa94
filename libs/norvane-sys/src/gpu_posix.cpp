// Linux has no performance-counter service. The GPU sensor set is a stand-in over /sys/class/drm:
// card N's device/gpu_busy_percent is the 3D engine of adapter 0x00000000_0x0000000N and its
// device/mem_info_vram_used the adapter's dedicated memory. The per-process and processor sets
// have no source here and stay absent.
#include <filesystem>
#include <fstream>
#include <regex>

#include "norvane-core/files/datadir.h"
#include "norvane-sys/gpu.h"

namespace norvane {

namespace {

namespace fs = std::filesystem;

std::optional<double> read_number(const fs::path& file) {
  std::ifstream in(file);
  double v = 0;
  if (!(in >> v)) return std::nullopt;
  return v;
}

std::string adapter_of(unsigned card) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "luid_0x00000000_0x%08x", card);
  return buf;
}

struct DrmCards {
  std::vector<std::pair<unsigned, fs::path>> cards;  // card number, its device folder
  static DrmCards scan(const fs::path& root) {
    DrmCards d;
    static const std::regex kCard("card([0-9]+)");
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root, ec)) {
      std::smatch m;
      const std::string name = e.path().filename().string();
      if (!std::regex_match(name, m, kCard)) continue;
      const fs::path dev = e.path() / "device";
      if (fs::exists(dev / "gpu_busy_percent", ec) || fs::exists(dev / "mem_info_vram_used", ec))
        d.cards.emplace_back(static_cast<unsigned>(std::stoul(m[1].str())), dev);
    }
    return d;
  }
};

struct DrmGpuQuery final : CounterQuery {
  DrmCards cards;
  CounterArrays collect_arrays() override {
    CounterArrays out{{"eng", {}}, {"ded", {}}};
    for (const auto& [n, dev] : cards.cards) {
      if (auto busy = read_number(dev / "gpu_busy_percent")) out["eng"][adapter_of(n) + "_phys_0_eng_0_engtype_3D"] = *busy;
      if (auto used = read_number(dev / "mem_info_vram_used")) out["ded"][adapter_of(n) + "_phys_0"] = *used;
    }
    return out;
  }
  std::vector<std::pair<std::string, double>> collect_values() override { return {}; }
};

}  // namespace

std::unique_ptr<CounterQuery> CounterSystem::open(const CounterPaths& set, bool need_one) {
  if (set != kGpuSensorSet) return nullptr;
  auto q = std::make_unique<DrmGpuQuery>();
  q->cards = DrmCards::scan("/sys/class/drm");
  if (need_one && q->cards.cards.empty()) return nullptr;
  static const bool logged = [] {
    log_line("contadores de GPU: sustituto sobre /sys/class/drm (sin contadores de rendimiento en este sistema)");
    return true;
  }();
  (void)logged;
  return q;
}

}  // namespace norvane
