/*
 * Checks the report in three stages: gathering its data from view callbacks, turning that JSON
 * into one HTML page, and serving the page over its routes. The collection tests swap callbacks in
 * FakeViews and inspect what collect_report_data returns; the rendering tests skip collection,
 * pass small JSON literals to render_report_html and look for exact fragments in the text. Helpers
 * such as row_value, section and between first cut the page down to the part under test. Fragments
 * are compared byte for byte, so a change of markup or wording in the page has to be repeated
 * here. Tests that measure waiting or compare the current time install a ScopedFakeClock before
 * calling the code, and the one test that touches the shared neighbours cell puts it back.
 */
#include "report/report.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "api/appcontext.h"
#include "base/app.h"
#include "http_support.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

using norvane::testing::ScopedFakeClock;

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// Counts matches that do not overlap, because the search resumes behind the whole match: "aa" in
// "aaaa" gives 2. The needle must not be empty, since the search would then find the same position
// again and never end.
std::size_t count_of(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size())) ++n;
  return n;
}

// Fake views that count their calls; every view answers an object naming itself.
struct FakeViews {
  // Indexing with a name that was never counted inserts a zero, so a test can compare an uncalled
  // view with 0. The playapps and history fakes leave no entry here; they show up in game_flags
  // instead.
  std::map<std::string, int> calls;
  // The game argument of slim, playapps and history in the order of the calls, which lets a test
  // check both the value and how many of the three ran.
  std::vector<bool> game_flags;
  ReportViews v;

  // The callbacks capture this, so a FakeViews has to stay where it was built: the callbacks of a
  // copy would still count into the original. The three review callbacks are not set here; the
  // tests about reviews fill them in.
  FakeViews() {
    // Builds a counting callback for one view. The inner lambda keeps the bare pointer to the
    // name, which works because the names passed in are string literals and outlive the object.
    auto named = [this](const char* name) {
      return [this, name] {
        ++calls[name];
        return Json{{"view", name}};
      };
    };
    // Collection stops at once with an empty object when this answers false, so the fake has to
    // say true for the other views to be asked.
    v.backend_set = [] { return true; };
    v.game_running = [this] {
      ++calls["game_running"];
      return true;
    };
    v.checks = named("checks");
    v.sysinfo = named("sysinfo");
    v.slim = [this](bool game) {
      game_flags.push_back(game);
      ++calls["slim"];
      return Json{{"view", "slim"}};
    };
    v.home = named("home");
    v.rwc = named("rwc");
    v.playapps = [this](bool game) {
      game_flags.push_back(game);
      return Json{{"view", "playapps"}};
    };
    // An absent optional from gsession or pad is collected as an empty object, not as null, so the
    // sections can look inside it without a special case.
    v.gsession = [] { return std::optional<Json>(); };
    v.pad = [] { return std::optional<Json>(); };
    v.gpuoc = named("gpuoc");
    v.shader = named("shader");
    v.restorepoint = named("restorepoint");
    v.asesor = named("asesor");
    v.history = [this](bool game) {
      game_flags.push_back(game);
      return Json{{"view", "history"}};
    };
    v.matches = named("matches");
    v.sessions = [] { return Json::array({1}); };
    v.nettest = [] { return std::optional<Json>(Json{{"running", false}}); };
    v.autostart = named("autostart");
    v.liveboost = named("liveboost");
    v.notif_on = [] { return true; };
    v.metrics = named("metrics");
    // No mask means has_ecores false and a null ecore_mask. A mask sets the first to true and the
    // second to a hex string.
    v.ecore_mask = [] { return std::optional<std::uint64_t>(); };
    v.admin = [] { return false; };
  }
};

