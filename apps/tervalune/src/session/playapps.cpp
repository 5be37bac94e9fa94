/*
 * Keeps a saved table of apps, each row carrying close, affinity and priority marks, and turns it
 * into sets of process ids for a running game. play_apps_table loads or builds the table on first
 * use; a rescan merges registry entries and running processes into it, with classify_known_app
 * choosing each newcomer's group. running_pids_for_entries then matches rows against a process
 * list. The routes at the end show and edit the rows, save before keeping an edit, and reapply the
 * rules when a game is running. g_cell_lock guards the table's creation, the table's own lock
 * guards its rows, and the cell lock comes first.
 */
#include "session/playapps.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <unordered_map>

#include "api/routes.h"
#include "base/app.h"
#include "base/games.h"
#include "base/records.h"
#include "session/closeapps.h"
#include "session/gamesession.h"
#include "session/streamprio.h"
#include "slimming/extras.h"
#include "slimming/hwaccel.h"
#include "slimming/winslim.h"
#include "slimming/wintools_profile.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/process/command.h"
#include "norvane-core/process/proctune.h"
#include "norvane-core/system/registry.h"
#include "norvane-core/text/text.h"

namespace tervalune {

using norvane::ProcessSnapshot;
using norvane::snapshot_processes;

namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (text.find(w) != std::string_view::npos) return true;
  return false;
}

