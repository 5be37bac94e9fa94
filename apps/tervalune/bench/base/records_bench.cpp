// What sealing a record costs a save: the seal, the record's atomic write and the generation noted
// where only administrators write (the Linux state folder, each write flushed to the disk; or in
// memory, which leaves the seal and the record alone), a save of what is there already, and a save
// of a full change history, whose events are all sealed again for the new generation.
#include <benchmark/benchmark.h>

#include <memory>

#include "admin_facts_fake.h"
#include "base/history.h"
#include "base/records.h"
#include "norvane-core/files/adminfacts.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/text/text.h"
#include "test_support.h"

namespace {

using namespace tervalune;

// The rows of the processes slowed for play, as a session pass writes them.
Json throttled_rows() {
  Json rows = Json::array();
  for (int pid = 100; pid < 110; ++pid)
    rows.push_back(Json{{"pid", pid}, {"name", "app" + std::to_string(pid) + ".exe"}, {"create", 133'000'000 + pid},
                        {"prio", 32}, {"ecores", true}});
  return rows;
}

void save_rows(benchmark::State& state) {
  norvane::testing::ScratchDir dir;
  norvane::set_app_dir_for_tests(dir.path());
  records_reset_for_tests();
  const auto file = norvane::data_dir() / "apps_frenadas.json";
  Json rows = throttled_rows();
  int n = 0;
  for (auto _ : state) {
    rows[0]["prio"] = ++n;  // a new text every time
    benchmark::DoNotOptimize(save_record_json(file, rows));
  }
  records_reset_for_tests();
  norvane::set_app_dir_for_tests({});
}

void BM_SaveRecordNotingTheGenerationInTheStateFolder(benchmark::State& state) {
  norvane::testing::ScratchDir state_dir;
  norvane::testing::set_env("TERVALUNE_BENCH_STATE_DIR", norvane::path_to_utf8(state_dir.path() / "estado").c_str());
  const auto place = norvane::open_admin_facts({"TervaluneBench", "TERVALUNE_BENCH_STATE_DIR"});
  norvane::set_admin_facts_for_tests(place.get());
  save_rows(state);
  norvane::set_admin_facts_for_tests(&norvane::testing::test_admin_facts());
}
BENCHMARK(BM_SaveRecordNotingTheGenerationInTheStateFolder)->Unit(benchmark::kMicrosecond);

void BM_SaveRecordNotingTheGenerationInMemory(benchmark::State& state) { save_rows(state); }
BENCHMARK(BM_SaveRecordNotingTheGenerationInMemory)->Unit(benchmark::kMicrosecond);

// The stream programs' pass during play saves its rows every five seconds, mostly unchanged.
void BM_SaveRecordUnchanged(benchmark::State& state) {
  norvane::testing::ScratchDir dir;
  norvane::set_app_dir_for_tests(dir.path());
  records_reset_for_tests();
  const auto file = norvane::data_dir() / "stream_afinidad.json";
  const Json rows = throttled_rows();
  (void)save_record_json(file, rows);
  for (auto _ : state) benchmark::DoNotOptimize(save_record_json(file, rows));
  records_reset_for_tests();
  norvane::set_app_dir_for_tests({});
}
BENCHMARK(BM_SaveRecordUnchanged)->Unit(benchmark::kMicrosecond);

// One event recorded into a history that holds 200 (undone ones, so each new event takes the
// place of the oldest): the document is saved with every event sealed again.
void BM_HistoryEventInAFullHistory(benchmark::State& state) {
  norvane::testing::ScratchDir dir;
  norvane::testing::ScopedFakeClock clock;  // undone events carry the time they were undone
  clock->set_unix(1'800'000'000.0);
  norvane::set_app_dir_for_tests(dir.path());
  records_reset_for_tests();
  history_reset_for_tests();
  const Json item{{"k", "demo"}, {"path", "Software\\Tervalune\\Bench"}, {"name", "Value"}, {"value", 1}};
  for (int i = 0; i < 200; ++i) {
    HistoryEventScope event("Corrección", "correccion");
    history_add_item(item);
  }
  const ChangeKinds kinds;
  (void)revert_history(Json{{"point", 0}}, kinds, false);
  for (auto _ : state) {
    HistoryEventScope event("Corrección", "correccion");
    history_add_item(item);
  }
  state.counters["events"] = static_cast<double>(history_document()["events"].size());
  history_reset_for_tests();
  records_reset_for_tests();
  norvane::set_app_dir_for_tests({});
}
BENCHMARK(BM_HistoryEventInAFullHistory)->Unit(benchmark::kMicrosecond);

}  // namespace
