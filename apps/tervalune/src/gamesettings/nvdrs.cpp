/*
 * Reads and writes NVIDIA driver settings through NVAPI's profile sessions, for the program's
 * fixes, their undo and the rows that show them. open_drs_session loads the library, resolves its
 * functions by id and fills two profile slots: 0 for the global profile, 1 for the game's. A write
 * changes the session and lasts once save_settings succeeds. apply_nv_fix records each old value
 * before writing and returns the records as history items, which revert_nv_change later replays in
 * a new session. Settings that the driver refuses are remembered in a JSON file, and nv_check_row
 * then offers manual steps instead of a button.
 */
#include "gamesettings/nvdrs.h"

#include <atomic>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <utility>

#include "base/app.h"
#include "base/checkdefs.h"
#include "base/history.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/process/dynlib.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

namespace tervalune {

namespace fs = std::filesystem;

namespace {

using QueryInterface = void* (*)(unsigned int id);

// NVAPI hands out its functions by numeric id through one exported entry point, and a null pointer
// means that this driver lacks the function. The caller's field type decides the signature of the
// cast, so the id and the field must belong together.
template <typename Fn>
bool resolve(QueryInterface query, std::uint32_t id, Fn& out) {
  out = reinterpret_cast<Fn>(query(id));
  return out != nullptr;
}

std::string missing_function(std::uint32_t id) {
  // The longest text is "0x" with eight digits and the terminator, 11 bytes.
  char hex[16];
  std::snprintf(hex, sizeof hex, "%#x", static_cast<unsigned>(id));
  return std::string("NVAPI no expone la función ") + hex;
}

std::string status_text(const char* call, int status) { return std::string(call) + " devolvió " + norvane::format_int(status); }

// The driver's defaults of the settings the program rates (the 38 ids of its driver-setting table).
struct KnownDefault {
  std::uint32_t id, value;
};
// Consulted in two cases: to name a value when the global profile yields none, and to write the
// default by hand when the driver has no delete function.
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

// NVAPI reads the structure's version from its first four bytes and rejects one that it does not
// know, so the version must be in place before the buffer is passed. The rest stays zero.
std::vector<unsigned char> zeroed_setting() {
  std::vector<unsigned char> buf(kNvSettingSize, 0);
  const std::uint32_t version = kNvSettingVersion1;
  std::memcpy(buf.data(), &version, 4);
  return buf;
}

// Copies the bytes instead of casting the pointer, which avoids alignment and aliasing trouble.
// The offset is not checked: offset + 4 must lie within the buffer.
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
  // The last unit of the wide text is its terminator and is not counted. The cap keeps at least
  // one zero at the end of the array, so the driver finds the end of a cut name too.
  const std::size_t n = std::min(wide.size() - 1, kNvUnicodeStringUnits - 1);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint16_t>(wide[i]);
  return out;
}

// The game's profile: the first candidate whose application entry the driver knows, trying the
// application record's versions from the newest while the driver answers "incompatible version".
void find_game_profile(DrsSession& s, const std::vector<std::string>& candidates) {
  // Order is preference: the first name that is found ends the search. If none is found, slot 1
  // and game_exe are left as they were, and opening the session still succeeds.
  for (const auto& exe : candidates) {
    const auto name = unicode_string(exe);
    for (const std::uint32_t version : kNvApplicationVersions) {
      std::vector<unsigned char> app(kNvApplicationSize, 0);
      std::memcpy(app.data(), &version, 4);
      void* profile = nullptr;
      const int status = s.fn.find_application_by_name(s.session, name.data(), &profile, app.data());
      // The driver rejected the record's layout, not the name, so the same name is tried with the
      // next version.
      if (status == kNvIncompatibleStructVersion) continue;
      if (status == 0 && profile) {
        s.profiles[1] = profile;
        s.game_exe = exe;
        return;
      }
      // Any other answer is about the name itself, so further versions would not help and the next
      // candidate is tried.
      break;
    }
  }
}

DrsWriteResult failed(std::string text) { return {DrsWriteResult::Kind::Failed, std::move(text)}; }

}  // namespace

DrsSession::DrsSession(DrsSession&& other) noexcept { *this = std::move(other); }