bool is_in(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

bool is_sep(char c) { return c == '\\' || c == '/'; }

// The last name of a path ("" when it ends in a separator).
std::string_view file_name_of(std::string_view path) {
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// The folder above a path, or nothing; "C:\x.exe" gives "C:\".
std::optional<std::string> parent_of(std::string_view path) {
  size_t cut = path.find_last_of("\\/");
  if (cut == std::string_view::npos) return std::nullopt;
  std::string_view parent = path.substr(0, cut);
  while (!parent.empty() && is_sep(parent.back())) parent.remove_suffix(1);
  if (parent.empty()) return cut == 0 ? std::optional<std::string>() : std::nullopt;
  if (parent.size() == 2 && parent[1] == ':') return std::string(parent) + "\\";
  return std::string(parent);
}

bool digits_and_dots(std::string_view s) {
  // all_of is true for an empty range, so without this test an empty folder name would count as a
  // version number. "1.2.3" passes, "v1.2" does not.
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

std::string lower(std::string_view s) { return norvane::ascii_lower(s); }

}  // namespace

const std::vector<std::string>& system_process_names() {
  // Entries must be written in lower case, because is_protected_process lowers the name it is
  // given and then compares for equality.
  static const std::vector<std::string> names = {
      "svchost.exe", "csrss.exe", "smss.exe", "wininit.exe", "winlogon.exe", "services.exe", "lsass.exe",
      "lsaiso.exe", "fontdrvhost.exe", "dwm.exe", "conhost.exe", "sihost.exe", "taskhostw.exe", "ctfmon.exe",
      "registry", "memory compression", "system", "secure system", "dllhost.exe", "runtimebroker.exe",
      "searchhost.exe", "startmenuexperiencehost.exe", "shellexperiencehost.exe", "textinputhost.exe",
      "wmiprvse.exe", "spoolsv.exe", "audiodg.exe", "wudfhost.exe", "dashost.exe", "smartscreen.exe",
      "securityhealthservice.exe", "securityhealthsystray.exe", "msmpeng.exe", "nissrv.exe",
      "mpdefendercoreservice.exe", "unsecapp.exe", "sgrmbroker.exe", "lockapp.exe", "useroobebroker.exe",
      "applicationframehost.exe", "systemsettings.exe", "backgroundtaskhost.exe", "searchindexer.exe",
      "searchprotocolhost.exe", "searchfilterhost.exe", "explorer.exe", "taskmgr.exe", "cod.exe", "cod24.exe",
      "cod25.exe", "blackops6.exe", "blackops7.exe", "bf6.exe", "presentmon.exe"};
  return names;
}

const std::vector<std::string>& never_touch_names() {
  static const std::vector<std::string> names = {
      "dwm.exe", "csrss.exe", "lsass.exe", "svchost.exe", "audiodg.exe", "msmpeng.exe", "explorer.exe",
      "easyanticheat.exe", "easyanticheat_eos.exe", "beservice.exe", "beservice_x64.exe",
      "eaanticheat.gameservice.exe", "eaanticheat.installer.exe", "vgc.exe", "vgtray.exe", "tervalune.exe",
      "sonmira.exe", "gardvik.exe", "lumfor.exe", "helvano.exe"};
  return names;
}

// Answers from the name first and from the path last. Without a path the name lists alone decide,
// so a caller whose path lookup failed still gets the name rules. Comparison ignores ASCII case,
// and the path test looks for fragments anywhere in the text, so a folder can be passed as well as
// a full exe path.
bool is_protected_process(std::string_view name, std::optional<std::string_view> path) {
  const std::string low = lower(name);
  if (is_in(system_process_names(), low) || is_in(never_touch_names(), low)) return true;
  // The name may be empty: registry_candidates passes "" to ask about an install folder alone. The
  // game lookup is skipped then and the path test below gives the answer.
  if (!low.empty() && is_game_exe(low, Json::object())) return true;
  static const std::vector<std::string> consoles = {
      "cmd.exe", "mmc.exe", "pwsh.exe", "conhost.exe", "regedit.exe", "msiexec.exe", "wlanext.exe", "dllhst3g.exe",
      "powershell.exe", "openconsole.exe", "windowsterminal.exe", "librehardwaremonitor.exe"};
  if (is_in(consoles, low) || low.starts_with("presentmon")) return true;
  if (!path) return false;
  std::string p = lower(*path);
  // The fragments below are written with backslashes, so a path using forward slashes has to be
  // converted before they can match.
  norvane::replace_all(p, "/", "\\");
  return contains_any(p, {"\\windows\\system32\\", "\\windows\\syswow64\\", "\\windows\\winsxs\\",
                          "\\windows\\immersivecontrolpanel\\", "\\windows\\systemapps\\", "windows defender",
                          "\\microsoft\\edgewebview\\", "\\tervalune", "\\sonmira", "\\gardvik", "\\lumfor",
                          "\\helvano", "presentmon", "librehardwaremonitor", "call of duty", "battlefield",
                          "activision", "easyanticheat", "battleye", "javelin", "faceit", "ricochet", "vanguard"});
}

std::optional<AppClassification> classify_known_app(std::string_view name, std::string_view text, bool running,
                                                    bool startup) {
  // The space after the name lets patterns that end in a space match a name that ends there: "Git"
  // becomes "git " plus the text, which the "git " pattern finds.
  const std::string t = lower(name) + " " + lower(text);
  if (!running && contains_any(t, {"visual c++", "redistributable", ".net ", "dotnet", "windows sdk", "windows kit",
                                   "vulkan runtime", "directx", "microsoft edge update", "edgewebview", "physx",
                                   "openal", "bonjour", "winrar", "7-zip", "notepad++", "git ", "node.js", "python ",
                                   "rustup", "vs_installer", "office 16 click-to-run", "update health tools",
                                   "driver package"}))
    return std::nullopt;
  // A companion gets the affinity mark and neither priority nor close, the same pairing that
  // normalize_app_entry reads back as "companion".
  auto companion = [](const char* label) { return AppClassification{"companion", label, true, false, false}; };
  if (contains_any(t, {"obs studio", "obs64", "obs32", "obs-studio", "obs-browser-page", "obs-ffmpeg-mux", "streamlabs",
                       "tiktok live studio", "tiktoklivestudio", "tiktok studio", "tiktokstudio", "aisdk_server",
                       "xsplit", "prism live", "prismlivestudio", "twitch studio", "meld studio", "medal",
                       "outplayed", "overwolf", "restream", "camtasia", "bandicam", "mirillis action"}))
    return companion("Transmisión y grabación");
  if (contains_any(t, {"exitlag", "wtfast", "gearup", "noping", "lagofast", "mudfish", "pingzap", "haste"}))
    return companion("Optimizador de ruta / red");
  if (contains_any(t, {"discord", "teamspeak", "ts3client", "mumble", "guilded", "ventrilo"}))
    return companion("Chat de voz");
  if (contains_any(t, {"voicemeeter", "vb-audio", "wavelink", "wave link", "stream deck", "streamdeck", "elgato",
                       "steelseries gg", "steelseries sonar", "nahimic"}))
    return companion("Audio / Stream Deck");
  if (contains_any(t, {"ds4windows", "\\dsx", "dsx.exe", "rewasd", "x360ce", "hidhide", "vigembus", "gamesir",
                       "flydigi", "scuf", "wootility", "logitech g hub", "lghub", "razer synapse", "corsair icue",
                       "icue.exe", "nvidia app", "nvidia geforce", "nvcontainer", "amd software", "radeonsoftware",
                       "battle.net", "steam.exe", "\\steam\\", "ea app", "eadesktop", "epic games launcher",
                       "epicgameslauncher", "riot client", "ubisoft connect", "xboxpcapp"}))
    return AppClassification{"untouched", "Control, driver o launcher", false, false, false};
  if (contains_any(t, {"onedrive", "icloud", "applephotostreams", "apsdaemon", "dropbox", "googledrivefs",
                       "google drive", "megasync", "nextcloud", "pcloud", "syncthing", "intel driver & support",
                       "dsatray", "dsaservice", "intel graphics software", "intelgraphicssoftware", "msi center",
                       "msi.centralserver", "msi_central_service", "cc_engine_x64", "armoury crate", "armourycrate",
                       "gigabyte control center", "omen gaming hub", "lenovo vantage", "dell supportassist",
                       "razer cortex", "cloudflare warp", "warp-svc", "claude", "chatgpt", "adb.exe", "tabtip.exe",
                       "wslservice.exe", "wallpaper engine", "wallpaper32", "wallpaper64", "lively wallpaper"}))
    return AppClassification{"closeable", "Prescindible al jugar", false, false, true};
  // Applies to running processes alone, after all the lists above have had their say, so a listed
  // app keeps its group even if a session category names it too.
  if (running) {
    // Browsers, Windows background apps, office, media and updaters are the session categories' business.
    static const std::vector<std::string> session_exes = [] {
      std::vector<std::string> exes;
      for (const auto& c : session_categories()) {
        const std::string_view id = c.id;
        if (id == "browser" || id == "windows" || id == "adobe" || id == "media" || id == "updaters")
          for (const auto& e : c.exes) exes.push_back(lower(e));
      }
      return exes;
    }();
    // Looks in the whole text, so an exe of these categories anywhere in a group's list leaves the
    // whole group without a new row.
    for (const auto& e : session_exes)
      if (t.find(e) != std::string::npos) return std::nullopt;
    return AppClassification{"untouched", "Abierta en tu PC", false, false, false};
  }
  if (startup) return AppClassification{"untouched", "Inicio de Windows", false, false, false};
  return std::nullopt;
}

std::string normalize_dir(std::string_view text) {
  std::string t = norvane::trim_space(text);
  std::string_view v = t;
  while (v.starts_with('"')) v.remove_prefix(1);
  while (v.ends_with('"')) v.remove_suffix(1);
  std::string out(v);
  std::replace(out.begin(), out.end(), '/', '\\');
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return lower(out);
}

std::string install_folder_of_exe(std::string_view exe_path) {
  auto folder = parent_of(exe_path);
  if (!folder) return "";
  std::string low = lower(*folder);
  std::replace(low.begin(), low.end(), '/', '\\');
  // These folders are shared by many programs, so treating one as an install folder would lump
  // unrelated exes together. With an empty result, running_groups falls back to grouping by exe
  // name.
  if (low.ends_with("\\windows\\system32") || low.ends_with("\\windows")) return "";
  for (int i = 0; i < 3; ++i) {
    const std::string last = lower(file_name_of(*folder));
    if (last.empty()) break;
    const bool climb = last == "bin" || last == "x64" || last == "x86" || last == "64bit" || last == "32bit" ||
                       last == "win64" || (last.size() > 3 && last.starts_with("app-")) || digits_and_dots(last);
    if (!climb) break;
    auto up = parent_of(*folder);
    if (!up) break;
    folder = std::move(up);
  }
  return normalize_dir(*folder);
}

// Derives a display name from the innermost folder that says something, walking from the end of
// the path towards the drive. For c:\program files\windowsapps\acme.player_1.2_x64 the last part
// is cut at its first underscore and its dots become spaces, giving "acme player". If no part
// qualifies, the exe name without its extension is used.
std::string app_name_from_folder(std::string_view exe_name, std::string_view folder) {
  static const std::vector<std::string> skipped = {
      "bin", "x64", "x86", "app", "64bit", "32bit", "win64", "client", "current", "release", "windows", "system32",
      "resources", "application", "local", "appdata", "roaming", "programs", "windowsapps", "program files",
      "program files (x86)"};
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= folder.size()) {
    size_t end = folder.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = folder.size();
    if (end > start) parts.push_back(folder.substr(start, end - start));
    start = end + 1;
  }
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    const std::string low = lower(*it);
    if (is_in(skipped, low) || (low.size() > 3 && low.starts_with("app-")) || digits_and_dots(low)) continue;
    std::string candidate(it->substr(0, it->find('_')));
    std::replace(candidate.begin(), candidate.end(), '.', ' ');
    // The length test also rejects the drive part: "c:" has two characters, so it can't become a
    // name.
    if (candidate.size() > 2) return candidate;
  }
  std::string_view n = exe_name;
  while (n.ends_with(".exe")) n.remove_suffix(4);
  while (n.ends_with(".EXE")) n.remove_suffix(4);
  return std::string(n);
}

