/*
 * Slows background processes while a game runs and gives them back their earlier settings
 * afterwards. A pass takes a process list, plans treatments from the category table and the
 * player's app entries, applies them and records what to undo, both in the shared session state
 * and in "apps_frenadas.json". resume_leftover_throttled_apps has to run first: it creates the
 * state the other entry points look up, and undoes what an earlier run left behind. A game start
 * then spawns a thread that repeats the pass until cancelled; the game's end cancels it, takes the
 * recorded rows and restores them on another thread. The settings request edits the stored rules
 * and restarts a running session when they change.
 */
#include "session/gamesession.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include "api/routes.h"
#include "base/app.h"
#include "base/engine.h"
#include "base/records.h"
#include "session/playapps.h"
#include "session/streamprio.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/process/proctune.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

namespace tervalune {

using norvane::ProcessSnapshot;
using norvane::snapshot_processes;

namespace {

// How long a due pass waits for the engine's next list: the engine ticks every second while a game
// runs, so a longer wait means the engine is busy or gone and the pass takes its own.
constexpr double kHandedListWaitSecs = 1.5;
// The apply thread re-plans this often; between passes it sleeps until the time is up or the
// session is cancelled, never waking in between.
constexpr double kPassSecs = 10.0;

// Exact, case-sensitive comparison: callers lower the name first and pass lists that are
// lower-case already.
bool listed(const std::vector<std::string>& names, std::string_view name) {
  for (const auto& n : names)
    if (n == name) return true;
  return false;
}

}  // namespace

// Turns what a player typed or pasted into the form process names are compared in. A quoted
// "C:\Games\Foo.EXE" loses its quotes, then its folder, and becomes foo.exe; plain discord becomes
// discord.exe. Empty text, a path ending in a slash and names over 120 bytes give an empty string,
// which callers must treat as no name.
std::string normalize_exe_name(std::string_view text) {
  std::string t = norvane::trim_space(text);
  std::string_view v = t;
  while (v.starts_with('"')) v.remove_prefix(1);
  while (v.ends_with('"')) v.remove_suffix(1);
  if (const size_t cut = v.find_last_of("\\/"); cut != std::string_view::npos) v.remove_prefix(cut + 1);
  std::string name = norvane::ascii_lower(norvane::trim_space(v));
  if (name.empty() || name.size() > 120) return "";
  if (!name.ends_with(".exe")) name += ".exe";
  return name;
}

// The order matters: a process listed in several enabled categories is treated under the first of
// them, and lowered_category_exes relies on the same positions. The ids are keys in the stored
// settings, so renaming one would orphan the player's choice for it. Executable names may be in
// mixed case here because matching uses the lowered copy.
const std::vector<SessionCategory>& session_categories() {
  static const std::vector<SessionCategory> table = {
      {"browser", "Navegadores", true,
       "Las pestañas siguen trabajando (video, anuncios, páginas que se recargan) aunque no las veas.",
       {"chrome.exe", "msedge.exe", "firefox.exe", "opera.exe", "opera_gx.exe", "brave.exe", "vivaldi.exe", "arc.exe",
        "zen.exe", "librewolf.exe", "waterfox.exe", "yandex.exe"}},
      {"launcher", "Launchers y tiendas", true,
       "Descargan actualizaciones y muestran su tienda en segundo plano. El juego ya abierto no los necesita a toda "
       "velocidad.",
       {"steam.exe", "steamwebhelper.exe", "steamservice.exe", "EpicGamesLauncher.exe", "EpicWebHelper.exe",
        "EpicOnlineServicesHost.exe", "EADesktop.exe", "EABackgroundService.exe", "EAConnect_microsoft.exe",
        "Origin.exe", "UbisoftConnect.exe", "upc.exe", "UplayWebCore.exe", "GalaxyClient.exe",
        "GalaxyClient Helper.exe", "GOG Galaxy Notifications Renderer.exe", "Battle.net.exe", "Agent.exe",
        "RiotClientServices.exe", "RiotClientUx.exe", "RiotClientUxRender.exe", "RockstarService.exe",
        "SocialClubHelper.exe", "XboxPcApp.exe", "XboxPcAppFT.exe", "gamingservices.exe", "Amazon Games.exe",
        "Amazon Games UI.exe", "itch.exe", "Playnite.DesktopApp.exe", "GOGGalaxy.exe"}},
      {"sync", "Sincronización y respaldos en la nube", true,
       "Revisan, suben y respaldan archivos; pueden leer el disco a media partida.",
       {"OneDrive.exe", "OneDrive.Sync.Service.exe", "FileCoAuth.exe", "GoogleDriveFS.exe", "Dropbox.exe",
        "iCloudDrive.exe", "iCloudServices.exe", "iCloudPhotos.exe", "MEGAsync.exe", "pCloud.exe", "Box.exe",
        "nextcloud.exe", "bztransmit.exe", "bzbui.exe", "SyncTrayzor.exe", "syncthing.exe", "Backup and Sync.exe"}},
      {"updaters", "Actualizadores", true,
       "Buscan y descargan actualizaciones de otros programas. Pueden esperar a que termines de jugar.",
       {"GoogleUpdate.exe", "updater.exe", "MicrosoftEdgeUpdate.exe", "AdobeARM.exe", "AdobeARMHelper.exe",
        "jusched.exe", "jucheck.exe", "SoftwareUpdate.exe", "BraveUpdate.exe", "OperaAutoUpdate.exe", "Update.exe",
        "msedgewebview2.exe"}},
      {"wallpaper", "Fondos animados y widgets", true, "Dibujan y se actualizan aunque el juego tape el escritorio.",
       {"wallpaper32.exe", "wallpaper64.exe", "Lively.exe", "Rainmeter.exe", "Widgets.exe", "WidgetService.exe"}},
      {"windows", "Apps de Windows en segundo plano", true,
       "Enlace móvil, Copilot, búsqueda, Fotos, Correo, Game Bar: siguen trabajando en segundo plano aunque no los "
       "uses.",
       {"PhoneExperienceHost.exe", "YourPhone.exe", "CrossDeviceService.exe", "Copilot.exe", "M365Copilot.exe",
        "SearchHost.exe", "SearchApp.exe", "Microsoft.Photos.exe", "PhotosService.exe", "HxTsr.exe", "HxOutlook.exe",
        "olk.exe", "Cortana.exe", "GameBar.exe", "GameBarFTServer.exe", "Clipchamp.exe",
        "WindowsPackageManagerServer.exe", "msteamsupdate.exe"}},
      {"adobe", "Diseño y oficina en segundo plano", true,
       "Adobe Creative Cloud, Acrobat y Office: sincronizan y buscan actualizaciones en segundo plano.",
       {"CCXProcess.exe", "Creative Cloud.exe", "Creative Cloud Helper.exe", "AdobeIPCBroker.exe", "CoreSync.exe",
        "AdobeCollabSync.exe", "Adobe Desktop Service.exe", "OfficeClickToRun.exe", "SDXHelper.exe",
        "AdobeNotificationClient.exe", "Acrobat.exe", "AcroCEF.exe"}},
      {"rgb", "Luces RGB y programas de periféricos", true,
       "Animan luces y leen sensores todo el tiempo. Frenados, los botones y macros siguen funcionando; si notas que "
       "una macro responde lento, desactiva esta categoría.",
       {"iCUE.exe", "Corsair.Service.exe", "lghub.exe", "lghub_agent.exe", "lghub_system_tray.exe",
        "Razer Synapse 3.exe", "Razer Synapse Service Process.exe", "RazerCentralService.exe", "Razer Central.exe",
        "SteelSeriesGG.exe", "SteelSeriesEngine.exe", "SteelSeriesGGClient.exe", "ArmouryCrate.exe",
        "ArmouryCrate.Service.exe", "ArmouryCrate.UserSessionHelper.exe", "LightingService.exe",
        "MSI.CentralServer.exe", "MSI Center.exe", "MysticLight.exe", "RGBFusion.exe", "GCC.exe", "NZXT CAM.exe",
        "SignalRgb.exe", "SignalRgbLauncher.exe", "OpenRGB.exe", "HyperX NGENUITY.exe", "Wootility.exe",
        "Elgato Control Center.exe", "Glorious Core.exe", "Logitech G HUB.exe", "Roccat Swarm.exe", "Redragon.exe"}},
      {"media", "Música y video", false,
       "Normalmente no hace falta; actívalo si tu procesador es muy justo (puede haber microcortes de audio).",
       {"Spotify.exe", "AppleMusic.exe", "iTunes.exe", "Deezer.exe", "TIDAL.exe", "YouTube Music.exe", "vlc.exe",
        "Netflix.exe", "Plex.exe", "foobar2000.exe", "Music.UI.exe"}},
      {"chat", "Chat y voz", false,
       "Apagado por defecto: si hablas por Discord mientras juegas, frenarlo puede cortar la voz.",
       {"Discord.exe", "WhatsApp.exe", "Telegram.exe", "slack.exe", "ms-teams.exe", "Teams.exe", "Zoom.exe",
        "Signal.exe", "Messenger.exe", "TeamSpeak.exe", "ts3client_win64.exe", "Guilded.exe"}},
  };
  return table;
}

// The last field mixes path fragments such as "\\amd\\" with plain executable names. The settings
// code below uses just the ids: as the default for "excl_groups", and to drop unknown ids from a
// request.
const std::vector<ExclusionGroup>& exclusion_groups() {
  static const std::vector<ExclusionGroup> table = {
      {"exitlag", "ExitLag y optimizadores de ruta",
       "ExitLag, WTFast, GearUP, NoPing, LagoFast y Mudfish: nunca se cierran ni se frenan mientras juegas.",
       {"exitlag", "wtfast", "mudfish", "gearup", "noping", "lagofast"}},
      {"stream", "Transmisión y grabación", "OBS, TikTok LIVE Studio, Streamlabs, XSplit, PRISM, Twitch Studio, Meld y FFmpeg.",
       {"obs64.exe", "obs32.exe", "obs.exe", "obs-browser-page.exe", "obs-ffmpeg-mux.exe", "obs-studio", "streamlabs",
        "tiktok live studio", "tiktoklivestudio", "tiktok studio", "tiktokstudio", "aisdk_server.exe", "xsplit", "prism",
        "twitch studio", "meld studio", "ffmpeg.exe"}},
      {"voice", "Chat de voz", "Discord, TeamSpeak y Mumble.", {"discord", "teamspeak", "ts3client", "mumble"}},
      {"audio", "Audio y mezcladores", "Realtek, Nahimic, Dolby, Voicemeeter y VB-Audio.",
       {"realtek", "nahimic", "dolby", "voicemeeter", "vb-audio"}},
      {"peripherals", "Periféricos y control",
       "Logitech, Razer, SteelSeries, Corsair, Elgato, DS4Windows, DSX, reWASD y x360ce.",
       {"logitech", "lghub", "razer", "steelseries", "corsair", "icue", "elgato", "ds4windows", "\\dsx", "dsx.exe",
        "rewasd", "x360ce"}},
      {"gpu_drivers", "Paneles y drivers de video", "NVIDIA App / Container y AMD Software: Adrenalin.",
       {"nvidia", "nvcontainer.exe", "\\amd\\", "radeonsoftware.exe"}},
      {"launchers", "Launchers de juegos", "Battle.net, Steam, EA App, Epic Games, Xbox, Riot, Ubisoft y Rockstar.",
       {"battle.net", "blizzard", "\\steam", "steam.exe", "steamservice.exe", "electronic arts", "\\ea games",
        "\\ea desktop", "eadesktop.exe", "epic games", "xbox", "gamingservices", "riot", "ubisoft", "rockstar"}},
  };
  return table;
}

// Brings stored rules of any age or shape to the current form, so later code can rely on each key
// being there. Null or non-object input yields the full defaults. Running it on its own result
// changes nothing, because the marks "cats_v2", "ecores_v1" and "trim_v2" make each one-time step
// run once.
Json normalize_session_settings(Json g) {
  if (!g.is_object()) g = Json::object();
  if (!g.contains("on")) g["on"] = true;
  const auto& cats_table = session_categories();
  if (!g.contains("cats")) {
    Json ids = Json::array();
    for (const auto& c : cats_table)
      if (c.on_by_default) ids.push_back(c.id);
    g["cats"] = std::move(ids);
  } else if (!(g.contains("cats_v2") && g["cats_v2"] == true)) {
    // A list without the mark gains the three added categories once: ["browser"] becomes browser,
    // updaters, windows, rgb. Once marked, a player who removed one of them keeps it removed.
    Json items = g["cats"].is_array() ? g["cats"] : Json::array();
    for (const char* added : {"updaters", "windows", "rgb"}) {
      bool present = false;
      for (const auto& i : items) present = present || (i.is_string() && i == added);
      if (!present) items.push_back(added);
    }
    g["cats"] = std::move(items);
  }
  g["cats_v2"] = true;
  // Without its mark the stored value is replaced by true, even an explicit false; with the mark,
  // the player's choice stands. "trim" below follows the same rule.
  if (!g.contains("ecores") || g["ecores"].is_null() || !(g.contains("ecores_v1") && g["ecores_v1"] == true)) {
    g["ecores"] = true;
    g["ecores_v1"] = true;
  }
  const bool e = g["ecores"].is_boolean() ? g["ecores"].get<bool>() : true;
  const Json cats = g["cats"];
  auto in_cats = [&](std::string_view id) {
    for (const auto& i : cats)
      if (i.is_string() && i.get_ref<const std::string&>() == id) return true;
    return false;
  };
  if (!g.contains("cat_modes") || !g["cat_modes"].is_object()) g["cat_modes"] = Json::object();
  for (const auto& c : cats_table) {
    // Indexing creates a null entry for a category with no stored mode, and that entry is then
    // filled from the older "cats" list. An existing object is kept as it is, so "cats" cannot
    // override modes already chosen. With cats ["browser"] and E-cores on, browser gets both flags
    // and media gets neither.
    Json& entry = g["cat_modes"][c.id];
    if (entry.is_object()) continue;
    const bool on = cats.is_array() ? in_cats(c.id) : c.on_by_default;
    entry = Json{{"priority", on}, {"affinity", on && e}};
  }
  if (!g.contains("keep") || !g["keep"].is_array()) g["keep"] = Json::array();
  if (!g.contains("excl_groups") || !g["excl_groups"].is_array()) {
    Json ids = Json::array();
    for (const auto& x : exclusion_groups()) ids.push_back(x.id);
    g["excl_groups"] = std::move(ids);
  }
  if (!g.contains("trim") || g["trim"].is_null() || !(g.contains("trim_v2") && g["trim_v2"] == true)) {
    g["trim"] = true;
    g["trim_v2"] = true;
  }
  return g;
}

// Only the copy is made under the settings lock; normalising happens outside it and the result is
// not written back. Missing rules give the defaults.
Json load_session_settings(const EngineHandle& engine) {
  Json copy;
  {
    std::lock_guard lock(engine->settings_lock);
    if (auto it = engine->settings.find("gsession"); it != engine->settings.end()) copy = *it;
  }
  return normalize_session_settings(std::move(copy));
}

// Names are taken as stored, without lowering them. They match lower-cased process names because
// normalized_keep lowers them before they are saved.
std::unordered_set<std::string> session_keep_set(const Json& settings) {
  std::unordered_set<std::string> keep;
  if (!settings.is_object()) return keep;
  auto it = settings.find("keep");
  if (it == settings.end() || !it->is_array()) return keep;
  for (const auto& k : *it)
    if (k.is_string()) keep.insert(k.get<std::string>());
  return keep;
}

// A category counts as active when either flag is exactly true. Walking the table instead of the
// stored object gives a stable order and ignores unknown ids.
std::vector<std::string> active_session_categories(const Json& settings) {
  std::vector<std::string> ids;
  if (!settings.is_object() || !settings.contains("cat_modes") || !settings["cat_modes"].is_object()) return ids;
  const Json& modes = settings["cat_modes"];
  for (const auto& c : session_categories()) {
    auto it = modes.find(c.id);
    if (it == modes.end() || !it->is_object()) continue;
    if (it->value("priority", Json()) == true || it->value("affinity", Json()) == true) ids.emplace_back(c.id);
  }
  return ids;
}

// Keeps the request's order and any repeats; entries that are not strings or not known ids are
// dropped silently.
std::vector<std::string> valid_exclusion_groups(const Json& groups) {
  std::vector<std::string> ids;
  if (!groups.is_array()) return ids;
  for (const auto& g : groups) {
    if (!g.is_string()) continue;
    for (const auto& x : exclusion_groups())
      if (g == x.id) {
        ids.push_back(g.get<std::string>());
        break;
      }
  }
  return ids;
}

// ---- The running session.

namespace {

constexpr double kMiB = 1048576.0;

// Guards the handle alone, not what it points to: the state has its own locks. Callers copy the
// handle out and release this lock, so the state outlives a swap or reset for as long as a thread
// still holds it.
std::mutex g_state_lock;
GameSessionHandle g_state;

// The on-disk copy of the rows to undo. If the program ends without restoring, the next start
// finds the earlier priority classes here.
std::filesystem::path throttled_file() { return norvane::data_dir() / "apps_frenadas.json"; }

void delete_throttled_file() { remove_record(throttled_file()); }

// Categories whose processes go to below normal; the rest go to idle.
bool below_normal_category(std::string_view id) { return id == "rgb" || id == "chat" || id == "media"; }

// The lower-case executable names of each category, in table order.
const std::vector<std::vector<std::string>>& lowered_category_exes() {
  // Built once, in the table's order, so position i here is category i in session_categories().
  static const std::vector<std::vector<std::string>> lists = [] {
    std::vector<std::vector<std::string>> out;
    for (const auto& c : session_categories()) {
      std::vector<std::string> low;
      for (const auto& e : c.exes) low.push_back(norvane::ascii_lower(e));
      out.push_back(std::move(low));
    }
    return out;
  }();
  return lists;
}

// A missing key, a null or a number all count as not true.
bool is_json_true(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && *it == true;
}

// Collects the process ids the category rules must leave alone. Processes belonging to the
// player's app entries are included too, since those entries decide their treatment:
// plan_session_pass adds the slowed ones separately, and they would otherwise be planned twice.
std::unordered_set<std::uint32_t> protected_with(GameSessionState& state, const std::vector<norvane::ProcessInfo>& list,
                                                 const Json& settings, const AppPidSets& apps) {
  std::unordered_set<std::uint32_t> safe;
  for (const auto& [pid, owner] : snapshot_processes(list)) safe.insert(pid);
  for (const auto* set : {&apps.affinity_only, &apps.priority_only, &apps.affinity_and_priority, &apps.neither})
    safe.insert(set->begin(), set->end());
  for (const auto& [entry, pids] : apps.to_close) safe.insert(pids.begin(), pids.end());
  const auto keep = session_keep_set(settings);
  if (!keep.empty()) {
    std::unordered_set<std::uint32_t> kept;
    for (const auto& p : list)
      if (keep.contains(norvane::ascii_lower(p.name))) kept.insert(p.pid);
    // Extends the kept set to all descendants. The list need not put parents first, so it is
    // scanned until a round adds nothing. With C (child of B), B (child of A) and A kept, round
    // one adds B, round two adds C and round three ends the loop. The set only grows and is
    // bounded by the list, so this terminates even if parent ids form a loop.
    for (bool grew = !kept.empty(); grew;) {
      grew = false;
      for (const auto& p : list)
        if (!kept.contains(p.pid) && kept.contains(p.parent_pid)) grew = kept.insert(p.pid).second || grew;
    }
    safe.insert(kept.begin(), kept.end());
  }
  {
    std::lock_guard lock(state.game_pids_lock);
    safe.insert(state.game_pids.begin(), state.game_pids.end());
  }
  safe.insert(norvane::process_system().own_pid());
  return safe;
}

// Counts a thread of the session while it runs.
class ThreadMark {
 public:
  explicit ThreadMark(GameSessionHandle s) : state_(std::move(s)) {}
  // Lowers the count that start_thread raised. The notification is sent under the lock, and the
  // handle held here keeps the condition variable alive until after it.
  ~ThreadMark() {
    std::lock_guard lock(state_->threads_lock);
    --state_->threads_running;
    state_->threads_changed.notify_all();
  }

