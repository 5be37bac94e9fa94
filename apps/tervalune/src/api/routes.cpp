// The route table, the registry of handlers and the routes the router answers itself.
#include "api/routes.h"

#include <algorithm>
#include <future>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "base/app.h"
#include "base/pyfmt.h"
#include "frames/presentmon.h"
#include "network/netroute.h"
#include "network/nettest.h"
#include "report/manual.h"
#include "shell/main.h"
#include "shell/opentargets.h"
#include "appwin.h"
#include "datadir.h"
#include "numtext.h"
#include "text.h"
#include "unicode.h"

namespace tervalune {

namespace {

using enum Method;
using enum GameGuard;

// Reply members that are the player's own words or the machine's names, never translated: a name
// the player gave a capture may hold words the table translates ("con tirones"), a device or a
// folder may be named in Spanish by Windows itself.
constexpr std::string_view kRecorderNames[] = {"rec/name", "rec/last/name", "cpu/name", "game/name"};
constexpr std::string_view kCaptureListNames[] = {"*/name", "*/cal/cpu", "*/cal/gpu"};
constexpr std::string_view kCaptureNames[] = {"name",       "game",           "context/cpu",      "context/gpu",
                                              "context/os", "context/driver", "context/game_exe", "context/game_config_file"};
constexpr std::string_view kMachineNames[] = {"pc/name", "cpu/name", "gpu/name", "disks/*/name",
                                              "disks/*/model", "net/*/name", "net/*/desc"};
constexpr std::string_view kPlayAppNames[] = {"apps/*/name", "apps/*/dir", "open_exes/*/name"};
constexpr std::string_view kAdapterNames[] = {"adapter", "adapters/*/name", "adapters/*/desc"};

constexpr RouteRow kRoutes[] = {
    // Pages.
    {Get, "/"},
    {Get, "/index.html"},
    {Get, "/overlay"},
    {Get, "/overlay.html"},
    {Get, "/manual"},
    {Get, "/manual.html"},
    {Get, "/report"},
    {Get, "/report.html"},
    // Views.
    {.method = Get, .path = "/api/metrics", .verbatim = kRecorderNames},
    {Get, "/api/version"},
    {Get, "/api/show"},
    {Get, "/api/home"},
    {Get, "/api/guide"},
    {Get, "/api/optimize/preview"},
    {Get, "/api/rwc_pick"},
    {Get, "/api/checks"},
    {Get, "/api/history"},
    {Get, "/api/sessions"},
    {Get, "/api/autostart"},
    {Get, "/api/devices"},
    {Get, "/api/pad", None, {}, "{}"},
    {Get, "/api/asesor"},
    {.method = Get, .path = "/api/sysinfo", .verbatim = kMachineNames},
    {Get, "/api/nettest", None, {}, R"({"running":false})"},
    {Get, "/api/matches"},
    {.method = Get, .path = "/api/capture", .verbatim = kCaptureNames},
    {.method = Get, .path = "/api/captures", .verbatim = kCaptureListNames},
    {Get, "/api/capture.csv"},
    {Get, "/api/overlay", None, {}, "{}"},
    {Get, "/api/obs", None, {}, "{}"},
    {Get, "/api/overlay/frame", None, {}, "", true},
    {Get, "/api/crosshair", None, {}, "{}"},
    {Get, "/api/gpuoc"},
    {Get, "/api/gsession", None, {}, "{}"},
    {Get, "/api/gsession/procs", None, {}, R"({"procs":[]})"},
    {.method = Get, .path = "/api/playapps", .verbatim = kPlayAppNames},
    {Get, "/api/liveboost"},
    {Get, "/api/slim"},
    {Get, "/api/shadercache"},
    {Get, "/api/restorepoint"},
    {Get, "/api/wintools/state"},
    {Get, "/api/wintools/bloat"},
    {Get, "/api/wintools/repair"},
    {.method = Get, .path = "/api/wintools/dns", .verbatim = kAdapterNames},
    {Get, "/api/wintools/profile/export"},
    {Get, "/api/manual"},
    {Get, "/api/update", None, {}, "{}"},
    // Actions.
    {Post, "/api/fix", WhileRunning, "corrección"},
    {Post, "/api/optimize/apply", WhileRunning, "optimizar"},
    {Post, "/api/optimize/reapply_changed", WhileRunning, "reaplicar cambios"},
    {Post, "/api/slim/apply", WhileRunning, "windows ligero"},
    {Post, "/api/slim/clean", None, "windows ligero"},
    {Post, "/api/rwc_apply", None, "hilos de render"},
    {Post, "/api/gpuoc", PowerMax},
    {Post, "/api/quit"},
    {Post, "/api/open"},
    {Post, "/api/prefs"},
    {Post, "/api/stream/suggest"},
    {Post, "/api/hotkey"},
    {Post, "/api/revert"},
    {Post, "/api/history/revert"},
    {Post, "/api/launch"},
    {Post, "/api/cfg_game"},
    {Post, "/api/home/dismiss"},
    {Post, "/api/sessions/delete"},
    {Post, "/api/checks/ignore"},
    {Post, "/api/rwc_pick"},
    {Post, "/api/autostart"},
    {Post, "/api/clientlog"},
    {Post, "/api/overlay/window"},
    {Post, "/api/route/refresh"},
    {Post, "/api/pm/free"},
    {Post, "/api/record/start"},
    {Post, "/api/record/stop"},
    {Post, "/api/capture/delete"},
    {Post, "/api/capture/rename"},
    {Post, "/api/capture/delete_all"},
    {Post, "/api/spiketest"},
    {Post, "/api/dlss/analizar"},
    {Post, "/api/matches"},
    {Post, "/api/overlay", None, {}, R"({"ok":false,"msg":"El overlay no está disponible."})"},
    {Post, "/api/crosshair", None, {}, R"({"ok":false,"msg":"La mira en pantalla no está disponible."})"},
    {Post, "/api/gsession", None, {}, R"({"ok":false})"},
    {.method = Post, .path = "/api/playapps", .verbatim = kPlayAppNames},
    {Post, "/api/liveboost"},
    {Post, "/api/liveboost/purge"},
    {Post, "/api/slim/uses"},
    {Post, "/api/slim/pause"},
    {Post, "/api/play/notif"},
    {Post, "/api/shadercache"},
    {Post, "/api/restorepoint"},
    {Post, "/api/wintools/apply"},
    {Post, "/api/wintools/bloat/remove"},
    {.method = Post, .path = "/api/wintools/dns", .verbatim = kAdapterNames},
    {Post, "/api/wintools/repair"},
    {Post, "/api/wintools/profile/import"},
    {Post, "/api/sysinfo/bench"},
    {Post, "/api/panel", None, {}, R"({"ok":false})"},
    {Post, "/api/pad/test", None, {}, R"({"ok":false})"},
    {Post, "/api/pad/select", None, {}, R"({"ok":false})"},
    {Post, "/api/nettest/start", None, {}, R"({"ok":false})"},
    {Post, "/api/manual/pdf"},
    {Post, "/api/report/pdf"},
    {Post, "/api/update", None, {}, R"({"ok":false})"},
};

const char* method_name(Method m) { return m == Get ? "GET" : "POST"; }

[[noreturn]] void wiring_fault(Method m, std::string_view path, const char* what) {
  throw std::logic_error(std::string(what) + ": " + method_name(m) + " " + std::string(path));
}

Json member_or_null(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? Json(nullptr) : *it;
}

bool nested_bool(const Json& obj, const char* outer, const char* inner) {
  const Json v = member_or_null(member_or_null(obj, outer), inner);
  return v.is_boolean() && v.get<bool>();
}

std::string join(const std::vector<std::string>& items, const char* sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? sep : "") + items[i];
  return out;
}

// ---- The router's own routes ---------------------------------------------------------------------

HttpReply get_version(const RouteCall& c) { return c.json(Json{{"version", kVersion}, {"engine", kEngineTag}}); }

HttpReply get_show(const RouteCall& c) {
  // The app window is brought forward on a thread of its own; the page gets its answer at once.
  std::thread(norvane::open_app_window_thread).detach();
  return c.json(Json{{"ok", true}});
}

// Every poll of one published snapshot in one language gets the same bytes, written once.
HttpReply get_metrics(const RouteCall& c) {
  const bool english = wants_english(c.request.headers);
  set_ui_english(english);
  auto text = api_metrics_text(c.ctx.engine_shared, c.query("tab"), english, [&c](const Json& snap) {
    return std::string(reply_bytes(c.json(snap)));
  });
  return respond_json_shared(std::move(text));
}

HttpReply post_quit(const RouteCall& c) {
  HttpReply r = c.json(Json{{"ok", true}});
  if (c.ctx.on_quit) r.after_send = [quit = c.ctx.on_quit] { std::thread(quit).detach(); };
  return r;
}

HttpReply post_clientlog(const RouteCall& c) {
  const std::string where = norvane::first_chars(c.text("where").value_or(""), 40);
  const std::string msg = norvane::first_chars(c.text("msg").value_or(""), 800);
  norvane::log_line("[ventana] " + where + ": " + msg);
  return c.json(Json{{"ok", true}});
}

HttpReply post_open(const RouteCall& c) {
  if (c.body.contains("what")) {
    const Json& what = c.body["what"];
    if (!what.is_string()) return c.json(Json{{"ok", false}});
    // The donation link is the manual's; empty, it opens nothing.
    const auto link = what == "donate" ? std::optional<std::string>(manual_donate_url()) : open_link_for(what.get<std::string>());
    if (link && link->empty()) return c.json(Json{{"ok", false}});
    if (!link) return c.json(Json{{"ok", false}});
    return c.json(Json{{"ok", norvane::open_url_default(*link)}});
  }
  const Json& target = c.body.contains("target") ? c.body["target"] : Json();
  auto state = backend_state();
  return c.json(api_open(state ? state->get() : nullptr, target.is_string() ? target.get<std::string>() : ""));
}

HttpReply post_overlay_window(const RouteCall& c) {
  return c.json(Json{{"ok", norvane::launch_app_window(c.local_base() + "/overlay?win=1", true)}});
}

HttpReply post_route_refresh(const RouteCall& c) {
  // The answer is the same whether or not the network monitor runs.
  request_route_retrace();
  return c.json(Json{{"ok", true}});
}

HttpReply post_nettest_start(const RouteCall& c) {
  if (c.game_running())
    return c.json(Json{{"ok", false}, {"msg", "Cierra el juego antes: la prueba llena tu conexión unos segundos."}});
  const auto state = net_test_cell();
  if (!state) return c.unset();
  return c.json(api_nettest_start(state));
}

}  // namespace

