#include "api/routes.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "report/manual.h"
#include "appwin.h"
#include "datadir.h"
#include "http_support.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

using testing::body_json;
using testing::header_of;
using testing::make_request;
using testing::post;

HttpReply get(const HttpContext& ctx, const std::string& target, std::vector<HttpHeader> headers = {}) {
  return handle_request(make_request("GET", target, std::move(headers)), ctx);
}

std::string pending_of(std::string_view path) { return norvane::dump_compact(respond_pending(path)); }

TEST(RouteTable, EachRouteOnceWithItsGuards) {
  std::set<std::pair<Method, std::string_view>> seen;
  for (const RouteRow& row : route_table()) {
    EXPECT_TRUE(seen.insert({row.method, row.path}).second) << row.path;
    EXPECT_TRUE(row.path.starts_with("/")) << row.path;
    if (row.method == Method::Get) {
      EXPECT_EQ(row.guard, GameGuard::None) << row.path;
    }
    if (!row.consent.empty()) {
      EXPECT_EQ(row.method, Method::Post) << row.path;
    }
  }
}

// With only the router's own routes, every route answers: its Unset reply, its own reply, or
// "pending".
// A desktop with one browser that records what it is asked to open and start.
struct RecordingDesktop : norvane::AppWindowSystem {
  std::mutex m;
  bool accept = true;
  std::vector<std::string> opened;
  std::vector<std::vector<std::string>> started;
  std::vector<norvane::BrowserCandidate> browser_candidates() override {
    return {{std::filesystem::path("C:/b/msedge.exe"), "msedge.exe"}};
  }
  bool is_browser_file(const std::filesystem::path&) override { return true; }
  std::optional<norvane::WindowHandle> window_of(const std::vector<std::uint32_t>&, const std::string&) override {
    return std::nullopt;
  }
  bool start_browser(const std::filesystem::path&, const std::vector<std::string>& args) override {
    std::lock_guard l(m);
    started.push_back(args);
    return accept;
  }
  bool open_default(const std::string& target) override {
    std::lock_guard l(m);
    opened.push_back(target);
    return accept;
  }
  std::size_t start_count() {
    std::lock_guard l(m);
    return started.size();
  }
};

