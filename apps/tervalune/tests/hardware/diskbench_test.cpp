/*
 * Small benchmark runs take place in a scratch folder whose subfolders act as drives, and the
 * tests check what is stored, what is left behind and which requests are refused. api_disk_bench
 * answers at once and the measurement goes on in the background, with bench_running, guarded by
 * bench_lock, as the sign that it is busy. A test must therefore wait for idle before it reads the
 * store or gives up the folder, the clock or the options. The last test compares the random
 * generator with a Python version.
 */
#include "hardware/diskbench.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "hardware/sysinfo.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/numtext.h"
#include "seam_reset.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;
using norvane::testing::ScratchDir;
using norvane::testing::set_env;
using norvane::testing::write_file;

// The options hold lambdas that capture a fixture or a local folder, so they must be dropped once
// the test that set them is over.
const bool kModuleReset = norvane::testing::register_test_reset([] { set_disk_bench_options_for_tests(std::nullopt); });

// Moves on a little at every reading, so the random phase ends after a few reads.
struct SteppingClock final : norvane::Clock {
  // Both counters are atomic because the background run reads the clock while the test thread may
  // do so too. The wall time stands still; only the monotonic time moves.
  std::atomic<std::uint64_t> ticks{norvane::kUnixEpochTicks + 17000000000000000ULL};
  std::atomic<double> mono{100.0};
  std::uint64_t system_ticks() override { return ticks.load(); }
  // With random_secs at 0.1 and steps of 0.01, the random phase is over after about ten readings,
  // however fast the machine is.
  double monotonic_secs() override { return mono = mono.load() + 0.01; }
  // Returns at once and does not move the time, so only readings make it pass.
  void sleep_secs(double) override {}
};

// Waits (generously) until no test runs.
bool wait_idle() {
  // The real steady clock is used on purpose: the limit has to follow real time, not the stepping
  // clock of the fixture.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    {
      // The inner scope frees the lock before the sleep; holding it would keep the run from
      // clearing bench_running. `st` is declared first and so destroyed last, after the unlock.
      const auto st = inventory_state();
      const std::lock_guard lock(st->bench_lock);
      if (!st->bench_running) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A run that hangs ends in a failed expectation at the caller and not in an endless loop.
  return false;
}

std::vector<std::string> folder_names(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // Errors go to `ec` and end the loop, so a missing folder also gives an empty list. Tests that
  // expect emptiness need a folder that SetUp created. The sort follows because directory order is
  // unspecified.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class DiskBenchRun : public ::testing::Test {
 protected:
  void SetUp() override {
    norvane::set_app_dir_for_tests(dir_.path());
    norvane::set_clock_for_tests(&clock_);
    fs::create_directories(drive("D"));
    fs::create_directories(drive("T"));
    // Lower case on purpose: the comparison with the drive letter must ignore case.
    set_env("SystemDrive", "c:");
    set_env("TEMP", drive("T").string().c_str());
    DiskBenchTestOptions o;
    // Four blocks of 65536 bytes make a test file of 262144 bytes, small enough for a unit test.
    o.block_bytes = 64 * 1024;
    o.blocks = 4;
    o.random_secs = 0.1;
    // Every letter maps to a path, but SetUp creates only D and T; any other letter leads to a
    // folder that does not exist.
    o.drive_root = [this](const std::string& letter) { return std::optional(drive(letter)); };
    // A fixed suffix makes the file name predictable, which the test with an occupied name relies
    // on.
    o.random_hex = [] { return std::string("0123456789abcdef"); };
    set_disk_bench_options_for_tests(o);
  }
  void TearDown() override {
    // The run may still use `clock_` and `dir_`, so it must be over before the fixture's members
    // are destroyed.
    EXPECT_TRUE(wait_idle());
    set_env("SystemDrive", nullptr);
    set_env("TEMP", nullptr);
  }
  fs::path drive(const std::string& letter) const { return dir_.path() / ("drive_" + letter); }
  // "ok" only says that the request was accepted. A run that fails later shows up as a missing
  // entry in the returned store.
  Json run(const std::string& letter) {
    const Json reply = api_disk_bench(Json{{"letter", letter}}, false);
    EXPECT_EQ(reply["ok"], true) << reply;
    EXPECT_TRUE(wait_idle());
    return disk_bench_store();
  }

  ScratchDir dir_;
  SteppingClock clock_;
};

