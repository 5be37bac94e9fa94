// The kernel's CPU description of the first processor.
#include "norvane-core/files/datadir.h"
#include "norvane-core/system/cpudesc.h"

namespace norvane {

namespace {
std::optional<ProcessorDescription> read_cpuinfo() {
  auto text = read_file_bytes("/proc/cpuinfo");
  if (!text) return std::nullopt;
  return parse_cpuinfo_text(*text);
}
}  // namespace

// An empty name is reported as absent, so the caller needs one test only. The file is read afresh
// on each call.
std::optional<std::string> platform_processor_name() {
  auto d = read_cpuinfo();
  if (!d || d->name.empty()) return std::nullopt;
  return d->name;
}

std::optional<std::uint64_t> platform_processor_mhz() {
  auto d = read_cpuinfo();
  // Zero stands for a speed that the text did not give.
  if (!d || d->mhz == 0) return std::nullopt;
  return d->mhz;
}

}  // namespace norvane
