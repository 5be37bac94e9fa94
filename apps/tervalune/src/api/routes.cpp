// The route table, the registry of handlers and the routes the router answers itself.
#include "api/routes.h"

#include <stdexcept>
#include <thread>

#include "base/app.h"
#include "base/engine.h"
#include "base/product.h"
#include "norvane-core/desktop/appwin.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

namespace tervalune {

namespace {

using enum Method;
using enum GameGuard;

// Reply members that are the player's own words or the machine's names, never translated: a name
// the player gave a capture may hold words the table translates ("con tirones"), a device or a
// folder may be named in Spanish by Windows itself.
constexpr std::string_view kRecorderNames[] = {"rec/name", "rec/last/name", "cpu/name", "game/name"};
// The reply is a list, so its paths start with "*" in the place of an element's index. The
// processor and graphics names sit under "cal" here but under "context" in a single capture, so
// the two arrays are not interchangeable.
constexpr std::string_view kCaptureListNames[] = {"*/name", "*/cal/cpu", "*/cal/gpu"};
// Paths into the reply for one capture, which is an object, so they start at its members.
constexpr std::string_view kCaptureNames[] = {"name",       "game",           "context/cpu",      "context/gpu",
                                              "context/os", "context/driver", "context/game_exe", "context/game_config_file"};
// The lists of disks and network adapters take "*" for the index, while the PC, processor and
// graphics names are plain members.
constexpr std::string_view kMachineNames[] = {"pc/name", "cpu/name", "gpu/name", "disks/*/name",
                                              "disks/*/model", "net/*/name", "net/*/desc"};
// Shared by the GET and the POST of /api/playapps, so both leave the same members untranslated.
constexpr std::string_view kPlayAppNames[] = {"apps/*/name", "apps/*/dir", "open_exes/*/name"};
// Also shared by a GET and a POST, those of /api/wintools/dns.
constexpr std::string_view kAdapterNames[] = {"adapter", "adapters/*/name", "adapters/*/desc"};
constexpr std::string_view kProgramFolderNames[] = {"folder", "records_left/*"};

// The body members each route stores as an id or a name (see RouteRow::stored_texts).
constexpr std::string_view kStoredId[] = {"id"};
// dispatch measures each listed member before the handler runs and refuses the request with 400
// when one exceeds kMaxStoredTextChars. A member missing from the body is passed over.
constexpr std::string_view kStoredNotice[] = {"kind", "key"};
constexpr std::string_view kStoredName[] = {"name"};
constexpr std::string_view kStoredKey[] = {"key"};
// The members are checked in this order and the refusal names only the first that is too long:
// with both "exe" and "group" over the limit, the player reads about "exe".
constexpr std::string_view kStoredPlayApp[] = {"exe", "name", "group"};

// A path must have its row here before a module can attach to it. The positional values are
// method, path, guard, consent text, unset reply and the bytes mark. A row with a consent text
// must be attached together with its details. Until a handler is attached, a row with an unset
// reply answers with that, and a row without one with the pending reply. GET and POST of one path
// are separate rows and may differ in all of this.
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
    {.method = Get, .path = "/api/program_folder", .verbatim = kProgramFolderNames},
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
    {.method = Post, .path = "/api/home/dismiss", .stored_texts = kStoredNotice},
    {Post, "/api/sessions/delete"},
    {.method = Post, .path = "/api/checks/ignore", .stored_texts = kStoredId},
    {Post, "/api/rwc_pick"},
    {Post, "/api/autostart"},
    {Post, "/api/clientlog"},
    {Post, "/api/lang"},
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
    {.method = Post, .path = "/api/playapps", .verbatim = kPlayAppNames, .stored_texts = kStoredPlayApp},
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
    {.method = Post, .path = "/api/panel", .unset = R"({"ok":false})", .stored_texts = kStoredName},
    {.method = Post, .path = "/api/pad/test", .unset = R"({"ok":false})", .stored_texts = kStoredKey},
    {.method = Post, .path = "/api/pad/select", .unset = R"({"ok":false})", .stored_texts = kStoredKey},
    {Post, "/api/nettest/start", None, {}, R"({"ok":false})"},
    {Post, "/api/manual/pdf"},
    {Post, "/api/report/pdf"},
    {Post, "/api/update", None, {}, R"({"ok":false})"},
};

// Relies on there being two methods in use; any value other than Get is written as POST.
const char* method_name(Method m) { return m == Get ? "GET" : "POST"; }

// Meant for mistakes in the wiring, not for bad requests: it throws while handlers are being
// attached, with a text such as "route attached twice: POST /api/lang". It never returns, so the
// callers go on without an else.
[[noreturn]] void wiring_fault(Method m, std::string_view path, const char* what) {
  throw std::logic_error(std::string(what) + ": " + method_name(m) + " " + std::string(path));
}

// An absent member and a value that is not an object both give null instead of throwing.
Json member_or_null(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? Json(nullptr) : *it;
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
  // Read here because the prepared text depends on the language; it goes along with the tab so
  // that an English poll does not get the Spanish bytes.
  const bool english = wants_english(c.request.headers);
  // The function writes the snapshot through c.json, so the row's verbatim names stay
  // untranslated. It holds the call by reference and must therefore not be kept beyond this
  // request.
  auto text = api_metrics_text(c.ctx.engine_shared, c.query("tab"), english, [&c](const Json& snap) {
    return std::string(reply_bytes(c.json(snap)));
  });
  // The text is already in the right language, so it goes out through the helper that does not
  // translate.
  return respond_json_shared(std::move(text));
}

// The worker runs after_send once the reply is out, so the page gets its answer before the program
// starts to close. The shutdown then has a thread of its own and does not hold the worker. Without
// on_quit the reply is the same and nothing follows.
HttpReply post_quit(const RouteCall& c) {
  HttpReply r = c.json(Json{{"ok", true}});
  if (c.ctx.on_quit) r.after_send = [quit = c.ctx.on_quit] { std::thread(quit).detach(); };
  return r;
}

HttpReply post_clientlog(const RouteCall& c) {
  // Both texts come from the page, so they are cut, to 40 and 800 characters, to keep one report
  // from flooding the log. A missing member is logged as an empty text.
  const std::string where = norvane::first_chars(c.text("where").value_or(""), 40);
  const std::string msg = norvane::first_chars(c.text("msg").value_or(""), 800);
  norvane::log_line("[ventana] " + where + ": " + msg);
  return c.json(Json{{"ok", true}});
}

// The player chose the language in a page: the overlay and the notices follow it from now on.
HttpReply post_lang(const RouteCall& c) {
  // Only "es" and "en" in lower case are taken; anything else answers ok false and leaves the
  // stored language as it was.
  const std::optional<std::string> lang = c.text("lang");
  if (!lang || (*lang != "es" && *lang != "en")) return c.json(Json{{"ok", false}});
  set_player_language(c.ctx.engine_shared, *lang == "en");
  return c.json(Json{{"ok", true}, {"lang", *lang}});
}

// The overlay window's page speaks the player's language.
HttpReply post_overlay_window(const RouteCall& c) {
  // Spanish is expressed by leaving the parameter out. The text starts with "&" because the
  // address below already has a query.
  const std::string lang = player_english(c.ctx.engine_shared) ? "&lang=en" : "";
  return c.json(Json{{"ok", norvane::launch_app_window(c.local_base() + "/overlay?win=1" + lang, true)}});
}

}  // namespace

