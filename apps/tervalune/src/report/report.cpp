// The technical report: the collection of the views, the reading rules and text helpers, the
// document frame and section 1 (hardware inventory).
#include "report/report.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "api/routes.h"
#include "base/app.h"
#include "base/backend.h"
#include "base/cellcall.h"
#include "base/engine.h"
#include "base/history.h"
#include "base/i18n.h"
#include "base/product.h"
#include "devices/padtest.h"
#include "gamesettings/gpuoc.h"
#include "hardware/asesor.h"
#include "hardware/sysinfo.h"
#include "matches/matches.h"
#include "matches/matchview.h"
#include "network/nettest.h"
#include "optimize/home.h"
#include "optimize/review.h"
#include "session/gamesession.h"
#include "session/gsessionview.h"
#include "session/liveboost.h"
#include "session/playapps.h"
#include "session/sessions.h"
#include "slimming/extras.h"
#include "slimming/slimpage.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/system/cpulayout.h"
#include "norvane-core/system/gcc_warning.h"
#include "norvane-core/system/setonce.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/unicode.h"

namespace tervalune {

namespace {

constexpr const char* kBuildDate = "2026-12-10";
constexpr const char* kDash = "–";  // en dash: a value that is missing
constexpr const char* kDot = " · ";

// The one null that report_at hands out for whatever is missing. Being static, it can be returned
// by reference and used as the input of the next lookup.
const Json& null_json() {
  static const Json null = nullptr;
  return null;
}

// ---- Collection steps ----

bool call_or(const std::function<bool()>& f, bool absent) { return f ? f() : absent; }
// A view that was not set counts as an empty object, so the sections later read its keys as null
// and a partly filled ReportViews still gives a report.
Json call_or_empty(const std::function<Json()>& f) { return f ? f() : Json::object(); }

// Takes only a JSON true as set; a missing key, a number or a string reads as not pending, which
// ends the waits below.
bool pending_flag(const Json& view, const char* key) { return report_true(report_at(view, key)); }

void sleep_secs(double secs) { norvane::clock().sleep_secs(secs); }

// Makes sure the report shows a finished review. Checks flagged neither `never` nor `pending` are
// returned at once; otherwise this thread runs the review loop itself when begin_review grants it
// the turn, or waits in steps of 0.2 s for as long as another review is running.
Json collect_checks(const ReportViews& v) {
  Json checks = call_or_empty(v.checks);
  if (!pending_flag(checks, "never") && !pending_flag(checks, "pending")) return checks;
  if (call_or(v.begin_review, false)) {
    if (v.run_review_loop) v.run_review_loop();
  } else {
    // The running review was asked for one more pass; its loop ends after that pass.
    while (call_or(v.review_running, false)) sleep_secs(0.2);
  }
  // Read again because the first answer dates from before the review. This second answer is used
  // as it comes, whatever its flags say.
  return call_or_empty(v.checks);
}

// Asked again while it answers `pending`, every 250 ms, at most `more` more times.
Json poll_pending(const std::function<Json()>& view, int more) {
  Json answer = call_or_empty(view);
  // The pending flag is tested before each sleep, so a view that is ready at the first call costs
  // no wait at all.
  for (int i = 0; i < more && pending_flag(answer, "pending"); ++i) {
    sleep_secs(0.25);
    answer = call_or_empty(view);
  }
  // When the tries run out, the last answer goes back still marked pending, and the report shows
  // whatever it holds by then.
  return answer;
}

// Folds two cases into one: a view that is not set and a view that answers nullopt both become an
// empty object, which the writers read as missing values.
Json optional_view(const std::function<std::optional<Json>()>& f) {
  if (!f) return Json::object();
  auto v = f();
  return v ? std::move(*v) : Json::object();
}

// Writes the mask in upper-case hex without leading zeros, taking the lowest four bits each turn
// and putting the digit in front. 0xFF00 yields 0, 0, F, F and so "0xFF00".
std::string mask_text(std::uint64_t mask) {
  static const char* digits = "0123456789ABCDEF";
  std::string hex;
  // The test stands at the end so that a mask of 0 still gets one digit and comes out as "0x0"
  // instead of a bare "0x".
  do {
    hex.insert(hex.begin(), digits[mask & 0xF]);
    mask >>= 4;
  } while (mask);
  return "0x" + hex;
}

}  // namespace

// The change kinds the modules registered, from the application the report attached to; the
// history view names items in the player's words with them, and raw before the attach.
norvane::LatestCell<std::shared_ptr<ChangeKinds>>& attached_change_kinds() {
  static auto* kinds = new norvane::LatestCell<std::shared_ptr<ChangeKinds>>;  // read by request workers until the process ends
  return *kinds;
}

ReportNeighbours& report_neighbours() {
  static ReportNeighbours* n = new ReportNeighbours;  // read by request workers until the process ends
  return *n;
}

// Binds each view to the running application. The lambdas look the backend up when they are
// called, not when they are made, so a ReportViews built early still sees a backend that appears
// later. Several of them dereference the backend without a test: ask backend_set first, as
// collect_report_data does.
ReportViews real_report_views() {
  ReportViews v;
  // No published state and a null pointer both come out as null here, so a single comparison in
  // backend_set covers the two.
  auto backend = [] { return backend_state().value_or(nullptr); };
  v.backend_set = [backend] { return backend() != nullptr; };
  v.game_running = [backend] {
    auto b = backend();
    return b && tervalune::game_running(b->engine_shared);
  };
  v.checks = [backend] { return api_checks(backend(), false); };
  v.begin_review = [backend] { return tervalune::begin_review(*backend()); };
  v.run_review_loop = [backend] { tervalune::run_review_loop(*backend()); };
  v.review_running = [backend] { return tervalune::review_running(*backend()); };
  v.sysinfo = [] {
    inventory_state();  // the inventory's cell exists from here on
    return api_sysinfo(false);
  };
  // The slimming state is loaded by its own view on first use.
  v.slim = [](bool game) { return windows_slim_state_json(false, game); };
  v.home = [backend] { return home_page_json(*backend(), advisor_score_lookup()); };
  v.rwc = [backend] { return rwc_pick_state(*backend(), tervalune::game_running(backend()->engine_shared)); };
  v.playapps = [](bool game) { return api_playapps_view(false, game); };
  v.gsession = []() -> std::optional<Json> {
    const auto state = game_session_state();
    // Before the session state exists there is no plan to show; nullopt turns into an empty object
    // in optional_view.
    if (!state) return std::nullopt;
    return background_apps_plan(*state);
  };
  v.pad = []() -> std::optional<Json> {
    const auto state = pad_state();
    if (!state) return std::nullopt;
    return handle_pad_get(*state, false);
  };
  v.gpuoc = [backend] { return gpuoc_view(*backend()); };
  v.shader = [] { return shader_cache_sizes(); };
  v.restorepoint = [] { return restore_point_status(); };
  v.asesor = [] { return advisor_summary(); };
  v.history = [](bool game) {
    const auto kinds = attached_change_kinds().get();
    return api_history(game, kinds ? kinds->get() : nullptr);
  };
  v.matches = [backend] {
    const auto state = backend()->matches_cell.get();
    if (!state) return Json::object();  // the match store has not started: no matches to show
    // Held until matches_view has returned, so the list cannot change under the walk through it.
    std::lock_guard g(state->lock);
    return matches_view(*state, nullptr, nullptr, "all");
  };
  v.sessions = [] { return api_sessions(); };
  v.nettest = []() -> std::optional<Json> {
    // The cell is tested first, so the test state is asked for only once the cell exists; until
    // then the report has no network result.
    if (!net_test_cell()) return std::nullopt;
    return net_test_state();
  };
  v.autostart = [] {
    return call_cell_or("ReportNeighbours.autostart", report_neighbours().autostart, Json::object());
  };
  v.liveboost = [] { return liveboost_state(); };
  // The play-time switch of the silenced notifications.
  v.notif_on = [] { return notif_quiet_setting(); };
  v.metrics = [backend] {
    auto b = backend();
    const auto snap = b ? snapshot_handle(b->engine_shared) : nullptr;
    // Dereferencing here copies the snapshot into the report's own Json, so the report does not
    // depend on the handle afterwards.
    return snap ? *snap : Json::object();
  };
  v.ecore_mask = [] { return norvane::cpu_topology_table(); };
  v.admin = [] { return norvane::process_is_elevated(); };
  return v;
}

// Runs the views one after the other on the calling thread, then assembles their answers under the
// keys the writers look up. The review wait and the two polls come first and decide how long a
// report takes. The key names set below are a contract with the write_ functions: a renamed key
// reads as missing there, without an error.
Json collect_report_data(const ReportViews& v) {
  // The gate for everything below, since many of the real views dereference the backend. The empty
  // object it returns still renders as a full page with its fallback texts.
  if (!call_or(v.backend_set, false)) return Json::object();
  // Read once and handed to the slim, playapps and history views and to the data itself, so the
  // parts of one report agree even if the game opens or closes during the collection.
  const bool game = call_or(v.game_running, false);
  Json checks = collect_checks(v);
  // Up to 40 further tries of 0.25 s put the wait for the inventory at about 10 s at most, plus
  // the time the calls take; the slimming state below gets 30 tries, about 7.5 s.
  Json sysinfo = poll_pending(v.sysinfo, 40);
  // The wrapper binds the game flag, because poll_pending calls views without arguments. An unset
  // slim is passed on as an empty function, which poll_pending answers with an empty object.
  Json slim = poll_pending(v.slim ? std::function<Json()>([&] { return v.slim(game); }) : std::function<Json()>(), 30);
  Json home = call_or_empty(v.home);
  Json rwc = call_or_empty(v.rwc);
  Json playapps = v.playapps ? v.playapps(game) : Json::object();
  Json gsession = optional_view(v.gsession);
  Json pad = optional_view(v.pad);
  Json gpuoc = call_or_empty(v.gpuoc);
  Json shader = call_or_empty(v.shader);
  Json restorepoint = call_or_empty(v.restorepoint);
  Json asesor = call_or_empty(v.asesor);
  Json history = v.history ? v.history(game) : Json::object();
  Json matches = call_or_empty(v.matches);
  // The fallback is an array, not an object, because the sessions view is itself the list that
  // section 5 reads.
  Json sessions = v.sessions ? v.sessions() : Json::array();
  Json nettest = optional_view(v.nettest);
  Json autostart = call_or_empty(v.autostart);
  Json liveboost = call_or_empty(v.liveboost);
  const bool notif_on = call_or(v.notif_on, false);
  Json metrics = call_or_empty(v.metrics);
  // nullopt means that no E-cores were reported: has_ecores becomes false and ecore_mask null, and
  // section 1 then describes a uniform CPU.
  const std::optional<std::uint64_t> mask = v.ecore_mask ? v.ecore_mask() : std::nullopt;

  const double now = norvane::now_unix_secs();
  Json d = Json::object();
  // JSON has no form for infinity or NaN. A null here makes render_report_html fall back to the
  // clock at the time of rendering.
  d["generated_ts"] = std::isfinite(now) ? Json(now) : Json(nullptr);
  d["version"] = kVersion;
  d["build_date"] = kBuildDate;
  d["admin"] = call_or(v.admin, false);
  d["game_running"] = game;
  d["autostart"] = std::move(autostart);
  d["has_ecores"] = mask.has_value();
  d["ecore_mask"] = mask ? Json(mask_text(*mask)) : Json(nullptr);
  // The locals are moved from here on, so none of them may be read after its line.
  d["checks"] = std::move(checks);
  d["sysinfo"] = std::move(sysinfo);
  d["slim"] = std::move(slim);
  d["home"] = std::move(home);
  d["rwc"] = std::move(rwc);
  d["playapps"] = std::move(playapps);
  d["gsession"] = std::move(gsession);
  d["pad"] = std::move(pad);
  d["gpuoc"] = std::move(gpuoc);
  d["shader"] = std::move(shader);
  d["restorepoint"] = std::move(restorepoint);
  d["asesor"] = std::move(asesor);
  d["history"] = std::move(history);
  d["matches"] = std::move(matches);
  d["sessions"] = std::move(sessions);
  d["nettest"] = std::move(nettest);
  d["liveboost"] = std::move(liveboost);
  d["notif_on"] = notif_on;
  d["metrics"] = std::move(metrics);
  return d;
}

Json collect_report_data() { return collect_report_data(real_report_views()); }

// Collects afresh for each call and keeps nothing between calls, so two requests can show
// different values and each one pays for its own waits.
std::string report_page(const std::string& lang, bool print) {
  return render_report_html(collect_report_data(), lang, print);
}

// ---- Reading rules and text helpers ----

const Json& report_at(const Json& value, std::string_view key) {
  // Anything that is not an object answers null, so lookups can be nested without tests in
  // between. The result points into `value` or at the shared null; keep the Json alive for as long
  // as the reference is used, and do not pass a temporary.
  if (!value.is_object()) return null_json();
  auto it = value.find(key);
  return it == value.end() ? null_json() : *it;
}

// Follows the keys one level at a time. After the first miss the remaining steps look into null
// and stay null, so {"sysinfo", "os"} is fine on data without a sysinfo.
const Json& report_at(const Json& value, std::initializer_list<std::string_view> path) {
  const Json* v = &value;
  for (auto key : path) v = &report_at(*v, key);
  return *v;
}

// Gives text only for JSON strings. A number or a boolean comes back empty, so a field that may
// hold those goes through report_cell_text instead.
std::string report_str(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

std::string report_date(const Json& value) { return norvane::shown_date_text(report_str(value)); }

// Accepts integers and fractions, and refuses booleans and numeric strings. Integers beyond 2^53
// can lose their last digits in the double.
std::optional<double> report_num(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  return value.get<double>();
}

std::optional<long long> report_int(const Json& value) {
  // Tested before the signed case because the library also counts unsigned values as integers. One
  // above the range of long long would turn negative in the cast, so it answers nullopt.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) return std::nullopt;
    return static_cast<long long>(u);
  }
  // Fractions are refused even when they are whole: 3.0 answers nullopt, while 3 gives 3.
  if (value.is_number_integer()) return value.get<long long>();
  return std::nullopt;
}

// Strict on purpose of type: 1, "true" and null all read as false, so a missing flag behaves like
// a flag that is off.
bool report_true(const Json& value) { return value.is_boolean() && value.get<bool>(); }

// For sizes and counts, over the full unsigned range that report_int refuses. A negative integer
// such as -1, and a fraction, answer nullopt.
std::optional<unsigned long long> report_count(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<long long>() >= 0) return static_cast<unsigned long long>(value.get<long long>());
  return std::nullopt;
}

