/*
 * Tests the NVIDIA driver settings code against a fake NVAPI library. The first part opens driver
 * sessions, finds the game's profile, and reads, writes and saves single settings. The middle part
 * checks the rows, names and hints shown to the user. The last part applies whole fixes and undoes
 * them, including the list of settings the driver refuses and the change history. Through it all
 * the fake keeps what was written apart from what was saved, so a test can tell a pending change
 * from a stored one.
 */
#include "gamesettings/nvdrs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "api/appcontext.h"
#include "base/app.h"
#include "base/history.h"
#include "optimize/fixes.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/process/dynlib.h"
#include "nvapi_fake.h"
#include "seam_reset.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

using namespace nvfake;
class NvDrs : public NvFakeTest {};

// A plain TEST without the fake's fixture, so this one goes through the real loader.
TEST(NvDrsReal, NoDriverLibraryGivesTheLibraryText) {
  // No NVIDIA driver here (Linux, or Windows under Wine): the real loader finds no library.
  auto s = open_drs_session();
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error(),
            "Could not find module 'nvapi64.dll' (or one of its dependencies). Try using the full path with constructor syntax.");
}

TEST_F(NvDrs, OpenFailures) {
  struct Case {
    const char* what;
    std::function<void(FakeNvapi&, FakeLoader&)> setup;
    std::string error;
    // Sessions that must be destroyed: 1 only when the failure comes after the session was
    // created, as with LoadSettings.
    int destroys;
  };
  // Rows follow the order of opening: library, export, functions, Initialize, session, settings.
  // "no GetSetting" removes two functions but the error names one. Function ids are printed in hex
  // without leading zeros, as 0x150e828 shows.
  const Case cases[] = {
      {"no library", [](FakeNvapi&, FakeLoader& l) { l.has_library = false; }, std::string(kNvLibraryMissing), 0},
      {"no export", [](FakeNvapi&, FakeLoader& l) { l.has_export = false; }, "function 'nvapi_QueryInterface' not found", 0},
      {"no GetSetting", [](FakeNvapi& n, FakeLoader&) { n.missing = {kNvGetSetting, kNvSetSetting}; },
       "NVAPI no expone la función 0x73bf8338", 0},
      {"no Initialize", [](FakeNvapi& n, FakeLoader&) { n.missing = {kNvInitialize}; }, "NVAPI no expone la función 0x150e828", 0},
      {"Initialize -6", [](FakeNvapi& n, FakeLoader&) { n.init_status = -6; }, "NvAPI_Initialize devolvió -6", 0},
      {"CreateSession", [](FakeNvapi& n, FakeLoader&) { n.create_status = -1; }, "No se pudo abrir la sesión de perfiles del driver", 0},
      {"LoadSettings", [](FakeNvapi& n, FakeLoader&) { n.load_status = -3; }, "No se pudieron cargar los perfiles del driver", 1},
  };
  for (const auto& c : cases) {
    // Both fakes start afresh, so neither a fault nor a call count carries over from the row
    // before.
    nv = FakeNvapi{};
    loader = FakeLoader{};
    c.setup(nv, loader);
    {
      // The inner block ends the result's life before destroy_calls is read, so a session released
      // by a destructor is counted too.
      auto s = open_drs_session_for(std::nullopt);
      ASSERT_FALSE(s.has_value()) << c.what;
      EXPECT_EQ(s.error(), c.error) << c.what;
    }
    EXPECT_EQ(nv.destroy_calls, c.destroys) << c.what;
    EXPECT_EQ(loader.asked, "nvapi64.dll");
  }
}

TEST_F(NvDrs, SessionIsDestroyedOnceWhenDroppedAndDeleteIsOptional) {
  nv.missing = {kNvDeleteProfileSetting};
  {
    DrsSession s = open();
    // Both objects are destroyed at the closing brace, yet one destroy is expected: moving must
    // leave the source without a session to release.
    DrsSession moved = std::move(s);
    // A missing delete function does not stop the session from opening. It leaves a null entry,
    // which callers have to test before they use it.
    EXPECT_EQ(moved.fn.delete_profile_setting, nullptr);
    EXPECT_EQ(moved.profiles[0], kGlobal);
  }
  EXPECT_EQ(nv.destroy_calls, 1);
}

