/*
 * Reads and writes NVIDIA driver settings through the driver-settings (DRS) calls of NVAPI, and
 * builds the check-list rows that show them. Opening a session loads the library, resolves the
 * functions by numeric id, loads the driver's settings and looks up two profiles: slot 0 is the
 * global one, slot 1 the game's. Reads and writes then go through that session, which the
 * DrsSession object owns and destroys. Writes change only the session's loaded copy until
 * drs_set_and_save stores them, so a write without that last step does not last.
 */
#include "nvdrs.h"

#include <cstring>
#include <cstdio>
#include <utility>

#include "checkdefs.h"
#include "dynlib.h"
#include "engine_play.h"
#include "numtext.h"
#include "text.h"

namespace tervalune {

namespace {

using QueryInterface = void* (*)(unsigned int id);

// Asks for one function by its id. A null answer means the driver does not offer it; `out` is then
// null too, which later code can test for optional functions.
template <typename Fn>
bool resolve(QueryInterface query, std::uint32_t id, Fn& out) {
  out = reinterpret_cast<Fn>(query(id));
  return out != nullptr;
}

// The id is written in hexadecimal with its prefix, so 26 would read "0x1a".
std::string missing_function(std::uint32_t id) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%#x", static_cast<unsigned>(id));
  return std::string("NVAPI no expone la función ") + hex;
}

std::string status_text(const char* call, int status) { return std::string(call) + " devolvió " + norvane::format_int(status); }

// The driver's defaults of the settings the program rates (the 38 ids of its driver-setting table).
struct KnownDefault {
  std::uint32_t id, value;
};
// Used in two places: as the value to show when the driver returns none, and as the value to write
// on a revert when the driver cannot delete a setting. An id missing here has no default in either
// case.
constexpr KnownDefault kKnownDefaults[] = {
    {0x0005F543, 0},          {0x0019BB68, 0}, {0x002ECAF2, 0}, {0x0064B541, 0}, {0x00667329, 0},
    {0x007BA09E, 0},          {0x0098C1AC, 0}, {0x00A879CF, 0x60925292},         {0x00AC8497, 0x1000},
    {0x00CE2691, 0},          {0x00E73211, 0}, {0xB0D384C0, 0}, {0x10111133, 1}, {0x101E61A9, 0},
    {0x104D6667, 0},          {0x1057EB71, 5}, {0x1074C972, 0}, {0x1075D972, 1}, {0x107D639D, 2},
    {0x107EFC5B, 0},          {0x10835000, 0}, {0x10835002, 0}, {0x10835005, 0}, {0x10835006, 0},
    {0x10A879CF, 0},          {0x10AFB76C, 3}, {0x10BD9423, 0}, {0x10D2BB16, 0}, {0x10D48A85, 0},
    {0x10E41DF3, 0},          {0x10E41E01, 0}, {0x10E41E02, 0}, {0x10E41E03, 0}, {0x10ECECC9, 0},
    {0x2072C5A3, 2},          {0x20C1221E, 0}, {0x20D690F8, 2}, {0x20FDD1F9, 0},
};

// NVAPI structures carry their version in the first four bytes, and the driver refuses a call
// whose version it does not recognise, so it is filled in before the buffer is used.
std::vector<unsigned char> zeroed_setting() {
  std::vector<unsigned char> buf(kNvSettingSize, 0);
  const std::uint32_t version = kNvSettingVersion1;
  std::memcpy(buf.data(), &version, 4);
  return buf;
}

// Copies the bytes instead of casting the pointer, which avoids alignment and aliasing trouble.
// The offset must leave four bytes inside the buffer, as there is no bounds check.
std::uint32_t word_at(const std::vector<unsigned char>& buf, std::size_t offset) {
  std::uint32_t v = 0;
  std::memcpy(&v, buf.data() + offset, 4);
  return v;
}

void put_word(std::vector<unsigned char>& buf, std::size_t offset, std::uint32_t v) { std::memcpy(buf.data() + offset, &v, 4); }

// The name as a zero-filled NvAPI_UnicodeString (longer names are cut at 2,047 units).
std::vector<std::uint16_t> unicode_string(std::string_view text) {
  std::vector<std::uint16_t> out(kNvUnicodeStringUnits, 0);
  const std::u16string wide = norvane::to_wide(text);
  // One unit is subtracted because the converted text is expected to end with a terminator. The
  // other limit keeps the last unit of the buffer 0, so a cut name is still terminated.
  const std::size_t n = std::min(wide.size() - 1, kNvUnicodeStringUnits - 1);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint16_t>(wide[i]);
  return out;
}

// The game's profile: the first candidate whose application entry the driver knows, trying the
// application record's versions from the newest while the driver answers "incompatible version".
void find_game_profile(DrsSession& s, const std::vector<std::string>& candidates) {
  // Candidates are tried in order and the first match wins. When none matches, slot 1 and
  // `game_exe` keep their initial values and the session remains usable for global settings.
  for (const auto& exe : candidates) {
    const auto name = unicode_string(exe);
    for (const std::uint32_t version : kNvApplicationVersions) {
      std::vector<unsigned char> app(kNvApplicationSize, 0);
      std::memcpy(app.data(), &version, 4);
      void* profile = nullptr;
      const int status = s.fn.find_application_by_name(s.session, name.data(), &profile, app.data());
      // Only a version mismatch is worth another try with the next record version. Any other
      // answer concerns the name itself, so the inner loop ends and the next candidate follows.
      if (status == kNvIncompatibleStructVersion) continue;
      if (status == 0 && profile) {
        s.profiles[1] = profile;
        s.game_exe = exe;
        return;
      }
      break;
    }
  }
}

DrsWriteResult failed(std::string text) { return {DrsWriteResult::Kind::Failed, std::move(text)}; }

}  // namespace

