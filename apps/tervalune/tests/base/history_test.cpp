// The change history as its callers see it: the file it writes, the view, and the revert engine's
// replies and effects, with commands answered by a scripted runner and the registry of the target
// (the stand-in on Linux, the real one under Wine).
#include "api/historyroutes.h"
#include "base/history.h"
#include "base/i18n.h"

#include <gtest/gtest.h>

#include <atomic>
#include <expected>
#include <stdexcept>
#include <functional>
#include <set>
#include <cstdint>
#include <thread>
#include <vector>

#include "api/appcontext.h"
#include "api/disclaimer.h"
#include "api/http.h"
#include "api/routes.h"
#include "base/app.h"
#include "base/engine.h"
#include "optimize/fixes.h"
#include "shell/main.h"
#include "norvane-core/process/command.h"
#include "records_support.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/system/registry.h"
#include "scripted_runner.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

using namespace tervalune;
using norvane::Json;
namespace fs = std::filesystem;

namespace TVN_TEST_NS {

using norvane::testing::ScriptedRunner;

// Matches a command by its first argument alone. The emptiness test comes first because a command
// without arguments has no args[0] to read.
bool first_arg_is(const norvane::CommandSpec& s, std::string_view a) { return !s.args.empty() && s.args[0] == a; }

// The fixture gives a test its own data folder, registry key, fixed clock and scripted command
// runner, so an undo can be judged by the values, files and command lines it leaves. A test
// records or writes a history, calls revert() or view(), and then checks the reply against those
// effects.
class HistoryTest : public ::testing::Test {
 protected:
  // The data folder is switched before the history is reset, so the store's next read finds this
  // test's scratch folder and not the previous one's. The clock is pinned to 1800000000, which is
  // why that number turns up as an event's time and as its reverted mark.
  void SetUp() override {
    norvane::set_app_dir_for_tests(scratch_.path());
    history_reset_for_tests();
    norvane::set_command_runner_for_tests(&runner_);
    clock_->set_unix(1'800'000'000.0);
    // The random part keeps tests, and runs going on side by side, out of one another's values
    // under HKCU. TearDown deletes the whole tree under this key, so a test that writes its
    // registry values below key_ need not clean up.
    key_ = "Software\\TervaluneTests\\" + norvane::random_u64();
    // The recorders' own checks are tested with their modules: here every fixture item counts as
    // one its recorder wrote, unless a test refuses it.
    for (const char* kind : {"reg", "gamecfg", "file", "cpu_max", "power_value", "power_scheme", "defender_excl",
                             "qos_dscp", "nv", "slim", "gpu_power"})
      kinds_.add_check(kind, [this](const Json& item) { return !refused_ || !refused_(item); });
    // The registry values go back with the fix catalogue's writer, as the program registers it.
    kinds_.set_registry_writer(reg_write_value_perm);
  }
  // The runner has to be taken out of the global hook here: runner_ is a member of the fixture,
  // and the hook would otherwise point at a destroyed object once the test ends.
  void TearDown() override {
    norvane::set_command_runner_for_tests(nullptr);
    norvane::reg_delete_key_tree("HKCU", key_);
    history_reset_for_tests();
  }

  fs::path history_file() const { return norvane::data_dir() / "historial_cambios.json"; }

  // Commits one event through the same calls a recorder makes: begin, items, labels, end. The
  // order of the items matters to the callers, because an undo walks them from last to first. With
  // neither items nor labels the call leaves no event behind.
  void record(std::string_view title, const std::vector<Json>& items, const std::vector<std::string>& labels = {}) {
    history_begin_event(title, "correccion");
    for (const auto& i : items) history_add_item(i);
    for (const auto& l : labels) history_add_label(l);
    history_end_event();
  }

  // Puts a history document on disk, as an earlier version of the program left it, and makes the
  // store read it.
  void write_history(const Json& doc) {
    // The reset after the write is needed because the store may already hold a document in memory.
    // Without it the next call could answer from that one and ignore the file just written.
    tervalune::testing::write_earlier_record(history_file(), norvane::dump_indented(doc, 2));
    history_reset_for_tests();
  }

  // Writes the change backup, a separate document that keeps original values outside the events.
  // It resets the store too, so an event recorded earlier in the same test is read again from disk
  // afterwards.
  void write_backup(const Json& doc) {
    tervalune::testing::write_earlier_record(norvane::data_dir() / "respaldo_cambios.json", norvane::dump_indented(doc, 2));
    history_reset_for_tests();
  }

  // A revert as the routes run it: with the kinds the test registered and the game's state.
  Json revert(const Json& body) { return revert_history(body, kinds_, game_running_); }
  // Asks for the view without passing the kinds, so its events carry raw names under "values" and
  // have no "changes" list. Tests of the described form call api_history with the kinds
  // themselves.
  Json view() { return api_history(game_running_); }

  norvane::testing::ScratchDir scratch_;
  norvane::testing::ScopedFakeClock clock_;
  // Answers the commands an undo starts and keeps them in "seen", in order. A test adds rules for
  // the commands that should fail.
  ScriptedRunner runner_;
  std::string key_;
  // Holds the checks and the registry writer from SetUp but no undo for the module kinds such as
  // "nv", "slim" or "gpu_power". A test that wants those undone adds them first.
  ChangeKinds kinds_;
  // Left empty, it refuses nothing. The checks registered in SetUp capture the fixture and look
  // here when they run, so a test can set it after SetUp and still have it apply.
  std::function<bool(const Json&)> refused_;
  bool game_running_ = false;
};

// An item of a kind nobody registers. Undoing it touches nothing, gives no error and counts as one
// restored value, so tests about selection and counting can use it without any outside effect.
Json demo() { return Json{{"k", "demo"}}; }

// Builds events for the ids from "from" to "to", both included, with one demo item and no labels.
// The time is 1000 plus the id, so event 2 shows 1002.0 in the view.
Json events_with_ids(int from, int to, const std::function<void(Json&, int)>& shape = nullptr) {
  Json events = Json::array();
  for (int id = from; id <= to; ++id) {
    Json e{{"id", id}, {"time", 1000.0 + id}, {"title", "E" + std::to_string(id)}, {"source", "optimizar"},
           {"items", Json::array({demo()})}, {"labels", Json::array()}};
    // Runs after the defaults are in place, so a test can add a field such as "reverted" or
    // replace one, even the id.
    if (shape) shape(e, id);
    events.push_back(e);
  }
  return events;
}

// ----------------------------------------------------------------------------- store

TEST_F(HistoryTest, EmptyEventWritesNothingAndUsesNoId) {
  // No item and no label comes between begin and end, so nothing is saved. The next real event
  // then gets id 1, which shows that the empty one took no number.
  history_begin_event("Nada", "correccion");
  history_end_event();
  EXPECT_FALSE(fs::exists(history_file()));
  record("Algo", {demo()});
  const Json doc = norvane::read_json_file(history_file()).value();
  ASSERT_EQ(doc["events"].size(), 1u);
  EXPECT_EQ(doc["events"][0]["id"], 1);
  EXPECT_EQ(doc["next"], 2);
}

TEST_F(HistoryTest, NestedEventsCommitOnceUnderTheOuterTitle) {
  // The second begin opens no event of its own. Its title and source are dropped, its item goes to
  // the outer event, and the save waits for the end that matches the first begin.
  history_begin_event("Optimizar PC", "optimizar");
  history_begin_event("Corrección: interna", "correccion");
  history_add_item(demo());
  history_end_event();
  EXPECT_FALSE(fs::exists(history_file())) << "the inner end commits nothing";
  history_end_event();
  const Json doc = history_document();
  ASSERT_EQ(doc["events"].size(), 1u);
  EXPECT_EQ(doc["events"][0]["title"], "Optimizar PC");
  EXPECT_EQ(doc["events"][0]["source"], "optimizar");
  EXPECT_EQ(doc["events"][0]["items"], Json::array({demo()}));
}

TEST_F(HistoryTest, FileLayoutLabelsAndInitial) {
  // The repeated "a" and the empty text are dropped from the labels, leaving a and b in their
  // first order. The event has no items, yet it is saved because it has labels.
  record("Primero", {}, {"a", "b", "a", ""});
  // The half second shows that fractions of a second survive in the file. "initial" keeps the time
  // of the first event, 1800000000.0, and does not move with this one.
  clock_->set_unix(1'800'000'100.5);
  record("Segundo", {demo()});
  const auto text = norvane::read_file_bytes(history_file());
  ASSERT_TRUE(text);
  Json doc = history_document();
  EXPECT_EQ(*text, norvane::dump_indented(doc, 2));
  // A temporary file still lying here would mean that a save had not been carried through to its
  // rename.
  EXPECT_FALSE(fs::exists(norvane::data_dir() / "historial_cambios.json.tmp"));
  // Each event carries the seal of its own text, for the document's generation.
  for (Json& event : doc["events"]) {
    EXPECT_EQ(entry_trust(history_file(), event, document_generation(doc)), RecordTrust::Own);
    // The seal is taken out once it has been verified, so that the rest of the document can be
    // compared with a fixed text below.
    event.erase(kEntrySealKey);
  }
  // Comparing the compact text pins the order of the keys as well as their values. Two saves have
  // happened, so the generation is 2, and two events have been numbered, so the next id is 3.
  EXPECT_EQ(norvane::dump_compact(doc),
            R"({"initial":{"time":1800000000.0},"events":[)"
            R"({"id":1,"time":1800000000.0,"title":"Primero","source":"correccion","items":[],"labels":["a","b"]},)"
            R"({"id":2,"time":1800000100.5,"title":"Segundo","source":"correccion","items":[{"k":"demo"}],"labels":[]}],)"
            R"("next":3,"generacion":2})");
}

// The three contents fail in different ways: the root is a list, the text does not parse, and the
// last is an object whose "events" is not a list. In all three the recorder starts again with an
// empty list of events.
TEST_F(HistoryTest, BrokenOrForeignFilesStartAFreshHistory) {
  for (const char* content : {"[1,2,3]", "{broken", "{\"initial\":null,\"events\":{},\"next\":7}"}) {
    norvane::testing::write_file(history_file(), content);
    history_reset_for_tests();
    record("Nuevo", {demo()});
    const Json doc = history_document();
    ASSERT_EQ(doc["events"].size(), 1u) << content;
    EXPECT_EQ(doc["events"][0]["title"], "Nuevo") << content;
  }
  // This looks at the last content, the one left after the loop. Its "next" of 7 is usable
  // although its "events" is not, so the new event takes 7 instead of starting over at 1.
  EXPECT_EQ(history_document()["events"][0]["id"], 7) << "a repaired document keeps its next id";
}

// Recording onto 200 stored events makes 201, one more than the history means to keep. Room is
// made by dropping the oldest reverted event, since an event still in force holds the originals
// needed to undo it. When none is reverted the list is left to grow.
TEST_F(HistoryTest, TrimmingRemovesOnlyRevertedEvents) {
  struct Case {
    const char* name;
    std::function<void(Json&, int)> shape;
    size_t want_size;
    int want_first_id;
  };
  // Worked through: with id 1 reverted it goes, leaving 200 events that start at 2. With none
  // reverted all 201 stay. With 3 and 9 reverted one removal is enough, so 3 goes and the list
  // still starts at 1.
  const Case cases[] = {
      {"oldest reverted", [](Json& e, int id) { if (id == 1) e["reverted"] = 5.0; }, 200, 2},
      {"none reverted", nullptr, 201, 1},
      {"two reverted, one removed", [](Json& e, int id) { if (id == 3 || id == 9) e["reverted"] = 5.0; }, 200, 1},
  };
  for (const auto& c : cases) {
    write_history(Json{{"initial", {{"time", 1.0}}}, {"events", events_with_ids(1, 200, c.shape)}, {"next", 201}});
    record("Nuevo", {demo()});
    const Json events = history_document()["events"];
    EXPECT_EQ(events.size(), c.want_size) << c.name;
    EXPECT_EQ(events.front()["id"], c.want_first_id) << c.name;
    EXPECT_EQ(events.back()["id"], 201) << c.name;
  }
  // With ids 3 and 9 reverted, the older one went.
  const Json events = history_document()["events"];
  // The document is the one left by the last case. Its ids now run 1, 2, 4, 5, 6, 7, 8, 9, so
  // index 2 holds 4 and index 7 holds 9, the reverted event that was allowed to stay.
  EXPECT_EQ(events[2]["id"], 4);
  EXPECT_EQ(events[7]["id"], 9);
}

// Three threads with five rounds each must give 15 events of 20 items. Every item carries the
// title of its recorder, so an item that slipped into another thread's event shows up as a
// mismatch between "by" and the title.
TEST_F(HistoryTest, ConcurrentRecordersKeepTheirItemsApart) {
  auto recorder = [](std::string title) {
    for (int round = 0; round < 5; ++round) {
      // The scope object ends the event when the round's block is left, so begin and end stay
      // paired on the same thread.
      HistoryEventScope scope(title, "correccion");
      for (int i = 0; i < 20; ++i) {
        history_add_item(Json{{"k", "demo"}, {"by", title}});
        // Yielding between items invites the other recorders to run while this event is still
        // open, which is the overlap the test needs.
        std::this_thread::yield();
      }
    }
  };
  std::thread a(recorder, "A"), b(recorder, "B"), c(recorder, "C");
  a.join();
  b.join();
  c.join();
  const Json events = history_document()["events"];
  ASSERT_EQ(events.size(), 15u);
  std::set<long long> ids;
  for (const auto& e : events) {
    ids.insert(e["id"].get<long long>());
    ASSERT_EQ(e["items"].size(), 20u);
    for (const auto& item : e["items"]) EXPECT_EQ(item["by"], e["title"]);
  }
  EXPECT_EQ(ids.size(), 15u);
}

TEST_F(HistoryTest, StrayEndFromAnotherThreadIsIgnored) {
  history_begin_event("Propio", "correccion");
  // The join makes sure the foreign end has run while the event is open. Had it closed the event,
  // the item added next would have no event to go into and the final count would not be 1.
  std::thread([] { history_end_event(); }).join();
  history_add_item(demo());
  history_end_event();
  EXPECT_EQ(history_document()["events"][0]["items"].size(), 1u);
}

// Recorders and reverts on eight threads while a reader polls the file: every read finds a whole
// document, and the file ends as the newest one (saves used to share one temporary file and an
// older copy could be renamed over a newer one).
TEST_F(HistoryTest, ConcurrentRevertsAndRecordsLeaveTheNewestWholeFile) {
  // One event exists before the threads start, so the reader has a file to read from the
  // beginning.
  record("Inicio", {demo()});
  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0}, reads{0};
  std::thread reader([&] {
    // The flag is set after the eight writers have been joined, so the polling covers the whole
    // time in which saves can happen.
    while (!done) {
      const auto bytes = norvane::read_file_bytes(history_file());
      // Windows may refuse to open the file for a moment while it is replaced: not a broken file.
      if (bytes && (bytes->empty() || !norvane::parse_json_text(*bytes))) ++bad_reads;
      ++reads;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 12; ++i) {
        if (t % 2 == 0) {
          HistoryEventScope scope("Hilo " + std::to_string(t), "correccion");
          history_add_item(Json{{"k", "demo"}, {"i", i}});
        } else {
          // The formula gives points from 1 to 40: thread 1 starts with 7 % 40 + 1 = 8, and thread
          // 7 ends with 82 % 40 + 1 = 3. Zero is kept out because going back to the start would
          // bring the change backup into play too.
          revert(Json{{"point", (t * 7 + i * 3) % 40 + 1}});
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  done = true;
  reader.join();
  EXPECT_EQ(bad_reads, 0) << "of " << reads << " reads";
  // Once all threads have ended, the bytes on disk must be those of the store's own document. An
  // older copy renamed over a newer one would differ here even though it is whole.
  EXPECT_EQ(*norvane::read_file_bytes(history_file()), norvane::dump_indented(history_document(), 2));
  // One event from the start plus four recording threads with twelve rounds each gives 49. Reverts
  // mark events and remove none, and the count stays far below the point where trimming begins.
  EXPECT_EQ(history_document()["events"].size(), 49u);
}

// A hand-edited file: ids at or beyond the 64-bit limit, or negative, are not ids; the next one
// is the largest valid id plus one, and no count runs past the limit.
TEST_F(HistoryTest, IdsAtTheLimitOrNegativeAreInvalid) {
  struct Case { const char* name; Json next; Json other_id; long long want_id; };
  // INT64_MAX is refused as "next" because no number could follow it. The id is then worked out
  // from the events: with ids 1 and 5 it is 6, and with 1 and an invalid one it is 2. A valid 40
  // is taken although the largest id is 5, since gaps do no harm.
  const Case cases[] = {
      {"next at the signed limit", Json(INT64_MAX), Json(5), 6},
      {"next at the unsigned limit", Json(UINT64_MAX), Json(5), 6},
      {"negative next", Json(-3), Json(5), 6},
      {"invalid ids are not counted", Json(INT64_MAX), Json(UINT64_MAX), 2},
      {"a negative id neither", Json(-1), Json(-9), 2},
      {"valid next is used as it is", Json(40), Json(5), 40},
  };
  for (const auto& c : cases) {
    Json events = events_with_ids(1, 1);
    Json other = events[0];
    other["id"] = c.other_id;
    events.push_back(other);
    write_history(Json{{"initial", nullptr}, {"events", events}, {"next", c.next}});
    record("Nuevo", {demo()});
    const Json doc = history_document();
    EXPECT_EQ(doc["events"].back()["id"], c.want_id) << c.name;
    EXPECT_EQ(doc["next"], c.want_id + 1) << c.name;
  }
  // The largest valid id just below the limit: the count stops at the limit, it never wraps.
  write_history(Json{{"initial", nullptr}, {"events", events_with_ids(1, 1)}, {"next", INT64_MAX - 1}});
  // "next" starts at INT64_MAX - 1, so this event gets that id and the following one INT64_MAX.
  // The count cannot go on from there, so the third event repeats INT64_MAX and "next" stays on
  // it. A shared id is accepted here; wrapping to a negative number is not.
  record("Penúltimo", {demo()});
  record("Último", {demo()});
  record("Más", {demo()});
  const Json events = history_document()["events"];
  EXPECT_EQ(events[1]["id"], INT64_MAX - 1);
  EXPECT_EQ(events[2]["id"], INT64_MAX);
  EXPECT_EQ(events[3]["id"], INT64_MAX);
  EXPECT_EQ(history_document()["next"], INT64_MAX);
  // An event whose id is not valid is never undone above a point.
  const Json reply = revert(Json{{"point", 1}});
  // Four events are in force before this revert: id 1, INT64_MAX - 1, and two at INT64_MAX. The id
  // 1 is not above the point and the two at the limit do not count as valid, so one event is
  // undone and three remain active.
  EXPECT_EQ(reply["active"], 3) << "only the event with a valid id above 1 was undone";
}

// ----------------------------------------------------------------------------- view

TEST_F(HistoryTest, ViewOfAnEmptyHistory) {
  // The whole text is compared, which fixes the keys and their order for a history that has no
  // file yet. "initial" stays null until a first event has been saved.
  EXPECT_EQ(norvane::dump_compact(view()),
            R"({"initial":null,"events":[],"active":0,"current":0,"game_running":false,"legacy":false,"earlier":false})");
}

TEST_F(HistoryTest, ViewShowsNewestFirstWithCounts) {
  // With 55 labels the event goes past the 40 that the view sends. The list is cut after l39,
  // while "n" still reports 55, so the page can tell that there are more.
  Json labels55 = Json::array();
  for (int i = 0; i < 55; ++i) labels55.push_back("l" + std::to_string(i));
  Json events = events_with_ids(1, 3);
  // The document is in id order and the view is reversed, so events[0] here comes back as
  // shown["events"][2].
  events[0]["labels"] = labels55;
  events[0]["items"] = Json::array({demo(), demo(), demo()});
  events[1]["labels"] = Json::array({"x", "y"});
  events[1]["items"] = Json::array();
  // The fourth of the seven items is a game-config one, and that alone sets "game" to true. It has
  // no path to name, so "values" lists six entries while "n" stays at 7, the larger of its 7 items
  // and 2 labels.
  for (int i = 0; i < 7; ++i) events[1]["items"].push_back(Json{{"k", i == 3 ? "gamecfg" : "demo"}});
  // A reverted event stays in the list but no longer counts. Of three events two are active, and
  // "current" falls back to 2, the newest id still in force.
  events[2]["reverted"] = 9.5;
  write_history(Json{{"initial", {{"time", 1.0}}}, {"events", events}, {"next", 4}});
  game_running_ = true;
  const Json shown = view();
  ASSERT_EQ(shown["events"].size(), 3u);
  EXPECT_EQ(shown["events"][0]["id"], 3);
  EXPECT_EQ(shown["events"][0]["reverted"], 9.5);
  EXPECT_EQ(shown["events"][1]["n"], 7);
  EXPECT_EQ(shown["events"][1]["game"], true);
  EXPECT_EQ(shown["events"][2]["labels"].size(), 40u);
  EXPECT_EQ(shown["events"][2]["labels"][39], "l39");
  EXPECT_EQ(shown["events"][2]["n"], 55);
  EXPECT_EQ(shown["events"][2]["game"], false);
  EXPECT_EQ(shown["active"], 2);
  EXPECT_EQ(shown["current"], 2);
  EXPECT_EQ(shown["game_running"], true);
  EXPECT_EQ(norvane::dump_compact(shown["events"][1]),
            R"({"id":2,"time":1002.0,"title":"E2","source":"optimizar","labels":["x","y"],"n":7,"reverted":null,"game":true,)"
            R"("values":["demo","demo","demo","demo","demo","demo"]})");
}

// Every value an event changed is listed, even when one label sums them up.
TEST_F(HistoryTest, ViewListsEveryValueOfAnEvent) {
  Json events = events_with_ids(1, 1);
  // One label stands for four items. "n" must still be 4, and "values" must still name all four.
  events[0]["labels"] = Json::array({"Modo de juego"});
  events[0]["items"] = Json::array({
      Json{{"k", "reg"}, {"hive", "HKCU"}, {"path", "Software\\A"}, {"name", "Uno"}, {"existed", true}, {"value", 1}, {"type", 4}},
      Json{{"k", "reg"}, {"hive", "HKLM"}, {"path", "Software\\B"}, {"name", "Dos"}, {"existed", false}, {"value", nullptr}},
      Json{{"k", "gamecfg"}, {"path", "C:\\juego\\cfg.txt"}, {"backup", "C:\\b\\cfg.txt"}},
      Json{{"k", "power_value"}, {"scheme", "S"}, {"sub", "SUB_PROCESSOR"}, {"key", "PERFBOOSTMODE"}, {"ac", 2}}});
  write_history(Json{{"initial", {{"time", 1.0}}}, {"events", events}, {"next", 2}});
  const Json shown = view()["events"][0];
  EXPECT_EQ(shown["n"], 4);
  // The raw names are built from the item's own fields: hive, path and name for a registry value,
  // the path for a game file, and the sub and key for a power setting, whose scheme is left out.
  EXPECT_EQ(shown["values"], Json::array({"HKCU\\Software\\A\\Uno", "HKLM\\Software\\B\\Dos", "C:\\juego\\cfg.txt",
                                          "powercfg SUB_PROCESSOR PERFBOOSTMODE"}));
}

// With the kinds, each value is listed as its owner names it: the module's own describer first,
// then the checks' describers, a describer that throws or knows nothing falls back to the raw
// name, and twins naming the same change are listed once.
TEST_F(HistoryTest, ViewNamesEachValueAsItsOwnerDescribesIt) {
  // A separate set of kinds is used so that its describers are the ones under test. None of its
  // undo functions is run, as the test only asks for views.
  ChangeKinds kinds;
  kinds.add("nv", ChangeKind{[](const Json&, RevertPass&) { return std::expected<int, std::string>(1); }, {}, {}, {},
                             [](const Json& item) {
                               return std::vector<ChangeWords>{{"Ajuste " + norvane::json_str(item, "sid"), "0", "1"}};
                             }});
  kinds.add_describe("reg", [](const Json& item) -> std::vector<ChangeWords> {
    // A throwing describer must not take the view down with it. The item "Raro" falls back to its
    // registry name with null for both old and new, exactly as "Otro" does, for which the next
    // line returns an empty list.
    if (norvane::json_str(item, "name") == "Raro") throw std::runtime_error("odd");
    if (norvane::json_str(item, "name") != "Uno") return {};
    return {{"Valor uno", "1", "2"}};
  });
  // Both game-config items get the same words, so "changes" lists them once. The empty new text
  // comes out as null, and the entry is marked with "file".
  kinds.add_describe("gamecfg", [](const Json&) { return std::vector<ChangeWords>{{"Sombras", "High", ""}}; });
  Json events = events_with_ids(1, 1);
  events[0]["items"] = Json::array({
      Json{{"k", "reg"}, {"hive", "HKCU"}, {"path", "Software\\A"}, {"name", "Uno"}},
      Json{{"k", "reg"}, {"hive", "HKCU"}, {"path", "Software\\A"}, {"name", "Raro"}},
      Json{{"k", "reg"}, {"hive", "HKCU"}, {"path", "Software\\A"}, {"name", "Otro"}},
      Json{{"k", "nv"}, {"sid", "7"}},
      Json{{"k", "gamecfg"}, {"path", "a.txt"}, {"backup", "b"}},
      Json{{"k", "gamecfg"}, {"path", "a.txt0"}, {"backup", "c"}},
      demo()});
  write_history(Json{{"initial", {{"time", 1.0}}}, {"events", events}, {"next", 2}});
  EXPECT_FALSE(view()["events"][0].contains("changes")) << "without the kinds the view is as before";
  const Json shown = api_history(false, &kinds)["events"][0];
  // Seven items give six entries: the two game-config ones merge, and the rest keep the order of
  // the items. The demo item has no describer and appears under its kind.
  EXPECT_EQ(norvane::dump_compact(shown["changes"]),
            R"([{"label":"Valor uno","old":"1","new":"2"},)"
            R"({"label":"HKCU\\Software\\A\\Raro","old":null,"new":null},)"
            R"({"label":"HKCU\\Software\\A\\Otro","old":null,"new":null},)"
            R"({"label":"Ajuste 7","old":"0","new":"1"},)"
            R"({"label":"Sombras","old":"High","new":null,"file":true},)"
            R"({"label":"demo","old":null,"new":null}])");
  EXPECT_EQ(shown["values"].size(), 7u) << "the raw names stay beside them";
  EXPECT_THROW(kinds.add_describe("reg", nullptr), std::logic_error);
}

// The backup's originals come from an earlier version only when no recorded change stands for them.
TEST_F(HistoryTest, EarlierOnlyForOriginalsNoRecordedChangeStandsFor) {
  const Json reg_record{{"hive", "HKCU"}, {"path", "Software\\A"}, {"name", "Uno"}, {"existed", true}, {"value", 1}, {"type", 4}};
  // The backup stores the same record without "k", under a key made of hive, path and name. The
  // event's copy needs the kind so that the two can be matched.
  Json item = reg_record;
  item["k"] = "reg";
  Json events = events_with_ids(1, 1);
  events[0]["items"] = Json::array({item, Json{{"k", "cpu_max"}, {"ac", 100}}});
  write_history(Json{{"initial", {{"time", 1.0}}}, {"events", events}, {"next", 2}});
  struct Case {
    const char* what;
    Json backup;
    bool earlier;
  };
  // The second case is the one that tells the two flags apart: its registry key differs from the
  // event's in upper and lower case only, and its cpu_max is recorded too, so nothing in it is
  // earlier. The last three each hold an original that no event mentions.
  const std::vector<Case> cases = {
      {"empty backup", Json::object(), false},
      {"the recorded value (key case aside)", Json{{"reg", {{"hkcu\\software\\a\\UNO", reg_record}}}, {"cpu_max", {{"ac", 100}}}}, false},
      {"a value no event recorded", Json{{"reg", {{"HKCU\\Software\\A\\Otro", reg_record}}}}, true},
      {"a power scheme no event recorded", Json{{"power_scheme", "guid"}}, true},
      {"a game file no event recorded", Json{{"gamecfg", {{"C:\\cfg.txt", "C:\\b.txt"}}}}, true},
  };
  for (const auto& c : cases) {
    // This replaces the backup alone. The history file written before the loop stays, and the
    // reset makes the store read both again for this case.
    write_backup(c.backup);
    const Json shown = view();
    EXPECT_EQ(shown["earlier"], c.earlier) << c.what;
    // "legacy" asks whether the backup holds any original, so it is true for the recorded value as
    // well, where "earlier" is false.
    EXPECT_EQ(shown["legacy"], !c.backup.empty()) << c.what << ": any original at all";
  }
}

// ----------------------------------------------------------------------------- revert

TEST(RevertPoint, Forms) {
  // A point is a whole number, or text made of digits with an optional plus sign. Anything else
  // becomes 0, which stands for the initial state, and so does a missing point: an empty body
  // therefore asks for everything to be undone.
  struct Case {
    const char* name;
    Json body;
    unsigned long long want;
  };
  // The number 3.0 gives 0 although its value is whole, because it is stored as a floating-point
  // number. Digits too long for 64 bits stop at UINT64_MAX instead of wrapping, a point that no
  // event lies above.
  const Case cases[] = {
      {"number", Json{{"point", 5}}, 5},        {"digits", Json{{"point", "12"}}, 12},
      {"plus digits", Json{{"point", "+3"}}, 3}, {"negative", Json{{"point", -4}}, 0},
      {"fraction", Json{{"point", 2.5}}, 0},     {"whole float", Json{{"point", 3.0}}, 0},
      {"other text", Json{{"point", "3a"}}, 0},  {"minus text", Json{{"point", "-3"}}, 0},
      {"empty text", Json{{"point", ""}}, 0},    {"missing", Json::object(), 0},
      {"not an object", Json::array({5}), 0},    {"huge digits", Json{{"point", "99999999999999999999999"}}, UINT64_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(revert_point_of(c.body), c.want) << c.name;
}

TEST_F(HistoryTest, NothingAboveThePoint) {
  // The chosen point itself is kept: events with a larger id are undone, and with ids 1 to 3 there
  // is none above 3.
  write_history(Json{{"initial", {{"time", 1.0}}}, {"events", events_with_ids(1, 3)}, {"next", 4}});
  const Json reply = revert(Json{{"point", 3}});
  EXPECT_EQ(reply["msg"], "No había nada que deshacer después de ese punto.");
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["errors"], Json::array());
  EXPECT_EQ(reply["active"], 3);
  // The reply is the view with the outcome after it.
  std::vector<std::string> keys;
  // The keys are collected in the order of the reply, so the comparison also checks that the
  // outcome follows the view. "not_applied" is absent when nothing was held back, which is why
  // later tests read it with a default of 0.
  for (const auto& [k, v] : reply.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"initial", "events", "active", "current", "game_running", "legacy", "earlier", "ok",
                                            "msg", "errors"}));
}

TEST_F(HistoryTest, BackToAChosenPointUndoesNewerEventsNewestFirst) {
  write_history(Json{{"initial", {{"time", 1.0}}}, {"events", events_with_ids(1, 8)}, {"next", 9}});
  std::vector<std::string> order;
  // The callback is for work that follows a whole revert. Three events are undone below and it
  // must have been called once, not once for each event.
  kinds_.after_revert([&] { order.push_back("review"); });
  // "+5" is read as 5, so of the eight events 6, 7 and 8 are undone. Each holds one demo item,
  // which gives the 3 points and 3 values of the message.
  const Json reply = revert(Json{{"point", "+5"}});
  EXPECT_EQ(reply["msg"], "Listo: volviste al punto elegido (3 puntos deshechos, 3 valores restaurados).");
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["active"], 5);
  EXPECT_EQ(reply["current"], 5);
  EXPECT_EQ(order, std::vector<std::string>{"review"});
  const Json doc = norvane::read_json_file(history_file()).value();
  // Index 7 is event 8, marked with the time of the fake clock and without errors. Index 4 is
  // event 5, the chosen point, and it gets no mark at all.
  EXPECT_EQ(doc["events"][7]["reverted"], 1'800'000'000.0);
  EXPECT_EQ(doc["events"][7]["revert_errors"], false);
  EXPECT_FALSE(doc["events"][4].contains("reverted"));
  // A second revert to the same point finds nothing.
  EXPECT_EQ(revert(Json{{"point", 5}})["msg"], "No había nada que deshacer después de ese punto.");
}

// An earlier version's history: at the first start of this one its events are judged by the
// checks of their kinds, and get seals of their own with the next save. An event another program
// adds afterwards is never acted on; the program's own new event is.
TEST_F(HistoryTest, AnEarlierVersionsEventsAreJudgedByTheirChecksAndKeptAcrossRestarts) {
  // Builds an item whose original was a DWORD, registry type 4. The caller's value is what an undo
  // should write back, not what the registry holds now.
  auto reg_item = [&](const char* name, int value) {
    return Json{{"k", "reg"}, {"hive", "HKCU"}, {"path", key_}, {"name", name}, {"existed", true}, {"value", value}, {"type", 4}};
  };
  Json events = events_with_ids(1, 2);
  events[0]["items"] = Json::array({reg_item("Earlier", 1)});
  events[1]["items"] = Json::array({reg_item("EarlierRefused", 1)});
  write_history(Json{{"initial", {{"time", 1.0}}}, {"events", events}, {"next", 3}});
  // The refusal stays set until the end of the test, so the check still turns this item down when
  // the revert comes, after the restart.
  refused_ = [](const Json& item) { return norvane::json_str(item, "name") == "EarlierRefused"; };
  record("Nuevo", {reg_item("Own", 1)});
  Json doc = norvane::read_json_file(history_file()).value();
  ASSERT_EQ(doc["events"].size(), 3u);
  EXPECT_EQ(entry_trust(history_file(), doc["events"][0], document_generation(doc)), RecordTrust::Earlier);
  EXPECT_EQ(entry_trust(history_file(), doc["events"][2], document_generation(doc)), RecordTrust::Own);
  EXPECT_FALSE(std::filesystem::exists(history_file().string() + ".sello")) << "the events carry their own seals";

  // The program starts again; meanwhile another program adds an event of its own.
  Json planted = doc["events"][2];
  // The planted event is a copy of the program's own one, seal included. Changing the id and the
  // items leaves that seal on a text it was not made for, so the event cannot pass as the
  // program's own.
  planted["id"] = 4;
  planted["items"] = Json::array({reg_item("Planted", 1)});
  doc["events"].push_back(planted);
  doc["next"] = 5;
  norvane::testing::write_file(history_file(), norvane::dump_indented(doc, 2));
  // The two resets together stand for a new start of the program: the history and the state kept
  // about its records must both come from disk again.
  history_reset_for_tests();
  records_reset_for_tests();
  // All four values stand at 9 and their recorded originals are 1, so the number found afterwards
  // tells whether an event was acted on.
  for (const char* name : {"Earlier", "EarlierRefused", "Own", "Planted"})
    ASSERT_TRUE(norvane::reg_set_value("HKCU", key_, name, norvane::RegDword{9}));
  const Json reply = revert(Json{{"point", 0}});
  EXPECT_EQ(norvane::reg_get_value("HKCU", key_, "Earlier"), norvane::RegValue{norvane::RegDword{1}});
  EXPECT_EQ(norvane::reg_get_value("HKCU", key_, "Own"), norvane::RegValue{norvane::RegDword{1}});
  EXPECT_EQ(norvane::reg_get_value("HKCU", key_, "EarlierRefused"), norvane::RegValue{norvane::RegDword{9}});
  EXPECT_EQ(norvane::reg_get_value("HKCU", key_, "Planted"), norvane::RegValue{norvane::RegDword{9}});
  // The two held back are the item its check refused and the planted one. The reply counts them
  // apart from the errors.
  EXPECT_EQ(reply.value("not_applied", 0), 2) << reply.dump();
}

// The history as it lay in the data folder before a revert, copied then and put back afterwards
// by another program: the program's own events in it are of an older generation of the file, so
// none is undone again (the value the player set since stays), and the page names them as not
// applied. One planted event still costs only itself (the test above).
TEST_F(HistoryTest, AnOlderCopyOfTheHistoryPutBackUndoesNothing) {
  // 9 stands for the changed value and 1, in the item below, for the original. The 5 written later
  // is the player's, so the final number shows who wrote last.
  ASSERT_TRUE(norvane::reg_set_value("HKCU", key_, "Value", norvane::RegDword{9}));
  record("Corrección", {Json{{"k", "reg"}, {"hive", "HKCU"}, {"path", key_}, {"name", "Value"}, {"existed", true},
                              {"value", 1}, {"type", 4}}});
  const tervalune::testing::RecordCopy before_the_revert(history_file());
  // Marking the event as reverted saves the file again, and that moves its generation past the one
  // in the copy.
  EXPECT_EQ(revert(Json{{"point", 0}})["ok"], true);
  EXPECT_EQ(norvane::reg_get_value("HKCU", key_, "Value"), norvane::RegValue{norvane::RegDword{1}});
  ASSERT_TRUE(norvane::reg_set_value("HKCU", key_, "Value", norvane::RegDword{5}));  // the player's own change

  // In the copy the event is not marked as reverted, so by its mark alone it would be undone a
  // second time. The older generation is what stops that.
  before_the_revert.put_back();
  history_reset_for_tests();
  records_reset_for_tests();  // the next start
  const Json shown = view()["events"][0].value("not_applied", Json::array());
  EXPECT_EQ(shown.size(), 1u) << "named before any revert";
  // What the program records from then on is its own, as it is in a history started afresh
  // where another program deleted the file.
  ASSERT_TRUE(norvane::reg_set_value("HKCU", key_, "Later", norvane::RegDword{9}));
  record("Corrección", {Json{{"k", "reg"}, {"hive", "HKCU"}, {"path", key_}, {"name", "Later"}, {"existed", true},
                              {"value", 2}, {"type", 4}}});
  // One revert meets both kinds of event. "Later" was recorded after the copy came back and
  // returns to 2, while "Value" keeps the player's 5 and is the one counted as not applied.
  const Json reply = revert(Json{{"point", 0}});
  EXPECT_EQ(norvane::reg_get_value("HKCU", key_, "Value"), norvane::RegValue{norvane::RegDword{5}});
  EXPECT_EQ(norvane::reg_get_value("HKCU", key_, "Later"), norvane::RegValue{norvane::RegDword{2}});
  EXPECT_EQ(reply.value("not_applied", 0), 1) << reply.dump();

  // With the file gone there is no old event left to hold back. The event recorded next must still
  // be recognised after another restart, so nothing is reported as not applied and "Later" goes
  // back to 3.
  std::filesystem::remove(history_file());
  history_reset_for_tests();
  records_reset_for_tests();
  ASSERT_TRUE(norvane::reg_set_value("HKCU", key_, "Later", norvane::RegDword{9}));
  record("Corrección", {Json{{"k", "reg"}, {"hive", "HKCU"}, {"path", key_}, {"name", "Later"}, {"existed", true},
                              {"value", 3}, {"type", 4}}});
  history_reset_for_tests();
  records_reset_for_tests();
  EXPECT_EQ(revert(Json{{"point", 0}}).value("not_applied", 0), 0);
  EXPECT_EQ(norvane::reg_get_value("HKCU", key_, "Later"), norvane::RegValue{norvane::RegDword{3}});
}

// The undo counts the values it gave back as the history counts the changes in force: a value that
// already stood where the change put it is not restored by putting it back, and two items naming
// one value (the copies of a game file) are one value.
TEST_F(HistoryTest, TheUndoCountsTheValuesAsTheHistoryCountsTheChanges) {
  // The words decide the counting. "Uno" and "UnoOtraVez" get identical ones and count once, and
  // "Igual" has the same old and new text and counts as no change. "Defecto" differs in its text,
  // but the fourth field marks it as unchanged all the same.
  kinds_.add_describe("reg", [](const Json& item) -> std::vector<ChangeWords> {
    const std::string name = norvane::json_str(item, "name");
    if (name == "Uno" || name == "UnoOtraVez") return {{"Valor uno", "1", "2"}};
    if (name == "Igual") return {{"Valor igual", "8", "8"}};
    if (name == "Defecto") return {{"Valor por defecto", "8 (predeterminado de Windows)", "8", true}};
    return {{"Valor " + name, "a", "b"}};
  });
  // These values do not exist in the registry and did not before, so undoing them deletes nothing
  // and cannot fail. The test is then about the count alone.
  const auto reg = [&](const char* name) {
    return Json{{"k", "reg"}, {"hive", "HKCU"}, {"path", key_}, {"name", name}, {"existed", false}, {"value", nullptr}};
  };
  record("Corrección: una", {reg("Uno"), reg("UnoOtraVez"), reg("Igual"), reg("Defecto"), reg("Dos")});
  record("Corrección: otra", {reg("Tres"), reg("Igual")});
  const Json before = api_history(false, &kinds_);
  long long in_force = 0;
  for (const Json& e : before["events"]) in_force += e["n"].get<long long>();
  // The first event gives 2, for the shared "Valor uno" and "Valor Dos", and the second gives 1
  // for "Valor Tres". The message of the revert has to reach the same 3, although seven items are
  // walked.
  EXPECT_EQ(in_force, 3) << "Valor uno, Valor Dos, Valor Tres";
  const Json reply = revert(Json::object());
  EXPECT_EQ(reply["msg"], "Listo: volviste al estado inicial (2 puntos deshechos, 3 valores restaurados).");
}

TEST_F(HistoryTest, RegistryItemsAreWrittenBackOrDeleted) {
  // "Existing" and "Added" are put in their changed state before the undo. "Gone" is left out on
  // purpose: deleting a value that is already missing counts as restored, which is how the message
  // reaches 5.
  ASSERT_TRUE(norvane::reg_set_value("HKCU", key_, "Existing", norvane::RegDword{0}));
  ASSERT_TRUE(norvane::reg_set_value("HKCU", key_, "Added", norvane::RegSz{"nuevo"}));
  record("Corrección: registro",
         {Json{{"hive", "HKCU"}, {"path", key_}, {"name", "Existing"}, {"existed", true}, {"value", 26}, {"type", 4},
               {"k", "reg"}},
          Json{{"hive", "HKCU"}, {"path", key_}, {"name", "Added"}, {"existed", false}, {"value", nullptr},
               {"type", nullptr}, {"k", "reg"}},
          Json{{"hive", "HKCU"}, {"path", key_}, {"name", "Gone"}, {"existed", false}, {"value", nullptr},
               {"type", nullptr}, {"k", "reg"}},
          Json{{"hive", "HKCU"}, {"path", key_}, {"name", "Bin"}, {"existed", true}, {"value", "0a1bzz3"}, {"type", 3},
               {"k", "reg"}},
          Json{{"hive", "HKCU"}, {"path", key_}, {"name", "Txt"}, {"existed", true}, {"value", "hola"}, {"k", "reg"}}});
  const Json reply = revert(Json::object());
  EXPECT_EQ(reply["msg"], "Listo: volviste al estado inicial (1 punto deshecho, 5 valores restaurados).");
  EXPECT_EQ(norvane::reg_get_value("HKCU", key_, "Existing"), norvane::RegValue{norvane::RegDword{26}});
  EXPECT_FALSE(norvane::reg_get_value("HKCU", key_, "Added"));
  // The stored text is "0a1bzz3". Its pairs are read as hex until one is not, so 0a and 1b are
  // kept and the rest from "zz" on is dropped without an error.
  const norvane::RegValue want_bin = norvane::RegBinary{{0x0a, 0x1b}};
  EXPECT_EQ(norvane::reg_get_value("HKCU", key_, "Bin"), want_bin);
  // The item has no type, and its text is written back as a plain string value.
  EXPECT_EQ(norvane::reg_get_value("HKCU", key_, "Txt"), norvane::RegValue{norvane::RegSz{"hola"}});
}

TEST_F(HistoryTest, RegistryFailuresBecomeErrorLines) {
  record("Corrección: permisos",
         {Json{{"hive", "HKLM"}, {"path", "SOFTWARE\\TervaluneTests"}, {"name", "v"}, {"existed", true}, {"value", 1},
               {"type", 4}, {"k", "reg"}},
          Json{{"hive", "HKCU"}, {"path", key_}, {"name", "bad"}, {"existed", true}, {"value", "x"}, {"type", 4},
               {"k", "reg"}}});
  // The refusal is switched on around the revert alone and off again right after it, since it is
  // global and would reach the tests that follow.
  norvane::reg_deny_root_for_tests("HKLM", true);
  const Json reply = revert(Json{{"point", 0}});
  norvane::reg_deny_root_for_tests("HKLM", false);
  // The items are undone from last to first, so the line about "bad" comes before the one about
  // access. The text "x" cannot be written as a DWORD, and the failure of one item does not keep
  // the next from being tried.
  EXPECT_EQ(reply["errors"], Json::array({"Corrección: permisos: valor no válido para bad",
                                          "Corrección: permisos: acceso denegado"}));
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(history_document()["events"][0]["revert_errors"], true);
}

// Without the fix catalogue's writer a value that existed cannot go back: its item fails and stays
// in force; a value that did not exist is still deleted.
TEST_F(HistoryTest, WithoutTheRegistryWriterOnlyAddedValuesAreUndone) {
  ASSERT_TRUE(norvane::reg_set_value("HKCU", key_, "Existing", norvane::RegDword{0}));
  ASSERT_TRUE(norvane::reg_set_value("HKCU", key_, "Added", norvane::RegDword{1}));
  record("Corrección: registro",
         {Json{{"hive", "HKCU"}, {"path", key_}, {"name", "Existing"}, {"existed", true}, {"value", 26}, {"type", 4},
               {"k", "reg"}},
          Json{{"hive", "HKCU"}, {"path", key_}, {"name", "Added"}, {"existed", false}, {"value", nullptr},
               {"type", nullptr}, {"k", "reg"}}});
  // The check is registered because the items must be accepted before the missing writer can
  // matter. Nothing else is set, so the undo is left with deletion, which does not go through the
  // writer.
  ChangeKinds without_writer;
  without_writer.add_check("reg", [](const Json&) { return true; });
  const Json reply = revert_history(Json{{"point", 0}}, without_writer, false);
  EXPECT_EQ(reply["errors"], Json::array({"Corrección: registro: no se puede deshacer: el catálogo de correcciones no "
                                          "está disponible"}));
  EXPECT_EQ(norvane::reg_get_value("HKCU", key_, "Existing"), norvane::RegValue{norvane::RegDword{0}});
  EXPECT_FALSE(norvane::reg_get_value("HKCU", key_, "Added"));
  EXPECT_THROW(kinds_.set_registry_writer(reg_write_value_perm), std::logic_error) << "registered once";
}

// The list of errors stops at ten lines so the reply stays short, but the message counts all 12
// failures. The items go from last to first, so the lines kept begin with App 11.
TEST_F(HistoryTest, TwelveMissingBackupsGiveTenErrorsAndTheFullCount) {
  std::vector<Json> items;
  for (int i = 0; i < 12; ++i) {
    items.push_back(Json{{"k", "file"},
                         {"path", norvane::path_to_utf8(scratch_.path() / ("app" + std::to_string(i) + ".ini"))},
                         {"backup", norvane::path_to_utf8(scratch_.path() / ("missing" + std::to_string(i)))},
                         {"label", "App " + std::to_string(i)}});
  }
  record("Corrección: ajustes de apps", items);
  const Json reply = revert(Json{{"point", 0}});
  EXPECT_EQ(reply["ok"], false);
  ASSERT_EQ(reply["errors"].size(), 10u);
  EXPECT_EQ(reply["errors"][0], "Corrección: ajustes de apps: falta el respaldo de App 11") << "last item first";
  const std::string msg = reply["msg"];
  EXPECT_TRUE(msg.ends_with(" 12 no se pudieron restaurar.")) << msg;
  EXPECT_EQ(msg, "Listo: volviste al estado inicial (1 punto deshecho, 0 valores restaurados). 12 no se "
                 "pudieron restaurar.");
}

// What could not be restored is counted in its number: one item, one verb in the singular.
TEST_F(HistoryTest, OneMissingBackupIsOneThatCouldNotBeRestored) {
  record("Corrección: ajustes de apps",
         {Json{{"k", "file"},
               {"path", norvane::path_to_utf8(scratch_.path() / "app.ini")},
               {"backup", norvane::path_to_utf8(scratch_.path() / "falta")},
               {"label", "App"}}});
  const Json reply = revert(Json{{"point", 0}});
  EXPECT_EQ(reply["msg"], "Listo: volviste al estado inicial (1 punto deshecho, 0 valores restaurados). 1 no se pudo "
                          "restaurar.");
  // The finished sentence, numbers already in it, must still be found by the translation, in the
  // singular as well as in the plural.
  EXPECT_EQ(translate_json_value(reply)["msg"],
            "Done: you went back to the initial state (1 point undone, 0 values restored). 1 could not be restored.");
}

TEST_F(HistoryTest, FileCopiesComeBack) {
  const fs::path cfg = scratch_.path() / "juego" / "options.cfg";
  const fs::path bak = scratch_.path() / "juego" / "options.cfg.bak";
  norvane::testing::write_file(cfg, "nuevo");
  norvane::testing::write_file(bak, "original");
  // The second item is tried first and fails for lack of its backup, and the first is restored
  // nonetheless. The error names the file by the last part of its path, which has to work for a
  // path with backslashes on Linux too.
  record("Hilos de render → 4",
         {Json{{"k", "gamecfg"}, {"path", norvane::path_to_utf8(cfg)}, {"backup", norvane::path_to_utf8(bak)}},
          Json{{"k", "gamecfg"}, {"path", "C:\\Juegos\\cfg\\perfil.cfg"}, {"backup", "C:\\no\\existe.bak"}}});
  const Json reply = revert(Json{{"point", 0}});
  EXPECT_EQ(norvane::read_file_bytes(cfg), "original");
  EXPECT_EQ(reply["errors"], Json::array({"Hilos de render → 4: falta el respaldo de perfil.cfg"}));
}

TEST_F(HistoryTest, RunningGameStopsAtTheFirstGameConfigEvent) {
  ASSERT_TRUE(norvane::reg_set_value("HKCU", key_, "v", norvane::RegDword{9}));
  record("Con juego", {Json{{"k", "gamecfg"}, {"path", "x"}, {"backup", "y"}}});
  // This event is newer than the game-config one, so the walk undoes it first and then stops.
  // Going past the older event is not allowed while the game runs, because the walk keeps to the
  // order of the events.
  record("Solo registro", {Json{{"hive", "HKCU"}, {"path", key_}, {"name", "v"}, {"existed", true}, {"value", 1},
                                {"type", 4}, {"k", "reg"}}});
  // The power scheme in the backup is what would be put back at the initial state. Because the
  // walk stops early, that step must not run: no command is seen and "legacy" stays true.
  write_backup(Json{{"reg", Json::object()}, {"power_scheme", "guid-antes"}, {"cpu_max", nullptr}});
  game_running_ = true;
  const Json reply = revert(Json{{"point", 0}});
  EXPECT_EQ(reply["msg"],
            "Listo: volviste al estado inicial (1 punto deshecho, 1 valor restaurado). Hay ajustes del "
            "archivo de KQ en un punto más viejo: cierra el juego y vuelve a pulsar para seguir.");
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["active"], 1);
  EXPECT_EQ(reply["legacy"], true) << "the change backup is not touched";
  EXPECT_TRUE(runner_.seen.empty());
  // Only the game-config event is left: nothing can be undone while the game runs.
  const Json again = revert(Json{{"point", 0}});
  // The second attempt meets the game-config event at once, so it reports that nothing was undone
  // and adds the same advice. The event stays active for a later try.
  EXPECT_EQ(again["msg"], "No había nada que deshacer después de ese punto. Hay ajustes del archivo de KQ en un punto "
                          "más viejo: cierra el juego y vuelve a pulsar para seguir.");
  EXPECT_EQ(again["active"], 1);
}

TEST_F(HistoryTest, PowerCommandsAndTheirExitCodes) {
  // Undone from last to first, so the limit of 100 goes out first. The cpu_max with null has no
  // value to send and causes no command, whereas the 0 of the power value is a real setting and is
  // sent.
  record("Energía", {Json{{"k", "power_scheme"}, {"guid", "scheme-a"}},
                     Json{{"k", "power_value"}, {"scheme", "S"}, {"sub", "SUB"}, {"key", "K"}, {"ac", 0}},
                     Json{{"k", "cpu_max"}, {"ac", nullptr}},
                     Json{{"k", "cpu_max"}, {"ac", 100}}});
  // The scheme is compared as well, since the processor limit uses /setacvalueindex too, with
  // SCHEME_CURRENT, and must succeed here.
  runner_.rules.push_back({[](const auto& s) { return first_arg_is(s, "/setacvalueindex") && s.args[1] == "S"; },
                           {1, "  Valor no válido.\r\n"}});
  // The output has blank lines around 200 characters. The error line takes the text without them
  // and cuts it to 160.
  runner_.rules.push_back({[](const auto& s) { return first_arg_is(s, "/setactive") && s.args[1] == "scheme-a"; },
                           {1, "\r\n" + std::string(200, 'x') + "\r\n"}});
  const Json reply = revert(Json{{"point", 0}});
  EXPECT_EQ(runner_.lines(), (std::vector<std::string>{
                                 "powercfg /setacvalueindex SCHEME_CURRENT SUB_PROCESSOR PROCTHROTTLEMAX 100",
                                 "powercfg /setactive SCHEME_CURRENT",
                                 "powercfg /setacvalueindex S SUB K 0",
                                 "powercfg /setactive scheme-a",
                             }));
  for (const auto& s : runner_.seen) EXPECT_EQ(s.timeout_secs, 20u);
  EXPECT_EQ(reply["errors"], Json::array({"Energía: Valor no válido.", "Energía: " + std::string(160, 'x')}));
  // The restored value is the limit of 100. The two failed commands make the 2, and the cpu_max
  // without a value appears in neither number.
  EXPECT_EQ(reply["msg"], "Listo: volviste al estado inicial (1 punto deshecho, 1 valor restaurado). 2 "
                          "no se pudieron restaurar.");
}

TEST_F(HistoryTest, CpuMaxWhoseActivationFailsIsAnError) {
  record("CPU", {Json{{"k", "cpu_max"}, {"ac", "90"}}});
  // The value itself is accepted and the activation after it fails, so the item counts as failed:
  // the new limit needs both commands. The output is empty, so the error falls back to the exit
  // code.
  runner_.rules.push_back({[](const auto& s) { return first_arg_is(s, "/setactive"); }, {-1, ""}});
  const Json reply = revert(Json{{"point", 0}});
  EXPECT_EQ(reply["errors"], Json::array({"CPU: el comando terminó con el código -1"}));
}

TEST_F(HistoryTest, DefenderExclusionsAreQuotedAndFailuresNamed) {
  // The number 5 among the paths is skipped, so two commands run for three entries. The second
  // path holds a typographic apostrophe, the bytes E2 80 99, which PowerShell also takes as a
  // quote mark.
  record("Defender", {Json{{"k", "defender_excl"}, {"paths", Json::array({"C:\\Juegos\\O'Brien", 5, "D:\\Otro\xE2\x80\x99s"})}}});
  // The size is tested before args[2] is read. The rule fails the second path alone, so the first
  // shows that one exclusion does not depend on the other.
  runner_.rules.push_back({[](const auto& s) { return s.args.size() == 3 && s.args[2].find("Otro") != std::string::npos; },
                           {1, "falló"}});
  const Json reply = revert(Json{{"point", 0}});
  ASSERT_EQ(runner_.seen.size(), 2u);
  EXPECT_EQ(runner_.seen[0].program, norvane::system_tool("powershell"));
  EXPECT_EQ(runner_.seen[0].args, (std::vector<std::string>{
                                      "-NoProfile", "-Command",
                                      "Remove-MpPreference -ExclusionPath 'C:\\Juegos\\O''Brien' -ErrorAction "
                                      "SilentlyContinue"}));
  // The apostrophe is doubled in its own form, the way PowerShell expects inside single quotes.
  // Left single, it would end the text in the middle of the path.
  EXPECT_EQ(runner_.seen[1].args[2],
            "Remove-MpPreference -ExclusionPath 'D:\\Otro\xE2\x80\x99\xE2\x80\x99s' -ErrorAction SilentlyContinue");
  EXPECT_EQ(runner_.seen[0].timeout_secs, 10u);
  EXPECT_EQ(reply["errors"],
            Json::array({"Defender: no se pudo quitar la exclusión de Windows Defender de D:\\Otro\xE2\x80\x99s"}));
}

TEST_F(HistoryTest, QosPoliciesPlainNamesOnlyAndFailureIsAnError) {
  // Two of the five names may reach the PowerShell command. "Otra" lacks the prefix, the third
  // contains a quote and a semicolon, and 3 is not text. "Tervalune_BF6 2" passes, so a space is
  // allowed.
  record("QoS", {Json{{"k", "qos_dscp"}, {"keys", Json::array({"Tervalune_CoD", "Otra", "Tervalune_x'; rm", 3,
                                                               "Tervalune_BF6 2"})}}});
  runner_.rules.push_back({[](const auto& s) { return s.program == norvane::system_tool("powershell"); }, {1, "no"}});
  const Json reply = revert(Json{{"point", 0}});
  const auto lines = runner_.lines();
  // The registry deletions come before the single PowerShell command, which removes both names in
  // one go. Its failure decides the outcome, and its output "no" ends the error line.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "reg delete HKLM\\SOFTWARE\\Policies\\Microsoft\\Windows\\QoS\\Tervalune_CoD /f");
  EXPECT_EQ(lines[4], "reg delete HKLM\\SOFTWARE\\Policies\\Microsoft\\Windows\\QoS\\Tervalune_BF6 /f");
  EXPECT_EQ(lines[5], "powershell -NoProfile -Command Remove-NetQosPolicy -Name 'Tervalune_CoD' -Confirm:$false "
                      "-ErrorAction SilentlyContinue; Remove-NetQosPolicy -Name 'Tervalune_BF6 2' -Confirm:$false "
                      "-ErrorAction SilentlyContinue");
  EXPECT_EQ(runner_.seen[5].timeout_secs, 15u);
  EXPECT_EQ(reply["errors"], Json::array({"QoS: no se pudieron quitar las reglas de QoS: no"}));
}

TEST_F(HistoryTest, KindsWithoutTheirModuleFailLoudly) {
  // Of the five items three belong to a module that has not registered its undo, and each gives
  // its own error, last item first. The unknown kind "otro" and the item without "k" pass without
  // one.
  record("Perfil", {Json{{"sid", 123}, {"value", 1}, {"global_set", true}, {"app", nullptr}, {"k", "nv"}},
                    Json{{"k", "gpu_power"}},
                    Json{{"k", "slim"}, {"id", "svc"}, {"name", "Servicio"}, {"before", "on"}},
                    Json{{"k", "otro"}}, Json{{"sin_k", 1}}});
  const Json reply = revert(Json{{"point", 0}});
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["errors"], Json::array({
                                 "Perfil: no se puede deshacer: el módulo de Windows ligero no está disponible",
                                 "Perfil: no se puede deshacer: el módulo del límite de potencia de la GPU no está disponible",
                                 "Perfil: no se puede deshacer: el módulo de ajustes del driver de NVIDIA no está disponible",
                             }));
}

TEST_F(HistoryTest, KindsThroughTheirModuleHooks) {
  // The hooks write into one list, so their order across the kinds can be checked as well as their
  // number.
  std::vector<std::string> calls;
  int slim_reads = 0;
  kinds_.add("nv", {[&](const Json& records, RevertPass&) -> std::expected<int, std::string> {
    calls.push_back("nv " + norvane::dump_compact(records));
    // The result is the number of values restored. 0 is no failure: the item with sid 2 adds
    // neither to the count nor to the errors.
    return records[0]["sid"] == 1 ? 1 : 0;
  }});
  kinds_.add("gpu_power", {[&](const Json&, RevertPass&) -> std::expected<int, std::string> {
    calls.push_back("power");
    return std::unexpected("No hay tarjeta NVIDIA");
  }});
  // The slimming kind reads its page state once per revert and keeps it in the pass.
  kinds_.add("slim", {[&](const Json& items, RevertPass& pass) -> std::expected<int, std::string> {
                        // The pass lives for one revert, so the first slim item fills this slot
                        // and the others find it filled. slim_reads ends at 1 for three items.
                        Json& state = pass.scratch["slim"];
                        if (state.is_null()) {
                          ++slim_reads;
                          state = Json{{"a", "off"}, {"b", "on"}};
                        }
                        const Json& item = items[0];
                        const std::string id = item["id"];
                        // With a off and b on, "zz" is unknown and b already has its earlier
                        // state, so both return 0. Only a differs from its "before" and is
                        // switched back.
                        if (!state.contains(id) || state[id] == item["before"]) return 0;
                        calls.push_back("slim " + id + " " + item["before"].get<std::string>());
                        // A module that records its own change while undoing adds no event.
                        history_begin_event("Windows ligero", "windows");
                        history_add_item(demo());
                        history_end_event();
                        return 1;
                      },
                      [&] { calls.push_back("load"); }, [&] { calls.push_back("cache"); }});
  record("Todo", {Json{{"k", "slim"}, {"id", "a"}, {"before", "on"}},
                  Json{{"k", "slim"}, {"id", "b"}, {"before", "on"}},
                  Json{{"k", "slim"}, {"id", "zz"}, {"before", "on"}},
                  Json{{"k", "gpu_power"}},
                  Json{{"sid", 2}, {"value", nullptr}, {"global_set", true}, {"app", nullptr}, {"k", "nv"}},
                  Json{{"sid", 1}, {"value", 5}, {"global_set", true}, {"app", nullptr}, {"k", "nv"}}});
  const Json reply = revert(Json{{"point", 0}});
  // "load" comes before the first item and "cache" after the last, once each although there are
  // three slim items. In between, the items run from last to first, and the two nv records arrive
  // in separate calls.
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "load", R"(nv [{"sid":1,"value":5,"global_set":true,"app":null,"k":"nv"}])",
                       R"(nv [{"sid":2,"value":null,"global_set":true,"app":null,"k":"nv"}])", "power",
                       "slim a on", "cache"}));
  EXPECT_EQ(slim_reads, 1);
  EXPECT_EQ(reply["errors"], Json::array({"Todo: No hay tarjeta NVIDIA"}));
  // The 2 values are the nv record with sid 1 and the slim item a. The refused power limit is the
  // single failure.
  EXPECT_EQ(reply["msg"], "Listo: volviste al estado inicial (1 punto deshecho, 2 valores restaurados). 1 "
                          "no se pudo restaurar.");
  // The change recorded by the slim undo left no event. If it had, each undo would add something
  // new to undo.
  EXPECT_EQ(history_document()["events"].size(), 1u);
}

