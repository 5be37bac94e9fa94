/*
 * Measures how fast one drive writes, reads and serves random reads with a temporary file, then
 * keeps the figures. A request claims `bench_running` under `bench_lock` and starts a detached
 * thread; that thread picks the folder, measures, stores the result, regrades the cached disks and
 * releases the claim last. One generator state runs through a whole test: it fills the block first
 * and then yields the random offsets. The test options sit behind a lock of their own and are
 * copied out before use.
 */
#include "hardware/diskbench.h"

#include <bit>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "api/routes.h"
#include "base/app.h"
#include "norvane-core/files/benchfile.h"
#include "norvane-core/process/command.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/text.h"
#include "norvane-core/text/unicode.h"

namespace tervalune {

namespace {

// Unbuffered I/O needs memory, lengths and offsets aligned to the drive's sector; 4096 suits both
// 512-byte and 4 KiB sectors.
constexpr std::size_t kAlign = 4096;
constexpr std::size_t kRandomRead = 4096;

std::mutex& options_lock() {
  static std::mutex m;
  return m;
}
// Read or replace the cell with `options_lock()` held.
std::optional<DiskBenchTestOptions>& options_cell() {
  static std::optional<DiskBenchTestOptions> options;
  return options;
}
// Returns a copy, so a running test keeps its sizes when the options are replaced meanwhile.
DiskBenchTestOptions current_options() {
  const std::lock_guard lock(options_lock());
  return options_cell().value_or(DiskBenchTestOptions{});
}

std::string random_hex16(const DiskBenchTestOptions& o) {
  if (o.random_hex) return o.random_hex();
  unsigned char bytes[8] = {};
  (void)norvane::os_random_bytes(bytes, sizeof bytes);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// At least a microsecond: a clock that did not move gives a large figure, never a division by zero.
double elapsed_since(double start) { return std::max(norvane::clock().monotonic_secs() - start, 1e-6); }

// The 4 KiB-aligned buffer of one block; freed with the object.
struct AlignedBuffer {
  // Owns the memory; `data` is a view into it and must not outlive the object.
  std::unique_ptr<unsigned char[]> raw;
  std::span<unsigned char> data;
  // A failed allocation throws nothing: `raw` stays null and `data` empty, so test `raw` before
  // use.
  explicit AlignedBuffer(std::size_t len) : raw(new (std::nothrow) unsigned char[len + kAlign]) {
    if (!raw) return;
    const auto at = reinterpret_cast<std::uintptr_t>(raw.get());
    // An address 16 bytes past a boundary skips 4080; an aligned one skips 0 thanks to the outer
    // modulo. The skip never exceeds 4095, so the extra `kAlign` bytes always leave room for
    // `len`.
    const std::size_t skip = (kAlign - at % kAlign) % kAlign;
    data = std::span<unsigned char>(raw.get() + skip, len);
  }
};

struct Measured {
  double write_secs = 0, read_secs = 0, random_reads = 0, random_secs = 0;
};

// Steps 3–10 of a test: nothing when it could not be measured. The test file is always gone after.
std::optional<Measured> measure(const std::filesystem::path& folder, const DiskBenchTestOptions& o) {
  // Allocated before the file is created, so running out of memory leaves nothing on the disk.
  AlignedBuffer buffer(o.block_bytes);
  if (!buffer.raw) return std::nullopt;
  std::uint64_t x = disk_bench_seed(norvane::now_unix_secs());
  disk_bench_fill(x, buffer.data);

  const std::filesystem::path path = folder / ("tervalune_prueba_disco_" + random_hex16(o) + ".tmp");
  auto file = norvane::BenchFile::create_new(path);
  if (!file) return std::nullopt;  // nothing of ours is there: nothing to delete
  // Taken while the file is open and handed to both the reopening and the removal, to tie them to
  // the file created here and not just to its path.
  const norvane::FileIdentity id = file->identity();
  Measured m;
  bool ok = true;
  double t0 = norvane::clock().monotonic_secs();
  for (std::size_t i = 0; i < o.blocks && ok; ++i) ok = file->write_all(buffer.data.data(), buffer.data.size());
  m.write_secs = elapsed_since(t0);
  file->close();

  if (ok) {
    auto reader = norvane::BenchFile::open_read(path, id);
    ok = reader.has_value();
    if (ok) {
      t0 = norvane::clock().monotonic_secs();
      for (std::size_t i = 0; i < o.blocks; ++i) (void)reader->read_full(buffer.data.data(), buffer.data.size());
      m.read_secs = elapsed_since(t0);

      // Widened to 64 bits before multiplying. The default sizes give 512 × 1048576 / 4096 =
      // 131072 blocks.
      const std::uint64_t blocks_4k = static_cast<std::uint64_t>(o.blocks) * o.block_bytes / kRandomRead;
      t0 = norvane::clock().monotonic_secs();
      // The clock is checked between reads, so the phase can overrun by one read; `random_secs`
      // therefore takes the real elapsed time, not the planned one.
      while (norvane::clock().monotonic_secs() - t0 < o.random_secs) {
        (void)reader->read_at(disk_bench_next_offset(x, blocks_4k), buffer.data.data(), kRandomRead);
        m.random_reads += 1;
      }
      m.random_secs = elapsed_since(t0);
      reader->close();
    }
  }
  (void)norvane::remove_bench_file(path, id);
  if (!ok) return std::nullopt;
  return m;
}

// The disks of the cached inventory that hold the letter get the result and their grade.
void update_cached_disks(InventoryState& state, const std::string& letter, const Json& bench) {
  // Held to the end because the disks are edited in place.
  const std::lock_guard lock(state.cache_lock);
  if (!state.cache || !state.cache->is_object()) return;
  const auto disks = state.cache->find("disks");
  if (disks == state.cache->end() || !disks->is_array()) return;
  for (Json& disk : *disks) {
    if (!disk.is_object()) continue;
    const auto vols = disk.find("vols");
    if (vols == disk.end() || !vols->is_array()) continue;
    bool holds = false;
    for (const Json& v : *vols) {
      // The comparison is case-sensitive; it relies on `api_disk_bench` having upper-cased the
      // letter.
      if (v.is_object() && v.contains("letter") && v["letter"] == Json(letter)) {
        holds = true;
        break;
      }
    }
    if (!holds) continue;
    disk["bench"] = bench;
    auto [score, note] = disk_class_text(disk, bench);
    disk["score"] = std::move(score);
    disk["note"] = std::move(note);
  }
}

}  // namespace

// The constant has its top bit set and a non-negative double has it clear, so the seed is never
// zero. That matters: a zero state would stay zero through every xorshift step. Negative and NaN
// times count as 0.
std::uint64_t disk_bench_seed(double unix_secs) {
  return std::bit_cast<std::uint64_t>(unix_secs > 0 ? unix_secs : 0.0) ^ 0x9E3779B97F4A7C15ULL;
}

// A tail shorter than 8 bytes is left untouched. `x` ends as the state from which the offsets
// continue.
void disk_bench_fill(std::uint64_t& x, std::span<unsigned char> buffer) {
  for (std::size_t at = 0; at + 8 <= buffer.size(); at += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    for (int b = 0; b < 8; ++b) buffer[at + b] = static_cast<unsigned char>(x >> (8 * b));
  }
}

// The same xorshift step as the fill, but the offset is taken before the last shift, which goes
// into the state alone. `blocks_4k` must not be zero. With 131072 blocks the largest offset is
// 536866816, so a whole 4 KiB read still fits in the file.
std::uint64_t disk_bench_next_offset(std::uint64_t& x, std::uint64_t blocks_4k) {
  std::uint64_t y = x ^ (x << 13);
  y ^= y >> 7;
  const std::uint64_t offset = kRandomRead * (y % blocks_4k);
  x = y ^ (y << 17);
  return offset;
}

std::optional<std::filesystem::path> disk_bench_folder(const std::string& letter) {
  const DiskBenchTestOptions o = current_options();
  const std::string system_drive = norvane::env_var("SystemDrive").value_or("C:");
  // Just the first character of `SystemDrive` is compared, "C" of "C:". Without TEMP the system
  // drive falls through to its root like the others.
  if (letter.size() == 1 && !system_drive.empty() &&
      norvane::ascii_lower(letter) == norvane::ascii_lower(system_drive.substr(0, 1))) {
    if (const auto temp = norvane::env_var("TEMP")) return norvane::path_from_utf8(*temp);
  }
  return o.drive_root ? o.drive_root(letter) : norvane::drive_root_folder(letter);
}

// Both arguments are held by value because the thread is detached and outlives the request.
// Nothing may escape the `try`: an exception leaving a thread function ends the process.
void disk_bench_thread(std::string letter, std::shared_ptr<InventoryState> state) {
  try {
    const DiskBenchTestOptions o = current_options();
    const auto folder = disk_bench_folder(letter);
    const auto m = folder ? measure(*folder, o) : std::nullopt;
    if (m) {
      const Json bench = disk_bench_result(m->write_secs, m->read_secs, m->random_reads, m->random_secs,
                                           norvane::now_unix_secs());
      store_disk_bench(letter, bench);
      update_cached_disks(*state, letter, bench);
    }
  } catch (...) {
    // A failure of the test itself leaves no result; the letter is cleared all the same.
  }
  // Released after the result is stored, so whoever sees the test finished can already find its
  // figures.
  const std::lock_guard lock(state->bench_lock);
  state->bench_running.reset();
}

Json api_disk_bench(const Json& body, bool game_running) {
  const auto refuse = [](const char* msg) { return Json{{"ok", false}, {"msg", msg}}; };
  std::string letter;
  if (const auto it = body.is_object() ? body.find("letter") : body.end(); body.is_object() && it != body.end() && it->is_string()) {
    const std::string& text = it->get_ref<const std::string&>();
    std::size_t i = 0;
    if (!text.empty()) {
      // Decodes a whole UTF-8 character, not a byte: "d:\" gives "D".
      const char32_t first = norvane::next_utf8_char(text, i);
      if (norvane::uni_is_letter(first)) letter = norvane::u32_to_utf8(norvane::uni_to_upper(first));
    }
  }
  if (letter.empty()) return refuse("Unidad no válida.");
  if (game_running) return refuse("Cierra el juego antes: la prueba usa el disco a fondo unos segundos.");
  const auto state = inventory_state();
  {
    const std::lock_guard lock(state->bench_lock);
    // Check and claim share one lock, so two simultaneous requests cannot both start a test.
    if (state->bench_running) return refuse("Ya hay una prueba en curso.");
    state->bench_running = letter;
  }
  try {
    std::thread(disk_bench_thread, letter, state).detach();
  } catch (...) {
    // When the thread cannot be created nobody else would clear the claim, and later requests
    // would all be refused.
    const std::lock_guard lock(state->bench_lock);
    state->bench_running.reset();
    throw;
  }
  return Json{{"ok", true},
              {"msg", norvane::fill_placeholders("Midiendo la velocidad de {}: (unos 10–20 segundos)…", {letter})}};
}

// Passing nothing brings back the defaults, through the `value_or` in `current_options`.
void set_disk_bench_options_for_tests(std::optional<DiskBenchTestOptions> options) {
  const std::lock_guard lock(options_lock());
  options_cell() = std::move(options);
}

void attach_diskbench(AppContext& app) {
  app.routes->attach(Method::Post, "/api/sysinfo/bench",
                     [](const RouteCall& c) { return c.json(api_disk_bench(c.body, c.game_running())); });
}

}  // namespace tervalune