TEST(ReportCollect, HasTheTwentySevenKeysInOrderAndNothingWithoutTheBackend) {
  ScopedFakeClock clock;
  clock->set_unix(1'700'000'000.5);
  FakeViews f;
  const Json d = collect_report_data(f.v);
  // The keys are compared as a sequence, which relies on Json keeping the order of insertion. An
  // object type that sorts its keys would put admin first and fail here.
  std::vector<std::string> keys;
  for (const auto& [k, _] : d.items()) keys.push_back(k);
  const std::vector<std::string> want = {
      "generated_ts", "version", "build_date", "admin",   "game_running", "autostart",    "has_ecores",
      "ecore_mask",   "checks",  "sysinfo",    "slim",    "home",         "rwc",          "playapps",
      "gsession",     "pad",     "gpuoc",      "shader",  "restorepoint", "asesor",       "history",
      "matches",      "sessions", "nettest",   "liveboost", "notif_on",   "metrics"};
  EXPECT_EQ(keys, want);
  EXPECT_DOUBLE_EQ(d["generated_ts"].get<double>(), 1'700'000'000.5);
  // Neither the version nor the build date comes from a view in FakeViews, so these literals have
  // to move together with the program's own values. The empty-page test further down repeats the
  // version.
  EXPECT_EQ(d["version"], "2.3.114");
  EXPECT_EQ(d["build_date"], "2026-12-10");
  EXPECT_EQ(d["game_running"], true);
  EXPECT_EQ(d["has_ecores"], false);
  EXPECT_TRUE(d["ecore_mask"].is_null());
  EXPECT_EQ(d["pad"], Json::object());
  EXPECT_EQ(d["gsession"], Json::object());
  EXPECT_EQ(d["nettest"], (Json{{"running", false}}));
  EXPECT_EQ(d["sessions"], Json::array({1}));
  EXPECT_EQ(d["notif_on"], true);
  EXPECT_EQ(d["checks"], (Json{{"view", "checks"}}));
  // The game is asked about once and that answer serves both the game_running key and the flag
  // given to three views, so a game that starts midway cannot make the parts of one report
  // disagree.
  EXPECT_EQ(f.calls["game_running"], 1);
  EXPECT_EQ(f.game_flags, (std::vector<bool>{true, true, true}));  // slimming, apps, history
  for (const char* once : {"checks", "sysinfo", "slim", "home", "gpuoc", "asesor", "matches", "metrics"})
    EXPECT_EQ(f.calls[once], 1) << once;

  // The fake is reused with one callback changed, which ties the empty result to backend_set
  // alone.
  f.v.backend_set = [] { return false; };
  EXPECT_EQ(collect_report_data(f.v), Json::object());
}

// The autostart task belongs to the program's top: the report reads it through the cell that
// module fills at attach, and reads nothing without it.
TEST(ReportCollect, AutostartViewReadsTheCellItsModuleFills) {
  // report_neighbours returns a reference to state shared by the whole process, so its content is
  // copied first and put back in the last line. The checks between are EXPECT, not ASSERT, so that
  // a failed one still reaches the restoring line.
  const ReportNeighbours saved = report_neighbours();
  report_neighbours() = ReportNeighbours{};
  EXPECT_EQ(real_report_views().autostart(), Json::object()) << "an empty cell gives the absent view";
  report_neighbours().autostart = [] { return Json{{"supported", true}, {"enabled", true}, {"msg", ""}}; };
  EXPECT_EQ(real_report_views().autostart(), (Json{{"supported", true}, {"enabled", true}, {"msg", ""}}));
  report_neighbours() = saved;
}

TEST(ReportCollect, EcoreMaskIsUpperCaseHex) {
  FakeViews f;
  // The mask leaves the collector as text and not as a number: the digits become upper case while
  // the 0x prefix stays lower case, so 0xff00 reads 0xFF00.
  f.v.ecore_mask = [] { return std::optional<std::uint64_t>(0xff00); };
  const Json d = collect_report_data(f.v);
  EXPECT_EQ(d["has_ecores"], true);
  EXPECT_EQ(d["ecore_mask"], "0xFF00");
}

// Follows the path of a request that finds no review: the first checks answer says never,
// begin_review grants ownership by returning true, the request runs the loop itself and then asks
// for checks a second time. That second answer is what lands in the data.
TEST(ReportCollect, WithoutAReviewTheRequestRunsItAndShowsItsResult) {
  ScopedFakeClock clock;
  FakeViews f;
  int checks = 0, loops = 0;
  // The counter makes the first call answer never and later ones a finished result, so the time of
  // 5 can appear only if checks is asked again after the loop.
  f.v.checks = [&] { return ++checks == 1 ? Json{{"never", true}} : Json{{"checks", Json::array()}, {"time", 5}}; };
  f.v.begin_review = [] { return true; };
  f.v.run_review_loop = [&] { ++loops; };
  // Polling is meant for requests that wait on someone else's review. The request that ran the
  // loop already has its result, so reaching this callback is a failure.
  f.v.review_running = [] {
    ADD_FAILURE() << "the review's owner does not wait";
    return false;
  };
  const Json d = collect_report_data(f.v);
  EXPECT_EQ(loops, 1);
  EXPECT_EQ(checks, 2);
  EXPECT_EQ(d["checks"]["time"], 5);
}

// Follows the other path: begin_review returns false because the review belongs to someone else,
// so the request polls review_running and sleeps between polls until it turns false, then asks for
// checks once more.
TEST(ReportCollect, WhileAReviewRunsItWaitsInStepsForTheLastPass) {
  ScopedFakeClock clock;
  // The elapsed time is read from the fake clock, so the collector's sleeps have to go through the
  // same clock for the difference below to come out at one second.
  const double start = clock->monotonic_secs();
  FakeViews f;
  int checks = 0, asked = 0;
  f.v.checks = [&] { return ++checks == 1 ? Json{{"pending", true}} : Json{{"pass", 2}}; };
  f.v.begin_review = [] { return false; };
  f.v.run_review_loop = [] { ADD_FAILURE() << "a second request never runs the loop"; };
  // Answers true for polls 1 to 5 and false on the sixth. Each true is followed by one sleep,
  // hence six polls but five steps of 0.2 s.
  f.v.review_running = [&] { return ++asked <= 5; };
  const Json d = collect_report_data(f.v);
  EXPECT_EQ(asked, 6);
  EXPECT_NEAR(clock->monotonic_secs() - start, 1.0, 1e-9);  // five steps of 200 ms
  EXPECT_EQ(d["checks"], (Json{{"pass", 2}}));
}

TEST(ReportCollect, PendingViewsAreAskedAgainUpToTheirLimit) {
  ScopedFakeClock clock;
  FakeViews f;
  int inventory = 0, slim = 0;
  f.v.sysinfo = [&] {
    ++inventory;
    return Json{{"pending", true}};
  };
  // Calls 1, 2 and 3 are pending and the fourth brings the items, so the collector has to stop
  // asking as soon as a view is ready instead of using up its limit.
  f.v.slim = [&](bool) { return ++slim < 4 ? Json{{"pending", true}} : Json{{"items", Json::array()}}; };
  const Json d = collect_report_data(f.v);
  // One first call plus 40 repeats. When the limit is reached the collector gives up without an
  // error and keeps the last answer, so the report then carries the pending object itself.
  EXPECT_EQ(inventory, 41);
  EXPECT_EQ(d["sysinfo"], (Json{{"pending", true}}));
  EXPECT_EQ(slim, 4);
  EXPECT_EQ(d["slim"], (Json{{"items", Json::array()}}));

  // A `pending` that is not the boolean true is no wait.
  inventory = 0;
  f.v.sysinfo = [&] {
    ++inventory;
    return Json{{"pending", 1}};
  };
  collect_report_data(f.v);
  EXPECT_EQ(inventory, 1);
}

// ---- Text helpers ----

TEST(ReportText, CellTextOfEachKind) {
  // The largest 64-bit unsigned value comes out one higher, ending in 616 instead of 615, because
  // it passes through a double, and the nearest double is 2 to the power of 64.
  const std::vector<std::pair<Json, std::string>> cases = {
      {true, "Sí"},
      {false, "No"},
      {16, "16"},
      {-3, "-3"},
      {3.0000004, "3"},
      {3.14159, "3.14"},
      {2.5, "2.50"},
      {2.675, "2.67"},  // the exact binary value lies below the half
      {Json(18446744073709551615ULL), "18446744073709551616"},
      {nullptr, "–"},
      {"  ", "–"},
      {"", "–"},
      {" a ", " a "},
      {Json::array({1, "a"}), R"([1,"a"])"},
      {Json{{"k", "ñ"}}, R"({"k":"ñ"})"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(report_cell_text(in), want) << in.dump();
}

// A row vanishes when its value is exactly the dash or consists of blanks, Unicode spaces
// included. The dash is compared untrimmed, so one with spaces around it still makes a row, and
// "0" is a value like any other.
TEST(ReportText, KeyValueRowsAndEscaping) {
  EXPECT_EQ(report_kv_row("a", "–"), "");
  EXPECT_EQ(report_kv_row("a", "   "), "");
  EXPECT_EQ(report_kv_row("a", "\xC2\xA0\xE3\x80\x80"), "");  // no-break and ideographic spaces
  EXPECT_EQ(report_kv_row("a", " – "), R"(<tr><td class="k">a</td><td class="v"> – </td></tr>)");
  EXPECT_EQ(report_kv_row("<k>", "0"), R"(<tr><td class="k">&lt;k&gt;</td><td class="v">0</td></tr>)");
  // The single quote passes through unchanged, so escaped text fits attributes written in double
  // quotes but not those in single quotes.
  EXPECT_EQ(html_escape(R"("'<&>)"), "&quot;'&lt;&amp;&gt;");
  EXPECT_EQ(html_escape("sin nada"), "sin nada");
}

TEST(ReportText, ReadingRules) {
  // The value of big is 2 to the power of 63, one above the signed 64-bit maximum. The signed
  // reader therefore has to refuse it while the unsigned one still accepts it.
  const Json j = Json::parse(R"({"i":5,"big":9223372036854775808,"neg":-2,"r":6000.0,"s":"x","t":true,"one":1})");
  EXPECT_EQ(report_int(j["i"]), 5);
  EXPECT_EQ(report_int(j["big"]), std::nullopt);
  EXPECT_EQ(report_int(j["neg"]), -2);
  // The type decides, not the value: 6000.0 was written with a decimal point, so it is stored as a
  // floating number and does not count as an integer although it is whole.
  EXPECT_EQ(report_int(j["r"]), std::nullopt);
  EXPECT_EQ(report_count(j["neg"]), std::nullopt);
  EXPECT_EQ(report_count(j["big"]), 9223372036854775808ULL);
  EXPECT_EQ(report_str(j["i"]), "");
  EXPECT_TRUE(report_true(j["t"]));
  // A number never stands in for a flag; 1 is not true. Sections that read flags this way keep
  // their default when the data holds 1 or the text "true".
  EXPECT_FALSE(report_true(j["one"]));
  // The step from s to x meets a string, not an object. The lookup answers null instead of
  // throwing, which lets the sections walk into data of any shape.
  EXPECT_TRUE(report_at(j, {"s", "x"}).is_null());
  // Empty pieces are dropped before joining, so no separator appears at either end or twice in a
  // row.
  EXPECT_EQ(report_join({"", "a", "", "b", ""}, " · "), "a · b");
}

// ---- Frame ----

std::string render(const Json& d, std::string_view lang = "es", bool print = false) {
  return render_report_html(d, lang, print);
}

// English is chosen only when the whole text equals "en", ignoring case. Anything longer, such as
// en-US or eng, falls back to Spanish just like an unknown or empty language.
TEST(ReportFrame, LanguageAttribute) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"en", "en"}, {"EN", "en"}, {"eN", "en"}, {"es", "es"}, {"", "es"}, {"en-US", "es"}, {"eng", "es"}, {"fr", "es"}};
  for (const auto& [lang, attr] : cases)
    EXPECT_TRUE(contains(render(Json::object(), lang), "<html lang=\"" + attr + "\">")) << lang;
  const std::string en = render(Json::object(), "en");
  EXPECT_TRUE(contains(en, "<title>Tervalune Technical Report - Equipo Windows</title>"));
  EXPECT_TRUE(contains(en, "<b>Admin:</b> No · <b>Autostart:</b> Disabled"));
  EXPECT_TRUE(contains(en, "None detected"));
}

// An empty object is also what collect_report_data returns without a backend, so the renderer has
// to produce a whole page from it. Each fallback text checked here is what a user sees in that
// state.
TEST(ReportFrame, EmptyDataGivesACompleteDocumentOfFallbacks) {
  // Holds the time still between the rendering and the last check, which formats the current time
  // again and expects the same text.
  ScopedFakeClock clock;
  const std::string html = render(Json::object());
  // Searching backwards from position 0 can match only at the very start, so this says that the
  // page begins with these lines.
  EXPECT_EQ(html.rfind("<!DOCTYPE html>\n<html lang=\"es\">\n<head>\n<meta charset=\"utf-8\">\n", 0), 0u);
  EXPECT_TRUE(contains(html, "<title>Reporte Técnico Tervalune - Equipo Windows</title>"));
  EXPECT_TRUE(contains(html, "<div class=\"hdr-sub\"></div>"));
  EXPECT_TRUE(contains(html, "<div><b>Tervalune:</b> v2.3.114</div>"));
  EXPECT_TRUE(contains(html, "<b>Administrador:</b> No · <b>Inicio Windows:</b> Inactivo"));
  EXPECT_TRUE(contains(html, "<b>Juego evaluado:</b> Call of Duty / Warzone"));
  EXPECT_TRUE(contains(html, "<span class=\"big mono\">0%</span>"));
  EXPECT_TRUE(contains(html, "<span class=\"lbl\">Software (0/0)</span>"));
  // The score bar has 20 cells. A missing score counts as 0, so none is lit, and as that is below
  // 95 the bar also carries the warn class.
  std::string cells;
  for (int i = 0; i < 20; ++i) cells += "<i></i>";
  EXPECT_TRUE(contains(html, "<div class=\"segbar warn\">" + cells + "</div>"));
  for (const char* word : {"óptimos", "por mejorar", "atención", "conservados", "BIOS/informativos"})
    EXPECT_TRUE(contains(html, std::string(">0 ") + word + "</span>")) << word;
  // Rows whose every part is unknown are left out.
  EXPECT_TRUE(contains(html,
                       "<table class=\"kvt\">"
                       "<tr><td class=\"k\">Último punto de restauración</td><td class=\"v\">Ninguno detectado</td></tr>"
                       "</table>"));
  // Section 1 with only its fixed rows, no 1.6 to 1.8.
  EXPECT_TRUE(contains(html, "<h3>1.1 Procesador y Topología</h3><table class=\"kvt\"><tr><td class=\"k\">Topología híbrida "
                             "(E-cores)</td><td class=\"v\">No (arquitectura uniforme)</td></tr></table>"));
  EXPECT_TRUE(contains(html, "<h3>1.2 Tarjeta Gráfica y Driver</h3><table class=\"kvt\"></table>"));
  EXPECT_TRUE(contains(html, "<h3>1.3 Placa Base, BIOS y Seguridad</h3><table class=\"kvt\"></table>"));
  EXPECT_TRUE(contains(html, "<h3>1.4 Sistema Operativo y Sesión</h3><table class=\"kvt\">"
                             "<tr><td class=\"k\">Equipo</td><td class=\"v\">Equipo Windows</td></tr>"
                             "<tr><td class=\"k\">Juego en ejecución al exportar</td><td class=\"v\">No</td></tr></table>"));
  // The memory summary is empty but its element stays, and the section closes right behind it,
  // which shows that nothing follows sub-section 1.5.
  EXPECT_TRUE(contains(html, "<small class=\"mono\"></small></div></section>"));
  EXPECT_FALSE(contains(html, "1.6 "));
  // The time of rendering stands in for a missing generation time.
  EXPECT_TRUE(contains(html, norvane::format_local_time(norvane::now_unix_secs(), norvane::kShownDateTime)));
}

TEST(ReportFrame, PrintScriptAndEnd) {
  const std::string printed = render(Json::object(), "es", true);
  // The script sits between the footer and the closing tags, and its delay of 350 ms starts after
  // the load event. The route test at the end expects the same text.
  const std::string tail = "</footer>\n<script>window.addEventListener('load',()=>setTimeout(()=>window.print(),350));</script>"
                           "</div></body></html>";
  // The page has to be at least as long as the tail: the subtraction is unsigned and would
  // otherwise wrap to a huge position, on which substr throws.
  EXPECT_EQ(printed.substr(printed.size() - tail.size()), tail);
  const std::string plain = render(Json::object());
  const std::string plain_tail = "</footer>\n</div></body></html>";
  EXPECT_EQ(plain.substr(plain.size() - plain_tail.size()), plain_tail);
  EXPECT_TRUE(contains(plain, "Creado por Brantel (https://brantel.dev)"));
}

TEST(ReportFrame, ScoreBarAndPills) {
  struct Case {
    Json score;
    int lit;
    // The full class attribute. The trailing blank in "segbar " is what remains when no warn word
    // follows, and it matters because the comparison is exact.
    std::string bar_class;
    std::string shown;
  };
  // Each cell stands for 5 points and the count is rounded: 87 / 5 = 17.4 lights 17, 88 / 5 = 17.6
  // lights 18. The count is held between 0 and 20, so 250 lights 20 and -5 none, while the printed
  // percentage keeps the raw number. The warn class ends at 95. A score written as 87.0 is not an
  // integer and is treated as missing, hence 0%.
  const std::vector<Case> cases = {{87, 17, "segbar warn", "87%"}, {88, 18, "segbar warn", "88%"},
                                   {94, 19, "segbar warn", "94%"}, {95, 19, "segbar ", "95%"},
                                   {100, 20, "segbar ", "100%"},   {250, 20, "segbar ", "250%"},
                                   {-5, 0, "segbar warn", "-5%"},  {87.0, 0, "segbar warn", "0%"}};
  for (const auto& c : cases) {
    const std::string html = render(Json{{"home", {{"score", {{"score", c.score}}}}}});
    EXPECT_EQ(count_of(html, "<i class=\"on\"></i>"), static_cast<std::size_t>(c.lit)) << c.score.dump();
    EXPECT_TRUE(contains(html, "<div class=\"" + c.bar_class + "\">")) << c.score.dump();
    EXPECT_TRUE(contains(html, "<span class=\"big mono\">" + c.shown + "</span>")) << c.score.dump();
  }
  // Statuses are matched with their exact case, so "Green" is not among the 2 optimal rows. The
  // five pills add up to 5 of the 7 rows, which means some statuses count in the total alone.
  Json checks = Json::array();
  for (const char* st : {"green", "green", "ignored", "gray", "manual", "info", "Green"}) checks.push_back({{"status", st}});
  const std::string html = render(Json{{"checks", {{"checks", checks}}}, {"home", {{"score", {{"label", "A<b>"}}}}}});
  EXPECT_TRUE(contains(html, ">2 óptimos<"));
  EXPECT_TRUE(contains(html, ">0 por mejorar<"));
  EXPECT_TRUE(contains(html, ">0 atención<"));
  EXPECT_TRUE(contains(html, ">1 conservados<"));
  EXPECT_TRUE(contains(html, ">2 BIOS/informativos<"));
  // The score here has a label but no figures, so 3/7 comes from the rows: 2 green plus 1 ignored
  // are ready out of 7. The label is data and gets escaped.
  EXPECT_TRUE(contains(html, "<span class=\"lbl\">A&lt;b&gt; (3/7)</span>"));
}

// Values in the data win over the built-in fallbacks, such as version 9.9 over the program's own.
// A restore point with an empty time drops its row, unlike no restore point at all, which prints
// that none was detected.
TEST(ReportFrame, HeaderFromTheData) {
  const Json d = Json::parse(R"({"generated_ts":0,"version":"9.9","admin":true,"autostart":{"enabled":true},
    "checks":{"opt_game":{"name":"Black Ops 7"}},"restorepoint":{"last":{"when":""}},
    "sysinfo":{"pc":{"name":"PC <1>"},"os":{"caption":"Windows 11 Pro","display":"24H2","build":"26100"}}})");
  const std::string html = render(d);
  EXPECT_TRUE(contains(html, "<title>Reporte Técnico Tervalune - PC &lt;1&gt;</title>"));
  EXPECT_TRUE(contains(html, "<div class=\"hdr-sub\">Windows 11 Pro · 24H2 · Build 26100</div>"));
  EXPECT_TRUE(contains(html, "v9.9</div>"));
  EXPECT_TRUE(contains(html, "<b>Administrador:</b> Sí · <b>Inicio Windows:</b> Activo"));
  EXPECT_TRUE(contains(html, "<b>Juego evaluado:</b> Black Ops 7"));
  // Zero is a given time and not a missing one, so the start of the Unix epoch is printed and the
  // current time does not step in.
  EXPECT_TRUE(contains(html, norvane::format_local_time(0, norvane::kShownDateTime)));
  EXPECT_FALSE(contains(html, "Último punto de restauración"));  // an empty time gives no row
}

// ---- Section 1 ----

// The value of the key/value row with that label, or "(none)".
std::string row_value(const std::string& html, const std::string& label) {
  // The label is matched together with its cell tags, so "RAM" cannot hit a longer label that
  // contains it. The first such row on the page wins, and the value comes back still escaped.
  const std::string head = "<td class=\"k\">" + label + "</td><td class=\"v\">";
  const auto p = html.find(head);
  if (p == std::string::npos) return "(none)";
  const auto start = p + head.size();
  return html.substr(start, html.find("</td>", start) - start);
}

// Each case renders a whole page from one small fragment of data and reads back a single row;
// "(none)" says that the row must be absent. The two power rows exclude each other: once the power
// limit's current value is known, 250 / 220 / 300 W is shown and the separate factory power row
// disappears, and a null current brings that row back.
TEST(ReportInventory, BoxRows) {
  struct Case {
    const char* data;
    const char* label;
    const char* value;
  };
  // Megahertz are divided by 1000 (3600 gives 3.60 GHz) and cache kilobytes by 1024 (32768 gives
  // 32.0 MB). A missing L2 prints as 0.0 MB, but a missing L3 drops the row. An empty tpm object
  // still makes a row, whereas a tpm that is plain text makes none. In lists such as others,
  // entries that are not strings are skipped. Dates turn from year-month-day into day/month/year.
  const std::vector<Case> cases = {
      {R"({"sysinfo":{"cpu":{"base_mhz":3600}}})", "Frecuencia base", "3.60 GHz"},
      {R"({"sysinfo":{"cpu":{"l2_kb":1024,"l3_kb":32768}}})", "Caché L2 / L3", "1.0 MB / 32.0 MB"},
      {R"({"sysinfo":{"cpu":{"l3_kb":16384}}})", "Caché L2 / L3", "0.0 MB / 16.0 MB"},
      {R"({"sysinfo":{"cpu":{"l2_kb":1024}}})", "Caché L2 / L3", "(none)"},
      {R"({"sysinfo":{"cpu":{"cores":8}}})", "Núcleos / Hilos", "8 / –"},
      {R"({"has_ecores":true,"ecore_mask":"0xFF00"})", "Topología híbrida (E-cores)", "Sí (máscara E-cores: 0xFF00)"},
      {R"({"has_ecores":true,"ecore_mask":null})", "Topología híbrida (E-cores)", "Sí (máscara E-cores: activa)"},
      {R"({"sysinfo":{"cpu":{"platform":"AM5"}}})", "Plataforma / Socket", "AM5"},
      {R"({"sysinfo":{"board":{"tpm":{"spec":"2.0","on":true}}}})", "TPM", "2.0 (Activo)"},
      {R"({"sysinfo":{"board":{"tpm":{"spec":"2.0"}}}})", "TPM", "2.0 (Inactivo)"},
      {R"({"sysinfo":{"board":{"tpm":{}}}})", "TPM", " (Inactivo)"},
      {R"({"sysinfo":{"board":{"tpm":"2.0"}}})", "TPM", "(none)"},
      {R"({"sysinfo":{"board":{"virt":"hv"}}})", "Virtualización (VT-x / SVM)", "Activada (Hypervisor activo en Windows)"},
      {R"({"sysinfo":{"board":{"virt":true}}})", "Virtualización (VT-x / SVM)", "Sí"},
      {R"({"sysinfo":{"board":{"virt":"HV"}}})", "Virtualización (VT-x / SVM)", "HV"},
      {R"({"sysinfo":{"board":{"maker":"ASUS","board_rev":"1.0"}}})", "Modelo", "ASUS 1.0"},
      {R"({"sysinfo":{"board":{"check":{"latest":{"version":"F5"}}}}})", "Última BIOS publicada", "F5"},
      {R"({"rwc":{"has":true,"value":4,"rec":6}})", "RendererWorkerCount (actual / rec. / elegido)",
       "4 / 6 / Automático (recomendado)"},
      {R"({"rwc":{"has":true,"value":4,"rec":6,"choice":8}})", "RendererWorkerCount (actual / rec. / elegido)", "4 / 6 / 8"},
      {R"({"rwc":{"ok":true,"current":4,"recommended":6}})", "RendererWorkerCount (actual / rec. / elegido)", "(none)"},
      {R"({"gpuoc":{"power":{"current":250,"default":220,"max":300}},"sysinfo":{"gpu":{"power_w":220}}})",
       "Power Limit (actual / fábrica / máx.)", "250 W / 220 W / 300 W"},
      {R"({"gpuoc":{"power":{"current":250,"default":220,"max":300}},"sysinfo":{"gpu":{"power_w":220}}})",
       "Potencia de fábrica", "(none)"},
      {R"({"gpuoc":{"power":{"current":null}},"sysinfo":{"gpu":{"power_w":220}}})", "Potencia de fábrica", "220 W"},
      {R"({"sysinfo":{"gpu":{"others":["A",3,"B"]}}})", "Otras GPUs detectadas", "A, B"},
      {R"({"sysinfo":{"gpu":{"others":[3]}}})", "Otras GPUs detectadas", "(none)"},
      {R"({"sysinfo":{"gpu":{"driver":"566.36","driver_date":"2024-12-05"}}})", "Driver", "566.36 (05/12/2024)"},
      {R"({"shader":{"total_mb":512.4,"dirs":[{"name":"NVIDIA","mb":300},{"name":"DX","mb":212.4}]}})",
       "Caché de sombreadores", "512 MB (NVIDIA: 300 MB · DX: 212 MB)"},
      {R"({"shader":{"total_mb":0}})", "Caché de sombreadores", "(none)"},
  };
  for (const auto& c : cases) EXPECT_EQ(row_value(render(Json::parse(c.data)), c.label), c.value) << c.data;
}

TEST(ReportInventory, RamSummaryAndSlots) {
  // In the second case the rated speed is 6000.0, which is not an integer, so its bracket is left
  // out. In the first the rated speed equals the active one and is printed all the same.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"({"gb":32,"type":"DDR5","speed":6000,"rated":6000,"modules":2,"slots":4})",
       "Total: 32 GB DDR5 · Velocidad activa: 6000 MT/s (perfil soportado: 6000 MT/s) · Módulos: 2 de 4 ranuras"},
      {R"({"gb":32,"speed":4800,"rated":6000.0})", "Total: 32 GB · Velocidad activa: 4800 MT/s"},
  };
  for (const auto& [ram, summary] : cases) {
    const std::string html = render(Json{{"sysinfo", {{"ram", Json::parse(ram)}}}});
    EXPECT_TRUE(contains(html, std::string("<small class=\"mono\">") + summary + "</small>")) << ram;
  }
  // Only the memory items are given here, without totals, to show that the table by slot does not
  // depend on the summary above it.
  const std::string html = render(Json::parse(
      R"({"sysinfo":{"ram":{"items":[{"slot":"DIMM_A2","gb":16,"speed":6000,"maker":"G.Skill","part":"F5<x>"}]}}})"));
  EXPECT_TRUE(contains(html, "<tr><td class=\"mono\">DIMM_A2</td><td class=\"mono\">16 GB</td><td class=\"mono\">6000 MT/s"
                             "</td><td>G.Skill</td><td class=\"mono\">F5&lt;x&gt;</td></tr></tbody></table>"));
}

