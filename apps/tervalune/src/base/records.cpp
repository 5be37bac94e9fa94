// Sealed records: the installation's key, the seals beside the records and inside their entries,
// and what the administrators' place keeps of each installation: the key's fingerprint, that an
// earlier version's records were taken in, and the latest generation of each record.
// Lock order: a record's own lock, then the installation's write hold (which excludes the other
// processes of the installation too), then the installations' lock. The installations' lock is
// never held while a record's lock or the write hold is taken (the take-in of a folder's records
// runs under the write hold its caller took).
#include "base/records.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "base/foldergate.h"
#include "norvane-core/files/adminfacts.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/folderjudge.h"
#include "norvane-core/files/files.h"
#include "norvane-core/files/secretfile.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"
#include "norvane-update/sha.h"

namespace tervalune {

namespace fs = std::filesystem;

namespace {

constexpr const char* kKeyFile = "sellos.clave";
constexpr const char* kSealSuffix = ".sello";
constexpr const char* kAsideSuffix = ".ajeno";
constexpr std::size_t kKeyBytes = 32;

// Where the administrators' facts live, and what each installation keeps there.
constexpr const char* kProduct = "Tervalune";
constexpr const char* kStateFolderVariable = "TERVALUNE_STATE_DIR";
constexpr const char* kFactFingerprint = "huella";
constexpr const char* kFactTakenIn = "anteriores";  // "1": taken in; "0": left, from a folder others could change
constexpr const char* kGenerationFact = "gen:";
// What the key's fingerprint is the HMAC of: it tells the key apart and gives nothing of it.
constexpr const char* kFingerprintText = "tervalune-sello/huella";

struct RecordFile {
  std::string_view name;
  bool entries_sealed;  // a document whose entries carry their own seals
};

// The files the elevated program acts on: what it undoes, restarts, reopens or puts back, and the
// settings and tables that decide what it closes or slows for play.
constexpr RecordFile kRecordFiles[] = {
    {"historial_cambios.json", true},  // the change history (its events sealed one by one)
    {"respaldo_cambios.json", false},   // the originals the fixes replaced
    {"cerrar_al_jugar.json", false},    // services and programs the close pass ended for play
    {"apps_modo_juego.json", false},    // the apps table: what is closed, paused or slowed for play
    {"apps_frenadas.json", false},      // processes slowed for play
    {"stream_afinidad.json", false},    // stream programs moved to the efficiency cores
    {"windows_ligero.json", false},     // the slimming state: backups, services paused for play
    {"onedrive_estado.json", false},    // OneDrive closed for play
    {"notificaciones_estado.json", false},  // notifications silenced for play
    {"ajustes.json", false},            // the settings, with what a start puts back (driver logging, GPU power)
    {"bf6_ruta.json", false},           // where the game whose files the fixes write was found
};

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

std::string hmac_hex(std::string_view key, std::string_view message) {
  const norvane::Sha256Digest d = norvane::hmac_sha256(key, message);
  return to_hex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

// Each comparison reads every digit: where a planted seal differs says nothing.
bool same_mac(std::string_view a, std::string_view b) {
  unsigned diff = static_cast<unsigned>(a.size() ^ b.size());
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) diff |= static_cast<unsigned>(a[i] ^ b[i]);
  return diff == 0;
}

bool listed(const std::vector<std::string>& macs, const std::string& mac) {
  bool found = false;
  for (const auto& m : macs) found = same_mac(m, mac) || found;
  return found;
}

std::string lower_name(const fs::path& path) { return norvane::ascii_lower(norvane::path_to_utf8(path.filename())); }

fs::path normal_folder(const fs::path& given) {
  std::error_code ec;
  fs::path folder = fs::absolute(given, ec).lexically_normal();
  if (ec) folder = given.lexically_normal();
  return folder;
}

// ---- Seals.

// The seal of one content of a record, for a generation.
std::string record_mac(std::string_view key, char cls, std::uint64_t generation, std::string_view name,
                       std::string_view bytes) {
  std::string message = "tervalune-sello/2\n";
  message += cls;
  message += '\n';
  message += norvane::format_uint(generation);
  message += '\n';
  message += name;
  message += '\n';
  message += bytes;
  return hmac_hex(key, message);
}

// The seal of the format before generations, read when an earlier version's records are taken in.
std::string earlier_format_mac(std::string_view key, char cls, std::string_view name, std::string_view bytes) {
  std::string message = "tervalune-sello/1\n";
  message += cls;
  message += '\n';
  message += name;
  message += '\n';
  message += bytes;
  return hmac_hex(key, message);
}

std::string entry_bytes(const Json& entry) {
  Json plain = entry;
  if (plain.is_object()) plain.erase(kEntrySealKey);
  return "entrada\n" + norvane::dump_compact(plain);
}

fs::path seal_path(const fs::path& record) {
  fs::path p = record;
  p += kSealSuffix;
  return p;
}

struct SealEntry {
  char cls = 'o';
  std::uint64_t generation = 0;
  std::string mac;
};

struct SealFile {
  std::vector<SealEntry> entries;
  std::vector<std::string> earlier_own, earlier_earlier;  // the format before generations
};

std::vector<std::string> hex_list(const Json& doc, const char* key) {
  std::vector<std::string> out;
  const auto it = doc.find(key);
  if (it == doc.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (v.is_string() && v.get_ref<const std::string&>().size() == 64) out.push_back(v.get<std::string>());
  return out;
}

SealFile read_seal(const fs::path& record) {
  const auto doc = norvane::read_json_file(seal_path(record));
  SealFile out;
  if (!doc || !doc->is_object()) return out;
  if (const auto it = doc->find("sellos"); it != doc->end() && it->is_array()) {
    for (const Json& e : *it) {
      if (!e.is_object()) continue;
      const std::string cls = norvane::json_str(e, "c");
      const std::string mac = norvane::json_str(e, "mac");
      const auto g = e.find("g");
      if (cls.size() != 1 || (cls[0] != 'o' && cls[0] != 'e' && cls[0] != 'v') || mac.size() != 64 || g == e.end() ||
          !g->is_number_unsigned())
        continue;
      out.entries.push_back(SealEntry{cls[0], g->get<std::uint64_t>(), mac});
    }
  }
  out.earlier_own = hex_list(*doc, "own");
  out.earlier_earlier = hex_list(*doc, "earlier");
  return out;
}

// The entry of the seal that vouches for `bytes`: its generation not below the latest, the
// highest of those that match.
std::optional<SealEntry> vouching(const SealFile& seal, std::string_view key, const std::string& name,
                                  std::string_view bytes, std::uint64_t latest) {
  std::optional<SealEntry> best;
  for (const SealEntry& e : seal.entries) {
    if (e.generation < latest) continue;
    if (!same_mac(e.mac, record_mac(key, e.cls, e.generation, name, bytes))) continue;
    if (!best || e.generation > best->generation) best = e;
  }
  return best;
}

std::expected<void, std::string> write_seal(const fs::path& record, const std::vector<SealEntry>& entries) {
  Json list = Json::array();
  for (const SealEntry& e : entries)
    list.push_back(Json{{"c", std::string(1, e.cls)}, {"g", e.generation}, {"mac", e.mac}});
  const fs::path file = seal_path(record);
  return norvane::save_text_atomic(file, norvane::dump_compact(Json{{"formato", 2}, {"sellos", list}}),
                                   norvane::temp_path_for(file));
}

// ---- The installations.

struct Installation {
  std::string scope;
  std::string key;
  norvane::Facts facts;  // as last read or written
  // Generations handed to copies of a document being saved, per record.
  std::map<std::string, std::uint64_t> handed;
};

struct KeyTable {
  std::mutex lock;
  std::map<fs::path, Installation> by_folder;
  std::set<std::string> told;  // what could not be done for a folder, said once
  // Each folder as it was judged for a take-in the first time it was asked of (by the start,
  // before it narrowed anything), and the records a take-in refused left as they were.
  std::map<fs::path, norvane::FolderVerdict> take_in_verdicts;
  std::map<fs::path, std::vector<std::string>> left;
  // Why no record of a folder can be sealed now, for the error of a save that was not made.
  std::map<fs::path, std::string> why_unsealed;
};

KeyTable& key_table() {
  static KeyTable* table = new KeyTable;  // used by threads until the process ends
  return *table;
}

norvane::AdminFacts& admin_place() {
  static const bool placed = [] {
    norvane::set_admin_facts_place({kProduct, kStateFolderVariable});
    return true;
  }();
  (void)placed;
  return norvane::admin_facts();
}

// The name the installation of `folder` is kept under.
std::string scope_of(const fs::path& folder) {
  const norvane::Sha256Digest d = norvane::hmac_sha256("tervalune-instalacion", norvane::folder_identity(folder));
  return to_hex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size())).substr(0, 32);
}

std::string fingerprint(std::string_view key) { return hmac_hex(key, kFingerprintText); }

std::string generation_fact(std::string_view name) { return std::string(kGenerationFact) + std::string(name); }

std::uint64_t latest_of(const Installation& inst, std::string_view name) {
  const auto it = inst.facts.find(generation_fact(name));
  unsigned long long v = 0;
  if (it == inst.facts.end() || !norvane::parse_u64(it->second, v, false)) return 0;
  return v;
}

void tell_once(KeyTable& table, const fs::path& folder, const std::string& text) {
  if (table.told.insert(norvane::path_to_utf8(folder) + "|" + text).second) norvane::log_line(text);
}

std::optional<std::string> key_of_file(const fs::path& file) {
  const auto text = norvane::read_secret_file(file);
  if (!text) return std::nullopt;
  auto key = from_hex(norvane::trim_space(*text));
  if (!key || key->size() != kKeyBytes) return std::nullopt;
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

// A new private key in place of whatever has the key's name (a link is removed itself, never
// what it names).
std::optional<std::string> make_key(KeyTable& table, const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  const fs::path file = folder / kKeyFile;
  (void)norvane::remove_tree(file);
  std::string key(kKeyBytes, '\0');
  if (!norvane::os_random_bytes(key.data(), key.size())) {
    tell_once(table, folder, "Sellos de los registros: el sistema no dio números al azar; los registros no se aplican ni se guardan");
    return std::nullopt;
  }
  if (auto made = norvane::create_secret_file(file, to_hex(key)); !made) {
    tell_once(table, folder,
              norvane::fill_placeholders(
                  "Sellos de los registros: no se pudo guardar la clave ({}); los registros no se aplican ni se guardan",
                  {made.error()}));
    return std::nullopt;
  }
  return key;
}

// The folder as it is judged for a take-in: the verdict noted first for it (the start notes one
// before it narrows anything), else the judge's now, noted for later. Where the system keeps no
// accounts apart there is nobody to judge against.
norvane::FolderVerdict take_in_verdict(KeyTable& table, const fs::path& folder) {
  if (!norvane::system_separates_accounts()) return norvane::FolderVerdict{norvane::FolderTrust::Protected, folder, {}};
  if (const auto it = table.take_in_verdicts.find(folder); it != table.take_in_verdicts.end()) return it->second;
  return table.take_in_verdicts.emplace(folder, norvane::judge_folder(folder)).first->second;
}

// The record files the folder holds (plain files, links left out), in the list's order.
std::vector<std::string> records_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const RecordFile& rf : kRecordFiles) {
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(folder / fs::path(std::string(rf.name)), ec)))
      out.emplace_back(rf.name);
  }
  return out;
}