// ---- Table and registry ----------------------------------------------------------------------------

std::span<const RouteRow> route_table() { return kRoutes; }

RouteRegistry::RouteRegistry() {
  for (const RouteRow& row : kRoutes) entries_[{row.method, row.path}].row = &row;
}

RouteRegistry::Entry& RouteRegistry::entry_for(Method method, std::string_view path) {
  auto it = entries_.find(std::pair{method, path});
  if (it == entries_.end()) wiring_fault(method, path, "route not in the table");
  if (it->second.handler) wiring_fault(method, path, "route attached twice");
  return it->second;
}

void RouteRegistry::attach(Method method, std::string_view path, RouteHandler handler) {
  Entry& e = entry_for(method, path);
  if (!e.row->consent.empty()) wiring_fault(method, path, "consent route attached without its details");
  e.handler = std::move(handler);
}

void RouteRegistry::attach(Method method, std::string_view path, ConsentDetails details, RouteHandler handler) {
  Entry& e = entry_for(method, path);
  if (e.row->consent.empty() || !details) wiring_fault(method, path, "consent details on a route without consent");
  e.consent_details = std::move(details);
  e.handler = std::move(handler);
}

const RouteRegistry::Entry* RouteRegistry::find(Method method, std::string_view path) const {
  auto it = entries_.find(std::pair{method, path});
  return it == entries_.end() ? nullptr : &it->second;
}

