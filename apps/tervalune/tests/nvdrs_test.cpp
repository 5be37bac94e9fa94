/*
 * Checks the driver profile sessions and the settings read and written through them, with an
 * in-memory store standing in for the NVIDIA library. The fixture points g_nv at that store and
 * installs a loader whose one export, nvapi_QueryInterface, hands out the fake entry points by id.
 * Opening a session then runs the real sequence: load the library, resolve functions, initialize,
 * create, load settings, find profiles. Tests program the answers beforehand and afterwards read
 * the store and the call counters. The last test needs no driver, as it covers how a check row is
 * put together from its status and fix.
 */
#include "nvdrs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "dynlib.h"
#include "seam_reset.h"
#include "text.h"

namespace tervalune {
namespace {

// Takes the fixture's loader out of the seam, which TearDown itself does not do.
const bool kLoaderReset = norvane::testing::register_test_reset([] { norvane::set_library_loader_for_tests(nullptr); });

// Marks that differ from each other and from null, so a test can tell which profile a session
// ended up with.
void* const kGlobal = reinterpret_cast<void*>(0x1000);
void* const kGame = reinterpret_cast<void*>(0x2000);
void* const kSession = reinterpret_cast<void*>(0x3000);

// An in-memory driver settings store behind the ten entry points, with programmable answers.
struct FakeNvapi {
  std::set<std::uint32_t> missing;  // interface ids the library does not expose
  // A status of 0 means success; other values go back to the caller unchanged.
  int init_status = 0, create_status = 0, load_status = 0, save_status = 0, global_status = 0;
  std::optional<int> set_status;     // forced SetSetting answer
  int delete_status = 0;
  int app_max_version = 4;           // newer application records answer -9
  // A name outside this set answers -163, so by default no game profile is found.
  std::set<std::string> known_exes;
  // (profile, id) -> (value, location)
  std::map<std::pair<void*, std::uint32_t>, std::pair<std::uint32_t, std::uint32_t>> store;
  std::vector<std::string> lookups;
  std::vector<std::uint32_t> versions_tried;
  int destroy_calls = 0, save_calls = 0;
  std::vector<std::uint32_t> deleted;
};
// Gives the plain functions below access to the store of the running test.
FakeNvapi* g_nv = nullptr;

int fake_initialize() { return g_nv->init_status; }
int fake_create(void** s) {
  if (g_nv->create_status == 0) *s = kSession;
  return g_nv->create_status;
}
int fake_destroy(void*) { return ++g_nv->destroy_calls, 0; }
int fake_load(void*) { return g_nv->load_status; }
// Counts failed saves too, so save_calls tells whether a save was attempted and not whether it
// worked.
int fake_save(void*) { return ++g_nv->save_calls, g_nv->save_status; }
int fake_global(void*, void** p) {
  if (g_nv->global_status == 0) *p = kGlobal;
  return g_nv->global_status;
}
// Logs the name and record version before deciding, so refused attempts can be checked as well.
// The version check comes first: with app_max_version at 2, 0x3400C has 3 in its upper half and
// gets -9 even for a known name.
int fake_find(void*, const std::uint16_t* name, void** profile, void* app) {
  std::u16string wide;
  for (std::size_t i = 0; name[i]; ++i) wide.push_back(static_cast<char16_t>(name[i]));
  std::uint32_t version = 0;
  std::memcpy(&version, app, 4);
  g_nv->lookups.push_back(norvane::from_wide(wide));
  g_nv->versions_tried.push_back(version);
  if (static_cast<int>(version >> 16) > g_nv->app_max_version) return -9;
  if (!g_nv->known_exes.contains(g_nv->lookups.back())) return -163;
  *profile = kGame;
  return 0;
}
int fake_get(void*, void* profile, std::uint32_t id, void* setting, std::uint32_t* reserved) {
  // A caller that passes no reserved word, or one that is not zero, gets -5 before the store is
  // consulted.
  if (!reserved || *reserved != 0) return -5;
  auto it = g_nv->store.find({profile, id});
  if (it == g_nv->store.end()) return -160;
  auto* bytes = static_cast<unsigned char*>(setting);
  std::memcpy(bytes + kNvSettingLocationOffset, &it->second.second, 4);
  std::memcpy(bytes + kNvSettingCurrentOffset, &it->second.first, 4);
  return 0;
}
// set_status skips the version check as well, so it can stand for a driver that refuses whatever
// it is given.
int fake_set(void*, void* profile, void* setting) {
  if (g_nv->set_status) return *g_nv->set_status;
  std::uint32_t version, id, value;
  auto* bytes = static_cast<unsigned char*>(setting);
  std::memcpy(&version, bytes, 4);
  std::memcpy(&id, bytes + kNvSettingIdOffset, 4);
  std::memcpy(&value, bytes + kNvSettingCurrentOffset, 4);
  if (version != kNvSettingVersion1) return -9;
  g_nv->store[{profile, id}] = {value, 0};
  return 0;
}
int fake_delete(void*, void* profile, std::uint32_t id) {
  g_nv->deleted.push_back(id);
  // A non-zero delete_status keeps the stored value, as a failed delete would.
  if (g_nv->delete_status == 0) g_nv->store.erase({profile, id});
  return g_nv->delete_status;
}

void* fake_query(unsigned int id) {
  // Checked ahead of the switch, so a test can hide one function while the others stay available.
  if (g_nv->missing.contains(id)) return nullptr;
  switch (id) {
    case kNvInitialize: return reinterpret_cast<void*>(&fake_initialize);
    case kNvCreateSession: return reinterpret_cast<void*>(&fake_create);
    case kNvDestroySession: return reinterpret_cast<void*>(&fake_destroy);
    case kNvLoadSettings: return reinterpret_cast<void*>(&fake_load);
    case kNvSaveSettings: return reinterpret_cast<void*>(&fake_save);
    case kNvGetCurrentGlobalProfile: return reinterpret_cast<void*>(&fake_global);
    case kNvFindApplicationByName: return reinterpret_cast<void*>(&fake_find);
    case kNvGetSetting: return reinterpret_cast<void*>(&fake_get);
    case kNvSetSetting: return reinterpret_cast<void*>(&fake_set);
    case kNvDeleteProfileSetting: return reinterpret_cast<void*>(&fake_delete);
  }
  return nullptr;
}

struct FakeLoader final : norvane::LibraryLoader {
  bool has_library = true, has_export = true;
  std::string asked;
  // Keeps the requested name even when it reports no library, which lets the failure cases check
  // it too.
  void* load_system_library(std::string_view name) override {
    asked = name;
    return has_library ? reinterpret_cast<void*>(0x42) : nullptr;
  }
  void* library_symbol(void*, std::string_view name) override {
    return has_export && name == "nvapi_QueryInterface" ? reinterpret_cast<void*>(&fake_query) : nullptr;
  }
};

class NvDrs : public ::testing::Test {
 protected:
  void SetUp() override {
    g_nv = &nv;
    norvane::set_library_loader_for_tests(&loader);
  }
  void TearDown() override { g_nv = nullptr; }
  // For tests that need a working session. Those that expect a failure call open_drs_session_for
  // themselves and look at the error.
  DrsSession open(const std::optional<std::string>& exe = std::nullopt) {
    auto s = open_drs_session_for(exe);
    EXPECT_TRUE(s.has_value()) << s.error();
    return std::move(*s);
  }
  FakeNvapi nv;
  FakeLoader loader;
};

// Does not use the fixture, so no fake loader is installed.
TEST(NvDrsReal, NoDriverLibraryGivesTheLibraryText) {
  // No NVIDIA driver here (Linux, or Windows under Wine): the real loader finds no library.
  auto s = open_drs_session();
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error(),
            "Could not find module 'nvapi64.dll' (or one of its dependencies). Try using the full path with constructor syntax.");
}

// The cases follow the order of the opening steps, each breaking one of them. Only the last has a
// session to give back: after a failed load the handle must be destroyed once, while earlier
// failures must not destroy a handle they never received.
TEST_F(NvDrs, OpenFailures) {
  struct Case {
    const char* what;
    std::function<void(FakeNvapi&, FakeLoader&)> setup;
    std::string error;
    int destroys;
  };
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
    // Assigns into the same objects, because g_nv and the loader seam hold their addresses.
    nv = FakeNvapi{};
    loader = FakeLoader{};
    c.setup(nv, loader);
    {
      auto s = open_drs_session_for(std::nullopt);
      ASSERT_FALSE(s.has_value()) << c.what;
      EXPECT_EQ(s.error(), c.error) << c.what;
    }
    EXPECT_EQ(nv.destroy_calls, c.destroys) << c.what;
    EXPECT_EQ(loader.asked, "nvapi64.dll");
  }
}

