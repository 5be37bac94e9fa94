/*
 * Exercises the route table by building requests, passing them to handle_request and comparing the
 * status, body and headers that come back. Most tests wire lambdas into a ScopedHandlers object
 * that echo their arguments or record calls, so a reply or a captured value shows what the route
 * passed on. Tests whose routes need the backend record call ensure_backend before sending
 * requests, while engine state is set through ctx->engine_shared->snapshot just before the request
 * that reads it. Some pure helpers, such as file_name_safe, open_link_for and manual_print_page,
 * are called directly.
 */
#include "routes.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "datadir.h"
#include "http_support.h"
#include "shellhooks.h"
#include "test_support.h"

namespace tervalune {
namespace {

using testing::ScopedHandlers;
using testing::body_json;
using testing::header_of;
using testing::make_request;
using testing::post;

// The backend cell is set once per process; routes that need the record find this one.
void ensure_backend() {
  // The function-local static runs its lambda on the first call only, so several tests can ask for
  // the record without publishing a second one. That one record is then shared by the tests that
  // follow in the same process.
  static const bool done = [] {
    publish_backend(make_backend_state(Json::object(), std::make_shared<EngineShared>()));
    return true;
  }();
  (void)done;
}

// The target goes in with its query string still encoded, so decoding and parsing of parameters
// are exercised as well.
HttpReply get(const HttpContext& ctx, const std::string& target, std::vector<HttpHeader> headers = {}) {
  return handle_request(make_request("GET", target, std::move(headers)), ctx);
}

// Takes the expected body from respond_pending itself, so the tests don't pin down the wording of
// the pending reply.
std::string pending_of(const std::string& path) { return norvane::dump_compact(respond_pending(path)); }

// Adding or removing a route means changing these totals: 39 GET routes under /api/ plus 8 others
// make 47, and the 57 POST routes must all sit under /api/.
TEST(RouteTable, HasEveryRoute) {
  auto gets = get_route_paths();
  auto posts = post_route_paths();
  const auto api = [](const std::string& p) { return p.starts_with("/api/"); };
  EXPECT_EQ(std::count_if(gets.begin(), gets.end(), api), 39);
  EXPECT_EQ(gets.size(), 39u + 8u);
  EXPECT_EQ(posts.size(), 57u);
  EXPECT_TRUE(std::all_of(posts.begin(), posts.end(), api));
}

// With no subsystem wired, each route answers: its Unset reply, its inline reply, or "pending".
TEST(RouteTable, UnwiredRoutesAnswerPendingOrTheirUnsetReply) {
  ScopedHandlers handlers;
  norvane::testing::ScratchDir dir;
  // Has to come before the first request, because the POST loop also reaches /api/clientlog, which
  // writes to a log in the data directory.
  norvane::set_app_dir_for_tests(dir.path());
  auto ctx = testing::make_context();
  // Holds just the exceptions. A path that is absent here is expected to answer pending_of(path),
  // so a new GET route with its own unwired reply needs an entry.
  const std::map<std::string, std::string> get_replies = {
      {"/api/version", R"({"version":"2.3.114","engine":"norvane"})"},
      {"/api/show", R"({"ok":true})"},
      {"/api/pad", "{}"},
      {"/api/nettest", R"({"running":false})"},
      {"/api/overlay", "{}"},
      {"/api/obs", "{}"},
      {"/api/overlay/frame", ""},
      {"/api/crosshair", "{}"},
      {"/api/gsession", "{}"},
      {"/api/gsession/procs", R"({"procs":[]})"},
      {"/api/update", "{}"},
  };
  for (const auto& path : get_route_paths()) {
    // Page routes are left out because they don't share the expectations of this loop; two of them
    // are checked after it.
    if (!path.starts_with("/api/")) continue;
    auto r = get(*ctx, path);
    EXPECT_EQ(r.status, 200u) << path;
    auto it = get_replies.find(path);
    EXPECT_EQ(r.body, it != get_replies.end() ? it->second : pending_of(path)) << path;
  }
  // The unwired frame route sends an empty body yet keeps its binary content type.
  EXPECT_EQ(header_of(get(*ctx, "/api/overlay/frame"), "Content-Type"), "application/octet-stream");
  EXPECT_EQ(get(*ctx, "/manual").body, pending_of("/manual"));
  EXPECT_EQ(get(*ctx, "/report.html").body, pending_of("/report.html"));

  // Same scheme as the GET map. Routes that require consent aren't listed: without the consent
  // handlers they answer pending too, even though the posted {} carries no acceptance.
  const std::map<std::string, std::string> post_replies = {
      {"/api/quit", R"({"ok":true})"},
      {"/api/clientlog", R"({"ok":true})"},
      {"/api/route/refresh", R"({"ok":true})"},
      {"/api/overlay", R"({"ok":false,"msg":"El overlay no está disponible."})"},
      {"/api/crosshair", R"({"ok":false,"msg":"La mira en pantalla no está disponible."})"},
      {"/api/gsession", R"({"ok":false})"},
      {"/api/panel", R"({"ok":false})"},
      {"/api/pad/test", R"({"ok":false})"},
      {"/api/pad/select", R"({"ok":false})"},
      {"/api/nettest/start", R"({"ok":false})"},
      {"/api/update", R"({"ok":false})"},
  };
  for (const auto& path : post_route_paths()) {
    auto r = handle_request(post(path, "{}"), *ctx);
    EXPECT_EQ(r.status, 200u) << path;
    auto it = post_replies.find(path);
    EXPECT_EQ(r.body, it != post_replies.end() ? it->second : pending_of(path)) << path;
  }
}

// Handlers show their parsed arguments in one of two ways: the first two store them in got and
// return an empty object, the others put them straight into the reply body.
TEST(RouteTable, QueryInputsReachTheHandlers) {
  ScopedHandlers h;
  ensure_backend();
  auto ctx = testing::make_context();
  Json got;
  h->handle_matches_get = [&](BackendState&, std::optional<std::uint64_t> sel, std::optional<std::uint64_t> vs,
                              const std::string& cmap) {
    // An empty optional is stored as JSON null, so a single comparison covers both the value and
    // its absence.
    got = Json{{"sel", sel ? Json(*sel) : Json()}, {"vs", vs ? Json(*vs) : Json()}, {"cmap", cmap}};
    return Json::object();
  };
  // The given flag separates a usable index from the fallback 0: idx=x arrives as given=false,
  // idx=0, and so does an explicit idx=0.
  h->dns_presets_json = [&](bool ping, bool given, std::uint32_t idx) {
    got = Json{{"ping", ping}, {"given", given}, {"idx", idx}};
    return Json::object();
  };
  h->handle_overlay_frame_get = [&](std::uint32_t n) -> std::optional<std::string> { return "frame" + std::to_string(n); };
  h->api_sysinfo = [&](bool refresh) { return Json{{"refresh", refresh}}; };
  h->api_sysinfo_status = [&] { return Json{{"status", true}}; };
  h->handle_pad_get = [&](bool scan) -> std::optional<Json> { return Json{{"scan", scan}}; };
  h->guide_page_json = [&](BackendState&, const std::string& topic) { return Json{{"topic", topic}}; };
  h->api_checks = [&](BackendState&, bool refresh) { return Json{{"refresh", refresh}}; };
  h->manual_api = [&](const std::string& lang) { return Json{{"lang", lang}}; };
  h->overlay_feed_json = [&](const std::string& s) -> std::optional<Json> { return Json{{"s", s}}; };
  h->report_page = [&](const std::string& lang, bool print) { return lang + (print ? "+print" : ""); };

  struct Case { const char* target; Json expected; };
  // A value that isn't a number arrives as null, as with vs=abc. A missing cmap becomes "all", but
  // a present and empty one stays empty. The leading + is treated differently by route: sel=+3
  // gives null, while idx=+4 gives 4.
  const Case matches[] = {
      {"/api/matches?sel=12&vs=abc", {{"sel", 12}, {"vs", nullptr}, {"cmap", "all"}}},
      {"/api/matches?cmap=&vs=7", {{"sel", nullptr}, {"vs", 7}, {"cmap", ""}}},
      {"/api/matches?cmap=Las%20Almas&sel=+3", {{"sel", nullptr}, {"vs", nullptr}, {"cmap", "Las Almas"}}},
      {"/api/wintools/dns?idx=0&ping=1", {{"ping", true}, {"given", false}, {"idx", 0}}},
      {"/api/wintools/dns?idx=+4", {{"ping", false}, {"given", true}, {"idx", 4}}},
      {"/api/wintools/dns?idx=x", {{"ping", false}, {"given", false}, {"idx", 0}}},
  };
  // Neighbouring cases expect different values, so a request that never reached its handler would
  // leave the previous value in got and fail the comparison. Keep that in mind when adding cases.
  for (const auto& c : matches) {
    get(*ctx, c.target);
    EXPECT_EQ(got, c.expected) << c.target;
  }
  struct Reply { const char* target; const char* body; };
  // Flags aren't read alike everywhere: sysinfo takes refresh=10 as true, while scan=true and
  // refresh=yes count as false on their routes. A negative frame number falls back to 0, status=1
  // picks api_sysinfo_status instead of api_sysinfo, and an empty lang becomes "es". Both + and
  // %20 decode to a space, whereas %2B decodes to a plus sign.
  const Reply replies[] = {
      {"/api/overlay/frame?n=5", "frame5"},
      {"/api/overlay/frame?n=-5", "frame0"},
      {"/api/sysinfo?refresh=10", R"({"refresh":true})"},
      {"/api/sysinfo?x=1&status=1", R"({"status":true})"},
      {"/api/sysinfo", R"({"refresh":false})"},
      {"/api/pad?scan=1", R"({"scan":true})"},
      {"/api/pad?scan=true", R"({"scan":false})"},
      {"/api/guide?topic=red+y%20wifi", R"({"topic":"red y wifi"})"},
      {"/api/checks?refresh=1", R"({"refresh":true})"},
      {"/api/checks?refresh=yes", R"({"refresh":false})"},
      {"/api/manual?lang=", R"({"lang":"es"})"},
      {"/api/manual?lang=en", R"({"lang":"en"})"},
      {"/api/obs?s=a%2Bb", R"({"s":"a+b"})"},
      {"/report?lang=en&print=1", "en+print"},
      {"/report.html", "es"},
  };
  for (const auto& c : replies) EXPECT_EQ(get(*ctx, c.target).body, c.body) << c.target;
  EXPECT_EQ(header_of(get(*ctx, "/report"), "Content-Type"), "text/html; charset=utf-8");
}

struct ConsentLog {
  std::vector<std::pair<std::string, Json>> lines;
  void install(RouteHandlers& h) {
    // A body without the accept field is refused before the value is looked at; otherwise the text
    // must match exactly.
    h.consent_accepted = [](const Json& b) { return b.contains("accept") && b["accept"] == "2026-12-03"; };
    h.need_consent_reply = [] { return Json{{"ok", false}, {"need_accept", true}}; };
    h.log_consent = [this](const std::string& topic, const Json& details) { lines.emplace_back(topic, details); };
  }
};

// Checks the order gate, record, change: a refused request leaves no trace, and an accepted one is
// on record before the fix runs.
TEST(RouteTable, ConsentRecordsBeforeTheChange) {
  ScopedHandlers h;
  ensure_backend();
  auto ctx = testing::make_context();
  ConsentLog log;
  log.install(*h);
  std::vector<std::string> calls;
  // Supplies the fields that end up in the consent record: name as ajuste, value as valor_actual
  // and rec as nuevo.
  h->find_check = [](BackendState&, const std::string& id) {
    return Json{{"name", "Modo juego"}, {"value", 0}, {"rec", 1}, {"id", id}};
  };
  h->apply_fix = [&](const std::string& id) {
    // Stores how many records existed when the fix ran. "fix gm after 1" proves the record came
    // first; the opposite order would give "after 0".
    calls.push_back("fix " + id + " after " + std::to_string(log.lines.size()));
    return Json{{"ok", true}};
  };
  // The second step has no name on purpose, which puts null in the recorded windows_nvidia list.
  // The change from 2.0 to true has to come out as "Render: 2.0 → True".
  h->build_optimize_plan = [](BackendState&, bool keep_fg) {
    return Json{{"steps", {{{"name", "plan"}}, Json::object()}},
                {"game_changes", {{{"label", "Render"}, {"from", 2.0}, {"to", true}}}},
                {"keep_fg", keep_fg}};
  };
  h->handle_optimize_apply = [&](const Json&) { return Json{{"ok", true}}; };
  h->handle_slim_apply = [&](const Json&, bool) { return Json{{"ok", true}}; };
  h->handle_slim_clean = [&](const Json&, bool) { return Json{{"ok", true}}; };
  h->handle_rwc_apply = [&](const Json&) { return Json{{"ok", true}}; };
  h->handle_reapply_changed = [&] { return Json{{"ok", true}}; };
  // Needed for the text of game changes: it renders values the Python way, so true becomes True
  // and 2.0 keeps its decimal.
  h->py_str_plain = [](const Json& v) { return norvane::json_value_py_text(v); };

  // No accept field, so the route returns the need_consent_reply body and neither the log nor the
  // fix is touched.
  EXPECT_EQ(handle_request(post("/api/fix", R"({"id":"gm"})"), *ctx).body, R"({"ok":false,"need_accept":true})");
  EXPECT_TRUE(log.lines.empty());
  EXPECT_TRUE(calls.empty());

  handle_request(post("/api/fix", R"({"id":"gm","accept":"2026-12-03"})"), *ctx);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].first, "corrección");
  EXPECT_EQ(norvane::dump_compact(log.lines[0].second), R"({"id":"gm","ajuste":"Modo juego","valor_actual":0,"nuevo":1})");
  EXPECT_EQ(calls, std::vector<std::string>{"fix gm after 1"});

