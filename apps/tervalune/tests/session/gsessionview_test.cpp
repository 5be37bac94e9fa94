/*
 * Checks the Spanish advice on how much calming background programs helps a given PC, and the JSON
 * that describes the game session, its program categories and the running processes. The advice
 * test calls its function alone with fixed figures. The rest use a fixture whose fake process
 * list, performance counter and clock replace the machine, so percentages and megabytes come out
 * exact. Session state is shared behind the routes, which is why the route test asks for the unset
 * replies before it publishes a session.
 */
#include "session/gsessionview.h"

#include <gtest/gtest.h>

#include "api/appcontext.h"
#include "api/routes.h"
#include "base/app.h"
#include "session/playapps.h"
#include "http_support.h"
#include "seam_reset.h"
#include "session_machine.h"
#include "norvane-core/system/sysperf.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

// These settings outlive a single test, so what one test leaves would show up in the next. The
// fake performance system is a fixture member, and the pointer to it must be dropped once the
// fixture is gone.
const bool kViewReset = norvane::testing::register_test_reset([] {
  game_session_reset_for_tests();
  play_apps_reset_for_tests();
  norvane::process_tuning_reset_for_tests();
  norvane::set_perf_system_for_tests(nullptr);
});

using norvane::ProcessInfo;
using testing::SessionMachine;
using norvane::testing::proc;

// The parse result is dereferenced unchecked, so the text given must be valid JSON.
Json parse(const char* text) { return *norvane::parse_json_text(text); }

constexpr double kGiB = 1073741824.0;

const char* const kB16x32 =
    "En este equipo el efecto será mínimo: 16 hilos y 32 GB de RAM sobran para KQ y lo que tienes abierto. Puedes "
    "dejarlo apagado.";
// Starts with a space because it is appended directly to the main text.
const char* const kV4 =
    " Ojo: no libera VRAM; con 4 GB de video, un navegador con video abierto le quita memoria de video a KQ: ciérralo "
    "o desactiva su aceleración por hardware.";

TEST(BackgroundGain, LevelsAndTexts) {
  struct Case {
    GainInputs in;
    const char* level;
  };
  // The rows sit close to the limits. With 64 GB, 8 threads give "alto", 12 "medio" and 13 "bajo".
  // With 31.9 GB and 16 threads, 3 % of processor use stays "bajo" and 5 % gives "medio". With
  // 15.6 GB, 1499 MB in use is "medio" and 1500 MB is "alto".
  const Case levels[] = {
      {{31.9, 16, 0, 3.0, {}}, "bajo"},
      {{64, 8, 0, 1.0, {}}, "alto"},
      {{64, 12, 0, 1.0, {}}, "medio"},
      {{64, 13, 0, 1.0, {}}, "bajo"},
      {{31.9, 16, 0, 5.0, {}}, "medio"},
      {{8.5, 16, 0, 0, {}}, "alto"},
      {{16.5, 16, 0, 0, {}}, "medio"},
      {{15.6, 16, 1499, 0, {}}, "medio"},
      {{15.6, 16, 1500, 0, {}}, "alto"},
      {{{}, 16, 9000, 0, {}}, "bajo"},  // memory unknown: no memory reason
  };
  // A failure message shows -1 for a row whose memory is unknown.
  for (const auto& c : levels)
    EXPECT_EQ(background_gain(c.in).level, c.level) << c.in.ram_gb.value_or(-1) << " GiB, " << c.in.threads;

  EXPECT_EQ(background_gain({31.9, 16, 0, 3.0, {}}).text, kB16x32);
  EXPECT_EQ(background_gain({31.9, 16, 0, 3.0, 4.0}).text, std::string(kB16x32) + kV4);
  // A position of 0 means the text opens with this phrase. Memory is unknown here, so the 4
  // threads alone bring the strong wording.
  EXPECT_EQ(background_gain({{}, 4, 0, 0, {}}).text.find("En este equipo sí se puede notar: con 4 hilos"), 0u);
  // 6.0 GB of video memory still gets the warning and 6.1 does not; a reading of 0 gets none
  // either.
  for (double vram : {6.0, 6.1, 0.0}) {
    const bool noted = background_gain({31.9, 16, 0, 3.0, vram}).text.find("Ojo") != std::string::npos;
    EXPECT_EQ(noted, vram == 6.0) << vram;
  }
  // Figures are rounded for the reader: 15.6 becomes 16 GB, and 1499 MB becomes 1.5 GB.
  EXPECT_EQ(background_gain({15.6, 16, 1499, 0, {}}).text,
            "En este equipo puede ayudar un poco: con 16 GB de RAM y 1.5 GB ocupados ahora por estas apps, KQ "
            "(10–13 GB) puede quedarse sin memoria libre a media partida. Lo que vas a notar: menos tirones y un 1% "
            "low más estable cuando algo trabaja en segundo plano. Los FPS promedio cambian poco (0–5 %).");
  // Reasons in the order memory, processors, processor use.
  EXPECT_EQ(background_gain({8.0, 8, 0, 6.4, {}}).text,
            "En este equipo sí se puede notar: con 8 GB de RAM KQ ya va justo (usa 10–13 GB): todo lo que liberes en "
            "segundo plano reduce que Windows mueva memoria al disco, que es lo que causa tirones; con 8 hilos de "
            "procesador, el navegador o un launcher que actualiza le quitan tiempo al juego; ahora mismo estas apps "
            "usan 6% del procesador. Lo que vas a notar: menos tirones y un 1% low más estable cuando algo trabaja en "
            "segundo plano. Los FPS promedio cambian poco (0–5 %).");
}

