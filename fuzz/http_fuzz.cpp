// The HTTP request path in process, as a connection's first bytes take it: the header read with the
// server's limits (raw header lines and the Beast parser), then the router with the access token.
// Every request gets one of the router's statuses, a JSON reply parses, and no handler fails.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "norvane-core/files/datadir.h"
#include "norvane-core/process/command.h"
#include "fuzz_support.h"
#include "api/http.h"
#include "base/engine.h"
#include "norvane-core/net/httpserver.h"

using tervalune::fuzz::check;

namespace {

// Nothing the router reaches may start a program.
struct NoCommands final : norvane::CommandRunner {
  norvane::CommandOutput run(const norvane::CommandSpec&) override { return {-1, "no commands while fuzzing"}; }
  bool spawn(const norvane::CommandSpec&) override { return false; }
};

const tervalune::HttpContext& context() {
  static tervalune::fuzz::ScratchRoot scratch("http");
  static NoCommands no_commands;
  static const auto ctx = [] {
    norvane::set_app_dir_for_tests(scratch.dir());
    norvane::set_command_runner_for_tests(&no_commands);
    auto c = std::make_shared<tervalune::HttpContext>();
    c->token = "0123456789abcdef0123456789abcdef";
    c->index_page = "<title>Tervalune</title>";
    c->overlay_page = "overlay";
    c->engine_shared = std::make_shared<tervalune::EngineShared>();
    c->port = 8765;
    return c;
  }();
  return *ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tervalune::HttpContext& ctx = context();
  norvane::HttpServerLimits limits;
  limits.max_body = tervalune::kMaxBodyBytes;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto request = norvane::http_parse_request(bytes, limits);
  if (!request) {
    const unsigned s = request.error();
    check(s == 0 || s == 400 || s == 431, "the server would answer a status of its own it never sends");
    return 0;
  }
  const tervalune::HttpReply reply = tervalune::handle_request(*request, ctx);
  const unsigned s = reply.status;
  check(s == 200 || s == 400 || s == 403 || s == 404 || s == 405 || s == 413, "the router answered another status");
  for (const auto& h : reply.headers) {
    if (h.name == "Content-Type" && h.value.starts_with("application/json"))
      check(norvane::parse_json_text(reply.body).has_value(), "a JSON reply does not parse");
  }
  return 0;
}