  handle_request(post("/api/optimize/apply", R"({"profile":"max","accept":"2026-12-03"})"), *ctx);
  EXPECT_EQ(log.lines.back().first, "optimizar");
  EXPECT_EQ(norvane::dump_compact(log.lines.back().second),
            R"({"perfil":"max","windows_nvidia":["plan",null],"juego":["Render: 2.0 → True"]})");

  struct Slim { const char* path; const char* body; const char* details; };
  // Shows which body field becomes detalle: preset wins over set in the first case, set or ids is
  // used when there is no preset, and null is recorded when none of them is sent.
  const Slim slims[] = {
      {"/api/slim/apply", R"({"preset":"ligero","set":[1],"accept":"2026-12-03"})", R"({"accion":"apply","detalle":"ligero"})"},
      {"/api/slim/clean", R"({"set":[1],"accept":"2026-12-03"})", R"({"accion":"clean","detalle":[1]})"},
      {"/api/slim/clean", R"({"ids":["a"],"accept":"2026-12-03"})", R"({"accion":"clean","detalle":["a"]})"},
      {"/api/slim/apply", R"({"accept":"2026-12-03"})", R"({"accion":"apply","detalle":null})"},
  };
  for (const auto& s : slims) {
    handle_request(post(s.path, s.body), *ctx);
    EXPECT_EQ(log.lines.back().first, "windows ligero");
    EXPECT_EQ(norvane::dump_compact(log.lines.back().second), s.details) << s.body;
  }
  // The record is written even when the body has no value; the field is then null instead of being
  // dropped.
  handle_request(post("/api/rwc_apply", R"({"accept":"2026-12-03"})"), *ctx);
  EXPECT_EQ(norvane::dump_compact(log.lines.back().second), R"({"value":null})");
  handle_request(post("/api/optimize/reapply_changed", R"({"accept":"2026-12-03"})"), *ctx);
  EXPECT_EQ(log.lines.back().first, "reaplicar cambios");
  EXPECT_EQ(norvane::dump_compact(log.lines.back().second), R"({"accion":"reapply_changed"})");
}

