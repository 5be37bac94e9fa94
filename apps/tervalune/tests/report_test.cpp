#include "report.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "app.h"
#include "http_support.h"
#include "test_support.h"

namespace tervalune {
namespace {

using norvane::testing::ScopedFakeClock;

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// Counts matches that do not overlap, going on after the end of each. The needle must not be
// empty, as the search would then stay at the same place.
std::size_t count_of(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size())) ++n;
  return n;
}

// Fake views that count their calls; every view answers an object naming itself.
struct FakeViews {
  // Calls per view name. Some views, such as playapps and history, are not counted here and leave
  // only their flag in game_flags.
  std::map<std::string, int> calls;
  // The game flag each view was given, in the order of the calls.
  std::vector<bool> game_flags;
  // The functions in here hold a pointer to this object, so a FakeViews must not be copied or
  // moved once built.
  ReportViews v;

  // The default answers carry neither "pending" nor "never", so collecting finishes without
  // waiting or starting a review. The review functions are not set here; a test whose checks ask
  // for a review has to supply them.
  FakeViews() {
    auto named = [this](const char* name) {
      // Only the pointer to the name is captured, so it must be a string literal or something else
      // that outlives the views.
      return [this, name] {
        ++calls[name];
        return Json{{"view", name}};
      };
    };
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
    // An empty optional stands for a view with nothing to tell, which the collector must turn into
    // an empty object.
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
    v.ecore_mask = [] { return std::optional<std::uint64_t>(); };
    v.admin = [] { return false; };
  }
};