// What the inventory did not learn is left out of a row, in both languages: no "(BIOS )",
// "(Build )", "0 MB ()" or "@ — MT/s"; a row with nothing known is not written.
TEST(ReportInventory, UnknownPartsAreLeftOut) {
  struct Case {
    const char* data;
    // Some labels change with the language and some do not, so each case names both. The value has
    // to be the same in both.
    const char* label_es;
    const char* label_en;
    const char* value;
  };
  // A speed of 0 counts as unknown, so 16 GB stands without the @ part, and a cache total of 0
  // removes its row. When one half of a row is known, the bracket for the other half goes with its
  // punctuation.
  const std::vector<Case> cases = {
      {R"({"sysinfo":{"ram":{"gb":32,"type":"DDR5"}}})", "RAM", "RAM", "32 GB DDR5"},
      {R"({"sysinfo":{"ram":{"gb":16,"speed":0}}})", "RAM", "RAM", "16 GB"},
      {R"({"sysinfo":{"ram":{"gb":32,"type":"DDR5","speed":6000}}})", "RAM", "RAM", "32 GB DDR5 @ 6000 MT/s"},
      {R"({"sysinfo":{"ram":{}}})", "RAM", "RAM", "(none)"},
      {R"({"sysinfo":{"board":{"maker":"ASUS","product":"X670E"}}})", "Placa base / BIOS", "Motherboard / BIOS", "ASUS X670E"},
      {R"({"sysinfo":{"board":{"maker":"ASUS","product":"X670E","bios":"1813"}}})", "Placa base / BIOS",
       "Motherboard / BIOS", "ASUS X670E (BIOS 1813)"},
      {R"({"sysinfo":{"board":{}}})", "Placa base / BIOS", "Motherboard / BIOS", "(none)"},
      {R"({"sysinfo":{"os":{"display":"24H2"}}})", "Versión / Compilación", "Versión / Compilación", "24H2"},
      {R"({"sysinfo":{"os":{"display":"24H2","build":"26100"}}})", "Versión / Compilación", "Versión / Compilación",
       "24H2 (Build 26100)"},
      {R"({"sysinfo":{"os":{}}})", "Versión / Compilación", "Versión / Compilación", "(none)"},
      {R"({"shader":{"total_mb":0}})", "Caché de sombreadores", "Caché de sombreadores", "(none)"},
      {R"({"shader":{"total_mb":120,"dirs":[]}})", "Caché de sombreadores", "Caché de sombreadores", "120 MB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(row_value(render(Json::parse(c.data)), c.label_es), c.value) << c.data;
    EXPECT_EQ(row_value(render(Json::parse(c.data), "en"), c.label_en), c.value) << c.data << " in English";
  }
  // Zero modules is unknown, and it takes the slot count with it even though slots is 4; 2 modules
  // without a slot count still print. With nothing known the element is there but empty.
  const std::vector<std::pair<const char*, const char*>> summaries = {
      {R"({"gb":32,"type":"DDR5"})", "Total: 32 GB DDR5"},
      {R"({"gb":32,"speed":4800,"modules":0,"slots":4})", "Total: 32 GB · Velocidad activa: 4800 MT/s"},
      {R"({"modules":2})", "Módulos: 2"},
      {R"({})", ""},
  };
  for (const auto& [ram, summary] : summaries)
    for (const char* lang : {"es", "en"})
      EXPECT_TRUE(contains(render(Json{{"sysinfo", {{"ram", Json::parse(ram)}}}}, lang),
                           std::string("<small class=\"mono\">") + summary + "</small>"))
          << ram << " " << lang;
}

// English swaps the labels that have a translation and leaves the rest in Spanish, including
// headings such as 1.1 and the text for a uniform processor. Translating one of those means
// changing the expectations here.
TEST(ReportInventory, EnglishChangesOnlyThePairedLabels) {
  const Json d = Json::parse(R"({"sysinfo":{"cpu":{"name":"R7","cores":8,"threads":16},"gpu":{"name":"G"}}})");
  const std::string html = render(d, "en");
  EXPECT_TRUE(contains(html, "<h2>1. Complete Hardware, Firmware & Peripheral Inventory</h2>"));
  EXPECT_EQ(row_value(html, "Model"), "R7");
  EXPECT_EQ(row_value(html, "Cores / Threads"), "8 / 16");
  EXPECT_EQ(row_value(html, "Hybrid E-cores detected"), "No (arquitectura uniforme)");
  EXPECT_EQ(row_value(html, "Primary GPU"), "G");
  EXPECT_TRUE(contains(html, "<h3>1.1 Procesador y Topología</h3>"));
  EXPECT_TRUE(contains(html, "1.5 Memoria RAM por Ranura"));
}

// The one row of sub-section 1.6 for a drive.
std::string drive_row(const char* disk) {
  // The data holds nothing but one drive, so the first table body that starts with a row is the
  // drive table's.
  const std::string html = render(Json{{"sysinfo", {{"disks", Json::array({Json::parse(disk)})}}}});
  const auto p = html.find("<tbody><tr>");
  if (p == std::string::npos) return "(none)";
  // The 7 skips the opening tbody tag and the 5 takes in the closing tr tag, so the result is the
  // whole row with both of its tr tags.
  return html.substr(p + 7, html.find("</tr>", p) + 5 - p - 7);
}

// Missing and empty data read differently: no vols gives a dash but an empty list an empty cell,
// and no bench says unmeasured while an empty bench object prints zeros. Temperature has to be an
// integer, so 41.5 is left out, whereas the hours accept a fraction and round, 12345.6 to 12346. A
// volume without its free space shows 0 MB free.
TEST(ReportDevices, DriveCells) {
  struct Case {
    const char* disk;
    const char* piece;
  };
  // The unit is picked before rounding, in powers of 1024: one byte below 2^30 still prints as
  // 1024 MB, and 2^30 itself as 1.0 GB. The step to TB works alike, and 2000398934016 / 2^40 gives
  // 1.82 TB. A negative, fractional or textual size becomes a dash.
  const std::vector<Case> cases = {
      {R"({"size":1073741823})", "<td class=\"mono\">1024 MB</td>"},
      {R"({"size":1073741824})", "<td class=\"mono\">1.0 GB</td>"},
      {R"({"size":1099511627775})", "<td class=\"mono\">1024.0 GB</td>"},
      {R"({"size":1099511627776})", "<td class=\"mono\">1.00 TB</td>"},
      {R"({"size":2000398934016})", "<td class=\"mono\">1.82 TB</td>"},
      {R"({"size":-1})", "<td class=\"mono\">–</td>"},
      {R"({"size":1.5e12})", "<td class=\"mono\">–</td>"},
      {R"({"size":"1000"})", "<td class=\"mono\">–</td>"},
      {R"({"health":"","temp":41.5,"hours":12345.6})", "<td>12346 h</td>"},
      {R"({"temp":41,"hours":12345.6})", "<td>41 °C · 12346 h</td>"},
      {R"({"health":"OK","temp":41,"hours":12345.6})", "<td>Salud: OK · 41 °C · 12346 h</td>"},
      {R"({"wear":3})", "<td>desgaste 3%</td>"},
      {R"({"vols":[]})", "<td class=\"mono\"></td><td class=\"mono\">Sin medir</td>"},
      {R"({})", "<td class=\"mono\">–</td><td class=\"mono\">Sin medir</td>"},
      {R"({"vols":[{"letter":"C","Size":1073741824}]})", "<td class=\"mono\">C: 0 MB libres de 1.0 GB</td>"},
      {R"({"bench":{}})", "<td class=\"mono\">Seq R/W: 0 / 0 MB/s · 4K: 0.0 MB/s (0 IOPS)</td>"},
      {R"({"bench":null})", "<td class=\"mono\">Sin medir</td>"},
      {R"({"bench":{"seq_read":7012.4,"seq_write":6500,"rand4k":55.55,"iops":14220.6}})",
       "Seq R/W: 7012 / 6500 MB/s · 4K: 55.5 MB/s (14221 IOPS)"},
      {R"({"name":"A&B","bus":"NVMe","media":"SSD"})", "<td><b>A&amp;B</b></td><td class=\"mono\">NVMe · SSD</td>"},
  };
  for (const auto& c : cases) EXPECT_TRUE(contains(drive_row(c.disk), c.piece)) << c.disk << "\n" << drive_row(c.disk);
}

TEST(ReportDevices, MonitorsAndOtherDevices) {
  // The first monitor has hdr as text, which does not count as true, and an empty panel object,
  // which still fills its cell with a zero time. The second has no panel at all and gets a dash. A
  // maximum of 240.0 prints as 240.
  const std::string m = render(Json::parse(R"({"sysinfo":{"monitors":[
      {"name":"LG <27>","res":"2560x1440","hz":165,"max_hz":240.0,"primary":true,"vrr":true,"hdr":"true","panel":{}},
      {"name":"B","vrr":true,"vrr_range":"48-165 Hz","hdr":true}]}})"));
  EXPECT_TRUE(contains(m, "<tr><td><b>LG &lt;27&gt;</b> <span class=\"badge st-info\">PRINCIPAL</span></td>"
                          "<td class=\"mono\">2560x1440 @ 165 Hz (máx. 240 Hz)</td><td>Sí</td><td>No</td>"
                          "<td class=\"mono\"> (~0.0 ms · )</td></tr>"));
  EXPECT_TRUE(contains(m, "<tr><td><b>B</b></td><td class=\"mono\"> @ – Hz (máx. – Hz)</td><td>Sí 48-165 Hz</td><td>Sí</td>"
                          "<td class=\"mono\">–</td></tr>"));

  // The connection test alone brings no 1.8.
  EXPECT_FALSE(contains(render(Json::parse(R"({"nettest":{"result":{"grade":"A"}}})")), "1.8 "));

  // The pad in use is the device whose key equals selected, here k1, and the device with an empty
  // key gets no badge. In exes the 5 is not an object, yet it keeps its place as an entry with
  // empty parts, unlike the lists of names, where such values are skipped.
  const std::string o = render(Json::parse(R"({
      "nettest":{"result":{"grade":"B","bloat_ms":42,"down_mbps":512.3,"up_mbps":40,"idle_ms":9}},
      "pad":{"selected":"k1","last":{"devices":[
        {"key":"k1","name":"Pad","conn":"usb","method":"HID","declared_hz":1000,"measured_hz":998.5,"wait_ms":1,"note":"n"},
        {"key":"","name":"Other"}]}},
      "sysinfo":{"cod":[{"name":"Warzone","launcher":"Battle.net","path":"C:\\G","size":1099511627776,
        "exes":[{"exe":"cod.exe","version":"1.2","mtime":"2026-01-01"},5]}]}})"));
  EXPECT_TRUE(contains(o, "<tr><td><b>Bufferbloat</b></td><td>Prueba de carga de red</td><td class=\"mono\">Grado B (+42 ms) · "
                          "↓ 512.30 Mbps / ↑ 40 Mbps</td><td>Ping base: 9 ms</td></tr>"));
  EXPECT_TRUE(contains(o, "<tr><td><b>Control</b></td><td>Pad <span class=\"badge st-ok\">EN USO</span></td>"
                          "<td class=\"mono\">usb · HID · Declarado: 1000 Hz · Medido: 998.50 Hz (1 ms)</td><td>n</td></tr>"));
  EXPECT_TRUE(contains(o, "<td>Other </td>"));
  EXPECT_TRUE(contains(o, "<tr><td><b>Juego</b></td><td>Warzone (Battle.net)</td><td class=\"mono\">C:\\G · 1.00 TB</td>"
                          "<td class=\"mono\">cod.exe (v1.2 · 01/01/2026),  (v · )</td></tr></tbody></table></section>"));
}