TEST(RouteTable, UnattachedRoutesAnswerPendingOrTheirUnsetReply) {
  norvane::testing::ScratchDir dir;
  norvane::set_app_dir_for_tests(dir.path());
  RecordingDesktop desktop;  // GET /api/show starts a browser on a thread of its own
  desktop.accept = false;    // and the overlay window finds none that starts
  norvane::set_app_window_system_for_tests(&desktop);
  auto ctx = testing::make_context();
  const std::map<std::string_view, std::string> get_replies = {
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
      {"/api/metrics", "{}"},
  };
  const std::map<std::string_view, std::string> post_replies = {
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
      {"/api/pm/free", R"({"ok":true,"done":[],"msg":"No había sesiones que liberar."})"},
      {"/api/update", R"({"ok":false})"},
      {"/api/open", R"({"ok":false,"msg":"Destino desconocido"})"},
      {"/api/overlay/window", R"({"ok":false})"},
  };
  for (const RouteRow& row : route_table()) {
    if (!row.path.starts_with("/api/")) continue;
    const bool is_get = row.method == Method::Get;
    auto r = is_get ? get(*ctx, std::string(row.path)) : handle_request(post(std::string(row.path), "{}"), *ctx);
    EXPECT_EQ(r.status, 200u) << row.path;
    const auto& replies = is_get ? get_replies : post_replies;
    auto it = replies.find(row.path);
    EXPECT_EQ(reply_bytes(r), it != replies.end() ? it->second : pending_of(row.path)) << row.path;
  }
  EXPECT_EQ(header_of(get(*ctx, "/api/overlay/frame"), "Content-Type"), "application/octet-stream");
  EXPECT_EQ(get(*ctx, "/manual").body, pending_of("/manual"));
  EXPECT_EQ(get(*ctx, "/report.html").body, pending_of("/report.html"));
  // The show thread ends right after starting the browser; it must not outlive the fake desktop.
  // Two starts: the overlay window's, and the show thread's.
  for (int i = 0; i < 1000 && desktop.start_count() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(desktop.start_count(), 2u);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

// What a module's handler reads from a request through its call.
TEST(RouteCall, QueryBodyLanguageAndAddress) {
  Json seen;
  auto ctx = testing::make_context(8799, [&](RouteRegistry& r) {
    r.attach(Method::Get, "/api/guide", [&](const RouteCall& c) {
      seen = Json{{"topic", c.query("topic") ? Json(*c.query("topic")) : Json()},
                  {"raw", c.query_raw("topic").value_or("")},
                  {"refresh", c.flag("refresh")},
                  {"print", c.url_flag("print=1")},
                  {"lang", c.lang()},
                  {"base", c.local_base()}};
      return c.json(Json::object());
    });
    r.attach(Method::Post, "/api/report/pdf", [&](const RouteCall& c) {
      seen = Json{{"lang", c.lang()}, {"on", c.body_on("on")}, {"text", c.text("t").value_or("-")}};
      return c.raw_json(Json{{"msg", "Listo."}});
    });
  });
  auto get8799 = [&](const char* target) { return handle_request(make_request("GET", target, {}, "", 8799), *ctx); };
  get8799("/api/guide?topic=red+y%20wifi&refresh=1&x=print=1&lang=en");
  EXPECT_EQ(seen, (Json{{"topic", "red y wifi"}, {"raw", "red+y%20wifi"}, {"refresh", true}, {"print", true},
                        {"lang", "en"}, {"base", "http://127.0.0.1:8799"}}));
  get8799("/api/guide?refresh=yes&lang=");
  EXPECT_EQ(seen["topic"], nullptr);
  EXPECT_EQ(seen["refresh"], false);
  EXPECT_EQ(seen["lang"], "es");
  auto send = [&](const char* body) {
    return handle_request(make_request("POST", "/api/report/pdf", {{"X-Token", testing::kToken}, {"X-Lang", "en"}},
                                       body, 8799),
                          *ctx);
  };
  EXPECT_EQ(send(R"({"lang":"","on":1,"t":5})").body, R"({"msg":"Listo."})") << "raw JSON is never translated";
  EXPECT_EQ(seen, (Json{{"lang", "es"}, {"on", false}, {"text", "-"}}));
  send(R"({"lang":"en","on":true,"t":"x"})");
  EXPECT_EQ(seen, (Json{{"lang", "en"}, {"on", true}, {"text", "x"}}));
}

TEST(RouteCall, UnsetReplyOfAModuleWhoseCellIsEmpty) {
  auto ctx = testing::make_context(8765, [](RouteRegistry& r) {
    r.attach(Method::Post, "/api/crosshair", [](const RouteCall& c) { return c.unset(); });
    r.attach(Method::Get, "/api/overlay/frame", [](const RouteCall& c) { return c.unset(); });
    r.attach(Method::Get, "/api/home", [](const RouteCall& c) { return c.unset(); });
  });
  EXPECT_EQ(handle_request(post("/api/crosshair", "{}"), *ctx).body,
            R"({"ok":false,"msg":"La mira en pantalla no está disponible."})");
  EXPECT_EQ(get(*ctx, "/api/overlay/frame").body, "");
  EXPECT_EQ(get(*ctx, "/api/home").body, pending_of("/api/home")) << "a route without an Unset reply";
}

TEST(ConsentDetails, AsTheConsentLogKeepsThem) {
  EXPECT_EQ(norvane::dump_compact(fix_consent_details(Json{{"id", "gm"}, {"accept", "x"}},
                                                      Json{{"name", "Modo juego"}, {"value", 0}, {"rec", 1}})),
            R"({"id":"gm","ajuste":"Modo juego","valor_actual":0,"nuevo":1})");
  EXPECT_EQ(norvane::dump_compact(fix_consent_details(Json::object(), Json::object())),
            R"({"id":null,"ajuste":null,"valor_actual":null,"nuevo":null})");
  const Json plan{{"steps", {{{"name", "plan"}}, Json::object()}},
                  {"game_changes", {{{"label", "Render"}, {"from", 2.0}, {"to", true}}}}};
  EXPECT_EQ(norvane::dump_compact(optimize_consent_details(Json{{"profile", "max"}}, plan)),
            R"({"perfil":"max","windows_nvidia":["plan",null],"juego":["Render: 2.0 → True"]})");
  EXPECT_EQ(norvane::dump_compact(optimize_consent_details(Json::object(), Json{{"steps", 1}})),
            R"({"perfil":null,"windows_nvidia":[],"juego":[]})");
  struct Slim { const char* path; Json body; const char* details; };
  const Slim slims[] = {
      {"/api/slim/apply", {{"preset", "ligero"}, {"set", {1}}}, R"({"accion":"apply","detalle":"ligero"})"},
      {"/api/slim/clean", {{"set", {1}}}, R"({"accion":"clean","detalle":[1]})"},
      {"/api/slim/clean", {{"ids", {"a"}}}, R"({"accion":"clean","detalle":["a"]})"},
      {"/api/slim/apply", Json::object(), R"({"accion":"apply","detalle":null})"},
  };
  for (const auto& s : slims) EXPECT_EQ(norvane::dump_compact(slim_consent_details(s.path, s.body)), s.details) << s.body;
  EXPECT_EQ(norvane::dump_compact(rwc_consent_details(Json::object())), R"({"value":null})");
  EXPECT_EQ(norvane::dump_compact(reapply_consent_details()), R"({"accion":"reapply_changed"})");
}

TEST(InlineRoutes, ClientLogKeepsFortyAndEightHundredCharacters) {
  norvane::testing::ScratchDir dir;
  norvane::set_app_dir_for_tests(dir.path());
  auto ctx = testing::make_context();
  std::string where = "áé" + std::string(50, 'w');
  std::string msg(1000, 'm');
  Json body{{"where", where}, {"msg", msg}};
  EXPECT_EQ(handle_request(post("/api/clientlog", norvane::dump_compact(body)), *ctx).body, R"({"ok":true})");
  handle_request(post("/api/clientlog", R"({"where":5})"), *ctx);
  auto log = norvane::read_file_bytes(norvane::data_dir() / "tervalune.log").value_or("");
  const std::string expected = "[ventana] áé" + std::string(38, 'w') + ": " + std::string(800, 'm') + "\n";
  EXPECT_NE(log.find(" " + expected), std::string::npos) << log;
  EXPECT_NE(log.find(" [ventana] : \n"), std::string::npos) << log;
}

TEST(InlineRoutes, PresentMonSessionMessages) {
  using Names = std::vector<std::string>;
  Names stopped, failed;
  // The reply built from given lists, on a registry of its own (the router answers the route itself).
  auto ctx = testing::make_context();
  ctx->routes = testing::registry_with([&](RouteRegistry& r) {
    r.attach(Method::Post, "/api/pm/free", [&](const RouteCall& c) { return pm_free_reply(c, stopped, failed); });
  }, false);
  struct Case { Names stopped, failed; const char* reply; };
  const Case cases[] = {
      {{}, {}, R"({"ok":true,"done":[],"msg":"No había sesiones que liberar."})"},
      {{"A", "B"}, {"C"}, R"({"ok":true,"done":["A","B"],"msg":"Listo: se liberaron A, B. Los FPS aparecen en unos segundos."})"},
      {{}, {"C", "D"}, R"({"ok":true,"done":[],"msg":"Windows no dejó cerrar: C, D. Tervalune intentará leer los FPS por otro camino."})"},
  };
  for (const auto& c : cases) {
    stopped = c.stopped;
    failed = c.failed;
    EXPECT_EQ(handle_request(post("/api/pm/free"), *ctx).body, c.reply);
  }
}


TEST(InlineRoutes, OpenLinksThroughTheDefaultBrowser) {
  norvane::testing::ScratchDir dir;
  norvane::set_app_dir_for_tests(dir.path());
  RecordingDesktop desktop;
  norvane::set_app_window_system_for_tests(&desktop);
  auto ctx = testing::make_context();
  EXPECT_EQ(handle_request(post("/api/open", R"({"what":"news"})"), *ctx).body, R"({"ok":true})");
  EXPECT_EQ(handle_request(post("/api/open", R"({"what":"mail"})"), *ctx).body, R"({"ok":true})");
  EXPECT_EQ(handle_request(post("/api/open", R"({"what":"donate"})"), *ctx).body, R"({"ok":true})")
      << "the manual's donation page";
  desktop.accept = false;
  EXPECT_EQ(handle_request(post("/api/open", R"({"what":"site"})"), *ctx).body, R"({"ok":false})")
      << "the shell refused";
  EXPECT_EQ(desktop.opened, (std::vector<std::string>{*open_link_for("news"), *open_link_for("mail"), manual_donate_url(),
                                                      *open_link_for("site")}));
  EXPECT_TRUE(desktop.opened[0].ends_with("/changelog.html"));
  EXPECT_TRUE(desktop.started.empty());
}

TEST(InlineRoutes, OverlayWindowAndShowStartTheBrowser) {
  norvane::testing::ScratchDir dir;
  norvane::set_app_dir_for_tests(dir.path());
  RecordingDesktop desktop;
  norvane::set_app_window_system_for_tests(&desktop);
  norvane::set_app_url("http://127.0.0.1:8766/");
  auto ctx = testing::make_context();
  EXPECT_EQ(handle_request(post("/api/overlay/window", "{}"), *ctx).body, R"({"ok":true})");
  ASSERT_EQ(desktop.started.size(), 1u);
  EXPECT_EQ(desktop.started[0][0], "--app=http://127.0.0.1:8765/overlay?win=1");
  EXPECT_EQ(desktop.started[0][1], "--window-size=360,520");
  desktop.accept = false;
  EXPECT_EQ(handle_request(post("/api/overlay/window", "{}"), *ctx).body, R"({"ok":false})");

  desktop.accept = true;
  EXPECT_EQ(get(*ctx, "/api/show").body, R"({"ok":true})");
  for (int i = 0; i < 200 && desktop.start_count() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::lock_guard l(desktop.m);
  ASSERT_EQ(desktop.started.size(), 3u) << "GET /api/show launches the app window on a thread of its own";
  EXPECT_EQ(desktop.started[2][0], "--app=http://127.0.0.1:8766/");
  EXPECT_EQ(desktop.started[2][9], "--disable-features=Translate,msEdgeSidebarV2");
}

TEST(InlineRoutes, OpenLinks) {
  auto ctx = testing::make_context();
  struct Case { const char* body; const char* reply; };
  const Case cases[] = {
      {R"({"what":5})", R"({"ok":false})"},
      {R"({"what":"other","target":"x"})", R"({"ok":false})"},
  };
  for (const auto& c : cases) EXPECT_EQ(handle_request(post("/api/open", c.body), *ctx).body, c.reply) << c.body;
  for (const char* what : {"ai", "site", "news", "mail", "paypal", "brantel"}) EXPECT_TRUE(open_link_for(what)) << what;
  EXPECT_FALSE(open_link_for("donate")) << "the donation link comes from the manual";
  EXPECT_TRUE(open_link_for("ai")->ends_with("/ayuda/"));
  EXPECT_TRUE(open_link_for("site")->ends_with("/descargar.html"));
  EXPECT_TRUE(open_link_for("news")->ends_with("/changelog.html"));
  EXPECT_TRUE(open_link_for("mail")->starts_with("mailto:"));
}

TEST(InlineRoutes, CaptureViewAndDownload) {
  auto load = [](const std::string& id) -> std::optional<Json> {
    if (id != "Partida 1: mapa") return std::nullopt;
    return Json{{"id", id}, {"deep", "old"}, {"fps", 144}};
  };
  auto ctx = testing::make_context(8765, [&](RouteRegistry& r) {
    r.attach(Method::Get, "/api/capture", [&](const RouteCall& c) {
      return capture_view_reply(
          c, load(c.query("id").value_or("")), [](const Json& cap) { return Json{{"fps", cap["fps"]}}; },
          [](const Json& cap) { return Json{{"had_verdict", cap.contains("verdict")}}; });
    });
    r.attach(Method::Get, "/api/capture.csv", [&](const RouteCall& c) {
      const std::string id = c.query("id").value_or("");
      return capture_csv_reply(c, id, id == "missing" ? std::nullopt : std::optional<std::string>("t,ms\n"));
    });
  });
  auto view = get(*ctx, "/api/capture?id=Partida%201%3A%20mapa");
  EXPECT_EQ(reply_bytes(view), R"({"id":"Partida 1: mapa","deep":{"had_verdict":true},"fps":144,"verdict":{"fps":144}})");
  auto missing = get(*ctx, "/api/capture?id=");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.body, R"({"error":"no existe"})");

  auto csv = get(*ctx, "/api/capture.csv?id=Partida%201%3A%20mapa");
  EXPECT_EQ(csv.status, 200u);
  EXPECT_EQ(csv.body, "t,ms\n");
  EXPECT_EQ(header_of(csv, "Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(header_of(csv, "Content-Disposition"), "attachment; filename=\"Partida 1 mapa.csv\"");
  EXPECT_EQ(header_of(csv, "Cache-Control"), "");
  EXPECT_EQ(header_of(get(*ctx, "/api/capture.csv?id=%2F%2F"), "Content-Disposition"), "attachment; filename=\".csv\"");
  EXPECT_EQ(get(*ctx, "/api/capture.csv?id=missing").status, 404u);
}

TEST(InlineRoutes, FileNameSafe) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"Partida 1: mapa", "Partida 1 mapa"}, {"///", ""},         {"a-b_c.d", "a-b_c.d"},
      {"Ñandú ü", "Ñandú ü"},               {"x→y★z", "xyz"},     {"日本 Ω", "日本 Ω"},
      {"tab\there", "tabhere"},             {"<>|?*\"", ""},       {"½ ٣", "½ ٣"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_name_safe(c.in), c.out) << c.in;
}

TEST(InlineRoutes, SlimPauseFollowUp) {
  std::vector<std::string> calls;
  Json reply;
  const PauseFollowUp ops{[&] { calls.push_back("pause"); }, [&] { calls.push_back("resume"); },
                          [&] { calls.push_back("close"); }, [&] { calls.push_back("reopen"); }};
  auto ctx = testing::make_context(8765, [&](RouteRegistry& r) {
    r.attach(Method::Post, "/api/slim/pause", [&](const RouteCall& c) {
      slim_pause_follow_up(c, reply, ops);
      return c.json(reply);
    });
  });
  struct Case { bool game; Json r; std::vector<std::string> calls; };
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
    calls.clear();
    EXPECT_EQ(handle_request(post("/api/slim/pause"), *ctx).body, norvane::dump_compact(c.r));
    EXPECT_EQ(calls, c.calls) << c.r;
  }
}

