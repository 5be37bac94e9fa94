// The route table of the local HTTP interface: 8 page paths, 39 GET views and 57 POST actions.
// For each route it fixes the guards, what is read from the query or the body and which handler
// answers. Handlers of the other subsystems are plain functions that those subsystems put into
// `route_handlers()` at start (before the request workers run). A route whose handler is not
// filled answers the "pending" reply; a route with an Unset reply answers that reply when its
// handler reports that its module cell is empty (or when it is not filled).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend.h"
#include "http.h"

namespace tervalune {

// Slot shapes. A slot returning an optional gives nothing when its module's cell is empty.
using JsonFn = std::function<Json()>;
using CellFn = std::function<std::optional<Json>()>;
using BackendFn = std::function<Json(BackendState&)>;
using BodyFn = std::function<Json(const Json& body)>;
using BodyGameFn = std::function<Json(const Json& body, bool game_running)>;
using BodyCellFn = std::function<std::optional<Json>(const Json& body)>;
using BackendBodyFn = std::function<Json(BackendState&, const Json& body)>;
using RefreshGameFn = std::function<Json(bool refresh, bool game_running)>;
using LangFn = std::function<Json(const std::string& lang)>;
using PdfFn = std::function<Json(const std::string& lang, const std::string& base_url)>;

struct RouteHandlers {
  // Consent gate and its log ("aceptaciones.log").
  std::function<bool(const Json& body)> consent_accepted;
  JsonFn need_consent_reply;
  std::function<void(const std::string& topic, const Json& details)> log_consent;
  // Values in user texts as Python's str() writes them (consent record of /api/optimize/apply).
  std::function<std::string(const Json&)> py_str_plain;

  // Monitoring engine.
  std::function<Json(const EngineHandle&, const std::optional<std::string>& tab)> api_metrics;
  std::function<Json(const EngineHandle&, const Json& body)> api_prefs;
  std::function<Json(const EngineHandle&, const Json& body)> api_stream_suggest;

  // Optimisation and home.
  BackendFn home_page_json;
  std::function<Json(BackendState&, const std::string& topic)> guide_page_json;
  std::function<Json(BackendState&, bool keep_fg)> build_optimize_plan;
  BackendFn rwc_pick_state;
  BackendBodyFn handle_rwc_pick;
  BodyFn handle_optimize_apply;
  JsonFn handle_reapply_changed;
  BodyFn handle_rwc_apply;
  BackendBodyFn api_home_dismiss;

  // Checks, fixes, sessions, history.
  std::function<Json(BackendState&, bool refresh)> api_checks;
  BodyFn api_checks_ignore;
  std::function<Json(BackendState&, const std::string& id)> find_check;
  std::function<Json(const std::string& id)> apply_fix;
  JsonFn api_sessions;
  BodyFn api_sessions_delete;
  BackendFn api_history;
  BodyFn revert_history;

  // Backend actions.
  std::function<Json(BackendState&, const std::string& target)> api_open;
  BackendBodyFn api_hotkey;
  BackendFn api_launch;
  BackendBodyFn api_cfg_game;

  // Autostart task.
  JsonFn autostart_query;
  std::function<Json(bool on)> autostart_set;

  // Displays and controllers (pad cell).
  JsonFn devices_info;
  std::function<std::optional<Json>(bool scan)> handle_pad_get;
  BodyCellFn handle_panel_post;
  BodyCellFn handle_pad_test_post;
  BodyCellFn handle_pad_select_post;

  // Hardware inventory and advisor.
  JsonFn advisor_summary;
  JsonFn api_sysinfo_status;
  std::function<Json(bool refresh)> api_sysinfo;
  BodyGameFn api_disk_bench;

  // Network monitor.
  CellFn net_test_state;
  CellFn api_nettest_start;
  std::function<void()> request_route_retrace;  // sets the re-trace flag when the monitor runs

  // Matches.
  std::function<Json(BackendState&, std::optional<std::uint64_t> sel, std::optional<std::uint64_t> vs,
                     const std::string& cmap)>
      handle_matches_get;
  BackendBodyFn handle_matches_post;