// Here the change handler is wired but the consent functions are not. The route must answer
// pending and leave the handler alone, since running it would make a change without any consent
// check.
TEST(RouteTable, ConsentRoutesWaitForTheGate) {
  ScopedHandlers h;
  auto ctx = testing::make_context();
  bool ran = false;
  h->handle_rwc_apply = [&](const Json&) { ran = true; return Json{{"ok", true}}; };
  EXPECT_EQ(handle_request(post("/api/rwc_apply", R"({"accept":"2026-12-03"})"), *ctx).body, pending_of("/api/rwc_apply"));
  EXPECT_FALSE(ran);
}

// The limits count characters, not bytes. The two accented letters take two bytes each in UTF-8,
// so 40 characters are those two plus 38 w's; a byte limit would leave just 36 w's. The message is
// cut from 1000 characters to 800.
TEST(InlineRoutes, ClientLogKeepsFortyAndEightHundredCharacters) {
  ScopedHandlers h;
  norvane::testing::ScratchDir dir;
  norvane::set_app_dir_for_tests(dir.path());
  auto ctx = testing::make_context();
  std::string where = "áé" + std::string(50, 'w');
  std::string msg(1000, 'm');
  Json body{{"where", where}, {"msg", msg}};
  EXPECT_EQ(handle_request(post("/api/clientlog", norvane::dump_compact(body)), *ctx).body, R"({"ok":true})");
  // A where that isn't a string and a missing msg are both logged as empty text, and the line is
  // still written.
  handle_request(post("/api/clientlog", R"({"where":5})"), *ctx);
  auto log = norvane::read_file_bytes(norvane::data_dir() / "tervalune.log").value_or("");
  const std::string expected = "[ventana] áé" + std::string(38, 'w') + ": " + std::string(800, 'm') + "\n";
  // The search begins at the space before the tag, so whatever precedes it on the log line is not
  // compared.
  EXPECT_NE(log.find(" " + expected), std::string::npos) << log;
  EXPECT_NE(log.find(" [ventana] : \n"), std::string::npos) << log;
}