TEST_F(NvDrs, ProfileFoundAfterTwoIncompatibleVersions) {
  // The fake accepts the application structure up to version 2. The versions tried carry their
  // number in the bits above 16: 4, then 3, then 2, which is accepted, so the search stops there.
  nv.app_max_version = 2;
  nv.known_exes = {"cod25-cod.exe"};
  DrsSession s = open();
  EXPECT_EQ(s.profiles[1], kGame);
  EXPECT_EQ(s.game_exe, "cod25-cod.exe");
  EXPECT_EQ(nv.versions_tried, (std::vector<std::uint32_t>{0x4500C, 0x3400C, 0x24008}));
}

TEST_F(NvDrs, CandidateExecutables) {
  {
    // With no name given, one executable is looked up. Finding no profile is not an error: the
    // session opens with a null game profile and an empty executable name.
    DrsSession s = open(std::nullopt);
    EXPECT_EQ(nv.lookups, std::vector<std::string>{"cod25-cod.exe"});
    EXPECT_EQ(s.profiles[1], nullptr);
    EXPECT_EQ(s.game_exe, "");
  }
  // Lookups pile up across sessions, so they are cleared before each variant.
  nv.lookups.clear();
  nv.known_exes = {"cod.exe"};
  {
    // An empty name is not the same as no name: it tries the list in order. Only the last entry is
    // known here, so all three are looked up.
    DrsSession s = open(std::string());
    EXPECT_EQ(nv.lookups, (std::vector<std::string>{"cod25-cod.exe", "cod24-cod.exe", "cod.exe"}));
    EXPECT_EQ(s.game_exe, "cod.exe");
  }
  nv.lookups.clear();
  { DrsSession s = open(std::string("game.exe")); }
  // A given name is the one candidate; the built-in list is not used as a fallback.
  EXPECT_EQ(nv.lookups, std::vector<std::string>{"game.exe"});
}

TEST_F(NvDrs, ReadsWithDefaults) {
  DrsSession s = open();
  // Nothing is stored for this id, so the value comes from the table of known defaults. An id
  // missing from both gives no value.
  auto v = read_drs_setting(s, 0x00A879CF);
  EXPECT_TRUE(v.has_value);
  EXPECT_EQ(v.value, 0x60925292u);
  EXPECT_EQ(v.source, "predeterminado");
  EXPECT_FALSE(read_drs_setting(s, 0x12345678).has_value);

  nv.store[{kGlobal, 0x00A879CF}] = {0x08416747, 0};
  v = read_drs_setting(s, 0x00A879CF);
  EXPECT_EQ(v.value, 0x08416747u);
  EXPECT_EQ(v.source, "global");
  // The second number marks the stored value as the driver's own. With 1 the source is
  // "predeterminado" although the profile returned something; with 0 it is "global".
  nv.store[{kGlobal, 0x00A879CF}] = {7, 1};
  EXPECT_EQ(read_drs_setting(s, 0x00A879CF).source, "predeterminado");
  // Without a game profile its reads are not found.
  EXPECT_FALSE(drs_get_setting(s, 1, 0x00A879CF).found);
}

TEST_F(NvDrs, WriteStatuses) {
  DrsSession s = open();
  EXPECT_TRUE(drs_set_dword(s, 0, 0x1057EB71, 1).ok());
  // make_pair is needed inside the macro: the preprocessor does not treat braces as grouping, so a
  // comma in {kGlobal, id} would split the argument.
  EXPECT_EQ(nv.store[std::make_pair(kGlobal, 0x1057EB71u)].first, 1u);
  struct Case {
    int status;
    DrsWriteResult::Kind kind;
    const char* text;
  };
  // -104 and -160 count as the driver refusing the change, while other errors are plain failures.
  // The difference matters later, because only a refusal puts a fix on the blocked list.
  const Case cases[] = {
      {-104, DrsWriteResult::Kind::Refused, "NvAPI_DRS_SetSetting devolvió -104 (el driver no permite cambiarlo desde fuera)"},
      {-160, DrsWriteResult::Kind::Refused, "NvAPI_DRS_SetSetting devolvió -160 (el driver no permite cambiarlo desde fuera)"},
      {-5, DrsWriteResult::Kind::Failed, "NvAPI_DRS_SetSetting devolvió -5"},
  };
  for (const auto& c : cases) {
    nv.set_status = c.status;
    const auto r = drs_set_dword(s, 0, 0x1057EB71, 1);
    EXPECT_EQ(r.kind, c.kind) << c.status;
    EXPECT_EQ(r.text, c.text);
  }
}

