/*
 * Checks what supervise_capture answers, and what it writes to the PresentMon log, for a given
 * engine state. The fixture tests fill EngineState by hand, move a fake clock and then call
 * supervise_capture with the frame object of that pass, so time passes without real waiting. Two
 * fakes answer for the system: one lists the trace sessions in use, the other names the foreground
 * process. The returned text shows which state was recognised, and the log shows whether a restart
 * took place. The last test covers the waiting text by itself.
 */
#include "engine/engine_capture.h"

#include <gtest/gtest.h>

#include "base/foldergate.h"
#include "folder_gate_support.h"
#include "release_support.h"
#include "frames/presentmon.h"
#include "norvane-core/files/datadir.h"
#include "engine_fakes.h"
#include "test_support.h"
#include "norvane-core/desktop/win.h"

namespace tervalune {
namespace TVN_TEST_NS {

// Registers itself as the process system for as long as it lives and puts nullptr back when
// destroyed, so a test sees just the sessions it lists. Two live instances would disturb each
// other, since the slot is global.
struct FakeSessions : norvane::ProcessSystem {
  std::vector<std::string> sessions;
  FakeSessions() { norvane::set_process_system_for_tests(this); }
  ~FakeSessions() override { norvane::set_process_system_for_tests(nullptr); }
  std::vector<std::string> etw_sessions() override { return sessions; }
};

norvane::ProcessInfo process(std::uint32_t pid, const char* name) {
  norvane::ProcessInfo p;
  p.pid = pid;
  p.name = name;
  return p;
}

struct FakeWindows : norvane::WindowSystem {
  // Empty stands for no known foreground process; a test sets a pid to put another program in
  // front.
  std::optional<std::uint32_t> foreground;
  FakeWindows() { norvane::set_window_system_for_tests(this); }
  ~FakeWindows() override { norvane::set_window_system_for_tests(nullptr); }
  std::optional<std::uint32_t> foreground_pid() override { return foreground; }
};

// The frame object of a pass in which no frames arrive.
const Json kInactive = Json{{"active", false}};

class CaptureWatch : public ::testing::Test {
 protected:
  // Declared before the state, which is built from its path; members are also destroyed in reverse
  // order, so the folder and the fakes outlive the state.
  norvane::testing::ScratchDir dir;
  norvane::testing::ScopedFakeClock clock;
  FakeSessions machine;
  FakeWindows windows;
  EngineState s = testing::test_engine_state(dir.path());