TEST(InlineRoutes, PresentMonSessionMessages) {
  ScopedHandlers h;
  auto ctx = testing::make_context();
  using Names = std::vector<std::string>;
  struct Case { Names stopped, failed; const char* reply; };
  // The first list holds sessions that were stopped, the second those that could not be. When both
  // have entries, as with A, B and C, the message and done mention only the stopped ones; the
  // failed names appear only when nothing was stopped.
  const Case cases[] = {
      {{}, {}, R"({"ok":true,"done":[],"msg":"No había sesiones que liberar."})"},
      {{"A", "B"}, {"C"}, R"({"ok":true,"done":["A","B"],"msg":"Listo: se liberaron A, B. Los FPS aparecen en unos segundos."})"},
      {{}, {"C", "D"}, R"({"ok":true,"done":[],"msg":"Windows no dejó cerrar: C, D. Tervalune intentará leer los FPS por otro camino."})"},
  };
  for (const auto& c : cases) {
    // Reinstalled on each pass because the lambda refers to the current case.
    h->free_rival_etw_sessions = [&] { return std::make_pair(c.stopped, c.failed); };
    EXPECT_EQ(handle_request(post("/api/pm/free"), *ctx).body, c.reply);
  }
}

// A what field decides the outcome by itself: an unknown or non-string value gives ok=false even
// when a target is present. Only bodies without what reach api_open, with an empty target if none
// was sent.
TEST(InlineRoutes, OpenLinksAndTargets) {
  ScopedHandlers h;
  ensure_backend();
  auto ctx = testing::make_context();
  std::vector<std::string> opened;
  // Replaces the real opener, so no browser starts and the requested addresses can be counted.
  shell_hooks().open_url_default = [&](const std::string& url) {
    opened.push_back(url);
    return true;
  };
  h->api_open = [](BackendState&, const std::string& target) { return Json{{"target", target}}; };
  // With an empty donation address the donate link answers ok=false and opens nothing.
  h->manual_donate_url = [] { return std::string(); };
  struct Case { const char* body; const char* reply; };
  const Case cases[] = {
      {R"({"what":"news"})", R"({"ok":true})"},
      {R"({"what":5})", R"({"ok":false})"},
      {R"({"what":"other","target":"x"})", R"({"ok":false})"},
      {R"({"what":"donate"})", R"({"ok":false})"},
      {R"({"target":"x"})", R"({"target":"x"})"},
      {R"({})", R"({"target":""})"},
  };
  for (const auto& c : cases) EXPECT_EQ(handle_request(post("/api/open", c.body), *ctx).body, c.reply) << c.body;
  // Of the six requests only "news" may reach the opener.
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].ends_with("/changelog.html"));
  for (const char* what : {"ai", "site", "news", "mail", "paypal", "brantel"}) EXPECT_TRUE(open_link_for(what)) << what;
  EXPECT_TRUE(open_link_for("ai")->ends_with("/ayuda/"));
  EXPECT_TRUE(open_link_for("site")->ends_with("/descargar.html"));
  EXPECT_TRUE(open_link_for("mail")->starts_with("mailto:"));
  // The hooks live outside this test and the installed lambda refers to the local vector, so the
  // defaults are put back before that vector goes away.
  shell_hooks() = ShellHooks{};
}