// Extracts the exe path from a Run value or a DisplayIcon value, dropping arguments and icon
// indexes. A quoted text is read up to its closing quote, or to the end if there is none. An
// unquoted one is cut just after its first ".exe", which keeps spaces inside folders: C:\My
// App\a.exe -min gives C:\My App\a.exe. Anything that does not end in .exe gives nothing.
std::optional<std::string> exe_path_from_command(std::string_view text) {
  const std::string t = norvane::trim_space(text);
  if (t.empty()) return std::nullopt;
  std::string path;
  if (t.starts_with('"')) {
    const size_t close = t.find('"', 1);
    path = t.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  } else {
    const size_t at = lower(t).find(".exe");
    if (at == std::string::npos) return std::nullopt;
    path = norvane::trim_space(std::string_view(t).substr(0, at + 4));
  }
  // An icon index can sit inside the quotes, as in "C:\A\b.exe,0", where the cut at the closing
  // quote leaves it in place. With no comma, find returns npos and the whole text is kept.
  path = norvane::trim_space(std::string_view(path).substr(0, path.find(',')));
  if (path.empty() || !lower(path).ends_with(".exe")) return std::nullopt;
  return path;
}

// Keeps ASCII letters and digits and turns each run of other bytes into one underscore, trimmed at
// both ends: "Foo - Bar (2)" becomes foo_bar_2. A name without ASCII letters or digits gives an
// empty id, which callers have to handle, and two names can give the same id, which unique_app_id
// settles.
std::string app_id_from_name(std::string_view name) {
  std::string id;
  for (char c : lower(name)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) id += c;
    else if (id.empty() || id.back() != '_') id += '_';
  }
  const size_t first = id.find_first_not_of('_');
  if (first == std::string::npos) return "";
  return id.substr(first, id.find_last_not_of('_') - first + 1);
}

// ---- The table.

Json app_entry_json(const AppEntry& e) {
  // The removed mark is saved with the rest, so a hidden app stays hidden after a restart.
  return Json{{"id", e.id},       {"name", e.name},         {"exes", e.exes},         {"dir", e.dir},
              {"group", e.group}, {"category", e.category}, {"affinity", e.affinity}, {"priority", e.priority},
              {"close", e.close}, {"custom", e.custom},     {"removed", e.removed}};
}

