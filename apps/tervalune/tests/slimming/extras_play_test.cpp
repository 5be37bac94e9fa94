// Toasts around play (the saved earlier value, its restore, the setting switched during a game) and
// OneDrive's reopen after play (already running, elevated or not, executable gone).
#include <gtest/gtest.h>

#include "base/backend.h"
#include "base/engine.h"
#include "slimming/extras.h"
#include "slimming/hwaccel.h"
#include "norvane-core/files/datadir.h"
#include "records_support.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/registry.h"
#include "scripted_runner.h"
#include "seam_reset.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

using norvane::testing::ScopedRunner;
using norvane::testing::ScriptedRunner;

// The silenced and paused flags outlive a single test, so their reset is registered while the
// program's static objects are initialised. The constant exists only to make that call run.
const bool kModuleReset = norvane::testing::register_test_reset([] {
  extras_play_reset_for_tests();
  clear_onedrive_paused_flag();
});

constexpr const char* kKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Notifications\\Settings";
constexpr const char* kValue = "NOC_GLOBAL_SETTING_TOASTS_ENABLED";

// Each test gets its own data folder, but the toast value and the backend are shared beyond it.
// The fixture therefore saves the value first and puts it back last.
class PlayExtras : public ::testing::Test {
 protected:
  void SetUp() override {
    norvane::set_app_dir_for_tests(scratch_.path());
    saved_ = norvane::reg_get_value("HKCU", kKey, kValue);
    // This engine is only an offer: the result of publishing is ignored, and the next step takes
    // the engine from the published backend. The tests then change the settings the backend really
    // holds, even if an earlier test published it.
    engine_ = std::make_shared<EngineShared>();
    (void)publish_backend(make_backend_state(Json::object(), engine_));
    engine_ = (*backend_state())->engine_shared;
    // The backend is the process's: another test may have set the switch.
    std::lock_guard hold(engine_->settings_lock);
    // The key is erased rather than set to false, because a missing key and a false one behave
    // differently: with no key, playing silences the toasts.
    engine_->settings.erase("notif_quiet");
  }
  void TearDown() override {
    // A value that did not exist before is deleted, so the registry ends without it and not with a
    // leftover 0, 1 or 7.
    if (saved_) (void)norvane::reg_set_value("HKCU", kKey, kValue, *saved_);
    else norvane::reg_delete_value("HKCU", kKey, kValue);
  }
  static std::optional<norvane::RegValue> toast() { return norvane::reg_get_value("HKCU", kKey, kValue); }
  // The tests take an empty result to mean that the restore removed the file.
  static std::optional<Json> state() { return norvane::read_json_file(norvane::data_dir() / "notificaciones_estado.json"); }

  norvane::testing::ScratchDir scratch_;
  std::optional<norvane::RegValue> saved_;
  EngineHandle engine_;
};

TEST_F(PlayExtras, ToastsAreSilencedAndPutBackAsTheyWere) {
  // `prev` is what the state file must hold for the value found before. It is null both when there
  // was no value and when the value was not a number, so the text "1" is not kept and the restore
  // deletes the value instead.
  struct Case {
    const char* name;
    std::optional<norvane::RegValue> before;
    Json prev;
  };
  const Case cases[] = {{"absent", std::nullopt, nullptr},
                        {"one", norvane::RegValue(norvane::RegDword{1}), 1},
                        {"text", norvane::RegValue(norvane::RegSz{"1"}), nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.before) ASSERT_TRUE(norvane::reg_set_value("HKCU", kKey, kValue, *c.before));
    else norvane::reg_delete_value("HKCU", kKey, kValue);
    notif_silence();  // "notif_quiet" never set
    EXPECT_TRUE(notif_silenced_flag());
    EXPECT_EQ(toast(), norvane::RegValue(norvane::RegDword{0}));
    EXPECT_EQ(state(), (Json{{"prev", c.prev}}));
    // A second start while silenced keeps the earlier value.
    notif_silence();
    // By now the registry holds the 0 written by the first call. Had the second call saved that,
    // `prev` would be 0 and the restore would leave the toasts off.
    EXPECT_EQ(state(), (Json{{"prev", c.prev}}));
    notif_restore();
    EXPECT_FALSE(notif_silenced_flag());
    EXPECT_FALSE(state());
    if (c.prev.is_null()) EXPECT_FALSE(toast());
    else EXPECT_EQ(toast(), c.before);
  }
  // Without the file nothing changes in the registry.
  ASSERT_TRUE(norvane::reg_set_value("HKCU", kKey, kValue, norvane::RegDword{7}));
  // The 7 is neither the silencing 0 nor the 1 of the cases above, so a restore that wrote either
  // of them, or deleted the value, would show here.
  notif_restore();
  EXPECT_EQ(toast(), norvane::RegValue(norvane::RegDword{7}));
}