TEST(InlineRoutes, CaptureViewAndDownload) {
  ScopedHandlers h;
  ensure_backend();
  auto ctx = testing::make_context();
  // The stored capture already has a deep value, so the test can tell whether the route replaces
  // it with a fresh analysis.
  h->load_capture = [](BackendState&, const std::string& id) -> std::optional<Json> {
    if (id != "Partida 1: mapa") return std::nullopt;
    return Json{{"id", id}, {"deep", "old"}, {"fps", 144}};
  };
  h->build_verdict = [](const Json& cap) { return Json{{"fps", cap["fps"]}}; };
  // Reports whether the verdict was already in the capture, which makes the order visible: the
  // route must add the verdict before it runs the analysis.
  h->analyze_capture = [](const Json& cap) { return Json{{"had_verdict", cap.contains("verdict")}}; };
  h->export_capture_csv = [](BackendState&, const std::string& id) -> std::optional<std::string> {
    if (id == "missing") return std::nullopt;
    return "t,ms\n";
  };
  auto view = get(*ctx, "/api/capture?id=Partida%201%3A%20mapa");
  // The new deep value takes the place of the old one between id and fps, while verdict is
  // appended at the end. The comparison is on text, so key order matters.
  EXPECT_EQ(view.body, R"({"id":"Partida 1: mapa","deep":{"had_verdict":true},"fps":144,"verdict":{"fps":144}})");
  // An empty id is still looked up; the loader finds nothing and the route answers 404.
  auto missing = get(*ctx, "/api/capture?id=");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.body, R"({"error":"no existe"})");

  auto csv = get(*ctx, "/api/capture.csv?id=Partida%201%3A%20mapa");
  EXPECT_EQ(csv.status, 200u);
  EXPECT_EQ(csv.body, "t,ms\n");
  EXPECT_EQ(header_of(csv, "Content-Type"), "text/csv; charset=utf-8");
  // The name comes from the id with unsuitable characters removed, so the colon disappears. An id
  // of two slashes leaves nothing before the extension, hence ".csv" below.
  EXPECT_EQ(header_of(csv, "Content-Disposition"), "attachment; filename=\"Partida 1 mapa.csv\"");
  EXPECT_EQ(header_of(csv, "Cache-Control"), "");
  EXPECT_EQ(header_of(get(*ctx, "/api/capture.csv?id=%2F%2F"), "Content-Disposition"), "attachment; filename=\".csv\"");
  EXPECT_EQ(get(*ctx, "/api/capture.csv?id=missing").status, 404u);
}