// ---- RouteCall -------------------------------------------------------------------------------------

bool RouteCall::url_flag(std::string_view pair) const {
  const auto q = url.find('?');
  return q != std::string_view::npos && url.substr(q + 1).find(pair) != std::string_view::npos;
}

std::string RouteCall::lang() const {
  std::optional<std::string> given = request.method == "GET" ? query("lang") : text("lang");
  return given && !given->empty() ? *given : "es";
}

bool RouteCall::game_running() const { return tervalune::game_running(ctx.engine_shared); }

Json RouteCall::snapshot() const { return *snapshot_handle(ctx.engine_shared); }

std::string RouteCall::local_base() const { return "http://127.0.0.1:" + norvane::format_int(ctx.port); }

HttpReply RouteCall::unset() const {
  if (!row.unset) return pending();
  if (row.bytes) return respond_bytes(std::string(*row.unset), "application/octet-stream", 200);
  return json(norvane::parse_json_text(*row.unset).value_or(Json::object()));
}

// ---- The router's own routes -----------------------------------------------------------------------

void attach_inline_routes(AppContext& app) {
  RouteRegistry& r = *app.routes;
  auto index = [](const RouteCall& c) { return c.ctx.index_page.reply(c.request.headers); };
  auto overlay = [](const RouteCall& c) { return c.ctx.overlay_page.reply(c.request.headers); };
  r.attach(Get, "/", index);
  r.attach(Get, "/index.html", index);
  r.attach(Get, "/overlay", overlay);
  r.attach(Get, "/overlay.html", overlay);
  r.attach(Get, "/api/version", get_version);
  r.attach(Get, "/api/show", get_show);
  r.attach(Get, "/api/metrics", get_metrics);
  r.attach(Post, "/api/quit", post_quit);
  r.attach(Post, "/api/clientlog", post_clientlog);
  r.attach(Post, "/api/open", post_open);
  r.attach(Post, "/api/overlay/window", post_overlay_window);
  r.attach(Post, "/api/route/refresh", post_route_refresh);
  r.attach(Post, "/api/nettest/start", post_nettest_start);
  r.attach(Post, "/api/pm/free", [](const RouteCall& c) {
    const FreedSessions r = free_rival_etw_sessions();
    return pm_free_reply(c, r.freed, r.failed);
  });
  // Answered by their modules through the pieces below: "/api/slim/pause" (Windows slimming);
  // "/api/spiketest" is the spike test's, through spiketest_inputs. "/api/capture" and
  // "/api/capture.csv" are answered by the recorder through capture_view_reply and capture_csv_reply.
}

