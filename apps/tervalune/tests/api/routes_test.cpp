/*
 * Exercises the HTTP routing layer in process: each test builds a context, hands a made-up request
 * straight to the request handler and compares the reply text exactly. The route table itself
 * drives the widest test, so a newly added API row is checked without editing the loop. Routes
 * that would open a window run against a recording desktop, which has to be installed before the
 * request is sent. Other tests attach small handlers that copy what they read from the call into a
 * local JSON value for comparison.
 */
#include "api/routes.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "frames/presentmon.h"
#include "network/netroute.h"
#include "network/nettest.h"
#include "shell/opentargets.h"
#include "norvane-core/desktop/appwin.h"
#include "norvane-core/files/datadir.h"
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

// Builds the expected text from the router's own pending reply, so a change of its wording does
// not break the tests that compare against it.
std::string pending_of(std::string_view path) { return norvane::dump_compact(respond_pending(path)); }

TEST(RouteTable, EachRouteOnceWithItsGuards) {
  // The key is method plus path, so /api/overlay may appear once as GET and once as POST;
  // insert().second turns false only when the same pair comes back.
  std::set<std::pair<Method, std::string_view>> seen;
  for (const RouteRow& row : route_table()) {
    EXPECT_TRUE(seen.insert({row.method, row.path}).second) << row.path;
    EXPECT_TRUE(row.path.starts_with("/")) << row.path;
    // A GET row may carry neither a game guard nor a consent entry; consent is accepted on POST
    // rows only.
    if (row.method == Method::Get) {
      EXPECT_EQ(row.guard, GameGuard::None) << row.path;
    }
    if (!row.consent.empty()) {
      EXPECT_EQ(row.method, Method::Post) << row.path;
    }
  }
}

