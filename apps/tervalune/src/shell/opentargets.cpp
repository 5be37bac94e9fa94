// Open targets and the game launch.
#include "shell/opentargets.h"

#include <array>
#include <filesystem>
#include <unordered_map>
#include <utility>

#include "api/routes.h"
#include "base/app.h"
#include "base/backend.h"
#include "base/foldergate.h"
#include "engine/engine_sources.h"
#include "engine/sensors.h"
#include "gamesettings/bf6cfg.h"
#include "hardware/sitehosts.h"
#include "report/manual.h"
#include "norvane-core/desktop/appwin.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/folders.h"
#include "norvane-core/files/selfremove.h"
#include "norvane-core/process/command.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

namespace tervalune {

namespace {

// Turns page requests into something opened outside the program. An open request carries either a
// word for a fixed link or a target, which is tried as an https link, then against this table,
// then as a special case with its own helper. A launch request copies the configuration, settles
// on a platform using the last review's installations, and starts the custom command, Steam or
// Battle.net. The results go back as small JSON replies with an "ok" flag and, in most branches, a
// Spanish message for the player. Files named by the configuration or found in the program folder
// pass a gate first.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kSimpleTargets{{
    {"coreisolation", "windowsdefender://coreisolation"},
    {"display", "ms-settings:display-advanced"},
    {"gaming", "ms-settings:gaming-gamemode"},
    {"graphics", "ms-settings:display-advancedgraphics"},
    {"network", "ms-settings:network-ethernet"},
    {"tpm", "tpm.msc"},
    {"msinfo", "msinfo32.exe"},
    {"pagefile", "SystemPropertiesPerformance.exe"},
    {"nvidia", "nvidiaapp://"},
    {"features", "optionalfeatures.exe"},
    {"msconfig", "msconfig.exe"},
}};

constexpr const char* kNvcpStore =
    "shell:AppsFolder\\NVIDIACorp.NVIDIAControlPanel_56jnhndqsbxj!NVIDIACorp.NVIDIAControlPanel";
constexpr const char* kNvcpInstalled = "%ProgramFiles%\\NVIDIA Corporation\\Control Panel Client\\nvcplui.exe";
constexpr const char* kAmdSoftware = "%ProgramFiles%\\AMD\\CNext\\CNext\\RadeonSoftware.exe";

// Used when the configuration's steam_appid is absent, negative, too large or not an integer.
constexpr long long kDefaultSteamAppId = 1938090;

Json ok() { return Json{{"ok", true}}; }
Json fail(std::string msg) { return Json{{"ok", false}, {"msg", std::move(msg)}}; }

// The error_code overload keeps a failing lookup from throwing; it reads as "not there", as does
// an empty text.
bool path_exists(std::string_view text) {
  std::error_code ec;
  return !text.empty() && std::filesystem::exists(norvane::path_from_utf8(text), ec);
}

// Plain ranges rather than the locale's idea of a letter, so bytes of a non-ASCII host name fail
// the check in link_allowed.
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Gives a copy, and null both for a missing key and for a value that is not an object, so lookups
// can be nested without a check at each level.
Json member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? Json(nullptr) : *it;
}

// A break anywhere on the path ends as "": with "gamecfg" missing, the inner lookup runs on null,
// gives null, and null is not a string.
std::string text_at(const Json& obj, const char* outer, const char* inner) {
  const Json v = member(member(obj, outer), inner);
  return v.is_string() ? v.get<std::string>() : "";
}

Json open_link(std::string_view link) {
  if (!link_allowed(link)) return fail("Enlace no permitido.");
  if (!norvane::open_url_default(std::string(link))) return fail("No se pudo abrir el navegador.");
  return ok();
}

Json open_amd() {
  const std::string exe = norvane::expand_env_vars(kAmdSoftware);
  if (path_exists(exe) && norvane::spawn_hidden(exe, {})) return ok();
  return fail("No se encontró AMD Software: Adrenalin.");
}

Json open_nvcp() {
  if (norvane::spawn_hidden("explorer.exe", {kNvcpStore})) return ok();
  const std::string exe = norvane::expand_env_vars(kNvcpInstalled);
  if (path_exists(exe) && norvane::spawn_hidden(exe, {})) return ok();
  return fail("No se encontró el Panel de control de NVIDIA.");
}

Json restart_to_firmware_setup() {
  // Only exit code 0 counts as accepted. Otherwise the command's own output, cut to 200 characters
  // and then trimmed, becomes the middle of the message.
  const norvane::CommandOutput out = norvane::restart_to_firmware();
  if (out.code == 0) return Json{{"ok", true}, {"msg", "Reiniciando a la BIOS en 5 s…"}};
  const std::string why = norvane::trim_space(norvane::first_chars(out.text, 200));
  return fail("No se pudo: " + why + " (requiere administrador y arranque UEFI).");
}