Json fix_consent_details(const Json& body, const Json& row) {
  return Json{{"id", member_or_null(body, "id")},
              {"ajuste", member_or_null(row, "name")},
              {"valor_actual", member_or_null(row, "value")},
              {"nuevo", member_or_null(row, "rec")}};
}

Json optimize_consent_details(const Json& body, const Json& plan) {
  Json steps = Json::array(), game_changes = Json::array();
  if (const Json s = member_or_null(plan, "steps"); s.is_array())
    for (const auto& step : s) steps.push_back(member_or_null(step, "name"));
  if (const Json g = member_or_null(plan, "game_changes"); g.is_array())
    for (const auto& ch : g)
      game_changes.push_back(py_str_plain(member_or_null(ch, "label")) + ": " + py_str_plain(member_or_null(ch, "from")) +
                             " → " + py_str_plain(member_or_null(ch, "to")));
  return Json{{"perfil", member_or_null(body, "profile")}, {"windows_nvidia", steps}, {"juego", game_changes}};
}

Json slim_consent_details(std::string_view path, const Json& body) {
  const bool apply = path.size() >= 5 && path.substr(path.size() - 5) == "apply";
  Json detail = nullptr;
  for (const char* key : {"preset", "set", "ids"}) {
    if (body.is_object() && body.contains(key)) {
      detail = body[key];
      break;
    }
  }
  return Json{{"accion", apply ? "apply" : "clean"}, {"detalle", detail}};
}

Json rwc_consent_details(const Json& body) { return Json{{"value", member_or_null(body, "value")}}; }

Json reapply_consent_details() { return Json{{"accion", "reapply_changed"}}; }

HttpReply pm_free_reply(const RouteCall& c, const std::vector<std::string>& stopped,
                        const std::vector<std::string>& failed) {
  std::string msg;
  if (!stopped.empty())
    msg = "Listo: se liberaron " + join(stopped, ", ") + ". Los FPS aparecen en unos segundos.";
  else if (!failed.empty())
    msg = "Windows no dejó cerrar: " + join(failed, ", ") + ". Tervalune intentará leer los FPS por otro camino.";
  else
    msg = "No había sesiones que liberar.";
  Json done = Json::array();
  for (const auto& s : stopped) done.push_back(s);
  return c.json(Json{{"ok", true}, {"done", done}, {"msg", msg}});
}