// The session already held is destroyed before the new one is taken over. Exchanging the flag
// leaves the source without ownership, so its destructor does not destroy a session that now
// belongs here.
DrsSession& DrsSession::operator=(DrsSession&& other) noexcept {
  if (this != &other) {
    close();
    game_exe = std::move(other.game_exe);
    fn = other.fn;
    session = other.session;
    profiles = other.profiles;
    owns_session = std::exchange(other.owns_session, false);
  }
  return *this;
}

DrsSession::~DrsSession() { close(); }

// Can be called repeatedly: the flag is cleared after the first call, so the driver's session is
// destroyed once. Both the destructor and move assignment rely on it.
void DrsSession::close() {
  if (owns_session && fn.destroy_session) fn.destroy_session(session);
  owns_session = false;
}

// ---- The current game's executable slot: the text under its lock, the known flag read without it.

namespace {
// Protects g_exe. The separate flag tells "not looked up yet" from "looked up and empty", a
// difference that drs_candidate_exes acts on.
std::mutex g_exe_lock;
std::string g_exe;
std::atomic<bool> g_exe_known{false};
}  // namespace

bool set_current_game_exe(const std::string& exe) {
  {
    std::lock_guard lock(g_exe_lock);
    g_exe = exe;
  }
  // Raised after the text is stored, so a reader that sees the flag also finds the text. Returns
  // whether a value had been set before.
  return g_exe_known.exchange(true);
}

std::optional<std::string> current_game_exe_slot() {
  if (!g_exe_known.load()) return std::nullopt;
  std::lock_guard lock(g_exe_lock);
  return g_exe;
}

void current_game_exe_reset_for_tests() {
  std::lock_guard lock(g_exe_lock);
  g_exe.clear();
  g_exe_known = false;
}

// Three cases: an unset slot gives the one default name, a slot set to empty gives the three known
// names in order, and a name in the slot is used alone.
std::vector<std::string> drs_candidate_exes(const std::optional<std::string>& exe_slot) {
  if (!exe_slot) return {"cod25-cod.exe"};
  if (exe_slot->empty()) return {"cod25-cod.exe", "cod24-cod.exe", "cod.exe"};
  return {*exe_slot};
}

std::expected<DrsSession, std::string> open_drs_session() { return open_drs_session_for(current_game_exe_slot()); }

// Each step needs the one before it: the library, its query function, the resolved functions,
// initialisation, the session, the loaded settings and finally the profiles. A failure at any step
// before the profiles returns its text.
std::expected<DrsSession, std::string> open_drs_session_for(const std::optional<std::string>& exe_slot) {
  const auto candidates = drs_candidate_exes(exe_slot);
  auto& loader = norvane::library_loader();
  void* lib = loader.load_system_library("nvapi64.dll");
  if (!lib) return std::unexpected(std::string(kNvLibraryMissing));
  auto query = reinterpret_cast<QueryInterface>(loader.library_symbol(lib, "nvapi_QueryInterface"));
  if (!query) return std::unexpected(std::string("function 'nvapi_QueryInterface' not found"));

  DrsSession s;
  auto& f = s.fn;
  // Every function up to set_setting is required, and the session is refused with the id of the
  // first one missing. Later code can therefore call them without a null test.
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
  resolve(query, kNvDeleteProfileSetting, f.delete_profile_setting);  // older drivers lack it

  if (const int status = f.initialize(); status != 0)
    return std::unexpected(status_text("NvAPI_Initialize", status));
  if (f.create_session(&s.session) != 0) return std::unexpected(std::string("No se pudo abrir la sesión de perfiles del driver"));
  // Set right after the creation succeeds, so that a return further down, such as a failed load,
  // destroys the session through the destructor.
  s.owns_session = true;
  if (f.load_settings(s.session) != 0) return std::unexpected(std::string("No se pudieron cargar los perfiles del driver"));
  void* global = nullptr;
  // A missing global profile is no error here: slot 0 stays null, reads then report nothing found,
  // and the reset branch of drs_set_and_save refuses to go on.
  if (f.get_current_global_profile(s.session, &global) == 0) s.profiles[0] = global;
  find_game_profile(s, candidates);
  return s;
}

DrsSettingRead drs_get_setting(const DrsSession& s, int slot, std::uint32_t id) {
  // Any slot number other than 1 means the global profile.
  void* profile = s.profiles[slot == 1 ? 1 : 0];
  if (!profile || !s.fn.get_setting) return {};
  auto buf = zeroed_setting();
  std::uint32_t reserved = 0;
  if (s.fn.get_setting(s.session, profile, id, buf.data(), &reserved) != 0) return {};
  // Type 0 is NVAPI's 32-bit integer. Strings and binary values are reported as not found, because
  // the word at the value offset would not be a number of this kind.
  if (word_at(buf, kNvSettingTypeOffset) != 0) return {};
  return {true, word_at(buf, kNvSettingCurrentOffset), word_at(buf, kNvSettingLocationOffset)};
}