// A driver without the delete function still opens, with a null pointer in its place. The
// moved-from session must give up its handle: two objects leave the scope, but the count must be
// 1.
TEST_F(NvDrs, SessionIsDestroyedOnceWhenDroppedAndDeleteIsOptional) {
  nv.missing = {kNvDeleteProfileSetting};
  {
    DrsSession s = open();
    DrsSession moved = std::move(s);
    EXPECT_EQ(moved.fn.delete_profile_setting, nullptr);
    EXPECT_EQ(moved.profiles[0], kGlobal);
  }
  EXPECT_EQ(nv.destroy_calls, 1);
}

// The session starts with the newest record and goes down one version at each -9. The upper halves
// of the three versions are 4, 3 and 2, and the fake accepts the last.
TEST_F(NvDrs, ProfileFoundAfterTwoIncompatibleVersions) {
  nv.app_max_version = 2;
  nv.known_exes = {"cod25-cod.exe"};
  DrsSession s = open();
  EXPECT_EQ(s.profiles[1], kGame);
  EXPECT_EQ(s.game_exe, "cod25-cod.exe");
  EXPECT_EQ(nv.versions_tried, (std::vector<std::uint32_t>{0x4500C, 0x3400C, 0x24008}));
}

// No name at all tries one default, an empty name walks a list of candidates until one is known,
// and a given name is tried alone.
TEST_F(NvDrs, CandidateExecutables) {
  {
    DrsSession s = open(std::nullopt);
    // A single lookup shows that an unknown name is not retried with older record versions, unlike
    // a version refusal. The session opens all the same, without a game profile.
    EXPECT_EQ(nv.lookups, std::vector<std::string>{"cod25-cod.exe"});
    EXPECT_EQ(s.profiles[1], nullptr);
    EXPECT_EQ(s.game_exe, "");
  }
  nv.lookups.clear();
  nv.known_exes = {"cod.exe"};
  {
    DrsSession s = open(std::string());
    EXPECT_EQ(nv.lookups, (std::vector<std::string>{"cod25-cod.exe", "cod24-cod.exe", "cod.exe"}));
    EXPECT_EQ(s.game_exe, "cod.exe");
  }
  nv.lookups.clear();
  { DrsSession s = open(std::string("game.exe")); }
  EXPECT_EQ(nv.lookups, std::vector<std::string>{"game.exe"});
}

