// Application hardware acceleration: settings files, copies and the Edge re-enable.
#include "slimming/hwaccel.h"

#include <cmath>
#include <filesystem>

#include "base/checkfix.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/filecopy.h"
#include "norvane-core/files/safefile.h"
#include "norvane-core/process/command.h"
#include "norvane-core/process/ownprocs.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/text.h"

namespace tervalune {

using norvane::snapshot_processes;

namespace {

namespace fs = std::filesystem;

// The same folder name is used to write the copies and to judge records in hwacc_file_record_ok,
// so changing it makes records of copies already taken fail that test.
constexpr const char* kAppBackups = "respaldos_apps";

std::optional<std::string> joined(const char* var, std::string_view rest) {
  const auto base = norvane::env_var(var);
  if (!base) return std::nullopt;
  return norvane::join_subfolders(*base, rest);
}

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(norvane::path_from_utf8(path), ec);
}

// The Store version of Spotify keeps its prefs inside its package folder.
std::optional<std::string> store_spotify_prefs() {
  const auto packages = joined("LOCALAPPDATA", "Packages");
  if (!packages) return std::nullopt;
  std::error_code ec;
  // The error_code forms keep a missing or unreadable Packages folder from throwing: ec ends the
  // loop and the result is nothing. The first matching package wins, and whether its prefs file
  // exists is left to hwacc_targets.
  for (fs::directory_iterator it(norvane::path_from_utf8(*packages), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = norvane::path_to_utf8(it->path().filename());
    if (name.starts_with("SpotifyAB.SpotifyMusic")) return norvane::join_subfolders(*packages, name + "\\LocalState\\Spotify\\prefs");
  }
  return std::nullopt;
}

}  // namespace

// The ids here must match the branches of hwacc_targets: a row without a branch there never yields
// a settings path. Because the table is a static, the pointers hwacc_target returns stay valid for
// the whole run.
const std::vector<HwaccTarget>& hwacc_target_table() {
  static const std::vector<HwaccTarget> targets = {
      {"hwacc_discord", "Discord", {"Discord.exe", "DiscordPTB.exe", "DiscordCanary.exe"},
       "Si transmites con «Go Live» de Discord, la transmisión usará el procesador en vez de la tarjeta."},
      {"hwacc_chrome", "Google Chrome", {"chrome.exe"}, "Los videos en el navegador usarán el procesador."},
      {"hwacc_edge", "Microsoft Edge", {"msedge.exe"},
       "Los videos en el navegador usarán el procesador. Se aplica como directiva de Windows: no hace falta cerrar "
       "Edge (toma efecto al reiniciarlo) y Edge mostrará «Administrado por tu organización»."},
      {"hwacc_brave", "Brave", {"brave.exe"}, "Los videos en el navegador usarán el procesador."},
      {"hwacc_spotify", "Spotify", {"Spotify.exe"}, ""},
  };
  return targets;
}

const HwaccTarget* hwacc_target(std::string_view id) {
  for (const auto& t : hwacc_target_table())
    if (id == t.id) return &t;
  return nullptr;
}

std::optional<std::string> hwacc_targets(std::string_view id) {
  std::optional<std::string> path;
  if (id == "hwacc_edge") path = joined("LOCALAPPDATA", "Microsoft\\Edge\\User Data\\Local State");
  else if (id == "hwacc_chrome") path = joined("LOCALAPPDATA", "Google\\Chrome\\User Data\\Local State");
  else if (id == "hwacc_brave") path = joined("LOCALAPPDATA", "BraveSoftware\\Brave-Browser\\User Data\\Local State");
  else if (id == "hwacc_discord") path = joined("APPDATA", "discord\\settings.json");
  else if (id == "hwacc_spotify") {
    // The desktop program's prefs file wins; the Store package is tried only when that one is
    // missing.
    path = joined("APPDATA", "Spotify\\prefs");
    if (!path || !exists(*path)) path = store_spotify_prefs();
  }
  // An unknown id takes no branch above, so its path is still empty and ends here too.
  if (!path || !exists(*path)) return std::nullopt;
  return path;
}

std::expected<std::string, std::string> backup_app_file(const std::string& path, std::string_view tag) {
  const fs::path dir = norvane::data_dir() / kAppBackups;
  std::error_code ec;
  fs::create_directories(dir, ec);
  // create_directories also returns false for a folder that is already there, so only ec tells a
  // failure.
  if (ec) return std::unexpected(ec.message());
  const double now = norvane::now_unix_secs();
  // At clock 1700000000.9 the tag hwacc_edge gives hwacc_edge_1700000000.bak; a second copy within
  // that second becomes hwacc_edge_1700000000_1.bak. A clock before 1970 counts as 0.
  const std::string stem = std::string(tag) + "_" + std::to_string(static_cast<long long>(std::max(0.0, std::floor(now))));
  fs::path copy = dir / (stem + ".bak");
  for (int n = 1; fs::exists(copy, ec); ++n) copy = dir / (stem + "_" + std::to_string(n) + ".bak");
  // The app's file is read the way it is rewritten next: never through a link, so neither step
  // reaches a file elsewhere.
  const auto bytes = norvane::read_plain_file(norvane::path_from_utf8(path));
  if (!bytes) return std::unexpected(bytes.error());
  if (auto made = norvane::create_file_durably(copy, *bytes); !made) return std::unexpected(made.error());
  return norvane::path_to_utf8(copy);
}

bool any_process_running(const std::vector<std::string>& names) {
  if (names.empty()) return false;
  // One process list serves both the exclusion set and the name match, so the pids in own belong
  // to the entries being compared.
  const auto processes = norvane::list_processes_nt();
  const auto own = snapshot_processes(processes);
  for (const auto& p : processes) {
    if (own.contains(p.pid)) continue;
    for (const auto& n : names)
      if (norvane::iequals_ascii(p.name, n)) return true;
  }
  return false;
}

// Works in the order find, parse, test, copy, write. A missing file, text that is not a JSON
// object, or a switch that is not a stored false gives nothing; an unreadable file, a running
// Edge, or a failed copy or write gives an error text.
std::expected<std::optional<Json>, std::string> enable_edge_hwacc() {
  const auto path = hwacc_targets("hwacc_edge");
  if (!path) return std::optional<Json>{};
  const auto text = norvane::read_file_bytes(norvane::path_from_utf8(*path));
  if (!text) return std::unexpected("No se pudo leer " + *path);
  auto doc = norvane::parse_json_text(*text);
  if (!doc || !doc->is_object()) return std::optional<Json>{};
  const auto mode = doc->find(kChromiumHwaccMember);
  if (mode == doc->end() || !mode->is_object()) return std::optional<Json>{};
  const auto enabled = mode->find(kChromiumHwaccSwitch);
  if (enabled == mode->end() || !enabled->is_boolean() || enabled->get<bool>()) return std::optional<Json>{};
  if (any_process_running({"msedge.exe"}))
    return std::unexpected(
        "Cierra Microsoft Edge por completo (también del ícono junto al reloj) y vuelve a intentarlo: mientras está "
        "abierta sobrescribe su configuración.");
  (*mode)[kChromiumHwaccSwitch] = true;
  // The edit exists only in doc so far, so this copy still holds the old contents, and a failed
  // copy ends the work with the settings file unchanged.
  auto copy = backup_app_file(*path, "hwacc_edge");
  if (!copy) return std::unexpected(copy.error());
  if (auto w = norvane::write_file_durably(norvane::path_from_utf8(*path), norvane::dump_compact(*doc)); !w)
    return std::unexpected(w.error());
  return std::optional<Json>(Json{{"k", "file"}, {"path", *path}, {"backup", *copy}, {"label", "Microsoft Edge"}});
}

bool hwacc_file_record_ok(const Json& item) {
  if (!item.is_object()) return false;
  const std::string path = norvane::json_str(item, "path");
  if (path.empty() || !norvane::plain_file_in_data_subfolder(norvane::json_str(item, "backup"), kAppBackups)) return false;
  for (const HwaccTarget& t : hwacc_target_table()) {
    // Locations are looked up now, not when the record was made, so a target whose settings file
    // has gone is skipped.
    const auto settings = hwacc_targets(t.id);
    if (!settings) continue;
    std::error_code ec;
    // symlink_status looks at the entry itself, so a path that is a link, a folder or missing is
    // refused. The answer does not depend on the target, which is why it ends the search.
    const auto entry = fs::symlink_status(norvane::path_from_utf8(path), ec);
    if (ec || !fs::is_regular_file(entry)) return false;
    // Compares file identity, so another spelling of the same path passes while a file of the same
    // name elsewhere does not.
    if (fs::equivalent(norvane::path_from_utf8(*settings), norvane::path_from_utf8(path), ec) && !ec) return true;
  }
  return false;
}

}  // namespace tervalune