// ---- Table and registry ----------------------------------------------------------------------------

std::span<const RouteRow> route_table() { return kRoutes; }

// Creates all entries up front, each with its row and no handler. Attaching only fills them in and
// never adds one, so find can tell a known but unattached route from an unknown path. The rows are
// static, so the pointers stay valid.
RouteRegistry::RouteRegistry() {
  for (const RouteRow& row : kRoutes) entries_[{row.method, row.path}].row = &row;
}

// The one place that checks a route for both attach forms: it must be in the table and still be
// free. A second handler throws instead of silently replacing the first.
RouteRegistry::Entry& RouteRegistry::entry_for(Method method, std::string_view path) {
  auto it = entries_.find(std::pair{method, path});
  if (it == entries_.end()) wiring_fault(method, path, "route not in the table");
  if (it->second.handler) wiring_fault(method, path, "route attached twice");
  return it->second;
}

// For routes without consent. A consent row is turned away here because dispatch would call a
// details function that was never set.
void RouteRegistry::attach(Method method, std::string_view path, RouteHandler handler) {
  Entry& e = entry_for(method, path);
  if (!e.row->consent.empty()) wiring_fault(method, path, "consent route attached without its details");
  e.handler = std::move(handler);
}

// The counterpart for consent rows. It throws for a row without a consent text and also for an
// empty details function, before anything is stored in the entry.
void RouteRegistry::attach(Method method, std::string_view path, ConsentDetails details, RouteHandler handler) {
  Entry& e = entry_for(method, path);
  if (e.row->consent.empty() || !details) wiring_fault(method, path, "consent details on a route without consent");
  e.consent_details = std::move(details);
  e.handler = std::move(handler);
}