std::optional<std::uint32_t> drs_known_default(std::uint32_t id) {
  for (const auto& d : kKnownDefaults)
    if (d.id == id) return d.value;
  return std::nullopt;
}

// Location 0 means that the value is stored in the queried profile itself; other locations are
// inherited or built in and are called "predeterminado". When the driver yields nothing, the known
// default is used, and an id outside that table comes back with has_value false and value 0.
DrsSettingValue read_drs_setting(const DrsSession& s, std::uint32_t id) {
  const auto read = drs_get_setting(s, 0, id);
  if (read.found) return {true, read.value, read.location == 0 ? "global" : "predeterminado"};
  const auto def = drs_known_default(id);
  return {def.has_value(), def.value_or(0), "predeterminado"};
}

// Changes the open session alone; the caller must call save_settings for the change to last.
DrsWriteResult drs_set_dword(const DrsSession& s, int slot, std::uint32_t id, std::uint32_t value) {
  auto buf = zeroed_setting();
  put_word(buf, kNvSettingIdOffset, id);
  put_word(buf, kNvSettingTypeOffset, 0);
  put_word(buf, kNvSettingCurrentOffset, value);
  const int status = s.fn.set_setting(s.session, s.profiles[slot == 1 ? 1 : 0], buf.data());
  if (status == 0) return {};
  // Kept apart from other failures because apply_nv_fix turns a refusal into a lasting mark on the
  // fix, while a plain failure can be tried again.
  if (status == kNvSettingNotFound || status == kNvNotSupported)
    return {DrsWriteResult::Kind::Refused,
            status_text("NvAPI_DRS_SetSetting", status) + " (el driver no permite cambiarlo desde fuera)"};
  return failed(status_text("NvAPI_DRS_SetSetting", status));
}

// Restores the global value, then the game's if one is given, and saves once at the end. An error
// before that returns without saving. The global value is written when both set_global and a value
// are present; with value 5 and set_global false, the 5 is ignored and the setting is removed from
// the profile.
DrsWriteResult drs_set_and_save(const DrsSession& s, std::uint32_t id, std::optional<std::uint32_t> global_value,
                                bool set_global, std::optional<std::uint32_t> game_value) {
  if (set_global && global_value) {
    if (auto r = drs_set_dword(s, 0, id, *global_value); !r.ok()) return r;
  } else {
    // The global setting goes back to the driver's default. A revert that cannot do that fails
    // rather than reporting a change it did not make.
    if (!s.profiles[0]) return failed("No se pudieron cargar los perfiles del driver");
    if (s.fn.delete_profile_setting) {
      const int status = s.fn.delete_profile_setting(s.session, s.profiles[0], id);
      // "Not found" counts as success: the profile does not hold the setting, which is the state
      // wanted.
      if (status != 0 && status != kNvSettingNotFound)
        return failed(status_text("NvAPI_DRS_DeleteProfileSetting", status));
    } else {
      // Without the delete function, the default is written as an explicit value. An id outside
      // the table has no known default, so the revert fails instead of guessing.
      const auto def = drs_known_default(id);
      if (!def) return failed(missing_function(kNvDeleteProfileSetting));
      if (auto r = drs_set_dword(s, 0, id, *def); !r.ok()) return r;
    }
  }
  if (game_value)
    if (auto r = drs_set_dword(s, 1, id, *game_value); !r.ok()) return r;
  if (const int status = s.fn.save_settings(s.session); status != 0)
    return failed(status_text("NvAPI_DRS_SaveSettings", status));
  return {};
}

const std::vector<NvDriverSetting>& nv_driver_settings() {
  // Built at the first call and constant afterwards, so the row pointers given out by
  // find_nv_setting stay valid while the program runs.
  static const std::vector<NvDriverSetting> table = [] {
    std::vector<NvDriverSetting> rows;
    for (const CheckFix& fix : kCheckFixes)
      if (fix.run == FixRun::NvDriver) rows.push_back({fix.id, {fix.nv.begin(), fix.nv.end()}, fix.text});
    return rows;
  }();
  return table;
}

