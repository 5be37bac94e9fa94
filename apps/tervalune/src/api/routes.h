// The route table of the local HTTP interface and the registry that modules attach their
// handlers to. The table is fixed: every page path, GET view and POST action with its guards
// (refused while the game runs, consent required) and the reply it gets while its module's cell
// is empty. Each module attaches the handlers of the routes it answers from its own `attach_…`
// function, before the server starts; a route nobody attached answers the "pending" reply (or its
// Unset reply). The routes answered by the router itself (version, show, quit, client log, links,
// overlay window, re-trace, PresentMon clean-up, capture view and download, pause follow-up,
// spike-test inputs) live here too.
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
};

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

// The routes the router answers itself (pages, version, show, quit, client log, links, …).
void attach_inline_routes(AppContext& app);

// ---- Route-level pieces of routes whose main work belongs to another module ----------------

// Details of the consent lines, in the order the consent log keeps them; a member copied from the
// body or a row is a copy of that value, null when absent.
// "/api/fix": the check row the id names.
Json fix_consent_details(const Json& body, const Json& check_row);
// "/api/optimize/apply": the plan the request would apply.
Json optimize_consent_details(const Json& body, const Json& plan);
// "/api/slim/apply" and "/api/slim/clean" (told apart by the path's last five characters).
Json slim_consent_details(std::string_view path, const Json& body);
// "/api/rwc_apply".
Json rwc_consent_details(const Json& body);
// "/api/optimize/reapply_changed".
Json reapply_consent_details();

// POST /api/pm/free: the reply once the rival event-tracing sessions were stopped (or not).
HttpReply pm_free_reply(const RouteCall& c, const std::vector<std::string>& stopped,
                        const std::vector<std::string>& failed);
// Whether the deep analysis reads the capture's verdict (then it runs after it) or not (then both
// run at once, on the capture as it was read).
enum class DeepAnalysis { SeesVerdict, Apart };
// GET /api/capture: 404 {"error": "no existe"} when the capture is missing; otherwise the
// capture with its `verdict`, then its `deep` analysis set. The reply's text is shared bytes;
// the capture's long lists are written while the analyses run.
HttpReply capture_view_reply(const RouteCall& c, std::optional<Json> capture,
                             const std::function<Json(const Json&)>& verdict,
                             const std::function<Json(const Json&)>& deep,
                             DeepAnalysis order = DeepAnalysis::SeesVerdict);
// GET /api/capture.csv: the CSV as a download named after the capture, or the 404.
HttpReply capture_csv_reply(const RouteCall& c, const std::string& id, std::optional<std::string> csv);

// POST /api/slim/pause: what follows the pause settings' reply while the game runs.
struct PauseFollowUp {
  std::function<void()> pause_on_game_start;
  std::function<void()> resume_after_game;
  std::function<void()> close_apps_on_game_start;
  std::function<void()> reopen_closed_apps;
};
void slim_pause_follow_up(const RouteCall& c, const Json& reply, const PauseFollowUp& ops);

// POST /api/spiketest: game running and frames arriving (`fps`.`active`) from one copy of the
// snapshot.
struct SpikeTestInputs {
  bool game_running = false;
  bool frames_active = false;
};
SpikeTestInputs spiketest_inputs(const RouteCall& c);

// Letters and digits of any script and "-", "_", ".", " "; everything else is dropped.
std::string file_name_safe(std::string_view text);
// Addresses of the product's site and the maker (POST /api/open).
std::optional<std::string> open_link_for(const std::string& what);

}  // namespace tervalune