TEST_F(DiskBenchRun, ResultIsStoredInPlaceAndGradesTheCachedDisk) {
  write_file(norvane::data_dir() / "prueba_discos.json", R"({"C": {"seq_read": 1}, "D": {"seq_read": 2}, "E": {}})");
  {
    // The cached inventory has C and D on the first disk and E on the second. The scope ends
    // before run(), because the benchmark updates this cache itself.
    const auto st = inventory_state();
    const std::lock_guard lock(st->cache_lock);
    st->cache = Json{{"disks", Json::array({Json{{"bus", "NVMe"}, {"vols", Json::array({Json{{"letter", "C"}}, Json{{"letter", "D"}}})}},
                                            Json{{"bus", "SATA"}, {"vols", Json::array({Json{{"letter", "E"}}})}}})}};
  }
  const Json store = run("D");
  std::vector<std::string> keys;
  for (const auto& [k, v] : store.items()) keys.push_back(k);
  // D was replaced where it stood; removing and adding it again would give C, E, D.
  EXPECT_EQ(keys, (std::vector<std::string>{"C", "D", "E"}));
  const Json& bench = store["D"];
  std::vector<std::string> bench_keys;
  for (const auto& [k, v] : bench.items()) bench_keys.push_back(k);
  EXPECT_EQ(bench_keys, (std::vector<std::string>{"seq_write", "seq_read", "iops", "rand4k", "date"}));
  EXPECT_GT(bench["iops"].get<double>(), 0);
  EXPECT_EQ(store["C"], Json({{"seq_read", 1}}));

  const Json disks = cached_inventory().value()["disks"];
  EXPECT_EQ(disks[0]["bench"], bench);
  // The expected grade is computed by the same function from the cached disk and the new result,
  // so the test holds when the grading changes.
  const auto [score, note] = disk_class_text(disks[0], bench);
  EXPECT_EQ(disks[0]["score"], score);
  EXPECT_EQ(disks[0]["note"], note);
  EXPECT_FALSE(disks[1].contains("bench"));
  EXPECT_TRUE(folder_names(drive("D")).empty());  // no test file remains
}

TEST_F(DiskBenchRun, SystemDriveWritesInTemp) {
  // Drive C has no folder of its own here: only TEMP can give a result.
  EXPECT_TRUE(run("c").contains("C"));
  EXPECT_TRUE(folder_names(drive("T")).empty());
  EXPECT_EQ(disk_bench_folder("D"), drive("D"));
  set_env("TEMP", nullptr);
  // Without TEMP even the system drive falls back to its own root.
  EXPECT_EQ(disk_bench_folder("C"), drive("C"));
  set_env("TEMP", drive("T").string().c_str());
  set_env("SystemDrive", "E:");  // TEMP serves the system drive only
  EXPECT_EQ(disk_bench_folder("C"), drive("C"));
  EXPECT_EQ(disk_bench_folder("e"), drive("T"));
#ifndef _WIN32
  set_env("SystemDrive", "");  // an empty value matches no letter (Windows cannot hold one)
  EXPECT_EQ(disk_bench_folder("C"), drive("C"));
#endif
}

TEST_F(DiskBenchRun, MissingDriveGivesNoResult) {
  // The request for the missing drive is accepted, yet nothing is stored, and the store file is
  // not even created.
  EXPECT_EQ(run("Q"), Json::object());
  EXPECT_FALSE(fs::exists(norvane::data_dir() / "prueba_discos.json"));
}

TEST_F(DiskBenchRun, WhatSitsAtTheFileNameStaysUntouched) {
  const fs::path name = drive("D") / "tervalune_prueba_disco_0123456789abcdef.tmp";
  write_file(name, "planted");
  // An occupied name makes the run give up without a result, so the content below survives.
  EXPECT_EQ(run("D"), Json::object());
  EXPECT_EQ(norvane::read_file_bytes(name), "planted");

  // A link at the name: neither the link nor its target is written, truncated or deleted.
  fs::remove(name);
  const fs::path target = dir_.path() / "target.txt";
  write_file(target, "precious");
  std::error_code ec;
  fs::create_symlink(target, name, ec);
  // Creating links can need a privilege. The checks on the plain file above have already run and
  // still count.
  if (ec) GTEST_SKIP() << "no symbolic links here";
  EXPECT_EQ(run("D"), Json::object());
  // symlink_status looks at the link itself, where status would follow it to the target.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(name)));
  EXPECT_EQ(norvane::read_file_bytes(target), "precious");
}