// Every record the folder holds, taken in as an earlier version's. Without a key of that version
// (its records were never sealed, or its key is gone or others could read it) each is sealed as
// found; with one, only what its seals vouch for (an unsealed entry-sealed document is taken in
// for the entries its own seals vouch for), and what it would have refused stays foreign. Gives
// how many were sealed.
std::size_t take_in(const fs::path& folder, std::string_view key, bool keyed) {
  std::size_t sealed = 0;
  for (const RecordFile& rf : kRecordFiles) {
    const fs::path file = folder / fs::path(std::string(rf.name));
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(file, ec))) continue;
    const auto bytes = norvane::read_file_bytes(file);
    if (!bytes) continue;
    const std::string name(rf.name);
    char cls = 0;
    if (!keyed) {
      cls = 'e';
    } else {
      const SealFile seal = read_seal(file);
      // Sealed already in this format: by a take-in cut short, or by a run whose own place this
      // is not (an unelevated one); never more than an earlier version's.
      if (const auto again = vouching(seal, key, name, *bytes, 0)) cls = again->cls == 'o' ? 'e' : again->cls;
      else if (listed(seal.earlier_own, earlier_format_mac(key, 'o', name, *bytes)) ||
               listed(seal.earlier_earlier, earlier_format_mac(key, 'e', name, *bytes)))
        cls = 'e';
      else if (rf.entries_sealed)
        cls = 'v';
    }
    if (cls == 0) continue;
    if (write_seal(file, {SealEntry{cls, 1, record_mac(key, cls, 1, name, *bytes)}})) ++sealed;
  }
  return sealed;
}