// With the router's own routes and those of the modules that answer without any state of their
// own (the rival sessions' clean-up, the re-trace, the links, the connection test), every route
// answers: its Unset reply, its own reply, or "pending".
// A desktop with one browser that records what it is asked to open and start.
struct RecordingDesktop : norvane::AppWindowSystem {
  // Guards both vectors, because GET /api/show calls start_browser from another thread while the
  // test polls.
  std::mutex m;
  // The answer given to every start or open. A refused call is still recorded, so start_count
  // counts attempts, not successes.
  bool accept = true;
  std::vector<std::string> opened;
  std::vector<std::vector<std::string>> started;
  // Exactly one candidate, so the counts expected below come to one recorded start per launch,
  // even when that start is refused.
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
  // These modules put their own handlers on their routes; their expected answers are in the two
  // maps below with the router's own.
  ctx->routes = testing::registry_with_modules({attach_presentmon, attach_netroute, attach_opentargets, attach_nettest});
  // Only routes with a fixed answer are listed. A table row absent from its map is expected to
  // reply pending, so giving a route a real answer means adding it here.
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
  // Answers to an empty JSON object, so they include the refusals for missing fields: /api/open
  // without a target says "Destino desconocido".
  const std::map<std::string_view, std::string> post_replies = {
      {"/api/quit", R"({"ok":true})"},
      {"/api/clientlog", R"({"ok":true})"},
      {"/api/lang", R"({"ok":false})"},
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
    // Page routes are left out of the loop; two of them are checked by hand after it.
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
  // The count rises inside start_browser, before that call returns, so the thread gets a moment
  // more to finish while the desktop still exists.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

// What a module's handler reads from a request through its call.
TEST(RouteCall, QueryBodyLanguageAndAddress) {
  // Declared outside the handlers, which capture it by reference; each request overwrites it
  // whole.
  Json seen;
  auto ctx = testing::make_context(8799, [&](RouteRegistry& r) {
    r.attach(Method::Get, "/api/guide", [&](const RouteCall& c) {
      // A missing topic is stored as null, which keeps it distinct from a topic that is present
      // but empty.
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
  // query decodes both "+" and "%20" to spaces while query_raw leaves them alone. url_flag looks
  // at the URL text: "print=1" is found inside x=print=1 although no parameter is called print.
  get8799("/api/guide?topic=red+y%20wifi&refresh=1&x=print=1&lang=en");
  EXPECT_EQ(seen, (Json{{"topic", "red y wifi"}, {"raw", "red+y%20wifi"}, {"refresh", true}, {"print", true},
                        {"lang", "en"}, {"base", "http://127.0.0.1:8799"}}));
  // A flag needs more than being present: "yes" does not count, "1" does. An empty lang falls back
  // to "es".
  get8799("/api/guide?refresh=yes&lang=");
  EXPECT_EQ(seen["topic"], nullptr);
  EXPECT_EQ(seen["refresh"], false);
  EXPECT_EQ(seen["lang"], "es");
  auto send = [&](const char* body) {
    return handle_request(make_request("POST", "/api/report/pdf", {{"X-Token", testing::kToken}, {"X-Lang", "en"}},
                                       body, 8799),
                          *ctx);
  };
  // The body's lang wins over the X-Lang header even when empty, giving "es" and not "en". The
  // number 1 is not true for body_on, and a numeric t yields no text, hence "-".
  EXPECT_EQ(send(R"({"lang":"","on":1,"t":5})").body, R"({"msg":"Listo."})") << "raw JSON is never translated";
  EXPECT_EQ(seen, (Json{{"lang", "es"}, {"on", false}, {"text", "-"}}));
  send(R"({"lang":"en","on":true,"t":"x"})");
  EXPECT_EQ(seen, (Json{{"lang", "en"}, {"on", true}, {"text", "x"}}));
}

// The same unset() call gives three results depending on the route: an error object, an empty
// body, or the pending reply where the route has none of its own.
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

// The id comes from the first object; name, value and rec of the second become ajuste,
// valor_actual and nuevo. Other keys such as accept are dropped, a 0 stays 0, and missing fields
// are written as null. Comparing dumped text also fixes the key order.
TEST(ConsentDetails, AsTheConsentLogKeepsThem) {
  EXPECT_EQ(norvane::dump_compact(fix_consent_details(Json{{"id", "gm"}, {"accept", "x"}},
                                                      Json{{"name", "Modo juego"}, {"value", 0}, {"rec", 1}})),
            R"({"id":"gm","ajuste":"Modo juego","valor_actual":0,"nuevo":1})");
  EXPECT_EQ(norvane::dump_compact(fix_consent_details(Json::object(), Json::object())),
            R"({"id":null,"ajuste":null,"valor_actual":null,"nuevo":null})");
}

TEST(InlineRoutes, ClientLogKeepsFortyAndEightHundredCharacters) {
  norvane::testing::ScratchDir dir;
  // Points the data directory at the scratch folder, where the log is read back below; it has to
  // precede the requests.
  norvane::set_app_dir_for_tests(dir.path());
  auto ctx = testing::make_context();
  std::string where = "áé" + std::string(50, 'w');
  std::string msg(1000, 'm');
  Json body{{"where", where}, {"msg", msg}};
  EXPECT_EQ(handle_request(post("/api/clientlog", norvane::dump_compact(body)), *ctx).body, R"({"ok":true})");
  // A where that is not a string and an absent msg both become empty text, and the line is still
  // written.
  handle_request(post("/api/clientlog", R"({"where":5})"), *ctx);
  auto log = norvane::read_file_bytes(norvane::data_dir() / "tervalune.log").value_or("");
  // The limit counts characters, not bytes: "áé" is two characters but four bytes in UTF-8, so 38
  // more make 40. A byte count would leave only 36.
  const std::string expected = "[ventana] áé" + std::string(38, 'w') + ": " + std::string(800, 'm') + "\n";
  EXPECT_NE(log.find(" " + expected), std::string::npos) << log;
  EXPECT_NE(log.find(" [ventana] : \n"), std::string::npos) << log;
}

TEST(InlineRoutes, OverlayWindowAndShowStartTheBrowser) {
  norvane::testing::ScratchDir dir;
  norvane::set_app_dir_for_tests(dir.path());
  RecordingDesktop desktop;
  norvane::set_app_window_system_for_tests(&desktop);
  // Port 8766 differs from the 8765 in the overlay's address on purpose of the checks: the overlay
  // window takes its address from elsewhere, while show uses this one.
  norvane::set_app_url("http://127.0.0.1:8766/");
  auto ctx = testing::make_context();
  EXPECT_EQ(handle_request(post("/api/overlay/window", "{}"), *ctx).body, R"({"ok":true})");
  // Read without the lock, since the overlay start has happened by the time the reply returns and
  // no show thread exists yet.
  ASSERT_EQ(desktop.started.size(), 1u);
  EXPECT_EQ(desktop.started[0][0], "--app=http://127.0.0.1:8765/overlay?win=1");
  EXPECT_EQ(desktop.started[0][1], "--window-size=360,520");
  // The refused start is recorded as the second entry, which is why the show launch is awaited as
  // the third and read at index 2.
  desktop.accept = false;
  EXPECT_EQ(handle_request(post("/api/overlay/window", "{}"), *ctx).body, R"({"ok":false})");

  desktop.accept = true;
  EXPECT_EQ(get(*ctx, "/api/show").body, R"({"ok":true})");
  for (int i = 0; i < 3000 && desktop.start_count() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Held to the end of the test while the vector is read. start_count locks the same non-recursive
  // mutex, so it must not be called from here on.
  std::lock_guard l(desktop.m);
  ASSERT_EQ(desktop.started.size(), 3u) << "GET /api/show launches the app window on a thread of its own";
  EXPECT_EQ(desktop.started[2][0], "--app=http://127.0.0.1:8766/");
  // Checked by position, so adding or removing an earlier browser argument shifts this index.
  EXPECT_EQ(desktop.started[2][9], "--disable-features=Translate,msEdgeSidebarV2");
}

}  // namespace
}  // namespace tervalune