TEST(DiskBenchReplies, Table) {
  ScratchDir dir;
  DiskBenchTestOptions o;
  // No root exists, so accepted requests end without measuring. The lambda refers to the local
  // `dir`, one more reason to wait after each request.
  o.drive_root = [&](const std::string&) { return std::optional(dir.path() / "missing"); };
  set_disk_bench_options_for_tests(o);
  const char* const invalid = "Unidad no válida.";
  const char* const game = "Cierra el juego antes: la prueba usa el disco a fondo unos segundos.";
  const struct {
    Json body;
    bool game;
    bool ok;
    std::string msg;
  } cases[] = {
      {Json{{"letter", "d"}}, false, true, "Midiendo la velocidad de D: (unos 10–20 segundos)…"},
      {Json{{"letter", "dx"}}, false, true, "Midiendo la velocidad de D: (unos 10–20 segundos)…"},
      {Json{{"letter", "ñ"}}, false, true, "Midiendo la velocidad de Ñ: (unos 10–20 segundos)…"},
      {Json{{"letter", "1"}}, false, false, invalid},
      {Json{{"letter", ""}}, false, false, invalid},
      {Json{{"letter", 4}}, false, false, invalid},
      {Json::object(), false, false, invalid},
      {Json::array(), false, false, invalid},
      {Json{{"letter", "1"}}, true, false, invalid},
      {Json{{"letter", "e"}}, true, false, game},
  };
  // Only the first character of the letter counts, so "dx" means D, and "ñ" shows that letters
  // outside A-Z pass. The letter is checked before the game: "1" during a game gives the invalid
  // message, "e" the game message.
  for (const auto& c : cases) {
    const Json reply = api_disk_bench(c.body, c.game);
    EXPECT_EQ(reply, (Json{{"ok", c.ok}, {"msg", c.msg}})) << c.body;
    // Without this wait the next valid request could be refused because a test is already running.
    EXPECT_TRUE(wait_idle());
  }
  {
    const auto st = inventory_state();
    const std::lock_guard lock(st->bench_lock);
    // The mark is set by hand and no run exists to clear it, so wait_idle would time out from here
    // on.
    st->bench_running = "D";
  }
  EXPECT_EQ(api_disk_bench(Json{{"letter", "e"}}, false), (Json{{"ok", false}, {"msg", "Ya hay una prueba en curso."}}));
  // An invalid letter is reported even while a test is running.
  EXPECT_EQ(api_disk_bench(Json{{"letter", "1"}}, false)["msg"], invalid);
}

TEST(DiskBenchGenerator, MatchesPython) {
  std::uint64_t x = disk_bench_seed(1700000000.5);
  std::vector<unsigned char> buf(32);
  // Fills four 64-bit words in little-endian order and leaves the advanced state in `x`, from
  // which the offsets below go on.
  disk_bench_fill(x, buf);
  std::string mine;
  for (const unsigned char b : buf) mine += norvane::format_int(b) + ",";
  // An offset is 4096 * (y % 131072), with y taken after two of the three shifts; the last shift
  // only completes the state. Offsets are so multiples of 4096 below 536870912.
  for (int i = 0; i < 3; ++i) mine += norvane::format_int(static_cast<long long>(disk_bench_next_offset(x, 131072))) + ",";
  const auto py = norvane::testing::run_python(
      "import struct,sys\n"
      "M=(1<<64)-1\n"
      "x=struct.unpack('<Q',struct.pack('<d',1700000000.5))[0]^0x9E3779B97F4A7C15\n"
      "out=b''\n"
      "for _ in range(4):\n"
      "  x^=(x<<13)&M; x^=x>>7; x^=(x<<17)&M\n"
      "  out+=struct.pack('<Q',x)\n"
      "s=''.join('%d,'%b for b in out)\n"
      "for _ in range(3):\n"
      "  y=x^((x<<13)&M); y^=y>>7\n"
      "  s+='%d,'%(4096*(y%131072)); x=y^((y<<17)&M)\n"
      "sys.stdout.write(s)\n");
  if (!py) GTEST_SKIP() << "python3 oracle not available";
  EXPECT_EQ(mine, *py);
  // The bits of 0.0 are all zero, so the seed is the constant alone. The XOR matters because a
  // shift-and-XOR generator that starts at zero stays at zero.
  EXPECT_EQ(disk_bench_seed(0), 0x9E3779B97F4A7C15ULL);
}

}  // namespace
}  // namespace tervalune
