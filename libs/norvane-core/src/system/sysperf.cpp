// Parsers of the processor and memory figures, shared by both targets.
#include "norvane-core/system/sysperf.h"

#include <cstring>

#include "norvane-core/process/processes.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

namespace norvane {

namespace {

// Turns raw processor and memory figures, Windows binary records or Linux /proc text, into common
// structures, with processor times in 100 ns units. The parsers keep no state and make no system
// calls; the platform methods that use them fetch the data first. The one shared variable is this
// pointer, which redirects perf_system() while it is set.
PerfSystem* g_fake = nullptr;

std::int64_t read_i64(const std::uint8_t* p) {
  std::int64_t v = 0;
  std::memcpy(&v, p, sizeof v);  // little-endian on every target this program runs on
  return v;
}

// The blank-separated fields of one line.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

template <class Fn>
void for_each_line(std::string_view text, Fn fn) {
  while (!text.empty()) {
    const auto nl = text.find('\n');
    fn(text.substr(0, nl));
    // Without this break, nl + 1 would wrap to 0 and an unterminated last line would be handed out
    // forever.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

}  // namespace

std::vector<ProcessorTimes> parse_processor_performance(const std::uint8_t* buf, std::size_t len) {
  std::vector<ProcessorTimes> out;
  if (!buf) return out;
  // A tail shorter than a whole record is dropped.
  for (std::size_t off = 0; off + kProcessorPerformanceRecord <= len; off += kProcessorPerformanceRecord) {
    const std::uint8_t* r = buf + off;
    out.push_back({read_i64(r), read_i64(r + 8), read_i64(r + 16), read_i64(r + 24), read_i64(r + 32)});
  }
  return out;
}

std::vector<ProcessorTimes> parse_proc_stat_cpus(std::string_view text, long ticks_per_sec) {
  std::vector<ProcessorTimes> out;
  if (ticks_per_sec <= 0) return out;
  // The number of 100 ns units in one tick: 100,000 at 100 ticks per second.
  const std::int64_t scale = 10'000'000 / ticks_per_sec;
  for_each_line(text, [&](std::string_view line) {
    // The digit test skips the "cpu" line that sums all processors.
    if (!line.starts_with("cpu") || line.size() < 4 || line[3] < '0' || line[3] > '9') return;
    const auto f = fields_of(line);
    std::int64_t v[8] = {};
    // Columns missing from a short line stay 0, and those past the eighth are ignored.
    for (std::size_t k = 0; k < 8 && k + 1 < f.size(); ++k) {
      unsigned long long n = 0;
      if (parse_u64(f[k + 1], n)) v[k] = static_cast<std::int64_t>(n) * scale;
    }
    const auto [user, nice, system, idle, iowait, irq, softirq, steal] = v;
    // The second figure includes idle time, as Windows kernel time does, so busy time is second
    // plus third minus first.
    out.push_back({idle + iowait, system + irq + softirq + steal + idle + iowait, user + nice, softirq, irq});
  });
  return out;
}

std::optional<MemoryStatus> parse_meminfo(std::string_view text) {
  std::optional<std::uint64_t> total, available;
  for_each_line(text, [&](std::string_view line) {
    const auto f = fields_of(line);
    if (f.size() < 2) return;
    unsigned long long kb = 0;
    if (!parse_u64(f[1], kb)) return;
    if (f[0] == "MemTotal:") total = kb * 1024;
    if (f[0] == "MemAvailable:") available = kb * 1024;
  });
  if (!total || !available) return std::nullopt;
  return MemoryStatus{*total, *available};
}

std::uint64_t counter_to_100ns(std::uint64_t counter, std::uint64_t frequency) {
  if (frequency < 1) return 0;
  // The product needs 128 bits: with a nanosecond counter it would overflow 64 bits after about 30
  // minutes.
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(counter) * 10'000'000u / frequency);
}

unsigned PerfSystem::logical_processors() { return cpu_count(); }

PerfSystem& perf_system() {
  static PerfSystem real;
  return g_fake ? *g_fake : real;
}

// Null brings back the real system. The pointer is not owned, so the fake must outlive its use.
void set_perf_system_for_tests(PerfSystem* fake) { g_fake = fake; }

}  // namespace norvane