std::string report_join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const auto& s : items) {
    // Empty parts are dropped together with their separator, so callers can pass values that may
    // be missing: "A", "", "B" give "A · B" with the dot separator.
    if (s.empty()) continue;
    if (!out.empty()) out += sep;
    out += s;
  }
  return out;
}

// Escapes in one pass over the raw text, so an ampersand it writes is not escaped again. Applying
// it twice would show the entities on the page, hence the rule to escape once, where the text
// enters the markup. The apostrophe passes unchanged, so attribute values need double quotes.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// Takes raw text and escapes both parts itself, so callers must not escape first. A blank value or
// a lone dash gives no row, which is how the boxes leave out what is not known without testing
// each value.
std::string report_kv_row(std::string_view label, std::string_view value) {
  // Only the dash by itself counts as missing. A composed value such as "– GB" would pass, which
  // is why callers that add a unit test the number first.
  if (norvane::uni_trim_space(value).empty() || value == kDash) return {};
  return "<tr><td class=\"k\">" + html_escape(label) + "</td><td class=\"v\">" + html_escape(value) + "</td></tr>";
}

// Turns any JSON value into raw text for a cell. Booleans become words, containers compact JSON,
// and null the dash; the caller still has to escape the result.
std::string report_cell_text(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? "Sí" : "No";
  // Whole numbers leave here without decimals. An unsigned value too large for report_int goes on
  // to the double branch below.
  if (const auto i = report_int(value)) return norvane::format_int(*i);
  if (value.is_number()) {
    const double d = value.get<double>();
    // Within a millionth of a whole number the decimals are dropped, so 59.9999999 shows as 60,
    // whereas 59.94 keeps its two decimals.
    return norvane::format_fixed(d, std::fabs(d - std::nearbyint(d)) <= 0.000001 ? 0 : 2);
  }
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    // A blank string becomes the dash, so a table cell shows that the value is missing and
    // report_kv_row drops the row.
    return norvane::uni_trim_space(s).empty() ? std::string(kDash) : s;
  }
  if (value.is_array() || value.is_object()) return norvane::dump_compact(value);
  return kDash;
}

// ---- Section pieces ----

unsigned report_status_rank(const Json& row) {
  // The order is the sort order of the audit, the most urgent first, and its positions are also
  // the indexes of status_look. Changing one list means changing the other; "yellow" is 1 in both.
  static const char* order[] = {"red", "yellow", "ignored", "manual", "gray", "green"};
  const Json& st = report_at(row, "status");
  // A missing status ranks 6, behind green at 5, and so does a word that is not in the list.
  if (!st.is_string()) return 6;
  for (unsigned i = 0; i < 6; ++i)
    if (st.get_ref<const std::string&>() == order[i]) return i;
  return 6;
}

// Chooses the badges for what happens to an application while playing. Closing wins, because the
// other two actions mean nothing for an application that is gone; with no flag set the badge says
// that it is left alone.
std::string app_action_badges_html(bool affinity, bool priority, bool close) {
  if (close) return "<span class=\"badge st-err\">CERRAR AL JUGAR</span>";
  if (affinity && priority)
    return "<span class=\"badge st-ok\">E-CORES</span> <span class=\"badge st-warn\">BAJAR PRIORIDAD</span>";
  if (affinity) return "<span class=\"badge st-ok\">SOLO AFINIDAD E-CORES</span>";
  if (priority) return "<span class=\"badge st-warn\">SOLO BAJAR PRIORIDAD</span>";
  return "<span class=\"badge st-info\">NO TOCAR</span>";
}

bool is_companion_app(const Json& app) { return report_str(report_at(app, "category")) == "companion"; }
bool is_closeable_app(const Json& app) { return report_str(report_at(app, "category")) == "closeable"; }
// The three selectors split the applications into the three tables of section 3 by their category.
// An application with another category, or with none, is picked by none of them.
bool is_custom_or_untouched_app(const Json& app) {
  const std::string c = report_str(report_at(app, "category"));
  return c == "custom" || c == "untouched";
}

// Collects the matching rows first, because the heading carries their number and an empty
// selection must write nothing, not even the heading. The pointers refer into `apps`, which stays
// unchanged meanwhile.
void apps_table_html(const Json& apps, std::string& out, std::string_view title, AppSelector select) {
  std::vector<const Json*> chosen;
  if (apps.is_array())
    for (const Json& a : apps)
      if (select(a)) chosen.push_back(&a);
  if (chosen.empty()) return;
  out += "<div class=\"sub-hd\"><span>" + html_escape(title) + "</span><small class=\"mono\">" +
         norvane::format_int(static_cast<long long>(chosen.size())) +
         " detectadas</small></div><table><thead><tr><th style=\"width:26%\">Aplicación</th><th style=\"width:30%\">"
         "Ejecutables (.exe)</th><th style=\"width:14%\">Estado actual</th><th>Acción configurada al jugar</th></tr></thead>"
         "<tbody>";
  for (const Json* a : chosen) {
    std::string exes;
    // A flag instead of a test for empty text: if the first name is an empty string, the second
    // one still gets its comma.
    bool first = true;
    if (const Json& list = report_at(*a, "exes"); list.is_array())
      for (const Json& e : list)
        if (e.is_string()) {
          exes += (first ? "" : ", ") + e.get<std::string>();
          first = false;
        }
    // The apps table carries no description of an application: the line under its name is empty.
    out += "<tr><td><b>" + html_escape(report_str(report_at(*a, "name"))) + "</b><div class=\"muted\"></div></td><td class=\"mono\">" +
           html_escape(exes) + "</td><td>" +
           (report_true(report_at(*a, "running")) ? "<span class=\"badge st-ok\">ABIERTA AHORA</span>" : "Instalada / Inicio") +
           "</td><td>" +
           app_action_badges_html(report_true(report_at(*a, "affinity")), report_true(report_at(*a, "priority")),
                                  report_true(report_at(*a, "close"))) +
           "</td></tr>";
  }
  out += "</tbody></table>";
}

// ---- The document ----

