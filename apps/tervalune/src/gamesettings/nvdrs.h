// The NVIDIA driver-settings session: loads the driver's NvAPI library at run time, opens its
// settings store, finds the global profile and the running game's profile, reads and writes
// 32-bit settings, and turns one rated driver setting into a check-list row.
// Used by the NVIDIA checks, fixes and their revert, the optimisation profiles and the DLSS
// override reader; each opens a session for one operation and drops it. A session is used by
// one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/checkfix.h"
#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

struct ChangeWords;  // how the history view names a change (base/history.h)

// NvAPI's entry points as the library hands them out (x64: one calling convention).
struct NvApiEntryPoints {
  using Initialize = int (*)();
  using SessionCall = int (*)(void* session);
  using CreateSession = int (*)(void** session);
  using GetCurrentGlobalProfile = int (*)(void* session, void** profile);
  using FindApplicationByName = int (*)(void* session, const std::uint16_t* app_name, void** profile, void* application);
  using GetSetting = int (*)(void* session, void* profile, std::uint32_t id, void* setting, std::uint32_t* reserved);
  using SetSetting = int (*)(void* session, void* profile, void* setting);
  using DeleteProfileSetting = int (*)(void* session, void* profile, std::uint32_t id);

  Initialize initialize = nullptr;
  CreateSession create_session = nullptr;
  SessionCall destroy_session = nullptr;
  SessionCall load_settings = nullptr;
  SessionCall save_settings = nullptr;
  GetCurrentGlobalProfile get_current_global_profile = nullptr;
  FindApplicationByName find_application_by_name = nullptr;
  GetSetting get_setting = nullptr;
  SetSetting set_setting = nullptr;
  DeleteProfileSetting delete_profile_setting = nullptr;  // optional
};

// The interface ids asked from nvapi_QueryInterface, in the order they are asked.
inline constexpr std::uint32_t kNvInitialize = 0x0150E828, kNvCreateSession = 0x0694D52E,
                                kNvDestroySession = 0xDAD9CFF8, kNvLoadSettings = 0x375DBD6B,
                                kNvSaveSettings = 0xFCBC7E14, kNvGetCurrentGlobalProfile = 0x617BFF9F,
                                kNvFindApplicationByName = 0xEEE566B2, kNvGetSetting = 0x73BF8338,
                                kNvSetSetting = 0x577DD202, kNvDeleteProfileSetting = 0xE4A26362;

// NvAPI's records, laid out as the driver publishes them.
inline constexpr std::size_t kNvUnicodeStringUnits = 2048;
inline constexpr std::size_t kNvSettingSize = 12320;
inline constexpr std::uint32_t kNvSettingVersion1 = 0x13020;
inline constexpr std::size_t kNvSettingIdOffset = 4100, kNvSettingTypeOffset = 4104,
                             kNvSettingLocationOffset = 4108, kNvSettingCurrentOffset = 8220;
inline constexpr std::size_t kNvApplicationSize = 20492;
inline constexpr std::array<std::uint32_t, 4> kNvApplicationVersions = {0x4500C, 0x3400C, 0x24008, 0x13008};
inline constexpr int kNvIncompatibleStructVersion = -9;
inline constexpr int kNvNotSupported = -104;
inline constexpr int kNvSettingNotFound = -160;

inline constexpr std::string_view kNvLibraryMissing =
    "Could not find module 'nvapi64.dll' (or one of its dependencies). Try using the full path with constructor syntax.";

// An open session; dropping it destroys the driver session once.
class DrsSession {
 public:
  DrsSession() = default;
  DrsSession(DrsSession&& other) noexcept;
  DrsSession& operator=(DrsSession&& other) noexcept;
  DrsSession(const DrsSession&) = delete;
  DrsSession& operator=(const DrsSession&) = delete;
  ~DrsSession();

  std::string game_exe;  // the executable whose application entry was found; empty when none
  NvApiEntryPoints fn;
  void* session = nullptr;
  std::array<void*, 2> profiles{};  // 0: current global profile, 1: the game's profile
  bool owns_session = false;

 private:
  void close();
};

struct DrsSettingRead {
  bool found = false;
  std::uint32_t value = 0;
  std::uint32_t location = 0;  // 0: set in the profile itself
};

struct DrsSettingValue {
  bool has_value = false;
  std::uint32_t value = 0;
  std::string source;  // "global" or "predeterminado"
};

struct DrsWriteResult {
  enum class Kind { Ok, Refused, Failed };
  Kind kind = Kind::Ok;
  std::string text;
  bool ok() const { return kind == Kind::Ok; }
};