const NvDriverSetting* find_nv_setting(std::string_view key) {
  for (const auto& row : nv_driver_settings())
    if (row.key == key) return &row;
  return nullptr;
}

std::string nv_setting_label(std::string_view key) {
  const NvDriverSetting* row = find_nv_setting(key);
  return row ? std::string(row->label) : std::string();
}

std::string nv_value_name(std::uint32_t value) {
  if (value == 0) return "Use 3D app setting (Default)";
  // 1 gives "Preset A" and 26 gives "Preset Z"; 27 is past the letters and reads "Valor 0x1b".
  // From 0xFFFF00 up the last text applies.
  if (value <= 26) return std::string("Preset ") + static_cast<char>('A' + value - 1);
  if (value < 0xFFFF00) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(value));
    return std::string("Valor ") + hex;
  }
  return "Recommended / Latest";
}

std::string nv_manual_hint(std::string_view key) {
  if (key == "nv_lowlat")
    return "Tu driver no deja cambiarlo desde fuera: hazlo a mano. Panel de control de NVIDIA (clic derecho en el "
           "escritorio) → Administrar la configuración 3D → pestaña Configuración global → «Modo de baja latencia» → "
           "Ultra → Aplicar. (En la NVIDIA App: Gráficos → Configuración global → Modo de baja latencia → Ultra.)";
  if (key == "nv_photo")
    return "Apágalo en la NVIDIA App: Configuración → Funciones → «Filtros de juego y modo foto» (también en la "
           "superposición: Alt+Z → ⚙ → Funciones). Reinicia el juego después.";
  if (key == "nv_bgfrl")
    return "Tu driver no deja cambiarlo desde fuera: hazlo a mano. Panel de control de NVIDIA (clic derecho en el "
           "escritorio) → Administrar la configuración 3D → pestaña Configuración global → «Velocidad máxima de "
           "fotogramas de aplicaciones en segundo plano» → Activado → 20 FPS → Aceptar → Aplicar. (En la NVIDIA App: "
           "Gráficos → Configuración global → la misma opción.)";
  return "Tu driver no deja cambiar este ajuste desde fuera de la NVIDIA App: cámbialo ahí y reinicia el juego.";
}

// ---- Fixes, blocked settings, revert ---------------------------------------------------------

namespace {

// Makes the read, change and write in mark_nv_blocked one step, so that two marks made at once do
// not lose each other.
std::mutex g_blocked_lock;

fs::path blocked_path() { return norvane::data_dir() / "nv_bloqueados.json"; }

// A missing or unreadable file, or one that holds no array, counts as nothing blocked; entries
// that are not text are skipped.
std::set<std::string> read_blocked_file() {
  std::set<std::string> keys;
  const auto doc = norvane::read_json_file(blocked_path());
  if (!doc || !doc->is_array()) return keys;
  for (const auto& v : *doc)
    if (v.is_string()) keys.insert(v.get<std::string>());
  return keys;
}

// ["a", "b"]: the keys sorted by their bytes, JSON-quoted, joined by ", ".
std::string blocked_file_text(const std::set<std::string>& keys) {
  std::string text = "[";
  for (const auto& k : keys) {
    // The text is longer than its opening bracket once a key has been written, so the first key
    // gets no separator.
    if (text.size() > 1) text += ", ";
    text += norvane::dump_compact(Json(k));
  }
  return text + "]";
}

// One change record: the global profile's value before the change and whether the profile held it.
Json change_record(const DrsSession& s, std::uint32_t id) {
  // Must run before the write, or the record would hold the new value. A value from the defaults
  // has global_set false, so undoing it removes the setting instead of storing that number. "app"
  // is null because a fix touches the global profile alone.
  const DrsSettingValue before = read_drs_setting(s, id);
  return Json{{"sid", id},
              {"value", before.has_value ? Json(before.value) : Json(nullptr)},
              {"global_set", before.source == "global"},
              {"app", nullptr}};
}

// Puts one record back (the result does not matter: this is already the failure path).
void put_back(const DrsSession& s, const Json& record) {
  // Expects a record made by change_record: the members are read without checking that they exist.
  // Records from the history go through uint32_member instead.
  const Json& v = record["value"];
  (void)drs_set_and_save(s, record["sid"].get<std::uint32_t>(),
                         v.is_number_unsigned() ? std::optional(v.get<std::uint32_t>()) : std::nullopt,
                         record["global_set"].get<bool>(), std::nullopt);
}

// Backwards order matters when an id occurs twice: its oldest record is put back last, so the
// value from before the whole fix is the one that stays.
void put_back_newest_first(const DrsSession& s, const Json& records) {
  for (auto it = records.rbegin(); it != records.rend(); ++it) put_back(s, *it);
}

// A record's integer member as a setting value; nothing when absent, not an integer or too wide.
std::optional<std::uint32_t> uint32_member(const Json& record, const char* key) {
  if (!record.is_object()) return std::nullopt;
  const auto it = record.find(key);
  if (it == record.end() || !it->is_number_integer()) return std::nullopt;
  // JSON integers may be held as unsigned or signed, and each kind gets its own range test so that
  // no cast wraps: 4294967296 and -1 both give nothing.
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v <= 0xFFFFFFFFu) return static_cast<std::uint32_t>(v);
    return std::nullopt;
  }
  const auto v = it->get<std::int64_t>();
  if (v >= 0 && v <= 0xFFFFFFFF) return static_cast<std::uint32_t>(v);
  return std::nullopt;
}

}  // namespace