// The installation of `folder`, read the first time it is needed. What the administrators' place
// keeps decides: the key in the folder counts only when its fingerprint is the one noted there.
// The first time an installation seals (nothing noted), the records already in the folder are
// taken in as an earlier version's, once. Once it has sealed, a key that is missing, a link,
// readable by others or not the one noted means that nothing already there is vouched for: a new
// key is made, and its fingerprint noted, so the program goes on writing. Without the key (one
// this process may not read, made by a more privileged run, or one it cannot make) or without the
// administrators' place, nothing is vouched for and no record is written.
Installation* installation_locked(KeyTable& table, const fs::path& folder) {
  if (const auto it = table.by_folder.find(folder); it != table.by_folder.end()) return &it->second;
  const std::string scope = scope_of(folder);
  auto facts = admin_place().read(scope);
  if (!facts) {
    table.why_unsealed[folder] = norvane::fill_placeholders(
        "no se pudo leer lo que se guarda de esta instalación fuera de su carpeta ({})", {facts.error()});
    tell_once(table, folder,
              norvane::fill_placeholders("Sellos de los registros: no se pudo leer lo que se guarda de esta instalación "
                                         "fuera de su carpeta ({}); los registros no se aplican ni se guardan",
                                         {facts.error()}));
    return nullptr;
  }
  const fs::path file = folder / kKeyFile;
  std::optional<std::string> found;
  switch (norvane::secret_file_state(file)) {
    case norvane::SecretFileState::Private:
      found = key_of_file(file);
      break;
    case norvane::SecretFileState::Open:
      if (!disk_keeps_private_lists(folder)) {
        tell_once(table, folder, "Sellos de los registros: este disco no guarda permisos; la clave no se puede proteger");
        found = key_of_file(file);
      }
      break;
    case norvane::SecretFileState::Unreadable:
      tell_once(table, folder, "Sellos de los registros: sin permiso para leer la clave; los registros no se aplican ni se guardan");
      return nullptr;
    case norvane::SecretFileState::Missing:
    case norvane::SecretFileState::NotAFile:
      break;
  }
  const auto known = facts->find(kFactFingerprint);
  const bool sealed_before = known != facts->end() || facts->contains(kFactTakenIn);
  table.why_unsealed.erase(folder);
  if (sealed_before && found && known != facts->end() && same_mac(fingerprint(*found), known->second))
    return &table.by_folder.emplace(folder, Installation{scope, *found, std::move(*facts), {}}).first->second;

  std::string key;
  norvane::Facts noted;
  std::size_t taken = 0;
  std::vector<std::string> left;
  if (sealed_before) {
    auto fresh = make_key(table, folder);
    if (!fresh) return nullptr;
    key = std::move(*fresh);
    norvane::log_line("Sellos de los registros: la clave no es la de esta instalación (falta o la cambiaron); "
                      "nada de lo que había en la carpeta se aplica");
  } else if (const norvane::FolderVerdict verdict = take_in_verdict(table, folder); !verdict.ok()) {
    // Whoever could change the folder could have planted any of it, the key and its seals too:
    // nothing there is vouched for, now or at a later start, and it stays as it is.
    auto fresh = make_key(table, folder);
    if (!fresh) return nullptr;
    key = std::move(*fresh);
    left = records_in(folder);
    noted[kFactTakenIn] = "0";
    if (!left.empty())
      norvane::log_line(norvane::fill_placeholders(
          "Sellos de los registros: la carpeta de datos no está protegida ({}); no se aplica nada de lo que ya había "
          "en ella y se deja como estaba: {}",
          {folder_verdict_words(verdict), norvane::join_texts(left, ", ")}));
  } else {
    if (found) {
      key = *found;
    } else {
      auto fresh = make_key(table, folder);
      if (!fresh) return nullptr;
      key = std::move(*fresh);
    }
    taken = take_in(folder, key, found.has_value());
    noted[kFactTakenIn] = "1";
  }
  noted[kFactFingerprint] = fingerprint(key);
  if (auto written = admin_place().write(scope, noted); !written) {
    tell_once(table, folder,
              norvane::fill_placeholders("Sellos de los registros: no se pudo anotar la clave fuera de la carpeta ({}); "
                                         "los registros no se aplican ni se guardan",
                                         {written.error()}));
    return nullptr;
  }
  if (taken > 0)
    norvane::log_line(found ? norvane::counted(taken, "Sellos de los registros: {} registro de antes sellado como estaba",
                                               "Sellos de los registros: {} registros de antes sellados como estaban")
                            : norvane::counted(taken,
                                               "Sellos de los registros: clave nueva; {} registro de antes sellado como estaba",
                                               "Sellos de los registros: clave nueva; {} registros de antes sellados como estaban"));
  if (!left.empty()) table.left[folder] = std::move(left);
  for (const auto& [name, value] : noted) (*facts)[name] = value;
  return &table.by_folder.emplace(folder, Installation{scope, key, std::move(*facts), {}}).first->second;
}

