// Shared pieces of the router and server tests: requests for the router, a context whose registry
// holds the router's own routes plus what a test attaches, and a running server with its eight
// workers on a free loopback port.
#pragma once

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/appcontext.h"
#include "api/http.h"
#include "api/routes.h"
#include "base/app.h"
#include "base/engine.h"

namespace tervalune::testing {

inline constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

inline HttpRequest make_request(std::string method, std::string target, std::vector<HttpHeader> headers = {},
                                std::string body = "", std::uint16_t port = 8765) {
  HttpRequest r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.headers.push_back({"Host", "127.0.0.1:" + std::to_string(port)});
  for (auto& h : headers) r.headers.push_back(std::move(h));
  r.body = std::move(body);
  return r;
}

inline HttpRequest post(std::string target, std::string body = "", std::vector<HttpHeader> extra = {}) {
  extra.insert(extra.begin(), {"X-Token", kToken});
  return make_request("POST", std::move(target), std::move(extra), std::move(body));
}

inline std::string header_of(const HttpReply& r, const std::string& name) {
  for (const auto& h : r.headers)
    if (h.name == name) return h.value;
  return "";
}

inline Json body_json(const HttpReply& r) {
  return norvane::parse_json_text(std::string(reply_bytes(r))).value_or(Json("unparsable"));
}

// What a test attaches to the registry besides the router's own routes.
using Attach = std::function<void(RouteRegistry&)>;
// Marks an Attach that replaces the router's own routes instead of adding to them.
struct OwnRoutesOnly {
  Attach attach;
};

inline std::shared_ptr<RouteRegistry> registry_with(const Attach& attach = {}, bool inline_routes = true) {
  AppContext app = make_app_context();
  if (inline_routes) attach_inline_routes(app);
  if (attach) attach(*app.routes);
  return app.routes;
}

// The router's own routes and those of the modules named (their `attach_<name>`).
inline std::shared_ptr<RouteRegistry> registry_with_modules(std::initializer_list<void (*)(AppContext&)> modules) {
  AppContext app = make_app_context();
  attach_inline_routes(app);
  for (auto attach : modules) attach(app);
  return app.routes;
}

inline std::shared_ptr<HttpContext> make_context(std::uint16_t port = 8765, const Attach& attach = {}) {
  auto ctx = std::make_shared<HttpContext>();
  ctx->routes = registry_with(attach);
  ctx->token = kToken;
  ctx->index_page = "<title>Tervalune</title> index";
  ctx->overlay_page = "overlay page";
  ctx->engine_shared = std::make_shared<EngineShared>();
  ctx->port = port;
  return ctx;
}

// A real server on a free port with eight joinable workers.
class RunningServer {
 public:
  explicit RunningServer(std::function<void()> on_quit = nullptr, std::optional<std::string> index_page = {},
                         const Attach& attach = {}) {
    server_ = bind_http_server(0);
    auto ctx = make_context(server_ ? server_->port() : 0, attach);
    start(std::move(ctx), std::move(on_quit), std::move(index_page));
  }
  // A server whose registry holds only what `own` attaches.
  explicit RunningServer(OwnRoutesOnly own) {
    server_ = bind_http_server(0);
    auto ctx = make_context(server_ ? server_->port() : 0);
    ctx->routes = registry_with(own.attach, false);
    start(std::move(ctx), nullptr, {});
  }
  ~RunningServer() {
    server_->stop();
    for (auto& t : workers_) t.join();
  }
  std::uint16_t port() const { return server_->port(); }
  norvane::HttpServer& server() { return *server_; }
  const HttpContext& ctx() const { return *ctx_; }
  EngineShared& engine() { return *ctx_->engine_shared; }

 private:
  void start(std::shared_ptr<HttpContext> ctx, std::function<void()> on_quit, std::optional<std::string> index_page) {
    ctx->on_quit = std::move(on_quit);
    if (index_page) ctx->index_page = *index_page;
    ctx_ = ctx;
    for (int i = 0; i < kWorkerCount; ++i) workers_.emplace_back(http_worker_thread, server_, ctx_);
  }

  std::shared_ptr<norvane::HttpServer> server_;
  HttpContextHandle ctx_;
  std::vector<std::thread> workers_;
};

}  // namespace tervalune::testing