// ---- Section 2 ----

// The text between the first `from` after `after` and the next `to`.
std::string between(const std::string& html, const std::string& from, const std::string& to, std::size_t after = 0) {
  // The search starts at the offset given, so a caller can tie it to one row. If the closing text
  // never follows, the count reaches past the end and substr returns the rest of the page.
  const auto p = html.find(from, after);
  if (p == std::string::npos) return "(none)";
  const auto start = p + from.size();
  return html.substr(start, html.find(to, start) - start);
}

// Collects the badge text of each table row whose first cell opens with a badge, in page order.
// The rows of section 4 open the same way, so this is for pages whose data has no slimming items.
std::vector<std::string> badges_of(const std::string& html) {
  std::vector<std::string> out;
  for (auto p = html.find("<tr><td><span class=\"badge "); p != std::string::npos;
       p = html.find("<tr><td><span class=\"badge ", p + 1))
    out.push_back(between(html, "\">", "</span>", p));
  return out;
}

// The ids r0, r1 and so on record the input order, so a test can tell rows apart after they were
// sorted. The default category "Red" is the Spanish word for network and has nothing to do with
// the status "red".
Json check_rows(std::initializer_list<const char*> statuses, const char* cat = "Red") {
  Json rows = Json::array();
  int i = 0;
  for (const char* st : statuses) rows.push_back({{"id", "r" + std::to_string(i++)}, {"cat", cat}, {"status", st}, {"name", "n"}});
  return rows;
}