// The error of a save that could not be sealed: why, when the installation said.
std::unexpected<std::string> unsealed(const fs::path& record) {
  const fs::path folder = normal_folder(record.parent_path());
  KeyTable& table = key_table();
  std::lock_guard locked(table.lock);
  const auto it = table.why_unsealed.find(folder);
  return std::unexpected(norvane::fill_placeholders(
      "no se puede sellar el registro: {}",
      {it != table.why_unsealed.end() ? it->second : std::string("falta la clave de los sellos")}));
}

// The installation's write hold: every process of the installation writes its seals, records and
// facts one sequence at a time under it.
std::expected<norvane::FactsHold, std::string> write_hold(const fs::path& folder) {
  return admin_place().hold(scope_of(folder), norvane::HoldUse::Writes, true);
}

// The installation of `folder` for a caller that holds no installations' lock: one already read
// is used as it is; reading one the first time (the take-in, a new key) runs under the write hold
// so that two processes never both make a key or take the folder in. Gives the installation with
// the table locked, or nothing (the table unlocked).
Installation* installation_of(KeyTable& table, const fs::path& folder, std::unique_lock<std::mutex>& locked) {
  locked = std::unique_lock(table.lock);
  if (const auto it = table.by_folder.find(folder); it != table.by_folder.end()) return &it->second;
  locked.unlock();
  auto hold = write_hold(folder);
  if (!hold) {
    locked.lock();
    table.why_unsealed[folder] = norvane::fill_placeholders(
        "no se pudo leer lo que se guarda de esta instalación fuera de su carpeta ({})", {hold.error()});
    tell_once(table, folder,
              norvane::fill_placeholders("Sellos de los registros: no se pudo leer lo que se guarda de esta instalación "
                                         "fuera de su carpeta ({}); los registros no se aplican ni se guardan",
                                         {hold.error()}));
    locked.unlock();
    return nullptr;
  }
  locked.lock();
  Installation* inst = installation_locked(table, folder);
  if (!inst) locked.unlock();
  return inst;
}

