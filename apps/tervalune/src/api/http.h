// The local HTTP interface: the request workers, the router with its fixed rules (method, Host,
// access token, body, game-running refusal, consent gate, dispatch, fallbacks), the reply helpers
// and the query-string helpers. The route table and its registry live in `routes`.
// Called by the start-up sequence (bind, workers) and by the routes (reply and query helpers).
// Never answers a route's content itself beyond the router's fixed replies.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/handles.h"
#include "norvane-core/net/httpserver.h"
#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

class RouteRegistry;

using HttpRequest = norvane::HttpRequestData;
using norvane::HttpHeader;

// A reply as the router builds it; the worker sends it once, then runs `after_send`.
struct HttpReply {
  unsigned status = 200;
  std::vector<HttpHeader> headers;
  std::string body;
  // Bytes shared by many replies (a page, one engine tick's metrics): sent instead of `body`,
  // never copied.
  std::shared_ptr<const std::string> shared_body;
  std::function<void()> after_send;
};

// The bytes a reply sends: its shared body when it has one, else its own.
inline std::string_view reply_bytes(const HttpReply& reply) {
  return reply.shared_body ? std::string_view(*reply.shared_body) : std::string_view(reply.body);
}

// A page served from one buffer that every reply shares, with its gzip form made once, when the
// page is set (after the session token is in it), and kept only when it is smaller.
class ServedPage {
 public:
  ServedPage() : ServedPage(std::string()) {}
  ServedPage(std::string text);  // NOLINT: set from a text like the text it holds
  ServedPage(const char* text) : ServedPage(std::string(text)) {}
  const std::string& text() const { return *plain_; }
  operator const std::string&() const { return *plain_; }
  // The reply to a GET of the page: gzip when the request accepts it and it is smaller.
  HttpReply reply(const std::vector<HttpHeader>& request_headers) const;

 private:
  std::shared_ptr<const std::string> plain_;
  std::shared_ptr<const std::string> gzip_;  // null when compressing gains nothing
};

// True when the request's Accept-Encoding takes gzip ("gzip" or "*" with a weight above 0).
bool accepts_gzip(const std::vector<HttpHeader>& headers);

// What the eight request workers share; built once after the server is bound, never changed.
struct HttpContext {
  std::string token;
  ServedPage index_page;
  ServedPage overlay_page;
  std::function<void()> on_quit;
  EngineHandle engine_shared;
  std::uint16_t port = 0;
  // The handlers the modules attached; without it every route answers as unattached.
  std::shared_ptr<const RouteRegistry> routes;
};
using HttpContextHandle = std::shared_ptr<const HttpContext>;

inline constexpr std::size_t kMaxBodyBytes = 4 * 1024 * 1024;
inline constexpr int kWorkerCount = 8;

// The router: every request gets exactly one reply from here. Every reply carries
// "X-Content-Type-Options: nosniff" and "Referrer-Policy: no-referrer"; a page (HTML or SVG)
// also refuses to be shown inside a frame of any site, its own included.
HttpReply handle_request(const HttpRequest& request, const HttpContext& ctx);

// Reply helpers.
HttpHeader make_header(std::string name, std::string value);
// Body with "Content-Type" and "Cache-Control: no-store".
HttpReply respond_bytes(std::string body, std::string content_type, unsigned status);
// The same with bytes many replies share.
HttpReply respond_shared(std::shared_ptr<const std::string> body, std::string content_type, unsigned status);
// Compact JSON, translated first (through the translation table) when the request asks for English;
// the `verbatim` members (the player's words, the machine's names) are sent as they are.
HttpReply respond_json_status(const HttpRequest& request, const Json& value, unsigned status,
                              std::span<const std::string_view> verbatim = {});
// JSON text already written (shared by many replies), status 200.
HttpReply respond_json_shared(std::shared_ptr<const std::string> text);
// Compact JSON, never translated, status 200.
HttpReply respond_json(const Json& value);
Json respond_pending(std::string_view path);

// `X-Lang` exactly "en" in any letter case.
bool wants_english(const std::vector<HttpHeader>& headers);

// Query and URL helpers.
std::optional<std::string> query_param(std::string_view url, std::string_view key);
std::string percent_decode(std::string_view text);
std::string mime_for_extension(std::string_view name);
// Decoded text of a query key, or nothing when the key is absent.
std::optional<std::string> query_text(std::string_view url, std::string_view key);
// True when the key's raw value is exactly "1".
bool query_flag(std::string_view url, std::string_view key);
std::optional<std::uint32_t> parse_u32_text(std::string_view text);
std::optional<std::uint64_t> parse_u64_text(std::string_view text);
// Member `key` of the body when it is a JSON text.
std::optional<std::string> body_text(const Json& body, std::string_view key);
// Member `key` of the body when it is a JSON boolean, else false.
bool body_flag(const Json& body, std::string_view key);
// The body text as one JSON object. A missing body (empty, or only blanks) is an empty object;
// a body that is present and is not one JSON object (malformed, not UTF-8, an array …) is
// nothing: the router refuses it with 400 instead of running the route with its defaults.
std::optional<Json> parse_body(const std::string& body);

// Image serving under /img/: only plain file names of ui/img, never a device name.
HttpReply serve_image(std::string_view name);
bool image_name_allowed(std::string_view name);

// Binding: 127.0.0.1 on `first` or one of the next nineteen; nothing is tried above 65515.
std::shared_ptr<norvane::HttpServer> bind_http_server(std::uint16_t first);
// The body of each request worker: takes requests until the server stops.
void http_worker_thread(std::shared_ptr<norvane::HttpServer> server, HttpContextHandle ctx);
// Starts `kWorkerCount` detached workers.
void start_http_workers(const std::shared_ptr<norvane::HttpServer>& server, const HttpContextHandle& ctx);

}  // namespace tervalune