// Unsuitable characters are dropped, not replaced, so "x→y★z" becomes "xyz" and a name made only
// of them becomes empty. Letters of other scripts, digits, spaces, dots, hyphens and underscores
// stay.
TEST(InlineRoutes, FileNameSafe) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"Partida 1: mapa", "Partida 1 mapa"}, {"///", ""},         {"a-b_c.d", "a-b_c.d"},
      {"Ñandú ü", "Ñandú ü"},               {"x→y★z", "xyz"},     {"日本 Ω", "日本 Ω"},
      {"tab\there", "tabhere"},             {"<>|?*\"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(file_name_safe(c.in), c.out) << c.in;
}

// The flags in the handler's reply, not the request, choose the follow-up calls, and none are made
// unless the snapshot says a game is running.
TEST(InlineRoutes, SlimPauseFollowUp) {
  ScopedHandlers h;
  auto ctx = testing::make_context();
  std::vector<std::string> calls;
  Json reply;
  h->handle_slim_pause = [&](const Json&) { return reply; };
  h->pause_on_game_start = [&](const EngineHandle&) { calls.push_back("pause"); };
  h->resume_after_game = [&] { calls.push_back("resume"); };
  h->close_apps_on_game_start = [&] { calls.push_back("close"); };
  h->reopen_closed_apps = [&] { calls.push_back("reopen"); };
  struct Case { bool game; Json r; std::vector<std::string> calls; };
  // Only real booleans count: pause_on=1 neither pauses nor resumes, and close_on="no" does
  // nothing. A missing flag also triggers nothing. In the fourth case the aggressive pause mode
  // closes apps although close_on is false, where false would otherwise reopen them.
  const Case cases[] = {
      {false, {{"pause_on", true}, {"close_on", true}}, {}},
      {true, {{"pause_on", true}}, {"pause"}},
      {true, {{"pause_on", false}, {"close_on", false}}, {"resume", "reopen"}},
      {true, {{"pause_on", 1}, {"pause_mode", "aggressive"}, {"close_on", false}}, {"close"}},
      {true, {{"close_on", true}}, {"close"}},
      {true, {{"close_on", "no"}}, {}},
  };
  for (const auto& c : cases) {
    ctx->engine_shared->snapshot = Json{{"game", {{"running", c.game}}}};
    reply = c.r;
    // Cleared for each case because the lambdas append to the same vector.
    calls.clear();
    EXPECT_EQ(handle_request(post("/api/slim/pause"), *ctx).body, norvane::dump_compact(c.r));
    EXPECT_EQ(calls, c.calls) << c.r;
  }
}