// The current game's executable slot: the engine sets it when a game starts and ends, each session
// opened here reads it. Stores the exe name and marks the slot as known; returns whether it was
// known before.
bool set_current_game_exe(const std::string& exe);
// The stored name once the slot is known; nothing before (the sessions then use their default game).
std::optional<std::string> current_game_exe_slot();
// Tests: the slot back to never set.
void current_game_exe_reset_for_tests();

// The executable names whose profile is looked for: the slot never set gives "cod25-cod.exe";
// set to "" it gives the three known names; otherwise the name that was set.
std::vector<std::string> drs_candidate_exes(const std::optional<std::string>& exe_slot);

// Opens a session for the running game's executable.
std::expected<DrsSession, std::string> open_drs_session();
// The same for a given state of the game's executable slot (nothing: never set).
std::expected<DrsSession, std::string> open_drs_session_for(const std::optional<std::string>& exe_slot);

DrsSettingRead drs_get_setting(const DrsSession& s, int slot, std::uint32_t id);
// Reads the global profile; unset ids give the driver's default the program knows.
DrsSettingValue read_drs_setting(const DrsSession& s, std::uint32_t id);
// The driver's default for one of the known setting ids.
std::optional<std::uint32_t> drs_known_default(std::uint32_t id);
// Writes one value without saving.
DrsWriteResult drs_set_dword(const DrsSession& s, int slot, std::uint32_t id, std::uint32_t value);
// Writes the global value (or returns the global setting to the driver's default), then the
// game-profile value, then saves.
DrsWriteResult drs_set_and_save(const DrsSession& s, std::uint32_t id, std::optional<std::uint32_t> global_value,
                                bool set_global, std::optional<std::uint32_t> game_value);

// One row of the driver-setting table: a fix key, the settings it writes in order, and what the
// user is told it changes; the rows are the check table's NVIDIA driver entries.
using NvSettingPair = FixNvValue;
struct NvDriverSetting {
  std::string_view key;
  std::vector<NvSettingPair> pairs;
  std::string_view label;
};
// The 38 rows in the check table's order.
const std::vector<NvDriverSetting>& nv_driver_settings();
// The first row whose key equals `key` byte for byte; nothing otherwise.
const NvDriverSetting* find_nv_setting(std::string_view key);
// The label of a table row ("" for an unknown key).
std::string nv_setting_label(std::string_view key);
// The display name of a DLSS override value ("Preset K", "Recommended / Latest", …).
std::string nv_value_name(std::uint32_t value);
// What the user does by hand when the driver refuses the change of that key.
std::string nv_manual_hint(std::string_view key);

// ---- Fixes, blocked settings, revert ---------------------------------------------------------

// The outcome of one driver fix: applied with its change records {sid, value, global_set, app},
// refused by the driver from outside (the key is then remembered as blocked), or failed.
struct NvApplyResult {
  enum class Kind { Applied, Refused, Failed };
  Kind kind = Kind::Failed;
  std::string msg;
  Json items = Json::array();
};
// Writes the row's settings into the global profile, saving after each; a failure puts back
// what was written, newest first, and records nothing.
NvApplyResult apply_nv_fix(std::string_view key);

// "nv_bloqueados.json": the keys whose change the driver refused from outside. A missing or
// malformed file is the empty set; elements that are not texts are skipped.
std::set<std::string> load_nv_blocked();
// Adds or removes one key; the file is rewritten (sorted, atomically) only when the set changes.
// One process-wide lock covers the read-modify-write.
void mark_nv_blocked(std::string_view key, bool blocked);

// Whether an "nv" record names a setting id of the driver-setting table (what the fixes write).
bool nv_record_ok(const Json& record);
// What an "nv" record changed, for the history: the table row's setting, the value before (the
// driver's number, "sin ajustar" when it was not set) and the value the fix gives it.
std::vector<ChangeWords> describe_nv_record(const Json& record);
// Puts recorded "nv" changes back in order: the number put back, or the first failure's text.
std::expected<int, std::string> revert_nv_change(const Json& records);

// Registers the "nv" kind of the change history.
struct AppContext;
void attach_nvdrs(AppContext& app);

// Appends one row of the NVIDIA section of the check list; `fix` is the driver setting the row's
// button changes (nullptr: none).
void nv_check_row(Json& rows, const std::set<std::string>& blocked, std::string_view id, std::string_view name,
                  std::string_view status, std::string_view value, const std::optional<std::string>& source,
                  std::string_view rec, std::string_view detail, const CheckFix* fix);

}  // namespace tervalune