TEST_F(NvDrs, SetAndSave) {
  // The game's profile has to exist, or the session would have nowhere to write the per-game
  // value.
  nv.known_exes = {"cod25-cod.exe"};
  DrsSession s = open();
  EXPECT_TRUE(drs_set_and_save(s, 0x1057EB71, 1u, true, 3u).ok());
  EXPECT_EQ(nv.store[std::make_pair(kGlobal, 0x1057EB71u)].first, 1u);
  EXPECT_EQ(nv.store[std::make_pair(kGame, 0x1057EB71u)].first, 3u);
  // The global and the game write share one save.
  EXPECT_EQ(nv.save_calls, 1);

  // A failed global write is returned unsaved.
  nv.set_status = -104;
  EXPECT_EQ(drs_set_and_save(s, 0x1057EB71, 2u, true, std::nullopt).kind, DrsWriteResult::Kind::Refused);
  EXPECT_EQ(nv.save_calls, 1);
  nv.set_status.reset();

  // Without a global value the id is deleted from the global profile (back to the default).
  EXPECT_TRUE(drs_set_and_save(s, 0x1057EB71, std::nullopt, true, std::nullopt).ok());
  EXPECT_FALSE(nv.store.contains({kGlobal, 0x1057EB71u}));
  EXPECT_EQ(nv.deleted, std::vector<std::uint32_t>{0x1057EB71});
  // The same code means a refusal when writing but success when deleting, since the setting is
  // already gone.
  nv.delete_status = -160;  // nothing there to delete: fine
  EXPECT_TRUE(drs_set_and_save(s, 0x1057EB71, std::nullopt, false, std::nullopt).ok());

  // Any other delete error has to come back as a failure, named after the delete function.
  nv.delete_status = -3;
  const auto r = drs_set_and_save(s, 0x1057EB71, std::nullopt, false, std::nullopt);
  EXPECT_EQ(r.kind, DrsWriteResult::Kind::Failed);
  EXPECT_EQ(r.text, "NvAPI_DRS_DeleteProfileSetting devolvió -3");
  nv.delete_status = 0;

  // The write itself succeeds here, so the text must name the save as the step that failed.
  nv.save_status = -1;
  EXPECT_EQ(drs_set_and_save(s, 0x1057EB71, 1u, true, std::nullopt).text, "NvAPI_DRS_SaveSettings devolvió -1");
}

TEST_F(NvDrs, RevertWithoutDeleteWritesTheKnownDefault) {
  nv.missing = {kNvDeleteProfileSetting};
  // The profile holds a value of its own, so going back to the default really has to change
  // something.
  nv.store[{kGlobal, 0x00A879CF}] = {0x08416747, 0};
  {
    DrsSession s = open();
    EXPECT_TRUE(drs_set_and_save(s, 0x00A879CF, std::nullopt, true, std::nullopt).ok());
    // With no delete function the known default is written explicitly: 0x60925292, the value
    // ReadsWithDefaults gets from an empty profile.
    EXPECT_EQ(nv.store[std::make_pair(kGlobal, 0x00A879CFu)].first, 0x60925292u);
    EXPECT_EQ(nv.save_calls, 1);
    // This id has no known default to write, so the missing delete function becomes the error,
    // named by its id.
    const auto unknown = drs_set_and_save(s, 0x12345678, std::nullopt, true, std::nullopt);
    EXPECT_EQ(unknown.kind, DrsWriteResult::Kind::Failed);
    EXPECT_EQ(unknown.text, "NVAPI no expone la función 0xe4a26362");
  }
  // The session still opens without a global profile; the error appears only when a write needs
  // it, and nothing more is saved.
  nv.global_status = -1;
  DrsSession s = open();
  const auto r = drs_set_and_save(s, 0x00A879CF, std::nullopt, true, std::nullopt);
  EXPECT_EQ(r.text, "No se pudieron cargar los perfiles del driver");
  EXPECT_EQ(nv.save_calls, 1);
}