  // Recorder and captures.
  std::function<std::optional<Json>(BackendState&, const std::string& id)> load_capture;
  std::function<std::optional<std::string>(BackendState&, const std::string& id)> export_capture_csv;
  BackendFn list_captures;
  BackendBodyFn api_record_start;
  BackendFn api_record_stop;
  std::function<Json(BackendState&, const std::string& id)> delete_capture;
  std::function<Json(BackendState&, const std::string& id, const Json& name)> rename_capture;
  BackendFn delete_all_captures;
  std::function<std::pair<std::vector<std::string>, std::vector<std::string>>()> free_rival_etw_sessions;

  // Capture analysis.
  BodyFn build_verdict;
  BodyFn analyze_capture;
  std::function<Json(const Json& body, bool game_running, bool limiter_active, bool overlay_shown)> spiketest_action;
  JsonFn dlss_analyze_arm;

  // Overlay and crosshair (their cells).
  CellFn overlay_config_json;
  std::function<std::optional<Json>(const std::string& s)> overlay_feed_json;
  std::function<std::optional<std::string>(std::uint32_t n)> handle_overlay_frame_get;
  CellFn crosshair_state_json;
  BodyCellFn handle_overlay_post;
  BodyCellFn handle_crosshair_post;
  std::function<bool()> overlay_shown;  // either display flag; false when the overlay cell is empty

  // Game and driver settings.
  JsonFn gpuoc_view;
  BodyFn gpuoc_post;

  // Game session control.
  CellFn background_apps_plan;
  CellFn handle_session_procs_api;
  std::function<std::optional<Json>(const Json& body, bool game_running)> handle_gsession_api;
  RefreshGameFn api_playapps_view;
  BodyGameFn api_playapps_action;
  JsonFn liveboost_state;
  BodyFn liveboost_set;
  JsonFn liveboost_purge;
  std::function<void()> close_apps_on_game_start;
  std::function<void()> reopen_closed_apps;

  // Windows slimming and repair.
  RefreshGameFn windows_slim_state_json;
  BodyGameFn handle_slim_apply;
  BodyGameFn handle_slim_clean;
  BodyGameFn handle_slim_uses;
  BodyFn handle_slim_pause;
  std::function<void(const EngineHandle&)> pause_on_game_start;
  std::function<void()> resume_after_game;
  std::function<Json(bool on, bool game_running)> handle_notif_quiet;
  JsonFn shader_cache_sizes;
  std::function<Json(bool game_running)> clear_shader_cache;
  JsonFn restore_point_status;
  JsonFn create_restore_point;
  JsonFn windows_options_state;
  BodyGameFn apply_windows_options;
  JsonFn list_store_apps;
  BodyGameFn remove_store_apps;
  JsonFn repair_job_status;
  BodyGameFn start_repair_job;
  std::function<Json(bool ping, bool idx_given, std::uint32_t idx)> dns_presets_json;
  BodyGameFn set_dns_servers;
  JsonFn export_settings_profile;
  BodyGameFn import_settings_profile;

  // Reports and manual.
  LangFn manual_api;
  JsonFn manual_document;  // the embedded manual document: author, contact, donate, print_css
  std::function<std::string(const std::string& lang, bool print)> report_page;
  PdfFn export_manual_pdf;
  PdfFn export_report_pdf;
  std::function<std::string()> manual_donate_url;

  // Updater.
  CellFn update_status_json;
  BodyCellFn handle_update_api;
};

// Filled once at start before the request workers run; tests fill and reset it.
RouteHandlers& route_handlers();

// What a route gets from the router.
struct RouteCall {
  const HttpRequest& request;
  const HttpContext& ctx;
  std::string_view path;
  std::string_view url;
  const Json& body;  // POST only; an empty object for GET
};
using RouteFn = HttpReply (*)(const RouteCall&);

// Exact lookups; nullptr when the table has no such path.
RouteFn find_get_route(std::string_view path);
RouteFn find_post_route(std::string_view path);
// The paths of the table (pages included for GET), for tests and the page checks.
std::vector<std::string> get_route_paths();
std::vector<std::string> post_route_paths();

// Printable manual page from the manual view M and the embedded document D.
std::string manual_print_page(const Json& manual, const Json& document, const std::string& lang, bool print);
// Letters and digits of any script and "-", "_", ".", " "; everything else is dropped.
std::string file_name_safe(std::string_view text);
// The changes the router refuses while the game runs.
bool is_guarded_change(std::string_view path, const Json& body);

// Addresses of the product's site and the maker (POST /api/open).
std::optional<std::string> open_link_for(const std::string& what);

}  // namespace tervalune