TEST(ReportCollect, HasTheTwentySevenKeysInOrderAndNothingWithoutTheBackend) {
  ScopedFakeClock clock;
  clock->set_unix(1'700'000'000.5);
  FakeViews f;
  const Json d = collect_report_data(f.v);
  std::vector<std::string> keys;
  for (const auto& [k, _] : d.items()) keys.push_back(k);
  // The order is part of the test. It is not alphabetical, so it also requires Json to keep keys
  // in the order they were added.
  const std::vector<std::string> want = {
      "generated_ts", "version", "build_date", "admin",   "game_running", "autostart",    "has_ecores",
      "ecore_mask",   "checks",  "sysinfo",    "slim",    "home",         "rwc",          "playapps",
      "gsession",     "pad",     "gpuoc",      "shader",  "restorepoint", "asesor",       "history",
      "matches",      "sessions", "nettest",   "liveboost", "notif_on",   "metrics"};
  EXPECT_EQ(keys, want);
  EXPECT_DOUBLE_EQ(d["generated_ts"].get<double>(), 1'700'000'000.5);
  EXPECT_EQ(d["version"], "2.3.114");
  EXPECT_EQ(d["build_date"], "2026-12-10");
  EXPECT_EQ(d["game_running"], true);
  EXPECT_EQ(d["has_ecores"], false);
  // An absent mask becomes null, while the absent pad and gsession below become empty objects.
  EXPECT_TRUE(d["ecore_mask"].is_null());
  EXPECT_EQ(d["pad"], Json::object());
  EXPECT_EQ(d["gsession"], Json::object());
  EXPECT_EQ(d["nettest"], (Json{{"running", false}}));
  EXPECT_EQ(d["sessions"], Json::array({1}));
  EXPECT_EQ(d["notif_on"], true);
  EXPECT_EQ(d["checks"], (Json{{"view", "checks"}}));
  // The game state is read once and that answer is handed to the three views that need it, so all
  // parts of a report agree even if the game starts or stops meanwhile.
  EXPECT_EQ(f.calls["game_running"], 1);
  EXPECT_EQ(f.game_flags, (std::vector<bool>{true, true, true}));  // slimming, apps, history
  for (const char* once : {"checks", "sysinfo", "slim", "home", "gpuoc", "asesor", "matches", "metrics"})
    EXPECT_EQ(f.calls[once], 1) << once;

  // Without a backend the result is an empty object and not the 27 keys with empty values. The
  // renderer accepts that too and fills in its fallbacks.
  f.v.backend_set = [] { return false; };
  EXPECT_EQ(collect_report_data(f.v), Json::object());
}

// The mask is passed on as text, so 0xff00 arrives as "0xFF00" with capital digits after a small
// x. The E-cores row of the report prints this string as it stands.
TEST(ReportCollect, EcoreMaskIsUpperCaseHex) {
  FakeViews f;
  f.v.ecore_mask = [] { return std::optional<std::uint64_t>(0xff00); };
  const Json d = collect_report_data(f.v);
  EXPECT_EQ(d["has_ecores"], true);
  EXPECT_EQ(d["ecore_mask"], "0xFF00");
}

TEST(ReportCollect, WithoutAReviewTheRequestRunsItAndShowsItsResult) {
  ScopedFakeClock clock;
  FakeViews f;
  int checks = 0, loops = 0;
  // The first answer says that no review was ever made. The second is read after the loop has run
  // and is the one that must reach the report, hence exactly two calls.
  f.v.checks = [&] { return ++checks == 1 ? Json{{"never", true}} : Json{{"checks", Json::array()}, {"time", 5}}; };
  // True means that this request got hold of the review and must run the loop itself, in its own
  // thread of control, rather than wait for another.
  f.v.begin_review = [] { return true; };
  f.v.run_review_loop = [&] { ++loops; };
  f.v.review_running = [] {
    ADD_FAILURE() << "the review's owner does not wait";
    return false;
  };
  const Json d = collect_report_data(f.v);
  EXPECT_EQ(loops, 1);
  EXPECT_EQ(checks, 2);
  EXPECT_EQ(d["checks"]["time"], 5);
}

// The opposite case: begin_review refuses because another request holds the review, so this one
// polls until it ends and then reads the checks again.
TEST(ReportCollect, WhileAReviewRunsItWaitsInStepsForTheLastPass) {
  ScopedFakeClock clock;
  const double start = clock->monotonic_secs();
  FakeViews f;
  int checks = 0, asked = 0;
  f.v.checks = [&] { return ++checks == 1 ? Json{{"pending", true}} : Json{{"pass", 2}}; };
  f.v.begin_review = [] { return false; };
  f.v.run_review_loop = [] { ADD_FAILURE() << "a second request never runs the loop"; };
  // Answers true five times and false on the sixth, so there are six questions with five waits
  // between them: 5 x 200 ms is the one second measured on the fake clock below.
  f.v.review_running = [&] { return ++asked <= 5; };
  const Json d = collect_report_data(f.v);
  EXPECT_EQ(asked, 6);
  EXPECT_NEAR(clock->monotonic_secs() - start, 1.0, 1e-9);  // five steps of 200 ms
  EXPECT_EQ(d["checks"], (Json{{"pass", 2}}));
}

// One view stays pending for good and one settles on its fourth call. The first shows the limit,
// the second that asking stops as soon as an answer is ready.
TEST(ReportCollect, PendingViewsAreAskedAgainUpToTheirLimit) {
  ScopedFakeClock clock;
  FakeViews f;
  int inventory = 0, slim = 0;
  f.v.sysinfo = [&] {
    ++inventory;
    return Json{{"pending", true}};
  };
  f.v.slim = [&](bool) { return ++slim < 4 ? Json{{"pending", true}} : Json{{"items", Json::array()}}; };
  const Json d = collect_report_data(f.v);
  // The first call and 40 repeats. When the limit is reached the last pending answer is kept as it
  // is, so the report is still made.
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
  // Whole numbers are printed as they are. Reals get two decimals, unless they are as good as
  // whole: 3.0000004 gives "3" but 2.5 gives "2.50". The largest unsigned value ends in 616
  // instead of 615 because it goes through a double, whose nearest value is 2 to the power 64.
  // Null and blank strings become the dash, while " a " keeps its spaces; arrays and objects are
  // shown as compact JSON.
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

// A value that is just the dash or only white space, Unicode spaces included, makes the whole row
// vanish, which is how boxes stay free of empty lines. The dash with spaces around it is neither,
// so its row stays. Both label and value are escaped.
TEST(ReportText, KeyValueRowsAndEscaping) {
  EXPECT_EQ(report_kv_row("a", "–"), "");
  EXPECT_EQ(report_kv_row("a", "   "), "");
  EXPECT_EQ(report_kv_row("a", "\xC2\xA0\xE3\x80\x80"), "");  // no-break and ideographic spaces
  EXPECT_EQ(report_kv_row("a", " – "), R"(<tr><td class="k">a</td><td class="v"> – </td></tr>)");
  EXPECT_EQ(report_kv_row("<k>", "0"), R"(<tr><td class="k">&lt;k&gt;</td><td class="v">0</td></tr>)");
  // The apostrophe is left alone, so escaped text must not be put inside an attribute that is
  // delimited by single quotes.
  EXPECT_EQ(html_escape(R"("'<&>)"), "&quot;'&lt;&amp;&gt;");
  EXPECT_EQ(html_escape("sin nada"), "sin nada");
}

TEST(ReportText, ReadingRules) {
  // The big number is 2 to the power 63, one more than a signed 64-bit integer can hold:
  // report_int refuses it and report_count takes it. The negative number goes the other way round.
  // 6000.0 is a real and so no integer, even though its value is whole.
  const Json j = Json::parse(R"({"i":5,"big":9223372036854775808,"neg":-2,"r":6000.0,"s":"x","t":true,"one":1})");
  EXPECT_EQ(report_int(j["i"]), 5);
  EXPECT_EQ(report_int(j["big"]), std::nullopt);
  EXPECT_EQ(report_int(j["neg"]), -2);
  EXPECT_EQ(report_int(j["r"]), std::nullopt);
  EXPECT_EQ(report_count(j["neg"]), std::nullopt);
  EXPECT_EQ(report_count(j["big"]), 9223372036854775808ULL);
  EXPECT_EQ(report_str(j["i"]), "");
  EXPECT_TRUE(report_true(j["t"]));
  // A number 1 does not count as true; only the JSON boolean does.
  EXPECT_FALSE(report_true(j["one"]));
  // Walking on into a string gives null instead of an exception, so callers need not check each
  // level on the way.
  EXPECT_TRUE(report_at(j, {"s", "x"}).is_null());
  // Empty parts are skipped together with their separator, so no stray dots appear at the start,
  // middle or end.
  EXPECT_EQ(report_join({"", "a", "", "b", ""}, " · "), "a · b");
}

// ---- Frame ----

std::string render(const Json& d, std::string_view lang = "es", bool print = false) {
  return render_report_html(d, lang, print);
}

TEST(ReportFrame, LanguageAttribute) {
  // Only the two letters "en", in any mix of case, choose English. Longer tags such as "en-US"
  // fall back to Spanish like any unknown language.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"en", "en"}, {"EN", "en"}, {"eN", "en"}, {"es", "es"}, {"", "es"}, {"en-US", "es"}, {"eng", "es"}, {"fr", "es"}};
  for (const auto& [lang, attr] : cases)
    EXPECT_TRUE(contains(render(Json::object(), lang), "<html lang=\"" + attr + "\">")) << lang;
  const std::string en = render(Json::object(), "en");
  EXPECT_TRUE(contains(en, "<title>Tervalune Technical Report - Equipo Windows</title>"));
  EXPECT_TRUE(contains(en, "<b>Admin:</b> No · <b>Autostart:</b> Disabled"));
  EXPECT_TRUE(contains(en, "None detected"));
}

TEST(ReportFrame, EmptyDataGivesACompleteDocumentOfFallbacks) {
  ScopedFakeClock clock;
  const std::string html = render(Json::object());
  // Searching backwards from position 0 can only match at the very start, so this checks how the
  // document begins.
  EXPECT_EQ(html.rfind("<!DOCTYPE html>\n<html lang=\"es\">\n<head>\n<meta charset=\"utf-8\">\n", 0), 0u);
  EXPECT_TRUE(contains(html, "<title>Reporte Técnico Tervalune - Equipo Windows</title>"));
  EXPECT_TRUE(contains(html, "<div class=\"hdr-sub\"></div>"));
  EXPECT_TRUE(contains(html, "<div><b>Tervalune:</b> v2.3.114</div>"));
  EXPECT_TRUE(contains(html, "<b>Administrador:</b> No · <b>Inicio Windows:</b> Inactivo"));
  EXPECT_TRUE(contains(html, "<b>Juego evaluado:</b> Call of Duty / Warzone"));
  EXPECT_TRUE(contains(html, "<span class=\"big mono\">0%</span>"));
  EXPECT_TRUE(contains(html, "<span class=\"lbl\">Software (0/0)</span>"));
  // A score of 0 lights none of the twenty cells of the bar, and a score that low also gives it
  // the warn class.
  std::string cells;
  for (int i = 0; i < 20; ++i) cells += "<i></i>";
  EXPECT_TRUE(contains(html, "<div class=\"segbar warn\">" + cells + "</div>"));
  for (const char* word : {"óptimos", "por mejorar", "atención", "conservados", "BIOS/informativos"})
    EXPECT_TRUE(contains(html, std::string(">0 ") + word + "</span>")) << word;
  // These rows survive without data because their values are put together with fixed text such as
  // "GB" and "(BIOS )", so they are not blank and the row helper keeps them.
  EXPECT_TRUE(contains(html,
                       "<table class=\"kvt\"><tr><td class=\"k\">RAM</td><td class=\"v\">– GB  @ – MT/s</td></tr>"
                       "<tr><td class=\"k\">Placa base / BIOS</td><td class=\"v\">(BIOS )</td></tr>"
                       "<tr><td class=\"k\">Último punto de restauración</td><td class=\"v\">Ninguno detectado</td></tr>"
                       "</table>"));
  // Section 1 with only its fixed rows, no 1.6 to 1.8.
  EXPECT_TRUE(contains(html, "<h3>1.1 Procesador y Topología</h3><table class=\"kvt\"><tr><td class=\"k\">Topología híbrida "
                             "(E-cores)</td><td class=\"v\">No (arquitectura uniforme)</td></tr></table>"));
  EXPECT_TRUE(contains(html, "<h3>1.2 Tarjeta Gráfica y Driver</h3><table class=\"kvt\"></table>"));
  EXPECT_TRUE(contains(html, "<h3>1.3 Placa Base, BIOS y Seguridad</h3><table class=\"kvt\"></table>"));
  EXPECT_TRUE(contains(html, "<h3>1.4 Sistema Operativo y Sesión</h3><table class=\"kvt\">"
                             "<tr><td class=\"k\">Equipo</td><td class=\"v\">Equipo Windows</td></tr>"
                             "<tr><td class=\"k\">Versión / Compilación</td><td class=\"v\"> (Build )</td></tr>"
                             "<tr><td class=\"k\">Juego en ejecución al exportar</td><td class=\"v\">No</td></tr></table>"));
  EXPECT_TRUE(contains(html, "<small class=\"mono\">Total: – GB  · Velocidad activa: – MT/s · Módulos: – de – ranuras</small>"
                             "</div></section>"));
  EXPECT_FALSE(contains(html, "1.6 "));
  // The time of rendering stands in for a missing generation time.
  EXPECT_TRUE(contains(html, norvane::format_local_time(norvane::now_unix_secs(), "%Y-%m-%d %H:%M:%S")));
}

TEST(ReportFrame, PrintScriptAndEnd) {
  const std::string printed = render(Json::object(), "es", true);
  // The script belongs after the footer and inside the closing tags. Both variants are compared
  // from the end, so anything added after them would show.
  const std::string tail = "</footer>\n<script>window.addEventListener('load',()=>setTimeout(()=>window.print(),350));</script>"
                           "</div></body></html>";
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
    std::string bar_class;
    std::string shown;
  };
  // The twenty cells stand for five points each, rounded to the nearest: 87 / 5 = 17.4 lights 17
  // and 88 / 5 = 17.6 lights 18. The warn class ends at 95. The lit cells are held between 0 and
  // 20, but the text shows the number as given, so 250 fills the bar and still reads "250%". The
  // real 87.0 is no integer and counts as no score.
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
  Json checks = Json::array();
  // Status words are compared exactly, so "Green" with a capital is not among the two optimal
  // ones, yet it still counts in the total of seven.
  for (const char* st : {"green", "green", "ignored", "gray", "manual", "info", "Green"}) checks.push_back({{"status", st}});
  const std::string html = render(Json{{"checks", {{"checks", checks}}}, {"home", {{"score", {{"label", "A<b>"}}}}}});
  EXPECT_TRUE(contains(html, ">2 óptimos<"));
  EXPECT_TRUE(contains(html, ">0 por mejorar<"));
  EXPECT_TRUE(contains(html, ">0 atención<"));
  EXPECT_TRUE(contains(html, ">1 conservados<"));
  EXPECT_TRUE(contains(html, ">2 BIOS/informativos<"));
  // Three agrees with the two green checks plus the ignored one, so a setting the user chose to
  // keep does not lower the figure.
  EXPECT_TRUE(contains(html, "<span class=\"lbl\">A&lt;b&gt; (3/7)</span>"));
}

TEST(ReportFrame, HeaderFromTheData) {
  // Zero is a real generation time and must be printed, not replaced by the current time. The
  // restore point is there but has an empty time, which drops its row; with no restore point data
  // at all the row reads "Ninguno detectado".
  const Json d = Json::parse(R"({"generated_ts":0,"version":"9.9","admin":true,"autostart":{"enabled":true},
    "checks":{"opt_game":{"name":"Black Ops 7"}},"restorepoint":{"last":{"when":""}},
    "sysinfo":{"pc":{"name":"PC <1>"},"os":{"caption":"Windows 11 Pro","display":"24H2","build":"26100"}}})");
  const std::string html = render(d);
  EXPECT_TRUE(contains(html, "<title>Reporte Técnico Tervalune - PC &lt;1&gt;</title>"));
  EXPECT_TRUE(contains(html, "<div class=\"hdr-sub\">Windows 11 Pro · 24H2 · Build 26100</div>"));
  EXPECT_TRUE(contains(html, "v9.9</div>"));
  EXPECT_TRUE(contains(html, "<b>Administrador:</b> Sí · <b>Inicio Windows:</b> Activo"));
  EXPECT_TRUE(contains(html, "<b>Juego evaluado:</b> Black Ops 7"));
  EXPECT_TRUE(contains(html, norvane::format_local_time(0, "%Y-%m-%d %H:%M:%S")));
  EXPECT_FALSE(contains(html, "Último punto de restauración"));  // an empty time gives no row
}

// ---- Section 1 ----

// The value of the key/value row with that label, or "(none)".
std::string row_value(const std::string& html, const std::string& label) {
  // The label is searched as it appears in the HTML, and the value comes back still escaped. The
  // first row with the label wins, so where boxes share a label the test data should fill just one
  // of them.
  const std::string head = "<td class=\"k\">" + label + "</td><td class=\"v\">";
  const auto p = html.find(head);
  if (p == std::string::npos) return "(none)";
  const auto start = p + head.size();
  return html.substr(start, html.find("</td>", start) - start);
}

TEST(ReportInventory, BoxRows) {
  // One row looked up in a page rendered from that data alone; a value of "(none)" means that the
  // row must not be there.
  struct Case {
    const char* data;
    const char* label;
    const char* value;
  };
  // Several cases come in pairs that show what decides a row. L3 alone gives a cache row with L2
  // as 0.0 MB (16384 / 1024 = 16.0), but L2 alone gives none. A TPM must be an object, and an
  // empty one still gives a row. Only "hv" in small letters is turned into the hypervisor text.
  // The factory power row gives way when the power limit row is shown and comes back when the
  // current limit is null. In the list of other GPUs, entries that are not strings are skipped.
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
      {R"({"sysinfo":{"gpu":{"driver":"566.36","driver_date":"2024-12-05"}}})", "Driver", "566.36 (2024-12-05)"},
      {R"({"shader":{"total_mb":512.4,"dirs":[{"name":"NVIDIA","mb":300},{"name":"DX","mb":212.4}]}})",
       "Caché de sombreadores", "512 MB (NVIDIA: 300 MB · DX: 212 MB)"},
      {R"({"shader":{"total_mb":0}})", "Caché de sombreadores", "0 MB ()"},
  };
  for (const auto& c : cases) EXPECT_EQ(row_value(render(Json::parse(c.data)), c.label), c.value) << c.data;
}

TEST(ReportInventory, RamSummaryAndSlots) {
  // The rated speed of the second case is the real 6000.0, which is not read as an integer, so the
  // bracket with the supported profile is left out. Its two spaces after "GB" surround the empty
  // memory type.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"({"gb":32,"type":"DDR5","speed":6000,"rated":6000,"modules":2,"slots":4})",
       "Total: 32 GB DDR5 · Velocidad activa: 6000 MT/s (perfil soportado: 6000 MT/s) · Módulos: 2 de 4 ranuras"},
      {R"({"gb":32,"speed":4800,"rated":6000.0})", "Total: 32 GB  · Velocidad activa: 4800 MT/s · Módulos: – de – ranuras"},
  };
  for (const auto& [ram, summary] : cases) {
    const std::string html = render(Json{{"sysinfo", {{"ram", Json::parse(ram)}}}});
    EXPECT_TRUE(contains(html, std::string("<small class=\"mono\">") + summary + "</small>")) << ram;
  }
  const std::string html = render(Json::parse(
      R"({"sysinfo":{"ram":{"items":[{"slot":"DIMM_A2","gb":16,"speed":6000,"maker":"G.Skill","part":"F5<x>"}]}}})"));
  EXPECT_TRUE(contains(html, "<tr><td class=\"mono\">DIMM_A2</td><td class=\"mono\">16 GB</td><td class=\"mono\">6000 MT/s"
                             "</td><td>G.Skill</td><td class=\"mono\">F5&lt;x&gt;</td></tr></tbody></table>"));
}