// Six keys are required and the others may be absent, keeping the defaults of AppEntry. A key that
// is present with the wrong type rejects the entry instead of being ignored.
std::optional<AppEntry> app_entry_from_json(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  for (const char* key : {"id", "name", "exes", "affinity", "priority", "close"})
    if (!j.contains(key)) return std::nullopt;
  AppEntry e;
  auto text = [&](const char* key, std::string& out) {
    auto it = j.find(key);
    if (it == j.end()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  auto flag = [&](const char* key, bool& out) {
    auto it = j.find(key);
    if (it == j.end()) return true;
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
  };
  // Indexing a const Json by a missing key is not allowed, so this relies on the required-key loop
  // above.
  const Json& exes = j["exes"];
  if (!exes.is_array()) return std::nullopt;
  for (const auto& x : exes) {
    if (!x.is_string()) return std::nullopt;
    e.exes.push_back(x.get<std::string>());
  }
  if (!text("id", e.id) || !text("name", e.name) || !text("dir", e.dir) || !text("group", e.group) ||
      !text("category", e.category) || !flag("affinity", e.affinity) || !flag("priority", e.priority) ||
      !flag("close", e.close) || !flag("custom", e.custom) || !flag("removed", e.removed))
    return std::nullopt;
  // A missing group and an empty one differ: the missing one becomes "untouched" here, while an
  // empty one stays empty for normalize_app_entry to derive from the marks.
  if (!j.contains("group")) e.group = "untouched";
  return e;
}

// Closing excludes the other two marks, so close=true with affinity=true comes out with
// affinity=false. The group is derived only when it is empty; changing the marks later therefore
// leaves an existing group as it was.
void normalize_app_entry(AppEntry& e) {
  if (e.close) e.affinity = e.priority = false;
  if (!e.group.empty()) return;
  if (e.custom) e.group = "custom";
  else if (e.close) e.group = "closeable";
  else if (e.affinity && !e.priority) e.group = "companion";
  else e.group = "untouched";
}

namespace {

// Guards the creation and reset of g_table, not its rows. play_apps_table holds it during the
// first rescan, which then takes the table's own lock, so code that holds a table lock must not
// ask for this one.
std::mutex g_cell_lock;
std::unique_ptr<PlayAppsTable> g_table;

std::filesystem::path table_path() { return norvane::data_dir() / "apps_modo_juego.json"; }

// The table decides what is closed, paused and slowed while a game runs: one no seal vouches for
// counts as missing (the table is built from the PC again, and the next save sets it aside).
std::optional<std::vector<AppEntry>> read_table_file() {
  auto doc = read_record(table_path()).trusted_doc();
  if (!doc || !doc->is_object()) return std::nullopt;
  auto apps = doc->find("apps");
  if (apps == doc->end() || !apps->is_array()) return std::nullopt;
  std::vector<AppEntry> list;
  for (const auto& j : *apps) {
    auto e = app_entry_from_json(j);
    // One malformed entry rejects the whole file, so the table is never loaded with some of its
    // rows silently lost.
    if (!e) return std::nullopt;
    list.push_back(std::move(*e));
  }
  return list;
}

}  // namespace

// Creates the table on the first call and returns the same object afterwards. The reference is
// handed out after the cell lock is released, so callers must take table.lock before touching
// apps.
PlayAppsTable& play_apps_table() {
  std::lock_guard cell(g_cell_lock);
  if (!g_table) {
    auto table = std::make_unique<PlayAppsTable>();
    if (auto loaded = read_table_file()) {
      for (auto& e : *loaded) normalize_app_entry(e);
      table->apps = std::move(*loaded);
      // Adds what has appeared on the PC since the last save while leaving hidden rows hidden. The
      // table is passed by reference because g_table is still empty and the cell lock is held:
      // calling play_apps_table from inside the rescan would wait on itself.
      rescan_play_apps(*table, false, false);
    } else {
      rescan_play_apps(*table, true, false);
    }
    g_table = std::move(table);
  }
  return *g_table;
}

void init_play_apps() { (void)play_apps_table(); }

void take_imported_play_apps() {
  // The file is read before play_apps_table is called, because the first call to that function may
  // rescan and save over the imported contents. If the file can't be used, the current table stays
  // as it is.
  auto loaded = read_table_file();
  if (!loaded) return;
  for (auto& e : *loaded) normalize_app_entry(e);
  PlayAppsTable& table = play_apps_table();
  std::lock_guard hold(table.lock);
  table.apps = std::move(*loaded);
}

// Destroys the table, so references obtained earlier from play_apps_table no longer hold; the next
// call loads or builds it anew.
void play_apps_reset_for_tests() {
  std::lock_guard cell(g_cell_lock);
  g_table.reset();
}

// Takes no lock itself. A caller that passes the live table's rows must already hold table.lock,
// as the rescan and the route actions do.
std::expected<void, std::string> save_play_apps(const std::vector<AppEntry>& apps) {
  Json list = Json::array();
  for (const auto& e : apps) list.push_back(app_entry_json(e));
  return save_record_json(table_path(), Json{{"version", 1}, {"apps", std::move(list)}});
}

// Copies the visible rows under the lock, so callers can do slow work such as reading process
// paths without holding up edits. Later edits don't show in the copy.
std::vector<AppEntry> play_apps_snapshot() {
  auto& table = play_apps_table();
  std::lock_guard lock(table.lock);
  std::vector<AppEntry> copies;
  for (const auto& e : table.apps)
    if (!e.removed) copies.push_back(e);
  return copies;
}

namespace {

// An entry with its patterns lowered and its folder normalised once.
struct PreparedEntry {
  std::vector<std::string> exact;
  std::vector<std::string> prefixes;
  std::string dir;
};

// A trailing asterisk turns a pattern into a prefix: "Foo*" is stored as prefix foo and matches
// foo.exe and foohelper.exe. An asterisk elsewhere in the pattern is compared literally.
PreparedEntry prepare(const AppEntry& e) {
  PreparedEntry p;
  for (const auto& x : e.exes) {
    std::string low = lower(x);
    if (low.ends_with('*')) {
      while (low.ends_with('*')) low.pop_back();
      p.prefixes.push_back(std::move(low));
    } else {
      p.exact.push_back(std::move(low));
    }
  }
  if (!e.dir.empty()) p.dir = normalize_dir(e.dir);
  return p;
}

bool name_matches(const PreparedEntry& p, std::string_view low_name) {
  for (const auto& x : p.exact)
    if (x == low_name) return true;
  for (const auto& x : p.prefixes)
    if (low_name.starts_with(x)) return true;
  return false;
}

// `normalized` is a path already through normalize_dir.
bool normalized_path_matches(const PreparedEntry& p, std::string_view normalized) {
  if (p.dir.empty()) return false;
  const std::string_view n = normalized;
  // The character after the folder must be a backslash, so c:\app covers c:\app\x.exe but not
  // c:\apple\x.exe. The size test comes first so that the index stays within the text.
  return n == p.dir || (n.size() > p.dir.size() && n.starts_with(p.dir) && n[p.dir.size()] == '\\');
}

bool path_matches(const PreparedEntry& p, std::string_view path) {
  return !p.dir.empty() && normalized_path_matches(p, normalize_dir(path));
}

}  // namespace

// Matches on the exe name or on a path inside the entry's folder; either is enough. It prepares
// the entry again on each call, which is why running_pids_for_entries prepares once per entry and
// uses the inner helpers instead.
bool app_entry_matches(const AppEntry& entry, std::string_view exe_name, std::optional<std::string_view> path) {
  const PreparedEntry p = prepare(entry);
  if (name_matches(p, lower(exe_name))) return true;
  return path && path_matches(p, *path);
}

AppPidSets running_pids_for_apps(const std::vector<norvane::ProcessInfo>& processes) {
  return running_pids_for_entries(play_apps_snapshot(), processes);
}

// For each entry, collects the processes that match by name or folder, adds their descendants, and
// files the result by the entry's marks. Entries are handled independently, so a process matched
// by two of them can appear in two results. Entries with no running match leave no trace.
AppPidSets running_pids_for_entries(const std::vector<AppEntry>& entries,
                                    const std::vector<norvane::ProcessInfo>& processes) {
  AppPidSets sets;
  if (entries.empty()) return sets;
  const ProcessSnapshot own = snapshot_processes(processes);
  // Per process, looked up once: lower-case name, image path (as read and normalised), protection.
  struct Facts {
    std::string low;
    bool path_read = false;
    std::optional<std::string> path;
    std::string norm_path;
    int protect = -1;  // unknown, 0 or 1
  };
  // Sized once and never grown, so the references that path_of returns into it stay valid
  // throughout.
  std::vector<Facts> facts(processes.size());
  std::unordered_map<std::uint32_t, std::vector<size_t>> children;  // parent pid → list positions
  for (size_t i = 0; i < processes.size(); ++i) {
    facts[i].low = lower(processes[i].name);
    // A parent id of 0 means no parent worth following, so those processes are not indexed as
    // children.
    if (processes[i].parent_pid != 0) children[processes[i].parent_pid].push_back(i);
  }
  // Reads a process's path on first need and remembers a failed read too, so a process is asked at
  // most once however many entries look at it.
  auto path_of = [&](size_t i) -> const std::optional<std::string>& {
    if (!facts[i].path_read) {
      facts[i].path = norvane::process_image_path(processes[i].pid);
      if (facts[i].path) facts[i].norm_path = normalize_dir(*facts[i].path);
      facts[i].path_read = true;
    }
    return facts[i].path;
  };
  auto is_protected = [&](size_t i) {
    if (facts[i].protect < 0) {
      const auto& path = path_of(i);
      facts[i].protect = is_protected_process(facts[i].low, path ? std::optional<std::string_view>(*path) : std::nullopt);
    }
    return facts[i].protect == 1;
  };
  for (const auto& entry : entries) {
    const PreparedEntry p = prepare(entry);
    std::unordered_set<std::uint32_t> set;
    std::vector<std::uint32_t> order;
    for (size_t i = 0; i < processes.size(); ++i) {
      const auto pid = processes[i].pid;
      // Ids below 5 cover the Windows idle process (0) and the System process (4). Processes in
      // own are left out here and again among the descendants.
      if (pid < 5 || own.contains(pid)) continue;
      bool match = name_matches(p, facts[i].low);
      // path_of has to run first, because it is what fills norm_path. The folder is tried only
      // after the name has failed, which avoids path reads for entries settled by name.
      if (!match && !p.dir.empty()) match = path_of(i) && normalized_path_matches(p, facts[i].norm_path);
      if (match && !is_protected(i) && set.insert(pid).second) order.push_back(pid);
    }
    if (set.empty()) continue;
    // Descendants join a generation at a time, each generation in the list's order.
    std::vector<std::uint32_t> generation = order;
    // With 100 matched, 200 its child and 300 a child of 200, the generations are {100}, {200},
    // {300} and then an empty one that ends the loop. The set keeps out ids already taken, so
    // parent links that form a circle can't make it run forever.
    while (!generation.empty()) {
      std::vector<size_t> found;
      for (const auto parent : generation)
        if (auto kids = children.find(parent); kids != children.end())
          for (const size_t i : kids->second)
            if (!set.contains(processes[i].pid) && !own.contains(processes[i].pid)) found.push_back(i);
      std::sort(found.begin(), found.end());
      generation.clear();
      for (const size_t i : found)
        if (set.insert(processes[i].pid).second) {
          order.push_back(processes[i].pid);
          generation.push_back(processes[i].pid);
        }
    }
    if (entry.close) {
      // Closing entries keep their ordered list, matched processes before their descendants, along
      // with the entry itself. The other marks don't apply to them, so they skip the sets below.
      sets.to_close.emplace_back(entry, std::move(order));
      continue;
    }
    // The two marks select one of four sets. An entry with neither still lands in one, so its
    // running processes are reported as known but unmarked.
    auto& target = entry.affinity ? (entry.priority ? sets.affinity_and_priority : sets.affinity_only)
                                  : (entry.priority ? sets.priority_only : sets.neither);
    target.insert(set.begin(), set.end());
  }
  return sets;
}

// ---- The rescan.

namespace {

// An app found on the PC but not yet in the table. running_groups and registry_candidates both
// produce it, so the rescan can match and classify either kind with the same helpers. The startup
// mark makes classify_known_app keep an app that none of its lists knows.
struct Candidate {
  std::string name;
  std::vector<std::string> exes;
  std::string dir;
  bool startup = false;
};

bool file_exists(const std::string& path) {
  std::error_code ec;
  // The error_code overload reports a bad or unreachable path as false instead of throwing.
  return std::filesystem::is_regular_file(norvane::path_from_utf8(path), ec);
}

std::optional<std::string> reg_text(const std::optional<norvane::RegValue>& v) {
  if (!v) return std::nullopt;
  if (auto s = std::get_if<norvane::RegSz>(&*v)) return s->text;
  if (auto s = std::get_if<norvane::RegExpandSz>(&*v)) return s->text;
  return std::nullopt;
}

// Step 1: running processes grouped by install folder (or by exe name without one).
std::map<std::string, Candidate> running_groups(const std::vector<norvane::ProcessInfo>& processes) {
  const ProcessSnapshot own = snapshot_processes(processes);
  std::map<std::string, Candidate> groups;
  for (const auto& p : processes) {
    if (p.pid < 5 || own.contains(p.pid)) continue;
    const std::string low = lower(p.name);
    if (!low.ends_with(".exe")) continue;
    const auto path = norvane::process_image_path(p.pid);
    if (is_protected_process(low, path ? std::optional<std::string_view>(*path) : std::nullopt)) continue;
    const std::string folder = path ? install_folder_of_exe(*path) : "";
    // The prefixes keep the two kinds of key apart, so an exe name can never land in a folder's
    // group. Several exes of one folder, say a.exe and b.exe in c:\foo, share the key dir:c:\foo
    // and end up as one candidate with two exes.
    const std::string key = folder.empty() ? "exe:" + low : "dir:" + folder;
    auto [it, fresh] = groups.try_emplace(key);
    if (fresh) {
      it->second.name = app_name_from_folder(low, folder);
      it->second.dir = folder;
    }
    if (!is_in(it->second.exes, low)) it->second.exes.push_back(low);
  }
  return groups;
}

}  // namespace

namespace {

// Step 2: OneDrive, WSL, the Run keys and the Uninstall keys.
std::vector<Candidate> registry_candidates(const std::vector<norvane::ProcessInfo>& processes) {
  std::vector<Candidate> out;
  // A running sync process is proof enough; the install paths are checked on disk only when none
  // was found, and the loop stops at the first hit.
  bool onedrive = !cloud_sync_processes().empty();
  for (const std::string& path : onedrive_install_paths()) {
    if (onedrive) break;
    onedrive = file_exists(path);
  }
  if (onedrive)
    out.push_back({"Microsoft OneDrive", {"onedrive.exe", "onedrive.sync.service.exe", "filecoauth.exe"}, "", true});
  const bool wsl_running = std::any_of(processes.begin(), processes.end(),
                                       [](const auto& p) { return norvane::iequals_ascii(p.name, "wslservice.exe"); });
  if (wsl_running && file_exists("C:\\Windows\\System32\\wsl.exe"))
    out.push_back({"WSL (Subsistemas Linux)", {"wslservice.exe", "wsl.exe"}, "", false});

  for (const auto& [root, key] : {std::pair{"HKCU", "Software\\Microsoft\\Windows\\CurrentVersion\\Run"},
                                  std::pair{"HKLM", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"}}) {
    for (const auto& [name, value] : norvane::reg_enum_values(root, key)) {
      const auto text = reg_text(value);
      if (!text) continue;
      const auto path = exe_path_from_command(*text);
      if (!path) continue;
      const std::string exe = lower(file_name_of(*path));
      // Protected programs are kept out here, before they can become rows that a user might mark
      // for closing.
      if (exe.empty() || is_protected_process(exe, *path)) continue;
      out.push_back({name, {exe}, install_folder_of_exe(*path), true});
    }
  }

  for (const auto& [root, key] :
       {std::pair{"HKLM", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
        std::pair{"HKLM", "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
        std::pair{"HKCU", "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"}}) {
    for (const auto& sub : norvane::reg_enum_subkeys(root, key)) {
      if (sub.starts_with("Steam App ")) continue;
      if (sub.starts_with('{') && sub.size() > 36 && sub.find("Hotfix") != std::string::npos) continue;
      const std::string path = std::string(key) + "\\" + sub;
      // The value is accepted as a DWORD or a QWORD. Entries that mark themselves with 1 are parts
      // of Windows or of another product, not apps to list.
      if (auto sc = norvane::reg_get_value(root, path, "SystemComponent")) {
        const auto* d = std::get_if<norvane::RegDword>(&*sc);
        const auto* q = std::get_if<norvane::RegQword>(&*sc);
        if ((d && d->value == 1) || (q && q->value == 1)) continue;
      }
      const auto display = reg_text(norvane::reg_get_value(root, path, "DisplayName"));
      if (!display) continue;
      const std::string name = norvane::trim_space(*display);
      if (name.empty()) continue;
      const std::string location =
          normalize_dir(reg_text(norvane::reg_get_value(root, path, "InstallLocation")).value_or(""));
      std::optional<std::string> icon;
      if (auto t = reg_text(norvane::reg_get_value(root, path, "DisplayIcon"))) icon = exe_path_from_command(*t);
      const std::string exe = icon ? lower(file_name_of(*icon)) : "";
      // The registered location wins over the icon's folder, since an icon may come from a
      // subfolder. With neither, the candidate has no folder and can match by exe name alone.
      const std::string dir = !location.empty() ? location : icon ? install_folder_of_exe(*icon) : "";
      if (!exe.empty()) {
        if (is_protected_process(exe, dir.empty() ? std::nullopt : std::optional<std::string_view>(dir))) continue;
        out.push_back({name, {exe}, dir, false});
      } else if (!dir.empty() && !is_protected_process("", dir)) {
        out.push_back({name, {}, dir, false});
      }
    }
  }
  return out;
}

// Joins the exes and the folder with spaces so one search covers them all: a.exe and b.exe in c:\x
// give "a.exe b.exe c:\x".
std::string classification_text(const Candidate& c) {
  std::string t;
  for (size_t i = 0; i < c.exes.size(); ++i) t += (i ? " " : "") + c.exes[i];
  return t + " " + c.dir;
}

// Returns the first row, in table order, that shares a folder or an exe with the candidate.
// Folders match when equal or when either contains the other: c:\foo meets c:\foo\bar but not
// c:\foobar. Removed rows match too, which stops a rescan from adding a hidden app again as a new
// row. The pointer holds only until the vector grows.
AppEntry* find_match(std::vector<AppEntry>& apps, const Candidate& c) {
  auto exe_match = [&](const AppEntry& e) {
    for (const auto& x : c.exes)
      if (is_in(e.exes, x)) return true;
    return false;
  };
  for (auto& e : apps) {
    if (!c.dir.empty() && !e.dir.empty() &&
        (e.dir == c.dir || c.dir.starts_with(e.dir + "\\") || e.dir.starts_with(c.dir + "\\")))
      return &e;
    if (exe_match(e)) return &e;
  }
  return nullptr;
}

bool id_taken(const std::vector<AppEntry>& apps, std::string_view id) {
  return std::any_of(apps.begin(), apps.end(), [&](const AppEntry& e) { return e.id == id; });
}

}  // namespace

// With "foo" taken in a table of four rows the first try is foo_5, then foo_6. The loop ends
// because a finite table can't hold all the numbers.
std::string unique_app_id(const std::vector<AppEntry>& apps, std::string id) {
  if (!id_taken(apps, id)) return id;
  // The id and the table's length plus one; when that is taken too, the next free number.
  for (size_t n = apps.size() + 1;; ++n) {
    std::string next = id + "_" + std::to_string(n);
    if (!id_taken(apps, next)) return next;
  }
}

namespace {

void append_entry(std::vector<AppEntry>& apps, std::string id, const Candidate& c, const AppClassification& k) {
  id = unique_app_id(apps, std::move(id));
  AppEntry e{std::move(id), c.name, c.exes, c.dir, k.group, k.category, k.affinity, k.priority, k.close, false, false};
  normalize_app_entry(e);
  apps.push_back(std::move(e));
}

}  // namespace

// Merges what is on the PC into the table and saves it. reset_defaults drops rows that are not
// custom so they are rebuilt with default marks, and shows the custom ones again; clear_removed
// just shows hidden rows; with neither, hidden rows stay hidden. Marks on rows that stay are not
// changed, so the user's choices survive a plain rescan.
void rescan_play_apps(PlayAppsTable& table, bool clear_removed, bool reset_defaults) {
  // Processes and registry are read before the lock is taken, because both can be slow and would
  // hold up the other users of the table.
  const auto processes = norvane::list_processes_nt();
  const auto groups = running_groups(processes);
  const auto candidates = registry_candidates(processes);

  std::lock_guard lock(table.lock);
  auto& apps = table.apps;
  if (reset_defaults) {
    std::erase_if(apps, [](const AppEntry& e) { return !e.custom; });
    for (auto& e : apps) e.removed = false;
  } else if (clear_removed) {
    for (auto& e : apps) e.removed = false;
  }
  // Registry candidates go first since they carry display names. Running groups then find those
  // rows and add just exes and a missing folder, instead of creating rows named after folders.
  for (const auto& c : candidates) {
    const auto kind = classify_known_app(c.name, classification_text(c), false, c.startup);
    if (!kind) continue;
    if (AppEntry* e = find_match(apps, c)) {
      // A name is replaced when it is just an exe name or is shorter than the new one, with the
      // new length counted up to 28. "Foo" (3) gives way to "Foo Studio" (10), while a name of 28
      // characters or more is never replaced for its length.
      if (lower(e->name).ends_with(".exe") || e->name.size() < std::min<size_t>(c.name.size(), 28)) e->name = c.name;
      for (const auto& x : c.exes)
        if (!x.empty() && !is_in(e->exes, x)) e->exes.push_back(x);
      if (e->dir.empty() && !c.dir.empty()) e->dir = c.dir;
      // A known group can replace "untouched", but the reverse never happens, and the row's marks
      // are left alone either way.
      if (e->group.empty() || (e->group == "untouched" && kind->group != "untouched")) e->group = kind->group;
      if (e->category.empty()) e->category = kind->category;
      continue;
    }
    std::string id = app_id_from_name(!c.name.empty() ? c.name : !c.exes.empty() ? c.exes.front() : c.dir);
    if (id.empty()) continue;
    append_entry(apps, std::move(id), c, *kind);
  }
  for (const auto& [key, g] : groups) {
    const auto kind = classify_known_app(g.name, classification_text(g), true, false);
    if (!kind) continue;
    if (AppEntry* e = find_match(apps, g)) {
      for (const auto& x : g.exes)
        if (!is_in(e->exes, x)) e->exes.push_back(x);
      if (e->dir.empty() && !g.dir.empty()) e->dir = g.dir;
      continue;
    }
    std::string id = app_id_from_name(g.name);
    // The name may have no ASCII letters or digits. A running app is still kept, under an id made
    // from the table's length, whereas a registry candidate in the same position is skipped above.
    if (id.empty()) id = "app_" + std::to_string(apps.size() + 1);
    append_entry(apps, std::move(id), g, *kind);
  }
  (void)save_play_apps(apps);
}

// ---- The apps-table routes.

namespace {

constexpr std::uint32_t kFirstUserPid = 5;

// Snapshot rows are never removed ones, so that field would tell the page nothing and is replaced
// by the running state.
Json view_row(const AppEntry& e, long long procs) {
  Json row = app_entry_json(e);
  row.erase("removed");
  row["running"] = procs > 0;
  row["procs"] = procs;
  return row;
}

// A missing key or a value that is not a boolean counts as false, so a text such as "true" does
// not switch a mark on.
bool body_bool(const Json& body, const char* key) {
  const auto it = body.find(key);
  return it != body.end() && it->is_boolean() && it->get<bool>();
}

std::string body_text_or_empty(const Json& body, const char* key) {
  const auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Json with_msg(Json view, const char* msg) {
  view["msg"] = msg;
  return view;
}

}  // namespace

// Builds the reply from one process list and one copy of the table, so its counts and its list of
// unlisted exes agree. A refresh rescans first and leaves hidden rows hidden. The count covers
// direct matches by name or folder, without the descendants that running_pids_for_entries adds.
Json api_playapps_view(bool refresh, bool game_running) {
  if (refresh) rescan_play_apps(play_apps_table(), false, false);
  const auto processes = norvane::list_processes_nt();
  const ProcessSnapshot own = snapshot_processes(processes);
  struct Seen {
    // Points into processes, which must therefore outlive seen and stay unchanged; the path is
    // read once here and used for both the rows and the unlisted exes.
    const norvane::ProcessInfo* process;
    std::optional<std::string> path;
  };
  std::vector<Seen> seen;
  for (const auto& p : processes)
    if (p.pid >= kFirstUserPid && !own.contains(p.pid)) seen.push_back({&p, norvane::process_image_path(p.pid)});
  const auto optional_view = [](const std::optional<std::string>& path) {
    return path ? std::optional<std::string_view>(*path) : std::nullopt;
  };
  const std::vector<AppEntry> apps = play_apps_snapshot();
  std::vector<std::pair<Json, std::string>> rows;  // row and its lower-case name
  for (const auto& e : apps) {
    long long procs = 0;
    for (const auto& s : seen)
      if (app_entry_matches(e, s.process->name, optional_view(s.path))) ++procs;
    rows.emplace_back(view_row(e, procs), norvane::ascii_lower(e.name));
  }
  // Running apps come first, then lower-case name order. The sort is stable, so rows with equal
  // names keep their table order.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    const bool ra = a.first["running"] == true, rb = b.first["running"] == true;
    if (ra != rb) return ra;
    return a.second < b.second;
  });
  std::map<std::string, std::string> open;  // lower-case exe → display name, first seen wins
  for (const auto& s : seen) {
    const std::string low = norvane::ascii_lower(s.process->name);
    if (!low.ends_with(".exe") || open.contains(low)) continue;
    if (is_protected_process(low, optional_view(s.path))) continue;
    // An exe that a row already covers, by name or by folder, is not offered for adding. Hidden
    // rows are not in apps, so their exes can be offered again.
    if (std::any_of(apps.begin(), apps.end(),
                    [&](const AppEntry& e) { return app_entry_matches(e, low, optional_view(s.path)); }))
      continue;
    open.emplace(low, app_name_from_folder(low, s.path ? install_folder_of_exe(*s.path) : std::string()));
  }
  const auto& cores = norvane::efficiency_core_sets();
  Json view = Json::object();
  view["ok"] = true;
  view["hybrid"] = !cores.ids.empty();
  view["e_cores"] = cores.e_core_count;
  view["p_cores"] = cores.other_core_count;
  view["game_open"] = game_running;
  view["pinned_now"] = stream_affinity_count();
  Json list = Json::array();
  for (auto& [row, name] : rows) list.push_back(std::move(row));
  view["apps"] = std::move(list);
  Json open_exes = Json::array();
  for (const auto& [exe, name] : open) open_exes.push_back(Json{{"exe", exe}, {"name", name}});
  view["open_exes"] = std::move(open_exes);
  return view;
}

// Makes a changed table take effect during a game. It must be called without table.lock held,
// since the code that applies the rules may need to read the table.
void reapply_play_rules() {
  reapply_stream_affinity();
  // The close-marked apps are closed at once when closing apps while playing is on.
  close_apps_on_game_start();
  const auto state = game_session_state();
  if (!state) return;
  // The session is restored before it is applied again, so the new rules are not laid over those
  // of the old table. A status without the "active" key counts as inactive.
  if (session_status_json(*state).value("active", false) == true) {
    spawn_session_restore(state);
    spawn_session_apply(state);
  }
}

// Runs one action and answers with a fresh view, or with ok=false and a message when the input or
// the save is refused. A missing action means "update", and an unknown one changes nothing and
// returns the view. Each edit holds the table lock in its own block, which must end before the
// view is built, because the view takes that lock again through play_apps_snapshot.
Json api_playapps_action(const Json& body, bool game_running) {
  // The two arms differ in kind, so the result is a temporary copy whose life the reference
  // extends to the end of the function. A body that is not an object is treated as empty.
  const Json& b = body.is_object() ? body : Json::object();
  const auto action_it = b.find("action");
  const std::string action =
      action_it == b.end() || !action_it->is_string() ? std::string("update") : action_it->get<std::string>();
  const std::string id = body_text_or_empty(b, "id");
  auto& table = play_apps_table();
  // A change of the table is kept only once it is on disk: one that could not be saved is put
  // back and answered as such.
  const auto saved_or_put_back = [&](const std::vector<AppEntry>& before) -> std::optional<Json> {
    auto saved = save_play_apps(table.apps);
    if (saved) return std::nullopt;
    table.apps = before;
    return Json{{"ok", false}, {"msg", unsaved_change_words(saved.error())}};
  };
  if (action == "update") {
    bool found = false;
    {
      std::lock_guard lock(table.lock);
      const std::vector<AppEntry> before = table.apps;
      for (auto& e : table.apps) {
        if (e.id != id || e.removed) continue;
        // Marks absent from the body keep their values. The normalising step below then has the
        // last word: sending affinity=true to a row still marked close leaves affinity false, so
        // the caller must send close=false with it.
        for (auto [key, flag] : {std::pair{"close", &e.close}, {"affinity", &e.affinity}, {"priority", &e.priority}})
          if (const auto v = b.find(key); v != b.end() && v->is_boolean()) *flag = v->get<bool>();
        normalize_app_entry(e);
        if (auto refused = saved_or_put_back(before)) return *refused;
        found = true;
        break;
      }
    }
    if (found && game_running) reapply_play_rules();
    return api_playapps_view(false, game_running);
  }
  if (action == "remove") {
    {
      std::lock_guard lock(table.lock);
      const std::vector<AppEntry> before = table.apps;
      for (auto& e : table.apps)
        if (e.id == id) {
          // The row is hidden, not erased. Staying in the table lets find_match recognise the app
          // at the next rescan, so it doesn't come back as a new row, and its marks return with it
          // when hidden rows are shown again.
          e.removed = true;
          if (auto refused = saved_or_put_back(before)) return *refused;
          break;
        }
    }
    if (game_running) reapply_play_rules();
    return with_msg(api_playapps_view(false, game_running),
                    "Aplicación quitada de la tabla. Usa «Reescanear PC» si deseas recuperarla.");
  }
  if (action == "add") {
    const std::string exe = normalize_exe_name(body_text_or_empty(b, "exe"));
    if (exe.empty())
      return Json{{"ok", false}, {"msg", "Escribe el nombre de la aplicación o su .exe (por ejemplo: exitlag.exe)."}};
    // No path is known for a typed name, so the name lists alone decide here.
    if (is_protected_process(exe))
      return Json{{"ok", false}, {"msg", "Ese proceso pertenece a Windows, al juego o a la Norvane y está protegido."}};
    const std::string name = norvane::trim_space(body_text_or_empty(b, "name"));
    const bool affinity = body_bool(b, "affinity"), priority = body_bool(b, "priority"), close = body_bool(b, "close");
    std::string group = body_text_or_empty(b, "group");
    // Without a group in the body the marks choose one: close gives "closeable", affinity without
    // priority gives "companion", and any other mix gives "custom".
    if (group.empty()) group = close ? "closeable" : affinity ? (priority ? "custom" : "companion") : "custom";
    {
      std::lock_guard lock(table.lock);
      const std::vector<AppEntry> before = table.apps;
      // Hidden rows are searched too, so adding an app that was removed brings back its old row
      // with its id, name and group, and takes just the marks from the body. The comparison is
      // exact, so a row that covers the exe through an asterisk pattern or its folder is not
      // found.
      auto it = std::find_if(table.apps.begin(), table.apps.end(), [&](const AppEntry& e) {
        return std::find(e.exes.begin(), e.exes.end(), exe) != e.exes.end();
      });
      if (it != table.apps.end()) {
        it->removed = false;
        it->affinity = affinity;
        it->priority = priority;
        it->close = close;
        normalize_app_entry(*it);
      } else {
        // The first true after the marks sets custom, which keeps the row when reset_defaults
        // clears the others.
        AppEntry e{unique_app_id(table.apps, app_id_from_name(exe)),
                   name.empty() ? app_name_from_folder(exe, "") : name,
                   {exe},
                   "",
                   group,
                   "Agregada manualmente",
                   affinity,
                   priority,
                   close,
                   true,
                   false};
        normalize_app_entry(e);
        table.apps.push_back(std::move(e));
      }
      if (auto refused = saved_or_put_back(before)) return *refused;
    }
    if (game_running) reapply_play_rules();
    return with_msg(api_playapps_view(false, game_running), "Aplicación agregada a la tabla.");
  }
  if (action == "rescan") {
    const bool reset = body_bool(b, "reset_defaults");
    // Hidden rows always come back through this action, unlike the refresh flag of the GET route,
    // which leaves them hidden.
    rescan_play_apps(table, true, reset);
    if (game_running) reapply_play_rules();
    return with_msg(api_playapps_view(false, game_running),
                    reset ? "Aplicaciones reescaneadas y restablecidas a los valores recomendados."
                          : "Aplicaciones reescaneadas en tu PC (se recuperaron las ocultas sin perder tus ajustes).");
  }
  return api_playapps_view(false, game_running);
}

void attach_playapps(AppContext& app) {
  // Hooks the table into profile import, so an imported file replaces the rows in memory instead
  // of being overwritten by the next save of the old ones.
  profile_neighbours().play_apps_imported = take_imported_play_apps;
  app.routes->attach(Method::Get, "/api/playapps", [](const RouteCall& c) {
    return c.json(api_playapps_view(c.flag("refresh"), c.game_running()));
  });
  app.routes->attach(Method::Post, "/api/playapps",
                     [](const RouteCall& c) { return c.json(api_playapps_action(c.body, c.game_running())); });
}

}  // namespace tervalune