 private:
  GameSessionHandle state_;
};

// Runs the body on a detached thread that shares ownership of the state. The count goes up before
// the thread exists; if the thread raised it itself, wait_session_threads could see zero and
// return while a body was about to start.
void start_thread(const GameSessionHandle& state, std::function<void()> body) {
  {
    std::lock_guard lock(state->threads_lock);
    ++state->threads_running;
  }
  std::thread([state, body = std::move(body)] {
    ThreadMark mark(state);
    // An exception leaving a thread's function would terminate the whole program, so it stops
    // here. The mark is outside the try and still lowers the count.
    try {
      body();
    } catch (...) {
    }
  }).detach();
}

// Moves the rows out and empties the map in one hold of the lock, so when two restores overlap
// each row goes to one of them.
std::vector<ThrottledProcess> take_rows(GameSessionState& state) {
  std::vector<ThrottledProcess> rows;
  std::lock_guard lock(state.throttled_lock);
  for (auto& [pid, row] : state.throttled) rows.push_back(std::move(row));
  state.throttled.clear();
  return rows;
}

// The lock covers the pointer, which spawn_session_apply replaces for each session. A session's
// thread holds its own token, so cancelling one session cannot stop a later one.
void cancel_current(GameSessionState& state) {
  std::lock_guard lock(state.cancel_lock);
  state.cancel->cancel();
}

// Applies one line of the plan; true when a row was recorded.
bool apply_treatment(GameSessionState& state, const PlannedTreatment& line, bool trim) {
  // A process already treated is skipped. Reading its class again would record the lowered one as
  // its own: a normal process put to idle would be saved as idle, and the restore would leave it
  // there.
  const std::uint32_t pid = line.process.pid;
  {
    std::lock_guard lock(state.throttled_lock);
    if (state.throttled.contains(pid)) return false;
  }
  // With no readable class there would be nothing to go back to, so the process is left untouched.
  const auto before = norvane::process_priority_class(pid);
  if (!before) return false;
  // Processes running at another class, such as high or above normal, are left alone.
  // read_throttled_row accepts these same three classes, so each row recorded here can be read
  // back after a restart.
  if (*before != norvane::kNormalPriorityClass && *before != norvane::kIdlePriorityClass &&
      *before != norvane::kBelowNormalPriorityClass)
    return false;
  norvane::set_process_priority_class(pid, line.target_class);
  norvane::set_process_power_throttling(pid, true);
  // Stays false unless this call really set the CPU sets. The restore clears them only for rows
  // marked true, so a process that came with its own default sets (a count other than 0) keeps
  // them.
  bool ecores = false;
  const auto& cores = norvane::efficiency_core_sets();
  if (line.e_cores && !cores.ids.empty() && norvane::process_default_cpu_set_count(pid) == 0u)
    ecores = norvane::set_process_default_cpu_sets(pid, cores.ids);
  if (trim && norvane::empty_process_working_set(pid)) {
    // The memory freed is measured by listing processes again and comparing with the figure in the
    // pass's list: 300 MiB before and 80 after adds 220. If the process grew meanwhile, 0 is
    // added, since the unsigned subtraction would wrap to a huge number.
    for (const auto& p : norvane::list_processes_nt()) {
      if (p.pid != pid) continue;
      const double freed = line.process.working_set > p.working_set
                               ? static_cast<double>(line.process.working_set - p.working_set) / kMiB
                               : 0.0;
      std::lock_guard lock(state.trimmed_lock);
      state.trimmed_mb += freed;
      break;
    }
  }
  // The creation time goes into the row with the id, so that a restore can tell this process from
  // a later one that was given the same id.
  std::lock_guard lock(state.throttled_lock);
  state.throttled.insert_or_assign(
      pid, ThrottledProcess{pid, line.process.name, static_cast<std::uint64_t>(line.process.create_time), *before, ecores});
  return true;
}

}  // namespace

// Null until resume_leftover_throttled_apps has run, and again after a test reset, so callers
// check it. The returned handle keeps the state alive while in use.
GameSessionHandle game_session_state() {
  std::lock_guard lock(g_state_lock);
  return g_state;
}

// The keys and number forms here must stay in step with read_throttled_row, which reads them back
// at the next start.
Json throttled_row_json(const ThrottledProcess& row) {
  return Json{{"pid", row.pid},
              {"prio", row.prio},
              {"name", row.name},
              {"create", static_cast<std::int64_t>(row.create)},
              {"ecores", row.ecores}};
}

// Reads one saved row strictly: id, class and creation time are required, and a bad one rejects
// the whole row. A missing name becomes empty, which session_handles_image refuses; a missing
// "ecores" counts as false, so no CPU sets are cleared.
std::optional<ThrottledProcess> read_throttled_row(const Json& row) {
  if (!row.is_object()) return std::nullopt;
  // The JSON library stores whole numbers as either signed or unsigned, so both forms are accepted
  // and range-checked before narrowing. For an id, -1 and 4294967296 are refused while 4294967295
  // passes.
  auto integer = [&](const char* key, std::uint64_t max) -> std::optional<std::uint64_t> {
    auto it = row.find(key);
    if (it == row.end()) return std::nullopt;
    if (it->is_number_unsigned()) {
      const auto v = it->get<std::uint64_t>();
      return v <= max ? std::optional(v) : std::nullopt;
    }
    if (it->is_number_integer()) {
      const auto v = it->get<std::int64_t>();
      return v >= 0 && static_cast<std::uint64_t>(v) <= max ? std::optional(static_cast<std::uint64_t>(v)) : std::nullopt;
    }
    return std::nullopt;
  };
  const auto pid = integer("pid", std::numeric_limits<std::uint32_t>::max());
  const auto prio = integer("prio", std::numeric_limits<std::uint32_t>::max());
  if (!pid || !prio) return std::nullopt;
  // Only classes that apply_treatment can have recorded are accepted, so a row asking for any
  // other class is dropped.
  if (*prio != norvane::kNormalPriorityClass && *prio != norvane::kIdlePriorityClass &&
      *prio != norvane::kBelowNormalPriorityClass)
    return std::nullopt;
  // The creation time is written as a signed 64-bit value.
  auto create = row.find("create");
  if (create == row.end() || !create->is_number_integer()) return std::nullopt;
  // A value above INT64_MAX, such as 9223372036854775808, would turn negative in the signed read
  // below.
  if (create->is_number_unsigned() && create->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    return std::nullopt;
  ThrottledProcess out;
  out.pid = static_cast<std::uint32_t>(*pid);
  out.prio = static_cast<std::uint32_t>(*prio);
  out.create = static_cast<std::uint64_t>(create->get<std::int64_t>());
  auto name = row.find("name");
  out.name = name != row.end() && name->is_string() ? name->get<std::string>() : "";
  auto ecores = row.find("ecores");
  out.ecores = ecores != row.end() && ecores->is_boolean() && ecores->get<bool>();
  return out;
}

// Publishes a fresh state, then undoes what an earlier run left slowed. The state is in place
// before the file is read, so the early return for a missing or unusable file still leaves a
// working session.
GameSessionHandle resume_leftover_throttled_apps(const EngineHandle& settings) {
  auto state = std::make_shared<GameSessionState>(settings);
  {
    std::lock_guard lock(g_state_lock);
    g_state = state;
  }
  const Record record = read_record(throttled_file());
  const auto& file = record.doc;
  // A file that is missing, not trusted or not a list is neither applied nor deleted here.
  if (!record.trusted() || !file || !file->is_array()) return state;
  std::vector<ThrottledProcess> rows;
  for (const auto& item : *file)
    if (auto row = read_throttled_row(item)) rows.push_back(std::move(*row));
  const std::vector<ThrottledProcess> refused =
      restore_throttled_leftovers(rows, record.trust == RecordTrust::Own);
  // Rows the session cannot have written stay in the file, untouched.
  Json kept = Json::array();
  // The original items are kept rather than rebuilt from the parsed rows, so extra fields survive.
  // Items that cannot be parsed are not carried over. From five items with one unreadable and one
  // refused, three go to the restore, one is written back, and the log line says 3.
  for (const auto& item : *file) {
    const auto row = read_throttled_row(item);
    if (row && std::find(refused.begin(), refused.end(), *row) != refused.end()) kept.push_back(item);
  }
  // Refused rows are saved as Earlier and not as Own: an Own record skips the image check in
  // restore_throttled_leftovers, and the next start would then apply the very rows refused now.
  if (kept.empty()) delete_throttled_file();
  else (void)save_record_json(throttled_file(), kept, RecordTrust::Earlier);
  if (rows.size() > refused.size())
    norvane::log_line("Se restauraron " + norvane::format_uint(rows.size() - refused.size()) +
                      " app(s) que quedaron frenadas de una sesión anterior");
  return state;
}

// Tells whether a session could have slowed a program of this name: it is in a category, whether
// enabled or not, or matches an entry of the current apps table. An empty name never qualifies.
bool session_handles_image(std::string_view name) {
  const std::string low = norvane::ascii_lower(name);
  if (low.empty()) return false;
  for (const auto& exes : lowered_category_exes())
    if (listed(exes, low)) return true;
  for (const AppEntry& entry : play_apps_snapshot())
    if (app_entry_matches(entry, low, std::nullopt)) return true;
  return false;
}

// Splits the rows, restores the accepted ones and returns the rest for the caller to keep. A
// record sealed by the program is accepted whole; otherwise each row has to name an image the
// session handles.
std::vector<ThrottledProcess> restore_throttled_leftovers(const std::vector<ThrottledProcess>& rows,
                                                          bool sealed_by_the_program) {
  static std::mutex told_lock;
  static std::set<std::string> told;
  std::vector<ThrottledProcess> handled, refused;
  for (const auto& row : rows) {
    if (sealed_by_the_program || session_handles_image(row.name)) {
      handled.push_back(row);
      continue;
    }
    refused.push_back(row);
    // Name, id and creation time identify the row, so the same refusal is logged once per run even
    // if this is called again.
    const std::string key = row.name + "|" + std::to_string(row.pid) + "|" + std::to_string(row.create);
    std::lock_guard g(told_lock);
    if (told.insert(key).second)
      norvane::log_line("Archivo de apps frenadas: no aplicado, cambiado fuera de Tervalune: " + row.name + " (PID " +
                        std::to_string(row.pid) + ")");
  }
  restore_throttled_processes(handled);
  return refused;
}

// The result holds for the list passed in; processes started later are not covered, so it has to
// be computed again with each new list.
std::unordered_set<std::uint32_t> session_protected_pids(GameSessionState& state,
                                                         const std::vector<norvane::ProcessInfo>& processes) {
  return protected_with(state, processes, load_session_settings(state.settings), running_pids_for_apps(processes));
}

// Returns each process at most once, under the first enabled category that lists it. A disabled
// category does not end the search, so a name listed again further down can still match there.
// Protection and the never-touch names come before any category.
std::vector<SessionCandidate> collect_session_candidates(const std::vector<norvane::ProcessInfo>& processes,
                                                         const std::unordered_set<std::string>& enabled,
                                                         const std::unordered_set<std::uint32_t>& protected_pids) {
  std::vector<SessionCandidate> out;
  if (enabled.empty()) return out;
  const auto& cats = session_categories();
  // Lists parallel to the category table, indexed with the same i below.
  const auto& exes = lowered_category_exes();
  for (const auto& p : processes) {
    if (protected_pids.contains(p.pid)) continue;
    const std::string low = norvane::ascii_lower(p.name);
    if (listed(never_touch_names(), low)) continue;
    for (std::size_t i = 0; i < cats.size(); ++i) {
      if (!enabled.contains(cats[i].id) || !listed(exes[i], low)) continue;
      out.push_back({p, cats[i].id});
      break;
    }
  }
  return out;
}

// Builds the treatments of one pass without applying them: first the category candidates, then the
// player's app entries marked for priority. The two groups cannot overlap, because the entries'
// processes are in the protected set used for the first.
std::vector<PlannedTreatment> plan_session_pass(GameSessionState& state, const Json& settings,
                                                const std::vector<norvane::ProcessInfo>& processes) {
  const AppPidSets apps = running_pids_for_apps(processes);
  // The keep list is read afresh from the stored settings on each pass, while the category modes
  // come from the rules the caller passed in.
  const auto safe = protected_with(state, processes, load_session_settings(state.settings), apps);
  std::unordered_set<std::string> enabled;
  const Json modes = settings.is_object() ? settings.value("cat_modes", Json::object()) : Json::object();
  std::unordered_map<std::string, bool> e_cores;
  for (const auto& c : session_categories()) {
    auto it = modes.is_object() ? modes.find(c.id) : modes.end();
    // The priority flag decides whether a category takes part; affinity only adds the E-cores to
    // its treatment. A missing or non-boolean affinity counts as on.
    if (!modes.is_object() || it == modes.end() || !it->is_object() || !is_json_true(*it, "priority")) continue;
    enabled.insert(c.id);
    auto affinity = it->find("affinity");
    e_cores[c.id] = affinity == it->end() || !affinity->is_boolean() || affinity->get<bool>();
  }
  std::vector<PlannedTreatment> plan;
  // A browser process is planned for idle, one from the rgb category for below normal, each with
  // the E-cores choice of its category.
  for (auto& c : collect_session_candidates(processes, enabled, safe)) {
    const std::uint32_t cls =
        below_normal_category(c.category) ? norvane::kBelowNormalPriorityClass : norvane::kIdlePriorityClass;
    plan.push_back({std::move(c.process), cls, e_cores[c.category]});
  }
  std::unordered_set<std::uint32_t> games;
  {
    std::lock_guard lock(state.game_pids_lock);
    // Copied so the lock is not held while the whole process list is walked.
    games = state.game_pids;
  }
  const ProcessSnapshot own = snapshot_processes(processes);
  for (const auto& p : processes) {
    // The protected set cannot be used here, since it contains the very apps this loop is for, so
    // the other exclusions are checked directly. Ids 0 and 4 are Windows' Idle and System
    // processes.
    if (p.pid < 5 || own.contains(p.pid) || games.contains(p.pid)) continue;
    if (apps.affinity_and_priority.contains(p.pid))
      plan.push_back({p, norvane::kBelowNormalPriorityClass, true});
    else if (apps.priority_only.contains(p.pid))
      plan.push_back({p, norvane::kBelowNormalPriorityClass, false});
  }
  return plan;
}

// One full pass: get a list, plan, apply, save. Returns true when at least one new process was
// recorded; later passes often find everything treated already and then leave the file alone.
bool run_session_pass(GameSessionState& state, const Json& rules, const SessionCancel* cancel) {
  const bool trim = rules.is_object() && is_json_true(rules, "trim");
  const auto plan = plan_session_pass(state, rules, session_process_list(state, kHandedListWaitSecs));
  (void)norvane::efficiency_core_sets();
  bool recorded = false;
  for (const auto& line : plan) {
    // Checked before each treatment so that cancelling takes effect within a pass. What was
    // applied up to here is already in the shared rows.
    if (cancel && cancel->cancelled) break;
    // The call stands on the left of the "or" on purpose: the other way round, the first success
    // would short-circuit and skip the remaining treatments.
    recorded = apply_treatment(state, line, trim) || recorded;
  }
  if (recorded) {
    // Held while writing, so the file matches the map at that moment. The whole map is saved, not
    // just this pass's rows, because the file is replaced. An empty map means a restore took the
    // rows during the pass, and then the file goes too.
    std::lock_guard lock(state.throttled_lock);
    if (state.throttled.empty()) {
      delete_throttled_file();
    } else {
      Json rows = Json::array();
      for (const auto& [pid, row] : state.throttled) rows.push_back(throttled_row_json(row));
      (void)save_record_json(throttled_file(), rows);
    }
  }
  return recorded;
}

// Starts a session with a snapshot of the rules. Later edits do not reach the running thread,
// which is why handle_gsession_api ends and restarts the session when they change.
void spawn_session_apply(const GameSessionHandle& state) {
  Json rules = load_session_settings(state->settings);
  if (!is_json_true(rules, "on")) return;
  // The exchange lets one caller through: a second game starting during a session adds no second
  // thread, and the trimmed total is not reset.
  if (state->active.exchange(true)) return;
  {
    std::lock_guard lock(state->trimmed_lock);
    state->trimmed_mb = 0;
  }
  auto token = std::make_shared<SessionCancel>();
  {
    std::lock_guard lock(state->cancel_lock);
    state->cancel = token;
  }
  // Restore ids are handed out in increasing order, so this number separates the restores that
  // began before this session from those that come later.
  std::uint64_t restores_before = 0;
  {
    std::lock_guard lock(state->threads_lock);
    restores_before = state->restores_started;
  }
  start_thread(state, [state, token, restores_before, rules = std::move(rules)] {
    {
      // A restore still running may hold a class the old session set; a first pass now would
      // record it as the process's own.
      std::unique_lock lock(state->threads_lock);
      state->threads_changed.wait(lock, [&] {
        // Only older restores are waited for. If restore 2 is still running when the session
        // starts, the first pass waits for it; a restore 3 started later is the one ending this
        // session and must not hold the thread back.
        for (std::uint64_t id : state->restores_running)
          if (id <= restores_before) return false;
        return true;
      });
    }
    while (!token->cancelled) {
      run_session_pass(*state, rules, token.get());
      // Sleeps between passes; true means the session was cancelled, so the thread ends at once
      // instead of after the remaining seconds.
      if (token->wait_cancelled(kPassSecs)) return;
    }
  });
}

// Ends the session, if there is one, and undoes its treatments on another thread. The token is
// cancelled before the rows are taken, so the apply thread stops working through its plan.
void spawn_session_restore(const GameSessionHandle& state) {
  if (!state->active.exchange(false)) return;
  cancel_current(*state);
  auto rows = take_rows(*state);
  std::uint64_t id = 0;
  {
    std::lock_guard lock(state->threads_lock);
    // Registered here rather than in the new thread, so a spawn_session_apply called right
    // afterwards already sees this restore and waits for it.
    id = ++state->restores_started;
    state->restores_running.insert(id);
  }
  start_thread(state, [state, id, rows = std::move(rows)] {
    // This inner catch makes sure the id below is erased even when the restore throws; otherwise
    // the next session's first pass would wait for it forever.
    try {
      restore_throttled_processes(rows);
      // Deleted after the restore, not before: if the program dies in between, the rows are still
      // on disk for the next start.
      delete_throttled_file();
    } catch (...) {
    }
    std::lock_guard lock(state->threads_lock);
    state->restores_running.erase(id);
    state->threads_changed.notify_all();
  });
}

// Undoes the recorded treatments against one fresh process list. Rows whose process has ended are
// skipped without error, so an out-of-date list of rows can be passed in.
void restore_throttled_processes(const std::vector<ThrottledProcess>& rows) {
  if (rows.empty()) return;
  const auto list = norvane::list_processes_nt();
  for (const auto& row : rows) {
    // Id, creation time and image name together: a recycled id is another program.
    const bool same = std::any_of(list.begin(), list.end(), [&](const norvane::ProcessInfo& p) {
      return p.pid == row.pid && static_cast<std::uint64_t>(p.create_time) == row.create &&
             norvane::iequals_ascii(p.name, row.name);
    });
    if (!same) continue;
    norvane::set_process_priority_class(row.pid, row.prio);
    norvane::set_process_power_throttling(row.pid, false);
    // An empty list removes the process's default CPU sets. This is done only where the session
    // set them, so a selection the process had before is not lost.
    if (row.ecores) norvane::set_process_default_cpu_sets(row.pid, {});
  }
}

// "n" counts processes, while "apps" holds distinct names, sorted and cut to 12: fourteen
// chrome.exe and one steam.exe give n 15 and two names.
Json session_status_json(GameSessionState& state) {
  std::vector<std::string> names;
  std::size_t n = 0;
  long long ecores = 0;
  double trimmed = 0;
  {
    std::lock_guard lock(state.throttled_lock);
    n = state.throttled.size();
    for (const auto& [pid, row] : state.throttled) {
      names.push_back(row.name);
      if (row.ecores) ++ecores;
    }
    // Taken while the throttled lock is still held. Code that needs both must take them in this
    // order, or two threads could block each other.
    std::lock_guard trim_lock(state.trimmed_lock);
    trimmed = state.trimmed_mb;
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  if (names.size() > 12) names.resize(12);
  const double rounded = norvane::round_half_away(trimmed);
  // JSON has no form for infinity or NaN, so a total that is not finite is sent as null.
  return Json{{"active", state.active.load()},
              {"n", n},
              {"apps", names},
              {"ecores", ecores},
              {"trimmed_mb", std::isfinite(rounded) ? Json(rounded) : Json()}};
}

// The blocking form of the restore: it runs on the caller's thread, and the processes have been
// dealt with by the time it returns. It does not need an active session, and any rows still
// recorded are undone.
void restore_game_session() {
  const auto state = game_session_state();
  if (!state) return;
  state->active = false;
  cancel_current(*state);
  restore_throttled_processes(take_rows(*state));
  delete_throttled_file();
}

void SessionCancel::cancel() {
  {
    // The flag is set under the lock so that a waiter cannot test it, find it false and then miss
    // the notification before it starts to sleep.
    std::lock_guard lock(lock_);
    cancelled = true;
  }
  changed_.notify_all();
}

// True when cancelled, at once if that happened before the call; false when the time ran out. The
// predicate keeps a spurious wake-up from ending the wait early.
bool SessionCancel::wait_cancelled(double secs) {
  std::unique_lock lock(lock_);
  return changed_.wait_for(lock, std::chrono::duration<double>(secs), [&] { return cancelled.load(); });
}

// The engine's side of the exchange: it can ask this first, then pass its list to
// hand_process_list_to_session. Session passes thereby reuse the engine's list instead of making
// their own.
bool session_wants_process_list() {
  const auto state = game_session_state();
  if (!state) return false;
  std::lock_guard lock(state->list_lock);
  return state->list_wanted;
}

void hand_process_list_to_session(const std::vector<norvane::ProcessInfo>& list) {
  const auto state = game_session_state();
  if (!state) return;
  {
    std::lock_guard lock(state->list_lock);
    // Set even when no list is wanted: it tells session_process_list that an engine is there, so
    // that waiting for its next list makes sense.
    state->engine_hands_lists = true;
    // The list is copied only on request, so ticks between passes cost no copy.
    if (!state->list_wanted) return;
    state->handed_list = list;
    state->list_wanted = false;
    ++state->lists_handed;
  }
  state->list_handed.notify_all();
}

// Asks the engine for its next list and falls back to taking one. Before the engine has handed or
// offered any list there is no wait at all; afterwards the wait lasts at most wait_secs.
std::vector<norvane::ProcessInfo> session_process_list(GameSessionState& state, double wait_secs) {
  {
    std::unique_lock lock(state.list_lock);
    if (state.engine_hands_lists) {
      // The counter, not the list's content, shows that a new list arrived: with 7 hand-overs
      // before the request, the wait ends when the count is no longer 7.
      const std::uint64_t before = state.lists_handed;
      state.list_wanted = true;
      if (state.list_handed.wait_for(lock, std::chrono::duration<double>(wait_secs),
                                     [&] { return state.lists_handed != before; }))
        return std::move(state.handed_list);
      // The request is withdrawn after a timeout, so the engine does not copy a list nobody is
      // waiting for.
      state.list_wanted = false;
    }
  }
  return norvane::list_processes_nt(std::nullopt, norvane::ProcessCounters::FollowedOnly);
}

void session_add_game_pid(std::uint32_t game_pid) {
  const auto state = game_session_state();
  if (!state) return;
  std::lock_guard lock(state->game_pids_lock);
  state->game_pids.insert(game_pid);
}

// The game's id is added before the session starts, so the first pass already protects it. When a
// session is running, no new one starts, but its next plan protects this game as well.
void session_game_started(std::uint32_t game_pid) {
  const auto state = game_session_state();
  if (!state) return;
  session_add_game_pid(game_pid);
  spawn_session_apply(state);
}

// The session is cancelled before the game ids are cleared. A pass that plans after the clearing
// finds its token cancelled and applies nothing, so the game is not slowed for lack of protection.
void session_game_ended() {
  const auto state = game_session_state();
  if (!state) return;
  spawn_session_restore(state);
  std::lock_guard lock(state->game_pids_lock);
  state->game_pids.clear();
}

long long session_slowed_count() {
  const auto state = game_session_state();
  if (!state) return 0;
  std::lock_guard lock(state->throttled_lock);
  return static_cast<long long>(state->throttled.size());
}

// Waits for apply and restore threads alike. An apply thread ends only once cancelled, so cancel
// first; calling this from a session thread would wait for itself.
void wait_session_threads(GameSessionState& state) {
  std::unique_lock lock(state.threads_lock);
  state.threads_changed.wait(lock, [&] { return state.threads_running == 0; });
}

// The handle is removed first so no new caller can reach the state; then the threads are cancelled
// and waited for, leaving none behind for the next test.
void game_session_reset_for_tests() {
  GameSessionHandle state;
  {
    std::lock_guard lock(g_state_lock);
    state = std::exchange(g_state, nullptr);
  }
  if (!state) return;
  state->active = false;
  cancel_current(*state);
  wait_session_threads(*state);
}

// ---- POST /api/gsession.

namespace {

constexpr size_t kMaxKept = 100;

bool is_category_id(const Json& id) {
  if (!id.is_string()) return false;
  for (const auto& c : session_categories())
    if (id == c.id) return true;
  return false;
}

// Strict on purpose of type: 1, "true" and null all read as false, so a request has to send a real
// boolean to switch something on.
bool as_bool(const Json& v) { return v.is_boolean() && v.get<bool>(); }

Json cat_mode(bool priority, bool affinity) { return Json{{"priority", priority}, {"affinity", affinity}}; }

// Applies the category fields of the body; true when any changed the rules.
bool apply_category_fields(Json& g, const Json& body) {
  // The fields are applied in a fixed order: reset, single update, modes, then the plain list.
  // When a body carries several, the later one wins, and "cats" rewrites every category.
  bool changed = false;
  Json& modes = g["cat_modes"];
  if (const auto it = body.find("reset_cats"); it != body.end() && *it == true) {
    modes = Json::object();
    for (const auto& c : session_categories()) modes[c.id] = cat_mode(c.on_by_default, c.on_by_default);
    changed = true;
  }
  if (const auto it = body.find("cat_update"); it != body.end() && it->is_object()) {
    const auto id = it->find("id");
    if (id != it->end() && is_category_id(*id)) {
      const std::string key = id->get<std::string>();
      // Starts from the stored mode so that a flag left out keeps its value: sending only priority
      // true for a category with both off gives priority on and affinity off.
      Json entry = modes.contains(key) && modes[key].is_object() ? modes[key] : cat_mode(false, false);
      for (const char* flag : {"priority", "affinity"})
        if (const auto v = it->find(flag); v != it->end() && v->is_boolean()) entry[flag] = *v;
      modes[key] = std::move(entry);
      changed = true;
    }
  }
  if (const auto it = body.find("cat_modes"); it != body.end() && it->is_object()) {
    for (const auto& [key, value] : it->items())
      if (is_category_id(Json(key)) && value.is_object())
        modes[key] = cat_mode(as_bool(value.value("priority", Json())), as_bool(value.value("affinity", Json())));
    changed = true;
  }
  if (const auto it = body.find("cats"); it != body.end() && it->is_array()) {
    std::unordered_set<std::string> chosen;
    for (const auto& item : *it)
      if (is_category_id(item)) chosen.insert(item.get<std::string>());
    // This is the stored E-cores choice: handle_gsession_api applies the body's own "ecores" after
    // this function has run.
    const Json& e = g["ecores"];
    const bool ecores = e.is_boolean() ? e.get<bool>() : true;
    for (const auto& c : session_categories()) {
      // Categories missing from the list are switched off, so an empty list turns them all off.
      const bool on = chosen.contains(c.id);
      modes[c.id] = cat_mode(on, on && ecores);
    }
    changed = true;
  }
  return changed;
}

Json normalized_keep(const Json& items) {
  std::vector<std::string> names;
  for (const auto& item : items) {
    if (!item.is_string()) continue;
    std::string name = normalize_exe_name(item.get_ref<const std::string&>());
    if (!name.empty()) names.push_back(std::move(name));
  }
  // Sorting and removing repeats lets the handler compare lists directly: the same names in
  // another order are no change. The cut to the limit comes after the sort, so the names kept are
  // the first 100 alphabetically.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  if (names.size() > kMaxKept) names.resize(kMaxKept);
  Json out = Json::array();
  for (auto& n : names) out.push_back(std::move(n));
  return out;
}

}  // namespace

// Applies a settings request, saves it, and brings a running session into line. A body that is not
// an object changes no choice, but the normalised rules are still written.
Json handle_gsession_api(const GameSessionHandle& state, const Json& body, bool game_running) {
  const bool object = body.is_object();
  bool cats_changed = false, rules_changed = false, keep_changed = false;
  Json g;
  // The stored rules are read, changed and written in one hold of the settings lock, so two
  // requests at once both keep their change; a change that could not be written is not made.
  const auto saved = edit_settings_saved(state->settings, [&](Json& settings) {
    if (!settings.is_object()) settings = Json::object();
    const auto stored = settings.find("gsession");
    g = normalize_session_settings(stored != settings.end() ? *stored : Json());
    if (object) {
      if (const auto it = body.find("on"); it != body.end()) g["on"] = as_bool(*it);
      cats_changed = apply_category_fields(g, body);
    }
    // The older "cats" list is rebuilt from the modes on each request, so the two forms cannot
    // drift apart.
    Json cats = Json::array();
    for (auto& id : active_session_categories(g)) cats.push_back(std::move(id));
    g["cats"] = std::move(cats);
    if (object) {
      if (const auto it = body.find("trim"); it != body.end()) g["trim"] = as_bool(*it);
      if (const auto it = body.find("keep"); it != body.end() && it->is_array()) {
        Json keep = normalized_keep(*it);
        if (keep != g["keep"]) keep_changed = true;
        g["keep"] = std::move(keep);
      }
      if (const auto it = body.find("excl_groups"); it != body.end() && it->is_array()) {
        Json groups = Json::array();
        for (auto& id : valid_exclusion_groups(*it)) groups.push_back(std::move(id));
        if (groups != g["excl_groups"]) {
          g["excl_groups"] = std::move(groups);
          keep_changed = true;
        }
      }
      if (const auto it = body.find("ecores"); it != body.end()) g["ecores"] = as_bool(*it);
    }
    settings["gsession"] = g;
  });
  // Returns before the running session is touched, so processes are not treated under rules that
  // were never stored.
  if (!saved) return Json{{"ok", false}, {"msg", unsaved_change_words(saved.error())}};
  rules_changed = keep_changed || cats_changed;
  const bool on = g["on"] == true;
  if (game_running) {
    reapply_stream_affinity();
    // The old session has to end first, because spawn_session_apply does nothing while one is
    // active. The new session's thread waits for this restore, so it records the processes' own
    // classes and not the lowered ones.
    if (rules_changed && on && state->active.load()) spawn_session_restore(state);
    if (on)
      spawn_session_apply(state);
    else
      spawn_session_restore(state);
  }
  // When one body changes both, the category answer wins; it is the only one that returns the new
  // rules.
  if (cats_changed) return Json{{"ok", true}, {"cfg", g}, {"msg", "Reglas del grupo actualizadas."}};
  if (keep_changed) {
    const size_t n = g["keep"].is_array() ? g["keep"].size() : 0;
    return Json{{"ok", true}, {"msg", "Exclusiones actualizadas (" + std::to_string(n) + " apps)."}};
  }
  return Json{{"ok", true},
              {"msg", std::string("Reglas de procesos mientras juegas: ") + (on ? "activado" : "desactivado")}};
}

void attach_gamesession(AppContext& app) {
  // The state is looked up on each call, not captured here, so the route may be attached before
  // the session state exists; until then the request gets the unset answer.
  app.routes->attach(Method::Post, "/api/gsession", [](const RouteCall& c) {
    const auto state = game_session_state();
    return state ? c.json(handle_gsession_api(state, c.body, c.game_running())) : c.unset();
  });
}

}  // namespace tervalune