TEST(ReportAudit, RowsSortedByStatusWithBadgesAndCounts) {
  const std::string es = render(Json{{"checks", {{"checks", check_rows({"green", "red", "manual", "ignored", "yellow", "gray", "info", "Red"})}}}});
  // The order is red, yellow, ignored, manual, gray, green, and after them the statuses the sort
  // does not rank: "info" and the wrongly cased "Red". Gray and those last two share the INFO
  // badge, which is why it appears on both sides of the optimal row.
  EXPECT_EQ(badges_of(es), (std::vector<std::string>{"ATENCIÓN", "POR MEJORAR", "CONSERVADO", "MANUAL / BIOS", "INFO", "ÓPTIMO",
                                                     "INFO", "INFO"}));
  EXPECT_TRUE(contains(es, "<div class=\"keytag\">[r1] · Red</div>"));
  // Ready counts green and ignored, and to review counts red and yellow, so 2 and 2 out of 8. The
  // other four rows appear in the total alone.
  EXPECT_TRUE(contains(es, "<span>2.5 Dominio Red y Priorización de Paquetes (NIC / QoS)</span><small class=\"mono\">2 listos · 2 "
                           "por revisar · 8 total</small>"));
  // A domain without rows is left out altogether, heading included.
  EXPECT_FALSE(contains(es, "2.6 Dominio"));
  // Equal ranks keep their order: "info" (r6) before "Red" (r7).
  EXPECT_LT(es.find("[r6]"), es.find("[r7]"));
  const std::string en = render(Json{{"checks", {{"checks", check_rows({"red", "yellow", "ignored", "green"})}}}}, "en");
  EXPECT_EQ(badges_of(en), (std::vector<std::string>{"ATTENTION", "IMPROVABLE", "CUSTOM / KEPT", "OPTIMAL"}));
  EXPECT_TRUE(contains(en, "<h2>2. Complete Parameter Audit by Domain & Category</h2><span>Includes optimal, pending, "
                           "customized, and hardware/BIOS checks (4 parameters)</span>"));

  // Three green and one ignored make 4 ready, two red and one yellow make 3 to review, and the two
  // manual rows bring the total to 9.
  Json mix = check_rows({"green", "green", "green", "ignored", "red", "red", "yellow", "manual", "manual"}, "Gráficos y pantalla");
  EXPECT_TRUE(contains(render(Json{{"checks", {{"checks", mix}}}}), "4 listos · 3 por revisar · 9 total"));
}

TEST(ReportAudit, DomainsAndCells) {
  // Row a has a number as value and a boolean as recommendation. These cells take strings only, so
  // both come out empty instead of showing 32 and a yes.
  const Json rows = Json::parse(R"j([
    {"id":"a","cat":"Foo","status":"green","name":"<script>","value":32,"rec":true,"detail":"d&"},
    {"id":"b","status":"red","name":"B","value":"1","rec":"2","desc":"texto"},
    {"id":"c","cat":"Windows y modo juego","status":"yellow","desc":""},
    {"id":"d","cat":"AMD Software: Adrenalin (configuración global)","status":"gray"}])j");
  const std::string html = render(Json{{"checks", {{"checks", rows}}}});
  // The position of the 2.6 heading is kept so that the order of its rows can be searched from
  // there on. It has to exist first: the later comparisons would mean nothing with a position that
  // was not found.
  const auto d26 = html.find("2.6 Dominio Equipo");
  ASSERT_NE(d26, std::string::npos);
  // Domains follow the page's own order and not that of the data: the graphics driver row is the
  // last one in the input and still comes before the Windows domain.
  EXPECT_LT(html.find("2.2 Dominio Driver GPU"), html.find("2.4 Dominio Windows"));
  EXPECT_LT(html.find("2.4 Dominio Windows"), d26);
  // In 2.6 the red row comes first; unknown and missing categories both land there. A row's `desc`
  // is never printed: under the name stand its key and its category.
  EXPECT_LT(html.find("[b] · </div>", d26), html.find("[a] · Foo", d26));
  EXPECT_FALSE(contains(html, "texto"));
  EXPECT_TRUE(contains(html, "<td><b>&lt;script&gt;</b><div class=\"keytag\">[a] · Foo</div></td><td class=\"mono\"></td>"
                             "<td class=\"mono\"></td><td class=\"muted\">d&amp;</td></tr>"));
  EXPECT_TRUE(contains(html, "<div class=\"keytag\">[c] · Windows y modo juego</div>"));

  const std::string none = render(Json::object());
  EXPECT_TRUE(contains(none, "<span>Incluye todos los puntos óptimos, por mejorar, conservados e informativos (0 parámetros "
                             "evaluados)</span></div></section>"));
  const Json no_cat = Json::parse(R"([{"id":"x","status":"green"}])");
  EXPECT_TRUE(contains(render(Json{{"checks", {{"checks", no_cat}}}}), "<div class=\"keytag\">[x] · </div>"));
}

// ---- Section 3 ----

std::string section(const std::string& html, int n) {
  // The result starts behind the number in the heading, so it holds the title text and everything
  // up to the first closing section tag. A section that is not on the page gives "(none)".
  return between(html, "<section class=\"sec\"><div class=\"sec-hd\"><h2>" + std::to_string(n) + ". ", "</section>");
}

std::vector<std::string> switch_states(const std::string& sec3) {
  std::vector<std::string> out;
  // Walks both markers at once, as in a merge: p and q hold the next position of each, the smaller
  // one is recorded and moves on. A marker that has run out sits at npos, the largest value, so
  // the other one is always picked.
  for (auto p = sec3.find("\">ENCENDIDO<"), q = sec3.find("\">APAGADO<"); p != std::string::npos || q != std::string::npos;) {
    if (p < q) {
      out.emplace_back("ENCENDIDO");
      p = sec3.find("\">ENCENDIDO<", p + 1);
    } else {
      out.emplace_back("APAGADO");
      q = sec3.find("\">APAGADO<", q + 1);
    }
  }
  return out;
}

