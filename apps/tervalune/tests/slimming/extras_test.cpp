/*
 * Checks the cleaning of shader caches on real files in scratch folders, and the creation of
 * restore points with PowerShell replaced by scripted answers. The cache tests go from the
 * counting delete up to the messages and the log line the user gets, with a folder walker that
 * refuses one file name to act as a file in use. The restore point tests run under a fake clock,
 * and a creation can be held halfway to see what a second request gets. That creation goes on
 * after the call returns, so its tests poll the status and release the script before they finish.
 */
#include "slimming/extras.h"

#include <gtest/gtest.h>

#include <fstream>

#include <condition_variable>
#include <mutex>

#include "norvane-core/files/datadir.h"
#include "norvane-core/files/dirwalk.h"
#include "norvane-core/process/command.h"
#include "scripted_runner.h"
#include "seam_reset.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;

// The last reading and the state of a creation outlive a test, so their reset is registered once
// for the whole program.
const bool kRestorePointReset = norvane::testing::register_test_reset([] { restore_point_reset_for_tests(); });

// Writes exactly `n` bytes and makes the folders above, so the sizes expected below can be added
// up by hand.
void write_file(const fs::path& p, std::size_t n) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(n, 'x');
}

std::string text(const fs::path& p) { return norvane::path_to_utf8(p); }

// The real walker, except that deleting one named file fails as a file in use would.
struct RefuseOne final : norvane::FolderWalker {
  // `real` is initialised before this body runs, so it refers to the walker in place before this
  // one. Taken after the installation, it would refer to this object and each call would go round
  // without end.
  explicit RefuseOne(std::string name) : refused(std::move(name)) { norvane::set_folder_walker_for_tests(this); }
  ~RefuseOne() override { norvane::set_folder_walker_for_tests(nullptr); }
  std::optional<std::vector<norvane::WalkEntry>> list(std::string_view f) override { return real.list(f); }
  bool delete_entry(std::string_view path, const norvane::WalkEntry& e) override {
    // Only the entry's name is compared, so files of that name are refused in whichever folder
    // they are. A refused file never reaches the real walker and stays on disk.
    return e.name != refused && real.delete_entry(path, e);
  }
  bool remove_folder(std::string_view path) override { return real.remove_folder(path); }
  norvane::FolderWalker& real = norvane::folder_walker();
  std::string refused;
};

TEST(Extras, DeleteKeepsTheFileInUseAndEveryFolderAboveIt) {
  norvane::testing::ScratchDir dir;
  const fs::path cache = dir.path() / "cache";
  write_file(cache / "top.bin", 1000);
  write_file(cache / "a" / "b" / "held.bin", 7);
  write_file(cache / "a" / "b" / "gone.bin", 20);
  write_file(cache / "a" / "other.bin", 300);
  write_file(cache / "c" / "d" / "e.bin", 4000);

  std::uint64_t freed = 5, failed = 1;  // counters are added to
  {
    RefuseOne walker("held.bin");
    delete_folder_tree_counting(text(cache), freed, failed);
  }
  // The 7 bytes of the held file are left out: 5 + 1000 + 20 + 300 + 4000 = 5325.
  EXPECT_EQ(freed, 5u + 1000 + 20 + 300 + 4000);
  // Only the held file adds to the starting 1. The folders "a" and "a/b", which stay because of
  // it, are not counted as failures.
  EXPECT_EQ(failed, 2u);
  EXPECT_TRUE(fs::exists(cache / "a" / "b" / "held.bin"));
  EXPECT_FALSE(fs::exists(cache / "a" / "b" / "gone.bin"));
  EXPECT_FALSE(fs::exists(cache / "a" / "other.bin"));
  EXPECT_FALSE(fs::exists(cache / "c"));
  EXPECT_FALSE(fs::exists(cache / "top.bin"));
  EXPECT_TRUE(fs::exists(cache));
}

