// The disk speed test of one drive (POST /api/sysinfo/bench): 512 MiB written and read again in
// 1 MiB blocks with unbuffered, write-through I/O, then random 4 KiB reads for two seconds, on a
// thread of its own. The result is kept in "prueba_discos.json" and in the cached inventory's
// disk of that drive; the page follows the test through `bench_running` of GET /api/sysinfo.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "hardware/sysinfo.h"
#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;
struct AppContext;

// The reply {ok, msg} to a start request: the body's `letter` (only its first character counts),
// refused while the game runs or a test runs; otherwise the test starts on its own thread.
Json api_disk_bench(const Json& body, bool game_running);

// The test of one drive: stores the result and clears the running letter at its end.
void disk_bench_thread(std::string letter, std::shared_ptr<InventoryState> state);

// The generator of the test data and of the random offsets: the seed of a Unix time, 8 bytes per
// step into the buffer (little-endian), and the next 4 KiB-aligned offset below `blocks_4k` blocks.
std::uint64_t disk_bench_seed(double unix_secs);
void disk_bench_fill(std::uint64_t& x, std::span<unsigned char> buffer);
std::uint64_t disk_bench_next_offset(std::uint64_t& x, std::uint64_t blocks_4k);

// The folder a letter's test file goes in: the drive's root, or TEMP for the system drive.
std::optional<std::filesystem::path> disk_bench_folder(const std::string& letter);

// Tests: smaller sizes and a shorter random phase, drives standing in as folders, and a fixed
// random source for the file name. Empty members keep the real behaviour.
struct DiskBenchTestOptions {
  std::size_t block_bytes = 1 << 20;
  std::size_t blocks = 512;
  double random_secs = 2.0;
  std::function<std::optional<std::filesystem::path>(const std::string& letter)> drive_root;
  std::function<std::string()> random_hex;
};
void set_disk_bench_options_for_tests(std::optional<DiskBenchTestOptions> options);

// POST /api/sysinfo/bench.
void attach_diskbench(AppContext& app);

}  // namespace tervalune