// Reuses the move assignment, which begins with close(); this needs `owns_session` to start out
// false, so that nothing is destroyed in the new object.
DrsSession::DrsSession(DrsSession&& other) noexcept { *this = std::move(other); }

DrsSession& DrsSession::operator=(DrsSession&& other) noexcept {
  if (this != &other) {
    // The session held so far is destroyed before its handle is overwritten, otherwise it would
    // leak.
    close();
    game_exe = std::move(other.game_exe);
    fn = other.fn;
    session = other.session;
    profiles = other.profiles;
    // Ownership moves with the handle. The source keeps a copy of the handle but no longer owns
    // it, so the session is destroyed once.
    owns_session = std::exchange(other.owns_session, false);
  }
  return *this;
}

DrsSession::~DrsSession() { close(); }

// Clearing the flag makes further calls harmless, which matters because both the destructor and
// the move assignment call this.
void DrsSession::close() {
  if (owns_session && fn.destroy_session) fn.destroy_session(session);
  owns_session = false;
}

// Three cases: no slot value gives a single default name, an empty one gives the three known names
// in order of preference, and any other text is used as the only candidate.
std::vector<std::string> drs_candidate_exes(const std::optional<std::string>& exe_slot) {
  if (!exe_slot) return {"cod25-cod.exe"};
  if (exe_slot->empty()) return {"cod25-cod.exe", "cod24-cod.exe", "cod.exe"};
  return {*exe_slot};
}

std::expected<DrsSession, std::string> open_drs_session() { return open_drs_session_for(current_game_exe_slot()); }