// Within a write sequence (the write hold taken): what another process of the installation noted
// since this one read its facts is read again, so generations go on from the latest; a key
// another process replaced sends this one back to judge the key file again.
void refresh_installation(const fs::path& folder) {
  KeyTable& table = key_table();
  std::lock_guard locked(table.lock);
  const auto it = table.by_folder.find(folder);
  if (it == table.by_folder.end()) return;
  auto facts = admin_place().read(it->second.scope);
  if (!facts) return;  // the next note of a generation says why, if it fails too
  const auto known = facts->find(kFactFingerprint);
  if (known == facts->end() || !same_mac(fingerprint(it->second.key), known->second)) {
    table.by_folder.erase(it);
    return;
  }
  it->second.facts = std::move(*facts);
}

// The write hold of the record's installation, with what other processes noted read again.
std::expected<norvane::FactsHold, std::string> begin_write_sequence(const fs::path& record) {
  const fs::path folder = normal_folder(record.parent_path());
  auto hold = write_hold(folder);
  if (!hold) return std::unexpected(norvane::fill_placeholders("no se puede sellar el registro: {}", {hold.error()}));
  refresh_installation(folder);
  return hold;
}

// What a record is sealed with: the installation's key and the record's latest generation.
struct Sealing {
  std::string key;
  std::uint64_t latest = 0;
};

std::optional<Sealing> sealing_for(const fs::path& record) {
  const fs::path folder = normal_folder(record.parent_path());
  KeyTable& table = key_table();
  std::unique_lock<std::mutex> locked;
  const Installation* inst = installation_of(table, folder, locked);
  if (!inst) return std::nullopt;
  return Sealing{inst->key, latest_of(*inst, lower_name(record))};
}