std::set<std::string> load_nv_blocked() { return read_blocked_file(); }

void mark_nv_blocked(std::string_view key, bool blocked) {
  std::lock_guard lock(g_blocked_lock);
  std::set<std::string> keys = read_blocked_file();
  const bool present = keys.contains(std::string(key));
  // Nothing to change, so the file is not rewritten; apply_nv_fix clears the mark after every
  // success, and most often there is none.
  if (present == blocked) return;
  if (blocked)
    keys.insert(std::string(key));
  else
    keys.erase(std::string(key));
  // An error in creating the folder or saving the file is ignored: the mark is then not stored,
  // but the fix's own result is unaffected.
  std::error_code ec;
  fs::create_directories(norvane::data_dir(), ec);
  const fs::path path = blocked_path();
  (void)norvane::save_text_atomic(path, blocked_file_text(keys), norvane::temp_path_for(path));
}

// Works pair by pair: note the old value, write, save. Either every pair is applied and its record
// returned, or the pairs already saved are put back as far as the driver allows and the items come
// back empty.
NvApplyResult apply_nv_fix(std::string_view key) {
  const NvDriverSetting* row = find_nv_setting(key);
  if (!row) return {NvApplyResult::Kind::Failed, "Corrección desconocida.", Json::array()};
  auto session = open_drs_session();
  if (!session) return {NvApplyResult::Kind::Failed, session.error(), Json::array()};
  const DrsSession& s = *session;
  Json items = Json::array();
  for (const auto& [id, value] : row->pairs) {
    Json record = change_record(s, id);
    const DrsWriteResult write = drs_set_dword(s, 0, id, value);
    if (write.ok()) {
      const int status = s.fn.save_settings(s.session);
      if (status == 0) {
        // Added after the save has succeeded, so items lists just the pairs that are in force and
        // need undoing on a later failure.
        items.push_back(std::move(record));
        continue;
      }
      // The unsaved write is still in the session and the next save would keep it: it goes back
      // first, then the pairs saved before it.
      put_back(s, record);
      put_back_newest_first(s, items);
      return {NvApplyResult::Kind::Failed, status_text("NvAPI_DRS_SaveSettings", status), Json::array()};
    }
    const bool refused = write.kind == DrsWriteResult::Kind::Refused;
    // Remembered across runs, so that nv_check_row shows the manual steps for this key.
    if (refused) mark_nv_blocked(key, true);
    // The current pair's write did not take effect, so its record is left out and the earlier ones
    // alone are undone.
    put_back_newest_first(s, items);
    return {refused ? NvApplyResult::Kind::Refused : NvApplyResult::Kind::Failed, write.text, Json::array()};
  }
  // A success removes an old mark, so a driver that now accepts the setting gets its button back.
  mark_nv_blocked(key, false);
  return {NvApplyResult::Kind::Applied, "Aplicado en la configuración global: " + std::string(row->label) + ".",
          std::move(items)};
}