// The second argument tells the handler whether the game is running. Without a game it only stores
// the choice; with one it also silences or restores at once, here from 1 to 0 and back to 1.
TEST_F(PlayExtras, TheSettingRouteSilencesOrRestoresOnlyWhileTheGameRuns) {
  ASSERT_TRUE(norvane::reg_set_value("HKCU", kKey, kValue, norvane::RegDword{1}));
  EXPECT_EQ(handle_notif_quiet(false, false),
            (Json{{"ok", true}, {"msg", "Silenciar notificaciones mientras juegas: desactivado."}}));
  EXPECT_FALSE(notif_quiet_setting());
  // The stored false must now stop the silencing, unlike the missing key of the test before.
  notif_silence();
  EXPECT_FALSE(notif_silenced_flag());

  EXPECT_EQ(handle_notif_quiet(true, true),
            (Json{{"ok", true}, {"msg", "Silenciar notificaciones mientras juegas: activado."}}));
  EXPECT_TRUE(notif_silenced_flag());
  EXPECT_EQ(toast(), norvane::RegValue(norvane::RegDword{0}));
  EXPECT_EQ(handle_notif_quiet(false, true)["msg"], "Silenciar notificaciones mientras juegas: desactivado.");
  EXPECT_FALSE(notif_silenced_flag());
  EXPECT_EQ(toast(), norvane::RegValue(norvane::RegDword{1}));
  // The choice stays stored as an explicit false, since erasing it would turn the silencing on
  // again for the next game.
  std::lock_guard hold(engine_->settings_lock);
  EXPECT_EQ(engine_->settings["notif_quiet"], false);
}

// A choice that could not be saved (no record can be sealed) is answered as not made: nothing is
// silenced for it and the settings keep what they had.
TEST_F(PlayExtras, ASettingThatCouldNotBeSavedIsAnsweredAsNotMade) {
  ASSERT_TRUE(norvane::reg_set_value("HKCU", kKey, kValue, norvane::RegDword{1}));
  engine_->settings_path = norvane::path_to_utf8(norvane::data_dir() / "ajustes.json");
  const testing::UnreadableFacts unreadable;
  const Json reply = handle_notif_quiet(true, true);
  EXPECT_EQ(reply.value("ok", Json(true)), false) << reply.dump();
  EXPECT_TRUE(norvane::json_str(reply, "msg").starts_with("No se guardó el cambio: ")) << reply.dump();
  EXPECT_FALSE(notif_silenced_flag());
  EXPECT_EQ(toast(), norvane::RegValue(norvane::RegDword{1}));
  // The engine outlives this test, so a path into its scratch folder must not stay behind.
  engine_->settings_path.clear();
  std::lock_guard hold(engine_->settings_lock);
  EXPECT_FALSE(engine_->settings.contains("notif_quiet"));
}

// Stands in for the two facts the reopen depends on: whether this process is elevated and which
// processes are running.
struct ElevationFake : norvane::ProcessSystem {
  bool elevated = false;
  std::vector<norvane::ProcessEntry> listed;
  bool is_elevated() override { return elevated; }
  std::vector<norvane::ProcessEntry> list_toolhelp() override { return listed; }
};

TEST_F(PlayExtras, OneDriveIsReopenedOnlyWhenItIsGoneAndItsExecutableIsThere) {
  // The client where it installs itself for the user.
  const auto saved = norvane::env_var("LOCALAPPDATA");
  norvane::testing::set_env("LOCALAPPDATA", norvane::path_to_utf8(scratch_.path()).c_str());
  const auto exe = norvane::path_from_utf8(norvane::join_subfolders(norvane::path_to_utf8(scratch_.path()), "Microsoft\\OneDrive\\OneDrive.exe"));
  std::filesystem::create_directories(exe.parent_path());
  norvane::testing::write_file(exe, "x");
  struct Case {
    const char* name;
    bool elevated;
    bool running;
    // The file itself stays on disk in every case. When this is false, the saved record names the
    // path with ".gone" added, where there is nothing.
    bool exe_there;
    std::vector<std::string> started;
  };
  const std::string path = exe.string();
  const Case cases[] = {
      {"elevated", true, false, true, {"explorer.exe " + path}},
      {"not elevated", false, false, true, {path + " /background"}},
      {"running already", false, true, true, {}},
      {"executable gone", false, false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ElevationFake fake;
    fake.elevated = c.elevated;
    if (c.running) fake.listed.push_back({"OneDrive.exe", 42});
    norvane::set_process_system_for_tests(&fake);
    ScriptedRunner runner;
    ScopedRunner scoped(&runner);
    // A pause leaves two things behind, the record with the executable's path and the flag. Both
    // are set up by hand here, so no real client has to be closed.
    ASSERT_TRUE(save_record_json(norvane::data_dir() / "onedrive_estado.json",
                                 Json{{"exe", c.exe_there ? path : path + ".gone"}}));
    set_onedrive_paused_flag();
    onedrive_reopen();
    // The fake lives only for this turn of the loop, so it is taken out before the turn ends.
    norvane::set_process_system_for_tests(nullptr);
    std::vector<std::string> started;
    for (std::string line : runner.lines()) {
      // Whatever comes before "explorer.exe" in the command line is cut, so the comparison does
      // not depend on the folder it is started from.
      if (const auto at = line.find("explorer.exe"); at != std::string::npos) line = line.substr(at);
      started.push_back(line);
    }
    EXPECT_EQ(started, c.started);
    // The flag and the record go in all four cases, also when nothing was started, so a later
    // reopen finds no pause to undo.
    EXPECT_FALSE(onedrive_paused_flag());
    EXPECT_FALSE(std::filesystem::exists(norvane::data_dir() / "onedrive_estado.json"));
  }
  norvane::testing::set_env("LOCALAPPDATA", saved ? saved->c_str() : nullptr);
}

}  // namespace
}  // namespace tervalune
