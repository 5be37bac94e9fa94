// Program entry and start-up sequence.
#include "shell/main.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "analysis/dlss.h"
#include "api/appcontext.h"
#include "api/http.h"
#include "base/app.h"
#include "base/backend.h"
#include "base/config.h"
#include "base/corewords.h"
#include "base/foldergate.h"
#include "base/records.h"
#include "base/settings.h"
#include "devices/padtest.h"
#include "engine/engine_tick.h"
#include "frames/frames.h"
#include "frames/presentmon.h"
#include "overlay/ovwindow.h"
#include "shell/autostart.h"
#include "shell/backendstart.h"
#include "shell/desktop.h"
#include "shell/folderguard.h"
#include "shell/instance.h"
#include "shell/maintenance.h"
#include "shell/quit.h"
#include "shell/selfinstall.h"
#include "shell/startup.h"
#include "shell/uninstall.h"
#include "slimming/winslim.h"
#include "updater/updater.h"
#include "norvane-core/desktop/appwin.h"
#include "norvane-core/desktop/win.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/process/console.h"
#include "norvane-core/process/heapkeep.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/json.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"
#include "norvane-standins/powercfgstandin.h"
#include "norvane-standins/psstandin.h"
#include "norvane-standins/repairstandin.h"
#include "norvane-standins/svcstandin.h"
#include "norvane-standins/taskstandin.h"
#include "norvane-update/lib.h"

namespace tervalune {

namespace {

// Freed memory the heap keeps for the next request: a look at a long capture frees about this much.
constexpr unsigned kFreedMemoryKeptMb = 64;

// What an elevated program serves in place of pages of its folder that are not this release's: what
// to do, in both languages (the page has no language switch of its own), with the run's token so
// that the app window can still end the program; the overlay shows nothing.
constexpr const char* kOwnIndexPage =
    "<!doctype html>\n<html lang=\"es\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta name=\"tervalune-token\" content=\"__TOKEN__\">\n<title>Tervalune</title>\n</head>\n"
    "<body style=\"font-family: sans-serif; max-width: 40em; margin: 3em auto; line-height: 1.5\">\n"
    "<h1>Tervalune __VERSION__</h1>\n"
    "<p data-test=\"own-page-es\">Las páginas de esta copia de Tervalune no son las de esta versión, y Tervalune corre "
    "como administrador: no muestra páginas que otra cuenta pudo cambiar. Descarga Tervalune de nuevo y ábrelo desde "
    "la carpeta nueva.</p>\n"
    "<p data-test=\"own-page-en\" lang=\"en\">The pages of this copy of Tervalune are not this version's, and "
    "Tervalune runs as administrator: it shows no page another account could have changed. Download Tervalune again "
    "and open it from the new folder.</p>\n"
    "</body>\n</html>\n";
constexpr const char* kOwnOverlayPage =
    "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>Tervalune</title>\n</head>\n<body></body>\n</html>\n";

// The argument right behind the first occurrence of `name`, if any.
std::optional<std::string> value_after(const std::vector<std::string>& args, const std::string& name) {
  auto it = std::find(args.begin(), args.end(), name);
  if (it == args.end() || it + 1 == args.end()) return std::nullopt;
  return *(it + 1);
}

bool has(const std::vector<std::string>& args, const std::string& name) {
  return std::find(args.begin(), args.end(), name) != args.end();
}

}  // namespace

std::optional<unsigned short> parse_port_arg(const std::string& text) {
  unsigned long long v = 0;
  if (!norvane::parse_u64(text, v) || v > 65535) return std::nullopt;
  return static_cast<unsigned short>(v);
}

CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine cl;
  auto apply = std::find(args.begin(), args.end(), std::string("--apply-update"));
  if (apply != args.end() && std::distance(apply, args.end()) >= 3) {
    cl.mode = Mode::ApplyUpdate;
    cl.update.new_dir = *(apply + 1);
    cl.update.program_dir = *(apply + 2);
    if (apply + 3 != args.end()) {
      unsigned long long pid = 0;
      if (norvane::parse_u64(*(apply + 3), pid) && pid <= 0xFFFFFFFFULL) cl.update.wait_pid = static_cast<std::uint32_t>(pid);
    }
    cl.update.version = value_after(args, "--version").value_or("");
    cl.update.from_version = value_after(args, "--from-version").value_or("");
    cl.update.quiet = has(args, "--quiet");
    cl.update.no_relaunch = has(args, "--no-relaunch");
    return cl;
  }
  if (has(args, "--version")) {
    cl.mode = Mode::Version;
    return cl;
  }
  cl.mode = has(args, "--uninstall") ? Mode::Uninstall : Mode::Start;
  if (auto p = value_after(args, "--port")) cl.start.port = parse_port_arg(*p);
  cl.start.no_elevate = has(args, "--no-elevate");
  cl.start.no_window = has(args, "--no-window");
  cl.start.no_tray = has(args, "--no-tray");
  cl.start.startup = has(args, "--startup");
  return cl;
}

