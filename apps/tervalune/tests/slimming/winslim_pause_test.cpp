// Pausing services while playing: what the pause thread records, disables and stops, the giving
// back at the game's end and at start-up, the Update Orchestrator repair, and POST /api/slim/pause.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "api/appcontext.h"
#include "api/http.h"
#include "base/app.h"
#include "base/engine.h"
#include "session/closeapps.h"
#include "slimming/slimpage.h"
#include "slimming/slimstore.h"
#include "slimming/svcctl.h"
#include "slimming/winslim.h"
#include "norvane-core/files/datadir.h"
#include "admin_facts_fake.h"
#include "records_support.h"
#include "http_support.h"
#include "norvane-core/system/registry.h"
#include "scripted_runner.h"
#include "seam_reset.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

using norvane::testing::ScopedRunner;
using norvane::testing::ScriptedRunner;
using Lines = std::vector<std::string>;

// The initializer runs during static initialization, so the hook is registered ahead of the tests.
// It covers state that outlives a fixture object: the pause module's own and the state store's.
const bool kModuleReset = norvane::testing::register_test_reset([] {
  winslim_pause_reset_for_tests();
  slim_store_reset_for_tests();
});

// Binary mode keeps line ends as written, which matters to the search for a name followed directly
// by a newline. A file that cannot be opened reads as an empty string, so a search in it finds
// nothing.
std::string read_log(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Relative to HKLM. set_start and TearDown both build their path here, so the key written and the
// key deleted are the same.
std::string service_key(const std::string& name) { return "SYSTEM\\CurrentControlSet\\Services\\" + name; }

// A services manager in miniature: "sc query" answers from the running set, "sc stop" empties it,
// every other command succeeds. Threads run on the caller's thread.
class PauseTest : public ::testing::Test {
 protected:
  // The scratch folder is set before the store is reset, so what the store reads next comes from
  // there and not from an earlier test's folder.
  void SetUp() override {
    norvane::set_app_dir_for_tests(scratch_.path());
    slim_store_reset_for_tests();
    // The pause body runs inline, so pause_on_game_start returns only when the pause has finished
    // or given up, and the checks after it need no waiting.
    set_pause_thread_starter_for_tests([](std::function<void()> body) { body(); });
    // The body handed over is dropped, so a close-apps pass that gets started here closes nothing.
    set_closeapps_thread_starter_for_tests([](std::function<void()>) {});
    AppContext app = make_app_context();
    attach_closeapps(app);
    // The verb is the first argument, without "sc" itself. The lambda reads the fixture's members
    // at each call, so a test may change running_ or set a hook after SetUp.
    runner_.answer = [this](const norvane::CommandSpec& cmd) -> norvane::CommandOutput {
      const std::string& verb = cmd.args.at(0);
      const std::string name = cmd.args.size() > 1 ? cmd.args[1] : "";
      if (verb == "query") return {0, running_.contains(name) ? "STATE : 4 RUNNING" : "STATE : 1 STOPPED"};
      if (verb == "stop") {
        // The hook runs before the name leaves running_, so it sees the moment the stop was issued
        // and not its result.
        if (on_stop_) on_stop_(name);
        running_.erase(name);
      }
      if (verb == "start") {
        if (on_start_) on_start_(name);
        running_.insert(name);
        // The answer says START_PENDING although the name is already in running_: the start
        // command itself does not report a running service, the next query does.
        return {0, "SERVICE_NAME: " + name + "\r\n        STATE              : 2  START_PENDING\r\n"};
      }
      // "config" lands here: it succeeds but leaves the Start value in the registry as the test
      // set it.
      return {0, ""};
    };
  }
  // Only keys named through set_start are removed. touched_ is a set, so a service given several
  // start values in one test is deleted once.
  void TearDown() override {
    for (const std::string& name : touched_) norvane::reg_delete_key_tree("HKLM", service_key(name));
  }
  // Start values are those of Windows: 2 automatic, 3 on demand, 4 disabled. The name is noted
  // before the write, so TearDown covers it even if the write fails. The ASSERT leaves only this
  // helper, not the calling test.
  void set_start(const std::string& name, std::uint32_t start) {
    touched_.insert(name);
    ASSERT_TRUE(norvane::reg_set_value("HKLM", service_key(name), "Start", norvane::RegDword{start}));
  }
  // Writes the record sealed, then drops the state held in memory; without the reset a state
  // loaded earlier could hide the new file.
  void use_doc(Json doc) {
    tervalune::testing::write_sealed_record(norvane::data_dir() / "windows_ligero.json", norvane::dump_compact(doc));
    slim_store_reset_for_tests();
  }
  // Reads the file itself and not the store, so a change that stayed in memory does not pass for
  // saved. A missing or unreadable file gives a null value.
  static Json saved() { return norvane::read_json_file(norvane::data_dir() / "windows_ligero.json").value_or(Json()); }
  // Status queries are left out, so the expected lists fix the order of config, stop and start
  // without depending on how often a state is asked.
  Lines commands() {
    Lines out;
    for (const std::string& l : runner_.lines())
      if (!l.starts_with("sc query")) out.push_back(l);
    return out;
  }

  norvane::testing::ScratchDir scratch_;
  ScriptedRunner runner_;
  std::set<std::string> running_;
  std::set<std::string> touched_;
  std::function<void(const std::string&)> on_stop_;
  std::function<void(const std::string&)> on_start_;
};

TEST_F(PauseTest, GameStartPausesRunningServicesAndTheExitGivesThemBack) {
  Json doc = slim_state_default();
  // Keeps the close-apps pass out, so the commands and the notice checked below belong to the
  // pause alone.
  doc["close_on"] = false;
  use_doc(doc);
  // This set iterates alphabetically (Spooler, UsoSvc, WSearch), so the order expected below,
  // WSearch first, cannot come from it.
  running_ = {"WSearch", "Spooler", "UsoSvc"};
  set_start("WSearch", 2);
  set_start("Spooler", 2);
  set_start("UsoSvc", 3);
  Lines recorded_before_stop;
  // Looks at the state at the instant of each stop: the name must already be in paused_now, or a
  // crash just after the stop would leave a stopped service that no record gives back.
  on_stop_ = [&](const std::string& name) {
    const Json now = slim_state_copy()["paused_now"];
    if (std::find(now.begin(), now.end(), Json(name)) != now.end()) recorded_before_stop.push_back(name);
  };
  auto engine = std::make_shared<EngineShared>();
  {
    ScopedRunner scoped(&runner_);
    pause_on_game_start(engine);
  }
  EXPECT_EQ(recorded_before_stop, (Lines{"WSearch", "Spooler", "UsoSvc"}));
  // Disabling comes before stopping, so a service cannot be started again in between. UsoSvc is
  // stopped but not disabled, which is why it has no config line here and no entry in
  // paused_starts.
  EXPECT_EQ(commands(), (Lines{"sc config WSearch start= disabled", "sc stop WSearch", "sc config Spooler start= disabled",
                               "sc stop Spooler", "sc stop UsoSvc"}));
  EXPECT_EQ(saved()["paused_starts"], (Json{{"WSearch", {{"start", 2}, {"delayed", 0}}},
                                            {"Spooler", {{"start", 2}, {"delayed", 0}}}}));
  EXPECT_FALSE(pausing_in_progress().load());
  ASSERT_EQ(engine->notices.size(), 1u);
  EXPECT_EQ(engine->notices[0].kind, "info");
  EXPECT_EQ(engine->notices[0].level, "info");
  EXPECT_EQ(engine->notices[0].text, "Servicios en pausa mientras juegas: WSearch, Spooler, UsoSvc");
  EXPECT_EQ(slim_pause_on(), (std::pair<bool, long long>{true, 3}));

  // Forgets the pause's commands, so the next list holds only those of the giving back.
  runner_.seen.clear();
  {
    ScopedRunner scoped(&runner_);
    resume_after_game();
  }
  // The start type goes first, since Windows refuses to start a disabled service. A recorded start
  // of 2 with delayed 0 becomes "auto"; UsoSvc kept its start type and is only started.
  EXPECT_EQ(commands(), (Lines{"sc config WSearch start= auto", "sc start WSearch", "sc config Spooler start= auto",
                               "sc start Spooler", "sc start UsoSvc"}));
  EXPECT_EQ(saved()["paused_now"], Json::array());
  EXPECT_EQ(saved()["paused_starts"], Json::object());
}

// The Windows page read during the game saw the paused services disabled: once they run again the
// page is read afresh, as after a switch of the page's own.
TEST_F(PauseTest, GivingTheServicesBackClearsThePageReadWhilePaused) {
  Json doc = slim_state_default();
  doc["close_on"] = false;
  use_doc(doc);
  running_ = {"Spooler"};
  set_start("Spooler", 2);
  {
    ScopedRunner scoped(&runner_);
    // No engine is passed: the pause has to work without a notice queue to write to.
    pause_on_game_start(nullptr);
  }
  const Json stale{{"items", Json::array({Json{{"id", "svc:Spooler"}, {"kind", "svc"}, {"tech", "Spooler"}, {"state", "off"}}})}};
  // Stored after the pause, as a page read during the game would be, with Spooler shown as off.
  slim_page_cache_store(stale);
  {
    ScopedRunner scoped(&runner_);
    resume_after_game();
  }
  EXPECT_FALSE(slim_page_cache().has_value()) << "the page still shows the pause";

  // At start-up the leftovers of a pause are given back the same way.
  slim_state_change([](Json& d) { d["paused_now"] = Json::array({"Spooler"}); });
  // The first half emptied the cache, so the stale page is put back; otherwise the last check
  // would pass without repair_usosvc doing anything.
  slim_page_cache_store(stale);
  {
    ScopedRunner scoped(&runner_);
    repair_usosvc();
  }
  EXPECT_FALSE(slim_page_cache().has_value());
}

// The game has closed and the services come back one by one, each start taking its time: GET
// /api/slim, asked while each one starts, reads every service not started yet as paused and
// coming back (no switch, not counted as off), and those started already as on and running.
TEST_F(PauseTest, WhileTheServicesComeBackNoReadShowsThemOff) {
  Json doc = slim_state_default();
  doc["close_on"] = false;
  use_doc(doc);
  // A vector, because the order counts: it is compared with the order of the starts and with the
  // list still coming back.
  const Lines services = {"WSearch", "Spooler", "UsoSvc"};
  running_ = {services.begin(), services.end()};
  set_start("WSearch", 2);
  set_start("Spooler", 3);
  set_start("UsoSvc", 3);
  {
    ScopedRunner scoped(&runner_);
    pause_on_game_start(nullptr);
  }
  // The page as the player read it during the game: the two disabled services off, the update
  // service stopped, and one service the player had switched off himself.
  const auto item = [](const std::string& tech, const char* state) {
    return Json{{"id", "svc:" + tech}, {"kind", "svc"}, {"group", "perf"}, {"level", "safe"}, {"tech", tech},
                {"state", state}, {"running", false}, {"rec", "off"}, {"uses", nullptr}, {"changed", false},
                {"used", false}};
  };
  Json rows = Json::array();
  // Gives WSearch and Spooler as disabled and UsoSvc as not disabled, matching what the pause does
  // to each.
  for (const std::string& name : services) rows.push_back(Json{{"tech", name}, {"exists", true}, {"disabled", name != "UsoSvc"}});
  // Fax is outside the pause and off by choice. It is the one row that must still count as off
  // while the others return.
  slim_page_cache_store(Json{{"items", Json::array({item("WSearch", "off"), item("Spooler", "off"), item("UsoSvc", "on"),
                                                    item("Fax", "off")})},
                             {"pausable", rows}});
  auto ctx = testing::make_context();
  ctx->routes = testing::registry_with_modules({attach_slimpage});
  Lines started;
  // Runs inside resume_after_game, in the middle of a start command and on the same thread. The
  // route therefore has to answer while the giving back is under way, without waiting for it to
  // end.
  on_start_ = [&](const std::string& name) {
    SCOPED_TRACE("while " + name + " starts");
    const Json view = testing::body_json(handle_request(testing::make_request("GET", "/api/slim"), *ctx));
    // A failed ASSERT leaves only this lambda, before the name is added to started, so the final
    // comparison of started fails as well.
    ASSERT_EQ(view["game_running"], false);
    Lines coming;
    for (const std::string& s : services) {
      Json shown;
      for (const Json& i : view["items"])
        if (i["tech"] == s) shown = i;
      ASSERT_TRUE(shown.is_object()) << s;
      // The service now starting is not in the list yet and must still read as paused. While
      // Spooler starts, started is WSearch alone, and Spooler and UsoSvc are coming.
      if (std::find(started.begin(), started.end(), s) != started.end()) {
        EXPECT_EQ(shown["state"], "on") << s << " has started again";
        EXPECT_EQ(shown["running"], true) << s;
        EXPECT_FALSE(shown.contains("paused")) << s;
        for (const Json& row : view["pausable"])
          if (row["tech"] == s) {
            EXPECT_EQ(row["disabled"], false) << s << " in the pause list";
          }
        continue;
      }
      coming.push_back(s);
      // A missing key yields null, which makes the check fail with its message instead of
      // throwing.
      EXPECT_EQ(shown.value("paused", Json()), true) << s << " reads as off: " << shown;
      EXPECT_EQ(shown.value("resuming", Json()), true) << s;
    }
    EXPECT_EQ(view["resuming"], Json(coming));
    int off = 0;
    // Counts rows that are off and carry no pause mark. Of the four rows only Fax qualifies, so
    // the sum stays 1 during each start.
    for (const Json& i : view["items"]) off += i["state"] == "off" && !i.contains("paused");
    EXPECT_EQ(off, 1) << "only the player's own switch counts as off";
    // Added after the checks, so that from the next start on this service is expected to read as
    // on.
    started.push_back(name);
  };
  {
    ScopedRunner scoped(&runner_);
    resume_after_game();
  }
  EXPECT_EQ(started, services);
  EXPECT_TRUE(slim_resuming().empty());
  EXPECT_FALSE(slim_page_cache().has_value()) << "read afresh once all are back";
}

TEST_F(PauseTest, AnOlderStartEntrySurvivesAndANewGenerationStopsThePauseBeforeTheNextService) {
  Json doc = slim_state_default();
  doc["close_on"] = false;
  // The record already says 3 for WSearch while the registry says 2. The older entry must win, or
  // a second pause could overwrite the start type from before the first.
  doc["paused_starts"] = Json{{"WSearch", {{"start", 3}, {"delayed", 0}}}};
  use_doc(doc);
  running_ = {"WSearch", "SysMain", "Spooler"};
  set_start("WSearch", 2);
  // The game ends while SysMain is being stopped: it is finished, Spooler is never touched.
  on_stop_ = [](const std::string& name) {
    if (name == "SysMain") ++pause_generation();
  };
  auto engine = std::make_shared<EngineShared>();
  // Cleared first, so the flag found set at the end can only come from this call.
  pausing_in_progress() = false;
  {
    ScopedRunner scoped(&runner_);
    pause_on_game_start(engine);
  }
  // The generation is compared between services, not in the middle of one: SysMain gets both its
  // commands although the change came during its stop, and Spooler, still running, gets none.
  EXPECT_EQ(commands(), (Lines{"sc config WSearch start= disabled", "sc stop WSearch", "sc config SysMain start= disabled",
                               "sc stop SysMain"}));
  EXPECT_EQ(saved()["paused_starts"]["WSearch"], (Json{{"start", 3}, {"delayed", 0}}));
  // SysMain is listed although the pause was overtaken, because it was recorded before its stop; a
  // later giving back can find it.
  EXPECT_EQ(saved()["paused_now"], (Json{"WSearch", "SysMain"}));
  // The stale thread leaves the flag and the queue to the newer generation.
  EXPECT_TRUE(pausing_in_progress().load());
  EXPECT_TRUE(engine->notices.empty());
}

TEST_F(PauseTest, PausingOffOnlyStartsTheCloseAppsPass) {
  Json doc = slim_state_default();
  doc["pause_on"] = false;
  use_doc(doc);
  running_ = {"WSearch"};
  int passes = 0;
  // Counts the passes requested without running them.
  set_closeapps_thread_starter_for_tests([&](std::function<void()>) { ++passes; });
  {
    ScopedRunner scoped(&runner_);
    pause_on_game_start(nullptr);
  }
  // Uses the unfiltered lines: with pausing off, not even a status query is sent.
  EXPECT_TRUE(runner_.lines().empty());
  EXPECT_FALSE(pausing_in_progress().load());
  // The close pass starts only when the apps table marks something to close; the call reaches it
  // whatever the pause switch says, and never while "close_on" is false.
  const int with_close_on = passes;
  doc["close_on"] = false;
  use_doc(doc);
  pause_on_game_start(nullptr);
  EXPECT_EQ(passes, with_close_on);
}

TEST_F(PauseTest, StartUpRepairGivesBackLeftoversAndRepairsAnOrchestratorLeftDisabled) {
  struct Case {
    const char* name;
    std::uint32_t uso, wu;
    Lines expected;
  };
  // Columns are the start values of UsoSvc and wuauserv. The repair acts only on 4 for the first
  // with something else for the second; with 4 and 4 both are left as they are.
  const Case cases[] = {
      {"orchestrator disabled alone", 4, 2, {"sc config UsoSvc start= delayed-auto", "sc start UsoSvc"}},
      {"both disabled", 4, 4, {}},
      {"neither disabled", 2, 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A default record in each case holds no leftover pause, so the commands seen come from the
    // repair alone.
    use_doc(slim_state_default());
    set_start("UsoSvc", c.uso);
    set_start("wuauserv", c.wu);
    runner_.seen.clear();
    {
      ScopedRunner scoped(&runner_);
      repair_usosvc();
    }
    EXPECT_EQ(commands(), c.expected);
  }
  const std::string log = read_log(norvane::data_dir() / "tervalune.log");
  EXPECT_NE(log.find("Windows Update reparado: UsoSvc había quedado deshabilitado y se restauró a inicio automático "
                     "retrasado."),
            std::string::npos);

  // A leftover pause: only the pause table's names are acted on, whatever the file says.
  Json doc = slim_state_default();
  // Three kinds of entry: a name from the pause table, one outside it, and a value that is not
  // text. Only the first may lead to a command.
  doc["paused_now"] = Json{"WSearch", "EvilSvc", 7};
  // SysMain has a start type recorded but is not in paused_now: it gets "demand" back and is not
  // started. WSearch, with start 2 and delayed 1, gets "delayed-auto". Evil2 gets no command.
  doc["paused_starts"] = Json{{"WSearch", {{"start", 2}, {"delayed", 1}}}, {"Evil2", {{"start", 2}, {"delayed", 0}}},
                              {"SysMain", {{"start", 3}, {"delayed", 0}}}};
  use_doc(doc);
  set_start("UsoSvc", 2);
  runner_.seen.clear();
  {
    ScopedRunner scoped(&runner_);
    repair_usosvc();
  }
  EXPECT_EQ(commands(), (Lines{"sc config WSearch start= delayed-auto", "sc start WSearch", "sc config SysMain start= demand"}));
  EXPECT_EQ(saved()["paused_now"], Json::array());
  const std::string after = read_log(norvane::data_dir() / "tervalune.log");
  // The newline right after WSearch shows that the line names no other service.
  EXPECT_NE(after.find("Servicios reanudados: WSearch\n"), std::string::npos);
  EXPECT_NE(after.find("EvilSvc"), std::string::npos);
}

// A pause given back is never given back again: not by a second call, not after a crash once
// the giving back had begun (the record no longer names what it gives back), not from a copy of
// the record put back later. A record that cannot be updated is not acted on until it can be.
TEST_F(PauseTest, APauseGivenBackIsNeverGivenBackAgain) {
  const std::filesystem::path file = norvane::data_dir() / "windows_ligero.json";
  Json paused = slim_state_default();
  paused["paused_now"] = Json{"WSearch"};
  paused["paused_starts"] = Json{{"WSearch", {{"start", 2}, {"delayed", 0}}}};
  const Lines given_back{"sc config WSearch start= auto", "sc start WSearch"};
  // Returns only this call's commands, since the runner's list is emptied first.
  const auto start_up_repair = [&] {
    runner_.seen.clear();
    ScopedRunner scoped(&runner_);
    repair_usosvc();
    return commands();
  };
  // Stands for a restart of the program: what is held in memory goes, what is on disk stays.
  const auto next_start = [] {
    slim_store_reset_for_tests();
    records_reset_for_tests();
  };
  // With UsoSvc on automatic the orchestrator repair has nothing to do, so only the giving back
  // can issue commands.
  set_start("UsoSvc", 2);

  use_doc(paused);
  EXPECT_EQ(start_up_repair(), given_back);
  EXPECT_EQ(start_up_repair(), Lines{}) << "a second call";

  use_doc(paused);
  // Taking the names also removes them from the record. Stopping here reproduces a crash between
  // that update and the first start command.
  EXPECT_EQ(take_slim_paused_now().names, std::vector<std::string>{"WSearch"});
  next_start();  // the program died before it restarted the service
  EXPECT_EQ(start_up_repair(), Lines{}) << "after a crash";

  use_doc(paused);
  // Copied while the record still names WSearch. Once put back it asks for a giving back that
  // already happened, and must be refused as changed from outside.
  const tervalune::testing::RecordCopy copy(file);
  EXPECT_EQ(start_up_repair(), given_back);
  copy.put_back();
  next_start();
  EXPECT_EQ(start_up_repair(), Lines{}) << "a copy put back";
  EXPECT_NE(read_log(norvane::data_dir() / "tervalune.log").find("windows_ligero.json: no aplicado: cambiado fuera de Tervalune"),
            std::string::npos);

  use_doc(paused);
  // The names cannot be taken off the record, so no command may go out: acting anyway would leave
  // a record that gives the same pause back again.
  norvane::testing::test_admin_facts().fail_writes = true;
  EXPECT_EQ(start_up_repair(), Lines{}) << "the record could not be updated";
  EXPECT_EQ(slim_paused_now(slim_state_copy()), Json{"WSearch"});
  norvane::testing::test_admin_facts().fail_writes = false;
  // No restart lies between, so the state in memory must still name WSearch for this to work.
  EXPECT_EQ(start_up_repair(), given_back) << "given back once it can be";
}

TEST_F(PauseTest, ThePauseRouteStoresOneChoiceAndAnswersIt) {
  struct Case {
    Json body;
    Json reply;
    const char* key;  // the stored key, when any
    Json stored;
  };
  // One body makes one choice: close_on goes before on, and so does mode. "Aggressive" with a
  // capital gives standard. The number 1 is no switch value, so that body falls through to its
  // list, where Bogus, wsearch and 3 are dropped.
  const Case cases[] = {
      {Json{{"close_on", false}, {"on", true}},
       Json{{"ok", true}, {"close_on", false}, {"msg", "Cerrar apps mientras juegas: desactivado."}}, "close_on", false},
      {Json{{"mode", "Aggressive"}},
       Json{{"ok", true},
            {"pause_mode", "standard"},
            {"mode_changed", true},
            {"msg", "Modo estándar: al abrir el juego se pausan los servicios y apps en segundo plano que no necesitas."}},
       "pause_mode", "standard"},
      {Json{{"mode", "aggressive"}, {"on", false}},
       Json{{"ok", true},
            {"pause_mode", "aggressive"},
            {"mode_changed", true},
            {"msg", "Modo agresivo: al abrir el juego se cierra todo lo que no sea crítico de Windows, el juego, la Norvane "
                    "ni esté en tus Exclusiones."}},
       "pause_mode", "aggressive"},
      {Json{{"on", true}}, Json{{"ok", true}, {"pause_on", true}, {"msg", "Pausar servicios mientras juegas: activado."}},
       "pause_on", true},
      {Json{{"on", 1}, {"pause", {"WSearch", "Bogus", "wsearch", 3, "Spooler"}}}, Json{{"ok", true}}, "pause",
       Json{"WSearch", "Spooler"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    Json doc = slim_state_default();
    // Starts from false, so the check at the loop's end notices an "on" that was stored although
    // another key in the body had been chosen.
    doc["pause_on"] = false;
    use_doc(doc);
    EXPECT_EQ(handle_slim_pause(c.body), c.reply);
    EXPECT_EQ(saved()[c.key], c.stored);
    if (std::string(c.key) != "pause_on") { EXPECT_EQ(saved()["pause_on"], false); }
  }

  // {}: an empty choice with the three markers, every cached pausable row off.
  use_doc(slim_state_default());
  // The second row has a number for its name: switching the rows off has to cope with it and still
  // turn it off.
  slim_page_cache_store(Json{{"pausable", {{{"tech", "WSearch"}, {"on", true}}, {{"tech", 5}, {"on", true}}}}});
  AppContext app = make_app_context();
  attach_winslim_pause(app);
  auto ctx = testing::make_context();
  ctx->routes = app.routes;
  ScopedRunner scoped(&runner_);
  const Json reply = testing::body_json(handle_request(testing::post("/api/slim/pause", "{}"), *ctx));
  EXPECT_EQ(reply, (Json{{"ok", true}}));
  const Json stored = saved();
  EXPECT_EQ(stored["pause"], Json::array());
  for (const char* marker : {"pause_v2", "pause_v3", "pause_v4"}) EXPECT_EQ(stored[marker], true) << marker;
  // The cached page is corrected in place, not discarded.
  EXPECT_EQ((*slim_page_cache())["pausable"], (Json{{{"tech", "WSearch"}, {"on", false}}, {{"tech", 5}, {"on", false}}}));
  // No game: turning pausing on changes only the preference.
  EXPECT_EQ(testing::body_json(handle_request(testing::post("/api/slim/pause", R"({"on":true})"), *ctx))["pause_on"], true);
  EXPECT_TRUE(runner_.lines().empty());
  EXPECT_FALSE(pausing_in_progress().load());
}

TEST(WinSlimPause, FollowUpWhileTheGameRuns) {
  std::vector<std::string> calls;
  Json reply;
  // Each operation only notes its name, so the test sees which ones are chosen and in what order.
  const PauseFollowUp ops{[&] { calls.push_back("pause"); }, [&] { calls.push_back("resume"); },
                          [&] { calls.push_back("close"); }, [&] { calls.push_back("reopen"); }};
  // The handler passes the prepared reply to the follow-up and then sends it, so the decision
  // rests on what was answered, not on the request's body.
  auto ctx = testing::make_context(8765, [&](RouteRegistry& r) {
    r.attach(Method::Post, "/api/slim/pause", [&](const RouteCall& c) {
      slim_pause_follow_up(c, reply, ops);
      return c.json(reply);
    });
  });
  struct Case { bool game; Json r; std::vector<std::string> calls; };
  // Without a game nothing follows. Only true and false count as switches: 1 and "no" start
  // nothing. When the reply carries a mode, the close pass runs even though close_on is false, and
  // nothing is reopened.
  const Case cases[] = {
      {false, {{"pause_on", true}, {"close_on", true}}, {}},
      {true, {{"pause_on", true}}, {"pause"}},
      {true, {{"pause_on", false}, {"close_on", false}}, {"resume", "reopen"}},
      {true, {{"pause_on", 1}, {"pause_mode", "aggressive"}, {"close_on", false}}, {"close"}},
      {true, {{"close_on", true}}, {"close"}},
      {true, {{"close_on", "no"}}, {}},
  };
  for (const auto& c : cases) {
    // The game counts as running through this snapshot, so it is set before each request.
    ctx->engine_shared->snapshot = Json{{"game", {{"running", c.game}}}};
    reply = c.r;
    calls.clear();
    // The follow-up must leave the reply as it was given.
    EXPECT_EQ(handle_request(testing::post("/api/slim/pause"), *ctx).body, norvane::dump_compact(c.r));
    EXPECT_EQ(calls, c.calls) << c.r;
  }
}

}  // namespace
}  // namespace tervalune