TEST_F(HistoryTest, BackToTheStartRestoresTheChangeBackup) {
  const fs::path cfg = scratch_.path() / "g.cfg", bak = scratch_.path() / "g.cfg.bak";
  norvane::testing::write_file(cfg, "cambiado");
  norvane::testing::write_file(bak, "original");
  // 2 is the changed value, and the backup below holds 8 as the original. No event mentions it, so
  // its return has to come from the backup.
  ASSERT_TRUE(norvane::reg_set_value("HKCU", key_, "Prio", norvane::RegDword{2}));
  write_backup(Json{
      {"reg", {{"HKCU\\" + key_ + "\\Prio",
                Json{{"hive", "HKCU"}, {"path", key_}, {"name", "Prio"}, {"existed", true}, {"value", 8}, {"type", 4}}}}},
      {"power_scheme", "guid-antes"},
      {"cpu_max", {{"ac", 100}}},
      {"gamecfg", {{norvane::path_to_utf8(cfg), norvane::path_to_utf8(bak)}}},
      {"power_values", Json::array({Json{{"scheme", "S"}, {"sub", "U"}, {"key", "K"}, {"ac", 3}},
                                    Json{{"scheme", "S"}, {"sub", "U"}, {"key", "K2"}, {"ac", true}}})}});
  write_history(Json{{"initial", {{"time", 1.0}}}, {"events", events_with_ids(1, 2, [](Json& e, int id) {
                                                      if (id == 1) e["id"] = "uno";  // never selected by the walk
                                                    })},
                     {"next", 3}});
  EXPECT_EQ(view()["legacy"], true);
  // Point 0 does two things: it undoes the events that are left and then restores what the backup
  // holds.
  const Json reply = revert(Json{{"point", 0}});
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["legacy"], false);
  EXPECT_EQ(reply["active"], 0);
  EXPECT_EQ(reply["current"], 0);
  // The message counts the one demo event the walk could select. What comes back from the backup
  // is not added to it.
  EXPECT_EQ(reply["msg"], "Listo: volviste al estado inicial (1 punto deshecho, 1 valor restaurado).");
  EXPECT_EQ(norvane::read_file_bytes(cfg), "original");
  EXPECT_EQ(norvane::reg_get_value("HKCU", key_, "Prio"), norvane::RegValue{norvane::RegDword{8}});
  // The processor limit goes first, then the power values, and the scheme last. The value true for
  // K2 is not a number and is passed as empty text, which is why that line ends in a space.
  EXPECT_EQ(runner_.lines(), (std::vector<std::string>{
                                 "powercfg /setacvalueindex SCHEME_CURRENT SUB_PROCESSOR PROCTHROTTLEMAX 100",
                                 "powercfg /setactive SCHEME_CURRENT", "powercfg /setacvalueindex S U K 3",
                                 "powercfg /setacvalueindex S U K2 ", "powercfg /setactive guid-antes"}));
  // After a complete restore the backup is left in its empty form with every section present,
  // "nvdrs" too, although the file written above had none. That is what turns "legacy" false.
  EXPECT_EQ(norvane::read_json_file(norvane::data_dir() / "respaldo_cambios.json"),
            Json::parse(R"({"reg":{},"power_scheme":null,"cpu_max":null,"nvdrs":{},"gamecfg":{},"power_values":[]})"));
  const Json doc = history_document();
  EXPECT_EQ(doc["events"][0]["reverted"], 1'800'000'000.0) << "every event ends marked";
}