TEST(NvCheckRow, ActionsValuesAndDetails) {
  // Blocking goes by the id of the fix, not of the row: the rows below are called "nv_x", yet
  // those with the nv_lowlat fix count as blocked.
  const std::set<std::string> blocked = {"nv_lowlat"};
  struct Case {
    const char* status;
    const CheckFix* fix;
    Json action;
    std::string detail;
  };
  const Json open_action = {{"type", "open"}, {"label", "Abrir NVIDIA App"}, {"target", "nvidia"}};
  const Json fix_action = {{"type", "fix"}, {"label", "Aplicar"},
                           {"confirm", "¿Cambiar en la configuración global de NVIDIA: " + nv_setting_label("nv_vsync") + "?"},
                           {"reboot", false}};
  // Green rows offer nothing. A yellow row offers its fix, or the NVIDIA App with the manual hint
  // when that fix is blocked. A "manual" row with a blocked fix gets the hint but no button. With
  // no fix, red still offers the App and "manual" does not.
  const Case cases[] = {
      {"green", &check_fix("nv_vsync"), nullptr, "D"},
      {"green", &check_fix("nv_lowlat"), nullptr, "D"},
      {"green", nullptr, nullptr, "D"},
      {"yellow", &check_fix("nv_vsync"), fix_action,
       "D La corrección se guarda en la configuración global y se puede revertir."},
      {"yellow", &check_fix("nv_lowlat"), open_action, "D " + nv_manual_hint("nv_lowlat")},
      {"manual", &check_fix("nv_lowlat"), nullptr, "D " + nv_manual_hint("nv_lowlat")},
      {"red", nullptr, open_action, "D"},
      {"manual", nullptr, nullptr, "D"},
  };
  for (const auto& c : cases) {
    Json rows = Json::array();
    nv_check_row(rows, blocked, "nv_x", "Nombre", c.status, "Apagado", std::string("global"), "Rec", "D", c.fix);
    ASSERT_EQ(rows.size(), 1u);
    const auto& row = rows[0];
    const std::string what = std::string(c.status) + "/" + std::string(c.fix ? c.fix->id : "-");
    EXPECT_EQ(row["action"], c.action) << what;
    EXPECT_EQ(row["detail"], c.detail) << what;
    EXPECT_EQ(row["value"], "Apagado  (configuración global)");
    EXPECT_EQ(row["cat"], "Panel de control de NVIDIA (configuración 3D)");
    EXPECT_EQ(row["status"], c.status);
  }
  Json rows = Json::array();
  // The source of a value is shown in words when it is known, and as it stands otherwise: "otro"
  // stays, and an empty source still prints "()". Only a missing source drops the brackets.
  for (const char* label : {"warzone", "predeterminado", "otro", ""})
    nv_check_row(rows, {}, "i", "n", "green", "V", std::string(label), "", "", nullptr);
  nv_check_row(rows, {}, "i", "n", "green", "V", std::nullopt, "", "", nullptr);
  const char* values[] = {"V  (perfil de KQ)", "V  (valor de fábrica)", "V  (otro)", "V  ()", "V"};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(rows[i]["value"], values[i]);
}

// ---- Driver-setting table ----------------------------------------------------------------------