// Processor time in 100-ns units over a counter that moves half a second per reading.
struct FakePerf : norvane::PerfSystem {
  std::uint64_t now = 10'000'000;
  std::optional<norvane::MemoryStatus> memory;
  // Each reading adds 5,000,000 ticks at 10,000,000 a second, so two readings in a row are half a
  // second apart however fast the test runs.
  std::uint64_t counter() override { return now += 5'000'000; }
  std::uint64_t counter_frequency() override { return 10'000'000; }
  // Processor use is a share of all 16: half a second offers 8 s of processor time.
  unsigned logical_processors() override { return 16; }
  std::optional<norvane::MemoryStatus> memory_status() override { return memory; }
};

class Views : public ::testing::Test {
 protected:
  void SetUp() override {
    norvane::set_app_dir_for_tests(dir_.path());
    norvane::set_process_system_for_tests(&fake_);
    norvane::set_perf_system_for_tests(&perf_);
    norvane::set_clock_for_tests(&clock_);
    auto& table = play_apps_table();
    std::lock_guard lock(table.lock);
    table.apps.clear();
  }
  // Replaces the whole settings object and builds a new session state. The fixture holds the
  // state, so a reference from an earlier call must not be used after the next one.
  GameSessionState& state(const char* gsession) {
    engine_->settings = Json{{"gsession", parse(gsession)}};
    state_ = std::make_shared<GameSessionState>(engine_);
    return *state_;
  }
  // The creation time follows from the pid, so one pid in two samples counts as the same process.
  // Processor time is in 100-ns units, and the memory given in MiB is stored in bytes.
  static ProcessInfo at(ProcessInfo p, std::int64_t cpu, double mib) {
    p.create_time = 1000 + p.pid;
    p.cpu_time = cpu;
    p.working_set = static_cast<std::uint64_t>(mib * 1048576.0);
    return p;
  }

  norvane::testing::ScratchDir dir_;
  SessionMachine fake_;
  FakePerf perf_;
  norvane::testing::FakeClock clock_;
  EngineHandle engine_ = std::make_shared<EngineShared>();
  GameSessionHandle state_;
};

TEST_F(Views, BackgroundAppsPlan) {
  // chrome 10 used 0.4 s of 16 × 0.5 s (5 %); chrome 11 started between the samples; the game's
  // process and the kept program are not counted.
  fake_.next_lists = {{at(proc(10, "chrome.exe"), 0, 100), at(proc(12, "obs64.exe"), 0, 50)},
                      {at(proc(10, "chrome.exe"), 4'000'000, 100), at(proc(11, "chrome.exe"), 0, 28),
                       at(proc(12, "obs64.exe"), 8'000'000, 50), at(proc(13, "Spotify.exe"), 0, 10),
                       at(proc(14, "steam.exe"), 0, 10)}};
  fake_.list = fake_.next_lists[1];
  perf_.memory = norvane::MemoryStatus{static_cast<std::uint64_t>(31.5 * kGiB), 0};
  engine_->inventory = parse(R"({"gpu":{"vram_gb":8}})");
  // Holds values that must be passed over as well as good ones: "VOICE" in the wrong case,
  // "launcher", which switches on no group, and a priority that is not a boolean.
  state(R"({"keep":["obs64.exe"],"excl_groups":["voice","VOICE","launcher"],
            "cat_modes":{"media":{"affinity":true},"launcher":{"priority":"x"}}})");
  // Marks the steam.exe above as part of the game, which leaves the launcher category with nothing
  // running.
  state_->game_pids.insert(14);
  // The plan has to let time pass between its two samples; the fake clock shows that it waits
  // exactly 0.5 s.
  const double mono_before = clock_.mono.load();
  const Json v = background_apps_plan(*state_);
  EXPECT_DOUBLE_EQ(clock_.mono.load() - mono_before, 0.5);

  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"cfg", "level", "text", "cpu", "hw", "excl_groups", "cats", "status"}));
  EXPECT_EQ(v["cfg"], load_session_settings(engine_));
  EXPECT_EQ(v["cpu"], parse(R"({"hybrid":true,"e":2,"p":2})"));
  // The 31.5 GiB reported by the fake are shown rounded up to 32.
  EXPECT_EQ(v["hw"]["ram_gb"], 32.0);
  EXPECT_EQ(v["hw"]["vram_gb"], 8.0);
  for (const auto& g : v["excl_groups"]) EXPECT_EQ(g["on"], g["id"] == "voice") << g["id"];
  ASSERT_EQ(v["cats"].size(), 10u);
  const Json& browser = v["cats"][0];
  EXPECT_EQ(browser["now"]["n"], 2);
  // Memory comes from the second sample: 100 MiB for pid 10 plus 28 MiB for pid 11, which was not
  // there in the first.
  EXPECT_DOUBLE_EQ(browser["now"]["ram_mb"].get<double>(), 128.0);
  EXPECT_DOUBLE_EQ(browser["now"]["cpu"].get<double>(), 5.0);
  EXPECT_EQ(v["cats"][1]["id"], "launcher");
  EXPECT_EQ(v["cats"][1]["now"], nullptr) << "the game is not counted";
  EXPECT_EQ(v["cats"][1]["priority"], true) << "a non-boolean shows the table's default";
  const Json& media = v["cats"][8];
  EXPECT_EQ(media["priority"], false);
  EXPECT_EQ(media["affinity"], true);
  EXPECT_EQ(media["on"], true);
  EXPECT_EQ(media["exes"][0], "Spotify.exe");
  // Browser 5 % of the processor in an active category: "medio" through reason C1.
  EXPECT_EQ(v["level"], "medio");
  EXPECT_NE(v["text"].get<std::string>().find("ahora mismo estas apps usan 5% del procesador"), std::string::npos);
  EXPECT_EQ(v["status"], session_status_json(*state_));
}

