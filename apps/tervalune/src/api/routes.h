// The route table of the local HTTP interface and the registry that modules attach their
// handlers to. The table is fixed: every page path, GET view and POST action with its guards
// (refused while the game runs, consent required) and the reply it gets while its module's cell
// is empty. Each module attaches the handlers of the routes it answers from its own `attach_…`
// function, before the server starts; a route nobody attached answers the "pending" reply (or its
// Unset reply). The routes answered by the router itself (the two pages, version, show, metrics,
// quit, client log, overlay window) live here too.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/http.h"

namespace tervalune {

struct AppContext;

enum class Method { Get, Post };

// Refusals the router applies before a POST handler runs.
enum class GameGuard {
  None,
  WhileRunning,  // refused while the game runs
  PowerMax,      // refused while the game runs when the body's `action` is "power_max"
};

// One row of the fixed table.
struct RouteRow {
  Method method;
  std::string_view path;
  GameGuard guard = GameGuard::None;
  // Consent required: the topic of the consent line; empty when the route needs none.
  std::string_view consent = {};
  // Answered instead of the handler while the owning module's cell is empty (and while no
  // handler is attached): a JSON text, or with `bytes` the body of an octet-stream reply.
  std::optional<std::string_view> unset = {};
  bool bytes = false;
  // Members of the route's JSON replies that hold the player's own words or the machine's names,
  // never translated (paths as `translate_json_value` reads them).
  std::span<const std::string_view> verbatim = {};
  // Members of the request body the route stores as an id or a name: the router refuses a request
  // whose text there is longer than kMaxStoredTextChars, before the handler runs.
  std::span<const std::string_view> stored_texts = {};
};

// The longest id or name a route stores from a request (the ids of the check table, the dismissed
// notices' keys, panel and controller names are a few dozen characters): a longer text would only
// make the state file and every later read of it bigger.
inline constexpr std::size_t kMaxStoredTextChars = 200;

// Every route, in the order the pages meet them.
std::span<const RouteRow> route_table();

// What a handler gets: the request, the workers' context, the parsed body and its table row.
struct RouteCall {
  const HttpRequest& request;
  const HttpContext& ctx;
  std::string_view path;
  std::string_view url;
  const Json& body;  // POST only; an empty object for GET
  const RouteRow& row;

  // Query readers: decoded text (nothing when absent), raw value, "key=1" flag.
  std::optional<std::string> query(std::string_view key) const { return query_text(url, key); }
  std::optional<std::string> query_raw(std::string_view key) const { return query_param(url, key); }
  bool flag(std::string_view key) const { return query_flag(url, key); }
  // True when the query holds `pair` (such as "print=1") anywhere.
  bool url_flag(std::string_view pair) const;
  // Body readers.
  std::optional<std::string> text(std::string_view key) const { return body_text(body, key); }
  bool body_on(std::string_view key) const { return body_flag(body, key); }
  // A language given as a query key (GET) or body text (POST); empty or absent is "es".
  std::string lang() const;

  // Whether the game runs now, from the engine's published snapshot.
  bool game_running() const;
  // A copy of the published snapshot (some routes read more than `game`.`running` from it).
  Json snapshot() const;
  // "http://127.0.0.1:<port>" of this server.
  std::string local_base() const;

  // Replies: JSON (translated when English is asked for), raw JSON (never translated), the row's
  // Unset reply, the "pending" reply of a route whose row has no Unset reply.
  HttpReply json(const Json& value) const { return respond_json_status(request, value, 200, row.verbatim); }
  HttpReply raw_json(const Json& value) const { return respond_json(value); }
  HttpReply unset() const;
  HttpReply pending() const { return json(respond_pending(path)); }
};

using RouteHandler = std::function<HttpReply(const RouteCall&)>;
// The details of a route's consent line, read before its handler runs.
using ConsentDetails = std::function<Json(const RouteCall&)>;

// The handlers of the table's routes. Filled before the server starts, then read-only: the
// request workers share it without a lock.
class RouteRegistry {
 public:
  struct Entry {
    const RouteRow* row = nullptr;
    RouteHandler handler;
    ConsentDetails consent_details;
  };

  RouteRegistry();

  // Attaches the handler of a route of the table. Attaching a route the table does not have, one
  // that already has a handler, or a consent route without its details is a wiring fault of the
  // program: it throws std::logic_error at start, where it cannot go unnoticed.
  void attach(Method method, std::string_view path, RouteHandler handler);
  void attach(Method method, std::string_view path, ConsentDetails details, RouteHandler handler);

  // The route's entry (its handler may be empty), or nullptr when the table has no such route.
  const Entry* find(Method method, std::string_view path) const;

 private:
  Entry& entry_for(Method method, std::string_view path);
  std::map<std::pair<Method, std::string_view>, Entry, std::less<>> entries_;
};

// The routes the router answers itself (pages, version, show, metrics, quit, client log, overlay window).
void attach_inline_routes(AppContext& app);

// ---- Route-level pieces of routes whose main work belongs to another module ----------------

// Details of the consent line of "/api/fix", in the order the consent log keeps them: the check
// row the id names; a member copied from the body or the row is a copy of that value, null when
// absent.
Json fix_consent_details(const Json& body, const Json& check_row);

}  // namespace tervalune