TEST(NvTable, LookupIsExactAndTheTwoPresetEKeysAgree) {
  EXPECT_EQ(nv_driver_settings().size(), 38u);
  const NvDriverSetting* sr = find_nv_setting("nv_dlss_sr");
  const NvDriverSetting* e = find_nv_setting("nv_dlss_sr_e");
  // Must stop the test here, since both pointers are dereferenced next.
  ASSERT_TRUE(sr && e);
  EXPECT_NE(sr, e);
  // The two keys are separate rows that have to stay equal in label, ids and values; a change to
  // one needs the same change in the other.
  EXPECT_EQ(sr->label, e->label);
  ASSERT_EQ(sr->pairs.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(sr->pairs[i].id, e->pairs[i].id);
    EXPECT_EQ(sr->pairs[i].value, e->pairs[i].value);
  }
  // Other case, outer spaces, an empty key and a longer key all miss, so callers must pass the key
  // exactly.
  for (const char* key : {"NV_TEXQ", " nv_texq", "", "nv_texq ", "nv_lowlatx"}) EXPECT_EQ(find_nv_setting(key), nullptr) << key;
  const NvDriverSetting* low = find_nv_setting("nv_lowlat");
  ASSERT_TRUE(low);
  EXPECT_EQ(low->pairs.size(), 3u);
  EXPECT_EQ(low->pairs[1].id, 0x10835000u);
  EXPECT_EQ(nv_setting_label("nv_texq"), "Filtrado de textura - Calidad → Alto rendimiento");
  std::set<std::string_view> keys;
  for (const auto& row : nv_driver_settings()) keys.insert(row.key);
  // A set drops repeats, so 38 names for 38 rows means that no key occurs twice.
  EXPECT_EQ(keys.size(), 38u);
}

TEST(NvTable, ValueNames) {
  // Presets count through the alphabet: 1 is A, 13 is M, 26 is Z, and 27 falls back to hex. The
  // upper boundary is tested from both sides: 0xFFFEFF is still shown as a number, and 0xFFFF00,
  // one higher, is "Recommended / Latest".
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "Use 3D app setting (Default)"}, {1, "Preset A"},           {13, "Preset M"},
      {26, "Preset Z"},                    {27, "Valor 0x1b"},         {0xFFFEFF, "Valor 0xfffeff"},
      {0xFFFF00, "Recommended / Latest"},  {0xFFFFFF, "Recommended / Latest"}, {0xFFFFFFFF, "Recommended / Latest"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(nv_value_name(v), text) << v;
}

// The history names a driver-setting record by its table row: the setting, the driver's value
// before and the one the fix gives it.
TEST(NvTable, HistoryWordsOfARecord) {
  // The table label holds both parts, "Filtrado de textura - Calidad → Alto rendimiento": what
  // precedes the arrow is the setting's name and what follows is the new value.
  const auto words = describe_nv_record(Json{{"sid", 0x00CE2691}, {"value", 0}, {"global_set", true}, {"app", nullptr}});
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0].label, "Filtrado de textura - Calidad");
  EXPECT_EQ(words[0].old_value, "0");
  EXPECT_EQ(words[0].new_value, "Alto rendimiento");
  const auto unset = describe_nv_record(Json{{"sid", 0x1074C972}, {"value", nullptr}});
  ASSERT_EQ(unset.size(), 1u);
  EXPECT_EQ(unset[0].old_value, "sin ajustar");
  // A setting that is not in the table, or an id that is not a number, gives no words instead of
  // an error.
  EXPECT_TRUE(describe_nv_record(Json{{"sid", 0x12345678}}).empty());
  EXPECT_TRUE(describe_nv_record(Json{{"sid", "x"}}).empty());
}

TEST(NvTable, ManualHints) {
  const std::string general =
      "Tu driver no deja cambiar este ajuste desde fuera de la NVIDIA App: cámbialo ahí y reinicia el juego.";
  // Unknown keys and table keys without a hint of their own, such as nv_texq, share the general
  // text.
  EXPECT_EQ(nv_manual_hint("nv_lowlatx"), general);
  EXPECT_EQ(nv_manual_hint(""), general);
  EXPECT_EQ(nv_manual_hint("nv_texq"), general);
  EXPECT_TRUE(nv_manual_hint("nv_lowlat").starts_with("Tu driver no deja cambiarlo desde fuera: hazlo a mano."));
  EXPECT_NE(nv_manual_hint("nv_lowlat").find("«Modo de baja latencia» → Ultra"), std::string::npos);
  EXPECT_TRUE(nv_manual_hint("nv_photo").starts_with("Apágalo en la NVIDIA App"));
  EXPECT_NE(nv_manual_hint("nv_bgfrl").find("→ Activado → 20 FPS → Aceptar → Aplicar."), std::string::npos);
}

// ---- Fixes, blocked settings, revert -----------------------------------------------------------