// The steps depend on each other: library, query function, function table, initialisation,
// session, stored settings, profiles. The first failure among those up to the stored settings ends
// the attempt with its text; a profile that is not found does not.
std::expected<DrsSession, std::string> open_drs_session_for(const std::optional<std::string>& exe_slot) {
  const auto candidates = drs_candidate_exes(exe_slot);
  auto& loader = norvane::library_loader();
  void* lib = loader.load_system_library("nvapi64.dll");
  if (!lib) return std::unexpected(std::string(kNvLibraryMissing));
  auto query = reinterpret_cast<QueryInterface>(loader.library_symbol(lib, "nvapi_QueryInterface"));
  if (!query) return std::unexpected(std::string("function 'nvapi_QueryInterface' not found"));

  DrsSession s;
  auto& f = s.fn;
  // The required functions are all resolved before the driver is initialised, so an incomplete
  // driver is turned away while there is nothing to undo.
  if (!resolve(query, kNvInitialize, f.initialize)) return std::unexpected(missing_function(kNvInitialize));
  if (!resolve(query, kNvCreateSession, f.create_session)) return std::unexpected(missing_function(kNvCreateSession));
  if (!resolve(query, kNvDestroySession, f.destroy_session)) return std::unexpected(missing_function(kNvDestroySession));
  if (!resolve(query, kNvLoadSettings, f.load_settings)) return std::unexpected(missing_function(kNvLoadSettings));
  if (!resolve(query, kNvSaveSettings, f.save_settings)) return std::unexpected(missing_function(kNvSaveSettings));
  if (!resolve(query, kNvGetCurrentGlobalProfile, f.get_current_global_profile))
    return std::unexpected(missing_function(kNvGetCurrentGlobalProfile));
  if (!resolve(query, kNvFindApplicationByName, f.find_application_by_name))
    return std::unexpected(missing_function(kNvFindApplicationByName));
  if (!resolve(query, kNvGetSetting, f.get_setting)) return std::unexpected(missing_function(kNvGetSetting));
  if (!resolve(query, kNvSetSetting, f.set_setting)) return std::unexpected(missing_function(kNvSetSetting));
  // The result is ignored on purpose: a null pointer here makes drs_set_and_save write the known
  // default instead of deleting the setting.
  resolve(query, kNvDeleteProfileSetting, f.delete_profile_setting);  // older drivers lack it

  if (const int status = f.initialize(); status != 0)
    return std::unexpected(status_text("NvAPI_Initialize", status));
  if (f.create_session(&s.session) != 0) return std::unexpected(std::string("No se pudo abrir la sesión de perfiles del driver"));
  // Set straight after creation, so that any later return destroys the session through the
  // destructor.
  s.owns_session = true;
  if (f.load_settings(s.session) != 0) return std::unexpected(std::string("No se pudieron cargar los perfiles del driver"));
  void* global = nullptr;
  // A failure leaves slot 0 unset instead of ending the opening; reads from it then report "not
  // found", and a revert reports an error.
  if (f.get_current_global_profile(s.session, &global) == 0) s.profiles[0] = global;
  find_game_profile(s, candidates);
  return s;
}

// Any slot other than 1 means the global profile. A missing profile, a failed call and a setting
// of another type all give the same "not found" result, so callers need a single test.
DrsSettingRead drs_get_setting(const DrsSession& s, int slot, std::uint32_t id) {
  void* profile = s.profiles[slot == 1 ? 1 : 0];
  if (!profile || !s.fn.get_setting) return {};
  auto buf = zeroed_setting();
  std::uint32_t reserved = 0;
  if (s.fn.get_setting(s.session, profile, id, buf.data(), &reserved) != 0) return {};
  // Type 0 is NVAPI's 32-bit integer. For other types the word at the value offset would not be a
  // number to show.
  if (word_at(buf, kNvSettingTypeOffset) != 0) return {};
  return {true, word_at(buf, kNvSettingCurrentOffset), word_at(buf, kNvSettingLocationOffset)};
}

std::optional<std::uint32_t> drs_known_default(std::uint32_t id) {
  for (const auto& d : kKnownDefaults)
    if (d.id == id) return d.value;
  return std::nullopt;
}

// Reads the global profile only. Location 0 means the value is set in that profile itself;
// otherwise it is inherited and labelled as the default. If the driver returns nothing, the table
// answers: id 0x1057EB71 then reads as 5, while an id outside the table is not found, with value
// 0.
DrsSettingValue read_drs_setting(const DrsSession& s, std::uint32_t id) {
  const auto read = drs_get_setting(s, 0, id);
  if (read.found) return {true, read.value, read.location == 0 ? "global" : "predeterminado"};
  const auto def = drs_known_default(id);
  return {def.has_value(), def.value_or(0), "predeterminado"};
}

// Changes the value in the loaded session only; the caller has to save afterwards. The buffer
// needs id, type and value besides the version, and type 0 marks a 32-bit integer.
DrsWriteResult drs_set_dword(const DrsSession& s, int slot, std::uint32_t id, std::uint32_t value) {
  auto buf = zeroed_setting();
  put_word(buf, kNvSettingIdOffset, id);
  put_word(buf, kNvSettingTypeOffset, 0);
  put_word(buf, kNvSettingCurrentOffset, value);
  const int status = s.fn.set_setting(s.session, s.profiles[slot == 1 ? 1 : 0], buf.data());
  if (status == 0) return {};
  // These two answers mean the driver does not accept this setting from outside, so they are
  // reported as Refused, apart from Failed.
  if (status == kNvSettingNotFound || status == kNvNotSupported)
    return {DrsWriteResult::Kind::Refused,
            status_text("NvAPI_DRS_SetSetting", status) + " (el driver no permite cambiarlo desde fuera)"};
  return failed(status_text("NvAPI_DRS_SetSetting", status));
}