namespace {

// Lists this long are written on a thread of their own while the analyses run.
constexpr std::size_t kListWrittenApart = 4096;

// The compact text of a capture object, as dump_compact writes it, with its long lists (the frame
// lists) written on threads of their own from the moment the capture is read, while `finish`
// adds its members. `finish` may add members and replace those it names in `replaced`; it must
// leave every other member where it is.
std::string dump_capture_overlapped(Json& obj, std::initializer_list<std::string_view> replaced,
                                    const std::function<void()>& finish) {
  auto& members = obj.get_ref<Json::object_t&>();
  // The members added below must not move the ones being written.
  members.reserve(members.size() + replaced.size());
  std::vector<std::pair<const Json*, std::future<std::string>>> apart;
  for (const auto& [key, value] : members) {
    if (std::find(replaced.begin(), replaced.end(), key) != replaced.end()) continue;
    if (value.is_array() && value.size() >= kListWrittenApart)
      apart.emplace_back(&value, std::async(std::launch::async, [&value] { return norvane::dump_compact(value); }));
  }
  // Every writer is waited for, whatever `finish` does.
  struct Join {
    decltype(apart)& jobs;
    ~Join() {
      for (auto& [v, f] : jobs)
        if (f.valid()) f.wait();
    }
  } join{apart};
  finish();
  std::string out = "{";
  for (const auto& [key, value] : obj.get_ref<const Json::object_t&>()) {
    if (out.size() > 1) out += ',';
    out += norvane::dump_compact(Json(key));
    out += ':';
    auto it = std::find_if(apart.begin(), apart.end(), [&](const auto& job) { return job.first == &value; });
    out += it != apart.end() ? it->second.get() : norvane::dump_compact(value);
  }
  out += '}';
  return out;
}

}  // namespace

HttpReply capture_view_reply(const RouteCall& c, std::optional<Json> capture,
                             const std::function<Json(const Json&)>& verdict,
                             const std::function<Json(const Json&)>& deep, DeepAnalysis order) {
  if (!capture) return respond_json_status(c.request, Json{{"error", "no existe"}}, 404);
  auto obj = std::make_shared<Json>(std::move(*capture));
  auto add_analyses = [&] {
    if (order == DeepAnalysis::SeesVerdict) {
      (*obj)["verdict"] = verdict(*obj);
      (*obj)["deep"] = deep(*obj);
      return;
    }
    // Both only read the capture; it is changed once both are done (the future waits even when
    // the deep analysis fails).
    auto pending = std::async(std::launch::async, [&] { return verdict(*obj); });
    Json deep_part = deep(*obj);
    (*obj)["verdict"] = pending.get();
    (*obj)["deep"] = std::move(deep_part);
  };
  HttpReply reply;
  if (obj->is_object() && !wants_english(c.request.headers)) {
    reply = respond_json_shared(
        std::make_shared<const std::string>(dump_capture_overlapped(*obj, {"verdict", "deep"}, add_analyses)));
  } else {
    add_analyses();
    reply = c.json(*obj);
  }
  // The document of a long capture takes a while to take apart: after the reply is out.
  reply.after_send = [obj] { norvane::release_json(*obj); };
  return reply;
}

HttpReply capture_csv_reply(const RouteCall& c, const std::string& id, std::optional<std::string> csv) {
  if (!csv) return respond_json_status(c.request, Json{{"error", "no existe"}}, 404);
  HttpReply r;
  r.headers = {make_header("Content-Type", "text/csv; charset=utf-8"),
               make_header("Content-Disposition", "attachment; filename=\"" + file_name_safe(id) + ".csv\"")};
  r.body = std::move(*csv);
  return r;
}

void slim_pause_follow_up(const RouteCall& c, const Json& reply, const PauseFollowUp& ops) {
  auto call = [](const std::function<void()>& f) {
    if (f) f();
  };
  const Json pause_on = member_or_null(reply, "pause_on");
  if (pause_on.is_boolean() && c.game_running()) call(pause_on.get<bool>() ? ops.pause_on_game_start : ops.resume_after_game);
  if (!c.game_running()) return;
  const Json mode = member_or_null(reply, "pause_mode");
  const Json close_on = member_or_null(reply, "close_on");
  if ((mode.is_string() && mode.get<std::string>() == "aggressive") || (close_on.is_boolean() && close_on.get<bool>()))
    call(ops.close_apps_on_game_start);
  else if (close_on.is_boolean())
    call(ops.reopen_closed_apps);
}

SpikeTestInputs spiketest_inputs(const RouteCall& c) {
  const Json snap = c.snapshot();
  return {nested_bool(snap, "game", "running"), nested_bool(snap, "fps", "active")};
}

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

// ---- File names ----------------------------------------------------------------

std::string file_name_safe(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t cp = norvane::next_utf8_char(text, i);
    const bool keep = cp == '-' || cp == '_' || cp == '.' || cp == ' ' ||
                      (cp != 0xFFFD && (norvane::uni_is_alphabetic(cp) || norvane::uni_is_number(cp)));
    if (keep) out.append(text.substr(start, i - start));
  }
  return out;
}

}  // namespace tervalune