// The next generation of the record: above the latest noted, every one handed out in this run,
// and `above`.
std::uint64_t next_generation(const fs::path& record, std::uint64_t above) {
  const fs::path folder = normal_folder(record.parent_path());
  KeyTable& table = key_table();
  std::unique_lock<std::mutex> locked;
  Installation* inst = installation_of(table, folder, locked);
  if (!inst) return 0;
  const std::string name = lower_name(record);
  std::uint64_t& handed = inst->handed[name];
  handed = std::max({handed, latest_of(*inst, name), above}) + 1;
  return handed;
}

// Notes `generation` as the record's latest (a lower one changes nothing). Called within a write
// sequence: the place's write takes the write hold again, on this thread.
std::expected<void, std::string> raise_generation(const fs::path& record, std::uint64_t generation) {
  const fs::path folder = normal_folder(record.parent_path());
  KeyTable& table = key_table();
  std::unique_lock<std::mutex> locked;
  Installation* inst = installation_of(table, folder, locked);
  if (!inst) return unsealed(record);
  const std::string name = lower_name(record);
  if (generation <= latest_of(*inst, name)) return {};
  const std::string fact = generation_fact(name), value = norvane::format_uint(generation);
  if (auto written = admin_place().write(inst->scope, {{fact, value}}); !written)
    return std::unexpected(norvane::fill_placeholders("no se pudo anotar la generación de {} ({})",
                                                      {norvane::path_to_utf8(record.filename()), written.error()}));
  inst->facts[fact] = value;
  return {};
}

// ---- One record at a time.

struct RecordSlot {
  std::mutex lock;
  std::uint64_t newest = 0;  // the ticket of the copy on disk
};

RecordSlot& record_slot(const fs::path& path) {
  static std::mutex* table_lock = new std::mutex;
  static auto* slots = new std::map<fs::path, std::unique_ptr<RecordSlot>>;
  std::error_code ec;
  fs::path key = fs::absolute(path, ec).lexically_normal();
  if (ec) key = path.lexically_normal();
  std::lock_guard hold(*table_lock);
  auto& slot = (*slots)[key];
  if (!slot) slot = std::make_unique<RecordSlot>();
  return *slot;
}

// The foreign records named in this run, by path and content.
struct ForeignTold {
  std::mutex lock;
  std::set<std::string> told;
};

ForeignTold& foreign_told() {
  static ForeignTold* told = new ForeignTold;  // used by threads until the process ends
  return *told;
}

// A foreign record is named once per run and content, however often it is read.
void tell_foreign_once(const fs::path& path, std::string_view bytes) {
  ForeignTold& t = foreign_told();
  {
    std::lock_guard hold(t.lock);
    if (!t.told.insert(norvane::path_to_utf8(path) + "|" + hmac_hex("contenido", bytes)).second) return;
  }
  norvane::log_line(norvane::fill_placeholders("{}: no aplicado: cambiado fuera de Tervalune",
                                               {norvane::path_to_utf8(path.filename())}));
}

std::optional<Json> parse_document(const std::string& bytes) {
  if (!norvane::is_valid_utf8(bytes)) return std::nullopt;
  return norvane::parse_json_text(bytes);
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

RecordTrust trust_of_class(char cls) { return cls == 'o' ? RecordTrust::Own : RecordTrust::Earlier; }

}  // namespace

Record read_record(const fs::path& path) {
  std::lock_guard hold(record_slot(path).lock);
  auto bytes = norvane::read_file_bytes(path);
  if (!bytes) return {};
  Record r;
  r.doc = parse_document(*bytes);
  r.trust = RecordTrust::Foreign;
  const auto sealing = sealing_for(path);
  if (!sealing) return r;  // nothing can vouch for it; the log said why, once
  if (const auto v = vouching(read_seal(path), sealing->key, lower_name(path), *bytes, sealing->latest))
    r.trust = trust_of_class(v->cls);
  if (r.trust == RecordTrust::Foreign) tell_foreign_once(path, *bytes);
  return r;
}

