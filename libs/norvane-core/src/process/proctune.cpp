// What process tuning shares on every target: the calls through the seam, the walk of the CPU-set
// records, the one-time efficiency-core table and the records built from processor lists.
#include "norvane-core/process/proctune.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>

#include "norvane-core/process/processes.h"

namespace norvane {

namespace {

// Forwards the per-process tuning calls to process_system() and works out which CPU sets belong to
// the lowest efficiency class. efficiency_core_sets() fetches the record buffer on first use, has
// efficiency_cores_from_records() split it, and keeps the result until
// process_tuning_reset_for_tests() drops it. In the other direction, parse_cpu_list() and
// cpu_set_records_for() turn processor lists into a buffer of the same layout, so reader and
// writer both depend on the offsets below.
constexpr std::size_t kOffSize = 0;
constexpr std::size_t kOffType = 4;
constexpr std::size_t kOffId = 8;
constexpr std::size_t kOffEfficiencyClass = 18;
// The class byte at offset 18 is the last one read, so 19 bytes are enough for a record to be
// usable.
constexpr std::size_t kMinRecord = kOffEfficiencyClass + 1;
constexpr std::size_t kLinuxRecord = 32;
constexpr std::uint32_t kCpuSetInformation = 0;
constexpr std::uint32_t kFirstCpuSetId = 256;

// Copies the bytes because a record may start at an address not aligned for a 32-bit read.
std::uint32_t read_u32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::mutex g_table_lock;
// Empty means not asked yet, which differs from a stored table that has no efficiency cores.
std::optional<EfficiencyCoreSets> g_table;

}  // namespace

// Forgets the changes the Linux stand-in keeps (nothing on Windows).
void process_tuning_standin_reset();

std::optional<std::uint32_t> process_priority_class(std::uint32_t pid) {
  return process_system().priority_class(pid);
}
bool set_process_priority_class(std::uint32_t pid, std::uint32_t priority_class) {
  return process_system().set_priority_class(pid, priority_class);
}
bool set_process_power_throttling(std::uint32_t pid, bool throttled) {
  return process_system().set_power_throttling(pid, throttled);
}
std::optional<std::uint32_t> process_default_cpu_set_count(std::uint32_t pid) {
  return process_system().default_cpu_set_count(pid);
}
bool set_process_default_cpu_sets(std::uint32_t pid, const std::vector<std::uint32_t>& ids) {
  return process_system().set_default_cpu_sets(pid, ids);
}
bool empty_process_working_set(std::uint32_t pid) { return process_system().empty_working_set(pid); }

// The lowest class present counts as efficient and every higher one as other. Ids 256, 257, 258
// with classes 0, 0, 1 give ids {256, 257}, e_core_count 2 and other_core_count 1.
EfficiencyCoreSets efficiency_cores_from_records(const std::uint8_t* buf, std::size_t len) {
  struct Record {
    std::uint32_t id;
    std::uint8_t cls;
  };
  std::vector<Record> records;
  std::size_t off = 0;
  // Testing off < len first keeps the unsigned subtraction from wrapping.
  while (buf && off < len && len - off >= kMinRecord) {
    const std::uint32_t size = read_u32(buf + off + kOffSize);
    // A zero size would never move the walk forward.
    if (size == 0) break;
    if (read_u32(buf + off + kOffType) == kCpuSetInformation)
      records.push_back({read_u32(buf + off + kOffId), buf[off + kOffEfficiencyClass]});
    // The record was already kept, since its fields fit, but its size runs past the buffer, so
    // nothing can follow it.
    if (size > len - off) break;
    off += size;
  }
  EfficiencyCoreSets table;
  if (records.empty()) return table;
  std::uint8_t low = records.front().cls, high = records.front().cls;
  for (const auto& r : records) {
    low = std::min(low, r.cls);
    high = std::max(high, r.cls);
  }
  // With a single class there is no efficient group: ids stays empty and all records count as
  // other cores.
  if (low == high) {
    table.other_core_count = static_cast<std::uint32_t>(records.size());
    return table;
  }
  for (const auto& r : records) {
    if (r.cls == low)
      table.ids.push_back(r.id);
    else
      ++table.other_core_count;
  }
  table.e_core_count = static_cast<std::uint32_t>(table.ids.size());
  return table;
}

const EfficiencyCoreSets& efficiency_core_sets() {
  std::lock_guard lock(g_table_lock);
  if (!g_table) {
    const auto records = process_system().cpu_set_records();
    // A failed query is stored as an empty table too, so it is not repeated until the reset.
    g_table = records ? efficiency_cores_from_records(records->data(), records->size()) : EfficiencyCoreSets{};
  }
  return *g_table;
}

// "0-3,8" gives 0, 1, 2, 3, 8. Blank text gives an empty list, while a malformed part gives
// nullopt for the whole text.
std::optional<std::vector<unsigned>> parse_cpu_list(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  std::vector<unsigned> out;
  if (text.empty()) return out;
  auto number = [](std::string_view t) -> std::optional<unsigned> {
    unsigned v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // from_chars stops at the first non-digit, so the end check is what rejects "3x".
    if (ec != std::errc() || end != t.data() + t.size() || t.empty()) return std::nullopt;
    return v;
  };
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view part = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const std::size_t dash = part.find('-');
    const auto first = number(part.substr(0, dash));
    const auto last = dash == std::string_view::npos ? first : number(part.substr(dash + 1));
    // Rejects reversed ranges such as "5-2" and limits how far one range can expand.
    if (!first || !last || *last < *first || *last - *first > 4096) return std::nullopt;
    for (unsigned c = *first; c <= *last; ++c) out.push_back(c);
  }
  return out;
}

std::vector<std::uint8_t> cpu_set_records_for(const std::vector<unsigned>& online,
                                              const std::optional<std::string_view>& efficiency_list,
                                              const std::optional<std::string_view>& performance_list) {
  std::optional<std::vector<unsigned>> efficient;
  // The performance list only has to be present and parse; its numbers are not used. Without both
  // lists every record gets class 0, which reads back as a single class.
  if (efficiency_list && performance_list && parse_cpu_list(*performance_list))
    efficient = parse_cpu_list(*efficiency_list);
  std::vector<std::uint8_t> out(online.size() * kLinuxRecord, 0);
  for (std::size_t i = 0; i < online.size(); ++i) {
    std::uint8_t* r = out.data() + i * kLinuxRecord;
    const std::uint32_t size = kLinuxRecord, type = kCpuSetInformation;
    // Processor 3 gets id 259.
    const std::uint32_t id = kFirstCpuSetId + online[i];
    std::memcpy(r + kOffSize, &size, 4);
    std::memcpy(r + kOffType, &type, 4);
    std::memcpy(r + kOffId, &id, 4);
    bool is_efficient = false;
    if (efficient)
      for (unsigned c : *efficient) is_efficient = is_efficient || c == online[i];
    // Online 0-3 with efficiency list "2-3" gives classes 1, 1, 0, 0, so ids 258 and 259 read back
    // as the efficient ones.
    r[kOffEfficiencyClass] = efficient && !is_efficient ? 1 : 0;
  }
  return out;
}

void process_tuning_reset_for_tests() {
  {
    std::lock_guard lock(g_table_lock);
    g_table.reset();
  }
  process_tuning_standin_reset();
}

}  // namespace norvane
