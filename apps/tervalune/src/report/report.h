// The technical report: one printable, self-contained HTML document of what the program knows
// about this PC at one moment. `collect_report_data` gathers the other modules' views (without
// refreshing any of them) into one object; `render_report_html` turns that object into the
// document, Spanish or English, with an optional print trigger. GET /report and /report.html
// answer it; the PDF export prints the same page.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;
struct AppContext;

// ---- Collection ------------------------------------------------------------------------------------

// The views the collector reads, one member per view. `real_report_views` wires the program's own
// modules; tests give fakes. A member left empty reads as the view's absent value.
struct ReportViews {
  std::function<bool()> backend_set;
  std::function<bool()> game_running;
  std::function<Json()> checks;  // the check list without refresh
  std::function<bool()> begin_review;
  std::function<void()> run_review_loop;
  std::function<bool()> review_running;
  std::function<Json()> sysinfo;                // the inventory without refresh
  std::function<Json(bool game)> slim;          // the slimming page without refresh
  std::function<Json()> home;
  std::function<Json()> rwc;
  std::function<Json(bool game)> playapps;      // the apps table without refresh
  std::function<std::optional<Json>()> gsession;  // nothing while the game-session module is not set
  std::function<std::optional<Json>()> pad;       // nothing while the controller test is not set
  std::function<Json()> gpuoc;
  std::function<Json()> shader;
  std::function<Json()> restorepoint;
  std::function<Json()> asesor;
  std::function<Json(bool game)> history;
  std::function<Json()> matches;  // every match, no comparison picked
  std::function<Json()> sessions;
  std::function<std::optional<Json>()> nettest;  // nothing while the network monitor is not set
  std::function<Json()> autostart;
  std::function<Json()> liveboost;
  std::function<bool()> notif_on;
  std::function<Json()> metrics;  // a copy of the published snapshot
  std::function<std::optional<std::uint64_t>()> ecore_mask;
  std::function<bool()> admin;
  // Every cell by name, for the start test that finds one left empty; a new cell is listed here.
  template <class F>
  void visit_cells(F&& f) const {
    f("backend_set", backend_set);
    f("game_running", game_running);
    f("checks", checks);
    f("begin_review", begin_review);
    f("run_review_loop", run_review_loop);
    f("review_running", review_running);
    f("sysinfo", sysinfo);
    f("slim", slim);
    f("home", home);
    f("rwc", rwc);
    f("playapps", playapps);
    f("gsession", gsession);
    f("pad", pad);
    f("gpuoc", gpuoc);
    f("shader", shader);
    f("restorepoint", restorepoint);
    f("asesor", asesor);
    f("history", history);
    f("matches", matches);
    f("sessions", sessions);
    f("nettest", nettest);
    f("autostart", autostart);
    f("liveboost", liveboost);
    f("notif_on", notif_on);
    f("metrics", metrics);
    f("ecore_mask", ecore_mask);
    f("admin", admin);
  }
};
static_assert(sizeof(ReportViews) == 27 * sizeof(std::function<void()>), "a new cell of ReportViews is listed in visit_cells");
ReportViews real_report_views();

// What `real_report_views` reads of the modules above the report: each cell is filled by its
// module's attach at start (the start test checks that none stays empty); an empty cell gives the
// view's absent value.
struct ReportNeighbours {
  std::function<Json()> autostart;  // the autostart task's state, as GET /api/autostart answers it
  // Every cell by name, for the start test that finds one left empty; a new cell is listed here.
  template <class F>
  void visit_cells(F&& f) const {
    f("autostart", autostart);
  }
};
static_assert(sizeof(ReportNeighbours) == 1 * sizeof(std::function<void()>), "a new cell of ReportNeighbours is listed in visit_cells");
ReportNeighbours& report_neighbours();

// The report data object: 27 keys in a fixed order, `generated_ts` first and `metrics` last, or
// {} while the backend record is not set. When no review exists yet the collector runs one on the
// calling thread (or waits in 200 ms steps for the running one); a pending inventory is asked again
// every 250 ms up to 40 more times, a pending slimming page up to 30 more times.
Json collect_report_data();
Json collect_report_data(const ReportViews& views);

// The document for a language text ("en" in any letter case gives English) and the print flag.
std::string report_page(const std::string& lang, bool print);

// ---- Rendering -------------------------------------------------------------------------------------

std::string render_report_html(const Json& data, std::string_view lang, bool print);

// Text helpers every section shares.
// `"`, `&`, `<` and `>` as entities; every other character (the apostrophe too) unchanged.
std::string html_escape(std::string_view text);
// One key/value row, or nothing when the value is blank (Unicode white space) or exactly "–".
std::string report_kv_row(std::string_view label, std::string_view value);
// A value's cell text: Sí/No, integers in decimal, reals with two decimals (none within 1e-6 of a
// whole number), non-blank strings as they are, "–" for null and blanks, containers as compact JSON.
std::string report_cell_text(const Json& value);

// Reading rules: a member (null when missing or not an object), the string at it ("" unless a
// string), the number as a real, the integer at it (a JSON integer within signed 64 bits), true at it.
const Json& report_at(const Json& value, std::string_view key);
const Json& report_at(const Json& value, std::initializer_list<std::string_view> path);
std::string report_str(const Json& value);
// A local time a module wrote as text, as the player reads dates ("18/12/2026 15:09"); other texts
// as they are.
std::string report_date(const Json& value);
std::optional<double> report_num(const Json& value);
std::optional<long long> report_int(const Json& value);
bool report_true(const Json& value);
// A JSON non-negative integer (a byte count), else nothing.
std::optional<unsigned long long> report_count(const Json& value);
// The texts joined with `sep`, empty ones skipped.
std::string report_join(const std::vector<std::string>& items, std::string_view sep);

// ---- Section pieces ---------------------------------------------------------------------------------

// The sort rank of a check row by its `status`: red 0, yellow 1, ignored 2, manual 3, gray 4,
// green 5, anything else 6.
unsigned report_status_rank(const Json& row);
// The badges of an application's (or a group's) action while playing; closing wins.
std::string app_action_badges_html(bool affinity, bool priority, bool close);
// Which applications of the apps table a block of section 3 lists, by `category`.
using AppSelector = bool (*)(const Json& app);
bool is_companion_app(const Json& app);
bool is_closeable_app(const Json& app);
bool is_custom_or_untouched_app(const Json& app);
// Appends the block of the applications `select` admits under the sub-heading `title`; nothing
// at all when it admits none.
void apps_table_html(const Json& apps, std::string& out, std::string_view title, AppSelector select);

void attach_report(AppContext& app);

}  // namespace tervalune
