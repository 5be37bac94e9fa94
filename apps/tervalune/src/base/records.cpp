// Sealed records: the installation's key, the seals beside the records and inside their entries.
// Lock order: a record's own lock, then the key table's lock. The key table's lock is never held
// while a record's lock is taken (the first sealing of a folder's records takes none).
#include "base/records.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "norvane-core/datadir.h"
#include "norvane-core/files.h"
#include "norvane-core/numtext.h"
#include "norvane-core/secretfile.h"
#include "norvane-core/text.h"
#include "norvane-update/sha.h"

namespace tervalune {

namespace fs = std::filesystem;

namespace {

constexpr const char* kKeyFile = "sellos.clave";
constexpr const char* kSealSuffix = ".sello";
constexpr const char* kAsideSuffix = ".ajeno";
constexpr std::size_t kKeyBytes = 32;

// The files the elevated program acts on: what it undoes, restarts, reopens or puts back, and the
// settings and tables that decide what it closes or slows for play.
constexpr std::string_view kRecordFiles[] = {
    "historial_cambios.json",  // the change history (its events sealed one by one)
    "respaldo_cambios.json",   // the originals the fixes replaced
    "cerrar_al_jugar.json",    // services and programs the close pass ended for play
    "apps_modo_juego.json",    // the apps table: what is closed, paused or slowed for play
    "apps_frenadas.json",      // processes slowed for play
    "stream_afinidad.json",    // stream programs moved to the efficiency cores
    "windows_ligero.json",     // the slimming state: backups, services paused for play
    "onedrive_estado.json",    // OneDrive closed for play
    "notificaciones_estado.json",  // notifications silenced for play
    "ajustes.json",            // the settings, with what a start puts back (driver logging, GPU power)
    "bf6_ruta.json",           // where the game whose files the fixes write was found
};

// ---- The installation's key.

struct KeyTable {
  std::mutex lock;
  std::map<fs::path, std::string> by_folder;
  std::set<fs::path> told;  // folders whose key could not be read, made or protected, named once
};

KeyTable& key_table() {
  static KeyTable* table = new KeyTable;  // used by threads until the process ends
  return *table;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::optional<std::string> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

std::optional<std::string> key_of_file(const fs::path& file) {
  const auto text = norvane::read_secret_file(file);
  if (!text) return std::nullopt;
  auto key = from_hex(norvane::trim_space(*text));
  if (!key || key->size() != kKeyBytes) return std::nullopt;
  return key;
}

std::optional<std::string> fresh_key() {
  std::string key(kKeyBytes, '\0');
  if (!norvane::os_random_bytes(key.data(), key.size())) return std::nullopt;
  return key;
}

// Whether this disk keeps the private access list a secret file is made with: a file made with
// one reads back as private.
bool disk_keeps_private_lists(const fs::path& folder) {
  const fs::path probe = folder / ("sellos.prueba-" + norvane::random_u64());
  if (!norvane::create_secret_file(probe, "")) return false;
  const bool kept = norvane::secret_file_state(probe) == norvane::SecretFileState::Private;
  std::error_code ec;
  fs::remove(probe, ec);
  return kept;
}

std::string record_mac(std::string_view key, char cls, std::string_view name, std::string_view bytes);
void seal_as_found(const fs::path& folder, std::string_view key);

void tell_once(KeyTable& table, const fs::path& folder, const std::string& text) {
  if (table.told.insert(folder).second) norvane::log_line(text);
}

// The folder's key: read when it is a private file of this installation; else a new one is made
// and every record already there is sealed as Earlier. A key that others could read (made by an
// unelevated run) is replaced where the disk keeps access lists; on a disk that keeps none it is
// used as it is, and the log says once that the seals cannot be protected there. Without a key
// (one this process may not read, made by a more privileged run, or one it cannot make) nothing
// is vouched for and no record is written: another run's records are left exactly as they are.
std::optional<std::string> folder_key_locked(KeyTable& table, const fs::path& folder) {
  const fs::path file = folder / kKeyFile;
  switch (norvane::secret_file_state(file)) {
    case norvane::SecretFileState::Private:
      if (auto key = key_of_file(file)) return *key;
      break;
    case norvane::SecretFileState::Open:
      if (!disk_keeps_private_lists(folder)) {
        tell_once(table, folder, "Sellos de los registros: este disco no guarda permisos; la clave no se puede proteger");
        if (auto key = key_of_file(file)) return *key;
      }
      break;
    case norvane::SecretFileState::Unreadable:
      tell_once(table, folder, "Sellos de los registros: sin permiso para leer la clave; los registros no se aplican ni se guardan");
      return std::nullopt;
    case norvane::SecretFileState::Missing:
    case norvane::SecretFileState::NotAFile:
      break;
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  (void)norvane::remove_tree(file);  // a link is removed itself, never what it names
  const auto key = fresh_key();
  if (!key) {
    tell_once(table, folder, "Sellos de los registros: el sistema no dio números al azar; los registros no se aplican ni se guardan");
    return std::nullopt;
  }
  if (auto made = norvane::create_secret_file(file, to_hex(*key)); !made) {
    tell_once(table, folder,
              norvane::fill_placeholders(
                  "Sellos de los registros: no se pudo guardar la clave ({}); los registros no se aplican ni se guardan",
                  {made.error()}));
    return std::nullopt;
  }
  seal_as_found(folder, *key);
  return key;
}

std::optional<std::string> folder_key(const fs::path& given) {
  std::error_code ec;
  fs::path folder = fs::absolute(given, ec).lexically_normal();
  if (ec) folder = given.lexically_normal();
  KeyTable& table = key_table();
  std::lock_guard hold(table.lock);
  const auto it = table.by_folder.find(folder);
  if (it != table.by_folder.end()) return it->second;
  auto key = folder_key_locked(table, folder);
  if (key) table.by_folder.emplace(folder, *key);
  return key;
}

// ---- Seals.

std::string lower_name(const fs::path& path) { return norvane::ascii_lower(norvane::path_to_utf8(path.filename())); }

std::string record_mac(std::string_view key, char cls, std::string_view name, std::string_view bytes) {
  std::string message = "tervalune-sello/1\n";
  message += cls;
  message += '\n';
  message += name;
  message += '\n';
  message += bytes;
  const norvane::Sha256Digest d = norvane::hmac_sha256(key, message);
  return to_hex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

fs::path seal_path(const fs::path& record) {
  fs::path p = record;
  p += kSealSuffix;
  return p;
}

struct SealDoc {
  std::vector<std::string> own, earlier;
};

std::vector<std::string> hex_list(const Json& doc, const char* key) {
  std::vector<std::string> out;
  const auto it = doc.is_object() ? doc.find(key) : doc.end();
  if (!doc.is_object() || it == doc.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (v.is_string() && v.get_ref<const std::string&>().size() == 64) out.push_back(v.get<std::string>());
  return out;
}

SealDoc read_seal(const fs::path& record) {
  const auto doc = norvane::read_json_file(seal_path(record));
  if (!doc) return {};
  return {hex_list(*doc, "own"), hex_list(*doc, "earlier")};
}

bool listed(const std::vector<std::string>& macs, const std::string& mac) {
  // Each comparison reads every digit: where a planted seal differs says nothing.
  bool found = false;
  for (const auto& m : macs) {
    unsigned diff = m.size() ^ mac.size();
    for (std::size_t i = 0; i < m.size() && i < mac.size(); ++i) diff |= static_cast<unsigned>(m[i] ^ mac[i]);
    found = found || diff == 0;
  }
  return found;
}

std::expected<void, std::string> write_seal(const fs::path& record, const SealDoc& seal) {
  Json doc{{"own", seal.own}, {"earlier", seal.earlier}};
  const fs::path file = seal_path(record);
  return norvane::save_text_atomic(file, norvane::dump_compact(doc), norvane::temp_path_for(file));
}

// Every record the folder holds, sealed as it stands: they were there before its key.
void seal_as_found(const fs::path& folder, std::string_view key) {
  std::size_t sealed = 0;
  for (const std::string_view name : kRecordFiles) {
    const fs::path file = folder / fs::path(std::string(name));
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(file, ec))) continue;
    const auto bytes = norvane::read_file_bytes(file);
    if (!bytes) continue;
    if (write_seal(file, SealDoc{{}, {record_mac(key, 'e', lower_name(file), *bytes)}})) ++sealed;
  }
  if (sealed > 0)
    norvane::log_line(norvane::fill_placeholders("Sellos de los registros: clave nueva; {} registro(s) de antes sellados como estaban",
                                                 {norvane::format_uint(sealed)}));
}

// ---- One record at a time.

std::mutex& record_lock(const fs::path& path) {
  static std::mutex* table_lock = new std::mutex;
  static auto* locks = new std::map<fs::path, std::unique_ptr<std::mutex>>;
  std::error_code ec;
  fs::path key = fs::absolute(path, ec).lexically_normal();
  if (ec) key = path.lexically_normal();
  std::lock_guard hold(*table_lock);
  auto& slot = (*locks)[key];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

// A foreign record is named once per run and content, however often it is read.
void tell_foreign_once(const fs::path& path, const std::string& mac) {
  static std::mutex* lock = new std::mutex;
  static auto* told = new std::set<std::string>;
  {
    std::lock_guard hold(*lock);
    if (!told->insert(norvane::path_to_utf8(path) + "|" + mac).second) return;
  }
  norvane::log_line(norvane::fill_placeholders("{}: no aplicado: cambiado fuera de Tervalune",
                                               {norvane::path_to_utf8(path.filename())}));
}

std::optional<Json> parse_document(const std::string& bytes) {
  if (!norvane::is_valid_utf8(bytes)) return std::nullopt;
  return norvane::parse_json_text(bytes);
}

// What vouches for `bytes` as the record's content: the seal's macs that match it.
SealDoc matching(const SealDoc& seal, std::string_view key, const std::string& name, std::string_view bytes) {
  SealDoc out;
  if (const std::string m = record_mac(key, 'o', name, bytes); listed(seal.own, m)) out.own.push_back(m);
  if (const std::string m = record_mac(key, 'e', name, bytes); listed(seal.earlier, m)) out.earlier.push_back(m);
  return out;
}

std::function<void()>& sealed_hook() {
  static auto* hook = new std::function<void()>;
  return *hook;
}

void set_foreign_aside(const fs::path& path) {
  fs::path aside = path;
  aside += kAsideSuffix;
  if (norvane::rename_replacing(path, aside)) return;  // it stays; the write below replaces it
  norvane::log_line(norvane::fill_placeholders("{}: cambiado fuera de Tervalune; se guardó aparte como {}",
                                               {norvane::path_to_utf8(path.filename()), norvane::path_to_utf8(aside.filename())}));
}

}  // namespace

Record read_record(const fs::path& path) {
  std::lock_guard hold(record_lock(path));
  auto bytes = norvane::read_file_bytes(path);
  if (!bytes) return {};
  Record r;
  r.doc = parse_document(*bytes);
  r.trust = RecordTrust::Foreign;
  const auto key = folder_key(path.parent_path());
  if (!key) return r;  // nothing can vouch for it; the log said why, once
  const std::string name = lower_name(path);
  const SealDoc vouched = matching(read_seal(path), *key, name, *bytes);
  if (!vouched.own.empty()) r.trust = RecordTrust::Own;
  else if (!vouched.earlier.empty()) r.trust = RecordTrust::Earlier;
  if (r.trust == RecordTrust::Foreign) tell_foreign_once(path, record_mac(*key, 'o', name, *bytes));
  return r;
}

std::expected<void, std::string> save_record_text(const fs::path& path, std::string_view text, RecordTrust as,
                                                  std::uint64_t ticket) {
  if (!is_record_file(norvane::path_to_utf8(path.filename())))
    return std::unexpected(
        norvane::fill_placeholders("no es un registro del programa: {}", {norvane::path_to_utf8(path.filename())}));
  if (as != RecordTrust::Own && as != RecordTrust::Earlier) as = RecordTrust::Own;
  if (ticket == 0) ticket = norvane::save_ticket();
  std::lock_guard hold(record_lock(path));
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  const auto found = folder_key(path.parent_path());
  if (!found) return std::unexpected(std::string("no se puede sellar el registro: falta la clave de los sellos"));
  const std::string& key = *found;
  const std::string name = lower_name(path);
  // The seal vouches for the new text and for what is on disk now, so a crash before the rename
  // leaves the old record as good as it was. What vouched for older texts goes.
  SealDoc seal;
  if (const auto current = norvane::read_file_bytes(path)) {
    seal = matching(read_seal(path), key, name, *current);
    if (seal.own.empty() && seal.earlier.empty()) set_foreign_aside(path);
  }
  const std::string mac = record_mac(key, as == RecordTrust::Own ? 'o' : 'e', name, text);
  auto& list = as == RecordTrust::Own ? seal.own : seal.earlier;
  list.insert(list.begin(), mac);
  if (auto sealed = write_seal(path, seal); !sealed) return sealed;
  if (const auto& hook = sealed_hook()) hook();
  return norvane::save_text_atomic(path, text, norvane::temp_path_for(path), ticket);
}

std::expected<void, std::string> save_record_json(const fs::path& path, const Json& doc, RecordTrust as,
                                                  std::uint64_t ticket) {
  return save_record_text(path, norvane::dump_compact(doc), as, ticket);
}

void remove_record(const fs::path& path) {
  std::lock_guard hold(record_lock(path));
  std::error_code ec;
  fs::remove(path, ec);
  fs::remove(seal_path(path), ec);
}

namespace {

std::string entry_mac(const fs::path& path, const Json& entry, char cls) {
  Json plain = entry;
  if (plain.is_object()) plain.erase(kEntrySealKey);
  std::string message = "entrada\n";
  message += norvane::dump_compact(plain);
  const auto key = folder_key(path.parent_path());
  return key ? record_mac(*key, cls, lower_name(path), message) : std::string();
}

}  // namespace

std::string entry_seal(const fs::path& path, const Json& entry, RecordTrust as) {
  const char cls = as == RecordTrust::Earlier ? 'e' : 'o';
  const std::string mac = entry_mac(path, entry, cls);
  return mac.empty() ? std::string() : std::string(1, cls) + ":" + mac;
}

RecordTrust entry_trust(const fs::path& path, const Json& entry) {
  if (!entry.is_object()) return RecordTrust::Foreign;
  const auto it = entry.find(kEntrySealKey);
  if (it == entry.end() || !it->is_string()) return RecordTrust::Foreign;
  const std::string& seal = it->get_ref<const std::string&>();
  if (seal.size() != 66 || seal[1] != ':' || (seal[0] != 'o' && seal[0] != 'e')) return RecordTrust::Foreign;
  const std::string mac = entry_mac(path, entry, seal[0]);
  if (mac.empty() || !listed({seal.substr(2)}, mac)) return RecordTrust::Foreign;
  return seal[0] == 'o' ? RecordTrust::Own : RecordTrust::Earlier;
}

bool sealed_as_earlier(const fs::path& path, std::string_view bytes) {
  std::lock_guard hold(record_lock(path));
  const auto key = folder_key(path.parent_path());
  return key && !matching(read_seal(path), *key, lower_name(path), bytes).earlier.empty();
}

void forget_record_seal(const fs::path& path) {
  std::lock_guard hold(record_lock(path));
  std::error_code ec;
  fs::remove(seal_path(path), ec);
}

void renew_record_key(const fs::path& given) {
  std::error_code ec;
  fs::path folder = fs::absolute(given, ec).lexically_normal();
  if (ec) folder = given.lexically_normal();
  KeyTable& table = key_table();
  std::lock_guard hold(table.lock);
  table.by_folder.erase(folder);
  (void)norvane::remove_tree(folder / kKeyFile);
}

bool is_record_file(std::string_view file_name) {
  const std::string low = norvane::ascii_lower(file_name);
  return std::find(std::begin(kRecordFiles), std::end(kRecordFiles), std::string_view(low)) != std::end(kRecordFiles);
}

void records_reset_for_tests() {
  KeyTable& table = key_table();
  std::lock_guard hold(table.lock);
  table.by_folder.clear();
  table.told.clear();
}

void set_record_sealed_hook_for_tests(std::function<void()> hook) { sealed_hook() = std::move(hook); }

}  // namespace tervalune