// Only labels that have an English partner change. The values and the headings of the sub-sections
// stay Spanish, and these checks hold that mixture in place.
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
  const std::string html = render(Json{{"sysinfo", {{"disks", Json::array({Json::parse(disk)})}}}});
  // The data holds nothing but one drive, so the first table body that starts with a row is the
  // drive table. A page without it gives "(none)".
  const auto p = html.find("<tbody><tr>");
  if (p == std::string::npos) return "(none)";
  // Skips the 7 characters of the opening body tag and keeps the 5 of the closing row tag, so the
  // result is the row with both its tags.
  return html.substr(p + 7, html.find("</tr>", p) + 5 - p - 7);
}

TEST(ReportDevices, DriveCells) {
  struct Case {
    const char* disk;
    const char* piece;
  };
  // Sizes change unit at exact powers of 1024: one byte below 1 GB is still given in MB and rounds
  // up to 1024, and the same happens below 1 TB. A negative, real or text size gives the dash. An
  // empty volume list leaves the cell blank while an absent one gives the dash, and an empty bench
  // counts as measured with zeros while null does not. 55.55 gives 55.5 because its binary value
  // lies just below the half.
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
  // The first monitor tests values of the wrong kind: hdr is the text "true" and so counts as No,
  // and the empty panel object prints its fixed text around blanks. The second has no panel at all
  // and gets the dash. The real 240.0 is shown without decimals.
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

  // With a pad and a game present, the connection test is shown as well, though alone it brought
  // no sub-section. The second pad has an empty key, which must not be taken for the one in use.
  // The 5 among the executables is no object, and is printed as an entry with blanks instead of
  // stopping the page.
  const std::string o = render(Json::parse(R"({
      "nettest":{"result":{"grade":"B","bloat_ms":42,"down_mbps":512.3,"up_mbps":40,"idle_ms":9}},
      "pad":{"selected":"k1","last":{"devices":[
        {"key":"k1","name":"Pad","conn":"usb","method":"HID","declared_hz":1000,"measured_hz":998.5,"wait_ms":1,"note":"n"},
        {"key":"","name":"Other"}]}},
      "sysinfo":{"cod":[{"name":"Warzone","launcher":"Battle.net","path":"C:\\G","size":1099511627776,
        "exes":[{"exe":"cod.exe","version":"1.2","mtime":"2026-01-01"},5]}]}})"));
  EXPECT_TRUE(contains(o, "<tr><td><b>Bufferbloat</b></td><td>Prueba de carga de red</td><td class=\"mono\">Grado B (+42 ms) · "
                          "↓ 512.30 Mbps / ↑ 40 Mbps</td><td>Ping base: 9 ms</td></tr>"));
  // The badge appears because the key of this device equals the selected one. The measured 998.5
  // Hz gets two decimals, like other reals.
  EXPECT_TRUE(contains(o, "<tr><td><b>Control</b></td><td>Pad <span class=\"badge st-ok\">EN USO</span></td>"
                          "<td class=\"mono\">usb · HID · Declarado: 1000 Hz · Medido: 998.50 Hz (1 ms)</td><td>n</td></tr>"));
  EXPECT_TRUE(contains(o, "<td>Other </td>"));
  EXPECT_TRUE(contains(o, "<tr><td><b>Juego</b></td><td>Warzone (Battle.net)</td><td class=\"mono\">C:\\G · 1.00 TB</td>"
                          "<td class=\"mono\">cod.exe (v1.2 · 2026-01-01),  (v · )</td></tr></tbody></table></section>"));
}