TEST(InlineRoutes, SpikeTestAndSnapshotInputs) {
  ScopedHandlers h;
  auto ctx = testing::make_context();
  Json seen;
  h->spiketest_action = [&](const Json&, bool game, bool limiter, bool shown) {
    // Packs the three flags into an array in the order game, limiter, overlay shown.
    seen = Json{game, limiter, shown};
    return Json::object();
  };
  // The limiter's active field is the number 1, not true, and is therefore read as off.
  // overlay_shown isn't wired yet, so the third flag is false too.
  ctx->engine_shared->snapshot = Json{{"game", {{"running", true}}}, {"fpslim", {{"active", 1}}}};
  handle_request(post("/api/spiketest"), *ctx);
  EXPECT_EQ(seen, (Json{true, false, false}));
  h->overlay_shown = [] { return true; };
  // No game entry at all is read as no game running.
  ctx->engine_shared->snapshot = Json{{"fpslim", {{"active", true}}}};
  handle_request(post("/api/spiketest"), *ctx);
  EXPECT_EQ(seen, (Json{false, true, true}));

  // This handler would answer ok=true, so the refusal that follows must come from the route's own
  // check of the snapshot before the handler is called.
  h->api_nettest_start = []() -> std::optional<Json> { return Json{{"ok", true}}; };
  ctx->engine_shared->snapshot = Json{{"game", {{"running", true}}}};
  EXPECT_EQ(handle_request(post("/api/nettest/start"), *ctx).body,
            R"({"ok":false,"msg":"Cierra el juego antes: la prueba llena tu conexión unos segundos."})");
  ctx->engine_shared->snapshot = Json::object();
  EXPECT_EQ(handle_request(post("/api/nettest/start"), *ctx).body, R"({"ok":true})");
}