class NvFix : public NvFakeTest {
 protected:
  // Sends the blocked list and the change backup to a scratch folder, so tests start without
  // either file.
  void SetUp() override {
    NvFakeTest::SetUp();
    norvane::set_app_dir_for_tests(dir.path());
  }
  // No value means the file was not created, which the tests tell apart from an empty list, "[]".
  std::optional<std::string> blocked_file() const {
    return norvane::read_file_bytes(norvane::data_dir() / "nv_bloqueados.json");
  }
  using Store = decltype(FakeNvapi::store);
  // Uses find because operator[] would insert a zero for a missing id and hide the difference
  // between unset and 0.
  std::optional<std::uint32_t> global(const Store& st, std::uint32_t id) const {
    auto it = st.find({kGlobal, id});
    return it == st.end() ? std::nullopt : std::optional(it->second.first);
  }
  norvane::testing::ScratchDir dir;
};

TEST_F(NvFix, AppliedFixRecordsEachSettingAndSavesAfterEach) {
  // One of the fix's two settings is already in the profile with value 0 and the other is not.
  // Both records read value 0, and only global_set tells them apart, which decides whether an undo
  // writes or deletes.
  nv.store[{kGlobal, 0x10E41E01}] = {0, 0};
  nv.saved = nv.store;
  const NvApplyResult r = apply_nv_fix("nv_dlss_sr_k");
  ASSERT_EQ(r.kind, NvApplyResult::Kind::Applied) << r.msg;
  EXPECT_EQ(r.msg, "Aplicado en la configuración global: DLSS Override - Model Presets › Super Resolution → Transformer (preset K).");
  EXPECT_EQ(norvane::dump_compact(r.items),
            R"([{"sid":283385345,"value":0,"global_set":true,"app":null},)"
            R"({"sid":283385331,"value":0,"global_set":false,"app":null}])");
  // One save for each of the two settings, all within a single session.
  EXPECT_EQ(nv.save_calls, 2);
  EXPECT_EQ(global(nv.saved, 0x10E41E01), 1u);
  // Preset K is stored as 11, its place in the alphabet.
  EXPECT_EQ(global(nv.saved, 0x10E41DF3), 11u);
  EXPECT_EQ(nv.destroy_calls, 1);
  // A success never creates the blocked-settings file.
  EXPECT_FALSE(blocked_file());
}

TEST_F(NvFix, RefusalPutsBackEarlierSettingsAndBlocksTheKeyUntilItSucceeds) {
  // The fix has three settings and this is the second, so the first is already saved when the
  // refusal comes.
  nv.set_status_of[0x10835000] = -104;
  const NvApplyResult r = apply_nv_fix("nv_lowlat");
  EXPECT_EQ(r.kind, NvApplyResult::Kind::Refused);
  EXPECT_EQ(r.msg, "NvAPI_DRS_SetSetting devolvió -104 (el driver no permite cambiarlo desde fuera)");
  EXPECT_TRUE(r.items.empty());
  // The first setting was written, saved, then deleted again (the profile did not hold it) and saved.
  EXPECT_EQ(nv.deleted, std::vector<std::uint32_t>{0x007BA09E});
  EXPECT_EQ(nv.save_calls, 2);
  EXPECT_FALSE(global(nv.saved, 0x007BA09E));
  EXPECT_EQ(blocked_file(), R"(["nv_lowlat"])");

  // The second blocked key comes first in the file: the list is kept sorted, not in order of
  // arrival.
  nv.set_status_of[0x10835005] = -160;
  EXPECT_EQ(apply_nv_fix("nv_bgfrl").kind, NvApplyResult::Kind::Refused);
  EXPECT_EQ(blocked_file(), R"(["nv_bgfrl", "nv_lowlat"])");
  EXPECT_EQ(load_nv_blocked(), (std::set<std::string>{"nv_bgfrl", "nv_lowlat"}));

  // A fix that succeeds takes its key off the list. The file remains as an empty list and is not
  // removed.
  nv.set_status_of.clear();
  EXPECT_EQ(apply_nv_fix("nv_bgfrl").kind, NvApplyResult::Kind::Applied);
  EXPECT_EQ(apply_nv_fix("nv_lowlat").kind, NvApplyResult::Kind::Applied);
  EXPECT_EQ(blocked_file(), "[]");
}

