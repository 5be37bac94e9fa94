/*
 * Checks how per-process readings become the lists shown on the pages. The fixture gives the state
 * a counter query whose arrays a test fills in; refresh_process_views combines them with the
 * process list into the short top lists and the longer row lists, build_streaming_view joins those
 * rows per program, and add_view_keys puts the results into a snapshot. Processor use is a
 * difference between two refreshes, so tests of it must refresh twice.
 */
#include "engine/engine_views.h"

#include <gtest/gtest.h>

#include "engine_fakes.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

struct FixedArrays final : norvane::CounterQuery {
  norvane::CounterArrays arrays;
  norvane::CounterArrays collect_arrays() override { return arrays; }
  std::vector<std::pair<std::string, double>> collect_values() override { return {}; }
};

// Follows the instance names of the Windows GPU engine counters, where the process id and the
// engine type are parts of the name itself.
std::string eng(std::uint32_t pid, const char* type) {
  return "pid_" + std::to_string(pid) + "_luid_0x00000000_0x0000C5A6_phys_0_eng_0_engtype_" + type;
}

class ProcessViews : public ::testing::Test {
 protected:
  norvane::testing::ScratchDir dir;
  testing::FakeMachine machine;
  EngineState s = testing::test_engine_state(dir.path());
  // Borrowed: the state owns the query, so this pointer is good only while that query stays in
  // place.
  FixedArrays* arrays = nullptr;

  void SetUp() override {
    auto q = std::make_unique<FixedArrays>();
    arrays = q.get();
    s.gpu_processes.query = std::move(q);
  }
};

// The shares sum to 100 while the card reports 90, so each is scaled by 0.9: 50 becomes 45, 30
// becomes 27 and 20 becomes 18.
TEST(GpuShares, AddUpToTheCardsLoad) {
  std::vector<norvane::GpuProcessRow> rows(3);
  rows[0].gpu = 50, rows[1].gpu = 30, rows[2].gpu = 20;
  normalise_gpu_shares(rows, 90);
  EXPECT_EQ(rows[0].gpu, 45.0);
  EXPECT_EQ(rows[1].gpu, 27.0);
  EXPECT_EQ(rows[2].gpu, 18.0);
}

TEST_F(ProcessViews, TheWatchedGameStaysInTheGpuTopUnderItsExeName) {
  for (std::uint32_t pid = 1; pid <= 7; ++pid) {
    // Loads run from 70 for pid 1 down to 10 for pid 7. With six places the game would miss the
    // list, so it takes the last one from pid 6, while gpu_rows keeps all seven.
    arrays->arrays["eng"][eng(pid, "3D")] = 80.0 - pid * 10;  // pid 7 is the seventh busiest
    s.processes.names[pid] = "proc" + std::to_string(pid) + ".exe";
  }
  s.game = WatchedGame{.exe = "Game.exe", .pid = 7};
  refresh_process_views(s);
  ASSERT_EQ(s.gpu_top.size(), 6u);
  EXPECT_EQ(s.gpu_top[5]["pid"], 7);
  // The process table calls it proc7.exe; the watched game's own exe name wins.
  EXPECT_EQ(s.gpu_top[5]["name"], "Game.exe");
  EXPECT_EQ(s.gpu_top[4]["pid"], 5);
  EXPECT_EQ(s.gpu_rows.size(), 7u);
  EXPECT_GT(s.diag_time, 0);
}

// The top list is the live page's "background programs": the watched game is the foreground
// one, so it is left out however much it uses; the background rows keep it for the diagnosis.
TEST_F(ProcessViews, TheWatchedGameIsNotABackgroundProgram) {
  machine.add(10, "explorer.exe", 100ull << 20);
  machine.add(20, "cod.exe", 4000ull << 20);
  machine.add(30, "discord.exe", 300ull << 20);
  s.game = WatchedGame{.exe = "cod.exe", .pid = 20};
  machine.ticks = machine.frequency;
  s.processes.list = machine.processes;
  refresh_process_views(s);  // the first look only starts the processor-time count
  // One frequency's worth of ticks is one second between the two looks. The list was copied into
  // the state, so it has to be assigned again after the times change.
  machine.ticks += machine.frequency;
  for (auto& p : machine.processes) p.cpu_time += p.pid == 20 ? 40'000'000 : 1'000'000;
  s.processes.list = machine.processes;
  refresh_process_views(s);
  std::vector<Json> pids;
  for (const auto& row : s.top) pids.push_back(row["pid"]);
  // Both gained the same processor time, so that alone does not decide their order.
  EXPECT_EQ(pids, (std::vector<Json>{30, 10})) << "busiest first, without the game";
  std::size_t game_rows = 0;
  for (const auto& row : s.background_rows) game_rows += row["pid"] == 20 ? 1 : 0;
  EXPECT_EQ(game_rows, 1u) << "the diagnosis still sees the game";
}

TEST_F(ProcessViews, StreamingProgramsSumTheirProcessesAndShowTheEncoder) {
  s.background_rows = {Json{{"name", "obs64.exe"}, {"cpu", 3.0}, {"ram_mb", 200.0}, {"pid", 10}},
                       Json{{"name", "OBS64.EXE"}, {"cpu", 1.5}, {"ram_mb", 50.0}, {"pid", 11}},
                       Json{{"name", "explorer.exe"}, {"cpu", 9.0}, {"ram_mb", 80.0}, {"pid", 12}}};
  s.gpu_rows = {Json{{"pid", 10}, {"name", "obs64.exe"}, {"gpu", 12.0}, {"engine", "Codificación de video"}, {"vram_mb", 1.0}},
                Json{{"pid", 11}, {"name", "obs64.exe"}, {"gpu", 20.0}, {"engine", "3D"}, {"vram_mb", 1.0}}};
  // The two OBS processes match regardless of case. Processor and memory are summed, 3.0 + 1.5 =
  // 4.5 and 200 + 50 = 250, but the GPU figure is the larger row, 20 and not 32, with that row's
  // engine. Encoding is still true because the other row uses the video encoder.
  build_streaming_view(s);
  ASSERT_EQ(s.streaming["apps"].size(), 1u);
  EXPECT_EQ(s.streaming["apps"][0].dump(),
            R"({"app":"OBS Studio","exe":"obs64.exe","cpu":4.5,"ram_mb":250.0,"gpu":20.0,"engine":"3D","encoding":true})");
}

TEST_F(ProcessViews, SnapshotKeys) {
  Json first = Json::object();
  add_view_keys(s, first, /*detail=*/true);
  EXPECT_TRUE(first["streaming"].is_null()) << "no view before the first one is built: " << first["streaming"].dump();
  s.top = {Json{{"name", "a.exe"}}};
  s.streaming = Json{{"apps", Json::array()}, {"t", 1.0}};
  s.config["server_watch"] = false;
  Json snap = Json::object();
  // Outside the detail view the streaming key is present but null even though a view has been
  // built, and with server_watch off the server is null too.
  add_view_keys(s, snap, /*detail=*/false);
  EXPECT_EQ(snap.dump(), R"({"top":[{"name":"a.exe"}],"gpu_top":[],"streaming":null,"server":null})");
  Json detail = Json::object();
  add_view_keys(s, detail, true);
  EXPECT_EQ(detail["streaming"], s.streaming);
}

}  // namespace
}  // namespace tervalune
