// The memory-list record parser and the seam, shared by both targets.
#include "norvane-core/process/sysboost.h"

#include <cstring>
#include <limits>

namespace norvane {

namespace {

BoostSystem* g_fake = nullptr;

// Copying with memcpy allows any alignment, so buf need not start on an 8-byte boundary.
std::uint64_t read_u64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  std::memcpy(&v, p, sizeof v);  // little-endian on every target this program runs on
  return v;
}

std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

std::optional<MemoryLists> parse_memory_lists(const std::uint8_t* buf, std::size_t len) {
  // The loop below reads 22 * 8 = 176 bytes, so kMemoryListRecord must not be smaller than that.
  if (!buf || len < kMemoryListRecord) return std::nullopt;
  std::array<std::uint64_t, 22> v{};
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = read_u64(buf + i * 8);
  MemoryLists m;
  m.zeroed = v[0];
  m.free = v[1];
  m.modified = v[2];
  m.modified_no_write = v[3];
  m.bad = v[4];
  // Standby counts fill v[5] to v[12] and repurposed counts v[13] to v[20], which leaves v[21] for
  // the last field.
  for (std::size_t i = 0; i < 8; ++i) {
    m.standby[i] = v[5 + i];
    m.repurposed[i] = v[13 + i];
  }
  m.modified_page_file = v[21];
  return m;
}

// With 4 KiB pages, 256 pages make one MiB; the division rounds down, so 1000 pages give 3.
std::uint64_t memory_lists_free_mb(const MemoryLists& m) { return add_sat(m.zeroed, m.free) / 256; }

std::uint64_t memory_lists_standby_pages(const MemoryLists& m) {
  std::uint64_t sum = 0;
  for (const auto pages : m.standby) sum = add_sat(sum, pages);
  return sum;
}

BoostSystem& boost_system() {
  static BoostSystem real;
  return g_fake ? *g_fake : real;
}

void set_boost_system_for_tests(BoostSystem* fake) { g_fake = fake; }

}  // namespace norvane
