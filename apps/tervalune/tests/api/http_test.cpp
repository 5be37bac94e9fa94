/*
 * Checks how HTTP requests are routed, refused and answered, first in memory and then over real
 * loopback sockets. The in-memory tests build a context, attach small handlers to known routes and
 * pass hand-made requests to handle_request, which applies the host, origin, token, body, game and
 * consent rules before a handler runs. The socket tests start a RunningServer and look at what
 * needs a connection: keep-alive, body limits, the worker queue, clients that leave and port
 * binding. Handlers capture test variables by reference, so those variables are declared before
 * the context or server that uses them. Tests that replace the data folder, the history or the
 * process system change state shared by the whole process.
 */
#include "api/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "api/appcontext.h"
#include "api/disclaimer.h"
#include "base/engine.h"
#include "base/history.h"
#include "base/i18n.h"
#include "norvane-core/files/datadir.h"
#include "http_client.h"
#include "http_support.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/text/pyfmt.h"
#include "folder_gate_support.h"
#include "release_support.h"
#include "test_support.h"
#include "zlib_reference.h"

namespace tervalune {
namespace TVN_TEST_NS {

using norvane::gzip_decompress;

using namespace std::chrono_literals;
using testing::HttpClient;
using testing::RunningServer;
using testing::body_json;
using testing::header_of;
using testing::kToken;
using testing::make_request;
using testing::post;

// Replaces the helper's index page before a request is handled, so a test can choose a page large
// enough to compress, too small for it, or empty.
std::shared_ptr<HttpContext> make_context_with_page(const std::string& page) {
  auto ctx = testing::make_context();
  ctx->index_page = page;
  return ctx;
}

// POST /api/sessions/delete stores the body the route got and answers {"ok":true}.
testing::Attach echo_body_into(Json& seen) {
  // The handler keeps a reference to seen, so seen must outlive the context or server built with
  // it. Tests set seen to "unset" first; finding that value afterwards proves the handler did not
  // run.
  return [&seen](RouteRegistry& r) {
    r.attach(Method::Post, "/api/sessions/delete", [&seen](const RouteCall& c) {
      seen = c.body;
      return c.json(Json{{"ok", true}});
    });
  };
}

// GET /api/sessions answers what `answer` gives.
testing::Attach sessions_answer(std::function<Json()> answer) {
  // The function is called again for each request to the route and not once at attach time. That
  // lets a test pass one that throws, or one that blocks its worker on a Gate.
  return [answer](RouteRegistry& r) {
    r.attach(Method::Get, "/api/sessions", [answer](const RouteCall& c) { return c.json(answer()); });
  };
}

// ---- Router rules ------------------------------------------------------------------------------

TEST(Router, StatusesAndFallbacks) {
  // An unknown page is a 404, but an unknown /api/ path is a 200 with "pending":true and the path
  // without its query: /api/nothing?a=1 reports /api/nothing. Paths are compared with case, so
  // /INDEX.HTML is not the index. Methods other than GET and POST in the table get 405 with an
  // empty body, even on a known path.
  auto ctx = testing::make_context();
  struct Case { const char* name; const char* method; const char* target; unsigned status; const char* body; };
  const Case cases[] = {
      {"index", "GET", "/", 200, "<title>Tervalune</title> index"},
      {"index with query", "GET", "/index.html?x=1", 200, "<title>Tervalune</title> index"},
      {"overlay", "GET", "/overlay.html", 200, "overlay page"},
      {"capital letters", "GET", "/INDEX.HTML", 404, R"({"error":"no encontrado"})"},
      {"short path", "GET", "/abc", 404, R"({"error":"no encontrado"})"},
      {"slash twice is not the index", "GET", "//", 404, R"({"error":"no encontrado"})"},
      {"unknown page", "GET", "/nothing/here", 404, R"({"error":"no encontrado"})"},
      {"unknown api", "GET", "/api/nothing?a=1", 200,
       R"({"ok":false,"pending":true,"msg":"Todavía no está en Tervalune 2 (versión de prueba).","path":"/api/nothing"})"},
      {"version", "GET", "/api/version", 200, R"({"version":"2.3.114","engine":"norvane"})"},
      {"head", "HEAD", "/", 405, ""},
      {"put", "PUT", "/api/version", 405, ""},
      {"options", "OPTIONS", "/", 405, ""},
  };
  for (const auto& c : cases) {
    auto r = handle_request(make_request(c.method, c.target), *ctx);
    EXPECT_EQ(r.status, c.status) << c.name;
    // Pages are sent from a shared buffer and small replies from body, so the bytes are read
    // through reply_bytes, which serves both kinds.
    EXPECT_EQ(reply_bytes(r), c.body) << c.name;
    EXPECT_EQ(header_of(r, "Cache-Control"), "no-store") << c.name;
  }
  EXPECT_EQ(header_of(handle_request(make_request("HEAD", "/"), *ctx), "Content-Type"), "text/plain");
  EXPECT_EQ(header_of(handle_request(make_request("GET", "/"), *ctx), "Content-Type"), "text/html; charset=utf-8");
}

// The known path /api/quit and the unknown /api/nothing are refused alike, so a caller without the
// token learns nothing about which routes exist. The header name ignores case while the value must
// match exactly; a trailing blank is enough to fail. With several X-Token headers, one right value
// is sufficient, even after a wrong one.
TEST(Router, TokenCheck) {
  auto ctx = testing::make_context();
  const std::string refused = R"({"ok":false,"msg":"token inválido"})";
  struct Case { const char* name; std::vector<HttpHeader> headers; const char* target; bool accepted; };
  const Case cases[] = {
      {"no token", {}, "/api/nothing", false},
      {"no token, known path", {}, "/api/quit", false},
      {"trailing blank", {{"X-Token", std::string(kToken) + " "}}, "/api/nothing", false},
      {"other token", {{"X-Token", "00000000000000000000000000000000"}}, "/api/nothing", false},
      {"longer header name", {{"X-Tokens", kToken}}, "/api/nothing", false},
      {"mixed case name", {{"x-TOKEN", kToken}}, "/api/nothing", true},
      {"second header holds it", {{"X-Token", "bad"}, {"x-token", kToken}}, "/api/nothing", true},
  };
  for (const auto& c : cases) {
    auto r = handle_request(make_request("POST", c.target, c.headers), *ctx);
    if (c.accepted) {
      EXPECT_EQ(r.status, 200u) << c.name;
      // The pending reply of an unknown route shows that the request got past the token check and
      // reached the route lookup.
      EXPECT_EQ(body_json(r)["pending"], true) << c.name;
    } else {
      EXPECT_EQ(r.status, 403u) << c.name;
      EXPECT_EQ(r.body, refused) << c.name;
    }
  }
}

// The context listens on 8765. A local name passes without a port or with exactly that port's
// digits. "+8765" is refused although parse_u32_text would read a plus sign, so the port has to be
// compared as text or checked more strictly. Names that merely begin with a local one are refused
// too.
TEST(Router, HostMustBeThisMachine) {
  auto ctx = testing::make_context(8765);
  struct Case { const char* host; bool allowed; };
  const Case cases[] = {
      {"127.0.0.1", true},          {"127.0.0.1:8765", true},      {"localhost", true},
      {"LocalHost:8765", true},     {"127.0.0.1:8766", false},     {"localhost:80", false},
      {"127.0.0.1:", false},        {"127.0.0.1:+8765", false},    {"evil.example", false},
      {"127.0.0.1.evil.example", false}, {"localhost.evil:8765", false}, {"[::1]:8765", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // Filled in by hand because make_request supplies a Host of its own, and this test needs to
    // control that header or leave it out.
    HttpRequest req;
    req.method = "GET";
    req.target = "/";
    req.headers = {{"Host", c.host}};
    auto r = handle_request(req, *ctx);
    EXPECT_EQ(r.status, c.allowed ? 200u : 403u) << c.host;
  }
  HttpRequest no_host;
  no_host.method = "GET";
  no_host.target = "/";
  // A request with no Host header is treated like one with an empty or foreign Host: 403, even for
  // a plain page.
  EXPECT_EQ(handle_request(no_host, *ctx).status, 403u);
}

TEST(Router, MissingBodiesRunTheRouteWithAnEmptyObjectBadOnesAreRefused) {
  Json seen;
  auto ctx = testing::make_context(8765, echo_body_into(seen));
  for (const char* body : {"", "  ", "\r\n"}) {
    // Reset in each round, otherwise the object stored by the round before would hide a handler
    // that was not called.
    seen = "unset";
    auto r = handle_request(post("/api/sessions/delete", body), *ctx);
    EXPECT_EQ(r.body, R"({"ok":true})") << body;
    EXPECT_EQ(seen, Json::object()) << body;
  }
  handle_request(post("/api/sessions/delete", " {\"ids\":[3]}\n"), *ctx);
  // The outer parentheses keep the commas of the braced value from being read as separate macro
  // arguments. The blanks and the line break around the sent object do not matter to the parser.
  EXPECT_EQ(seen, (Json{{"ids", {3}}}));
  // Present and not one JSON object: 400, and the route does not run with its defaults.
  for (const char* body : {"[1,2]", "null", "{", "{\"a\":1} x", "\xff\xfe{}", "{\"point\":1,}", "{\"a\":\"\xc3\"}"}) {
    seen = "unset";
    auto r = handle_request(post("/api/sessions/delete", body), *ctx);
    EXPECT_EQ(r.status, 400u) << body;
    EXPECT_EQ(r.body, R"({"ok":false,"msg":"La petición llegó con datos no válidos: no se ha cambiado nada."})") << body;
    EXPECT_EQ(seen, "unset") << body;
  }
  // A body cut at the limit: 413, whatever the part that arrived holds.
  seen = "unset";
  // The body is complete, valid JSON on purpose. The 413 can then come from body_cut alone, which
  // shows that the flag is looked at before the text is parsed.
  auto cut = post("/api/sessions/delete", "{\"ids\":[3]}");
  cut.body_cut = true;
  auto r = handle_request(cut, *ctx);
  EXPECT_EQ(r.status, 413u);
  EXPECT_EQ(r.body, R"({"ok":false,"msg":"La petición es demasiado grande (más de 4 MB): no se ha cambiado nada."})");
  EXPECT_EQ(seen, "unset");
  // The token still comes first.
  cut.headers.erase(cut.headers.begin() + 1);
  EXPECT_EQ(handle_request(cut, *ctx).status, 403u);
}

// The headers Chromium sends: a page of another site loading /api/show as an image or a script,
// or posting a form, and the program's own page.
TEST(Router, RequestsSentByAnotherSiteAreRefusedOnTheApi) {
  Json seen;
  auto ctx = testing::make_context(8765, echo_body_into(seen));
  using H = std::vector<HttpHeader>;
  // A no-cors image load carries no Origin header, so Sec-Fetch-Site is what marks this request as
  // foreign.
  const H cross_image = {{"Connection", "keep-alive"},
                         {"sec-ch-ua-platform", "\"Windows\""},
                         {"User-Agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                                        "Chrome/120.0.0.0 Safari/537.36"},
                         {"Accept", "image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8"},
                         {"Sec-Fetch-Site", "cross-site"},
                         {"Sec-Fetch-Mode", "no-cors"},
                         {"Sec-Fetch-Dest", "image"},
                         {"Referer", "https://example.com/"},
                         {"Accept-Encoding", "gzip, deflate, br"},
                         {"Accept-Language", "es-ES,es;q=0.9"}};
  const H cross_fetch = {{"Origin", "https://example.com"}, {"Sec-Fetch-Site", "cross-site"},
                         {"Sec-Fetch-Mode", "cors"}, {"Sec-Fetch-Dest", "empty"}};
  const H same_site = {{"Sec-Fetch-Site", "same-site"}, {"Sec-Fetch-Mode", "no-cors"}, {"Sec-Fetch-Dest", "script"}};
  // The same machine on port 8766 is another origin than the context's 8765. With no Sec-Fetch
  // headers present, the decision has to come from Origin itself.
  const H foreign_origin_only = {{"Origin", "http://127.0.0.1:8766"}};
  const H null_origin = {{"Origin", "null"}};
  const H own_page_get = {{"Sec-Fetch-Site", "same-origin"}, {"Sec-Fetch-Mode", "cors"}, {"Sec-Fetch-Dest", "empty"},
                          {"Referer", "http://127.0.0.1:8765/"}};
  const H own_page_post = {{"Origin", "http://127.0.0.1:8765"}, {"Sec-Fetch-Site", "same-origin"},
                           {"Sec-Fetch-Mode", "cors"}, {"Sec-Fetch-Dest", "empty"}};
  const H own_page_localhost = {{"Origin", "http://localhost:8765"}, {"Sec-Fetch-Site", "same-origin"}};
  // For an address typed into the browser Sec-Fetch-Site is "none": no site started the request,
  // so it is accepted like a same-origin one.
  const H typed_address = {{"Sec-Fetch-Site", "none"}, {"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Dest", "document"}};
  struct Case { const char* name; const char* method; const char* target; H headers; unsigned status; };
  const Case cases[] = {
      {"image of another site", "GET", "/api/show", cross_image, 403},
      {"fetch of another site", "GET", "/api/metrics?lang=en", cross_fetch, 403},
      {"script of a sibling site", "GET", "/api/version", same_site, 403},
      {"form of another site", "POST", "/api/sessions/delete", cross_fetch, 403},
      {"another origin without fetch headers", "GET", "/api/version", foreign_origin_only, 403},
      {"opaque origin", "GET", "/api/version", null_origin, 403},
      {"own page reading", "GET", "/api/version", own_page_get, 200},
      {"own page posting", "POST", "/api/sessions/delete", own_page_post, 200},
      {"own page through localhost", "POST", "/api/sessions/delete", own_page_localhost, 200},
      {"address typed by the player", "GET", "/api/version", typed_address, 200},
      {"tools and the second start send neither", "GET", "/api/version", {}, 200},
      {"pages themselves are not refused", "GET", "/", cross_image, 200},
  };
  for (const auto& c : cases) {
    H headers = c.headers;
    // POST cases carry the right token, so a 403 among them is not a token refusal. The foreign
    // form post is refused even with the token, and the exact message below tells the two refusals
    // apart.
    if (std::string_view(c.method) == "POST") headers.insert(headers.begin(), {"X-Token", kToken});
    auto r = handle_request(make_request(c.method, c.target, headers), *ctx);
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.status == 403) {
      EXPECT_EQ(r.body, R"({"ok":false,"msg":"origen no permitido"})") << c.name;
    }
  }
}

// The game check comes before the consent check, and both come before the handler. The flags
// record whether a handler ran, since a refusal could otherwise be mistaken for a handler's own
// reply.
TEST(Router, GameRunningRefusesGuardedChangesBeforeConsent) {
  norvane::testing::ScratchDir dir;
  norvane::set_app_dir_for_tests(dir.path());
  bool fixed = false, gpu_called = false, clean_game = false;
  auto ctx = testing::make_context(8765, [&](RouteRegistry& r) {
    // Consent routes must be attached with a details function, or attach throws. /api/gpuoc below
    // is attached without one, so it is not a consent route.
    auto no_details = [](const RouteCall&) { return Json::object(); };
    r.attach(Method::Post, "/api/fix", no_details, [&](const RouteCall& c) {
      fixed = true;
      return c.json(Json{{"ok", true}});
    });
    r.attach(Method::Post, "/api/gpuoc", [&](const RouteCall& c) {
      gpu_called = true;
      return c.json(Json{{"ok", true}});
    });
    r.attach(Method::Post, "/api/slim/clean", no_details, [&](const RouteCall& c) {
      clean_game = c.game_running();
      return c.json(Json{{"ok", true}});
    });
  });
  // Written straight into the shared state; no server threads run in this test, so nothing reads
  // the snapshot at the same moment.
  ctx->engine_shared->snapshot = Json{{"game", {{"running", true}}}};

  // Refused whether a module answers the route or not.
  for (const char* path : {"/api/fix", "/api/slim/apply", "/api/optimize/apply", "/api/optimize/reapply_changed"}) {
    auto r = handle_request(post(path, R"({"accept":"2026-12-03"})"), *ctx);
    EXPECT_EQ(body_json(r)["game_running"], true) << path;
    // rfind with start 0 can match only at the beginning, so this is a "starts with" test; the
    // rest of the message is free to change.
    EXPECT_EQ(body_json(r)["msg"].get<std::string>().rfind("El juego está abierto", 0), 0u) << path;
  }
  EXPECT_FALSE(fixed);
  // The guard on /api/gpuoc depends on the action in the body: raising the power limit is refused
  // while the game runs, but going back to the default is let through.
  EXPECT_EQ(body_json(handle_request(post("/api/gpuoc", R"({"action":"power_max"})"), *ctx))["game_running"], true);
  EXPECT_FALSE(gpu_called);
  EXPECT_EQ(handle_request(post("/api/gpuoc", R"({"action":"power_default"})"), *ctx).body, R"({"ok":true})");
  EXPECT_TRUE(gpu_called);
  // Not guarded by the router: the handler gets the game state (after consent).
  handle_request(post("/api/slim/clean", R"({"accept":"2026-12-03"})"), *ctx);
  EXPECT_TRUE(clean_game);

  ctx->engine_shared->snapshot = Json{{"game", {{"running", false}}}};
  // With the game closed the same route gets one step further and stops at consent, because the
  // body has no "accept". Seeing the consent reply now, and the game refusal before, fixes the
  // order of the two checks.
  EXPECT_EQ(handle_request(post("/api/fix", "{}"), *ctx).body, norvane::dump_compact(need_consent_reply()));
  EXPECT_FALSE(fixed);
  norvane::set_app_dir_for_tests({});
}

// The consent line is written before the change runs, with the details its module reads.
TEST(Router, ConsentLineBeforeTheChange) {
  norvane::testing::ScratchDir dir;
  norvane::set_app_dir_for_tests(dir.path());
  const auto log = norvane::data_dir() / "aceptaciones.log";
  // Both lambdas append to this list, so its contents give the order of the calls. The handler
  // also looks for the log file at the moment it runs, which places the writing of the line before
  // the change.
  std::vector<std::string> order;
  auto ctx = testing::make_context(8765, [&](RouteRegistry& r) {
    r.attach(
        Method::Post, "/api/rwc_apply",
        [&](const RouteCall& c) {
          order.push_back("details");
          return Json{{"value", c.body.value("value", Json())}};
        },
        [&](const RouteCall& c) {
          order.push_back(norvane::fs::exists(log) ? "change after the line" : "change without a line");
          return c.json(Json{{"ok", false}, {"msg", "falló"}});
        });
  });
  EXPECT_EQ(body_json(handle_request(post("/api/rwc_apply", R"({"value":2})"), *ctx))["need_accept"], true);
  // Without consent even the details function is not called, so it may count on an accepted
  // request.
  EXPECT_TRUE(order.empty());
  EXPECT_FALSE(norvane::fs::exists(log)) << "a refused request writes nothing";
  handle_request(post("/api/rwc_apply", R"({"value":2,"accept":"2026-10-15"})"), *ctx);
  // The handler answers "ok":false, yet the line stays in the log: it records what the player
  // accepted, not whether the change worked.
  EXPECT_EQ(order, (std::vector<std::string>{"details", "change after the line"}));
  // One accepted request wrote one line, so the whole file parses as a single JSON value; the line
  // break at its end counts as white space.
  const auto line = norvane::parse_json_text(norvane::read_file_bytes(log).value_or("")).value_or(Json());
  // Neither lambda gives this text. The action name comes with the route, while "detalles" is what
  // the details function returned.
  EXPECT_EQ(line["accion"], "hilos de render");
  EXPECT_EQ(line["detalles"], (Json{{"value", 2}}));
  norvane::set_app_dir_for_tests({});
}

// Attaching is checked when the program starts: a wiring mistake cannot stay hidden.
TEST(Router, WiringFaultsAreRefusedAtStart) {
  // Each throw covers a different rule: a path that is not in the route table, a known path with
  // the wrong method, a consent route without details, and details given to a route that asks for
  // no consent.
  RouteRegistry r;
  auto answer = [](const RouteCall& c) { return c.json(Json::object()); };
  auto details = [](const RouteCall&) { return Json::object(); };
  EXPECT_THROW(r.attach(Method::Get, "/api/not-in-the-table", answer), std::logic_error);
  EXPECT_THROW(r.attach(Method::Post, "/api/version", answer), std::logic_error);
  EXPECT_THROW(r.attach(Method::Post, "/api/fix", answer), std::logic_error) << "consent route without details";
  EXPECT_THROW(r.attach(Method::Post, "/api/quit", details, answer), std::logic_error);
  // Must succeed, so it stands outside EXPECT_THROW. Only with this handler in place is the next
  // attach a duplicate.
  r.attach(Method::Get, "/api/home", answer);
  EXPECT_THROW(r.attach(Method::Get, "/api/home", answer), std::logic_error) << "a second handler";
}

TEST(Router, EnglishOnlyForExactlyEn) {
  // The handler always answers in Spanish; the translation is done to its reply afterwards. The
  // sentence is one the translation knows, since an unknown one would look the same in both
  // languages.
  auto ctx = testing::make_context(8765, sessions_answer([] { return Json{{"msg", "No había sesiones que liberar."}}; }));
  struct Case { std::vector<HttpHeader> headers; bool english; };
  // Case is ignored in both the header name and the value, but the value must be exactly two
  // letters long: "en-US", "eng" and "en " all stay Spanish.
  const Case cases[] = {
      {{{"X-Lang", "en"}}, true},   {{{"x-lang", "EN"}}, true},  {{{"X-LANG", "En"}}, true},
      {{{"X-Lang", "en-US"}}, false}, {{{"X-Lang", "eng"}}, false}, {{{"X-Lang", "en "}}, false},
      {{{"X-Langs", "en"}}, false}, {{}, false},
  };
  for (const auto& c : cases) {
    auto r = handle_request(make_request("GET", "/api/sessions", c.headers), *ctx);
    const std::string msg = body_json(r)["msg"];
    // Asks only whether the text changed, so a rewording of the English sentence does not break
    // the test.
    EXPECT_EQ(msg != "No había sesiones que liberar.", c.english) << (c.headers.empty() ? "" : c.headers[0].value);
  }
  // Pages are never translated.
  EXPECT_EQ(reply_bytes(handle_request(make_request("GET", "/", {{"X-Lang", "en"}}), *ctx)), ctx->index_page.text());
}

// The player's choice is kept in the settings and read by the engine; a metrics poll in either
// language leaves it as it is.
TEST(Router, TheLanguageIsThePlayersChoiceNotThePagesPoll) {
  norvane::testing::ScratchDir dir;
  auto ctx = testing::make_context();
  // Points the settings at the scratch folder before the first choice; /api/lang saves to this
  // path, as the read of the file below confirms.
  ctx->engine_shared->settings_path = (dir.path() / "ajustes.json").string();
  const auto choose = [&](const char* lang) {
    return body_json(handle_request(testing::post("/api/lang", Json{{"lang", lang}}.dump()), *ctx));
  };
  EXPECT_EQ(choose("en"), (Json{{"ok", true}, {"lang", "en"}}));
  EXPECT_TRUE(player_english(ctx->engine_shared));
  EXPECT_EQ(norvane::read_json_file(dir.path() / "ajustes.json").value_or(Json())["lang"], "en");
  handle_request(make_request("GET", "/api/metrics"), *ctx);
  EXPECT_TRUE(player_english(ctx->engine_shared)) << "a Spanish poll";
  EXPECT_EQ(choose("es")["ok"], true);
  handle_request(make_request("GET", "/api/metrics?tab=a%20b", {{"X-Lang", "en"}}), *ctx);
  EXPECT_FALSE(player_english(ctx->engine_shared)) << "an English poll";
  // Stricter than the X-Lang header: "EN" works there but is refused here. After each wrong value
  // the earlier choice, Spanish, must still stand.
  for (const char* wrong : {"EN", "fr", ""}) {
    EXPECT_EQ(choose(wrong), (Json{{"ok", false}})) << wrong;
    EXPECT_FALSE(player_english(ctx->engine_shared)) << wrong;
  }
}

TEST(Router, HandlerFailureAnswersThatRequestOnly) {
  norvane::testing::ScratchDir dir;  // the failure is logged: into a scratch data folder
  norvane::set_app_dir_for_tests(dir.path());
  // The explicit return type is needed because the body only throws. Without it the lambda would
  // return void and could not be turned into a function that returns Json.
  auto ctx = testing::make_context(8765, sessions_answer([]() -> Json { throw std::runtime_error("roto"); }));
  auto r = handle_request(make_request("GET", "/api/sessions"), *ctx);
  EXPECT_EQ(r.status, 500u);
  EXPECT_EQ(body_json(r)["ok"], false);
  EXPECT_EQ(handle_request(make_request("GET", "/api/version"), *ctx).status, 200u);
}

// ---- Query helpers -----------------------------------------------------------------------------

TEST(QueryHelpers, QueryParam) {
  // The first match wins and empty parts between ampersands are skipped, so "&lang=en&&lang=es"
  // gives "en". A key without "=" gives an empty string, while an absent key gives no value. The
  // split is at the first "=", so "a=1=2" gives "1=2". The value comes back undecoded: "%2F" stays
  // as it is until percent_decode is called.
  struct Case { const char* url; const char* key; std::optional<std::string> value; };
  const Case cases[] = {
      {"/x?&lang=en&&lang=es", "lang", "en"},
      {"/x?lang", "lang", ""},
      {"/x?LANG=en", "lang", std::nullopt},
      {"/x", "lang", std::nullopt},
      {"/x?a=1=2", "a", "1=2"},
      {"/x?a=%2F", "a", "%2F"},
      {"/x?b=1&a=", "a", ""},
      {"/x?ab=1", "a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(query_param(c.url, c.key), c.value) << c.url;
}

// An escape that is not two readable characters is kept as text, so a bad one never fails the
// request. "%+5" gives byte 5 because the pair is read as a signed hex number. Decoded bytes that
// are not UTF-8 become the replacement character, as with "%ff".
TEST(QueryHelpers, PercentDecode) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"a%2Fb", "a/b"}, {"a+b", "a b"}, {"%zz", "%zz"}, {"x%4", "x%4"}, {"%", "%"}, {"%+5", "\x05"},
      {"%C3%B1", "ñ"},  {"%ff", "\xEF\xBF\xBD"}, {"%41%42", "AB"}, {"100%", "100%"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(QueryHelpers, NumbersAndFlags) {
  // The two parsers differ on a leading plus: the 32-bit one takes "+42", the 64-bit one refuses
  // "+1". Both accept their largest value and refuse the next one up instead of wrapping around to
  // 0.
  EXPECT_EQ(parse_u32_text("+42"), 42u);
  EXPECT_EQ(parse_u32_text("4294967295"), 4294967295u);
  for (const char* bad : {"", "+", "4294967296", "1a", "-1", " 1"}) EXPECT_EQ(parse_u32_text(bad), std::nullopt) << bad;
  EXPECT_EQ(parse_u64_text("18446744073709551615"), 18446744073709551615ull);
  for (const char* bad : {"", "+1", "18446744073709551616", "1.0"}) EXPECT_EQ(parse_u64_text(bad), std::nullopt) << bad;
  EXPECT_TRUE(query_flag("/x?refresh=1", "refresh"));
  // A flag is on only for the exact text "1". The value is not percent-decoded first, so "1%20" is
  // off, and "true" or "01" do not count either.
  for (const char* url : {"/x?refresh=true", "/x?refresh=01", "/x?refresh=1%20", "/x"})
    EXPECT_FALSE(query_flag(url, "refresh")) << url;
  // The body helpers do not convert types: the number 5 is not text, and the number 1 is not a
  // true flag.
  EXPECT_EQ(body_text(Json{{"id", 5}}, "id"), std::nullopt);
  EXPECT_FALSE(body_flag(Json{{"on", 1}}, "on"));
  EXPECT_TRUE(body_flag(Json{{"on", true}}, "on"));
}

// The type depends on what follows the last dot, without regard to case. A name with no dot counts
// as an extension itself, so "png" is an image, while "noext." has an empty extension and falls
// back to the general binary type.
TEST(QueryHelpers, MimeTypes) {
  struct Case { const char* name; const char* type; };
  const Case cases[] = {
      {"a.png", "image/png"}, {"A.PNG", "image/png"}, {"f.ico", "image/x-icon"}, {"s.svg", "image/svg+xml"},
      {"p.jpg", "image/jpeg"}, {"p.JPEG", "image/jpeg"}, {"w.webp", "image/webp"},
      {"m.js", "text/javascript; charset=utf-8"}, {"x.gif", "application/octet-stream"},
      {"png", "image/png"}, {"noext.", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_for_extension(c.name), c.type) << c.name;
}

// ---- Images ------------------------------------------------------------------------------------

TEST(Images, NamesAndFiles) {
  norvane::testing::ScratchDir dir;
  norvane::set_app_dir_for_tests(dir.path());
  norvane::testing::write_file(dir.path() / "ui" / "img" / "LOGO.PNG", "png-bytes");
  // A real file one folder above ui/img. A path that climbed out would find it and answer
  // "secret", so the refusals below are not just the result of a missing file.
  norvane::testing::write_file(dir.path() / "ui" / "secret.txt", "secret");
  std::filesystem::create_directories(dir.path() / "ui" / "img" / "sub");
  testing::vouch_for(dir.path(), {"ui/img/LOGO.PNG"});
  auto ctx = testing::make_context();
  const std::string refused = R"({"error":"no encontrado"})";
  // Covers empty names, separators plain and encoded, dot names, a folder, a file that does not
  // exist and Windows device names. Windows reserves names such as NUL and COM1 even with an
  // extension, so nul.png would open the device and not a file.
  for (const char* path : {"/img/", "/img/a/b.png", "/img/..%2Fsecret.txt", "/img/..", "/img/a\\b.png",
                           "/img/x..png", "/img/missing.png", "/img/CON", "/img/nul.png", "/img/com1.txt",
                           "/img/LPT9", "/img/a:b.png", "/img/%2e%2e", "/img/.", "/img/...", "/img/sub"}) {
    auto r = handle_request(make_request("GET", path), *ctx);
    // A refused image is answered with 200 and an error object, unlike an unknown page, which is a
    // 404.
    EXPECT_EQ(r.status, 200u) << path;
    EXPECT_EQ(r.body, refused) << path;
  }
  auto r = handle_request(make_request("GET", "/img/LOGO.PNG?v=2"), *ctx);
  EXPECT_EQ(r.body, "png-bytes");
  EXPECT_EQ(header_of(r, "Content-Type"), "image/png");
  EXPECT_EQ(header_of(r, "Cache-Control"), "no-store");
  EXPECT_TRUE(image_name_allowed("firma_print-2.webp"));
  // Begins with the letters of the device name CON but is an ordinary name; the rule compares the
  // whole part before the dot.
  EXPECT_TRUE(image_name_allowed("console.png"));
  EXPECT_FALSE(image_name_allowed("ñ.png"));
  norvane::set_app_dir_for_tests({});
}

// Elevated, an image is served only as the release's own bytes: one planted or changed in ui/img
// answers as a missing one. Unelevated the player's own rights read it anyway.
TEST(Images, ElevatedOnlyTheReleasesOwn) {
  testing::AccountsApart system;
  norvane::testing::ScratchDir dir;
  norvane::set_app_dir_for_tests(dir.path());
  norvane::set_process_system_for_tests(&system);
  norvane::testing::write_file(dir.path() / "ui" / "img" / "logo.png", "png-bytes");
  // Called after logo.png is written and naming only that file. It fixes the contents as well as
  // the name: planted.png is not served, and logo.png stops being served once its bytes change
  // below.
  testing::vouch_for(dir.path(), {"ui/img/logo.png"});
  norvane::testing::write_file(dir.path() / "ui" / "img" / "planted.png", "<svg onload=...>");
  auto ctx = testing::make_context();
  EXPECT_EQ(handle_request(make_request("GET", "/img/logo.png"), *ctx).body, "png-bytes");
  EXPECT_EQ(handle_request(make_request("GET", "/img/planted.png"), *ctx).body, R"({"error":"no encontrado"})");
  norvane::testing::write_file(dir.path() / "ui" / "img" / "logo.png", "changed");
  EXPECT_EQ(handle_request(make_request("GET", "/img/logo.png"), *ctx).body, R"({"error":"no encontrado"})");
  system.elevated = false;
  EXPECT_EQ(handle_request(make_request("GET", "/img/planted.png"), *ctx).body, "<svg onload=...>");
  // system is a local variable, so the process-wide pointer to it is cleared before the test
  // returns.
  norvane::set_process_system_for_tests(nullptr);
  norvane::set_app_dir_for_tests({});
}

// ---- The real server over loopback -------------------------------------------------------------

TEST(Server, KeepAliveAndHeaders) {
  RunningServer srv;
  HttpClient client(srv.port());
  // The client does not reconnect by itself, so three answers in a row show that one connection
  // served them. The 405 and 404 that follow use it too: an error reply does not end the
  // connection.
  for (int i = 0; i < 3; ++i) {
    auto r = client.request("GET", "/api/version");
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, R"({"version":"2.3.114","engine":"norvane"})");
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
    EXPECT_TRUE(r.has_header("Date"));
    EXPECT_TRUE(r.keep_alive);
  }
  EXPECT_EQ(client.request("HEAD", "/").status, 405u);
  EXPECT_EQ(client.request("GET", "/abc").status, 404u);
  auto p = client.request("POST", "/api/zzz", {{"x-TOKEN", kToken}}, "{}");
  EXPECT_EQ(norvane::parse_json_text(p.body).value_or(Json())["path"], "/api/zzz");
  // Written by hand: the blank after the token reaches the router as sent.
  const std::string t = testing::raw_exchange(
      srv.port(), "POST /api/zzz HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Token: " + std::string(kToken) +
                      " \r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
  // Compares the start of the reply with the status line. The token differs from the right one
  // only by the blank after it, so this refusal shows that the server does not trim header values
  // before the router sees them.
  EXPECT_EQ(t.rfind("HTTP/1.1 403", 0), 0u) << t;
  EXPECT_NE(t.find(R"({"ok":false,"msg":"token inválido"})"), std::string::npos);
  auto host = client.request("GET", "/", {{"Host", "attacker.example"}}, "", false);
  EXPECT_EQ(host.status, 403u);
}

TEST(Server, Http10WithoutKeepAliveIsClosedAtOnce) {
  RunningServer srv;
  // The server closes the connection after its reply; one kept open would leave the reader
  // waiting until its own time-out and closing it itself.
  bool closed = false;
  const std::string reply = testing::raw_exchange(srv.port(), "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", 30s, &closed);
  EXPECT_TRUE(closed) << "the connection stayed open after the reply";
  // The reply line names the version of the request, 1.0, and not the server's usual 1.1.
  EXPECT_EQ(reply.rfind("HTTP/1.0 200", 0), 0u) << reply;
  EXPECT_NE(reply.find("Tervalune"), std::string::npos);
}

TEST(Server, ExpectContinueAndChunkedBodies) {
  Json seen;
  RunningServer srv(nullptr, {}, echo_body_into(seen));
  // Ends without the blank line that closes the headers, so each exchange below can add its own
  // headers for the body.
  const std::string head = "POST /api/sessions/delete HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Token: " + std::string(kToken) +
                           "\r\nConnection: close\r\n";
  // Two chunks of 5 and 2 bytes, {"a": and 1}, then the empty chunk that ends the body. The
  // handler must see them joined as {"a":1}, though the cut falls in the middle of the object.
  std::string reply = testing::raw_exchange(
      srv.port(), head + "Transfer-Encoding: chunked\r\n\r\n5\r\n{\"a\":\r\n2\r\n1}\r\n0\r\n\r\n");
  EXPECT_NE(reply.find("{\"ok\":true}"), std::string::npos) << reply;
  // A worker thread writes seen before it builds the reply, so it is read here only after the
  // reply has arrived.
  EXPECT_EQ(seen, (Json{{"a", 1}}));

  // A client that waits for 100 (Continue) before it sends the body.
  boost::asio::io_context io;
  boost::beast::tcp_stream s(io);
  s.connect({boost::asio::ip::make_address_v4("127.0.0.1"), srv.port()});
  s.expires_after(5s);
  boost::asio::write(s, boost::asio::buffer(head + "Expect: 100-continue\r\nContent-Length: 7\r\n\r\n"));
  char buf[256];
  // Reads before the body is sent. A server that waited for the 7 declared bytes first would leave
  // both sides waiting for each other.
  const std::size_t n = s.read_some(boost::asio::buffer(buf));
  EXPECT_EQ(std::string(buf, n).rfind("HTTP/1.1 100 Continue", 0), 0u);
  boost::asio::write(s, boost::asio::buffer(std::string("{\"b\":2}")));
  boost::beast::flat_buffer fb;
  boost::beast::http::response<boost::beast::http::string_body> res;
  // read_some has already taken the interim 100 reply off the socket, so the parser starts at the
  // final response.
  boost::beast::http::read(s, fb, res);
  EXPECT_EQ(res.body(), R"({"ok":true})");
  EXPECT_EQ(seen, (Json{{"b", 2}}));
}

TEST(Server, OverLongBodyIsRefusedAndClosesTheConnection) {
  Json seen = "unset";
  RunningServer srv(nullptr, {}, echo_body_into(seen));
  HttpClient client(srv.port());
  // The text around the padding takes 10 bytes, 8 in front and 2 behind, so this body is 10 bytes
  // over the limit.
  std::string big = "{\"pad\":\"" + std::string(kMaxBodyBytes, 'x') + "\"}";
  auto r = client.request("POST", "/api/sessions/delete", {{"X-Token", kToken}}, big);
  EXPECT_EQ(r.status, 413u);
  EXPECT_EQ(norvane::parse_json_text(r.body).value_or(Json())["ok"], false);
  EXPECT_EQ(seen, "unset");
  // The server stops reading an overlong body, so what is left of it could be taken for the next
  // request. Closing the connection prevents that, and the next request on this client must
  // therefore throw.
  EXPECT_FALSE(r.keep_alive);
  EXPECT_THROW(client.request("GET", "/api/version"), boost::system::system_error);

  // Just under the limit is read whole.
  HttpClient second(srv.port());
  // With the same 10 bytes around it, padding of the limit less 12 gives a body 2 bytes under the
  // limit. A new client is needed because the first one's connection is closed.
  std::string fits = "{\"pad\":\"" + std::string(kMaxBodyBytes - 12, 'y') + "\"}";
  ASSERT_LE(fits.size(), kMaxBodyBytes);
  second.request("POST", "/api/sessions/delete", {{"X-Token", kToken}}, fits);
  EXPECT_EQ(seen["pad"].get<std::string>().size(), kMaxBodyBytes - 12);
}

// Back to point 1 sent with a declared length above the limit, or with a trailing comma, used to
// run as point 0 and undo everything. Now both are refused on the wire and nothing is undone.
TEST(Server, CutOrBrokenRevertBodiesUndoNothing) {
  norvane::testing::ScratchDir dir;
  norvane::set_app_dir_for_tests(dir.path());
  history_reset_for_tests();
  // Two events give an active count of 2, so undoing everything (0) can be told apart from going
  // back to point 1 (1).
  for (const char* title : {"uno", "dos"}) {
    history_begin_event(title, "correccion");
    history_add_item(Json{{"k", "demo"}});
    history_end_event();
  }
  RunningServer srv(nullptr, {}, [](RouteRegistry& r) {
    AppContext app = make_app_context();
    // app ends when this wiring function returns, so the route holds its own copy of change_kinds
    // instead of a reference into app.
    r.attach(Method::Post, "/api/history/revert", [kinds = app.change_kinds](const RouteCall& c) {
      return c.json(revert_history(c.body, *kinds, false));
    });
  });
  const std::string host = "Host: 127.0.0.1:" + std::to_string(srv.port()) + "\r\n";
  const std::string head = "POST /api/history/revert HTTP/1.1\r\n" + host + "X-Token: " + kToken + "\r\n";
  // Declares 5,000,000 bytes but sends 11. The reply has to come from the declared length alone,
  // since the remaining bytes never arrive; a server that waited for them would run into the 4
  // second limit.
  const std::string declared = testing::raw_exchange(srv.port(), head + "Content-Length: 5000000\r\n\r\n{\"point\":1}",
                                                     std::chrono::milliseconds(4000));
  EXPECT_EQ(declared.rfind("HTTP/1.1 413", 0), 0u) << declared.substr(0, 60);
  EXPECT_NE(declared.find("demasiado grande"), std::string::npos);
  // The length of 12 matches the text exactly, so the body arrives whole and the 400 is due to the
  // comma alone.
  const std::string comma = testing::raw_exchange(
      srv.port(), head + "Content-Length: 12\r\nConnection: close\r\n\r\n{\"point\":1,}");
  EXPECT_EQ(comma.rfind("HTTP/1.1 400", 0), 0u) << comma.substr(0, 60);
  EXPECT_EQ(api_history(false)["active"], 2) << "nothing was undone";

  HttpClient client(srv.port());
  // The same request in proper form does work and leaves one active event. Without this step the
  // count of 2 above could also mean that the route never undoes anything.
  const auto r = client.request("POST", "/api/history/revert", {{"X-Token", kToken}}, R"({"point":1})");
  EXPECT_EQ(norvane::parse_json_text(r.body).value_or(Json())["active"], 1);
  history_reset_for_tests();
  norvane::set_app_dir_for_tests({});
}

TEST(Server, OversizedHeaderCostsOnlyItsSocket) {
  RunningServer srv;
  const std::string reply = testing::raw_exchange(
      srv.port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(64 * 1024, 'a') + "\r\n\r\n");
  // Either a refusal or a bare close is acceptable here; what matters is that the page is not
  // served. The new client then shows that the server still accepts connections.
  EXPECT_EQ(reply.find("200 OK"), std::string::npos);
  HttpClient client(srv.port());
  EXPECT_EQ(client.request("GET", "/api/version").status, 200u);
}

// A route that holds its worker until released.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  // Counts entries and does not go down when a handler leaves, so after nine requests it reads 9
  // even though at most eight were inside together.
  int inside = 0;
  bool open = false;
  Json enter() {
    std::unique_lock g(m);
    ++inside;
    // Wakes everyone because handlers and the test wait on the same variable; notify_one could
    // wake another handler and leave the test asleep.
    cv.notify_all();
    // The condition is checked before sleeping, so a handler that enters after release() passes
    // straight through.
    cv.wait(g, [&] { return open; });
    return Json{{"ok", true}};
  }
  // Returns false when fewer than n handlers have entered within the limit, so a stuck server
  // fails the test instead of hanging it.
  bool wait_inside(int n, std::chrono::milliseconds limit) {
    std::unique_lock g(m);
    return cv.wait_for(g, limit, [&] { return inside >= n; });
  }
  int count() {
    std::lock_guard g(m);
    return inside;
  }
  void release() {
    {
      // open changes under the lock, so a handler cannot check it, find it false and then miss the
      // wake-up that follows.
      std::lock_guard g(m);
      open = true;
    }
    cv.notify_all();
  }
};

TEST(Server, EightWorkersAndTheNinthRequestWaits) {
  Gate gate;
  RunningServer srv(nullptr, {}, sessions_answer([&] { return gate.enter(); }));
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  for (int i = 0; i < 9; ++i)
    clients.emplace_back([&] {
      HttpClient c(srv.port());
      if (c.request("GET", "/api/sessions").body == R"({"ok":true})") ++answered;
    });
  ASSERT_TRUE(gate.wait_inside(8, 10s));
  // The eight workers are known to be busy by now; the pause gives the ninth request time to
  // arrive. It must then be found in the queue (1) and not inside a handler (still 8).
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(gate.count(), 8);
  EXPECT_EQ(srv.server().queued(), 1u);
  // Other requests still reach the queue; they wait like the ninth.
  gate.release();
  for (auto& t : clients) t.join();
  EXPECT_EQ(answered.load(), 9);
  // The ninth request entered once a worker was free and found the gate already open.
  EXPECT_EQ(gate.count(), 9);
}

TEST(Server, IdleConnectionsHoldNoWorker) {
  RunningServer srv;
  std::vector<std::unique_ptr<HttpClient>> idle;
  // Twenty connections are more than twice the eight workers, so holding one worker per connection
  // would leave none for the next client. The even ones have had a reply and are being kept alive;
  // the odd ones have sent nothing.
  for (int i = 0; i < 20; ++i) {
    idle.push_back(std::make_unique<HttpClient>(srv.port()));
    if (i % 2 == 0) idle.back()->request("GET", "/api/version");  // kept alive after a reply
  }
  // A client that sent half a request and went silent.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket half(io);
  half.connect({boost::asio::ip::make_address_v4("127.0.0.1"), srv.port()});
  // Stops inside the header name: "Ho" here and "st:" further down join to make "Host:". The
  // server has to keep the partial header while it serves others.
  boost::asio::write(half, boost::asio::buffer(std::string("GET /api/version HTTP/1.1\r\nHo")));

  HttpClient ninth(srv.port());
  EXPECT_EQ(ninth.request("GET", "/api/version").status, 200u);
  // Answered while the others still wait: the half request is still open and ends now with its
  // answer (a ninth that had waited for it would come only after its time-out had closed it), and
  // the idle ones are still usable.
  const std::string end_of_half = "st: 127.0.0.1:" + std::to_string(srv.port()) + "\r\nConnection: close\r\n\r\n";
  boost::asio::write(half, boost::asio::buffer(end_of_half));
  std::string rest;
  boost::system::error_code ec;
  // "Connection: close" makes the server end the stream after its reply, and this read runs until
  // then. The end of the stream arrives in ec, where the overload without it would throw.
  boost::asio::read(half, boost::asio::dynamic_buffer(rest), ec);
  EXPECT_EQ(rest.rfind("HTTP/1.1 200", 0), 0u) << rest;
  EXPECT_EQ(idle[0]->request("GET", "/api/version").status, 200u);
}

TEST(Server, ClientGoneBeforeItsReplyCostsNoWorker) {
  Gate gate, second;
  // Atomic because workers read the pointer in the handler while the test thread switches it to
  // the second gate.
  std::atomic<Gate*> current{&gate};
  RunningServer srv(nullptr, {}, sessions_answer([&] { return current.load()->enter(); }));
  {
    // Eight requests whose clients leave while their handlers run.
    boost::asio::io_context io;
    // Declared after io so that the sockets are destroyed first. Leaving this block closes all
    // eight while their handlers are still held in the gate.
    std::vector<std::unique_ptr<boost::beast::tcp_stream>> gone;
    for (int i = 0; i < 8; ++i) {
      gone.push_back(std::make_unique<boost::beast::tcp_stream>(io));
      gone.back()->connect({boost::asio::ip::make_address_v4("127.0.0.1"), srv.port()});
      boost::asio::write(*gone.back(),
                         boost::asio::buffer(std::string("GET /api/sessions HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
    }
    // Without this wait the sockets could close before their requests reached a handler, and the
    // test would not exercise a client leaving in the middle of one.
    ASSERT_TRUE(gate.wait_inside(8, 10s));
  }
  gate.release();
  // Every worker is free again: eight new slow requests all run at once.
  current = &second;
  std::vector<std::thread> clients;
  for (int i = 0; i < 8; ++i)
    clients.emplace_back([&] {
      HttpClient c(srv.port());
      c.request("GET", "/api/sessions");
    });
  // Reaching 8 takes all eight workers, so one still tied to a lost client would leave the count
  // at 7 until the time limit. EXPECT and not ASSERT, so that the release and the joins below
  // still run after a failure.
  EXPECT_TRUE(second.wait_inside(8, 10s));
  second.release();
  for (auto& t : clients) t.join();
}

TEST(Server, QuitRepliesBeforeTheQuitRuns) {
  // Declared before the server because its quit callback uses all three, on a thread other than
  // the test's.
  std::mutex m;
  std::condition_variable cv;
  bool quit = false;
  RunningServer srv([&] {
    std::lock_guard g(m);
    quit = true;
    cv.notify_all();
  });
  HttpClient client(srv.port());
  auto r = client.request("POST", "/api/quit", {{"X-Token", kToken}});
  EXPECT_EQ(r.body, R"({"ok":true})");
  std::unique_lock g(m);
  // The flag is checked before waiting, so a quit that ran between the reply and this line is
  // still seen.
  EXPECT_TRUE(cv.wait_for(g, 5s, [&] { return quit; }));
}

// ---- Shared replies: the metrics of one snapshot, the pages ------------------------------------

// The reading of a gzip stream the page's compressed form must satisfy: zlib's where it is
// installed (Linux); on Windows the program's own reader, which the Linux tests hold to zlib's.
std::optional<std::string> gunzip_reference(std::string_view bytes) {
#ifndef _WIN32
  // For zlib, 15 is the largest window and adding 16 asks for a gzip header and trailer instead of
  // zlib's own.
  auto r = norvane::testing::zlib_read(bytes, 16 + 15);
  // The stream must account for all the bytes. Anything left over gives no value, which compares
  // unequal to the page and fails the caller's check.
  if (r.used != bytes.size()) return std::nullopt;
  return std::move(r.bytes);
#else
  auto r = gzip_decompress(bytes);
  return r ? std::optional<std::string>(std::move(*r)) : std::nullopt;
#endif
}

// The number n tells one publish from the next. The message has a translation, so the two
// languages differ; the float 16.0 beside the integer 16 and the accented text make a change in
// how values are written show up.
Json metrics_snapshot(int n) {
  return Json{{"n", n}, {"msg", "No había sesiones que liberar."}, {"x", 16.0}, {"y", 16}, {"s", "año"}};
}

TEST(Router, MetricsPollsOfOneSnapshotShareOneTextPerLanguage) {
  auto ctx = make_context_with_page("");
  publish_snapshot(*ctx->engine_shared, metrics_snapshot(1));
  auto get = [&](bool english, const char* target = "/api/metrics?tab=live") {
    return handle_request(make_request("GET", target, english ? std::vector<HttpHeader>{{"X-Lang", "en"}} : std::vector<HttpHeader>{}), *ctx);
  };
  // The order matters for the tab check below. The third poll names "captures", but the fourth
  // goes back to the default target, so the last tab stamped is "live".
  const auto es1 = get(false), en1 = get(true), es2 = get(false, "/api/metrics?tab=captures"), en2 = get(true);
  // The bytes of today's reply: the compact text of the snapshot, translated for English.
  const std::string es_text = norvane::dump_compact(metrics_snapshot(1));
  const std::string en_text = norvane::dump_compact(translate_json_value(metrics_snapshot(1)));
  ASSERT_NE(es_text, en_text);
  EXPECT_EQ(reply_bytes(es1), es_text);
  EXPECT_EQ(reply_bytes(en1), en_text);
  EXPECT_EQ(header_of(es1, "Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(header_of(es1, "Cache-Control"), "no-store");
  // Written once per language: later polls share the first poll's bytes.
  ASSERT_TRUE(es1.shared_body && en1.shared_body);
  EXPECT_EQ(es1.shared_body, es2.shared_body);
  EXPECT_EQ(en1.shared_body, en2.shared_body);
  {
    // ui_tab is read under keepalive_lock, the lock that goes with this part of the engine's
    // shared state.
    std::lock_guard g(ctx->engine_shared->keepalive_lock);
    EXPECT_EQ(ctx->engine_shared->ui_tab, "live");
  }
  get(false, "/api/metrics?tab=captures");
  {
    std::lock_guard g(ctx->engine_shared->keepalive_lock);
    EXPECT_EQ(ctx->engine_shared->ui_tab, "captures");  // a poll answered from the shared text still stamps its tab
  }
  // The next publish is served at the next poll, even one of equal content.
  publish_snapshot(*ctx->engine_shared, metrics_snapshot(2));
  EXPECT_EQ(reply_bytes(get(false)), norvane::dump_compact(metrics_snapshot(2)));
  EXPECT_EQ(reply_bytes(get(true)), norvane::dump_compact(translate_json_value(metrics_snapshot(2))));
  const auto before = get(false).shared_body;
  publish_snapshot(*ctx->engine_shared, metrics_snapshot(2));
  // The contents are equal, so the difference can only be in the buffer itself: the shared text
  // belongs to one publish and is not looked up by content.
  EXPECT_NE(get(false).shared_body, before);
}

TEST(Router, MainPageIsGzipForClientsThatTakeIt) {
  std::string page = "<!doctype html><title>Tervalune</title><script>const token='" + std::string(kToken) + "';";
  // Only 97 different calls repeated over 4000 rounds, so the page compresses far below the
  // quarter of its size that is required later.
  for (int i = 0; i < 4000; ++i) page += "f(" + std::to_string(i % 97) + ");";
  page += "</script>";
  auto ctx = make_context_with_page(page);
  struct Case { const char* name; std::optional<const char*> accept; bool gzip; };
  // Coding names ignore case and must match whole, so "gzipped" does not count. A weight of 0 is a
  // refusal, also when written 0.000, and an entry that names gzip outranks "*": "*, gzip;q=0"
  // gets the plain page.
  const Case cases[] = {
      {"a browser's list", "gzip, deflate, br, zstd", true},
      {"capital letters, no blanks", "GZIP", true},
      {"a weight", "deflate;q=1, gzip;q=0.5", true},
      {"the old name", "x-gzip", true},
      {"any coding", "*", true},
      {"no header", std::nullopt, false},
      {"empty", "", false},
      {"identity only", "identity", false},
      {"another coding", "br, deflate", false},
      {"refused by weight", "gzip;q=0", false},
      {"refused by weight 0.000", "gzip; q=0.000, identity", false},
      {"refused by name over any", "*, gzip;q=0", false},
      {"a name that only contains it", "gzipped", false},
  };
  for (const auto& c : cases) {
    std::vector<HttpHeader> headers;
    // No header and an empty header are different requests, hence the optional value; both must
    // get the plain page.
    if (c.accept) headers.push_back({"Accept-Encoding", *c.accept});
    for (const char* target : {"/", "/index.html"}) {
      const auto r = handle_request(make_request("GET", target, headers), *ctx);
      EXPECT_EQ(r.status, 200u) << c.name;
      EXPECT_EQ(header_of(r, "Content-Type"), "text/html; charset=utf-8") << c.name;
      // Sent with the plain form too, because a cache that stored either form needs to know that
      // the choice depends on Accept-Encoding.
      EXPECT_EQ(header_of(r, "Vary"), "Accept-Encoding") << c.name;
      EXPECT_EQ(header_of(r, "Content-Encoding"), c.gzip ? "gzip" : "") << c.name;
      if (c.gzip) {
        EXPECT_LT(reply_bytes(r).size(), page.size() / 4) << c.name;
        EXPECT_EQ(gunzip_reference(reply_bytes(r)), page) << c.name;
      } else {
        EXPECT_EQ(reply_bytes(r), page) << c.name;
      }
    }
  }
  // Every reply of one form shares one buffer: nothing is compressed or copied per request.
  const std::vector<HttpHeader> gz = {{"Accept-Encoding", "gzip"}};
  EXPECT_EQ(handle_request(make_request("GET", "/", gz), *ctx).shared_body,
            handle_request(make_request("GET", "/index.html", gz), *ctx).shared_body);
  EXPECT_EQ(handle_request(make_request("GET", "/"), *ctx).shared_body,
            handle_request(make_request("GET", "/"), *ctx).shared_body);
  // A page too small to gain from compression is sent as it is, to every client.
  auto small = make_context_with_page("<title>x</title>");
  const auto r = handle_request(make_request("GET", "/", gz), *small);
  EXPECT_EQ(reply_bytes(r), "<title>x</title>");
  EXPECT_EQ(header_of(r, "Content-Encoding"), "");
}

// Through the real server: the shared bytes reach the client whole, with their length, on a
// connection that goes on serving.
TEST(Server, SharedRepliesGoOutWhole) {
  std::string page = "<!doctype html><title>Tervalune</title>";
  // Gives a page of about 349,000 bytes, far more than one TCP segment, so a reply cut short after
  // a partial write would show.
  for (int i = 0; i < 30000; ++i) page += "<p>" + std::to_string(i) + "</p>";
  RunningServer srv(nullptr, page);
  publish_snapshot(srv.engine(), metrics_snapshot(3));
  HttpClient client(srv.port());
  // The rounds switch between plain, compressed and JSON replies on one connection. A wrong length
  // in one of them would shift the start of the next and break its parsing.
  for (int round = 0; round < 3; ++round) {
    auto plain = client.request("GET", "/");
    EXPECT_EQ(plain.body, page);
    auto packed = client.request("GET", "/", {{"Accept-Encoding", "gzip, deflate"}});
    EXPECT_EQ(packed.header("Content-Encoding"), "gzip");
    EXPECT_EQ(packed.header("Content-Length"), std::to_string(packed.body.size()));
    EXPECT_EQ(gunzip_reference(packed.body), page);
    auto metrics = client.request("GET", "/api/metrics?tab=live");
    EXPECT_EQ(metrics.body, norvane::dump_compact(metrics_snapshot(3)));
    EXPECT_TRUE(metrics.keep_alive);
  }
}

// ---- Framing and the other safety headers --------------------------------------------------------

TEST(Router, PagesRefuseFramesAndEveryReplyCarriesTheSafetyHeaders) {
  auto ctx = testing::make_context(8765, [](RouteRegistry& r) {
    // These two handlers name no framing header themselves, so the DENY expected for them below
    // has to be added by the shared code.
    r.attach(Method::Get, "/manual", [](const RouteCall&) { return respond_bytes("<h1>Manual</h1>", "text/html; charset=utf-8", 200); });
    r.attach(Method::Get, "/report", [](const RouteCall&) { return respond_bytes("<h1>Informe</h1>", "text/html; charset=utf-8", 200); });
  });
  struct Case { const char* name; HttpRequest request; bool page; unsigned status; };
  const Case cases[] = {
      {"main page", make_request("GET", "/"), true, 200},
      {"main page by name", make_request("GET", "/index.html?x=1"), true, 200},
      {"main page, gzip", make_request("GET", "/", {{"Accept-Encoding", "gzip"}}), true, 200},
      {"overlay page", make_request("GET", "/overlay?win=1"), true, 200},
      {"overlay page by name", make_request("GET", "/overlay.html"), true, 200},
      {"manual", make_request("GET", "/manual"), true, 200},
      {"report", make_request("GET", "/report"), true, 200},
      {"a view", make_request("GET", "/api/version"), false, 200},
      {"metrics", make_request("GET", "/api/metrics"), false, 200},
      {"unknown page", make_request("GET", "/nothing/here"), false, 404},
      {"refused host", make_request("GET", "/", {}, "", 9999), false, 403},
      {"refused token", make_request("POST", "/api/quit"), false, 403},
      {"refused method", make_request("HEAD", "/"), false, 405},
  };
  for (const auto& c : cases) {
    const auto r = handle_request(c.request, *ctx);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(header_of(r, "X-Content-Type-Options"), "nosniff") << c.name;
    EXPECT_EQ(header_of(r, "Referrer-Policy"), "no-referrer") << c.name;
    // header_of gives an empty string for an absent header, so the empty expectation means that
    // the header must not be there.
    EXPECT_EQ(header_of(r, "X-Frame-Options"), c.page ? "DENY" : "") << c.name;
    EXPECT_EQ(header_of(r, "Content-Security-Policy"), c.page ? "frame-ancestors 'none'" : "") << c.name;
  }
  // And on the wire, once each.
  RunningServer srv;
  HttpClient client(srv.port());
  const auto r = client.request("GET", "/");
  int frame_options = 0;
  // Counted over the raw list because a lookup by name would hide a header that was sent twice.
  for (const auto& [n, v] : r.headers) frame_options += boost::beast::iequals(n, "X-Frame-Options") ? 1 : 0;
  EXPECT_EQ(frame_options, 1);
  EXPECT_EQ(r.header("Content-Security-Policy"), "frame-ancestors 'none'");
  EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
}

TEST(Server, BindingMovesPastBusyPortsAndStopsAtTheTop) {
  // Port 0 lets the system pick a free port. It stays bound through the next call, which makes it
  // the busy one.
  auto first = bind_http_server(0);
  ASSERT_TRUE(first);
  const auto busy = first->port();
  // The search covers the asked port and the 19 after it: from 50000 it may end anywhere up to
  // 50019. A start above 65515 is refused outright, so when the system picks such a port this part
  // is skipped.
  if (busy <= 65515) {
    auto next = bind_http_server(busy);
    ASSERT_TRUE(next);
    EXPECT_GT(next->port(), busy);
    EXPECT_LE(next->port(), busy + 19);
    next->stop();
  }
  // The first start that is refused: 65516 + 19 is 65535, the highest port there is. The expected
  // null does not depend on whether these ports are free.
  EXPECT_EQ(bind_http_server(65516), nullptr);
  EXPECT_EQ(bind_http_server(65535), nullptr);
  first->stop();
}

}  // namespace
}  // namespace tervalune