// Memory is added up per program and rounded: 100.4 + 200.3 gives 301. The three programs near 40
// MiB all round to 40 and then go by name, so alpha.exe at 39.6 comes before discord.exe at 40.4.
// Windows' own processes, the game, this program and its child helper.exe are left out.
TEST_F(Views, SessionProcesses) {
  fake_.list = {at(proc(0, "System Idle Process"), 0, 1), at(proc(4, "System"), 0, 1),
                at(proc(20, "chrome.exe"), 0, 100.4),      at(proc(21, "chrome.exe"), 0, 200.3),
                at(proc(22, "svchost.exe"), 0, 90),        at(proc(23, "VGTRAY.EXE"), 0, 90),
                at(proc(24, "SearchHost.exe"), 0, 90),     at(proc(25, "cod.exe"), 0, 90),
                at(proc(26, "Registry"), 0, 90),           at(proc(27, "Discord.exe"), 0, 40.4),
                at(proc(28, "zeta.exe"), 0, 40.2),         at(proc(29, "alpha.exe"), 0, 39.6),
                at(proc(30, "tervalune.exe"), 0, 500),     at(proc(31, "helper.exe", 30), 0, 500)};
  // The lower-cased process name is compared with the kept names as written, so "discord.exe"
  // marks Discord.exe as kept, while "Zeta.exe" does not mark zeta.exe.
  state(R"({"cats":["browser"],"keep":["discord.exe","Zeta.exe"]})");
  const Json v = handle_session_procs_api(*state_);
  EXPECT_EQ(v["procs"], parse(R"([
      {"exe":"chrome.exe","n":2,"ram_mb":301.0,"cat":"Navegadores","keep":false},
      {"exe":"alpha.exe","n":1,"ram_mb":40.0,"cat":null,"keep":false},
      {"exe":"discord.exe","n":1,"ram_mb":40.0,"cat":null,"keep":true},
      {"exe":"zeta.exe","n":1,"ram_mb":40.0,"cat":null,"keep":false}])"));
  EXPECT_EQ(v["keep"], parse(R"(["discord.exe","Zeta.exe"])"));

  // Categories given as a string instead of a list count as none active, so chrome.exe loses its
  // category.
  state(R"({"cats":"browser"})");
  EXPECT_EQ(handle_session_procs_api(*state_)["procs"][0]["cat"], nullptr);
}

TEST_F(Views, RoutesAnswerTheUnsetStateAndThePlayStatus) {
  AppContext app = make_app_context();
  attach_gsessionview(app);
  auto ctx = std::make_shared<HttpContext>();
  ctx->routes = app.routes;
  ctx->token = testing::kToken;
  ctx->engine_shared = std::make_shared<EngineShared>();
  ctx->port = 8765;
  auto get = [&](const char* path) { return testing::body_json(handle_request(testing::make_request("GET", path), *ctx)); };
  EXPECT_EQ(get("/api/gsession"), Json::object());
  EXPECT_EQ(get("/api/gsession/procs"), parse(R"({"procs":[]})"));
  EXPECT_FALSE(game_session_view());

  fake_.list = {at(proc(20, "Spotify.exe"), 0, 10)};
  engine_->settings = Json{{"gsession", {{"on", true}}}};
  auto published = resume_leftover_throttled_apps(engine_);
  // The creation time 1020 equals what at() gives pid 20, so the entry describes the Spotify.exe
  // in the list and is counted as one throttled program.
  published->throttled[20] = {20, "Spotify.exe", 1020, 0x20, false};
  EXPECT_EQ(get("/api/gsession/procs")["procs"][0]["exe"], "spotify.exe");
  EXPECT_EQ(get("/api/gsession")["status"]["n"], 1);
  const auto view = game_session_view();
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->on);
  EXPECT_EQ(view->n, 1);
}

}  // namespace
}  // namespace tervalune