TEST_F(HistoryTest, ChangeBackupStopsAtAFailureAndStaysAsItWas) {
  // The backup holds one driver record, and kinds_ has a check for "nv" but no way to undo it. The
  // restore must fail at that point.
  const Json original{{"reg", Json::object()},
                      {"power_scheme", nullptr},
                      {"cpu_max", nullptr},
                      {"nvdrs", {{"7", Json{{"sid", 7}, {"value", 1}, {"global_set", true}, {"app", nullptr}}}}}};
  write_backup(original);
  const Json reply = revert(Json{{"point", 0}});
  // The error belongs to no event, so it carries a general prefix where others have the event's
  // title.
  EXPECT_EQ(reply["errors"], Json::array({"Error al revertir: no se puede deshacer: el módulo de ajustes del driver "
                                          "de NVIDIA no está disponible"}));
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["msg"], "No había nada que deshacer después de ese punto. 1 no se pudo restaurar.");
  // The file has to stay exactly as it was: it holds the originals, and a later attempt needs them
  // once the module is there.
  EXPECT_EQ(norvane::read_json_file(norvane::data_dir() / "respaldo_cambios.json"), original);
  EXPECT_EQ(reply["legacy"], true);
}

TEST_F(HistoryTest, EmptyHistoryAndBackupAtPointZero) {
  // Neither file exists. Even at the initial state this is an ordinary answer and no error.
  const Json reply = revert(Json{{"point", 0}});
  EXPECT_EQ(reply["msg"], "No había nada que deshacer después de ese punto.");
  EXPECT_EQ(reply["ok"], true);
}