// The exporters receive a loopback base address that carries the port in use, 8799 here, and an
// empty lang turns into "es".
TEST(InlineRoutes, PdfExportsGetTheLocalAddress) {
  ScopedHandlers h;
  auto ctx = testing::make_context(8799);
  h->export_report_pdf = [](const std::string& lang, const std::string& base) { return Json{{"l", lang}, {"b", base}}; };
  h->export_manual_pdf = h->export_report_pdf;
  // Echoes the body it is given, which shows that /api/revert passes point 0 although 3 was sent,
  // while /api/history/revert passes the 3 through.
  h->revert_history = [](const Json& body) { return body; };
  auto send = [&](const char* path, const char* body) {
    // Builds the request by hand so that it can carry the token and the same port as the context.
    return handle_request(make_request("POST", path, {{"X-Token", testing::kToken}}, body, 8799), *ctx).body;
  };
  EXPECT_EQ(send("/api/report/pdf", R"({"lang":""})"), R"({"l":"es","b":"http://127.0.0.1:8799"})");
  EXPECT_EQ(send("/api/manual/pdf", R"({"lang":"en"})"), R"({"l":"en","b":"http://127.0.0.1:8799"})");
  EXPECT_EQ(send("/api/revert", R"({"point":3})"), R"({"point":0})");
  EXPECT_EQ(send("/api/history/revert", R"({"point":3})"), R"({"point":3})");
}

// ---- Manual print page -------------------------------------------------------------------------

Json sample_manual(const char* lang) {
  // The first contents entry has a nested item and titles with characters that need escaping; the
  // second has an empty sub list, to cover the entry without a nested list.
  return Json{{"lang", lang},
              {"version", "2.3.114"},
              {"date", "2026-12-01"},
              {"html", "<h2 id=\"a\">A</h2>"},
              {"toc",
               {{{"id", "a&b"}, {"title", "Uno & <dos>"}, {"sub", {{{"id", "s1"}, {"title", "\"x\" 'y'"}}}}},
                {{"id", "c"}, {"title", "Tres"}, {"sub", Json::array()}}}},
              {"txt", {{"title", "Guía"}, {"app", "Tervalune"}, {"ver", "Versión"}, {"toc", "Índice"}, {"by", "Por"}}}};
}

// Renders the page directly, without a request, once per language and print setting.
TEST(ManualPage, PiecesAndEscapes) {
  const Json doc{{"author", "Brantel"}, {"contact", "c@x"}, {"donate", "https://d"}, {"print_css", ".pg{}"}};
  const std::string es = manual_print_page(sample_manual("es"), doc, "es", false);
  EXPECT_TRUE(es.starts_with("<!doctype html><html lang=\"es\">"));
  EXPECT_NE(es.find("<title>Tervalune · Guía v2.3.114</title>"), std::string::npos);
  EXPECT_NE(es.find("<style>.pg{}</style>"), std::string::npos);
  EXPECT_NE(es.find("PDF / Imprimir</button>"), std::string::npos);
  // The heading is upper-cased beyond ASCII: the í of Guía must become Í.
  EXPECT_NE(es.find("<h1>GUÍA</h1>"), std::string::npos);
  // Titles are escaped as text, including both kinds of quote, and sub entries form a nested list
  // inside their parent's item.
  EXPECT_NE(es.find("<li><a href=\"#a&b\">Uno &amp; &lt;dos&gt;</a><ol><li><a href=\"#s1\">&quot;x&quot; &#x27;y&#x27;</a></li></ol></li>"),
            std::string::npos);
  // An empty sub list must not leave an empty nested list behind.
  EXPECT_NE(es.find("<li><a href=\"#c\">Tres</a></li>"), std::string::npos);
  // The manual's html is already markup and goes in unescaped, directly followed by the closing
  // signature block.
  EXPECT_NE(es.find("<article class=\"doc\"><h2 id=\"a\">A</h2><div class=\"endsign\">"), std::string::npos);
  EXPECT_NE(es.find("<a href=\"https://d\">☕ Donar / Donate</a>"), std::string::npos);
  // Without the print flag the page has no script, so opening it doesn't bring up the print
  // dialog.
  EXPECT_EQ(es.find("<script>"), std::string::npos);

  const std::string en = manual_print_page(sample_manual("en"), doc, "en", true);
  EXPECT_NE(en.find("PDF / Print</button>"), std::string::npos);
  // With the print flag the script comes last in the body and waits 400 ms after the load event
  // before printing.
  EXPECT_TRUE(en.ends_with("<script>addEventListener('load',()=>setTimeout(()=>print(),400))</script></body></html>"));
  // Missing texts leave empty places.
  EXPECT_NE(manual_print_page(Json::object(), Json::object(), "es", false).find("<title> ·  v</title>"),
            std::string::npos);
}

TEST(ManualPage, ServedWithLanguageAndPrint) {
  ScopedHandlers h;
  auto ctx = testing::make_context();
  h->manual_api = [](const std::string& lang) { return sample_manual(lang.c_str()); };
  // An empty document is enough here; the page still renders with those places left blank.
  h->manual_document = [] { return Json::object(); };
  auto r = get(*ctx, "/manual.html?lang=en&print=1", {{"X-Lang", "en"}});
  EXPECT_EQ(header_of(r, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(r.body.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(r.body.find("setTimeout(()=>print(),400)"), std::string::npos);
  // With neither a query nor a header the page falls back to Spanish, seen here in its button
  // text.
  EXPECT_NE(get(*ctx, "/manual").body.find("Imprimir"), std::string::npos);
}

}  // namespace
}  // namespace tervalune