TEST(InlineRoutes, SpikeTestAndNetTestInputs) {
  SpikeTestInputs seen;
  auto ctx = testing::make_context(8765, [&](RouteRegistry& r) {
    r.attach(Method::Post, "/api/spiketest", [&](const RouteCall& c) {
      seen = spiketest_inputs(c);
      return c.json(Json::object());
    });
  });
  // Frames arriving is the live frame statistics' flag, not the frame limiter's.
  ctx->engine_shared->snapshot = Json{{"game", {{"running", true}}}, {"fps", {{"active", 1}}}, {"fpslim", {{"active", true}}}};
  handle_request(post("/api/spiketest"), *ctx);
  EXPECT_TRUE(seen.game_running);
  EXPECT_FALSE(seen.frames_active);
  ctx->engine_shared->snapshot = Json{{"fps", {{"active", true}}}};
  handle_request(post("/api/spiketest"), *ctx);
  EXPECT_FALSE(seen.game_running);
  EXPECT_TRUE(seen.frames_active);

  ctx->engine_shared->snapshot = Json{{"game", {{"running", true}}}};
  EXPECT_EQ(handle_request(post("/api/nettest/start"), *ctx).body,
            R"({"ok":false,"msg":"Cierra el juego antes: la prueba llena tu conexión unos segundos."})");
  ctx->engine_shared->snapshot = Json::object();
  EXPECT_EQ(handle_request(post("/api/nettest/start"), *ctx).body, R"({"ok":false})");
}

}  // namespace
}  // namespace tervalune