Json show_in_file_manager(const std::string& path) {
  // Whether the file manager started is not looked at: the file exists, the page has nothing to add.
  norvane::spawn_hidden("explorer", {"/select," + path});
  return ok();
}

}  // namespace

bool link_allowed(std::string_view link) {
  if (!link.starts_with("https://")) return false;
  const std::string_view rest = link.substr(8);
  // The authority ends at the first "/", "?" or "#". When there is none, find_first_of gives npos,
  // the largest size, and min brings it back to the whole rest.
  const std::string_view authority = rest.substr(0, std::min(rest.size(), rest.find_first_of("/?#")));
  const std::size_t colon = authority.find(':');
  const std::string_view host = authority.substr(0, colon);
  if (host.empty()) return false;
  // Also refuses "@", so a user name placed before the real host cannot pass for the host.
  for (char c : host)
    if (!is_ascii_alnum(c) && c != '-' && c != '.') return false;
  if (colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    for (char c : port)
      if (c < '0' || c > '9') return false;
  }
  const std::string lower = norvane::ascii_lower(host);
  for (const WebSite& site : kWebSites) {
    const std::string_view domain = site.domain;
    if (lower == domain) return true;
    if (lower.size() > domain.size() && lower.ends_with(domain) && lower[lower.size() - domain.size() - 1] == '.')
      return true;
  }
  return false;
}

// The first match decides and names are compared exactly, case included. An empty target, which
// the route passes when the request has no text there, matches nothing and ends at the
// unknown-target reply.
Json api_open(BackendState* state, std::string_view target) {
  if (target.size() >= 8 && target.starts_with("https://")) return open_link(target);
  for (const auto& [key, opened] : kSimpleTargets) {
    if (key != target) continue;
    if (norvane::open_url_default(std::string(opened))) return ok();
    return fail("No se pudo abrir " + std::string(opened));
  }
  // Its outcome is not the reply's: the launcher may close and restart a copy first.
  if (target == "lhm") {
    // A refusal has to be found here, before the thread starts, because the reply below is sent
    // without waiting for the thread's result.
    if (const auto exe = find_lhm_folder(norvane::app_dir()))
      if (auto refused = program_file_refusal(kGateSensors, *exe)) return fail(*refused);
    lhm_start_thread(norvane::app_dir());
    return ok();
  }
  if (target == "amd") return open_amd();
  if (target == "nvcp") return open_nvcp();
  if (target == "uefi") return restart_to_firmware_setup();
  if (target == "cfgdir") {
    // No backend, no "gamecfg" in the review and an empty path all become "", so one test covers
    // them.
    const std::string path = state ? text_at(review_info(*state), "gamecfg", "path") : "";
    if (path.empty()) return fail("No se encontró el archivo de configuración.");
    return show_in_file_manager(path);
  }
  if (target == "bf6dir") {
    const auto file = find_bf6_profsave_files();
    if (!file) return fail("No se encontró el archivo de configuración de Battlefield 6.");
    return show_in_file_manager(*file);
  }
  return fail("Destino desconocido");
}

// An explicit "steam" or "custom" is taken as it stands and any other word except "auto" means
// Battle.net. A missing or non-text setting counts as "auto", which looks at the installations
// below.
std::string launch_platform(const Json& config, const Json& installs) {
  const Json p = member(config, "platform");
  const std::string platform = p.is_string() ? p.get<std::string>() : "auto";
  if (platform == "steam" || platform == "custom") return platform;
  if (platform != "auto") return "battlenet";
  // A game copy marked as Steam's outranks the launchers found. Only a real boolean true counts,
  // not 1 or "true".
  if (const Json cod = member(installs, "cod"); cod.is_array())
    for (const Json& copy : cod)
      if (const Json s = member(copy, "steam"); s.is_boolean() && s.get<bool>()) return "steam";
  // With both launchers installed and no copy marked as Steam's, Battle.net wins because it is
  // tested first; it is also the answer when neither is found.
  if (norvane::json_truthy(member(installs, "bnet"))) return "battlenet";
  if (norvane::json_truthy(member(installs, "steam"))) return "steam";
  return "battlenet";
}