TEST_F(HistoryTest, RoutesAskTheEngineAndRevertEverythingOnPostRevert) {
  AppContext app = make_app_context();
  // This is where the route learns that the game is running; the fixture's game_running_ plays no
  // part in this test.
  app.engine->snapshot = Json{{"game", {{"running", true}}}};
  attach_history(app);
  auto ctx = std::make_shared<HttpContext>();
  ctx->token = "t";
  ctx->port = 8765;
  ctx->engine_shared = app.engine;
  ctx->routes = app.routes;
  // Sends a request through the same handler the server uses. The host with its port and the token
  // match those set in the context above. A reply that is not JSON turns into null, so the
  // comparisons fail instead of the parser.
  auto send = [&](const char* method, const char* path, const std::string& body) {
    HttpRequest req;
    req.method = method;
    req.target = path;
    req.headers = {{"Host", "127.0.0.1:8765"}, {"X-Token", "t"}};
    req.body = body;
    return norvane::parse_json_text(handle_request(req, *ctx).body).value_or(Json());
  };
  record("Con juego", {Json{{"k", "gamecfg"}, {"path", "x"}, {"backup", "y"}}});
  record("Otro", {demo()});
  EXPECT_EQ(send("GET", "/api/history", "")["game_running"], true) << "the engine's snapshot decides";
  // Event 2 has no game-config item, so it can be undone while the game runs. Event 1 is at the
  // point and stays, which leaves one active.
  const Json reply = send("POST", "/api/history/revert", R"({"point":"1"})");
  EXPECT_EQ(reply["active"], 1);
  // An empty snapshot counts as no running game, so the game-config event is no longer held back.
  app.engine->snapshot = Json::object();
  // Had the point 2 been used, nothing would lie above it and event 1 would stay active. 0 shows
  // that this route goes back to the start whatever it is sent.
  EXPECT_EQ(send("POST", "/api/revert", R"({"point":2})")["active"], 0) << "the body of /api/revert is ignored";
}

}  // namespace TVN_TEST_NS