TEST_F(NvFix, OtherWriteFailuresAndUnknownKeysDoNotBlock) {
  // Neither Refused code, so the fix fails without being blocked and can be offered again.
  nv.set_status = -5;
  const NvApplyResult r = apply_nv_fix("nv_texq");
  EXPECT_EQ(r.kind, NvApplyResult::Kind::Failed);
  EXPECT_EQ(r.msg, "NvAPI_DRS_SetSetting devolvió -5");
  const NvApplyResult unknown = apply_nv_fix("nv_nada");
  EXPECT_EQ(unknown.kind, NvApplyResult::Kind::Failed);
  EXPECT_EQ(unknown.msg, "Corrección desconocida.");
  EXPECT_FALSE(blocked_file());
  loader.has_library = false;
  EXPECT_EQ(apply_nv_fix("nv_texq").msg, std::string(kNvLibraryMissing));
}

TEST_F(NvFix, FailedSaveOfALaterSettingLeavesTheProfileAsItWas) {
  nv.store[{kGlobal, 0x10E41DF3}] = {5, 0};
  nv.saved = nv.store;
  // A copy of the profile with one of the two settings present, to compare with once both have
  // been put back.
  const auto before = nv.saved;
  nv.save_script = {0, -3};  // the second setting's save fails
  const NvApplyResult r = apply_nv_fix("nv_dlss_sr_k");
  EXPECT_EQ(r.kind, NvApplyResult::Kind::Failed);
  EXPECT_EQ(r.msg, "NvAPI_DRS_SaveSettings devolvió -3");
  EXPECT_TRUE(r.items.empty());
  EXPECT_EQ(nv.saved, before);
  // Two saves while applying, the second of them failing, and two more while putting the old
  // values back.
  EXPECT_EQ(nv.save_calls, 4);
  EXPECT_FALSE(blocked_file());
}

TEST_F(NvFix, BlockedFileReading) {
  // Only an array counts, and only its strings are kept. An object, or text that is not JSON,
  // reads as an empty list, so a damaged file blocks nothing.
  const std::pair<const char*, std::set<std::string>> cases[] = {
      {R"({"nv_photo": true})", {}},
      {R"(["nv_photo", 3, null])", {"nv_photo"}},
      {"no es json", {}},
      {"[]", {}},
  };
  // Nothing has created the data directory yet, and the write needs it.
  std::filesystem::create_directories(norvane::data_dir());
  for (const auto& [text, keys] : cases) {
    ASSERT_TRUE(norvane::write_file_durably(norvane::data_dir() / "nv_bloqueados.json", text));
    EXPECT_EQ(load_nv_blocked(), keys) << text;
  }
  EXPECT_EQ(load_nv_blocked(), std::set<std::string>{});
  // Marking a key that is already in the state it asks for does not write.
  mark_nv_blocked("nv_photo", false);
  EXPECT_EQ(blocked_file(), "[]");
}