TEST(ReportPlaying, SwitchesWithTheirDefaultsAndModes) {
  // With no data at all the first four switches read as on and the last two, both part of
  // liveboost, as off. Each mode line also shows its own default text.
  const std::string none = section(render(Json::object()), 3);
  EXPECT_EQ(switch_states(none), (std::vector<std::string>{"ENCENDIDO", "ENCENDIDO", "ENCENDIDO", "ENCENDIDO", "APAGADO", "APAGADO"}));
  EXPECT_TRUE(contains(none, "Recorte de RAM (Working Set): Activo"));
  EXPECT_TRUE(contains(none, "Modo seleccionado: Normal (cierra solo las marcadas en Cerrar)"));
  EXPECT_TRUE(contains(none, "Modo: Al iniciar el juego"));
  EXPECT_FALSE(contains(none, "3.2.") || contains(none, "3.3 "));

  // Values that are not booleans, the 1 in pause_on and the text in cfg.on, leave their switches
  // at the default of on, while a real false turns one off. The mode names are matched with exact
  // case, so "Aggressive" falls back to the normal mode; the lower-case spelling is tried further
  // down.
  const std::string set = section(render(Json::parse(R"({"slim":{"pause_on":1,"close_on":false,"pause_mode":"Aggressive"},
      "gsession":{"cfg":{"on":"true","trim":false}},"notif_on":false,
      "liveboost":{"timer":true,"standby":true,"standby_mode":"15m"}})")), 3);
  EXPECT_EQ(switch_states(set), (std::vector<std::string>{"ENCENDIDO", "ENCENDIDO", "APAGADO", "APAGADO", "ENCENDIDO", "ENCENDIDO"}));
  EXPECT_TRUE(contains(set, "Recorte de RAM (Working Set): Apagado"));
  EXPECT_TRUE(contains(set, "Modo seleccionado: Normal (cierra solo las marcadas en Cerrar)"));
  EXPECT_TRUE(contains(set, "Modo: Al iniciar + cada 15 min si &lt; 1.5 GB libres"));
  EXPECT_TRUE(contains(section(render(Json::parse(R"({"slim":{"pause_mode":"aggressive"}})")), 3),
                       "Agresivo (cierra todo salvo lista sin cerrar)"));
  EXPECT_TRUE(contains(render(Json::object(), "en"), "<h2>3. Dynamic \"While Gaming\" Configuration & App Matrix</h2>"));
}

TEST(ReportPlaying, ActionBadges) {
  struct Case {
    bool affinity, priority, close;
    const char* html;
  };
  // Closing wins over the other two flags, since an app that is closed needs no affinity or
  // priority. Both flags together give two badges, a single one gets its own wording that says it
  // is the only action, and none gives the badge for leaving the app alone.
  const std::vector<Case> cases = {
      {true, true, true, "<span class=\"badge st-err\">CERRAR AL JUGAR</span>"},
      {true, true, false, "<span class=\"badge st-ok\">E-CORES</span> <span class=\"badge st-warn\">BAJAR PRIORIDAD</span>"},
      {true, false, false, "<span class=\"badge st-ok\">SOLO AFINIDAD E-CORES</span>"},
      {false, true, false, "<span class=\"badge st-warn\">SOLO BAJAR PRIORIDAD</span>"},
      {false, false, false, "<span class=\"badge st-info\">NO TOCAR</span>"},
  };
  for (const auto& c : cases) EXPECT_EQ(app_action_badges_html(c.affinity, c.priority, c.close), c.html);
}

TEST(ReportPlaying, AppGroupsAndServices) {
  // One set of data covers the three tables. An app's category picks its group: companion goes to
  // 3.2.A, custom and untouched share 3.2.D, and the unknown "other" is shown nowhere. Numbers in
  // exes are skipped, and exes given as plain text leave the cell empty.
  const std::string sec3 = section(render(Json::parse(R"({
      "playapps":{"apps":[
        {"category":"companion","name":"OBS <b>","exes":["obs64.exe",3,"obs.exe"],"running":true,"affinity":true},
        {"category":"custom","name":"Mine","exes":"x.exe","close":true},
        {"category":"untouched","name":"Driver"},
        {"category":"other","name":"Hidden"}]},
      "gsession":{"cats":[{"name":"Nube","why":"w","affinity":true,"priority":true},5]},
      "slim":{"pausable":[
        {"exists":true,"app":true,"name":"AppLike"},
        {"name":"Missing"},
        {"exists":true,"disabled":true,"running":true,"name":"Spooler","tech":"Spooler","desc":"Impresión"},
        {"exists":true,"running":true,"name":"WSearch"},
        {"exists":true,"name":"Fax"}]}})")), 3);
  EXPECT_TRUE(contains(sec3, "<span>3.2.A Apps de interés para el juego (Stream, Ruta de Red y Voz)</span><small class=\"mono\">1 "
                             "detectadas</small>"));
  EXPECT_TRUE(contains(sec3, "<tr><td><b>OBS &lt;b&gt;</b><div class=\"muted\"></div></td><td class=\"mono\">obs64.exe, obs.exe</td>"
                             "<td><span class=\"badge st-ok\">ABIERTA AHORA</span></td><td><span class=\"badge st-ok\">SOLO "
                             "AFINIDAD E-CORES</span></td></tr>"));
  // The 5 in cats is not an object but still counts as a group, so the total is 2 and its row is
  // empty with the badge for doing nothing.
  EXPECT_TRUE(contains(sec3, "<small class=\"mono\">2 grupos</small>"));
  EXPECT_TRUE(contains(sec3, "<tr><td><b>Nube</b></td><td class=\"muted\">w</td><td><span class=\"badge st-ok\">E-CORES</span> "));
  EXPECT_TRUE(contains(sec3, "<tr><td><b></b></td><td class=\"muted\"></td><td><span class=\"badge st-info\">NO TOCAR</span>"));
  EXPECT_FALSE(contains(sec3, "3.2.C"));  // no closeable app
  EXPECT_TRUE(contains(sec3, "<span>3.2.D Controles, drivers y aplicaciones personalizadas</span><small class=\"mono\">2 "));
  EXPECT_TRUE(contains(sec3, "<td><b>Mine</b><div class=\"muted\"></div></td><td class=\"mono\"></td><td>Instalada / Inicio</td>"
                             "<td><span class=\"badge st-err\">CERRAR AL JUGAR</span></td>"));
  EXPECT_FALSE(contains(sec3, "Hidden") || contains(sec3, "AppLike") || contains(sec3, "Missing"));
  // Five entries shrink to 3: the one marked as an app and the one without exists are dropped.
  EXPECT_TRUE(contains(sec3, "<small class=\"mono\">3 servicios</small>"));
  // Disabled is tested before running, so a service that is both reads as disabled for good.
  EXPECT_TRUE(contains(sec3, "<tr><td><b>Spooler</b></td><td class=\"mono\">Spooler</td><td><b>Deshabilitado permanentemente</b> — "
                             "<span class=\"muted\">Impresión</span></td></tr>"));
  EXPECT_TRUE(contains(sec3, "<b>En ejecución (se pausa al jugar)</b>"));
  EXPECT_TRUE(contains(sec3, "<td><b>Fax</b></td><td class=\"mono\"></td><td><b>Detenido</b>"));
}

// ---- Sections 4 and 5 ----

TEST(ReportServices, GroupsStatesAndNotes) {
  const std::string none = render(Json::object());
  // Section 4 disappears when there are no slimming items, but the history keeps its number 5. The
  // numbers are fixed and not counted while rendering.
  EXPECT_NE(none.find("</section><section class=\"sec\"><div class=\"sec-hd\"><h2>5. "), std::string::npos);
  EXPECT_FALSE(contains(none, "<h2>4. "));

  // Group and state are matched exactly, so "ON" is not on and item B shows as switched off. The
  // name for print is the number 5 and not a text, so the page falls back to the key itself.
  const std::string html = render(Json::parse(R"({"slim":{
      "items":[{"group":"svc","state":"on","name":"A","tech":"a","level":"safe"},
               {"group":"svc","state":"ON","name":"B","changed":true,"used":true,"desc":""},
               {"group":"task","state":"off","name":"C","desc":"d"},
               {"group":"task","state":"off","paused":true,"name":"P","tech":"p"},
               {"group":"lost","name":"D"}],
      "groups":[{"id":"svc","name":"Servicios"},{"id":"task","name":"Tareas"},{"id":"none","name":"Vacío"}],
      "uses":{"xbox":true,"print":false},"use_names":{"xbox":"Xbox","print":5}}})"));
  const std::string sec4 = section(html, 4);
  // The heading counts the raw list and therefore includes D, whose group is not declared,
  // although D is printed in no table.
  EXPECT_TRUE(contains(sec4, "(5 elementos)</span>"));
  EXPECT_TRUE(contains(sec4, "<h3>Funciones marcadas en «Lo que sí usas»</h3><div class=\"mono\" style=\"font-size:8pt\">Xbox: Sí "
                             "(protegido) · print: No</div>"));
  EXPECT_TRUE(contains(sec4, "<span>Servicios</span><small class=\"mono\">1 activos de 2</small>"));
  EXPECT_TRUE(contains(sec4, "<tr><td><span class=\"badge st-warn\">ACTIVO</span></td><td><b>A</b></td><td class=\"mono\">a</td>"
                             "<td>Seguro</td><td class=\"muted\"></td></tr>"));
  EXPECT_TRUE(contains(sec4, "<tr><td><span class=\"badge st-ok\">APAGADO</span></td><td><b>B</b></td><td class=\"mono\"></td><td>"
                             "</td><td class=\"muted\">Modificado por Tervalune · Protegido (Lo usas)</td></tr>"));
  EXPECT_TRUE(contains(sec4, "<span>Tareas</span><small class=\"mono\">0 activos de 2</small>"));
  // A service the pause holds for the game is neither switched off nor running.
  EXPECT_TRUE(contains(sec4, "<tr><td><span class=\"badge st-info\">EN PAUSA</span></td><td><b>P</b></td>"));
  // A declared group without items gets no heading, just as an item without a declared group gets
  // no row.
  EXPECT_FALSE(contains(sec4, "Vacío") || contains(sec4, "<b>D</b>"));
}

// A slimming item's level is a code in the data; the report prints the slimming page's words for
// it, in the report's language, and an unknown code as it is.
TEST(ReportServices, LevelsReadAsThePagesWordsInBothLanguages) {
  const struct {
    const char* level;
    const char* es;
    const char* en;
  } cases[] = {{"safe", "Seguro", "Safe"},           {"moderate", "Moderado", "Moderate"}, {"review", "Revisar", "Review"},
               {"vital", "Necesario", "Needed"},     {"info", "Informativo", "Information"}, {"otro", "otro", "otro"}};
  for (const auto& c : cases) {
    Json data = Json::parse(R"({"slim":{"items":[{"group":"svc","state":"on","name":"A","tech":"a"}],
                                        "groups":[{"id":"svc","name":"Servicios"}]}})");
    // The level is set on a copy parsed afresh for each case, so the cases differ in nothing but
    // that one code.
    data["slim"]["items"][0]["level"] = c.level;
    for (const auto& [lang, words] : {std::pair{"es", c.es}, std::pair{"en", c.en}}) {
      const std::string sec4 = section(render_report_html(data, lang, false), 4);
      // The technical name in the cell before is part of the fragment, which pins the word to the
      // level column and not to some other place on the page.
      EXPECT_TRUE(contains(sec4, std::string("<td class=\"mono\">a</td><td>") + words + "</td>")) << c.level << " " << lang;
    }
  }
}