namespace {

// What the sections share: the data, the language and the values worked out once.
struct Doc {
  explicit Doc(const Json& data) : d(data) {}
  // A reference, not a copy: the data handed to render_report_html must outlive the Doc.
  const Json& d;
  bool en = false;
  // The page so far. Each writer appends to it, so the order of the calls is the order on the
  // page.
  std::string out;
  // Machine, time and version are held as raw text, and the writers escape them wherever they
  // insert them. They must be filled in before write_head, which already puts the machine name
  // into the title.
  std::string machine;
  std::string when;
  std::string version;
  const char* tr(const char* es, const char* en_text) const { return en ? en_text : es; }
  // A value the analysis said in Spanish words, in the report's language.
  std::string words(const std::string& spanish) const { return en ? translate_text(spanish).text : spanish; }
};

// What a check row or a file entry holds under `key`, as the pages show it: a game-file value in the
// words the analysis gave it (`<key>_text`), anything else as the row has it.
std::string shown_text(const Doc& doc, const Json& row, const std::string& key) {
  const Json& words = report_at(row, key + "_text");
  // Only the analysis's own wording goes through the translation; the raw value is shown as it
  // stands. If neither is a string, the cell stays empty.
  return words.is_string() ? doc.words(words.get<std::string>()) : report_str(report_at(row, key));
}

// Matches the two letters alone, in either case. "EN" is English; "en-US", an empty string and
// every other value give the Spanish report.
bool english(std::string_view lang) {
  return lang.size() == 2 && (lang[0] == 'e' || lang[0] == 'E') && (lang[1] == 'n' || lang[1] == 'N');
}

// Class names here are shared with the writers: the st- classes colour the badges of status_look
// and app_action_badges_html, and segbar lays out 20 columns for the 20 segments that
// write_summary draws. The print rule at the end hides the bar with the button on paper.
constexpr const char* kStyle = R"(@page{size:letter portrait;margin:11mm 11mm 13mm 11mm}
*{box-sizing:border-box;-webkit-print-color-adjust:exact!important;print-color-adjust:exact!important}
body{margin:0;padding:0;font-family:"Segoe UI",-apple-system,BlinkMacSystemFont,Roboto,Arial,sans-serif;font-size:9.5pt;line-height:1.38;color:#141821;background:#fff}
.mono{font-family:"Cascadia Mono",Consolas,"Courier New",monospace;font-variant-numeric:tabular-nums}
.wrap{max-width:980px;margin:0 auto;padding:8px 4px 24px}
.noprint-bar{display:flex;justify-content:space-between;align-items:center;gap:12px;background:#111318;color:#ECEFF4;padding:10px 16px;border-radius:5px;margin-bottom:14px}
.noprint-bar button{background:#E89D1E;color:#0B0D10;font-weight:700;font-size:12px;border:0;border-radius:4px;padding:7px 14px;cursor:pointer}
.hdr{display:flex;justify-content:space-between;align-items:flex-start;gap:12px;border:1.5px solid #1E2430;border-top:5px solid #111318;border-radius:4px;padding:12px 15px;background:#F8F9FB;margin-bottom:12px}
.hdr-left{display:flex;gap:12px;align-items:center}
.hdr-left img{width:42px;height:42px;object-fit:contain}
.hdr-kicker{font-size:8pt;font-weight:700;letter-spacing:.08em;text-transform:uppercase;color:#525B6C}
.hdr-title{font-size:14.5pt;font-weight:800;color:#0D1017}
.hdr-sub{font-size:8.8pt;color:#3D4656}
.hdr-meta{text-align:right;font-size:8.3pt;color:#3D4656;line-height:1.45}
.hdr-meta b{color:#0D1017}
.exec-grid{display:grid;grid-template-columns:1.2fr 1.8fr;gap:10px;margin-bottom:14px;break-inside:avoid;page-break-inside:avoid}
.exec-box{border:1px solid #CFD5E0;border-radius:4px;padding:10px 12px}
.exec-score{display:flex;align-items:baseline;gap:10px;margin:4px 0 6px}
.exec-score .big{font-size:22pt;font-weight:800}
.exec-score .lbl{font-size:10pt;font-weight:700;color:#1E293B}
.segbar{display:grid;grid-template-columns:repeat(20,1fr);gap:2px;height:8px;margin-bottom:8px}
.segbar i{display:block;background:#E2E7F0}
.segbar i.on{background:#15803D}
.segbar.warn i.on{background:#B45309}
.pills{display:flex;flex-wrap:wrap;gap:5px}
.pill{display:inline-block;font-size:7.8pt;font-weight:700;border:1px solid #CBD5E1;background:#F1F5F9;color:#1E293B;border-radius:10px;padding:1px 7px}
.sec{margin-top:14px}
.sec-hd{background:#141821;color:#fff;padding:6px 10px;display:flex;justify-content:space-between;align-items:baseline;gap:10px;break-after:avoid;page-break-after:avoid}
.sec-hd h2{margin:0;font-size:10.2pt;font-weight:700;text-transform:uppercase}
.sec-hd span{font-size:8pt;color:#CBD5E1}
.sub-hd{display:flex;justify-content:space-between;align-items:baseline;gap:10px;font-size:9.2pt;font-weight:700;color:#1E293B;background:#EEF2F7;border-left:3px solid #334155;padding:4px 8px;margin:10px 0 5px;break-after:avoid;page-break-after:avoid}
.sub-hd small{font-size:7.8pt;font-weight:600;color:#475569}
.grid2{display:grid;grid-template-columns:1fr 1fr;gap:8px;margin-top:8px}
.box{border:1px solid #D5DCE6;border-radius:3px;padding:6px 8px;break-inside:avoid;page-break-inside:avoid}
.box h3{margin:0 0 4px;font-size:8.8pt;font-weight:700;text-transform:uppercase;color:#334155;border-bottom:1px solid #D5DCE6;padding-bottom:3px}
table{width:100%;border-collapse:collapse;font-size:8.3pt}
th{background:#F1F5F9;font-weight:700;font-size:7.6pt;text-transform:uppercase;border:1px solid #CBD5E1;padding:3px 5px;text-align:left}
td{border:1px solid #DCE2EC;padding:3px 5px;vertical-align:top;overflow-wrap:anywhere;word-break:break-word}
tr{break-inside:avoid;page-break-inside:avoid}
.kvt td{border-left:0;border-right:0;border-top:0;border-bottom:1px solid #E5E9F0}
.kvt tr:last-child td{border-bottom:0}
.kvt td.k{width:38%;color:#475569;font-weight:600}
.kvt td.v{font-family:"Cascadia Mono",Consolas,"Courier New",monospace;font-variant-numeric:tabular-nums;font-size:8pt;color:#0F172A}
.badge{display:inline-block;font-size:7pt;font-weight:700;white-space:nowrap;border:1px solid;border-radius:3px;padding:0 4px}
.st-ok{background:#DCFCE7;color:#14532D;border-color:#86EFAC}
.st-warn{background:#FEF3C7;color:#78350F;border-color:#FCD34D}
.st-err{background:#FEE2E2;color:#7F1D1D;border-color:#FCA5A5}
.st-ign{background:#E0F2FE;color:#0C4A6E;border-color:#7DD3FC}
.st-man{background:#F3E8FF;color:#4C1D95;border-color:#D8B4FE}
.st-info{background:#F1F5F9;color:#334155;border-color:#CBD5E1}
.muted{color:#64748B;font-size:7.8pt}
.keytag{font-family:"Cascadia Mono",Consolas,"Courier New",monospace;font-size:7.5pt;color:#475569}
.ftr{margin-top:16px;border-top:1.5px solid #1E2430;padding-top:5px;display:flex;justify-content:space-between;gap:10px;font-size:7.8pt;color:#475569}
@media print{.noprint-bar{display:none}.wrap{max-width:none;padding:0}}
)";

// For table cells, which must show something: a missing value gives the dash. The text is already
// escaped, so do not pass it to report_kv_row, which would escape it a second time.
std::string cell(const Json& v) { return html_escape(report_cell_text(v)); }

// "{n} MB", "{n.n} GB" or "{n.nn} TB" in powers of 1024.
std::string size_text(unsigned long long n) {
  const double b = static_cast<double>(n);
  // The unit is chosen on the exact integer, before any rounding: 536870912 bytes give "512 MB",
  // 2^30 bytes give "1.0 GB" and 500107862016 bytes give "465.8 GB".
  if (n < (1ULL << 30)) return norvane::format_fixed(b / 1048576.0, 0) + " MB";
  if (n < (1ULL << 40)) return norvane::format_fixed(b / 1073741824.0, 1) + " GB";
  return norvane::format_fixed(b / 1099511627776.0, 2) + " TB";
}

// Keeps an unknown size apart from a size of zero: a missing or negative value gives the dash,
// whereas 0 gives "0 MB".
std::string size_or_dash(const Json& v) {
  const auto n = report_count(v);
  return n ? size_text(*n) : std::string(kDash);
}

double num_or_zero(const Json& v) { return report_num(v).value_or(0.0); }

// Lets callers loop and count without a type test, since anything but an array reads as an empty
// list. The static keeps the returned reference valid after the call.
const Json& list_at(const Json& v) {
  static const Json empty = Json::array();
  return v.is_array() ? v : empty;
}

// Opens a section that the caller has to close. Title and subtitle go in as they are, without
// escaping, so pass fixed text or numbers and no data. The number is fixed by the caller: when
// section 4 or 6 is left out, the others keep theirs.
void section_heading(std::string& out, int number, std::string_view title, std::string_view subtitle) {
  out += "<section class=\"sec\"><div class=\"sec-hd\"><h2>";
  out += norvane::format_int(number);
  out += ". ";
  out += title;
  out += "</h2><span>";
  out += subtitle;
  out += "</span></div>";
}

// ---- Head, print bar, header, summary ----

void write_head(Doc& doc) {
  // Opens html, body and the wrap div, which stay open through all the writers; render_report_html
  // closes them at the very end.
  const std::string title = doc.tr("Reporte Técnico Tervalune - ", "Tervalune Technical Report - ") + doc.machine;
  doc.out += "<!DOCTYPE html>\n<html lang=\"";
  doc.out += doc.en ? "en" : "es";
  doc.out += "\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + html_escape(title) + "</title>\n"
             "<link rel=\"icon\" href=\"/img/favicon.png?v=2\">\n<style>\n";
  // The style sheet goes in raw, as escaping would break its quotes and selectors.
  doc.out += kStyle;
  doc.out += "</style>\n</head>\n<body>\n<div class=\"wrap\">\n";
}

void write_print_bar(Doc& doc) {
  // This bar is for the screen only: its button opens the browser's print dialog, and the print
  // rule in kStyle keeps the bar itself off the paper.
  doc.out += "<div class=\"noprint-bar\">\n  <div><b>";
  doc.out += doc.tr("Tervalune — Reporte Técnico Completo de Sistema y Configuración",
                    "Tervalune — Complete Technical Diagnostic Report");
  doc.out += "</b> · <span style=\"font-size:12px;color:#9CA3AF\">";
  doc.out += doc.tr("Elige «Guardar como PDF» en la ventana de impresión",
                    "Choose \"Save as PDF\" in the print dialog");
  doc.out += "</span></div>\n  <button onclick=\"window.print()\">";
  doc.out += doc.tr("Imprimir / Guardar como PDF", "Print / Save as PDF");
  doc.out += "</button>\n</div>\n";
}

void write_header(Doc& doc) {
  const Json& d = doc.d;
  const Json& os = report_at(d, {"sysinfo", "os"});
  const std::string build = report_str(report_at(os, "build"));
  // The word "Build" is added only to a known build. Otherwise report_join would receive a
  // non-empty part and show the word without a number.
  const std::string os_line = report_join(
      {report_str(report_at(os, "caption")), report_str(report_at(os, "display")), build.empty() ? "" : "Build " + build},
      kDot);
  std::string game = report_str(report_at(d, {"checks", "opt_game", "name"}));
  // With no game named in the checks, a fixed title fills the line, so the header keeps its shape
  // even on empty data.
  if (game.empty()) game = "Call of Duty / Warzone";
  const bool admin = report_true(report_at(d, "admin"));
  const bool autostart = report_true(report_at(d, {"autostart", "enabled"}));
  std::string& o = doc.out;
  o += "<header class=\"hdr\">\n  <div class=\"hdr-left\">\n    <img src=\"/img/emblema.png\" alt=\"Tervalune\">\n    <div>\n"
       "      <div class=\"hdr-kicker\">";
  o += doc.tr("REPORTE TÉCNICO COMPLETO DE SISTEMA Y CONFIGURACIÓN · SOPORTE TÉCNICO",
              "COMPLETE TECHNICAL DIAGNOSTIC & CONFIGURATION REPORT · SUPPORT");
  o += "</div>\n      <div class=\"hdr-title\">" + html_escape(doc.machine) + "</div>\n      <div class=\"hdr-sub\">" +
       html_escape(os_line) + "</div>\n    </div>\n  </div>\n  <div class=\"hdr-meta mono\">\n    <div><b>Tervalune:</b> v" +
       html_escape(doc.version) + "</div>\n    <div><b>" + doc.tr("Generado", "Generated") + ":</b> " + html_escape(doc.when) +
       "</div>\n    <div><b>" + doc.tr("Administrador", "Admin") + ":</b> " +
       (admin ? doc.tr("Sí", "Yes") : "No") + " · <b>" + doc.tr("Inicio Windows", "Autostart") + ":</b> " +
       (autostart ? doc.tr("Activo", "Enabled") : doc.tr("Inactivo", "Disabled")) + "</div>\n    <div><b>" +
       doc.tr("Juego evaluado", "Target game") + ":</b> " + html_escape(game) + "</div>\n  </div>\n</header>\n";
}

// A measured number with its unit ("32 GB"); empty when the value is missing or not a number.
std::string known_with_unit(const Json& value, std::string_view unit) {
  // The unit is added only to a real number; a missing one returns empty text, which report_join
  // and report_kv_row then leave out.
  if (!value.is_number()) return {};
  return report_cell_text(value) + " " + std::string(unit);
}

// A memory speed ("{prefix}6000 MT/s"); empty when it is missing or 0 (not read).
std::string known_speed(const Json& value, std::string_view prefix) {
  const auto mts = report_num(value);
  // The negated comparison drops zero, negative values and NaN in one test.
  if (!mts || !(*mts > 0)) return {};
  return std::string(prefix) + report_cell_text(value) + " MT/s";
}

void write_summary(Doc& doc) {
  const Json& d = doc.d;
  const Json& list = list_at(report_at(d, {"checks", "checks"}));
  // Counts the rows by status for the pills. Manual and gray share one count, and a status outside
  // the five groups adds to none of them, although its row still counts in the total taken from
  // the list size.
  long long green = 0, yellow = 0, red = 0, ignored = 0, informative = 0;
  for (const Json& item : list) {
    const std::string st = report_str(report_at(item, "status"));
    if (st == "green") ++green;
    else if (st == "yellow") ++yellow;
    else if (st == "red") ++red;
    else if (st == "ignored") ++ignored;
    else if (st == "manual" || st == "gray") ++informative;
  }
  const Json& score_obj = report_at(d, {"home", "score"});
  const long long score = report_int(report_at(score_obj, "score")).value_or(0);
  // The home view's own figures win. Without them, ready is the green rows plus the ignored ones
  // and total is the number of rows: 30 green and 5 ignored among 50 rows give 35/50.
  const long long ready = report_int(report_at(score_obj, "ready")).value_or(green + ignored);
  const long long total = report_int(report_at(score_obj, "total")).value_or(static_cast<long long>(list.size()));
  const std::string label = report_str(report_at(score_obj, "label"));
  // One segment stands for 5 points, rounded to the nearest: 87 gives 17.4 and lights 17, 88 gives
  // 17.6 and lights 18. The clamp keeps a score outside 0 to 100 from lighting fewer than none or
  // more than 20.
  const long long lit = std::lround(static_cast<double>(std::clamp(score, 0LL, 100LL)) / 5.0);

  std::string& o = doc.out;
  o += "<div class=\"exec-grid\">\n  <div class=\"exec-box\">\n    <div class=\"hdr-kicker\">";
  o += doc.tr("ESTADO DE OPTIMIZACIÓN DE SOFTWARE", "SOFTWARE OPTIMIZATION STATUS");
  // The percentage is printed as it was given, without the clamp used for the bar. Below 95 the
  // bar takes the warn class and its lit segments change colour.
  o += "</div>\n    <div class=\"exec-score\">\n      <span class=\"big mono\">" + norvane::format_int(score) +
       "%</span>\n      <span class=\"lbl\">" + (label.empty() ? std::string("Software") : html_escape(label)) + " (" +
       norvane::format_int(ready) + "/" + norvane::format_int(total) + ")</span>\n    </div>\n    <div class=\"segbar " +
       (score < 95 ? "warn" : "") + "\">";
  // Draws every segment, lit or not, since the grid in kStyle has a fixed 20 columns.
  for (int i = 0; i < 20; ++i) o += i < lit ? "<i class=\"on\"></i>" : "<i></i>";
  o += "</div>\n    <div class=\"pills\">\n";
  // Style and word come from fixed text and are inserted without escaping. An empty style leaves
  // the attribute out, so the pill keeps the neutral look of its class.
  auto pill = [&](const char* style, long long n, const char* word) {
    o += "      <span class=\"pill\"";
    if (*style) o += std::string(" style=\"") + style + "\"";
    // GCC 12 false positive inside std::string (a text put before or over a string).
    NORVANE_GCC_WARNING_OFF("-Wrestrict")
    o += ">" + norvane::format_int(n) + " " + word + "</span>\n";
    NORVANE_GCC_WARNING_ON
  };
  pill("background:#DCFCE7;border-color:#86EFAC;color:#14532D", green, doc.tr("óptimos", "optimal"));
  pill("background:#FEF3C7;border-color:#FCD34D;color:#78350F", yellow, doc.tr("por mejorar", "improvable"));
  pill("background:#FEE2E2;border-color:#FCA5A5;color:#7F1D1D", red, doc.tr("atención", "attention"));
  pill("background:#E0F2FE;border-color:#7DD3FC;color:#0C4A6E", ignored, doc.tr("conservados", "kept/custom"));
  pill("", informative, doc.tr("BIOS/informativos", "BIOS/info"));

  const Json& si = report_at(d, "sysinfo");
  const Json& ram = report_at(si, "ram");
  const Json& board = report_at(si, "board");
  const Json& last = report_at(d, {"restorepoint", "last"});
  const Json& when = report_at(last, "when");
  std::string rows;
  rows += report_kv_row("CPU", report_str(report_at(si, {"cpu", "name"})));
  rows += report_kv_row("GPU", report_str(report_at(si, {"gpu", "name"})));
  // What the inventory did not learn is left out, not shown as an empty unit.
  rows += report_kv_row("RAM", report_join({known_with_unit(report_at(ram, "gb"), "GB"), report_str(report_at(ram, "type")),
                                            known_speed(report_at(ram, "speed"), "@ ")},
                                           " "));
  // The brackets are added only around a known version, so a board without one does not end in an
  // empty "(BIOS )".
  const std::string bios = report_str(report_at(board, "bios"));
  rows += report_kv_row(doc.tr("Placa base / BIOS", "Motherboard / BIOS"),
                        report_join({report_str(report_at(board, "maker")), report_str(report_at(board, "product")),
                                     bios.empty() ? std::string() : "(BIOS " + bios + ")"},
                                    " "));
  // A missing restore point is worth telling, so this row shows words in its place; an empty value
  // would make report_kv_row drop the row.
  rows += report_kv_row(doc.tr("Último punto de restauración", "Last Windows Restore Point"),
                        when.is_string() ? norvane::shown_date_text(when.get<std::string>()) : std::string(doc.tr("Ninguno detectado", "None detected")));
  o += "    </div>\n  </div>\n  <div class=\"exec-box\">\n    <table class=\"kvt\">" + rows +
       "</table>\n  </div>\n</div>\n";
}

// ---- Section 1 ----

std::string ghz(double mhz) { return norvane::format_fixed(mhz / 1000.0, 2) + " GHz"; }

// Builds the rows of the four boxes first and writes the boxes together at the end. Most rows rely
// on report_kv_row to vanish when their value is missing; those that add a unit or join several
// values test for the number themselves.
void write_section1_boxes(Doc& doc) {
  const Json& d = doc.d;
  const Json& si = report_at(d, "sysinfo");
  const Json& cpu = report_at(si, "cpu");
  const Json& gpu = report_at(si, "gpu");
  const Json& board = report_at(si, "board");
  const Json& os = report_at(si, "os");

  std::string b1;
  b1 += report_kv_row(doc.tr("Modelo", "Model"), report_str(report_at(cpu, "name")));
  // Without this test a missing pair would read "– / –", which report_kv_row does not take for a
  // missing value.
  if (report_at(cpu, "cores").is_number())
    b1 += report_kv_row(doc.tr("Núcleos / Hilos", "Cores / Threads"),
                        report_cell_text(report_at(cpu, "cores")) + " / " + report_cell_text(report_at(cpu, "threads")));
  // The text for a CPU without E-cores is the default. With them, the mask is quoted when it is a
  // string, and a general word takes its place when it is not.
  std::string topo = "No (arquitectura uniforme)";
  if (report_true(report_at(d, "has_ecores"))) {
    const Json& mask = report_at(d, "ecore_mask");
    topo = "Sí (máscara E-cores: " + (mask.is_string() ? mask.get<std::string>() : std::string("activa")) + ")";
  }
  b1 += report_kv_row(doc.tr("Topología híbrida (E-cores)", "Hybrid E-cores detected"), topo);
  if (const auto mhz = report_num(report_at(cpu, "base_mhz"))) b1 += report_kv_row(doc.tr("Frecuencia base", "Base clock"), ghz(*mhz));
  // The sizes come in KB and are divided by 1024: 8192 and 32768 give "8.0 MB / 32.0 MB". The L3
  // value decides whether the row appears; a missing L2 then counts as 0.
  if (const auto l3 = report_num(report_at(cpu, "l3_kb")))
    b1 += report_kv_row("Caché L2 / L3", norvane::format_fixed(num_or_zero(report_at(cpu, "l2_kb")) / 1024.0, 1) +
                                                  " MB / " + norvane::format_fixed(*l3 / 1024.0, 1) + " MB");
  b1 += report_kv_row(doc.tr("Plataforma / Socket", "Platform / Socket"),
                      report_join({report_str(report_at(cpu, "platform")), report_str(report_at(cpu, "socket"))}, kDot));
  b1 += report_kv_row("Microcódigo", report_str(report_at(board, "ucode")));

  std::string b2;
  b2 += report_kv_row(doc.tr("GPU principal", "Primary GPU"), report_str(report_at(gpu, "name")));
  if (report_at(gpu, "vram_gb").is_number()) b2 += report_kv_row("VRAM", report_cell_text(report_at(gpu, "vram_gb")) + " GB");
  const std::string driver = report_str(report_at(gpu, "driver"));
  const std::string driver_date = report_date(report_at(gpu, "driver_date"));
  b2 += report_kv_row("Driver", driver_date.empty() ? driver : driver + " (" + driver_date + ")");
  b2 += report_kv_row("Enlace PCIe", report_str(report_at(gpu, "pcie")));
  const Json& power = report_at(d, {"gpuoc", "power"});
  // The limits that the tuning view read from the card win over the inventory's factory figure.
  // The second branch runs only without a current limit, so at most one power row appears.
  if (report_at(power, "current").is_number())
    b2 += report_kv_row("Power Limit (actual / fábrica / máx.)",
                        report_cell_text(report_at(power, "current")) + " W / " + report_cell_text(report_at(power, "default")) +
                            " W / " + report_cell_text(report_at(power, "max")) + " W");
  else if (report_at(gpu, "power_w").is_number())
    b2 += report_kv_row("Potencia de fábrica", report_cell_text(report_at(gpu, "power_w")) + " W");
  if (const Json& others = report_at(gpu, "others"); others.is_array() && !others.empty()) {
    std::vector<std::string> names;
    // Entries that are not strings are passed over; if none is left, the joined text is empty and
    // the row disappears.
    for (const Json& o : others)
      if (o.is_string()) names.push_back(o.get<std::string>());
    b2 += report_kv_row("Otras GPUs detectadas", report_join(names, ", "));
  }
  // No total means the sizes were not read, so the row is left out. With a total of 812 and
  // folders of 500 and 312, the row starts with "812 MB" and lists each folder with its size in
  // brackets.
  if (const auto total = report_num(report_at(d, {"shader", "total_mb"}))) {
    std::vector<std::string> dirs;
    for (const Json& dir : list_at(report_at(d, {"shader", "dirs"})))
      dirs.push_back(report_str(report_at(dir, "name")) + ": " + norvane::format_fixed(num_or_zero(report_at(dir, "mb")), 0) + " MB");
    // No folder and nothing in it: no shader cache was found, there is nothing to tell.
    if (!dirs.empty() || *total > 0)
      b2 += report_kv_row("Caché de sombreadores", norvane::format_fixed(*total, 0) + " MB" +
                                                       (dirs.empty() ? std::string() : " (" + report_join(dirs, kDot) + ")"));
  }

  std::string b3;
  b3 += report_kv_row("Modelo", report_join({report_str(report_at(board, "maker")), report_str(report_at(board, "product")),
                                             report_str(report_at(board, "board_rev"))},
                                            " "));
  b3 += report_kv_row("BIOS instalada",
                      report_join({report_str(report_at(board, "bios")), report_date(report_at(board, "bios_date"))}, kDot));
  // The published version appears only when the board check left a result; the installed version
  // above does not depend on it.
  if (const Json& latest = report_at(board, {"check", "latest"}); latest.is_object())
    b3 += report_kv_row("Última BIOS publicada",
                        report_join({report_str(report_at(latest, "version")), report_date(report_at(latest, "date"))}, kDot));
  b3 += report_kv_row("Modo de arranque", report_str(report_at(board, "firmware")));
  // Goes through report_cell_text because the value may be a boolean or a text. True and false
  // become words, a text stays as it is, and null becomes the dash and drops the row.
  b3 += report_kv_row("Secure Boot", report_cell_text(report_at(board, "secure_boot")));
  if (const Json& tpm = report_at(board, "tpm"); tpm.is_object())
    b3 += report_kv_row("TPM", report_str(report_at(tpm, "spec")) + " (" + (report_true(report_at(tpm, "on")) ? "Activo" : "Inactivo") + ")");
  // The code "hv" is spelled out as words, since it means that a hypervisor is running; any other
  // value goes through the general conversion.
  const Json& virt = report_at(board, "virt");
  b3 += report_kv_row("Virtualización (VT-x / SVM)", virt.is_string() && virt.get<std::string>() == "hv"
                                                                 ? std::string("Activada (Hypervisor activo en Windows)")
                                                                 : report_cell_text(virt));
  b3 += report_kv_row("Resizable BAR", report_cell_text(report_at(board, "rebar")));

  std::string b4;
  b4 += report_kv_row("Equipo", doc.machine);
  b4 += report_kv_row("Edición Windows", report_str(report_at(os, "caption")));
  const std::string os_build = report_str(report_at(os, "build"));
  b4 += report_kv_row("Versión / Compilación", report_join({report_str(report_at(os, "display")),
                                                            os_build.empty() ? std::string() : "(Build " + os_build + ")"},
                                                           " "));
  b4 += report_kv_row("Último arranque", report_date(report_at(os, "boot")));
  b4 += report_kv_row("Juego en ejecución al exportar", report_true(report_at(d, "game_running")) ? "Sí" : "No");
  // The render-worker view gives whether there is a recommendation, the value in the file, the
  // recommended one and the player's choice.
  if (const Json& rwc = report_at(d, "rwc"); report_true(report_at(rwc, "has"))) {
    // A null choice means that the player left the setting on automatic, so it gets words here;
    // the conversion would show the dash.
    const Json& choice = report_at(rwc, "choice");
    b4 += report_kv_row("RendererWorkerCount (actual / rec. / elegido)",
                        report_cell_text(report_at(rwc, "value")) + " / " + report_cell_text(report_at(rwc, "rec")) + " / " +
                            (choice.is_null() ? std::string("Automático (recomendado)") : report_cell_text(choice)));
  }

  std::string& o = doc.out;
  // The row strings are inserted as they are, because report_kv_row has already escaped their
  // contents.
  o += "<div class=\"grid2\">\n";
  o += "  <div class=\"box\"><h3>1.1 Procesador y Topología</h3><table class=\"kvt\">" + b1 + "</table></div>\n";
  o += "  <div class=\"box\"><h3>1.2 Tarjeta Gráfica y Driver</h3><table class=\"kvt\">" + b2 + "</table></div>\n";
  o += "  <div class=\"box\"><h3>1.3 Placa Base, BIOS y Seguridad</h3><table class=\"kvt\">" + b3 + "</table></div>\n";
  o += "  <div class=\"box\"><h3>1.4 Sistema Operativo y Sesión</h3><table class=\"kvt\">" + b4 + "</table></div>\n";
  o += "</div>";
}

void write_ram(Doc& doc) {
  const Json& ram = report_at(doc.d, {"sysinfo", "ram"});
  const auto rated = report_int(report_at(ram, "rated"));
  // Each part only when the inventory knows it; 0 modules means Windows listed none.
  const std::string total = known_with_unit(report_at(ram, "gb"), "GB");
  // The same helper as in the summary, here without the "@ " in front, since the text before it
  // already names the speed.
  const std::string speed = known_speed(report_at(ram, "speed"), "");
  const auto modules = report_int(report_at(ram, "modules"));
  const auto slots = report_int(report_at(ram, "slots"));
  std::string modules_text;
  // The number of slots is added only when it is at least the number of modules: 2 modules and 4
  // slots give "2 de 4 ranuras", while 2 modules and 1 slot give just the 2.
  if (modules && *modules > 0)
    modules_text = "Módulos: " + norvane::format_int(*modules) +
                   (slots && *slots >= *modules ? " de " + norvane::format_int(*slots) + " ranuras" : std::string());
  // Labels are attached only to known parts and report_join drops the rest. A full line reads
  // "Total: 32 GB DDR5 · Velocidad activa: 5600 MT/s (perfil soportado: 6000 MT/s) · Módulos: 2 de
  // 4 ranuras".
  const std::string summary = report_join(
      {total.empty() ? std::string() : "Total: " + report_join({total, report_str(report_at(ram, "type"))}, " "),
       speed.empty() ? std::string()
                     : "Velocidad activa: " + speed +
                           (rated ? " (perfil soportado: " + norvane::format_int(*rated) + " MT/s)" : std::string()),
       modules_text},
      kDot);
  std::string& o = doc.out;
  o += "<div class=\"sub-hd\"><span>1.5 Memoria RAM por Ranura</span><small class=\"mono\">" + html_escape(summary) +
       "</small></div>";
  const Json& items = list_at(report_at(ram, "items"));
  // Checked after the heading has been written: the summary line is useful even when there are no
  // modules to list.
  if (items.empty()) return;
  o += "<table><thead><tr><th>Ranura</th><th>Capacidad</th><th>Velocidad</th><th>Fabricante</th><th>Número de "
       "parte</th></tr></thead><tbody>";
  for (const Json& it : items)
    o += "<tr><td class=\"mono\">" + html_escape(report_str(report_at(it, "slot"))) + "</td><td class=\"mono\">" +
         cell(report_at(it, "gb")) + " GB</td><td class=\"mono\">" + cell(report_at(it, "speed")) + " MT/s</td><td>" +
         html_escape(report_str(report_at(it, "maker"))) + "</td><td class=\"mono\">" +
         html_escape(report_str(report_at(it, "part"))) + "</td></tr>";
  o += "</tbody></table>";
}

// Joins what the drive reported, for example "Salud: OK · 38 °C · desgaste 3% · 940 h".
// Temperature and wear are taken only as whole numbers. The text is raw; write_drives escapes it.
std::string disk_health(const Json& disk) {
  std::vector<std::string> items;
  const std::string health = report_str(report_at(disk, "health"));
  if (!health.empty()) items.push_back("Salud: " + health);
  if (const auto t = report_int(report_at(disk, "temp"))) items.push_back(norvane::format_int(*t) + " °C");
  if (const auto w = report_int(report_at(disk, "wear"))) items.push_back("desgaste " + norvane::format_int(*w) + "%");
  if (const auto h = report_num(report_at(disk, "hours"))) items.push_back(norvane::format_fixed(*h, 0) + " h");
  return report_join(items, kDot);
}

// One entry per volume with free and total space. A disk without a volume array gives the dash, an
// empty array gives an empty cell, and a size that is missing counts as 0. The capitals in "Free"
// and "Size" matter, since keys are compared exactly.
std::string disk_volumes(const Json& disk) {
  const Json& vols = report_at(disk, "vols");
  if (!vols.is_array()) return kDash;
  std::vector<std::string> items;
  for (const Json& v : vols)
    items.push_back(report_str(report_at(v, "letter")) + ": " + size_text(report_count(report_at(v, "Free")).value_or(0)) +
                    " libres de " + size_text(report_count(report_at(v, "Size")).value_or(0)));
  return report_join(items, kDot);
}

std::string disk_bench(const Json& disk) {
  const Json& b = report_at(disk, "bench");
  // A drive without a benchmark says that it was not measured. Once there is a result object, a
  // single missing figure in it shows as 0.
  if (!b.is_object()) return "Sin medir";
  auto whole = [&](const char* k) { return norvane::format_fixed(num_or_zero(report_at(b, k)), 0); };
  return "Seq R/W: " + whole("seq_read") + " / " + whole("seq_write") + " MB/s · 4K: " +
         norvane::format_fixed(num_or_zero(report_at(b, "rand4k")), 1) + " MB/s (" + whole("iops") + " IOPS)";
}

void write_drives(Doc& doc) {
  const Json& disks = list_at(report_at(doc.d, {"sysinfo", "disks"}));
  // Without drives the heading is skipped too, so no empty table is left on the page.
  if (disks.empty()) return;
  std::string& o = doc.out;
  o += "<div class=\"sub-hd\"><span>1.6 Unidades de Almacenamiento, Particiones y Velocidad</span></div>"
       "<table><thead><tr><th>Unidad física</th><th>Bus / Tipo</th><th>Capacidad</th><th>Salud / Telemetría "
       "SMART</th><th>Particiones (Total / Libre)</th><th>Benchmark medido</th></tr></thead><tbody>";
  for (const Json& disk : disks)
    o += "<tr><td><b>" + html_escape(report_str(report_at(disk, "name"))) + "</b></td><td class=\"mono\">" +
         html_escape(report_str(report_at(disk, "bus"))) + kDot + html_escape(report_str(report_at(disk, "media"))) +
         "</td><td class=\"mono\">" + html_escape(size_or_dash(report_at(disk, "size"))) + "</td><td>" +
         html_escape(disk_health(disk)) + "</td><td class=\"mono\">" + html_escape(disk_volumes(disk)) +
         "</td><td class=\"mono\">" + html_escape(disk_bench(disk)) + "</td></tr>";
  o += "</tbody></table>";
}

void write_monitors(Doc& doc) {
  const Json& monitors = list_at(report_at(doc.d, {"sysinfo", "monitors"}));
  if (monitors.empty()) return;
  std::string& o = doc.out;
  o += "<div class=\"sub-hd\"><span>1.7 Monitores, VRR/HDR y Latencia de Panel</span></div><table><thead><tr><th>Monitor</th>"
       "<th>Resolución y Hz</th><th>VRR (G-SYNC / FreeSync)</th><th>HDR</th><th>Panel y Latencia estimada</th></tr>"
       "</thead><tbody>";
  for (const Json& m : monitors) {
    // With no known range this ends in a space, which the trim further down removes, leaving just
    // the word for yes.
    const std::string vrr = report_true(report_at(m, "vrr")) ? "Sí " + report_str(report_at(m, "vrr_range")) : "No";
    const Json& panel = report_at(m, "panel");
    // Gives the panel type with its estimated latency and the source of the estimate in brackets,
    // the latency with one decimal, such as "~4.0 ms". A monitor without a panel object gets the
    // dash.
    const std::string panel_text =
        panel.is_object() ? report_str(report_at(panel, "type_label")) + " (~" +
                                norvane::format_fixed(num_or_zero(report_at(panel, "ms")), 1) + " ms" + kDot +
                                report_str(report_at(panel, "src")) + ")"
                          : std::string(kDash);
    o += "<tr><td><b>" + html_escape(report_str(report_at(m, "name"))) + "</b>" +
         (report_true(report_at(m, "primary")) ? " <span class=\"badge st-info\">PRINCIPAL</span>" : "") +
         "</td><td class=\"mono\">" + html_escape(report_str(report_at(m, "res"))) + " @ " + cell(report_at(m, "hz")) +
         " Hz (máx. " + cell(report_at(m, "max_hz")) + " Hz)</td><td>" +
         html_escape(norvane::uni_trim_space(vrr)) + "</td><td>" + (report_true(report_at(m, "hdr")) ? "Sí" : "No") +
         "</td><td class=\"mono\">" + html_escape(panel_text) + "</td></tr>";
  }
  o += "</tbody></table>";
}

void write_devices(Doc& doc) {
  const Json& d = doc.d;
  const Json& net = list_at(report_at(d, {"sysinfo", "net"}));
  const Json& pads = list_at(report_at(d, {"pad", "last", "devices"}));
  const Json& games = list_at(report_at(d, {"sysinfo", "cod"}));
  // The table needs at least one adapter, controller or game; a network test result only adds its
  // row to a table that is there anyway.
  if (net.empty() && pads.empty() && games.empty()) return;
  // Reads and escapes in one step, so its results go straight into the markup below.
  auto s = [](const Json& v, const char* k) { return html_escape(report_str(report_at(v, k))); };
  std::string& o = doc.out;
  o += "<div class=\"sub-hd\"><span>1.8 Interfaces de Red, Controles (Polling Rate) e Instalaciones de Juegos</span></div>"
       "<table><thead><tr><th>Tipo</th><th>Elemento</th><th>Especificación / Estado detectado</th><th>Observaciones</th>"
       "</tr></thead><tbody>";
  for (const Json& a : net)
    o += "<tr><td><b>Red</b></td><td>" + s(a, "name") + "</td><td class=\"mono\">" + s(a, "desc") + kDot + s(a, "speed") +
         "</td><td>" + s(a, "note") + "</td></tr>";
  // One row for the last network test, placed after the adapters. Its figures go through cell, so
  // a value that was not measured shows the dash before its unit.
  if (const Json& r = report_at(d, {"nettest", "result"}); r.is_object())
    o += "<tr><td><b>Bufferbloat</b></td><td>Prueba de carga de red</td><td class=\"mono\">Grado " + s(r, "grade") + " (+" +
         cell(report_at(r, "bloat_ms")) + " ms) · ↓ " + cell(report_at(r, "down_mbps")) +
         " Mbps / ↑ " + cell(report_at(r, "up_mbps")) + " Mbps</td><td>Ping base: " + cell(report_at(r, "idle_ms")) +
         " ms</td></tr>";
  const std::string selected = report_str(report_at(d, {"pad", "selected"}));
  for (const Json& p : pads) {
    // The selection must not be empty, because a controller without a key also reads as empty text
    // and would match it, marking it as in use.
    const bool in_use = !selected.empty() && report_str(report_at(p, "key")) == selected;
    o += "<tr><td><b>Control</b></td><td>" + s(p, "name") + " " + (in_use ? "<span class=\"badge st-ok\">EN USO</span>" : "") +
         "</td><td class=\"mono\">" + s(p, "conn") + kDot + s(p, "method") + " · Declarado: " +
         cell(report_at(p, "declared_hz")) + " Hz · Medido: " + cell(report_at(p, "measured_hz")) + " Hz (" +
         cell(report_at(p, "wait_ms")) + " ms)</td><td>" + s(p, "note") + "</td></tr>";
  }
  for (const Json& g : games) {
    // Lists each executable with its version and file date; an installation without any leaves the
    // last column empty.
    std::vector<std::string> exes;
    for (const Json& e : list_at(report_at(g, "exes")))
      exes.push_back(report_str(report_at(e, "exe")) + " (v" + report_str(report_at(e, "version")) + kDot +
                     report_date(report_at(e, "mtime")) + ")");
    o += "<tr><td><b>Juego</b></td><td>" + s(g, "name") + " (" + s(g, "launcher") + ")</td><td class=\"mono\">" + s(g, "path") +
         kDot + html_escape(size_or_dash(report_at(g, "size"))) + "</td><td class=\"mono\">" +
         html_escape(report_join(exes, ", ")) + "</td></tr>";
  }
  o += "</tbody></table>";
}

// Opens section 1 and closes it after the last table. The sub-headings 1.1 to 1.8 are fixed text
// inside the writers, so these calls must stay in this order for the numbers to rise.
void write_section1(Doc& doc) {
  section_heading(doc.out, 1, doc.tr("Inventario Completo de Hardware, BIOS y Periféricos",
                                     "Complete Hardware, Firmware & Peripheral Inventory"),
                  doc.tr("Lectura directa de SMBIOS, WMI, Registro, NVML y EDID",
                         "Detected directly from SMBIOS, WMI, Registry, NVML & EDID"));
  write_section1_boxes(doc);
  write_ram(doc);
  write_drives(doc);
  write_monitors(doc);
  write_devices(doc);
  doc.out += "</section>";
}

// ---- Section 2: parameter audit ----

struct StatusLook {
  const char* cls;
  const char* es;
  const char* en;
};

// Gives the badge class and the label for a rank from report_status_rank. The entries follow the
// order of that function's list: rank 0, red, takes the first one and rank 5, green, the sixth.
const StatusLook& status_look(unsigned rank) {
  static const StatusLook looks[] = {{"st-err", "ATENCIÓN", "ATTENTION"},       {"st-warn", "POR MEJORAR", "IMPROVABLE"},
                                     {"st-ign", "CONSERVADO", "CUSTOM / KEPT"}, {"st-man", "MANUAL / BIOS", "MANUAL / BIOS"},
                                     {"st-info", "INFO", "INFO"},               {"st-ok", "ÓPTIMO", "OPTIMAL"},
                                     {"st-info", "INFO", "INFO"}};
  // The last entry is for rank 6, an unknown status; the limit keeps a larger number inside the
  // array.
  return looks[std::min(rank, 6u)];
}

struct AuditDomain {
  const char* title;
  // Views of string literals, which live as long as the program, so the static table below can
  // hold them without copies.
  std::vector<std::string_view> cats;
};

// Assigns the categories of the analysis to the groups of the audit. The category texts must equal
// the `cat` of the check rows byte for byte, accents included, or the row lands in the last group.
// Keep the group that is meant to catch the rest at the end when adding one.
const std::vector<AuditDomain>& audit_domains() {
  static const std::vector<AuditDomain> domains = {
      {"2.1 Dominio Juego — Hilos de Render y Archivo de Configuración",
       {"KQ: hilos de render y archivo de configuración", "Configuración gráfica de KQ (archivo)",
        "Battlefield 6 / REDSEC: archivo de configuración"}},
      {"2.2 Dominio Driver GPU — Panel de Control NVIDIA / AMD Adrenalin",
       {"Panel de control de NVIDIA (configuración 3D)", "AMD Software: Adrenalin (configuración global)"}},
      {"2.3 Dominio Gráficos y Pantalla de Windows", {"Gráficos y pantalla"}},
      {"2.4 Dominio Windows, Energía y Entrada", {"Windows y modo juego"}},
      {"2.5 Dominio Red y Priorización de Paquetes (NIC / QoS)", {"Red"}},
      {"2.6 Dominio Equipo, BIOS y Requisitos Anti-Cheat (Ricochet)",
       {"Requisitos de KQ (Ricochet)", "CPU, memoria y almacenamiento"}},
  };
  return domains;
}

// The domain of a category: its own, else the last one (every unknown category goes there).
std::size_t audit_domain_of(const std::string& cat) {
  const auto& domains = audit_domains();
  for (std::size_t i = 0; i < domains.size(); ++i)
    for (auto c : domains[i].cats)
      if (c == cat) return i;
  return domains.size() - 1;
}

void write_audit(Doc& doc) {
  const Json& list = list_at(report_at(doc.d, {"checks", "checks"}));
  // Written even when there are no checks; the subtitle then says 0, and the loop below adds
  // nothing.
  section_heading(doc.out, 2, doc.tr("Auditoría Completa de Parámetros por Dominio y Categoría", "Complete Parameter Audit by Domain & Category"),
                  std::string(doc.tr("Incluye todos los puntos óptimos, por mejorar, conservados e informativos",
                                     "Includes optimal, pending, customized, and hardware/BIOS checks")) +
                      " (" + norvane::format_int(static_cast<long long>(list.size())) + " " +
                      doc.tr("parámetros evaluados", "parameters") + ")");
  const auto& domains = audit_domains();
  std::vector<std::vector<const Json*>> rows(domains.size());
  // Sorts the rows into one bucket per domain, with the same index in both vectors. They are
  // pointers into the data, so nothing is copied.
  for (const Json& item : list) rows[audit_domain_of(report_str(report_at(item, "cat")))].push_back(&item);
  std::string& o = doc.out;
  for (std::size_t i = 0; i < domains.size(); ++i) {
    auto& selected = rows[i];
    if (selected.empty()) continue;
    // Puts what needs attention first. The stable sort keeps the order of the analysis among rows
    // with the same status.
    std::stable_sort(selected.begin(), selected.end(),
                     [](const Json* a, const Json* b) { return report_status_rank(*a) < report_status_rank(*b); });
    // Manual, gray and unknown rows appear in the total only. Six green, one ignored, two yellow
    // and one gray give 7 ready, 2 to review and 10 in total.
    long long ready = 0, pending = 0;
    for (const Json* r : selected) {
      const std::string st = report_str(report_at(*r, "status"));
      if (st == "green" || st == "ignored") ++ready;
      if (st == "red" || st == "yellow") ++pending;
    }
    o += "<div class=\"sub-hd\"><span>" + html_escape(domains[i].title) + "</span><small class=\"mono\">" +
         norvane::format_int(ready) + " listos · " + norvane::format_int(pending) + " por revisar · " +
         norvane::format_int(static_cast<long long>(selected.size())) +
         " total</small></div><table><thead><tr><th style=\"width:92px\">Estado</th><th style=\"width:28%\">Parámetro / "
         "Categoría</th><th style=\"width:18%\">Valor actual</th><th style=\"width:18%\">Recomendado</th><th>Detalle "
         "técnico</th></tr></thead><tbody>";
    for (const Json* r : selected) {
      // Works from the same rank that sorted the rows, so the badges run through the table in
      // groups.
      const StatusLook& look = status_look(report_status_rank(*r));
      auto s = [&](const char* k) { return html_escape(report_str(report_at(*r, k))); };
      // Under the name, the row's key and its category in the report's language; a game-file row's
      // `desc` is the file's own comment (its values, in the game's words), which the value columns
      // already say.
      o += "<tr><td><span class=\"badge " + std::string(look.cls) + "\">" + doc.tr(look.es, look.en) + "</span></td><td><b>" +
           s("name") + "</b><div class=\"keytag\">[" + s("id") + "] · " +
           html_escape(doc.words(report_str(report_at(*r, "cat")))) + "</div></td><td class=\"mono\">" +
           html_escape(shown_text(doc, *r, "value")) + "</td><td class=\"mono\">" +
           html_escape(shown_text(doc, *r, "rec")) + "</td><td class=\"muted\">" +
           s("detail") + "</td></tr>";
    }
    o += "</tbody></table>";
  }
  o += "</section>";
}

// ---- Section 3: while playing ----

// A switch: true or false as given, the default for anything else.
bool switch_at(const Json& v, bool def) { return v.is_boolean() ? v.get<bool>() : def; }

// Section 3 is written on any data. Its first table always has its seven switches, while each
// table below it is left out when it has no rows, and the sub-headings keep their fixed letters
// and numbers either way.
void write_playing(Doc& doc) {
  const Json& d = doc.d;
  const Json& slim = report_at(d, "slim");
  const Json& gs = report_at(d, "gsession");
  const Json& lb = report_at(d, "liveboost");
  const Json& apps = list_at(report_at(d, {"playapps", "apps"}));
  std::string& o = doc.out;
  section_heading(o, 3, doc.tr("Configuración Dinámica «Mientras Juegas» y Matriz de Aplicaciones",
                               "Dynamic \"While Gaming\" Configuration & App Matrix"),
                  doc.tr("Reglas automáticas al abrir el juego y revertidas al cerrarlo",
                         "Applied automatically on game launch and reverted on exit"));
  o += "<div class=\"sub-hd\"><span>3.1 Interruptores Globales de Modo Juego</span></div><table><thead><tr><th>Función "
       "dinámica</th><th>Estado configurado</th><th>Modo / Detalle</th></tr></thead><tbody>";
  // Label and detail are escaped here, so they can be given as plain text, including the "<" in
  // the memory rule below.
  auto row = [&](std::string_view label, bool on, std::string_view detail) {
    o += "<tr><td><b>" + html_escape(label) + "</b></td><td>" +
         (on ? "<span class=\"badge st-ok\">ENCENDIDO</span>" : "<span class=\"badge st-info\">APAGADO</span>") + "</td><td>" +
         html_escape(detail) + "</td></tr>";
  };
  // The defaults differ by switch: pausing, background limits, closing and notifications read as
  // on when their view did not answer, and the timer and standby switches further down read as
  // off.
  row("Pausar servicios no esenciales mientras juegas", switch_at(report_at(slim, "pause_on"), true),
      "Se detienen al abrir el juego y restauran su inicio original al salir");
  row("Bajar prioridad y mover segundo plano a E-cores", switch_at(report_at(gs, {"cfg", "on"}), true),
      std::string("Recorte de RAM (Working Set): ") + (switch_at(report_at(gs, {"cfg", "trim"}), true) ? "Activo" : "Apagado"));
  // Only "aggressive" selects the aggressive wording; a missing or unknown mode is described as
  // the normal one.
  row("Cerrar aplicaciones prescindibles al jugar", switch_at(report_at(slim, "close_on"), true),
      std::string("Modo seleccionado: ") + (report_str(report_at(slim, "pause_mode")) == "aggressive"
                                                ? "Agresivo (cierra todo salvo lista sin cerrar)"
                                                : "Normal (cierra solo las marcadas en Cerrar)"));
  row("Silenciar notificaciones (No molestar)", switch_at(report_at(d, "notif_on"), true),
      "Bloquea banners emergentes durante la partida");
  // The live-boost view gives its two switches as `timer` and `standby`, and the purge's mode as
  // `standby_mode`.
  row("Resolución del temporizador de Windows (0.5 ms)", switch_at(report_at(lb, "timer"), false),
      "NtSetTimerResolution mientras el juego corre");
  row("Limpiar memoria en espera (caché Standby)", switch_at(report_at(lb, "standby"), false),
      std::string("Modo: ") + (report_str(report_at(lb, "standby_mode")) == "15m" ? "Al iniciar + cada 15 min si < 1.5 GB libres"
                                                                                  : "Al iniciar el juego"));
  o += "</tbody></table>";

  apps_table_html(apps, o, "3.2.A Apps de interés para el juego (Stream, Ruta de Red y Voz)", is_companion_app);
  // These are groups of background processes from the session plan, not applications from the apps
  // list. They are shown with affinity and priority alone, so the badge function gets false for
  // closing.
  if (const Json& cats = list_at(report_at(gs, "cats")); !cats.empty()) {
    o += "<div class=\"sub-hd\"><span>3.2.B Grupos generales de procesos en segundo plano</span><small class=\"mono\">" +
         norvane::format_int(static_cast<long long>(cats.size())) +
         " grupos</small></div><table><thead><tr><th style=\"width:26%\">Grupo</th><th style=\"width:44%\">Descripción</th>"
         "<th>Acción configurada al jugar</th></tr></thead><tbody>";
    // The group's description is its `why` text.
    for (const Json& c : cats)
      o += "<tr><td><b>" + html_escape(report_str(report_at(c, "name"))) + "</b></td><td class=\"muted\">" +
           html_escape(report_str(report_at(c, "why"))) + "</td><td>" +
           app_action_badges_html(report_true(report_at(c, "affinity")), report_true(report_at(c, "priority")), false) +
           "</td></tr>";
    o += "</tbody></table>";
  }
  apps_table_html(apps, o, "3.2.C Apps prescindibles mientras juegas (Nube, Fabricantes, Asistentes)", is_closeable_app);
  apps_table_html(apps, o, "3.2.D Controles, drivers y aplicaciones personalizadas", is_custom_or_untouched_app);

  // Keeps the pausable entries that exist on this machine and are not applications, which leaves
  // the Windows services. The number in the heading is the number after this filter.
  std::vector<const Json*> services;
  for (const Json& p : list_at(report_at(slim, "pausable")))
    if (report_true(report_at(p, "exists")) && !report_true(report_at(p, "app"))) services.push_back(&p);
  if (!services.empty()) {
    o += "<div class=\"sub-hd\"><span>3.3 Servicios de Windows en Pausa Temporal al Jugar</span><small class=\"mono\">" +
         norvane::format_int(static_cast<long long>(services.size())) +
         " servicios</small></div><table><thead><tr><th style=\"width:28%\">Nombre</th><th style=\"width:20%\">Servicio "
         "Windows</th><th>Estado actual / Descripción</th></tr></thead><tbody>";
    for (const Json* p : services) {
      // The disabled flag is tested first, so a service that is permanently disabled is not
      // announced as paused while playing, even if it is running at the moment.
      const char* state = report_true(report_at(*p, "disabled"))  ? "Deshabilitado permanentemente"
                          : report_true(report_at(*p, "running")) ? "En ejecución (se pausa al jugar)"
                                                                  : "Detenido";
      o += "<tr><td><b>" + html_escape(report_str(report_at(*p, "name"))) + "</b></td><td class=\"mono\">" +
           html_escape(report_str(report_at(*p, "tech"))) + "</td><td><b>" + state + "</b> — <span class=\"muted\">" +
           html_escape(report_str(report_at(*p, "desc"))) + "</span></td></tr>";
    }
    o += "</tbody></table>";
  }
  o += "</section>";
}

// ---- Section 4: permanent services ----

// A slimming item's level is a code; the report says it in the words of the slimming page.
std::string level_words(const Doc& doc, const std::string& code) {
  // A code without a translation is returned unchanged, so a new level still shows up in the table
  // under its code.
  if (code == "safe") return doc.tr("Seguro", "Safe");
  if (code == "moderate") return doc.tr("Moderado", "Moderate");
  if (code == "review") return doc.tr("Revisar", "Review");
  if (code == "vital") return doc.tr("Necesario", "Needed");
  if (code == "info") return doc.tr("Informativo", "Information");
  return code;
}

void write_services(Doc& doc) {
  const Json& slim = report_at(doc.d, "slim");
  const Json& items = list_at(report_at(slim, "items"));
  // No items, no section: with the slimming state not loaded the page goes from section 3 to
  // section 5.
  if (items.empty()) return;
  std::string& o = doc.out;
  section_heading(o, 4, doc.tr("Servicios Permanentes, Inicio de Windows y Telemetría (Windows Ligero)", "Permanent Windows Services, Startup Apps & Telemetry"),
                  std::string(doc.tr("Estado actual de servicios opcionales, apps al iniciar Windows y tareas de telemetría",
                                     "Current state of background services, startup entries, and scheduled tasks")) +
                      " (" + norvane::format_int(static_cast<long long>(items.size())) + " " + doc.tr("elementos", "items") + ")");
  const Json& uses = report_at(slim, "uses");
  const Json& names = report_at(slim, "use_names");
  // The box appears only when both the answers and their names are there. The names decide which
  // lines appear, and their keys look up the answers; a use with no answer reads as not used.
  if (uses.is_object() && names.is_object() && !names.empty()) {
    std::vector<std::string> entries;
    // A name that is not a string falls back to its key, so the entry is still recognisable.
    for (const auto& [key, name] : names.items())
      entries.push_back((name.is_string() ? name.get<std::string>() : key) + ": " +
                        (report_true(report_at(uses, key)) ? "Sí (protegido)" : "No"));
    o += "<div class=\"box\" style=\"margin-bottom:8px\"><h3>Funciones marcadas en «Lo que sí usas»</h3><div class=\"mono\" "
         "style=\"font-size:8pt\">" +
         html_escape(report_join(entries, kDot)) + "</div></div>";
  }
  // Follows the order of `groups` and picks each group's items by id. A group without items writes
  // nothing.
  for (const Json& group : list_at(report_at(slim, "groups"))) {
    const std::string id = report_str(report_at(group, "id"));
    std::vector<const Json*> mine;
    for (const Json& it : items)
      if (report_str(report_at(it, "group")) == id) mine.push_back(&it);
    if (mine.empty()) continue;
    // Counts by the state alone, so an item that stands paused while its state is not "on" is not
    // among the active ones, although its badge below says paused.
    long long active = 0;
    for (const Json* it : mine)
      if (report_str(report_at(*it, "state")) == "on") ++active;
    o += "<div class=\"sub-hd\"><span>" + html_escape(report_str(report_at(group, "name"))) + "</span><small class=\"mono\">" +
         norvane::format_int(active) + " activos de " + norvane::format_int(static_cast<long long>(mine.size())) +
         "</small></div><table><thead><tr><th style=\"width:90px\">Estado</th><th style=\"width:30%\">Elemento</th><th "
         "style=\"width:22%\">Identificador técnico</th><th style=\"width:90px\">Nivel</th><th>Notas</th></tr></thead><tbody>";
    for (const Json* it : mine) {
      // Collects the remarks for the last column, flags first and description last. An empty
      // description is dropped by report_join.
      std::vector<std::string> notes;
      if (report_true(report_at(*it, "changed"))) notes.emplace_back("Modificado por Tervalune");
      if (report_true(report_at(*it, "used"))) notes.emplace_back("Protegido (Lo usas)");
      notes.push_back(report_str(report_at(*it, "desc")));
      // A service paused for the game stands disabled only until the game closes.
      const bool paused = report_true(report_at(*it, "paused"));
      // Paused is tested before the state, so the badge does not claim a lasting change. Here the
      // active state takes the warning look and the stopped one the good look, the other way round
      // from the switches in section 3. The std::string in front makes the plus signs join text
      // instead of adding to a pointer.
      o += std::string("<tr><td>") +
           (paused                                        ? "<span class=\"badge st-info\">EN PAUSA</span>"
            : report_str(report_at(*it, "state")) == "on" ? "<span class=\"badge st-warn\">ACTIVO</span>"
                                                          : "<span class=\"badge st-ok\">APAGADO</span>") +
           "</td><td><b>" + html_escape(report_str(report_at(*it, "name"))) + "</b></td><td class=\"mono\">" +
           html_escape(report_str(report_at(*it, "tech"))) + "</td><td>" +
           html_escape(level_words(doc, report_str(report_at(*it, "level")))) +
           "</td><td class=\"muted\">" + html_escape(report_join(notes, kDot)) + "</td></tr>";
    }
    o += "</tbody></table>";
  }
  o += "</section>";
}

// ---- Section 5: advisor, history, matches ----

// The advisor's cost and a history event's source are codes; the report says them in words, the
// words the pages use.
std::string cost_words(const Doc& doc, const std::string& code) {
  // Unlike level_words, this has no way through for unknown codes: whatever is not "free" or
  // "low", an empty code included, is called an investment.
  if (code == "free") return doc.tr("Gratis", "Free");
  if (code == "low") return doc.tr("Barato", "Cheap");
  return doc.tr("Inversión", "Investment");
}

std::string source_words(const Doc& doc, const std::string& code) {
  // Unknown codes pass unchanged. An empty code stays empty, and the history table then leaves out
  // the brackets.
  if (code == "correccion") return doc.tr("Corrección", "Fix");
  if (code == "optimizar") return doc.tr("Optimización", "Optimisation");
  if (code == "juego") return doc.tr("Archivo del juego", "Game file");
  if (code == "windows") return "Windows";
  return code;
}

void write_history_and_matches(Doc& doc) {
  const Json& d = doc.d;
  std::string& o = doc.out;
  section_heading(o, 5, doc.tr("Asesor de Hardware, Historial de Cambios y Telemetría de Partidas", "Hardware Advisor, Change History & Recorded Telemetry"),
                  doc.tr("Trazabilidad de cambios aplicados por Tervalune y rendimiento medido",
                         "Traceability of applied tweaks and recent in-game performance"));
  // The advisor's table is left out when it has nothing to say, unlike the history below, which
  // keeps its heading and explains that it is empty.
  if (const Json& advice = list_at(report_at(d, {"asesor", "items"})); !advice.empty()) {
    o += "<div class=\"sub-hd\"><span>5.1 Recomendaciones Físicas y de BIOS para este Equipo</span></div><table><thead><tr><th "
         "style=\"width:26%\">Recomendación</th><th style=\"width:12%\">Impacto</th><th style=\"width:12%\">Costo</th><th>"
         "Diagnóstico específico</th></tr></thead><tbody>";
    for (const Json& it : advice) {
      // Compared as an optional: a missing impact equals neither 3 nor 2 and therefore falls
      // through to low, as 1 does.
      const auto impact = report_int(report_at(it, "impact"));
      o += "<tr><td><b>" + html_escape(report_str(report_at(it, "title"))) + "</b></td><td>" +
           (impact == 3   ? doc.tr("Alto", "High")
            : impact == 2 ? doc.tr("Medio", "Medium")
                          : doc.tr("Bajo", "Low")) +
           "</td><td>" +
           html_escape(cost_words(doc, report_str(report_at(it, "cost")))) + "</td><td class=\"muted\">" +
           html_escape(report_str(report_at(it, "why"))) + "</td></tr>";
    }
    o += "</tbody></table>";
  }

  o += "<div class=\"sub-hd\"><span>5.2 Historial de Cambios Aplicados por Tervalune</span></div>";
  const Json& events = list_at(report_at(d, {"history", "events"}));
  // An empty history could mean a report that failed to read it, so the page says in words that no
  // change was recorded.
  if (events.empty()) {
    o += "<div class=\"box muted\">Todavía no se han registrado puntos de modificación en el historial de Tervalune (equipo en "
         "estado inicial).</div>";
  } else {
    o += "<table><thead><tr><th style=\"width:140px\">Fecha</th><th style=\"width:110px\">Estado</th><th "
         "style=\"width:24%\">Acción / Origen</th><th>Parámetros modificados</th></tr></thead><tbody>";
    // Takes the first 25 in the order the history view gives them; the page does not sort them
    // again.
    for (std::size_t i = 0; i < events.size() && i < 25; ++i) {
      const Json& ev = events[i];
      const auto time = report_num(report_at(ev, "time"));
      // A time above 0 marks the change as undone; missing and 0 both mean that it still applies.
      const auto reverted = report_num(report_at(ev, "reverted"));
      std::vector<std::string> labels;
      for (const Json& l : list_at(report_at(ev, "labels")))
        if (l.is_string()) labels.push_back(l.get<std::string>());
      std::string joined;
      // The separator goes before each label but the first, by position and not by content, so an
      // empty label keeps its place in the line. The text is still raw and is escaped in the row
      // below.
      for (std::size_t k = 0; k < labels.size(); ++k) joined += (k ? kDot : "") + labels[k];
      const std::string source = source_words(doc, report_str(report_at(ev, "source")));
      // Holds finished markup with the source already escaped, so it goes into the row as it is.
      const std::string source_text =
          source.empty() ? "" : " <span class=\"muted\">(" + html_escape(source) + ")</span>";
      o += "<tr><td class=\"mono\">" +
           html_escape(time && *time > 0 ? norvane::format_local_time(*time, norvane::kShownDateTime) : std::string(kDash)) +
           "</td><td>" +
           (reverted && *reverted > 0 ? "<span class=\"badge st-info\">REVERTIDO</span>"
                                      : "<span class=\"badge st-ok\">ACTIVO</span>") +
           "</td><td><b>" + html_escape(report_str(report_at(ev, "title"))) + "</b>" + source_text +
           "</td><td class=\"muted\">" + html_escape(joined) +
           "</td></tr>";
    }
    o += "</tbody></table>";
  }

  const Json& matches = list_at(report_at(d, {"matches", "list"}));
  const Json& sessions = list_at(report_at(d, "sessions"));
  // Matches have priority; the plain sessions are shown only when there are none. Both tables
  // carry the number 5.3, as at most one of them appears.
  if (!matches.empty()) {
    o += "<div class=\"sub-hd\"><span>5.3 Últimas Partidas Registradas (Analizador)</span><small class=\"mono\">Mostrando hasta 15 "
         "de " +
         norvane::format_int(static_cast<long long>(matches.size())) +
         "</small></div><table><thead><tr><th>Fecha</th><th>Juego / Mapa</th><th>FPS prom.</th><th>1% Low</th><th>Fluidez</th>"
         "<th>Latencia E2E / PC</th><th>Ping</th><th>CPU / GPU máx.</th><th>RWC</th></tr></thead><tbody>";
    // A match record holds its map as `map`, the average frame rate as `fps_avg`, the smoothness as
    // `stab`, the end-to-end latency as `e2e` and the ping as `ping`; it has no PC latency.
    for (std::size_t i = 0; i < matches.size() && i < 15; ++i) {
      const Json& m = matches[i];
      o += "<tr><td class=\"mono\">" + html_escape(report_date(report_at(m, "when"))) + "</td><td><b>" +
           html_escape(report_str(report_at(m, "game"))) + "</b> · " + html_escape(report_str(report_at(m, "map"))) +
           "</td><td class=\"mono\">" + cell(report_at(m, "fps_avg")) + "</td><td class=\"mono\">" + cell(report_at(m, "low1")) +
           "</td><td class=\"mono\">" + cell(report_at(m, "stab")) + "</td><td class=\"mono\">" + cell(report_at(m, "e2e")) +
           " / " + kDash + " ms</td><td class=\"mono\">" + cell(report_at(m, "ping")) + " ms</td><td class=\"mono\">" +
           cell(report_at(m, "cpu_t")) + "° / " + cell(report_at(m, "gpu_t")) + "°</td><td class=\"mono\">" +
           cell(report_at(m, "rwc")) + "</td></tr>";
    }
    o += "</tbody></table>";
  } else if (!sessions.empty()) {
    o += "<div class=\"sub-hd\"><span>5.3 Últimas Sesiones Registradas</span><small class=\"mono\">Mostrando hasta 10 de " +
         norvane::format_int(static_cast<long long>(sessions.size())) +
         "</small></div><table><thead><tr><th>Inicio</th><th>Duración</th><th>FPS prom.</th><th>1% Low</th><th>Ping prom.</th>"
         "<th>CPU / GPU máx.</th></tr></thead><tbody>";
    for (std::size_t n = 0; n < sessions.size() && n < 10; ++n) {
      // Reads the list from its end: with 12 sessions the rows are indexes 11 down to 2. The
      // loop's test against the size keeps this subtraction from going below zero.
      const Json& s = sessions[sessions.size() - 1 - n];
      o += "<tr><td class=\"mono\">" + html_escape(report_str(report_at(s, "start"))) + "</td><td class=\"mono\">" +
           cell(report_at(s, "minutes")) + " min</td><td class=\"mono\">" + cell(report_at(s, "avg_fps")) +
           "</td><td class=\"mono\">" + cell(report_at(s, "low1")) + "</td><td class=\"mono\">" + cell(report_at(s, "ping_avg")) +
           " ms</td><td class=\"mono\">" + cell(report_at(s, "cpu_t_max")) + "° / " + cell(report_at(s, "gpu_t_max")) +
           "°</td></tr>";
    }
    o += "</tbody></table>";
  }
  o += "</section>";
}

// ---- Section 6: game configuration ----

void write_game_config(Doc& doc) {
  const Json& cfg = report_at(doc.d, {"checks", "info", "gamecfg"});
  const Json& entries = list_at(report_at(cfg, "entries"));
  // Without entries the section is left out with its heading, even if a path or a file list is
  // known.
  if (entries.empty()) return;
  std::string& o = doc.out;
  section_heading(o, 6, doc.tr("Volcado Completo del Archivo de Configuración del Juego", "Complete Game Configuration File Dump"),
                  norvane::format_int(static_cast<long long>(entries.size())) + " " + doc.tr("claves leídas", "keys read"));
  std::string rows;
  const std::string path = report_str(report_at(cfg, "path"));
  // Built by hand because the value sits in a code element, whose tags report_kv_row would escape.
  // The test for a blank path repeats what that function does for the other rows.
  if (!norvane::uni_trim_space(path).empty())
    rows += "<tr><td class=\"k\">Ruta activa leída</td><td class=\"v\"><code>" + html_escape(path) + "</code></td></tr>";
  rows += report_kv_row("Última modificación", report_date(report_at(cfg, "mtime")));
  // Every file gets its date in brackets; with no files the joined text is empty and the row below
  // disappears.
  std::vector<std::string> files;
  for (const Json& f : list_at(report_at(cfg, "files")))
    files.push_back(report_str(report_at(f, "name")) + " (" + report_date(report_at(f, "mtime")) + ")");
  rows += report_kv_row("Archivos detectados", report_join(files, kDot));
  o += "<div class=\"box\" style=\"margin-bottom:8px\"><table class=\"kvt\">" + rows +
       "</table></div><table><thead><tr><th style=\"width:34%\">Clave / Identificador en archivo</th><th style=\"width:20%\">"
       "Valor actual</th><th>Descripción</th></tr></thead><tbody>";
  for (const Json& e : entries) {
    // The file's identifier is preferred, and the key stands in when an entry has none, so that
    // the first column is not left blank.
    const std::string uid = report_str(report_at(e, "uid"));
    o += "<tr><td class=\"mono\">" + html_escape(uid.empty() ? report_str(report_at(e, "key")) : uid) +
         "</td><td class=\"mono\"><b>" + html_escape(shown_text(doc, e, "value")) + "</b></td><td class=\"muted\">" +
         html_escape(report_str(report_at(e, "desc"))) + "</td></tr>";
  }
  o += "</tbody></table></section>";
}

void write_footer(Doc& doc) {
  // Repeats version, machine and time from the header, taken from the same Doc fields so that both
  // ends of the page agree. The wrap div stays open after it.
  doc.out += "<footer class=\"ftr\">\n  <div><b>Tervalune v" + html_escape(doc.version) +
             "</b> · Creado por Brantel (https://brantel.dev)</div>\n  <div class=\"mono\">" +
             html_escape(doc.machine) + kDot + html_escape(doc.when) + "</div>\n</footer>\n";
}

}  // namespace

// Renders from the given data alone, apart from the clock and the built-in version used as
// fallbacks, so it also works on stored or partial data. An empty object gives a complete page
// that keeps the header, the summary and sections 1, 2, 3 and 5 and leaves out 4 and 6.
std::string render_report_html(const Json& data, std::string_view lang, bool print) {
  Doc doc(data);
  doc.en = english(lang);
  // Only a starting size, to spare the string many reallocations while the writers append; a
  // longer report grows beyond it.
  doc.out.reserve(96000);
  // The page shows when the data was collected, not when it was rendered. The current time is used
  // only if the data carries no usable timestamp.
  const auto ts = report_num(report_at(data, "generated_ts"));
  doc.when = norvane::format_local_time(ts ? *ts : norvane::now_unix_secs(), norvane::kShownDateTime);
  doc.version = report_str(report_at(data, "version"));
  if (doc.version.empty()) doc.version = kVersion;
  doc.machine = report_str(report_at(data, {"sysinfo", "pc", "name"}));
  if (doc.machine.empty()) doc.machine = "Equipo Windows";

  // The head must come first and the footer last, because the head opens the elements that the
  // closing line below ends. In between, the calls follow the section numbers fixed in the
  // writers.
  write_head(doc);
  write_print_bar(doc);
  write_header(doc);
  write_summary(doc);
  write_section1(doc);
  write_audit(doc);
  write_playing(doc);
  write_services(doc);
  write_history_and_matches(doc);
  write_game_config(doc);
  write_footer(doc);
  // Waits for the load event, so that the logo is there, and then 350 ms more before the print
  // dialog opens. It is added only when printing was asked for.
  if (print) doc.out += "<script>window.addEventListener('load',()=>setTimeout(()=>window.print(),350));</script>";
  doc.out += "</div></body></html>";
  // The string is a member of a local, which a plain return would copy; the move hands over the
  // buffer instead. The Doc is not used after this.
  return std::move(doc.out);
}

// Connects the report to the application. The change kinds are stored before the routes are
// attached, so a request for the page already finds them and the history can name its items in
// words.
void attach_report(AppContext& app) {
  attached_change_kinds().set(app.change_kinds);
  // Captures nothing, so the same handler can serve both paths. The page is built anew for each
  // request, in the language of the call, and "print=1" in the address adds the print script.
  auto page = [](const RouteCall& c) {
    return respond_bytes(report_page(c.lang(), c.url_flag("print=1")), "text/html; charset=utf-8", 200);
  };
  app.routes->attach(Method::Get, "/report", page);
  app.routes->attach(Method::Get, "/report.html", page);
}

}  // namespace tervalune