TEST(Extras, ALinkInACacheGoesAndItsTargetKeepsItsFiles) {
  norvane::testing::ScratchDir dir;
  const fs::path cache = dir.path() / "cache";
  write_file(cache / "x.bin", 10);
  write_file(dir.path() / "keep" / "precious.bin", 5000);
  std::error_code ec;
  // Creating a link can need a right the user lacks, so a refusal skips the test instead of
  // failing it.
  fs::create_directory_symlink(dir.path() / "keep", cache / "link", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();

  // The link is an entry of its own (a few bytes at most); nothing behind it is counted.
  const std::uint64_t size = dir_size_recursive(text(cache));
  EXPECT_GE(size, 10u);
  // Following the link would add the 5000 bytes behind it to the 10 of the cache and give at least
  // 5010.
  EXPECT_LT(size, 5000u);

  std::uint64_t freed = 0, failed = 0;
  delete_folder_tree_counting(text(cache), freed, failed);
  EXPECT_EQ(failed, 0u);
  // The status of the link itself is asked for, as a plain exists would follow it and report on
  // the target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(cache / "link")));
  EXPECT_TRUE(fs::exists(dir.path() / "keep" / "precious.bin"));
  EXPECT_LT(freed, 5000u);
}

// A folder that is not there is no failure: both counters keep their starting values and the size
// is 0.
TEST(Extras, MissingFoldersChangeNothing) {
  norvane::testing::ScratchDir dir;
  std::uint64_t freed = 3, failed = 4;
  delete_folder_tree_counting(text(dir.path() / "missing"), freed, failed);
  EXPECT_EQ(freed, 3u);
  EXPECT_EQ(failed, 4u);
  EXPECT_EQ(dir_size_recursive(text(dir.path() / "missing")), 0u);
}

TEST(Extras, ShaderCacheRowsRoundMebibytesHalfAwayFromZero) {
  norvane::testing::ScratchDir dir;
  write_file(dir.path() / "one_and_half" / "a", 1024 * 1024);
  write_file(dir.path() / "one_and_half" / "sub" / "b", 512 * 1024);
  write_file(dir.path() / "small" / "a", 400 * 1024);
  fs::create_directories(dir.path() / "empty");
  write_file(dir.path() / "plain_file", 3 * 1024 * 1024);
  // "A" holds 1 MiB and 512 KiB, so 1.5 becomes 2.0, while the 400 KiB of "B" become 0.0. The
  // missing folder gives no row at all. The empty folder and the plain file each give a row of
  // 0.0, although the file has 3 MiB.
  const std::vector<ShaderCacheSource> sources = {
      {"A", text(dir.path() / "one_and_half")}, {"Missing", text(dir.path() / "missing")},
      {"B", text(dir.path() / "small")},        {"C", text(dir.path() / "empty")},
      {"D", text(dir.path() / "plain_file")},
  };
  Json rows = Json::array();
  shader_cache_row(sources, [&](Json row) { rows.push_back(std::move(row)); });
  EXPECT_EQ(norvane::dump_compact(rows),
            R"([{"name":"A","mb":2.0},{"name":"B","mb":0.0},{"name":"C","mb":0.0},{"name":"D","mb":0.0}])");
}

// ---- Shader caches ------------------------------------------------------------------------------

class ShaderCaches : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = norvane::env_var("LOCALAPPDATA");
    // The program's own folder and the caches lie side by side, so the log written by a clean is
    // not counted as cache.
    norvane::set_app_dir_for_tests(dir_.path() / "app");
    norvane::testing::set_env("LOCALAPPDATA", text(dir_.path() / "local").c_str());
  }
  void TearDown() override { norvane::testing::set_env("LOCALAPPDATA", saved_ ? saved_->c_str() : nullptr); }
  fs::path cache() const { return dir_.path() / "local" / "D3DSCache"; }
  norvane::testing::ScratchDir dir_;
  std::optional<std::string> saved_;
};