std::expected<void, std::string> save_record_text(const fs::path& path, std::string_view text, RecordTrust as,
                                                  std::uint64_t ticket) {
  if (!is_record_file(norvane::path_to_utf8(path.filename())))
    return std::unexpected(
        norvane::fill_placeholders("no es un registro del programa: {}", {norvane::path_to_utf8(path.filename())}));
  if (as != RecordTrust::Own && as != RecordTrust::Earlier) as = RecordTrust::Own;
  if (ticket == 0) ticket = norvane::save_ticket();
  RecordSlot& slot = record_slot(path);
  std::lock_guard hold(slot.lock);
  if (ticket < slot.newest) return {};  // a newer copy of the document is already on disk
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  // From the read of what is on disk to the note of the new generation, no other process of the
  // installation writes: a seal it wrote in between could no longer vouch for this record.
  const auto sequence = begin_write_sequence(path);
  if (!sequence) return std::unexpected(sequence.error());
  const auto sealing = sealing_for(path);
  if (!sealing) return unsealed(path);
  const std::string name = lower_name(path);
  // The seal vouches for the new text and for what is on disk now, so a crash before the rename
  // leaves the old record as good as it was, and one after it, before the new generation is
  // noted, the new one. What vouched for older texts goes.
  std::vector<SealEntry> seal;
  std::optional<SealEntry> current;
  const char cls = as == RecordTrust::Own ? 'o' : 'e';
  if (const auto bytes = norvane::read_file_bytes(path)) {
    current = vouching(read_seal(path), sealing->key, name, *bytes, sealing->latest);
    if (!current) set_foreign_aside(path);
    // The same text sealed the same way is there already (the passes during play save their
    // rows again every few seconds): nothing to write, nothing to note.
    if (current && current->cls == cls && *bytes == text) {
      slot.newest = ticket;
      return {};
    }
  }
  const std::uint64_t generation = next_generation(path, current ? current->generation : 0);
  if (generation == 0) return unsealed(path);
  seal.push_back(SealEntry{cls, generation, record_mac(sealing->key, cls, generation, name, text)});
  if (current) seal.push_back(*current);
  if (auto sealed = write_seal(path, seal); !sealed) return sealed;
  if (const auto& hook = sealed_hook()) hook();
  // The order of copies was kept above, under the record's lock: this write is the newest.
  if (auto written = norvane::save_text_atomic(path, text, norvane::temp_path_for(path)); !written) return written;
  slot.newest = ticket;
  return raise_generation(path, generation);
}

std::expected<void, std::string> save_record_json(const fs::path& path, const Json& doc, RecordTrust as,
                                                  std::uint64_t ticket) {
  return save_record_text(path, norvane::dump_compact(doc), as, ticket);
}

std::expected<void, std::string> remove_record(const fs::path& path) {
  std::lock_guard hold(record_slot(path).lock);
  const auto sequence = begin_write_sequence(path);
  if (!sequence) return std::unexpected(sequence.error());
  std::error_code ec;
  if (const auto bytes = norvane::read_file_bytes(path)) {
    // Noted first: a crash before the delete leaves a record that vouches for nothing, never one
    // that can be acted on again.
    if (const auto sealing = sealing_for(path)) {
      const auto current = vouching(read_seal(path), sealing->key, lower_name(path), *bytes, sealing->latest);
      const std::uint64_t generation = next_generation(path, current ? current->generation : 0);
      if (auto noted = raise_generation(path, generation); !noted) return noted;
    }
    if (!fs::remove(path, ec) && ec)
      return std::unexpected(norvane::fill_placeholders("no se pudo borrar {} ({})",
                                                        {norvane::path_to_utf8(path.filename()), ec.message()}));
  }
  fs::remove(seal_path(path), ec);
  return {};
}