// ---- Routes ----

TEST(ReportRoute, LanguagePrintFlagAndHeaders) {
  // Sets up the request handling with just the report routes. The registry belongs to the context,
  // so the shared pointer must not delete it. AppContext is otherwise left at its defaults, which
  // is enough for a page.
  auto ctx = testing::make_context(8765, [](RouteRegistry& r) {
    AppContext app;
    app.routes = std::shared_ptr<RouteRegistry>(&r, [](RouteRegistry*) {});
    attach_report(app);
  });
  // Hands the request straight to the handler, so no socket or running server is needed.
  auto get = [&](const std::string& target, std::vector<HttpHeader> headers = {}) {
    return handle_request(testing::make_request("GET", target, std::move(headers)), *ctx);
  };
  // The route passes the language on under the same rule as the renderer, and both paths, with and
  // without ".html", give the same page.
  const std::vector<std::pair<std::string, std::string>> langs = {
      {"/report?lang=EN", "en"}, {"/report.html?lang=en", "en"}, {"/report?lang=en-US", "es"},
      {"/report?lang=fr", "es"}, {"/report", "es"},              {"/report?lang=", "es"}};
  for (const auto& [target, attr] : langs) {
    const HttpReply r = get(target);
    EXPECT_EQ(r.status, 200u);
    EXPECT_TRUE(contains(r.body, "<html lang=\"" + attr + "\">")) << target;
  }
  const std::string script = "<script>window.addEventListener('load',()=>setTimeout(()=>window.print(),350));</script>";
  // The flag is looked for as the plain text "print=1" in the address, not as a parsed parameter.
  // That is why "print=10" and "x=aprint=1" switch printing on too, while "print=0" does not.
  for (const char* target : {"/report?print=10", "/report?x=aprint=1", "/report.html?print=1"}) {
    const HttpReply r = get(target);
    EXPECT_TRUE(r.body.ends_with(script + "</div></body></html>")) << target;
  }
  for (const char* target : {"/report?print=0", "/report"})
    EXPECT_TRUE(get(target).body.ends_with("</footer>\n</div></body></html>")) << target;
  // The language comes from the address only. The header asks for English here and the page must
  // still be Spanish.
  const HttpReply r = get("/report", {{"X-Lang", "en"}});
  EXPECT_EQ(testing::header_of(r, "Content-Type"), "text/html; charset=utf-8");
  // The report shows the state at the moment of the request, so no copy of it may be kept.
  EXPECT_EQ(testing::header_of(r, "Cache-Control"), "no-store");
  EXPECT_TRUE(contains(r.body, "<html lang=\"es\">"));
  EXPECT_TRUE(contains(r.body, "Reporte Técnico Tervalune"));
}

}  // namespace
}  // namespace tervalune