TEST(ReportHistory, AdvisorEventsAndTheEmptyHistory) {
  const std::string empty = section(render(Json::object()), 5);
  EXPECT_TRUE(contains(empty, "<div class=\"sub-hd\"><span>5.2 Historial de Cambios Aplicados por Tervalune</span></div><div "
                              "class=\"box muted\">Todavía no se han registrado puntos de modificación en el historial de "
                              "Tervalune (equipo en estado inicial).</div>"));
  EXPECT_FALSE(contains(empty, "5.1 ") || contains(empty, "5.3 "));

  Json events = Json::array();
  // For events a time of 0 means unknown and prints as a dash, unlike the generation time in the
  // header, where 0 is a real moment. The rest are one second apart, so the formatted time
  // identifies a row.
  for (int i = 0; i < 30; ++i) events.push_back({{"time", i == 0 ? Json(0) : Json(1'700'000'000 + i)}, {"title", "T"}});
  // Only a number marks an event as reverted. Event 2 has true in the same place and stays active.
  events[1]["reverted"] = 1'700'000'100;
  events[2]["reverted"] = true;
  // The 3 is skipped because it is not a text, but the empty label keeps its place, so two
  // separators stand next to each other in the result. This is not how report_join treats empty
  // pieces.
  events[3]["labels"] = Json::array({"a", "", 3, "b"});
  events[3]["source"] = "ui";
  const std::string html = section(render(Json{{"history", {{"events", events}}},
                                               {"asesor", {{"items", Json::parse(R"([{"title":"RAM","impact":3,"cost":"$",
                                                 "why":"<w>"},{"impact":3.0},{"impact":2},{"impact":"3"}])")}}}}),
                                   5);
  // Of the 30 events the page shows 25, and events 0 to 3, checked below, are among them. The
  // advisor's rows begin with a bold title and not with this cell, so they do not disturb the
  // count.
  EXPECT_EQ(count_of(html, "<tr><td class=\"mono\">"), 25u);
  EXPECT_TRUE(contains(html, "<tr><td class=\"mono\">–</td>"));
  EXPECT_TRUE(contains(html, norvane::format_local_time(1'700'000'001, norvane::kShownDateTime) +
                                 "</td><td><span class=\"badge st-info\">REVERTIDO</span>"));
  EXPECT_TRUE(contains(html, norvane::format_local_time(1'700'000'002, norvane::kShownDateTime) +
                                 "</td><td><span class=\"badge st-ok\">ACTIVO</span>"));
  EXPECT_TRUE(contains(html, "<td><b>T</b> <span class=\"muted\">(ui)</span></td><td class=\"muted\">a ·  · b</td>"));
  EXPECT_TRUE(contains(html, "<tr><td><b>RAM</b></td><td>Alto</td><td>Inversión</td><td class=\"muted\">&lt;w&gt;</td></tr>"));
  // The integer 3 is high and 2 is medium. The 3.0 and the text "3" are not integers, so both fall
  // to low, which makes two.
  EXPECT_EQ(count_of(html, "<td>Bajo</td>"), 2u);
  EXPECT_EQ(count_of(html, "<td>Medio</td>"), 1u);
}

// The advisor's costs, the events' sources and a game-file rule's row are codes and the file's own
// comment in the data: the report prints words, in its language.
TEST(ReportHistory, CodesAndFileCommentsReadAsWordsInBothLanguages) {
  // Cost, source and category are codes that get translated, while titles are data and stay as
  // written in both languages. The check row's desc must not appear in either.
  const Json data = Json::parse(R"j({
    "asesor": {"items": [{"title": "XMP", "impact": 3, "cost": "free"}, {"title": "SSD", "impact": 2, "cost": "low"},
                         {"title": "RAM", "impact": 1, "cost": "mid"}]},
    "history": {"events": [{"time": 1700000001, "title": "Corrección: HAGS", "source": "correccion"},
                           {"time": 1700000002, "title": "Optimizar PC", "source": "optimizar"},
                           {"time": 1700000003, "title": "Windows ligero · Recomendado", "source": "windows"}]},
    "checks": {"checks": [{"id": "cfg_VSync", "rule": "vsync", "cat": "Windows y modo juego", "status": "yellow",
                           "name": "V-Sync", "value": "1", "rec": "0", "desc": "Disabled, Enabled"}]}})j");
  struct Words {
    const char* lang;
    std::vector<std::string> shown;
  };
  const Words langs[] = {
      {"es", {"<td>Alto</td><td>Gratis</td>", "<td>Medio</td><td>Barato</td>", "<td>Bajo</td><td>Inversión</td>",
              "<b>Corrección: HAGS</b> <span class=\"muted\">(Corrección)</span>",
              "<b>Optimizar PC</b> <span class=\"muted\">(Optimización)</span>",
              "<span class=\"muted\">(Windows)</span>", "<div class=\"keytag\">[cfg_VSync] · Windows y modo juego</div>"}},
      {"en", {"<td>High</td><td>Free</td>", "<td>Medium</td><td>Cheap</td>", "<td>Low</td><td>Investment</td>",
              "<b>Corrección: HAGS</b> <span class=\"muted\">(Fix)</span>",
              "<b>Optimizar PC</b> <span class=\"muted\">(Optimisation)</span>",
              "<span class=\"muted\">(Windows)</span>", "<div class=\"keytag\">[cfg_VSync] · Windows and Game Mode</div>"}},
  };
  for (const Words& w : langs) {
    const std::string html = render_report_html(data, w.lang, false);
    for (const std::string& s : w.shown) EXPECT_TRUE(contains(html, s)) << w.lang << ": " << s;
    // The raw codes are searched with their surrounding characters, so that the same letters
    // elsewhere in the page do not count. The case matters too: "(windows)" must be absent while
    // "(Windows)" is expected.
    for (const char* raw : {">free<", ">low<", ">mid<", "(correccion)", "(optimizar)", "(windows)", "Disabled, Enabled"})
      EXPECT_FALSE(contains(html, raw)) << w.lang << ": " << raw;
  }
}

TEST(ReportHistory, MatchesOrSessions) {
  // There are plenty of sessions on purpose: a single match has to be enough to replace their
  // table entirely.
  Json sessions = Json::array();
  for (int i = 1; i <= 40; ++i) sessions.push_back({{"start", "s" + std::to_string(i)}, {"minutes", 30}});
  const Json match = Json::parse(R"({"when":"2026-12-01 20:00","game":"Warzone","map":"otro_grande","fps_avg":143.2,
      "stab":71.5,"e2e":28.4,"ping":31.0,"low1":98,"gpu_t":70})");
  const std::string m = section(render(Json{{"matches", {{"list", Json::array({match})}}}, {"sessions", sessions}}), 5);
  // The text names the limit and the size of the list, not the number of rows shown, so one match
  // reads as up to 15 of 1.
  EXPECT_TRUE(contains(m, "<small class=\"mono\">Mostrando hasta 15 de 1</small>"));
  // Missing readings become dashes inside their cells while the units stay. A whole floating
  // number loses its decimals, 31.0 to 31, and others get two, 143.2 to 143.20. The map has no
  // name known to the page and is printed as its code.
  EXPECT_TRUE(contains(m, "<tr><td class=\"mono\">01/12/2026 20:00</td><td><b>Warzone</b> · otro_grande</td><td class=\"mono\">"
                          "143.20</td><td class=\"mono\">98</td><td class=\"mono\">71.50</td><td class=\"mono\">28.40 / – ms</td>"
                          "<td class=\"mono\">31 ms</td><td class=\"mono\">–° / 70°</td><td class=\"mono\">–</td></tr>"));
  EXPECT_FALSE(contains(m, "Sesiones"));

  // Sessions are stored oldest first and shown newest first. Of 12 the last 10 are kept, so the
  // table runs from s12 down to s3, and s1 and s2 are dropped.
  Json twelve = Json::array();
  for (int i = 1; i <= 12; ++i) twelve.push_back({{"start", "s" + std::to_string(i)}, {"minutes", i}});
  const std::string s = section(render(Json{{"sessions", twelve}}), 5);
  EXPECT_TRUE(contains(s, "<span>5.3 Últimas Sesiones Registradas</span><small class=\"mono\">Mostrando hasta 10 de 12</small>"));
  EXPECT_EQ(count_of(s, "<tr><td class=\"mono\">s"), 10u);
  EXPECT_LT(s.find(">s12<"), s.find(">s3<"));
  EXPECT_FALSE(contains(s, ">s2<"));
  EXPECT_TRUE(contains(s, "<tr><td class=\"mono\">s12</td><td class=\"mono\">12 min</td><td class=\"mono\">–</td><td class=\"mono\">"
                          "–</td><td class=\"mono\">– ms</td><td class=\"mono\">–° / –°</td></tr>"));
}

// ---- Section 6 ----

TEST(ReportGameConfig, DumpOfTheConfigurationFile) {
  // No file, an empty list and entries of the wrong type are treated alike: the section is left
  // out and the footer follows the section before it directly.
  for (const char* cfg : {R"({})", R"({"gamecfg":{"entries":[]}})", R"({"gamecfg":{"entries":{}}})"}) {
    const std::string html = render(Json{{"checks", {{"info", Json::parse(cfg)}}}});
    EXPECT_FALSE(contains(html, "<h2>6. ")) << cfg;
    EXPECT_TRUE(contains(html, "</section><footer class=\"ftr\">")) << cfg;
  }
  // The first column shows the uid and falls back to the key when the uid is empty, hence K1 but
  // U2. The value 5 is not a text and leaves its cell empty. The file's mtime is a dash, so its
  // row is dropped by the same rule as in report_kv_row.
  const Json cfg = Json::parse(R"({"path":"C:\\x<y>.cfg","mtime":"–","files":[{"name":"a","mtime":"x"},{"name":"b"}],
      "entries":[{"uid":"","key":"K1","value":"1","desc":"d<"},{"uid":"U2","key":"K2","value":5}]})");
  const std::string html = render(Json{{"checks", {{"info", {{"gamecfg", cfg}}}}}});
  EXPECT_TRUE(contains(html, "<h2>6. Volcado Completo del Archivo de Configuración del Juego</h2><span>2 claves leídas</span></div>"
                             "<div class=\"box\" style=\"margin-bottom:8px\"><table class=\"kvt\"><tr><td class=\"k\">Ruta activa "
                             "leída</td><td class=\"v\"><code>C:\\x&lt;y&gt;.cfg</code></td></tr><tr><td class=\"k\">Archivos "
                             "detectados</td><td class=\"v\">a (x) · b ()</td></tr></table></div>"));
  EXPECT_TRUE(contains(html, "<tr><td class=\"mono\">K1</td><td class=\"mono\"><b>1</b></td><td class=\"muted\">d&lt;</td></tr>"
                             "<tr><td class=\"mono\">U2</td><td class=\"mono\"><b></b></td><td class=\"muted\"></td></tr>"
                             "</tbody></table></section><footer"));
  // A blank path drops its row as well, which leaves the table empty but present. The English
  // count has no singular form.
  const Json bare = Json::parse(R"({"path":"  ","entries":[{"key":"k"}]})");
  EXPECT_TRUE(contains(render(Json{{"checks", {{"info", {{"gamecfg", bare}}}}}}, "en"),
                       "<h2>6. Complete Game Configuration File Dump</h2><span>1 keys read</span></div><div class=\"box\" "
                       "style=\"margin-bottom:8px\"><table class=\"kvt\"></table></div>"));
}

// ---- Any data ----

// Every path the sections read, with a value of the expected shape; the random objects below put
// a value of any kind in each place.
const char* kShape = R"({"generated_ts":1,"version":"v","admin":true,"game_running":true,"autostart":{"enabled":true},
  "has_ecores":true,"ecore_mask":"m","notif_on":true,
  "checks":{"opt_game":{"name":"g"},"checks":[{"id":"i","cat":"Red","status":"red","name":"n","value":"v","rec":"r",
    "detail":"d","desc":"e"}],"info":{"gamecfg":{"path":"p","mtime":"m","files":[{"name":"n","mtime":"m"}],
    "entries":[{"uid":"u","key":"k","value":"v","desc":"d"}]}}},
  "home":{"score":{"score":1,"ready":1,"total":1,"label":"l"}},
  "restorepoint":{"last":{"when":"w"}},
  "rwc":{"has":true,"value":1,"rec":1,"choice":1},
  "gpuoc":{"power":{"current":1,"default":1,"max":1}},
  "shader":{"total_mb":1,"dirs":[{"name":"n","mb":1}]},
  "sysinfo":{"pc":{"name":"n"},"os":{"caption":"c","display":"d","build":"b","boot":"b"},
    "cpu":{"name":"n","cores":1,"threads":1,"base_mhz":1,"l2_kb":1,"l3_kb":1,"platform":"p","socket":"s"},
    "gpu":{"name":"n","vram_gb":1,"driver":"d","driver_date":"d","pcie":"p","power_w":1,"others":["o"]},
    "ram":{"gb":1,"type":"t","speed":1,"rated":1,"modules":1,"slots":1,"items":[{"slot":"s","gb":1,"speed":1,"maker":"m","part":"p"}]},
    "board":{"maker":"m","product":"p","board_rev":"r","bios":"b","bios_date":"d","ucode":"u","firmware":"f","secure_boot":true,
      "rebar":true,"virt":"hv","tpm":{"spec":"s","on":true},"check":{"latest":{"version":"v","date":"d"}}},
    "disks":[{"name":"n","bus":"b","media":"m","health":"h","size":1,"temp":1,"wear":1,"hours":1,
      "vols":[{"letter":"l","Size":1,"Free":1}],"bench":{"seq_read":1,"seq_write":1,"rand4k":1,"iops":1}}],
    "monitors":[{"name":"n","res":"r","vrr_range":"v","primary":true,"vrr":true,"hdr":true,"hz":1,"max_hz":1,
      "panel":{"type_label":"t","ms":1,"src":"s"}}],
    "net":[{"name":"n","desc":"d","speed":"s","note":"n"}],
    "cod":[{"name":"n","launcher":"l","path":"p","size":1,"exes":[{"exe":"e","version":"v","mtime":"m"}]}]},
  "nettest":{"result":{"grade":"g","bloat_ms":1,"down_mbps":1,"up_mbps":1,"idle_ms":1}},
  "pad":{"selected":"k","last":{"devices":[{"key":"k","name":"n","conn":"c","method":"m","note":"n","declared_hz":1,
    "measured_hz":1,"wait_ms":1}]}},
  "slim":{"pause_on":true,"close_on":true,"pause_mode":"aggressive",
    "pausable":[{"exists":true,"app":false,"disabled":true,"running":true,"name":"n","tech":"t","desc":"d"}],
    "items":[{"group":"g","state":"on","changed":true,"used":true,"name":"n","tech":"t","level":"l","desc":"d"}],
    "groups":[{"id":"g","name":"n"}],"uses":{"k":true},"use_names":{"k":"n"}},
  "gsession":{"cfg":{"on":true,"trim":true},"cats":[{"name":"n","why":"w","affinity":true,"priority":true}]},
  "playapps":{"apps":[{"category":"companion","name":"n","exes":["e"],"running":true,"affinity":true,"priority":true,"close":true}]},
  "liveboost":{"timer":true,"standby":true,"standby_mode":"15m"},
  "asesor":{"items":[{"title":"t","impact":3,"cost":"c","why":"w"}]},
  "history":{"events":[{"time":1,"reverted":1,"title":"t","source":"s","labels":["l"]}]},
  "matches":{"list":[{"when":"w","game":"g","map":"m","fps_avg":1,"low1":1,"stab":1,"e2e":1,"ping":1,"cpu_t":1,"gpu_t":1,"rwc":1}]},
  "sessions":[{"start":"s","minutes":1,"avg_fps":1,"low1":1,"ping_avg":1,"cpu_t_max":1,"gpu_t_max":1}]})";

// Texts that would become markup if any of them reached the page unescaped.
const std::vector<std::string> kNastyTexts = {"<x-evil data-evil=\"1\">", "\"><x-evil data-evil>", "</td></tr></table>",
                                              "a & b", "'single'", "ñandú — 5 °C", "hv", "on", "15m", "aggressive",
                                              "companion", "closeable", "custom", "green", "red", "", "  ", "–"};

// Builds data that follows the shape loosely: places are missing, lists vary in length and any
// place can hold a value of the wrong kind. The recursion ends because each step goes one level
// deeper into the finite shape.
Json random_value(std::mt19937& rng, const Json& shape, int depth) {
  std::uniform_int_distribution<int> pick(0, 9);
  const int k = pick(rng);
  // A container keeps its kind in 6 of 10 draws. In the other four it falls through to the switch
  // below and is replaced by a text, a null, a boolean or an integer, so sections meet a plain
  // value where they expect an object or a list.
  if ((shape.is_object() || shape.is_array()) && k < 6) {
    if (shape.is_object()) {
      Json out = Json::object();
      for (const auto& [key, v] : shape.items())
        if (pick(rng) < 8) out[key] = random_value(rng, v, depth + 1);
      return out;
    }
    Json out = Json::array();
    const int n = std::uniform_int_distribution<int>(0, 3)(rng);
    // A list in the shape describes its items by its first element alone, so new items are drawn
    // from that one. An empty list has none, and a null takes its place.
    for (int i = 0; i < n; ++i) out.push_back(random_value(rng, shape.empty() ? Json() : shape[0], depth + 1));
    return out;
  }
  // For a plain place k runs from 0 to 9, so 7, 8 and 9 wrap round to null, boolean and integer.
  // The default branch takes 5 and 6, which makes texts 2 draws in 10.
  switch (k % 7) {
    case 0: return nullptr;
    case 1: return pick(rng) < 5;
    case 2: return std::uniform_int_distribution<long long>(-5, 300)(rng);
    case 3: return std::uniform_real_distribution<double>(-10, 1e13)(rng);
    case 4: return Json::array({kNastyTexts[0], 1});
    default: return kNastyTexts[std::uniform_int_distribution<std::size_t>(0, kNastyTexts.size() - 1)(rng)];
  }
}

TEST(ReportAnyData, ThousandRandomObjectsRenderWellFormedWithNoMarkupFromTheData) {
  norvane::testing::ScratchDir dir;
  // The fixed seed makes a failing page reproducible. The generator's sequence is set by the
  // standard but the distributions are not, so another standard library may produce different
  // pages.
  std::mt19937 rng(20261217);
  const Json shape = Json::parse(kShape);
  for (int i = 0; i < 1000; ++i) {
    const Json data = random_value(rng, shape, 0);
    // Language changes with each page and the print flag is set on each third, so every
    // combination of the two returns within six pages. The pages go to files so that one Python
    // process can check the whole lot.
    norvane::testing::write_file(dir.path() / ("r" + std::to_string(i) + ".html"), render_report_html(data, i % 2 ? "en" : "es", i % 3 == 0));
  }
  // Parses each page and holds its tags and attributes against fixed lists, with a stack that
  // finds tags closed in the wrong order or left open. The texts planted in the data use a tag and
  // an attribute that are on neither list. A new tag or attribute in the report has to be added
  // here. Details are printed for the first three bad pages, the count always.
  const std::string program = R"PY(
import glob, sys
from html.parser import HTMLParser
VOID = {'meta', 'img', 'link'}
TAGS = {'html','head','meta','link','title','style','body','div','b','span','button','header','img','section','h2','h3','table',
        'thead','tbody','tr','th','td','small','i','code','footer','script'}
ATTRS = {'lang','charset','class','style','onclick','src','alt','rel','href'}
class Check(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack, self.bad = [], []
    def handle_starttag(self, tag, attrs):
        if tag not in TAGS: self.bad.append('tag ' + tag)
        for a, _ in attrs:
            if a not in ATTRS: self.bad.append('attribute ' + a)
        if tag not in VOID: self.stack.append(tag)
    def handle_startendtag(self, tag, attrs): self.bad.append('self-closed ' + tag)
    def handle_endtag(self, tag):
        if not self.stack or self.stack[-1] != tag: self.bad.append('end ' + tag + ' in ' + '/'.join(self.stack[-3:]))
        else: self.stack.pop()
bad = 0
for name in sorted(glob.glob(sys.argv[1] + '/*.html')):
    c = Check(); c.feed(open(name, encoding='utf-8').read()); c.close()
    if c.bad or c.stack:
        bad += 1
        if bad < 4: print(name, c.bad[:3], c.stack[-3:])
print('bad', bad)
)PY";
  // The directory is passed by setting sys.argv in the source itself, ahead of the program that
  // reads argv[1]. Dumping the path as JSON adds the quotes and escapes the backslashes, which
  // gives a string literal Python can read.
  const auto out = norvane::testing::run_python("import sys\nsys.argv = ['', " + Json(norvane::path_to_utf8(dir.path())).dump() +
                                                "]\n" + program);
  // An interpreter that is not installed says nothing about the report, so the test is skipped
  // instead of failed.
  if (!out) GTEST_SKIP() << "python3 is not available here";
  EXPECT_EQ(*out, "bad 0\n");
}


// ---- Routes ----

TEST(ReportRoute, LanguagePrintFlagAndHeaders) {
  auto ctx = testing::make_context(8765, [](RouteRegistry& r) {
    AppContext app = make_app_context();
    // The registry is lent by reference and belongs to the caller, so the shared pointer gets a
    // deleter that does nothing. With the default one it would be deleted when the last copy goes
    // away.
    app.routes = std::shared_ptr<RouteRegistry>(&r, [](RouteRegistry*) {});
    attach_report(app);
  });
  // Hands the request straight to handle_request, so routing, query parsing and headers are
  // exercised without opening a connection.
  auto get = [&](const std::string& target, std::vector<HttpHeader> headers = {}) {
    return handle_request(testing::make_request("GET", target, std::move(headers)), *ctx);
  };
  const std::vector<std::pair<std::string, std::string>> langs = {
      {"/report?lang=EN", "en"}, {"/report.html?lang=en", "en"}, {"/report?lang=en-US", "es"},
      {"/report?lang=fr", "es"}, {"/report", "es"},              {"/report?lang=", "es"}};
  for (const auto& [target, attr] : langs) {
    const HttpReply r = get(target);
    EXPECT_EQ(r.status, 200u) << r.body;
    EXPECT_TRUE(contains(r.body, "<html lang=\"" + attr + "\">")) << target;
  }
  const std::string script = "<script>window.addEventListener('load',()=>setTimeout(()=>window.print(),350));</script>";
  // The flag is found as the text print=1 anywhere in the query, not as a parsed parameter:
  // print=10 and x=aprint=1 both switch printing on, while print=0 does not.
  for (const char* target : {"/report?print=10", "/report?x=aprint=1", "/report.html?print=1"}) {
    const HttpReply r = get(target);
    EXPECT_TRUE(r.body.ends_with(script + "</div></body></html>")) << target;
  }
  for (const char* target : {"/report?print=0", "/report"})
    EXPECT_TRUE(get(target).body.ends_with("</footer>\n</div></body></html>")) << target;
  // The language comes from the query alone, so a request that asks for English in this header
  // still gets the Spanish page. The no-store reply keeps a browser from showing an old report, as
  // the data is a snapshot.
  const HttpReply r = get("/report", {{"X-Lang", "en"}});
  EXPECT_EQ(testing::header_of(r, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(testing::header_of(r, "Cache-Control"), "no-store");
  EXPECT_TRUE(contains(r.body, "<html lang=\"es\">"));
  EXPECT_TRUE(contains(r.body, "Reporte Técnico Tervalune"));
}

}  // namespace
}  // namespace tervalune