// Both figures come from the same 1572864 bytes, which are 1.5 MiB: the list shows 2.0 and the
// clean reports 1 MB freed. The folder itself stays, empty.
TEST_F(ShaderCaches, SizesAndTheCleanRoundDifferently) {
  EXPECT_EQ(norvane::dump_compact(shader_cache_sizes()), R"({"dirs":[],"total_mb":0.0})");
  write_file(cache() / "a" / "one", 1048576);
  write_file(cache() / "two", 524288);
  EXPECT_EQ(norvane::dump_compact(shader_cache_sizes()), R"j({"dirs":[{"name":"Windows (DirectX)","mb":2.0}],"total_mb":2.0})j");

  const Json r = clear_shader_cache(false);
  EXPECT_EQ(r, Json::parse(R"({"ok":true,"msg":"Caché de sombreadores limpiada: 1 MB liberados. La primera partida puede ir peor mientras el juego y el driver la reconstruyen."})"));
  EXPECT_TRUE(fs::is_directory(cache()));
  EXPECT_TRUE(fs::is_empty(cache()));
  const auto log = norvane::read_file_bytes(norvane::data_dir() / "tervalune.log");
  ASSERT_TRUE(log);
  EXPECT_NE(log->find("Caché de sombreadores limpiada: 1 MB (0 archivos en uso se quedaron)"), std::string::npos);

  fs::remove(cache());
  // One byte less than half a mebibyte, so the list rounds it to 0.0.
  write_file(cache() / "x", 524287);
  EXPECT_EQ(shader_cache_sizes()["dirs"][0]["mb"], 0.0);
}

TEST_F(ShaderCaches, FilesInUseStayCountedAndTheGameBlocksTheClean) {
  write_file(cache() / "a" / "held.bin", 10);
  write_file(cache() / "b" / "held.bin", 10);
  write_file(cache() / "c.bin", 10);
  // The argument says that the game is running. The clean is then refused before anything is
  // deleted.
  Json r = clear_shader_cache(true);
  EXPECT_EQ(r, Json::parse(R"({"ok":false,"msg":"Cierra el juego antes de limpiar la caché de sombreadores."})"));
  EXPECT_TRUE(fs::exists(cache() / "c.bin"));
  {
    RefuseOne walker("held.bin");
    r = clear_shader_cache(false);
  }
  // Both files named "held.bin" are refused and counted, and the 10 bytes that were freed show as
  // 0 MB.
  EXPECT_EQ(r["msg"], "Caché de sombreadores limpiada: 0 MB liberados (2 archivos en uso se quedaron). La primera partida "
                      "puede ir peor mientras el juego y el driver la reconstruyen.");
  EXPECT_FALSE(fs::exists(cache() / "c.bin"));
  EXPECT_TRUE(fs::exists(cache() / "a" / "held.bin"));
}

// ---- Restore point ------------------------------------------------------------------------------

// PowerShell for the restore point: the reading script prints `point`, the creation script waits
// until released and then prints `created` (nothing when empty).
struct RestoreScripts {
  // Guards the fields below, because the creation script is answered on another thread while the
  // test goes on.
  std::mutex lock;
  std::condition_variable cv;
  // True from the start, so a creation only waits in a test that sets this to false first.
  bool released = true;
  std::string point = "{}";
  std::string created = R"({"ok":true})";
  norvane::testing::ScriptedRunner runner;
  RestoreScripts() {
    runner.answer = [this](const norvane::CommandSpec& c) {
      std::string script;
      // The script travels encoded in the argument after the switch, so it has to be decoded
      // before its text can be searched. Stopping one short of the end keeps that next argument in
      // range.
      for (std::size_t i = 0; i + 1 < c.args.size(); ++i)
        if (c.args[i] == "-EncodedCommand") script = norvane::powershell_decoded_command(c.args[i + 1]).value_or("");
      std::unique_lock l(lock);
      if (script.find("Checkpoint-Computer") == std::string::npos) return norvane::CommandOutput{0, point};
      // The wait gives up the lock while it blocks, so a reading can still be answered and
      // `release` can still get in.
      cv.wait(l, [this] { return released; });
      return norvane::CommandOutput{0, created};
    };
  }
  void release() {
    std::lock_guard l(lock);
    released = true;
    cv.notify_all();
  }
};