std::string version_line() {
  return std::string(kProductName) + " v" + kVersion + " (" + kEngineTag + ")";
}

std::string read_ui_page(const std::filesystem::path& program_dir, const std::string& name) {
  const auto own = [&] { return std::string(name == "index.html" ? kOwnIndexPage : kOwnOverlayPage); };
  auto bytes = norvane::read_file_bytes(program_dir / "ui" / name);
  if (!bytes || !norvane::is_valid_utf8(*bytes)) return program_page_refusal("ui/" + name, bytes.value_or("")) ? own() : "";
  if (program_page_refusal("ui/" + name, *bytes)) return own();
  return *bytes;
}

std::string prepare_index_page(std::string page, const std::string& token) {
  norvane::replace_all(page, "__TOKEN__", token);
  norvane::replace_all(page, "__VERSION__", kVersion);
  return page;
}

std::vector<std::string> elevated_copy_args(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const auto& a : args)
    if (a != "--no-elevate") out.push_back(a);
  out.push_back("--no-elevate");
  return out;
}

bool relaunch_elevated_if_needed(const StartOptions& options, const std::vector<std::string>& args) {
  if (options.no_elevate || norvane::process_is_elevated()) return false;
  if (norvane::relaunch_elevated(elevated_copy_args(args))) return true;
  norvane::log_line("Aviso: sin permisos de administrador. FPS (PresentMon) y algunas correcciones no funcionarán.");
  return false;
}

void lower_own_priority(const Json& config) {
  if (config_flag_on(config, "low_priority")) norvane::set_process_priority(norvane::current_process_id(), true);
}

void build_app_records(AppContext& app) {
  // 9. Settings into the engine's shared block.
  app.engine = load_settings(app.config);
  // 10. The DLSS advisor's saved state.
  dlss_state_load();
  // 11. The backend record.
  app.backend = make_backend_state(app.config, app.engine);
  publish_backend(app.backend);
}

void assemble_program(AppContext& app) {
  build_app_records(app);
  // Every module attaches its routes, change kinds and neighbour cells now: the restores, the
  // engine thread, the overlay and the update check that follow reach modules above them through
  // those cells, and the first request needs the routes.
  attach_modules(app);
}