TEST_F(NvFix, RevertWritesBackDeletesOrStops) {
  nv.known_exes = {"cod25-cod.exe"};
  nv.store[{kGlobal, 0x00CE2691}] = {20, 0};
  nv.saved = nv.store;
  // The ids are the decimal forms of those checked below: 13510289 is 0x00CE2691, 11041231 is
  // 0x00A879CF and 8102046 is 0x007BA09E. The last record also carries a value for the game's
  // profile, which is why that profile must be known.
  const Json records = Json::parse(R"([
      {"sid": 13510289, "value": 0, "global_set": false, "app": null},
      {"sid": 11041231, "value": 138504007},
      {"sid": 8102046, "value": null, "global_set": true, "app": 2}])");
  const auto n = revert_nv_change(records);
  ASSERT_TRUE(n) << n.error();
  // The result counts records, not writes: the third one touches two profiles.
  EXPECT_EQ(*n, 3);
  EXPECT_FALSE(global(nv.saved, 0x00CE2691));  // deleted: the profile did not hold it
  EXPECT_EQ(global(nv.saved, 0x00A879CF), 0x08416747u);  // no global_set: written back
  EXPECT_FALSE(global(nv.saved, 0x007BA09E));  // value null: deleted
  EXPECT_EQ(nv.saved[std::make_pair(kGame, 0x007BA09Eu)].first, 2u);
  EXPECT_EQ(nv.deleted, (std::vector<std::uint32_t>{0x00CE2691, 0x007BA09E}));

  const int destroys = nv.destroy_calls;
  EXPECT_EQ(revert_nv_change(Json::array()), 0);
  // An empty list still opens a session and releases it, so a missing library is reported even
  // with nothing to undo.
  EXPECT_EQ(nv.destroy_calls, destroys + 1);

  // 13510289.0 is a floating-point number in JSON and is not accepted as an id, although its value
  // is whole.
  const auto bad = revert_nv_change(Json::parse(R"([{"sid": 100, "value": 1}, {"sid": 13510289.0, "value": 1}])"));
  EXPECT_EQ(bad, std::unexpected(std::string("'sid'")));
  EXPECT_EQ(global(nv.saved, 100), 1u);  // the record before it stays put back

  nv.save_status = -2;
  EXPECT_EQ(revert_nv_change(Json::parse(R"([{"sid": 100, "value": 1}])")),
            std::unexpected(std::string("NvAPI_DRS_SaveSettings devolvió -2")));
  loader.has_library = false;
  EXPECT_EQ(revert_nv_change(Json::array()), std::unexpected(std::string(kNvLibraryMissing)));
}

// The fix route's catalogue and the change history, end to end over the fake driver.
TEST_F(NvFix, CatalogueRecordsTheChangeAndTheHistoryUndoesIt) {
  history_reset_for_tests();
  AppContext app = make_app_context();
  attach_fixes(app);
  // Both steps are needed: one sets up the fix route, the other gives it the driver fixes and the
  // history its way to undo them.
  attach_nvdrs(app);
  Json applied;
  {
    // The event ends with this block, so it is complete before the history is read.
    HistoryEventScope event("Corrección: prueba", "correccion");
    applied = apply_fix_checked("nv_texq", "");
  }
  // The advice to restart the game is added on this route; the message from apply_nv_fix does not
  // have it.
  EXPECT_EQ(applied, Json::parse(R"({"ok":true,"msg":"Aplicado en la configuración global: Filtrado de textura - Calidad → )"
                                 R"(Alto rendimiento. Reinicia el juego si está abierto."})"));
  EXPECT_EQ(global(nv.saved, 0x00CE2691), 20u);
  const Json doc = history_document();
  ASSERT_EQ(doc["events"].size(), 1u);
  // The history item is the record of the fix plus "k", the kind by which the revert finds its
  // handler. The backup file keeps the same record without "k", under the setting's id.
  EXPECT_EQ(norvane::dump_compact(doc["events"][0]["items"]),
            R"([{"sid":13510289,"value":0,"global_set":false,"app":null,"k":"nv"}])");
  const auto backup = norvane::read_json_file(norvane::data_dir() / "respaldo_cambios.json");
  ASSERT_TRUE(backup);
  EXPECT_EQ(norvane::dump_compact((*backup)["nvdrs"]), R"({"13510289":{"sid":13510289,"value":0,"global_set":false,"app":null}})");

  // The first setting is refused, so nothing was changed. The reply swaps the driver's error for
  // the manual steps and sets "manual".
  nv.set_status_of[0x007BA09E] = -104;
  {
    HistoryEventScope event("Corrección: prueba", "correccion");
    EXPECT_EQ(apply_fix_checked("nv_lowlat", ""),
              (Json{{"ok", false}, {"manual", true}, {"msg", nv_manual_hint("nv_lowlat")}}));
  }
  // An event that recorded no change is not kept, so the earlier one is still alone in the
  // history.
  EXPECT_EQ(history_document()["events"].size(), 1u);

  // Undoing the event deletes the setting instead of writing its recorded 0, because global_set
  // was false.
  const Json reverted = revert_history(Json{{"point", 0}}, *app.change_kinds, false);
  EXPECT_EQ(reverted["ok"], true) << reverted.dump();
  EXPECT_FALSE(global(nv.saved, 0x00CE2691));
  history_reset_for_tests();
}

}  // namespace
}  // namespace tervalune