// With nothing stored, an id with a known default reads as that default, while an id without one
// has no value.
TEST_F(NvDrs, ReadsWithDefaults) {
  DrsSession s = open();
  auto v = read_drs_setting(s, 0x00A879CF);
  EXPECT_TRUE(v.has_value);
  EXPECT_EQ(v.value, 0x60925292u);
  EXPECT_EQ(v.source, "predeterminado");
  EXPECT_FALSE(read_drs_setting(s, 0x12345678).has_value);

  // Location 0 marks a value set in this profile itself and is reported as "global".
  nv.store[{kGlobal, 0x00A879CF}] = {0x08416747, 0};
  v = read_drs_setting(s, 0x00A879CF);
  EXPECT_EQ(v.value, 0x08416747u);
  EXPECT_EQ(v.source, "global");
  // With location 1 the driver does return a value, but it was not set in the global profile, so
  // the source is the default.
  nv.store[{kGlobal, 0x00A879CF}] = {7, 1};
  EXPECT_EQ(read_drs_setting(s, 0x00A879CF).source, "predeterminado");
  // Without a game profile its reads are not found.
  EXPECT_FALSE(drs_get_setting(s, 1, 0x00A879CF).found);
}

// Profile 0 is the global one. The answers -104 and -160 count as a refusal by the driver and add
// an explanation to the text; other errors, such as -5, are plain failures.
TEST_F(NvDrs, WriteStatuses) {
  DrsSession s = open();
  EXPECT_TRUE(drs_set_dword(s, 0, 0x1057EB71, 1).ok());
  // The u suffix gives the pair the key type of the store.
  EXPECT_EQ(nv.store[std::make_pair(kGlobal, 0x1057EB71u)].first, 1u);
  struct Case {
    int status;
    DrsWriteResult::Kind kind;
    const char* text;
  };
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

// Walks one session through successive writes, so each step starts from the store and statuses the
// previous one left.
TEST_F(NvDrs, SetAndSave) {
  nv.known_exes = {"cod25-cod.exe"};
  DrsSession s = open();
  // One call writes 1 to the global profile and 3 to the game's, then saves once for both.
  EXPECT_TRUE(drs_set_and_save(s, 0x1057EB71, 1u, true, 3u).ok());
  EXPECT_EQ(nv.store[std::make_pair(kGlobal, 0x1057EB71u)].first, 1u);
  EXPECT_EQ(nv.store[std::make_pair(kGame, 0x1057EB71u)].first, 3u);
  EXPECT_EQ(nv.save_calls, 1);

  // A failed global write is returned unsaved.
  nv.set_status = -104;
  EXPECT_EQ(drs_set_and_save(s, 0x1057EB71, 2u, true, std::nullopt).kind, DrsWriteResult::Kind::Refused);
  EXPECT_EQ(nv.save_calls, 1);
  // Writes must work again before the later steps.
  nv.set_status.reset();

  // Without a global value the id is deleted from the global profile (back to the default).
  EXPECT_TRUE(drs_set_and_save(s, 0x1057EB71, std::nullopt, true, std::nullopt).ok());
  EXPECT_FALSE(nv.store.contains({kGlobal, 0x1057EB71u}));
  EXPECT_EQ(nv.deleted, std::vector<std::uint32_t>{0x1057EB71});
  nv.delete_status = -160;  // nothing there to delete: fine
  EXPECT_TRUE(drs_set_and_save(s, 0x1057EB71, std::nullopt, false, std::nullopt).ok());

  // Unlike -160, this error is passed on with the name of the function that failed.
  nv.delete_status = -3;
  const auto r = drs_set_and_save(s, 0x1057EB71, std::nullopt, false, std::nullopt);
  EXPECT_EQ(r.kind, DrsWriteResult::Kind::Failed);
  EXPECT_EQ(r.text, "NvAPI_DRS_DeleteProfileSetting devolvió -3");
  nv.delete_status = 0;

  // The write itself succeeds here, and the result still has to be the save's error, since an
  // unsaved change would be lost with the session.
  nv.save_status = -1;
  EXPECT_EQ(drs_set_and_save(s, 0x1057EB71, 1u, true, std::nullopt).text, "NvAPI_DRS_SaveSettings devolvió -1");
}

// With no delete function, going back to the default means writing the default as an ordinary
// value and saving it.
TEST_F(NvDrs, RevertWithoutDeleteWritesTheKnownDefault) {
  nv.missing = {kNvDeleteProfileSetting};
  nv.store[{kGlobal, 0x00A879CF}] = {0x08416747, 0};
  {
    DrsSession s = open();
    EXPECT_TRUE(drs_set_and_save(s, 0x00A879CF, std::nullopt, true, std::nullopt).ok());
    EXPECT_EQ(nv.store[std::make_pair(kGlobal, 0x00A879CFu)].first, 0x60925292u);
    EXPECT_EQ(nv.save_calls, 1);
    // An id without a known default cannot be reverted this way. The error names the missing
    // delete function by its id, and the save count does not grow.
    const auto unknown = drs_set_and_save(s, 0x12345678, std::nullopt, true, std::nullopt);
    EXPECT_EQ(unknown.kind, DrsWriteResult::Kind::Failed);
    EXPECT_EQ(unknown.text, "NVAPI no expone la función 0xe4a26362");
  }
  // A missing global profile does not stop the session from opening. It shows up at the first
  // write, which ends before a save, so the count stays at 1 from the block above.
  nv.global_status = -1;
  DrsSession s = open();
  const auto r = drs_set_and_save(s, 0x00A879CF, std::nullopt, true, std::nullopt);
  EXPECT_EQ(r.text, "No se pudieron cargar los perfiles del driver");
  EXPECT_EQ(nv.save_calls, 1);
}

// The action depends on status and fix together. Green rows have none; a yellow row offers the
// fix, or opens the NVIDIA app when its fix id is blocked; a red row without a fix also opens the
// app. The detail gains the revert note or the manual hint to match.
TEST(NvCheckRow, ActionsValuesAndDetails) {
  const std::set<std::string> blocked = {"nv_lowlat"};
  struct Case {
    const char* status;
    std::optional<std::string> fix;
    Json action;
    std::string detail;
  };
  const Json open_action = {{"type", "open"}, {"label", "Abrir NVIDIA App"}, {"target", "nvidia"}};
  // The question names the setting of the fix id, nv_vsync, and not the row's own id, nv_x.
  const Json fix_action = {{"type", "fix"}, {"label", "Aplicar"},
                           {"confirm", "¿Cambiar en la configuración global de NVIDIA: " + nv_setting_label("nv_vsync") + "?"},
                           {"reboot", false}};
  const Case cases[] = {
      {"green", std::string("nv_vsync"), nullptr, "D"},
      {"green", std::string("nv_lowlat"), nullptr, "D"},
      {"green", std::nullopt, nullptr, "D"},
      {"yellow", std::string("nv_vsync"), fix_action, "D La corrección se guarda en la configuración global y se puede revertir."},
      {"yellow", std::string("nv_lowlat"), open_action, "D " + nv_manual_hint("nv_lowlat")},
      {"manual", std::string("nv_lowlat"), nullptr, "D " + nv_manual_hint("nv_lowlat")},
      {"red", std::nullopt, open_action, "D"},
      {"manual", std::nullopt, nullptr, "D"},
  };
  for (const auto& c : cases) {
    Json rows = Json::array();
    nv_check_row(rows, blocked, "nv_x", "Nombre", c.status, "Apagado", std::string("global"), "Rec", "D", c.fix);
    ASSERT_EQ(rows.size(), 1u);
    const auto& row = rows[0];
    // Names the case in failure messages, with "-" for a row without a fix.
    const std::string what = std::string(c.status) + "/" + c.fix.value_or("-");
    EXPECT_EQ(row["action"], c.action) << what;
    EXPECT_EQ(row["detail"], c.detail) << what;
    EXPECT_EQ(row["value"], "Apagado  (configuración global)");
    EXPECT_EQ(row["cat"], "Panel de control de NVIDIA (configuración 3D)");
    EXPECT_EQ(row["status"], c.status);
  }
  Json rows = Json::array();
  // Known sources are translated and unknown ones shown as they are. An empty source is still a
  // source and gives "()", while the absent one added after the loop leaves the value bare.
  for (const char* label : {"warzone", "predeterminado", "otro", ""})
    nv_check_row(rows, {}, "i", "n", "green", "V", std::string(label), "", "", std::nullopt);
  nv_check_row(rows, {}, "i", "n", "green", "V", std::nullopt, "", "", std::nullopt);
  const char* values[] = {"V  (perfil de KQ)", "V  (valor de fábrica)", "V  (otro)", "V  ()", "V"};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(rows[i]["value"], values[i]);
}

}  // namespace
}  // namespace tervalune