int app_main(const std::vector<std::string>& args) {
  // Before anything logs or writes: the core's names for the program's files and its words.
  install_core_product();
  const CommandLine cl = parse_command_line(args);
  if (cl.mode == Mode::ApplyUpdate) {
    // The install step of the updater: its outcome is told only by its log and result file.
    norvane::apply_update(cl.update);
    return 0;
  }
  if (cl.mode == Mode::Version) {
    norvane::write_stdout(version_line() + "\n");
    return 0;
  }
  // 0. One program per installation, decided before anything of the data folder is read: a second
  //    start waits for the first to answer and hands over to it, or ends. The hold goes with this
  //    process. Then the data folder as this start finds it, before anything narrows it, decides
  //    whether an earlier version's records may be taken in.
  FirstStep first;
  if (cl.mode == Mode::Start) {
    first = settle_one_program(cl.start);
    if (first.end) return 0;
    judge_take_in_folder(norvane::data_dir());
  }

  // A look at a long capture builds and frees lists of megabytes: the next look reuses them.
  norvane::keep_freed_memory(kFreedMemoryKeptMb);

  // What an earlier run left in the data folder is older than this.
  const auto started = std::filesystem::file_time_type::clock::now();
  const auto program_dir = norvane::app_dir();
  AppContext app = make_app_context();
  app.options = cl.start;
  // 1. Configuration.
  app.config = build_app_config(program_dir);
  // Where the system has no Task Scheduler, its stand-in answers the autostart task's commands.
  norvane::install_task_scheduler_stand_in();
  // Likewise powercfg's and PowerShell's stand-ins answer the fixes' and checks' commands.
  norvane::install_powercfg_stand_in();
  norvane::install_powershell_stand_in();
  // And the services stand-in answers sc and records the process tools the close-apps passes run.
  norvane::install_service_stand_in();
  // And the repair programs' stand-in answers ipconfig, netsh, dism and sfc.
  norvane::install_repair_stand_in();
  // 2. The title the app window is found by.
  norvane::set_app_window_title(kProductName);
  // 3. Uninstall instead of the start.
  if (cl.mode == Mode::Uninstall) {
    run_uninstall(cl.start, app.config);
    return 0;
  }
  // 4. Single instance: a running copy is asked to show itself and this start ends.
  if (hand_over_to_running_copy(cl.start)) return 0;
  //    A start from a folder another account could change hands over to a copy installed where
  //    only administrators can change it, when that one is at least as new.
  const InstallRoad road = this_start_road(program_dir, args);
  if (hand_over_before_elevation(road)) return 0;
  // 5. Elevation: an elevated copy takes over, or the start goes on without it.
  if (relaunch_elevated_if_needed(cl.start, args)) return 0;
  // 5b. Elevated, the program acts only from a folder no other account can change: from any other
  //     it installs itself into one and starts again from there.
  if (settle_program_folder(road)) return 0;
  // 6. Lower priority.
  lower_own_priority(app.config);
  // 6b. Run elevated, only Administrators and SYSTEM may write the program folder: other programs
  //     of the user cannot replace what it starts elevated nor plant the state files it acts on.
  //     What was planted while it was open goes; a config.json set back is what this run reads.
  if (guard_program_folder(program_dir).config_reset) app.config = build_app_config(program_dir);
  // 6c. What the program folder may run with this process's rights: judged again once narrowed.
  judge_program_folder_again(program_dir);

  // 7. Token and prepared pages.
  const std::string token = norvane::random_u64();
  const std::string index_page = prepare_index_page(read_ui_page(program_dir, "index.html"), token);
  const std::string overlay_page = read_ui_page(program_dir, "overlay.html");

  // 8. Port: the command line's override, else the configuration's, else 8765.
  const unsigned short port = cl.start.port ? *cl.start.port : config_port(app.config);

  // 9–11. Settings, the DLSS advisor's state, the backend record; then every module attaches,
  //     before anything below can call a module through a neighbour cell.
  assemble_program(app);
  // 12. NGX logging that an earlier run left on.
  restore_ngx_logging(app.engine);
  // 13. The controller-test cell.
  publish_pad_state(make_pad_state(app.engine));
  // 14. Paused services and the Windows Update repair.
  repair_usosvc();
  // 15. Files an earlier version left behind.
  std::error_code ec;
  std::filesystem::remove(norvane::data_dir() / "comparacion.json", ec);
  std::filesystem::remove(norvane::data_dir() / "analizador_rwc.json", ec);
  //     And the temporary files of writes an earlier run did not finish (it was killed or the
  //     machine went down between the write and the rename).
  if (const std::size_t stale = norvane::remove_stale_writer_temps(norvane::data_dir(), started); stale > 0)
    norvane::log_line("Archivos temporales de escrituras interrumpidas eliminados: " + norvane::format_uint(stale));
  // 16. The engine's start facts, then the backend start (network monitor, the engine thread).
  backend_start(gather_engine_start_facts(app.config, app.engine, program_dir));
  // 17. Overlay, then crosshair.
  OverlayModule& overlay = install_overlay_module();
  start_overlay(overlay, app.engine);
  start_crosshair(overlay, app.engine);
  // 18. What a game session of an earlier run left behind.
  restore_session_leftovers(app.engine);
  // 19. The update state, and the check when automatic checks are on and the last is a day old.
  start_update_check(app.engine, [] { quit_app(true); });

  // 20. The local server on the chosen port or one of the next nineteen.
  auto server = bind_http_server(port);
  if (!server) {
    norvane::message_box("No se pudo abrir el servidor local de Tervalune (puertos ocupados).", kProductName);
    // The engine and the network threads already run: stop the engine's tick and end at once, as
    // the quit does, rather than tear down what those threads still use.
    stop_engine();
    std::_Exit(0);
  }
  const std::uint16_t bound = server->port();
  // 21. The workers' shared context; POST /api/quit leaves the app window to the page.
  auto ctx = std::make_shared<HttpContext>();
  ctx->token = token;
  ctx->index_page = index_page;
  ctx->overlay_page = overlay_page;
  ctx->on_quit = [] { quit_app(false); };
  ctx->engine_shared = app.engine;
  ctx->port = bound;
  ctx->routes = app.routes;
  start_http_workers(server, ctx);
  server.reset();
  ctx.reset();
  // 22. The app address.
  const std::string app_url = "http://127.0.0.1:" + norvane::format_int(bound) + "/";
  norvane::set_app_url(app_url);
  // 23. The instance file.
  write_instance_file(bound);
  // 24. Start log line.
  norvane::log_line(version_line() + " en marcha · " + app_url);
  //     Ctrl+C or SIGTERM run the quit sequence (and the app window closes, as from the tray), and
  //     a start from a terminal says there where the program answers and how to end it: without a
  //     desktop nothing else would.
  norvane::on_interrupt([] { quit_app(true); });
  if (norvane::stdout_is_terminal())
    norvane::write_stdout(std::string(kProductName) + " en marcha · " + app_url + "\n" +
                          "Para cerrarlo, pulsa Ctrl+C aquí.\n");
  // 25. The app window (not on a hidden start), the shortcut refresh, the clean-up of the earlier
  //     version's files, then the repair of an autostart task that names an older executable.
  if (!cl.start.hidden()) std::thread(norvane::open_app_window_thread).detach();
  std::thread(shortcuts_thread).detach();
  std::thread(legacy_cleanup_thread).detach();
  std::thread(autostart_check_thread).detach();
  // 26. Tray with its start balloon.
  start_tray(cl.start, app.config, bound, app.engine);

  // 27. Park the main thread; the process ends through the quit sequence.
  for (;;) norvane::clock().sleep_secs(3600);
}

}  // namespace tervalune