Json api_launch(BackendState& state) {
  Json config;
  {
    // The configuration is copied so that the lock is released before the review is read and
    // programs are started; the rest of the function works on this one snapshot.
    std::lock_guard g(state.config_lock);
    config = state.app_config;
  }
  const Json installs = member(review_info(state), "installs");
  std::string platform = launch_platform(config, installs);
  if (platform == "custom") {
    const Json command = member(config, "custom_command");
    // "custom" without a usable command goes on as Battle.net below; the installations are not
    // consulted to choose between launchers.
    if (command.is_string() && !command.get<std::string>().empty()) {
      // Named by config.json: it runs only while no other account could have written it there.
      if (auto refused = program_path_refusal(kGateCustomCommand, norvane::app_dir() / "config.json"))
        return Json{{"ok", false}, {"msg", *refused}};
      // The player's own command from config.json, run as typed: that is the feature.
      (void)norvane::command_runner().spawn(norvane::user_shell_command(command.get<std::string>()));
      return Json{{"ok", true}, {"msg", "Lanzando con comando personalizado…"}};
    }
    platform = "battlenet";
  }
  if (platform == "steam") {
    const Json id = member(config, "steam_appid");
    long long appid = kDefaultSteamAppId;
    // The JSON library also counts unsigned numbers as integers, so a value above the signed
    // maximum reaches the second test. There 9223372036854775808 converts to a negative number,
    // fails ">= 0", and the default id stays.
    if (id.is_number_unsigned() && id.get<unsigned long long>() <= 0x7FFFFFFFFFFFFFFFULL)
      appid = static_cast<long long>(id.get<unsigned long long>());
    else if (id.is_number_integer() && id.get<long long>() >= 0)
      appid = id.get<long long>();
    if (norvane::open_url_default("steam://rungameid/" + norvane::format_int(appid)))
      return Json{{"ok", true}, {"msg", "Abriendo KQ en Steam…"}};
    return Json{{"ok", false}, {"msg", "No se pudo lanzar: Steam no respondió."}};
  }
  const Json code_value = member(config, "battlenet_code");
  // The default code applies only when the setting is missing or not text; an empty text is used
  // as it is.
  const std::string code = code_value.is_string() ? code_value.get<std::string>() : "Auks";
  std::string launcher;
  // A launcher named in the configuration comes before the one the review found. If the gate
  // refuses, the launch ends there, without trying the found launcher or the battlenet: link.
  if (const Json exe = member(config, "battlenet_exe"); exe.is_string() && !exe.get<std::string>().empty()) {
    // The program config.json names is as much the folder's as the file that names it.
    if (auto refused = program_path_refusal(kGateLauncherPath, norvane::app_dir() / "config.json"))
      return Json{{"ok", false}, {"msg", *refused}};
    launcher = exe.get<std::string>();
  } else if (const Json bnet = member(installs, "bnet"); bnet.is_string())
    launcher = bnet.get<std::string>();
  // An empty or vanished launcher path falls back to the battlenet: link, opened by whatever the
  // system has registered for it. A launcher that exists but fails to start does not: that is
  // reported as a failure.
  const bool started = path_exists(launcher) ? norvane::spawn_hidden(launcher, {"--exec=launch " + code})
                                             : norvane::open_url_default("battlenet://" + code);
  if (started) return Json{{"ok", true}, {"msg", "Abriendo KQ en Battle.net…"}};
  return Json{{"ok", false}, {"msg", "No se pudo lanzar: Battle.net no respondió."}};
}

// The map is built on the first call and only read afterwards, so request workers can share it
// without a lock.
std::optional<std::string> open_link_for(const std::string& what) {
  static const std::unordered_map<std::string, std::string> links = {
      {"ai", "https://tervalune.app/ayuda/"},
      {"site", "https://tervalune.app/descargar.html"},
      {"news", "https://tervalune.app/changelog.html"},
      {"mail", "mailto:contacto@brantel.dev"},
      {"paypal", "https://www.paypal.com/donate/?business=donaciones%40brantel.dev"},
      {"brantel", "https://brantel.dev/"},
  };
  auto it = links.find(what);
  if (it == links.end()) return std::nullopt;
  return it->second;
}

void attach_opentargets(AppContext& app) {
  app.routes->attach(Method::Post, "/api/open", [](const RouteCall& c) {
    // `what` takes precedence: with both keys present `target` is not looked at. contains() is
    // also false for a body that is not an object, which makes the indexing below valid.
    if (c.body.contains("what")) {
      const Json& what = c.body["what"];
      if (!what.is_string()) return c.json(Json{{"ok", false}});
      // The donation link is the manual's; empty, it opens nothing.
      const auto link =
          what == "donate" ? std::optional<std::string>(manual_donate_url()) : open_link_for(what.get<std::string>());
      if (link && link->empty()) return c.json(Json{{"ok", false}});
      if (!link) return c.json(Json{{"ok", false}});
      return c.json(Json{{"ok", norvane::open_url_default(*link)}});
    }
    // The conditional yields a temporary, and binding it to the const reference keeps it alive to
    // the end of the handler.
    const Json& target = c.body.contains("target") ? c.body["target"] : Json();
    auto state = backend_state();
    return c.json(api_open(state ? state->get() : nullptr, target.is_string() ? target.get<std::string>() : ""));
  });
  app.routes->attach(Method::Post, "/api/launch", [](const RouteCall& c) {
    auto state = backend_state();
    // Unlike /api/open, which can go on with a null state, a launch needs the configuration and
    // the review, so without a backend no launch is tried.
    if (!state) return c.unset();
    return c.json(api_launch(**state));
  });
}

}  // namespace tervalune
