// The driver-settings library in memory for the tests of the NVIDIA modules: the ten NvAPI entry
// points over a profile store with programmable answers, served through the library loader seam.
// Writes land in the session's store; a successful save copies the store to `saved`, which is
// what survives the session.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gamesettings/nvdrs.h"
#include "norvane-core/process/dynlib.h"
#include "seam_reset.h"
#include "norvane-core/text/text.h"

namespace tervalune::nvfake {

// TearDown clears g_nv but leaves the loader installed, and that loader is a member of the
// fixture. The registered reset puts the seam back to null.
inline const bool kLoaderReset =
    norvane::testing::register_test_reset([] { norvane::set_library_loader_for_tests(nullptr); });

// Distinct non-null marks that are compared or used as map keys; the entry points do not
// dereference them.
inline void* const kGlobal = reinterpret_cast<void*>(0x1000);
inline void* const kGame = reinterpret_cast<void*>(0x2000);
inline void* const kSession = reinterpret_cast<void*>(0x3000);

// An in-memory driver settings store behind the ten entry points, with programmable answers.
struct FakeNvapi {
  std::set<std::uint32_t> missing;  // interface ids the library does not expose
  // Returned as they stand by the matching entry point, with 0 as success.
  int init_status = 0, create_status = 0, load_status = 0, save_status = 0, global_status = 0;
  std::optional<int> set_status;     // forced SetSetting answer
  // Looked up after the record's version check. An entry of 0 lets the write through.
  std::map<std::uint32_t, int> set_status_of;  // SetSetting answer for one setting id
  std::vector<int> save_script;      // answers of the first saves, in order; then save_status
  int delete_status = 0;
  int app_max_version = 4;           // newer application records answer -9
  std::set<std::string> known_exes;
  // (profile, id) -> (value, location)
  std::map<std::pair<void*, std::uint32_t>, std::pair<std::uint32_t, std::uint32_t>> store;
  std::map<std::pair<void*, std::uint32_t>, std::pair<std::uint32_t, std::uint32_t>> saved;
  // Gets one entry per attempt, so a name retried with an older record version appears again.
  // versions_tried grows in step with it.
  std::vector<std::string> lookups;
  std::vector<std::uint32_t> versions_tried;
  int destroy_calls = 0, save_calls = 0;
  std::vector<std::uint32_t> deleted;
};
// The entry points are plain function pointers with no room for an object, so they reach the
// current test's store through this pointer. It is null outside SetUp and TearDown.
inline FakeNvapi* g_nv = nullptr;

inline int fake_initialize() { return g_nv->init_status; }
// On failure the caller's handle is left untouched.
inline int fake_create(void** s) {
  if (g_nv->create_status == 0) *s = kSession;
  return g_nv->create_status;
}
inline int fake_destroy(void*) { return ++g_nv->destroy_calls, 0; }
inline int fake_load(void*) { return g_nv->load_status; }
// The call number picks the answer. With a script of {-1, 0}, the first save fails, the second
// succeeds and later ones use save_status. A failed save leaves `saved` as it was.
inline int fake_save(void*) {
  const std::size_t n = static_cast<std::size_t>(g_nv->save_calls++);
  const int status = n < g_nv->save_script.size() ? g_nv->save_script[n] : g_nv->save_status;
  if (status == 0) g_nv->saved = g_nv->store;
  return status;
}
inline int fake_global(void*, void** p) {
  if (g_nv->global_status == 0) *p = kGlobal;
  return g_nv->global_status;
}
// The record's first four bytes hold its version, with the version number in the upper half:
// 0x4500C >> 16 is 4. A version that is too new is refused before the name is looked at, so a
// caller must retry with an older record to learn whether the name is known.
inline int fake_find(void*, const std::uint16_t* name, void** profile, void* app) {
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
// Wants a reserved pointer to a zero and answers -5 otherwise. On success it fills in the location
// and the value and leaves the rest of the record alone.
inline int fake_get(void*, void* profile, std::uint32_t id, void* setting, std::uint32_t* reserved) {
  if (!reserved || *reserved != 0) return -5;
  auto it = g_nv->store.find({profile, id});
  if (it == g_nv->store.end()) return -160;
  auto* bytes = static_cast<unsigned char*>(setting);
  std::memcpy(bytes + kNvSettingLocationOffset, &it->second.second, 4);
  std::memcpy(bytes + kNvSettingCurrentOffset, &it->second.first, 4);
  return 0;
}
// A forced answer wins, then the version check, then the answer for the single id. Nothing is
// stored unless all three let the write pass, and a stored value gets location 0.
inline int fake_set(void*, void* profile, void* setting) {
  if (g_nv->set_status) return *g_nv->set_status;
  std::uint32_t version, id, value;
  auto* bytes = static_cast<unsigned char*>(setting);
  std::memcpy(&version, bytes, 4);
  std::memcpy(&id, bytes + kNvSettingIdOffset, 4);
  std::memcpy(&value, bytes + kNvSettingCurrentOffset, 4);
  if (version != kNvSettingVersion1) return -9;
  if (auto it = g_nv->set_status_of.find(id); it != g_nv->set_status_of.end() && it->second != 0) return it->second;
  g_nv->store[{profile, id}] = {value, 0};
  return 0;
}
// The id is logged even when the delete fails. Deleting an absent setting answers 0 unless
// delete_status says otherwise.
inline int fake_delete(void*, void* profile, std::uint32_t id) {
  g_nv->deleted.push_back(id);
  if (g_nv->delete_status == 0) g_nv->store.erase({profile, id});
  return g_nv->delete_status;
}

// An id listed as missing looks the same to the caller as one that is unknown: a null pointer.
inline void* fake_query(unsigned int id) {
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

// The handle 0x42 just has to be non-null, since library_symbol ignores it. `asked` keeps the last
// library name requested.
struct FakeLoader final : norvane::LibraryLoader {
  bool has_library = true, has_export = true;
  std::string asked;
  void* load_system_library(std::string_view name) override {
    asked = name;
    return has_library ? reinterpret_cast<void*>(0x42) : nullptr;
  }
  void* library_symbol(void*, std::string_view name) override {
    return has_export && name == "nvapi_QueryInterface" ? reinterpret_cast<void*>(&fake_query) : nullptr;
  }
};

class NvFakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_nv = &nv;
    norvane::set_library_loader_for_tests(&loader);
  }
  // Sessions opened in a test body must be gone by now, because closing one goes through g_nv.
  // Locals of the body are, as it returns before TearDown runs.
  void TearDown() override { g_nv = nullptr; }
  // Uses EXPECT because an ASSERT cannot stand in a function that returns a value. The error text
  // is read only when the check fails.
  DrsSession open(const std::optional<std::string>& exe = std::nullopt) {
    auto s = open_drs_session_for(exe);
    EXPECT_TRUE(s.has_value()) << s.error();
    return std::move(*s);
  }
  FakeNvapi nv;
  FakeLoader loader;
};


}  // namespace tervalune::nvfake
