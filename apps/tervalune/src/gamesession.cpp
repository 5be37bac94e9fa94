/*
 * Works out which running processes belong to the suite, and turns the stored "gsession" object
 * into a complete one. For processes, the executable name decides first, browsers are then told
 * apart by their command line, and ownership is passed down from parent to child. For settings,
 * load_session_settings copies the stored object under the settings lock and normalises it
 * outside; the readers at the end expect that normalised form and return empty results for members
 * that are missing or of the wrong kind. The two static tables supply the ids that defaults,
 * migrations and id checks rely on.
 */
#include "gamesession.h"

#include <mutex>
#include <regex>

#include "datadir.h"
#include "selfremove.h"
#include "text.h"

namespace tervalune {

namespace {

// Exact comparison: the caller passes a lower-cased name, so an entry matches only if the list
// holds it in lower case too.
bool listed(const std::vector<std::string>& names, std::string_view name) {
  for (const auto& n : names)
    if (n == name) return true;
  return false;
}

// The five suite executables, with or without ".exe" (Linux programs have no ending).
bool is_suite_exe(std::string_view low) {
  // These names are repeated in suite_folder_pattern and, apart from the default "tervalune", in
  // suite_display_name. A new tool has to be added in all three places, or its own processes and
  // its browser windows get different answers.
  static const char* const kTools[] = {"tervalune", "sonmira", "gardvik", "lumfor", "helvano"};
  std::string_view stem = low;
  while (stem.ends_with(".exe")) stem.remove_suffix(4);
  for (const char* t : kTools)
    if (stem == t) return true;
  return false;
}

// Needs a separator on both sides of the tool name, so a folder such as "\tervalune-old\" does not
// match. Group 1 is the bare name that browser_owner hands to suite_display_name. The pattern is
// built once, on first use, because compiling a regex is costly.
const std::regex& suite_folder_pattern() {
  static const std::regex pattern(R"([\\/](tervalune|sonmira|gardvik|lumfor|helvano)[\\/])",
                                  std::regex::icase | std::regex::optimize);
  return pattern;
}

// The value of the first "--user-data-dir=" of a lower-cased command line.
std::optional<std::string> user_data_dir(const std::string& cmd) {
  constexpr std::string_view kOption = "--user-data-dir=";
  const size_t at = cmd.find(kOption);
  if (at == std::string::npos) return std::nullopt;
  const std::string_view rest = std::string_view(cmd).substr(at + kOption.size());
  // A quoted value ends at the next quote, or at the end of the text when none follows. With
  // `close` counted from the opening quote, the length is close - 1: in "ab" with its quotes,
  // close is 3 and two characters are taken.
  if (rest.starts_with('"')) {
    const size_t close = rest.find('"', 1);
    return std::string(rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  // An unquoted value may contain blanks, so it runs up to the next " --" and not to the next
  // blank. Without a further option, find gives npos and substr takes the whole rest.
  const size_t end = rest.find(" --");
  return norvane::trim_space(rest.substr(0, end));
}

// Decides whose window a browser process is. The program's own data folder anywhere in the command
// line means Tervalune; otherwise the profile folder must lie under a folder named after a suite
// tool. `needle` has to arrive in lower case with backslashes, as snapshot_processes prepares it,
// because it is compared with a command line brought to that same form.
std::optional<std::string> browser_owner(std::uint32_t pid, const std::string& needle) {
  const auto cmd = norvane::process_command_line(pid);
  // An unreadable command line gives no owner here, but the process can still get one later
  // through its parent in snapshot_processes.
  if (!cmd) return std::nullopt;
  const std::string low = norvane::ascii_lower(*cmd);
  std::string slashed = low;
  norvane::replace_all(slashed, "/", "\\");
  if (slashed.find(needle) != std::string::npos) return "Tervalune";
  const auto dir = user_data_dir(low);
  if (!dir) return std::nullopt;
  // The match holds iterators into the text of `dir`, so `dir` must stay alive and unchanged until
  // m[1] has been copied out.
  std::smatch m;
  if (!std::regex_search(*dir, m, suite_folder_pattern())) return std::nullopt;
  return suite_display_name(m[1].str());
}

}  // namespace

std::string suite_display_name(std::string_view tool) {
  const std::string key = norvane::ascii_lower(tool);
  if (key == "sonmira") return "Sonmira";
  if (key == "lumfor") return "Lumfor";
  if (key == "helvano") return "Helvano";
  if (key == "gardvik") return "Gardvik";
  return "Tervalune";
}

ProcessSnapshot snapshot_processes(const std::vector<norvane::ProcessInfo>& processes) {
  static const std::vector<std::string> browsers = norvane::removal_browser_names();
  // Slashes become backslashes here as in the command line, so the data folder matches on Linux.
  std::string needle = norvane::ascii_lower(norvane::path_to_utf8(norvane::data_dir() / "ventana"));
  norvane::replace_all(needle, "/", "\\");
  ProcessSnapshot owners;
  for (const auto& p : processes) {
    const std::string low = norvane::ascii_lower(p.name);
    // A name in the browser list is judged by its command line alone. An ordinary browser window
    // of the user therefore stays out of the result unless it descends from a suite process.
    if (listed(browsers, low)) {
      if (auto owner = browser_owner(p.pid, needle)) owners.emplace(p.pid, std::move(*owner));
    } else if (is_suite_exe(low)) {
      std::string_view stem = low;
      while (stem.ends_with(".exe")) stem.remove_suffix(4);
      owners.emplace(p.pid, suite_display_name(stem));
    }
  }
  // Each pass adds one generation: children of processes already owned. With a chain A, B, C, D,
  // E, F where only A is known, the four passes add B, C, D and E, and F stays out. The loop ends
  // early once a pass finds nothing.
  for (int pass = 0; pass < 4 && !processes.empty() && !owners.empty(); ++pass) {
    // The finds are collected first and inserted after the scan. Inserting at once would let a
    // child listed after its parent be picked up in the same pass, so the depth reached would
    // depend on the order of the process list.
    std::vector<ProcessSnapshotEntry> found;
    for (const auto& p : processes) {
      // A process that already has an owner keeps it, so a sibling tool started by another suite
      // program is still listed under its own name.
      if (owners.contains(p.pid)) continue;
      if (auto parent = owners.find(p.parent_pid); parent != owners.end()) found.emplace_back(p.pid, parent->second);
    }
    if (found.empty()) break;
    for (auto& f : found) owners.insert(std::move(f));
  }
  return owners;
}

// Accepts a bare name, a quoted name or a full path: `"C:\Apps\Discord"` with its quotes loses
// them, is cut after the last separator, lowered and completed to "discord.exe". A path that ends
// in a separator leaves nothing behind the cut and is rejected as empty.
std::string normalize_exe_name(std::string_view text) {
  std::string t = norvane::trim_space(text);
  std::string_view v = t;
  while (v.starts_with('"')) v.remove_prefix(1);
  while (v.ends_with('"')) v.remove_suffix(1);
  if (const size_t cut = v.find_last_of("\\/"); cut != std::string_view::npos) v.remove_prefix(cut + 1);
  // Trimmed a second time because removing the quotes and the folder part can expose new blanks at
  // the ends.
  std::string name = norvane::ascii_lower(norvane::trim_space(v));
  if (name.empty() || name.size() > 120) return "";
  if (!name.ends_with(".exe")) name += ".exe";
  return name;
}

// The ids are stored in the user's settings, in "cats" and as keys of "cat_modes", so renaming one
// cuts it off from what was saved. Two categories, "media" and "chat", are off by default.
// Executable names keep mixed case here, unlike the output of normalize_exe_name, so a plain
// equality test between the two would miss entries such as "OneDrive.exe".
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

// As with the categories, the ids are stored in settings, and all of them form the default of
// "excl_groups". Keywords mix full executable names such as "obs64.exe" with looser fragments such
// as "razer". They have to stay lower case.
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

// Fills in what is missing and applies each migration whose marker is not yet true. The order
// matters: "cats" and "ecores" must be settled before "cat_modes" is derived from them. Running it
// on its own result changes nothing, because the markers are set by then. Until a result with its
// markers has been stored, every load applies the migrations again.
Json normalize_session_settings(Json g) {
  if (!g.is_object()) g = Json::object();
  if (!g.contains("on")) g["on"] = true;
  const auto& cats_table = session_categories();
  if (!g.contains("cats")) {
    // No stored choice: the list starts from the categories that are on by default, which already
    // include the three that the migration below adds.
    Json ids = Json::array();
    for (const auto& c : cats_table)
      if (c.on_by_default) ids.push_back(c.id);
    g["cats"] = std::move(ids);
  } else if (!(g.contains("cats_v2") && g["cats_v2"] == true)) {
    // A list without the cats_v2 marker gains "updaters", "windows" and "rgb" once: ["browser",
    // "rgb"] becomes ["browser", "rgb", "updaters", "windows"]. With the marker set, a user who
    // removed one of them keeps it removed. A value that is not an array counts as an empty list.
    Json items = g["cats"].is_array() ? g["cats"] : Json::array();
    for (const char* added : {"updaters", "windows", "rgb"}) {
      bool present = false;
      for (const auto& i : items) present = present || (i.is_string() && i == added);
      if (!present) items.push_back(added);
    }
    g["cats"] = std::move(items);
  }
  g["cats_v2"] = true;
  // Without the ecores_v1 marker even a stored false is replaced by true; once the marker is
  // there, false is respected. A null is replaced in either case.
  if (!g.contains("ecores") || g["ecores"].is_null() || !(g.contains("ecores_v1") && g["ecores_v1"] == true)) {
    g["ecores"] = true;
    g["ecores_v1"] = true;
  }
  const bool e = g["ecores"].is_boolean() ? g["ecores"].get<bool>() : true;
  // A copy, so the members added to `g` below cannot disturb what the lambda reads.
  const Json cats = g["cats"];
  auto in_cats = [&](std::string_view id) {
    for (const auto& i : cats)
      if (i.is_string() && i.get_ref<const std::string&>() == id) return true;
    return false;
  };
  if (!g.contains("cat_modes") || !g["cat_modes"].is_object()) g["cat_modes"] = Json::object();
  for (const auto& c : cats_table) {
    // Indexing creates a null entry for an unknown id, which then fails the object test and is
    // filled. An entry that is already an object is left as it is, even if it disagrees with
    // "cats".
    Json& entry = g["cat_modes"][c.id];
    if (entry.is_object()) continue;
    const bool on = cats.is_array() ? in_cats(c.id) : c.on_by_default;
    // Affinity needs both the category and the E-core option. With "browser" listed and ecores
    // false the entry is priority true, affinity false; a category that is not listed gets false
    // for both.
    entry = Json{{"priority", on}, {"affinity", on && e}};
  }
  if (!g.contains("keep") || !g["keep"].is_array()) g["keep"] = Json::array();
  // Only a missing or wrongly typed member gets all groups. An empty array is a valid choice and
  // stays empty.
  if (!g.contains("excl_groups") || !g["excl_groups"].is_array()) {
    Json ids = Json::array();
    for (const auto& x : exclusion_groups()) ids.push_back(x.id);
    g["excl_groups"] = std::move(ids);
  }
  // Same scheme as ecores: without the trim_v2 marker the stored value is overwritten with true,
  // and after that it is kept.
  if (!g.contains("trim") || g["trim"].is_null() || !(g.contains("trim_v2") && g["trim_v2"] == true)) {
    g["trim"] = true;
    g["trim_v2"] = true;
  }
  return g;
}

Json load_session_settings(const EngineHandle& engine) {
  // Stays null when nothing is stored, and normalize_session_settings then builds the object from
  // defaults alone. `engine` must not be null.
  Json copy;
  {
    std::lock_guard lock(engine->settings_lock);
    if (auto it = engine->settings.find("gsession"); it != engine->settings.end()) copy = *it;
  }
  return normalize_session_settings(std::move(copy));
}

std::unordered_set<std::string> session_keep_set(const Json& settings) {
  std::unordered_set<std::string> keep;
  if (!settings.is_object()) return keep;
  auto it = settings.find("keep");
  if (it == settings.end() || !it->is_array()) return keep;
  for (const auto& k : *it)
    if (k.is_string()) keep.insert(k.get<std::string>());
  return keep;
}

std::vector<std::string> active_session_categories(const Json& settings) {
  std::vector<std::string> ids;
  if (!settings.is_object() || !settings.contains("cat_modes") || !settings["cat_modes"].is_object()) return ids;
  const Json& modes = settings["cat_modes"];
  // Walking the table and not the stored object gives a fixed order and leaves out ids that the
  // table does not know.
  for (const auto& c : session_categories()) {
    auto it = modes.find(c.id);
    if (it == modes.end() || !it->is_object()) continue;
    // A missing member reads as null, and null, numbers and texts do not equal true, so only a
    // real boolean true switches a category on.
    if (it->value("priority", Json()) == true || it->value("affinity", Json()) == true) ids.emplace_back(c.id);
  }
  return ids;
}

std::vector<std::string> valid_exclusion_groups(const Json& groups) {
  std::vector<std::string> ids;
  if (!groups.is_array()) return ids;
  for (const auto& g : groups) {
    if (!g.is_string()) continue;
    for (const auto& x : exclusion_groups())
      if (g == x.id) {
        ids.push_back(g.get<std::string>());
        // Stops at the first hit, so each input item adds at most one id. Repeats in the result
        // can come only from repeats in the input.
        break;
      }
  }
  return ids;
}

}  // namespace tervalune