// Null means that the table has no such method and path. An entry that is found may still lack a
// handler, so the caller has to test for that, as dispatch does.
const RouteRegistry::Entry* RouteRegistry::find(Method method, std::string_view path) const {
  auto it = entries_.find(std::pair{method, path});
  return it == entries_.end() ? nullptr : &it->second;
}

// ---- RouteCall -------------------------------------------------------------------------------------

bool RouteCall::url_flag(std::string_view pair) const {
  // Looks for the pair as plain text anywhere after the "?", without splitting or decoding the
  // query; query_flag is the form that compares a whole key and value.
  const auto q = url.find('?');
  return q != std::string_view::npos && url.substr(q + 1).find(pair) != std::string_view::npos;
}

// A GET carries the language in its query and a POST in its body. An absent or empty value means
// "es"; any other text is returned unchecked.
std::string RouteCall::lang() const {
  std::optional<std::string> given = request.method == "GET" ? query("lang") : text("lang");
  return given && !given->empty() ? *given : "es";
}

// The namespace has to be written out: inside the class the bare name finds this member, which
// takes no argument, and not the free function.
bool RouteCall::game_running() const { return tervalune::game_running(ctx.engine_shared); }

// Returns a copy of the whole snapshot, so the caller may change it without touching the published
// one.
Json RouteCall::snapshot() const { return *snapshot_handle(ctx.engine_shared); }

// Uses the address and port that host_allowed accepts, so requests to pages opened from it pass
// the Host check.
std::string RouteCall::local_base() const { return "http://127.0.0.1:" + norvane::format_int(ctx.port); }

// The reply of a route that nobody attached: pending, raw bytes or JSON, in that order. An unset
// text that is present but empty is not the same as none: /api/overlay/frame answers with an empty
// body of bytes, not with pending.
HttpReply RouteCall::unset() const {
  if (!row.unset) return pending();
  if (row.bytes) return respond_bytes(std::string(*row.unset), "application/octet-stream", 200);
  // A text in the table that does not parse gives an empty object instead of an error.
  return json(norvane::parse_json_text(*row.unset).value_or(Json::object()));
}

// ---- The router's own routes -----------------------------------------------------------------------

void attach_inline_routes(AppContext& app) {
  RouteRegistry& r = *app.routes;
  // The page handlers capture nothing and take the page from the context of each call, so they can
  // be attached before the context with the finished pages exists.
  auto index = [](const RouteCall& c) { return c.ctx.index_page.reply(c.request.headers); };
  auto overlay = [](const RouteCall& c) { return c.ctx.overlay_page.reply(c.request.headers); };
  // Each page has two paths and each needs its own attach, since find does not treat one as an
  // alias of the other.
  r.attach(Get, "/", index);
  r.attach(Get, "/index.html", index);
  r.attach(Get, "/overlay", overlay);
  r.attach(Get, "/overlay.html", overlay);
  r.attach(Get, "/api/version", get_version);
  r.attach(Get, "/api/show", get_show);
  r.attach(Get, "/api/metrics", get_metrics);
  r.attach(Post, "/api/quit", post_quit);
  r.attach(Post, "/api/clientlog", post_clientlog);
  r.attach(Post, "/api/lang", post_lang);
  r.attach(Post, "/api/overlay/window", post_overlay_window);
}

// The id comes from the request and the other three members from the given row. Missing values
// become null, so the details have the same four members each time.
Json fix_consent_details(const Json& body, const Json& row) {
  return Json{{"id", member_or_null(body, "id")},
              {"ajuste", member_or_null(row, "name")},
              {"valor_actual", member_or_null(row, "value")},
              {"nuevo", member_or_null(row, "rec")}};
}

}  // namespace tervalune