  void SetUp() override {
    // A fixed start time, so the limits below depend on the sleep_secs calls alone.
    clock->set_unix(1'800'000'000.0);
    s.capture.hub = new_frame_hub();
    // The program folder's own helper, as the release vouches for it.
    norvane::testing::write_file(dir.path() / "tools" / "PresentMon.exe", "pm");
    // The app folder has to be the scratch folder here, because the helper just written there is
    // the one vouched for and then set as presentmon_path.
    norvane::set_app_dir_for_tests(dir.path());
    testing::vouch_for(dir.path(), {"tools/PresentMon.exe"});
    s.capture.presentmon_path = dir.path() / "tools" / "PresentMon.exe";
  }
  // Sets the watched game directly, without running detection. The entry decides which rules
  // apply: a title alone by default, or the main flag in the background test.
  void watch(const Json& entry = Json{{"title", "Black Ops 7"}}, const std::string& exe = "cod25-cod.exe") {
    s.game = WatchedGame{exe, std::nullopt, entry, 0, 0, 4242};
  }
  // Installs a fresh session in place of the previous one, as if a PresentMon had just been
  // started for this attempt; no process runs. The reference points into the installed session, so
  // use it before the capture is replaced.
  PresentMonSession& run_capture(std::uint32_t attempt, const char* name = "TervalunePM") {
    s.capture.capture = FrameCaptureHandle{name, new_presentmon_session(), std::make_shared<std::atomic<bool>>(false),
                                           std::make_shared<PresentMonChildSlot>()};
    s.capture.capture->session->attempt = attempt;
    return *s.capture.capture->session;
  }
  // A log that was not written yet reads as empty text, which lets a test state that nothing was
  // logged.
  std::string log() { return norvane::read_file_bytes(presentmon_log_path(s.capture)).value_or(""); }
  // A restart writes two lines in these tests, the reason and the active Windows sessions, so the
  // count divided by two is the number of restarts.
  long log_lines() {
    const std::string text = log();
    return std::count(text.begin(), text.end(), '\n');
  }
};

// The limit depends on the attempt number. Attempt 0 is silent for 20 s, under its 35 s, and
// nothing is logged; attempt 1 is silent for 13 s, over its 12 s, and is restarted.
TEST_F(CaptureWatch, ASilentAttemptIsRestartedAfterItsLimit) {
  s.capture.presentmon_path.reset();  // no leftover session to end in this test
  watch();
  run_capture(0);
  clock->sleep_secs(20);
  EXPECT_EQ(supervise_capture(s, kInactive), "Iniciando captura de cuadros…") << "the first attempt gets 35 s";
  EXPECT_EQ(log(), "");

  run_capture(1);
  // Both names must reach the log with their count, the system's own session included, so the log
  // shows who held the sessions at the restart.
  machine.sessions = {"EventLog-System", "TervalunePM"};
  clock->sleep_secs(13);
  EXPECT_EQ(supervise_capture(s, kInactive), "Reconectando captura de cuadros…");
  const std::string text = log();
  EXPECT_NE(text.find("sin respuesta de PresentMon en 12 s"), std::string::npos) << text;
  EXPECT_NE(text.find("sesiones de Windows activas (2): EventLog-System, TervalunePM"), std::string::npos) << text;
}

// Worked timeline: the first restart comes after 13 s of silence. 30 s later the new attempt is
// past its 12 s limit again, but the minute since the last restart has not passed; another 31 s
// make 61 s, and the second restart follows.
TEST_F(CaptureWatch, WithRivalsKnownTheNextRestartWaitsAMinute) {
  s.capture.presentmon_path.reset();
  watch();
  machine.sessions = {"ExitLag"};
  s.last_auto_free = norvane::now_unix_secs();  // the release already ran: no thread here
  run_capture(1);
  clock->sleep_secs(13);
  const std::string waiting = supervise_capture(s, kInactive);
  EXPECT_NE(waiting.find("ahora los usan otros: ExitLag."), std::string::npos) << waiting;
  // A new silent attempt is put in place, so what holds back the next restart is the minute and
  // not the lack of a capture.
  run_capture(1);
  clock->sleep_secs(30);
  (void)supervise_capture(s, kInactive);
  EXPECT_EQ(log_lines(), 2) << "no second restart within 60 s:\n" << log();
  s.last_auto_free = norvane::now_unix_secs();  // still no release thread at the next restart
  clock->sleep_secs(31);
  (void)supervise_capture(s, kInactive);
  // Two more lines, so exactly one more restart.
  EXPECT_EQ(log_lines(), 4) << log();
}

TEST_F(CaptureWatch, AnEstablishedCaptureOfAGameInTheBackground) {
  watch(Json{{"main", true}});
  PresentMonSession& session = run_capture(0);
  {
    // The session's flags are read and written under its own lock. The block releases it before
    // supervise_capture runs, which would otherwise risk waiting for a lock this thread holds.
    std::lock_guard lock(session.lock);
    session.capturing = true;
  }
  // A pid other than the watched game's, so the missing frames are explained by the game being in
  // the background and not by a broken capture.
  windows.foreground = 777;
  clock->sleep_secs(5);
  EXPECT_EQ(supervise_capture(s, kInactive),
            "El juego está en segundo plano o minimizado y no está dibujando cuadros. Vuelve a la ventana.");
  // A leftover rival from an earlier wait. With active true the text comes from the session
  // itself, although the foreground process is still 777.
  s.rival_labels = {"ExitLag"};
  EXPECT_EQ(supervise_capture(s, Json{{"active", true}}), capture_session_status_text(session));
  EXPECT_TRUE(s.rival_labels.empty()) << "frames arriving clear the rivals";
}

// Walks through the reasons in turn on one state, without clearing earlier conditions unless a
// line does so. The later answers therefore also show which reason wins when several hold at once.
TEST_F(CaptureWatch, WhyNoCaptureRuns) {
  EXPECT_EQ(supervise_capture(s, kInactive),
            "Esperando al juego (Black Ops 7, Modern Warfare 4 o Battlefield 6) o a una app al frente…");

  s.bf6_installed = true;
  s.ea_anticheat_seen = true;
  // No launcher is listed, so there is nothing to ask the user to close and the text speaks of
  // waiting or restarting the PC.
  s.processes.list = {process(4, "System")};
  EXPECT_EQ(supervise_capture(s, kInactive),
            "Para medir Battlefield 6: Windows todavía no deja preparar la medición de FPS. Si cerraste el juego hace "
            "poco, espera unos segundos; si sigue así, reinicia la PC antes de abrir Battlefield 6.");
  // Names match whatever their case, and the text lists Steam before EA app although the process
  // list has them the other way round.
  s.processes.list = {process(4, "System"), process(10, "EADesktop.exe"), process(11, "STEAM.EXE")};
  EXPECT_EQ(supervise_capture(s, kInactive),
            "Para medir Battlefield 6, cierra antes de abrir el juego: Steam, EA app. Mientras sigan abiertos, "
            "Windows no deja preparar la medición de FPS.");

  {
    // Elevated from a folder another account could change, the helper there is not started: said.
    testing::ElevatedFromAnOpenFolder gate;
    // The refusal takes precedence over the advice to close Steam and EA app, whose conditions
    // still hold. The gate lives in this block alone, so the checks after it run without the
    // simulated elevation.
    EXPECT_EQ(supervise_capture(s, kInactive), gate.refusal(kGatePresentMon));
  }

  s.capture.presentmon_path.reset();
  EXPECT_EQ(supervise_capture(s, kInactive), "PresentMon no instalado: ejecuta Instalar.bat");

  // A watched Battlefield 6 gets its own answer even though the PresentMon path is still empty
  // from the step above.
  watch(Json{{"title", "Battlefield 6"}}, "BF6.exe");
  EXPECT_EQ(supervise_capture(s, kInactive),
            "Battlefield 6 no deja que programas externos midan sus FPS. Para verlos usa el contador de Steam o el "
            "medidor de rendimiento del juego; aquí siguen CPU, GPU, temperaturas y red.");
}

// With a parked capture, its own exit6_seen decides and ea_anticheat_seen does not. The first
// check has the anticheat seen but no code 6 and gives the plain waiting text; the second swaps
// both flags and gives the advice to close Steam.
TEST_F(CaptureWatch, TheCaptureStartedAheadOfBattlefieldDecidesTheRefusalSign) {
  const std::string waiting = "Esperando al juego (Black Ops 7, Modern Warfare 4 o Battlefield 6) o a una app al frente…";
  s.bf6_installed = true;
  s.ea_anticheat_seen = true;
  s.processes.list = {process(11, "steam.exe")};
  s.capture.parked_capture = FrameCaptureHandle{"TervalunePM_bf6", new_presentmon_session(),
                                                std::make_shared<std::atomic<bool>>(false),
                                                std::make_shared<PresentMonChildSlot>()};
  EXPECT_EQ(supervise_capture(s, kInactive), waiting) << "its PresentMon did not end with code 6";
  s.capture.parked_capture->session->exit6_seen = true;
  s.ea_anticheat_seen = false;
  EXPECT_EQ(supervise_capture(s, kInactive),
            "Para medir Battlefield 6, cierra antes de abrir el juego: Steam. Mientras sigan abiertos, Windows no deja "
            "preparar la medición de FPS.");
}

// An empty list of rivals gives the reconnecting text. Otherwise the names are joined with commas
// in the order given, and the sentence goes on after them.
TEST(CaptureWaitText, RivalNamesOrReconnecting) {
  EXPECT_EQ(capture_wait_status_text({}), "Reconectando captura de cuadros…");
  const std::string text = capture_wait_status_text({"ExitLag", "Intel Graphics Software"});
  EXPECT_TRUE(text.starts_with("Esperando turno para leer los FPS:")) << text;
  EXPECT_NE(text.find("otros: ExitLag, Intel Graphics Software. Algunos"), std::string::npos) << text;
}

}  // namespace
}  // namespace tervalune