// Each record is saved by itself, so an error stops the loop with the earlier records already
// restored. The session is opened before the records are looked at, so a driver problem is
// reported even for an empty list.
std::expected<int, std::string> revert_nv_change(const Json& records) {
  auto session = open_drs_session();
  if (!session) return std::unexpected(session.error());
  int restored = 0;
  if (!records.is_array()) return restored;
  for (const auto& record : records) {
    const auto sid = uint32_member(record, "sid");
    if (!sid) return std::unexpected(std::string("'sid'"));
    // A record without "global_set" counts as set: its value is written back if there is one, and
    // without a value the setting returns to the default.
    bool global_set = true;
    if (record.contains("global_set")) global_set = norvane::json_truthy(record["global_set"]);
    const DrsWriteResult r =
        drs_set_and_save(*session, *sid, uint32_member(record, "value"), global_set, uint32_member(record, "app"));
    if (!r.ok()) return std::unexpected(r.text);
    ++restored;
  }
  return restored;
}

// Accepts a record when its id belongs to one of the program's own fixes, which keeps history
// entries from naming arbitrary driver settings.
bool nv_record_ok(const Json& record) {
  if (!record.is_object()) return false;
  const auto sid = uint32_member(record, "sid");
  if (!sid) return false;
  for (const NvDriverSetting& row : nv_driver_settings())
    for (const NvSettingPair& pair : row.pairs)
      if (pair.id == *sid) return true;
  return false;
}

std::vector<ChangeWords> describe_nv_record(const Json& record) {
  if (!record.is_object()) return {};
  const auto sid = uint32_member(record, "sid");
  if (!sid) return {};
  for (const NvDriverSetting& row : nv_driver_settings())
    for (const NvSettingPair& pair : row.pairs) {
      if (pair.id != *sid) continue;
      // The row's label says the setting and, after the arrow, the value the fix gives it.
      const std::string_view label = row.label;
      // For "Modo → Ultra" the label becomes "Modo" and the new value "Ultra". Without an arrow,
      // find gives npos and substr takes the whole text. The separator's length is taken in bytes,
      // as the arrow is several bytes in UTF-8.
      const std::size_t arrow = label.find(" → ");
      ChangeWords w;
      w.label = std::string(label.substr(0, arrow));
      if (arrow != std::string_view::npos) w.new_value = std::string(label.substr(arrow + std::string_view(" → ").size()));
      const auto before = uint32_member(record, "value");
      // A null value in the record means that neither the driver nor the defaults table knew one,
      // which is shown as not set.
      w.old_value = before ? norvane::format_uint(*before) : std::string("sin ajustar");
      return {w};
    }
  return {};
}

void attach_nvdrs(AppContext& app) {
  app.change_kinds->add("nv", ChangeKind{[](const Json& items, RevertPass&) { return revert_nv_change(items); }, {}, {},
                                         nv_record_ok, describe_nv_record});
}

namespace {
// A source without a wording of its own is shown as it came.
std::string source_in_words(const std::string& source) {
  if (source == "global") return "configuración global";
  if (source == "warzone") return "perfil de KQ";
  if (source == "predeterminado") return "valor de fábrica";
  return source;
}
}  // namespace

// Adds one row and picks its button. A fix that is not blocked gets "Aplicar" unless the row is
// already green. A blocked fix, or a row with no fix, can get a button that opens the NVIDIA App
// instead, and the blocked one also gets its manual hint.
void nv_check_row(Json& rows, const std::set<std::string>& blocked, std::string_view id, std::string_view name,
                  std::string_view status, std::string_view value, const std::optional<std::string>& source,
                  std::string_view rec, std::string_view detail, const CheckFix* fix) {
  const bool green = status == "green";
  const bool is_blocked = fix && blocked.contains(std::string(fix->id));
  Json action = nullptr;
  std::string extra;
  if (fix && !is_blocked) {
    if (!green) {
      action = check_action_fix(*fix, "Aplicar",
                                "¿Cambiar en la configuración global de NVIDIA: " + nv_setting_label(fix->id) + "?");
      extra = " La corrección se guarda en la configuración global y se puede revertir.";
    }
  } else {
    if (is_blocked && !green) extra = " " + nv_manual_hint(fix->id);
    // A "manual" row gets no button here, even when its fix is blocked; in that case it still
    // carries the hint.
    if (!green && status != "manual") action = check_action_open("Abrir NVIDIA App", "nvidia");
  }
  const std::string value_text =
      source ? std::string(value) + "  (" + source_in_words(*source) + ")" : std::string(value);
  rows.push_back(check_item(id, "Panel de control de NVIDIA (configuración 3D)", name, status, value_text, std::string(rec),
                            std::string(detail) + extra, action));
}

}  // namespace tervalune