std::uint64_t document_generation(const Json& doc) {
  const auto it = doc.is_object() ? doc.find(kDocumentGenerationKey) : doc.end();
  return doc.is_object() && it != doc.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

std::string entry_seal(const fs::path& path, const Json& entry, RecordTrust as, std::uint64_t generation) {
  const auto sealing = sealing_for(path);
  if (!sealing) return {};
  const char cls = as == RecordTrust::Earlier ? 'e' : 'o';
  return std::string(1, cls) + ":" + record_mac(sealing->key, cls, generation, lower_name(path), entry_bytes(entry));
}

RecordTrust entry_trust(const fs::path& path, const Json& entry, std::uint64_t generation) {
  if (!entry.is_object()) return RecordTrust::Foreign;
  const auto it = entry.find(kEntrySealKey);
  if (it == entry.end() || !it->is_string()) return RecordTrust::Foreign;
  const std::string& seal = it->get_ref<const std::string&>();
  if (seal.size() != 66 || seal[1] != ':' || (seal[0] != 'o' && seal[0] != 'e')) return RecordTrust::Foreign;
  const auto sealing = sealing_for(path);
  if (!sealing || generation < sealing->latest) return RecordTrust::Foreign;
  const std::string mac = record_mac(sealing->key, seal[0], generation, lower_name(path), entry_bytes(entry));
  if (!same_mac(seal.substr(2), mac)) return RecordTrust::Foreign;
  return trust_of_class(seal[0]);
}

std::uint64_t latest_generation(const fs::path& path) {
  const auto sealing = sealing_for(path);
  return sealing ? sealing->latest : 0;
}

std::uint64_t next_document_generation(const fs::path& path) {
  const auto sequence = begin_write_sequence(path);
  if (!sequence) return 0;
  return next_generation(path, 0);
}

std::expected<void, std::string> save_entry_document(const fs::path& path, std::string_view text,
                                                     std::uint64_t generation, std::uint64_t ticket) {
  std::lock_guard hold(record_slot(path).lock);
  const auto sequence = begin_write_sequence(path);
  if (!sequence) return std::unexpected(sequence.error());
  fs::path temp = path;
  temp += ".tmp";
  if (auto written = norvane::save_text_atomic(path, text, temp, ticket); !written) return written;
  std::error_code ec;
  fs::remove(seal_path(path), ec);
  return generation > 0 ? raise_generation(path, generation) : std::expected<void, std::string>{};
}

std::optional<EarlierDocument> taken_in_document(const fs::path& path, std::string_view bytes) {
  std::lock_guard hold(record_slot(path).lock);
  const auto sealing = sealing_for(path);
  if (!sealing) return std::nullopt;
  const auto v = vouching(read_seal(path), sealing->key, lower_name(path), bytes, sealing->latest);
  if (!v || v->cls == 'o') return std::nullopt;
  return EarlierDocument{v->generation, v->cls == 'v'};
}

bool earlier_entry_vouched(const fs::path& path, const Json& entry) {
  if (!entry.is_object()) return false;
  const auto it = entry.find(kEntrySealKey);
  if (it == entry.end() || !it->is_string()) return false;
  const std::string& seal = it->get_ref<const std::string&>();
  if (seal.size() != 66 || seal[1] != ':' || (seal[0] != 'o' && seal[0] != 'e')) return false;
  const auto sealing = sealing_for(path);
  return sealing && same_mac(seal.substr(2), earlier_format_mac(sealing->key, seal[0], lower_name(path), entry_bytes(entry)));
}

std::expected<norvane::FactsHold, std::string> hold_installation(const fs::path& folder, bool wait) {
  return admin_place().hold(scope_of(normal_folder(folder)), norvane::HoldUse::Program, wait);
}

void judge_take_in_folder(const fs::path& given) {
  const fs::path folder = normal_folder(given);
  KeyTable& table = key_table();
  std::lock_guard hold(table.lock);
  (void)take_in_verdict(table, folder);
}

std::vector<std::string> records_left_behind(const fs::path& given) {
  const fs::path folder = normal_folder(given);
  KeyTable& table = key_table();
  std::lock_guard hold(table.lock);
  const auto it = table.left.find(folder);
  return it == table.left.end() ? std::vector<std::string>{} : it->second;
}

std::string unsaved_change_words(const std::string& why) {
  return norvane::fill_placeholders("No se guardó el cambio: {}", {why});
}

void renew_record_key(const fs::path& given) {
  KeyTable& table = key_table();
  std::lock_guard hold(table.lock);
  table.by_folder.erase(normal_folder(given));
}

bool is_record_file(std::string_view file_name) {
  const std::string low = norvane::ascii_lower(file_name);
  return std::any_of(std::begin(kRecordFiles), std::end(kRecordFiles), [&](const RecordFile& f) { return f.name == low; });
}

void records_reset_for_tests() {
  {
    KeyTable& table = key_table();
    std::lock_guard hold(table.lock);
    table.by_folder.clear();
    table.told.clear();
    table.take_in_verdicts.clear();
    table.left.clear();
    table.why_unsealed.clear();
  }
  ForeignTold& t = foreign_told();
  std::lock_guard hold(t.lock);
  t.told.clear();
}

void forget_installation(const fs::path& folder) {
  const fs::path normal = normal_folder(folder);
  (void)admin_place().remove(scope_of(normal));
  KeyTable& table = key_table();
  std::lock_guard hold(table.lock);
  table.by_folder.erase(normal);
}

void set_record_sealed_hook_for_tests(std::function<void()> hook) { sealed_hook() = std::move(hook); }

}  // namespace tervalune