class RestorePoint : public ::testing::Test {
 protected:
  void SetUp() override { norvane::set_app_dir_for_tests(dir_.path()); }
  // A test that stopped early may have left the creation script waiting. It is released before the
  // reset, while the scripts it uses still exist.
  void TearDown() override {
    scripts_.release();
    restore_point_reset_for_tests();
  }
  // Polls for about a minute, 600 turns of 100 ms, so a creation that hangs fails the test instead
  // of blocking the run.
  Json wait_until_done() {
    for (int i = 0; i < 600; ++i) {
      const Json s = restore_point_status();
      if (s["running"] == false) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "the creation never ended";
    return Json();
  }
  norvane::testing::ScratchDir dir_;
  norvane::testing::ScopedFakeClock clock_;
  RestoreScripts scripts_;
  // Declared after the scripts so that it is destroyed before them, and the runner is no longer in
  // use when they go.
  norvane::testing::ScopedRunner scoped_{&scripts_.runner};
};

TEST_F(RestorePoint, TheAgeGrowsWithTheClockFromTheReading) {
  EXPECT_EQ(norvane::dump_compact(restore_point_status()),
            R"({"running":false,"last":null,"age_min":null,"recent":false,"msg":""})");
  // The reading just taken, with no point in it, would be kept. Dropping it makes the next status
  // run the script again.
  restore_point_reset_for_tests();

  const struct {
    // A point counts as recent up to and including 120 minutes: 119 read plus 1 later is still
    // recent, 0 plus 121 is not. The age read and the minutes since are added, as in 100 + 30 =
    // 130.
    int read_age, later, age;
    bool recent;
  } cases[] = {{100, 30, 130, false}, {120, 0, 120, true}, {119, 1, 120, true}, {0, 121, 121, false}};
  for (const auto& c : cases) {
    clock_->set_unix(1'800'000'000.0);
    scripts_.point = R"({"when":"2027-01-15 10:00","age_min":)" + std::to_string(c.read_age) + R"(,"desc":"x"})";
    // This call takes the reading at the starting time, and its result is not needed. The next one
    // runs later on the fake clock and has to add the minutes in between.
    restore_point_status();
    clock_->set_unix(1'800'000'000.0 + c.later * 60.0);
    const Json s = restore_point_status();
    EXPECT_EQ(s["age_min"], c.age) << c.read_age << "+" << c.later;
    EXPECT_EQ(s["recent"], c.recent) << c.read_age << "+" << c.later;
    EXPECT_EQ(s["last"]["age_min"], c.read_age) << "the reading keeps its own age";
    restore_point_reset_for_tests();
  }
}

TEST_F(RestorePoint, OneCreationAtATimeAndASilentScriptFails) {
  {
    std::lock_guard l(scripts_.lock);
    // Held back so that the second request below surely finds the first creation still running.
    scripts_.released = false;
    // An ended script that printed nothing counts as a failure, reported as "sin respuesta" both
    // in the message and in the log.
    scripts_.created = "";
  }
  Json r = create_restore_point();
  EXPECT_EQ(r, Json::parse(R"j({"ok":true,"running":true,"msg":"Creando el punto de restauración… (tarda de 20 segundos a un par de minutos)"})j"));
  r = create_restore_point();
  EXPECT_EQ(r, Json::parse(R"({"ok":true,"running":true,"msg":"Ya se está creando el punto de restauración."})"));
  EXPECT_EQ(restore_point_status()["running"], true);
  scripts_.release();
  const Json s = wait_until_done();
  EXPECT_EQ(s["msg"], "No se pudo crear el punto de restauración (sin respuesta). Revisa que la Protección del sistema esté "
                      "activada en Windows (Crear un punto de restauración → Configurar).");
  const auto log = norvane::read_file_bytes(norvane::data_dir() / "tervalune.log");
  ASSERT_TRUE(log);
  EXPECT_NE(log->find("No se pudo crear el punto de restauración: sin respuesta"), std::string::npos);

  // A success re-reads the newest point.
  scripts_.created = R"({"ok":true})";
  scripts_.point = R"({"when":"2027-01-15 10:00","age_min":0,"desc":"Tervalune - antes de optimizar"})";
  // The script is still released from before, so this creation ends without waiting. The status
  // then shows the new point and not the earlier reading.
  create_restore_point();
  const Json done = wait_until_done();
  EXPECT_EQ(done["msg"], "Punto de restauración creado.");
  EXPECT_EQ(done["last"]["desc"], "Tervalune - antes de optimizar");
  EXPECT_EQ(done["recent"], true);
}

}  // namespace
}  // namespace tervalune