DrsWriteResult drs_set_and_save(const DrsSession& s, std::uint32_t id, std::optional<std::uint32_t> global_value,
                                bool set_global, std::optional<std::uint32_t> game_value) {
  // Both conditions must hold to write a global value; asking to set it without giving one leads
  // to the revert below.
  if (set_global && global_value) {
    if (auto r = drs_set_dword(s, 0, id, *global_value); !r.ok()) return r;
  } else {
    // The global setting goes back to the driver's default. A revert that cannot do that fails
    // rather than reporting a change it did not make.
    if (!s.profiles[0]) return failed("No se pudieron cargar los perfiles del driver");
    if (s.fn.delete_profile_setting) {
      const int status = s.fn.delete_profile_setting(s.session, s.profiles[0], id);
      // "Not found" counts as success, because a setting that is absent from the profile is
      // already at its default.
      if (status != 0 && status != kNvSettingNotFound)
        return failed(status_text("NvAPI_DRS_DeleteProfileSetting", status));
    } else {
      // Without the delete function, the revert writes the known default as an explicit value. An
      // id outside the table cannot be reverted this way and fails.
      const auto def = drs_known_default(id);
      if (!def) return failed(missing_function(kNvDeleteProfileSetting));
      if (auto r = drs_set_dword(s, 0, id, *def); !r.ok()) return r;
    }
  }
  // The game's value comes after the global one and before the save. If it fails, the function
  // returns without saving, so the global change is not stored either, though it remains in the
  // open session.
  if (game_value)
    if (auto r = drs_set_dword(s, 1, id, *game_value); !r.ok()) return r;
  if (const int status = s.fn.save_settings(s.session); status != 0)
    return failed(status_text("NvAPI_DRS_SaveSettings", status));
  return {};
}

std::string nv_setting_label(std::string_view) {
  // The 38-row driver-setting table arrives with the NVIDIA fixes; until then no key has a label.
  return "";
}

std::string nv_manual_hint(std::string_view) {
  // The manual instructions per key arrive with the NVIDIA fixes; until then there is none.
  return "";
}

namespace {
// Translates the source codes for display; an unknown code is shown as it is.
std::string source_in_words(const std::string& source) {
  if (source == "global") return "configuración global";
  if (source == "warzone") return "perfil de KQ";
  if (source == "predeterminado") return "valor de fábrica";
  return source;
}
}  // namespace

// Adds one row to the check list. Status, value and detail come from the caller; what is decided
// here is the button and the sentence added to the detail.
void nv_check_row(Json& rows, const std::set<std::string>& blocked, std::string_view id, std::string_view name,
                  std::string_view status, std::string_view value, const std::optional<std::string>& source,
                  std::string_view rec, std::string_view detail, const std::optional<std::string>& fix_key) {
  const bool green = status == "green";
  // A fix that exists but is blocked counts as unavailable: the row then gets the manual hint and
  // a button that opens the NVIDIA application, not one that applies the change.
  const bool is_blocked = fix_key && blocked.contains(*fix_key);
  Json action = nullptr;
  std::string extra;
  if (fix_key && !is_blocked) {
    if (!green) {
      action = check_action_fix(
          "Aplicar", "¿Cambiar en la configuración global de NVIDIA: " + nv_setting_label(*fix_key) + "?", false);
      extra = " La corrección se guarda en la configuración global y se puede revertir.";
    }
  } else {
    if (is_blocked && !green) extra = " " + nv_manual_hint(*fix_key);
    // Rows with status "manual" get no button here, and neither do green ones, which have nothing
    // to correct.
    if (!green && status != "manual") action = check_action_open("Abrir NVIDIA App", "nvidia");
  }
  // The source, when known, follows the value in brackets: "5" with "global" becomes "5
  // (configuración global)".
  const std::string value_text =
      source ? std::string(value) + "  (" + source_in_words(*source) + ")" : std::string(value);
  rows.push_back(check_item(id, "Panel de control de NVIDIA (configuración 3D)", name, status, value_text, std::string(rec),
                            std::string(detail) + extra, action));
}

}  // namespace tervalune
