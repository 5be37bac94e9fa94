// The record writers and readers, the sysfs reader and the test seam, shared by both targets.
#include "norvane-core/system/cpulayout.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include "norvane-core/files/datadir.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

namespace norvane {

namespace {

// Guards the function held by fake_cell. Both are local statics, so they are built on first use,
// even when that use comes from another file's static initialiser.
std::mutex& fake_lock() {
  static std::mutex m;
  return m;
}
// An empty function means that no replacement is installed. Hold fake_lock while touching the
// returned reference.
std::function<std::optional<ProcessorInfoBlock>()>& fake_cell() {
  static std::function<std::optional<ProcessorInfoBlock>()> fake;
  return fake;
}

// Copies bytes instead of casting the pointer, since a byte buffer promises no object of type T at
// that place. There is no bounds check: the caller must have grown the block first.
template <class T>
void put(ProcessorInfoBlock& block, std::size_t at, T value) {
  std::memcpy(block.data() + at, &value, sizeof value);  // little-endian on every target
}

// Does not check bounds either; callers test the range with inside, or rely on the header check in
// walk_records.
template <class T>
T read_at(const ProcessorInfoBlock& block, std::size_t at) {
  T v{};
  std::memcpy(&v, block.data() + at, sizeof v);  // little-endian on every target
  return v;
}

// These are the Windows values for the two record kinds. They are spelled out because this code is
// also built where windows.h does not exist.
constexpr std::uint32_t kRelationProcessorCore = 0;
constexpr std::uint32_t kRelationCache = 2;

// Calls `fn(offset, relationship)` for each record while its header lies inside the block; `fn`
// returns false to end the walk.
template <class Fn>
void walk_records(const ProcessorInfoBlock& block, Fn fn) {
  std::size_t at = 0;
  // A header is eight bytes, the kind and then the record's size. The first test keeps the
  // unsigned subtraction from wrapping on a shorter block.
  while (block.size() >= 8 && at <= block.size() - 8) {
    const auto relationship = read_at<std::uint32_t>(block, at);
    const auto size = read_at<std::uint32_t>(block, at + 4);
    // A size of zero would leave the offset where it is and loop for ever.
    if (size == 0 || !fn(at, relationship)) return;
    at += size;
  }
}

// Subtracts instead of adding offset and length, so a huge length cannot wrap round and pass.
bool inside(const ProcessorInfoBlock& block, std::size_t at, std::size_t len) {
  return at <= block.size() && len <= block.size() - at;
}

namespace fs = std::filesystem;

std::optional<std::string> read_trimmed(const fs::path& path) {
  auto text = read_file_bytes(path);
  if (!text) return std::nullopt;
  return trim_space(*text);
}

// "0-3,8,10-11" → {0,1,2,3,8,10,11}; nothing for unreadable text.
std::set<unsigned> parse_cpu_list(std::string_view text) {
  std::set<unsigned> out;
  std::size_t pos = 0;
  // The last piece sets pos to one past the size, which ends the loop; empty text therefore makes
  // one pass and yields an empty set.
  while (pos <= text.size()) {
    std::size_t end = text.find(',', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string piece = trim_space(text.substr(pos, end - pos));
    pos = end + 1;
    if (piece.empty()) continue;
    const auto dash = piece.find('-');
    unsigned long long lo = 0, hi = 0;
    // Without a dash the whole piece is taken, and the range is that one number. One bad piece
    // discards the entire list, not just itself.
    if (!parse_u64(std::string_view(piece).substr(0, dash), lo, false)) return {};
    hi = lo;
    if (dash != std::string::npos && !parse_u64(std::string_view(piece).substr(dash + 1), hi, false)) return {};
    // The limit on a range's width bounds the time and memory that one piece can cost.
    if (hi < lo || hi - lo > 4096) return {};
    for (unsigned long long c = lo; c <= hi; ++c) out.insert(static_cast<unsigned>(c));
  }
  return out;
}

// "00000000,0000ffff" (32-bit words, most significant first) → the set bits.
std::set<unsigned> parse_cpu_map(std::string_view text) {
  std::set<unsigned> out;
  // The words are collected first because a word's place depends on how many follow it. Walked
  // from the last, "00000001,00000003" gives 0 and 1 from the final word and 32 from the first.
  std::vector<std::string> words;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find(',', pos);
    if (end == std::string_view::npos) end = text.size();
    words.push_back(trim_space(text.substr(pos, end - pos)));
    pos = end + 1;
  }
  unsigned base = 0;
  for (auto it = words.rbegin(); it != words.rend(); ++it, base += 32) {
    unsigned long value = 0;
    for (const char ch : *it) {
      const int digit = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
      if (digit < 0) return {};
      value = (value << 4) | static_cast<unsigned long>(digit);
    }
    for (unsigned bit = 0; bit < 32; ++bit)
      if (value & (1UL << bit)) out.insert(base + bit);
  }
  return out;
}

// "32768K" / "36M" / "1024" → bytes.
std::optional<std::uint64_t> parse_cache_size(std::string text) {
  std::uint64_t unit = 1;
  if (!text.empty() && (text.back() == 'K' || text.back() == 'k')) unit = 1024;
  else if (!text.empty() && (text.back() == 'M' || text.back() == 'm')) unit = 1024 * 1024;
  if (unit != 1) text.pop_back();
  unsigned long long n = 0;
  if (!parse_u64(text, n, false)) return std::nullopt;
  return n * unit;
}

// The processors as (group, mask) entries, one per processor group of 64.
std::vector<std::pair<std::uint16_t, std::uint64_t>> group_masks(const std::set<unsigned>& cpus) {
  // The map is ordered, so the lowest group comes first in the result. Processor 70 lands in group
  // 1 at bit 6, as 70 = 64 + 6.
  std::map<std::uint16_t, std::uint64_t> by_group;
  for (const unsigned c : cpus) by_group[static_cast<std::uint16_t>(c / 64)] |= std::uint64_t{1} << (c % 64);
  return {by_group.begin(), by_group.end()};
}

}  // namespace

// Passing an empty function brings the platform's own reading back.
void set_logical_processor_info_for_tests(std::function<std::optional<ProcessorInfoBlock>()> fake) {
  const std::lock_guard lock(fake_lock());
  fake_cell() = std::move(fake);
}

// Each target links its own definition of this function.
std::optional<ProcessorInfoBlock> platform_logical_processor_info();

std::optional<ProcessorInfoBlock> logical_processor_info() {
  // The function is copied under the lock and called after the lock is released, so a replacement
  // may itself call the setter without a deadlock.
  std::function<std::optional<ProcessorInfoBlock>()> fake;
  {
    const std::lock_guard lock(fake_lock());
    fake = fake_cell();
  }
  return fake ? fake() : platform_logical_processor_info();
}

// Appends one core in the layout that cpu_topology_from_records reads back, so offsets must change
// in both. The size is 32 bytes plus 16 for each group: two groups make 64. Fields not written
// here stay zero from the resize.
void append_core_record(ProcessorInfoBlock& block, std::uint8_t efficiency_class,
                        const std::vector<std::pair<std::uint16_t, std::uint64_t>>& groups) {
  const std::size_t at = block.size();
  const std::size_t size = 32 + 16 * groups.size();
  block.resize(at + size, 0);
  put<std::uint32_t>(block, at, 0);
  put<std::uint32_t>(block, at + 4, static_cast<std::uint32_t>(size));
  put<std::uint8_t>(block, at + 9, efficiency_class);
  put<std::uint16_t>(block, at + 30, static_cast<std::uint16_t>(groups.size()));
  for (std::size_t k = 0; k < groups.size(); ++k) {
    put<std::uint64_t>(block, at + 32 + 16 * k, groups[k].second);
    put<std::uint16_t>(block, at + 40 + 16 * k, groups[k].first);
  }
}

// Appends a cache with a single group entry. The level, size, mask and group sit at the offsets
// that l3_cache_records reads.
void append_cache_record(ProcessorInfoBlock& block, std::uint8_t level, std::uint32_t size_bytes,
                         std::uint16_t group, std::uint64_t mask) {
  const std::size_t at = block.size();
  constexpr std::size_t kSize = 56;
  block.resize(at + kSize, 0);
  put<std::uint32_t>(block, at, 2);
  put<std::uint32_t>(block, at + 4, static_cast<std::uint32_t>(kSize));
  put<std::uint8_t>(block, at + 8, level);
  put<std::uint32_t>(block, at + 12, size_bytes);
  put<std::uint16_t>(block, at + 38, 1);  // GroupCount
  put<std::uint64_t>(block, at + 40, mask);
  put<std::uint16_t>(block, at + 48, group);
}

// Works in three steps: find the processors, gather them into cores and level 3 caches, then write
// the core records followed by the cache records. The block is empty when no core could be read.
ProcessorInfoBlock processor_info_from_sysfs(const fs::path& root) {
  const fs::path cpu_dir = root / "devices" / "system" / "cpu";
  std::vector<unsigned> cpus;
  std::error_code ec;
  for (fs::directory_iterator it(cpu_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    unsigned long long n = 0;
    // Entries such as "cpufreq" share the prefix but have no number after it. A processor without
    // a core_id cannot be assigned to a core and is left out.
    if (name.size() > 3 && name.starts_with("cpu") && parse_u64(std::string_view(name).substr(3), n, false) &&
        fs::exists(it->path() / "topology" / "core_id"))
      cpus.push_back(static_cast<unsigned>(n));
  }
  // Directory order is arbitrary. Sorting makes the cores appear by their lowest processor number,
  // so the same machine gives the same block each time.
  std::sort(cpus.begin(), cpus.end());
  // Hybrid parts: the performance and efficiency processors as the kernel's two PMUs list them.
  // Every other processor (devices/cpu_atom/cpus, or any processor of a part without the two)
  // keeps class 0.
  std::set<unsigned> fast;
  if (const auto text = read_trimmed(root / "devices" / "cpu_core" / "cpus")) fast = parse_cpu_list(*text);

  // (package, core) → its processors, in the order cores are first met.
  std::vector<std::pair<std::pair<long long, long long>, std::set<unsigned>>> cores;
  std::vector<std::pair<std::uint64_t, std::set<unsigned>>> l3;
  for (const unsigned c : cpus) {
    const fs::path dir = cpu_dir / ("cpu" + std::to_string(c));
    long long package = 0, core = 0;
    const auto p = read_trimmed(dir / "topology" / "physical_package_id");
    const auto k = read_trimmed(dir / "topology" / "core_id");
    // The core number is required, while a missing package number counts as package 0.
    if (!k || !parse_i64(*k, core)) continue;
    if (p) (void)parse_i64(*p, package);
    // Core numbers can repeat from one package to the next, so only the pair identifies a core.
    // Two threads of one core have the same pair and end up in one set.
    const auto key = std::make_pair(package, core);
    auto found = std::find_if(cores.begin(), cores.end(), [&](const auto& e) { return e.first == key; });
    if (found == cores.end()) cores.push_back({key, {c}});
    else found->second.insert(c);

    for (fs::directory_iterator it(dir / "cache", ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->path().filename().string().starts_with("index")) continue;
      const auto level = read_trimmed(it->path() / "level");
      if (!level || *level != "3") continue;
      const auto size_text = read_trimmed(it->path() / "size");
      const auto map_text = read_trimmed(it->path() / "shared_cpu_map");
      if (!size_text || !map_text) continue;
      const auto size = parse_cache_size(*size_text);
      std::set<unsigned> shared = parse_cpu_map(*map_text);
      if (!size || shared.empty()) continue;
      // Each processor that shares a cache lists it again. The set of sharers identifies the
      // cache, so eight processors on one cache add a single entry.
      if (std::none_of(l3.begin(), l3.end(), [&](const auto& e) { return e.second == shared; }))
        l3.push_back({*size, std::move(shared)});
    }
    ec.clear();
  }

  ProcessorInfoBlock block;
  for (const auto& [key, members] : cores) {
    // The class of the lowest-numbered processor stands for the whole core.
    const unsigned first = *members.begin();
    const std::uint8_t efficiency = fast.contains(first) ? 1 : 0;
    append_core_record(block, efficiency, group_masks(members));
  }
  for (const auto& [size, shared] : l3) {
    const auto groups = group_masks(shared);
    // The record's size field has 32 bits, so a larger size is held at the maximum instead of
    // wrapping. Only the lowest group of sharers is written.
    append_cache_record(block, 3, static_cast<std::uint32_t>(std::min<std::uint64_t>(size, UINT32_MAX)),
                        groups.front().first, groups.front().second);
  }
  return block;
}

std::optional<std::vector<CoreRecord>> cpu_topology_from_records(const std::optional<ProcessorInfoBlock>& block) {
  if (!block || block->size() < 8) return std::nullopt;
  const ProcessorInfoBlock& b = *block;
  std::vector<CoreRecord> out;
  walk_records(b, [&](std::size_t at, std::uint32_t relationship) {
    if (relationship != kRelationProcessorCore) return true;
    // Ends the walk at a record that is cut short; the cores read before it are kept.
    if (!inside(b, at, 32)) return false;
    CoreRecord rec;
    rec.efficiency_class = read_at<std::uint8_t>(b, at + 9);
    const auto group_count = read_at<std::uint16_t>(b, at + 30);
    // A group entry takes 16 bytes, but only the 8-byte mask and 2-byte group number are needed,
    // so ten bytes are enough to accept it.
    if (group_count > 0 && inside(b, at + 32, 10)) {
      rec.has_group = true;
      rec.mask = read_at<std::uint64_t>(b, at + 32);
      rec.group = read_at<std::uint16_t>(b, at + 40);
      // Each set bit is one logical processor: mask 0x3 means two threads. Further groups add to
      // the count only, while mask and group keep the first entry.
      rec.threads = static_cast<std::uint32_t>(std::popcount(rec.mask));
      for (std::size_t k = 1; k < group_count && inside(b, at + 32 + 16 * k, 10); ++k)
        rec.threads += static_cast<std::uint32_t>(std::popcount(read_at<std::uint64_t>(b, at + 32 + 16 * k)));
    }
    out.push_back(rec);
    return true;
  });
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::vector<L3CacheRecord>> l3_cache_records(const ProcessorInfoBlock& block) {
  std::vector<L3CacheRecord> out;
  walk_records(block, [&](std::size_t at, std::uint32_t relationship) {
    if (relationship != kRelationCache) return true;
    if (!inside(block, at, 16)) return false;
    // Sixteen bytes cover the level and size; the mask and group number reach up to byte 50, so
    // they need a test of their own.
    if (read_at<std::uint8_t>(block, at + 8) == 3 && inside(block, at, 50)) {
      const L3CacheRecord rec{read_at<std::uint32_t>(block, at + 12), read_at<std::uint16_t>(block, at + 48),
                              read_at<std::uint64_t>(block, at + 40)};
      // An empty mask names no processor, so the record is of no use for matching.
      if (rec.mask != 0) out.push_back(rec);
    }
    return true;
  });
  if (out.empty()) return std::nullopt;
  return out;
}

// Takes the lowest class present as the efficiency cores. Classes 1, 1, 0, 0 with masks 0x3, 0xC,
// 0x10, 0x20 give 0x30. When all classes are equal there is no such split, and the result is
// empty.
std::optional<std::uint64_t> efficiency_core_mask(const std::vector<CoreRecord>& cores) {
  if (cores.size() < 2) return std::nullopt;
  const auto [lo, hi] = std::minmax_element(cores.begin(), cores.end(), [](const CoreRecord& a, const CoreRecord& b) {
    return a.efficiency_class < b.efficiency_class;
  });
  if (lo->efficiency_class == hi->efficiency_class) return std::nullopt;
  std::uint64_t mask = 0;
  for (const CoreRecord& c : cores)
    if (c.efficiency_class == lo->efficiency_class && c.has_group && c.group == 0) mask |= c.mask;
  if (mask == 0) return std::nullopt;
  return mask;
}

std::optional<std::uint64_t> cpu_topology_table() {
  // Worked out once per process, with the first caller doing the work. A replacement installed
  // after that call no longer changes the result, and an empty result is kept as well.
  static const std::optional<std::uint64_t> mask = [] {
    const auto cores = cpu_topology_from_records(norvane::logical_processor_info());
    return cores ? efficiency_core_mask(*cores) : std::nullopt;
  }();
  return mask;
}

}  // namespace norvane
