/*
 * Feeds small artificial captures to the verdict and compares the findings, good points, summary
 * and English texts it gives. The helpers build the frame times; each test then adds statistics,
 * context, sensor samples or busy times to the record and calls build_verdict(), or calls one
 * stage alone with its own inputs. Frame times and statistics are independent here: a record can
 * hold 10 ms frames and state another median, which lets a test set a threshold without shaping
 * the frames. Many expected texts are compared whole, so rounding, order and wording are all part
 * of what is checked.
 */
#include "analysis/verdict.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "analysis/capdeep.h"
#include "api/http.h"
#include "base/i18n.h"
#include "frames/caplib.h"
#include "http_support.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/unicode.h"

namespace tervalune {
namespace TVN_TEST_NS {

// ---- small captures ------------------------------------------------------------------------------

struct Frames {
  // Frame times in milliseconds, in the order of the capture.
  std::vector<double> ft;
  std::vector<std::size_t> stutters;  // indices of the frames placed by `at`
};

// Frames of 10 ms for `secs` seconds, with a frame of `ms` ending at each of the given times.
Frames frames_with(double secs, const std::vector<std::pair<double, double>>& at = {}) {
  // The times in `at` must rise, because `k` only moves forward: an entry that comes too early for
  // its place would be put in late, right after the one before it. Entries beyond the end of the
  // capture are never placed, and then `stutters` is shorter than `at`.
  Frames f;
  double t = 0;
  std::size_t k = 0;
  while (t < secs * 1000 - 1e-6) {
    // A long frame is started once it would end at or after its time. For 60 ms at 30 s that is at
    // t = 29,940 ms, so it ends exactly at 30 s; 55 ms at 10 s starts at 9,950 and ends 5 ms late,
    // as the grid is 10 ms. The 1e-6 absorbs the rounding of decimal times such as 2.1 × 1000,
    // which could otherwise push the frame one step on.
    if (k < at.size() && t + at[k].second >= at[k].first * 1000 - 1e-6) {
      f.stutters.push_back(f.ft.size());
      f.ft.push_back(at[k].second);
      t += at[k].second;
      ++k;
    } else {
      f.ft.push_back(10);
      t += 10;
    }
  }
  return f;
}

// An empty `stats` leaves the key out altogether, so the verdict sees a capture without statistics
// and not one with an empty block.
Json capture_of(const Frames& f, Json stats = Json::object()) {
  Json c = Json::object();
  c["ft"] = f.ft;
  if (!stats.empty()) c["stats"] = std::move(stats);
  return c;
}

Json steady_capture(std::size_t frames, Json stats = Json::object()) {
  return capture_of(Frames{std::vector<double>(frames, 10.0), {}}, std::move(stats));
}

// Collects keys in the order the object keeps them. Tests compare the result with a list, so they
// check the order of a reply's fields and not only their presence.
std::vector<std::string> keys_of(const Json& obj) {
  std::vector<std::string> keys;
  for (auto it = obj.begin(); it != obj.end(); ++it) keys.push_back(it.key());
  return keys;
}

// The first finding whose title starts with `prefix`, or null.
Json finding(const Json& verdict, std::string_view prefix) {
  // Returning null lets a test assert that a finding is missing. Tests that go on to read fields
  // assert first that the result is not null, since a missing finding has no fields to index.
  for (const auto& f : verdict["findings"])
    if (f["title"].get<std::string>().starts_with(prefix)) return f;
  return nullptr;
}

std::vector<std::string> strings(const Json& arr) {
  std::vector<std::string> out;
  for (const auto& v : arr) out.push_back(v.get<std::string>());
  return out;
}

// ---- the verdict's frame --------------------------------------------------------------------

TEST(CaptureVerdict, ShortFormBelowThirtyFrames) {
  // 29 frames are one too few for the full verdict. The short form leaves out "hardware",
  // "background" and "micro", while 30 frames bring them in even when they have nothing to tell:
  // an empty list, a null and a count of 0. A reader of the verdict has to allow for both shapes.
  const Json short_form = build_verdict(steady_capture(29));
  EXPECT_EQ(keys_of(short_form), (std::vector<std::string>{"level", "title", "text", "findings", "good"}));
  EXPECT_EQ(short_form["level"], "green");
  EXPECT_EQ(short_form["title"], "Captura sin cuadros");
  EXPECT_EQ(short_form["text"],
            "No hay datos de FPS (KQ no estaba abierto o PresentMon no capturó). El análisis se limita a temperaturas, "
            "memoria y red.");
  EXPECT_EQ(short_form["findings"], Json::array());

  const Json full = build_verdict(steady_capture(30));
  EXPECT_EQ(keys_of(full), (std::vector<std::string>{"level", "title", "text", "findings", "good", "hardware",
                                                     "background", "micro"}));
  EXPECT_EQ(full["hardware"], Json::array());
  EXPECT_TRUE(full["background"].is_null());
  EXPECT_EQ(full["micro"]["n"], 0);

  // Without frames the short form still judges heat, memory and network.
  Json no_frames = Json::object();
  // This record has no "ft" key at all, and the next one is not even an object; both end in the
  // short form instead of failing.
  no_frames["sensor_stats"] = {{"cpu_temp", {{"max", 96}}}, {"srv_ping", {{"avg", 20}}}};
  const Json v = build_verdict(no_frames);
  EXPECT_EQ(v["level"], "red");
  EXPECT_EQ(v["findings"][0]["title"], "CPU a 96 °C");
  EXPECT_EQ(strings(v["good"]), std::vector<std::string>{"Red estable: ping 20 ms."});
  EXPECT_EQ(build_verdict(Json("not a capture"))["title"], "Captura sin cuadros");
}

TEST(CaptureVerdict, HotCardWithoutStatistics) {
  Json c = steady_capture(30);
  // Only the temperature is given. Averages and lows that are missing read as a dash in the text,
  // as does the hot spot, so an unknown value is not mistaken for 0. The good points still speak
  // of steady frames, because those come from the frame times and not from the statistics.
  c["sensor_stats"] = {{"gpu_temp", {{"max", 91}}}};
  const Json v = build_verdict(c);
  EXPECT_EQ(v["level"], "red");
  EXPECT_EQ(v["title"], "Con tirones");
  EXPECT_EQ(v["text"],
            "Con tirones: – FPS de promedio con 1% low de –. Lo principal a atender: gPU caliente (91 °C, hot spot – °C).");
  EXPECT_EQ(strings(v["good"]), std::vector<std::string>{"Sin tirones notorios: el frametime se mantuvo estable."});
}

TEST(CaptureVerdict, TitleAndSummary) {
  const struct {
    const char* name;
    // The smooth case rounds 60.4 to 60 and is the one with a 0.1% low; the others leave that part
    // of the sentence out. In the second case the normal frame is 10 ms, so 25.0 ms is 2.5 times
    // that, and a frame of 60 ms also passes the 50.0 ms from which a stutter is noticeable. One
    // such frame in a stated duration of 60 s gives 1.0 per minute.
    Json stats;
    std::vector<std::pair<double, double>> stutters;
    const char* title;
    const char* text;
  } cases[] = {
      {"smooth", {{"fps_avg", 100}, {"fps_low1", 80}, {"fps_low01", 60.4}, {"duration", 60}}, {}, "Muy fluido",
       "Muy fluido: 100 FPS de promedio con 1% low de 80 (80 % del promedio) y 0.1% low de 60. No se detectaron "
       "problemas que requieran cambios."},
      {"one stutter a minute", {{"fps_avg", 100}, {"fps_low1", 80}, {"duration", 60}}, {{30, 60}},
       "Fluido con algunos tirones",
       "Fluido con algunos tirones: 100 FPS de promedio con 1% low de 80 (80 % del promedio). Tirones: 1 cuadro de "
       "más de 25.0 ms, notorio (50.0 ms o más). Lo principal a atender: 1 tirón notorio (1.0 por minuto); tirones sin "
       "carga de CPU ni GPU (esperas)."},
      {"uneven", {{"fps_avg", 100}, {"fps_low1", 45}, {"duration", 60}}, {}, "Con tirones",
       "Con tirones: 100 FPS de promedio con 1% low de 45 (45 % del promedio). Lo principal a atender: 1% low muy por "
       "debajo del promedio (45 %)."},
  };
  for (const auto& tc : cases) {
    const Json v = build_verdict(capture_of(frames_with(60, tc.stutters), tc.stats));
    EXPECT_EQ(v["title"], tc.title) << tc.name;
    EXPECT_EQ(v["text"], tc.text) << tc.name;
  }
}

TEST(CaptureVerdict, SummaryNamesTheFirstTwoRedOrYellowFindings) {
  Json c = steady_capture(100, {{"fps_avg", 100}, {"fps_low1", 90}, {"duration", 60}});
  // Three findings and three hardware items come out of these values, and the summary quotes two
  // of each. The RAM finding is the one left out, since it sorts last. If the order of the
  // findings changes, the summary changes with it.
  c["sensor_stats"] = {{"ram_pct", {{"max", 95}}}, {"cpu_temp", {{"max", 97}}}, {"vram_gb", {{"max", 7.9}}}};
  c["context"] = {{"vram_total_gb", 8}};
  const Json v = build_verdict(c);
  EXPECT_EQ(v["level"], "red");
  EXPECT_EQ(v["title"], "Muy fluido");  // the level and the title are independent
  EXPECT_EQ(v["text"],
            "Muy fluido: 100 FPS de promedio con 1% low de 90 (90 % del promedio). Lo principal a atender: cPU a 97 °C; "
            "vRAM casi llena (7.9 de 8 GB). Hardware: la memoria RAM se queda corta; la VRAM (8 GB) se llena con estos "
            "ajustes.");
  EXPECT_EQ(v["hardware"].size(), 3u);  // the summary names the first two
  std::vector<std::string> order;
  for (const auto& f : v["findings"]) order.push_back(f["title"]);
  EXPECT_EQ(order, (std::vector<std::string>{"CPU a 97 °C", "VRAM casi llena (7.9 de 8 GB)", "RAM del sistema al 95 %"}));
}

TEST(CaptureVerdict, FirstCharacterInLowerCase) {
  EXPECT_EQ(lowercase_first("GPU caliente"), "gPU caliente");
  EXPECT_EQ(lowercase_first("Élite"), "élite");
  EXPECT_EQ(lowercase_first("İx"), "i\u0307x");
  EXPECT_EQ(lowercase_first("4 tirones"), "4 tirones");
  EXPECT_EQ(lowercase_first(""), "");
}

// ---- the record read once ----------------------------------------------------------------------

TEST(CaptureVerdict, ContextWithoutSettings) {
  // Three forms of "no context" are tried: an empty object, a false and, for the null, no key at
  // all. All must read the same. With no latency setting known, the boost flag is true and the tip
  // is the one for cards of another maker, because nothing shows which card it is.
  for (const Json& context : {Json::object(), Json(false), Json()}) {
    Json rec = steady_capture(40);
    if (!context.is_null()) rec["context"] = context;
    const VerdictContext c = read_verdict_context(rec);
    EXPECT_FALSE(c.hz);
    EXPECT_FALSE(c.has_vram_total);
    EXPECT_FALSE(c.nvidia);
    EXPECT_FALSE(c.reflex);
    EXPECT_EQ(c.latency_tip, "Activa AMD Anti-Lag 2 (o Reflex si tu GPU es NVIDIA).");
    EXPECT_TRUE(c.boost_ok);
  }
}

TEST(CaptureVerdict, SettingsFoundByTheirLabel) {
  Json rec = steady_capture(40);
  // The first setting shares its beginning with the wanted label but goes on without the " · "
  // separator, and it says off. Were labels matched by prefix alone, it would be taken first and
  // `reflex_on` would be false. A label followed by " · " and more text does match.
  rec["context"] = {{"gpu", "NVIDIA GeForce RTX 4070"},
                    {"game_settings",
                     {{"NVIDIA ReflexX", "Desactivado"},
                      {"NVIDIA Reflex · modo de baja latencia", "Activado + Boost"},
                      {"V-Sync", "Enabled"},
                      {"Precarga de sombreadores · x", nullptr}}}};
  const VerdictContext c = read_verdict_context(rec);
  ASSERT_TRUE(c.reflex);
  EXPECT_EQ(*c.reflex, "Activado + Boost");
  EXPECT_TRUE(c.reflex_on);
  EXPECT_TRUE(c.reflex_boost);
  EXPECT_TRUE(c.vsync_on);
  EXPECT_FALSE(c.shader_preload);  // a null value counts as none
  EXPECT_TRUE(c.nvidia);
  EXPECT_EQ(c.latency_tip, "Activa NVIDIA Reflex en «Activado + Boost».");
  EXPECT_TRUE(c.boost_ok);

  // A value such as "0_Off" counts as off, and a setting that is known to be off also clears
  // `boost_ok`, unlike a setting that is absent.
  rec["context"]["game_settings"] = {{"NVIDIA Reflex", "0_Off"}};
  const VerdictContext off = read_verdict_context(rec);
  EXPECT_FALSE(off.reflex_on);
  EXPECT_FALSE(off.boost_ok);
}

TEST(CaptureVerdict, SharedQuantities) {
  // 50 frames of 10 ms make 0.5 s, and the one replaced by a text counts as 0 ms, leaving 0.49 s.
  // The minutes do not follow it down to 0.49 / 60 but stay at one second's worth, 1/60, so that
  // rates per minute do not explode in very short captures. The stated median of 0 is passed over
  // for the median of the frames, 10.
  Json rec = capture_of(frames_with(0.5), {{"ft_median", 0}});
  rec["ft"][10] = "x";  // not a number: 0 ms
  const VerdictContext c = read_verdict_context(rec);
  const VerdictShared s = compute_verdict_shared(c);
  EXPECT_EQ(s.ft_median, 10.0);  // a median of 0 is not taken
  EXPECT_NEAR(s.duration, 0.49, 1e-12);
  EXPECT_EQ(s.minutes, 1.0 / 60.0);
  EXPECT_EQ(s.stutter_threshold, 50.0);
  EXPECT_FALSE(s.ratio);

  const Frames f = frames_with(10, {{2, 50}, {4, 49}, {6, 700}, {8, 699}});
  // The noticeable threshold is four times the median but at least 50 ms: 80 for a median of 20,
  // and 50 for a median of 10, where four times would be 40. From 700 ms a frame is a pause and
  // leaves the stutters, so 700 is counted there while 699 stays a stutter. With the threshold at
  // 80, the frames of 50 and 49 drop out.
  const VerdictShared t = compute_verdict_shared(read_verdict_context(capture_of(f, {{"ft_median", 20}})));
  EXPECT_EQ(t.stutter_threshold, 80.0);
  EXPECT_EQ(t.stutters, std::vector<std::size_t>{f.stutters[3]});
  EXPECT_EQ(t.pauses, 1u);
  const VerdictShared u = compute_verdict_shared(read_verdict_context(capture_of(f, {{"ft_median", 10}})));
  EXPECT_EQ(u.stutters, (std::vector<std::size_t>{f.stutters[0], f.stutters[3]}));  // exactly 50 ms counts
}

// ---- stutters ----------------------------------------------------------------------------------

TEST(CaptureVerdict, StutterLevel) {
  const struct {
    double worst;
    double stutter_pct;
    const char* level;
  } cases[] = {{59, 1, "yellow"}, {60, 1, "red"}, {55, 3.5, "red"}};
  // All rows have four noticeable stutters in 60 s, so the rate is fixed at 4.0 and only the other
  // two measures vary. A worst frame of 60 ms or a stutter time of 3.5 % is each enough for red;
  // 59 ms with 1 % stays yellow.
  for (const auto& tc : cases) {
    const Json v = build_verdict(capture_of(frames_with(60, {{10, 55}, {20, 55}, {30, 55}, {40, tc.worst}}),
                                            {{"ft_median", 10}, {"duration", 60}, {"stutter_time_pct", tc.stutter_pct}}));
    const Json f = finding(v, "4 tirones notorios");
    ASSERT_FALSE(f.is_null());
    EXPECT_EQ(f["title"], "4 tirones notorios (4.0 por minuto)");
    EXPECT_EQ(f["level"], tc.level) << tc.worst << " " << tc.stutter_pct;
    EXPECT_EQ(f["area"], "Tirones");
    EXPECT_EQ(f["sure"], true);
  }
  // Without busy times no stutter can be put down to the card or the processor, so all four are
  // counted as waiting.
  const Json v = build_verdict(capture_of(frames_with(60, {{10, 55}, {20, 55}, {30, 55}, {40, 59}}),
                                          {{"ft_median", 10}, {"duration", 60}}));
  EXPECT_EQ(finding(v, "4 tirones")["detail"],
            "Cuadros de 50.0 ms o más (lo normal fue 10.0 ms); el peor duró 59.0 ms. Por origen: 4 de espera.");
}

// Every frame time the verdict writes reads with one decimal, as the capture's tiles and its list
// of stutters write the same frames: the worst one, the normal frame and the edges of both rules.
TEST(CaptureVerdict, FrameTimesReadWithOneDecimal) {
  // The median is stated, not measured, which is how the last row can use 15.62 ms with frames of
  // 10. Its edges are 2.5 × 15.62 = 39.05 and 4 × 15.62 = 62.48: both long frames pass the first
  // and neither reaches the second, so the text says that none was noticeable. The title searched
  // for there ends in "(" so that it cannot match "2 tirones notorios".
  const struct {
    const char* name;
    double median;
    std::vector<std::pair<double, double>> at;
    const char* title;
    const char* detail;
  } cases[] = {
      {"a worst frame of 80.5 ms", 10, {{10, 55}, {20, 80.5}}, "2 tirones notorios",
       "Cuadros de 50.0 ms o más (lo normal fue 10.0 ms); el peor duró 80.5 ms. Por origen: 2 de espera."},
      {"a worst frame of 418.1 ms", 10, {{10, 418.1}}, "1 tirón notorio",
       "Cuadros de 50.0 ms o más (lo normal fue 10.0 ms); el peor duró 418.1 ms. Por origen: 1 de espera."},
      {"a whole worst frame", 10, {{10, 60}}, "1 tirón notorio",
       "Cuadros de 50.0 ms o más (lo normal fue 10.0 ms); el peor duró 60.0 ms. Por origen: 1 de espera."},
      // 4 × 15.62 ms is 62.48 ms: a frame of 62.2 ms is not noticeable, so the edge is not "62 ms".
      {"a rule's edge between whole milliseconds", 15.62, {{10, 45.04}, {20, 62.2}}, "2 tirones (",
       "Cuadros de más de 39.0 ms (lo normal fue 15.6 ms); el peor duró 62.2 ms. Ninguno llegó a 62.5 ms, donde empiezan "
       "los tirones notorios."},
  };
  for (const auto& c : cases) {
    const Json v = build_verdict(capture_of(frames_with(60, c.at), {{"ft_median", c.median}, {"duration", 60}}));
    const Json f = finding(v, c.title);
    ASSERT_FALSE(f.is_null()) << c.name;
    EXPECT_EQ(f["detail"], c.detail) << c.name;
  }
  EXPECT_EQ(translate_text(cases[0].detail).text,
            "Frames of 50.0 ms or more (normal was 10.0 ms); the worst lasted 80.5 ms. By origin: 2 waiting.");
}

TEST(CaptureVerdict, RepeatingStutters) {
  // Places six frames of 60 ms at equal distances in 20 s, which is 18 a minute, and returns the
  // verdict. No duration is stated, so the rate rests on the frame times.
  auto every = [](double secs) {
    std::vector<std::pair<double, double>> at;
    for (int k = 1; k <= 6; ++k) at.emplace_back(k * secs, 60);
    return build_verdict(capture_of(frames_with(20, at), {{"ft_median", 10}}));
  };
  // A rhythm of 2.1 s is close enough to the 2 s of the sensor reading to add that cause and its
  // advice at the head of both lists; 2.3 s is not, and the lists are one shorter.
  const Json v = every(2.1);
  const Json f = finding(v, "Los tirones se repiten");
  ASSERT_FALSE(f.is_null());
  EXPECT_EQ(f["title"], "Los tirones se repiten cada 2.1 s");
  EXPECT_EQ(f["level"], "red");  // 18 a minute
  EXPECT_EQ(f["causes"][0],
            "Coincide con la lectura de sensores de LibreHardwareMonitor (cada 2 s); en algunas placas esa lectura "
            "bloquea el sistema un instante.");
  EXPECT_EQ(f["fixes"][0],
            "Cierra LibreHardwareMonitor (o pon \"auto_start_lhm\": false en config.json) y vuelve a capturar.");
  EXPECT_EQ(f["causes"].size(), 2u);
  EXPECT_EQ(f["fixes"].size(), 3u);

  const Json w = every(2.3);
  const Json g = finding(w, "Los tirones se repiten");
  ASSERT_FALSE(g.is_null());
  EXPECT_EQ(g["title"], "Los tirones se repiten cada 2.3 s");
  EXPECT_EQ(g["causes"].size(), 1u);
  EXPECT_EQ(g["fixes"].size(), 2u);

  // The shortest rhythm reported lies between these two values. Stutters 0.79 s apart get no such
  // finding, though they are just as regular.
  EXPECT_TRUE(finding(every(0.79), "Los tirones se repiten").is_null());
  EXPECT_FALSE(finding(every(0.81), "Los tirones se repiten").is_null());
}

TEST(CaptureVerdict, StuttersAtTheStart) {
  // Stutters at 2, 4 and 6 s are early in a capture of 60 s. In one of 39 s the same three give no
  // finding: the capture is too short for its first seconds to be told from the rest. The finding
  // is marked as not sure, since it rests on timing alone.
  auto early = [](double secs) {
    return build_verdict(capture_of(frames_with(secs, {{2, 60}, {4, 60}, {6, 60}}), {{"ft_median", 10}}));
  };
  const Json f = finding(early(60), "La mayoría de los tirones");
  ASSERT_FALSE(f.is_null());
  EXPECT_EQ(f["detail"], "3 de 3 ocurrieron en los primeros segundos de la captura.");
  EXPECT_EQ(f["sure"], false);
  EXPECT_EQ(f["fixes"].size(), 1u);
  EXPECT_TRUE(finding(early(39), "La mayoría de los tirones").is_null());

  Json rec = capture_of(frames_with(60, {{2, 60}, {4, 60}, {6, 60}}), {{"ft_median", 10}});
  // A preload setting that is known to be off adds its advice after the general one. When the
  // setting is unknown, as above, nothing is said about it.
  rec["context"] = {{"game_settings", {{"Precarga de sombreadores", "Disabled"}}}};
  EXPECT_EQ(finding(build_verdict(rec), "La mayoría")["fixes"][1],
            "Activa «Precarga de sombreadores» en los ajustes del juego.");
}

// A 60 s capture with stutters at 5 s, 15 s, … whose busy times point at the sides given.
Json stutters_on_sides(const std::vector<std::string>& sides) {
  std::vector<std::pair<double, double>> at;
  for (std::size_t k = 0; k < sides.size(); ++k) at.emplace_back(5 + 10.0 * static_cast<double>(k), 60);
  const Frames f = frames_with(60, at);
  Json rec = capture_of(f, {{"ft_median", 10}, {"duration", 60}});
  // Busy times need one entry per frame to line up with "ft", so both lists are filled with null
  // first and only the stutters get a number. For "wait" both stay null. At most six sides fit,
  // since the stutters come at 5, 15, … 55 s of the 60.
  rec["gb"] = Json::array();
  rec["cb"] = Json::array();
  for (std::size_t i = 0; i < f.ft.size(); ++i) {
    rec["gb"].push_back(nullptr);
    rec["cb"].push_back(nullptr);
  }
  for (std::size_t k = 0; k < sides.size(); ++k) {
    if (sides[k] == "gpu") rec["gb"][f.stutters[k]] = 45;  // 0.75 × 60
    if (sides[k] == "cpu") rec["cb"][f.stutters[k]] = 50;
  }
  return rec;
}

TEST(CaptureVerdict, SideOfTheStutters) {
  // The card has 2 of 5 stutters, a share of exactly 0.4, and the processor has as many; the share
  // is enough, and the tie goes to the card. The finding stays yellow and not sure because no
  // sensor sample backs it up. In the next capture each side has 2 of 6, about 0.33, and none is
  // named.
  const Json tie = build_verdict(stutters_on_sides({"gpu", "cpu", "gpu", "cpu", "wait"}));
  const Json gpu = finding(tie, "Tirones originados en la tarjeta");
  ASSERT_FALSE(gpu.is_null());
  EXPECT_EQ(gpu["detail"], "2 de 5 tirones notorios fueron cuadros en los que la GPU tardó más de lo normal.");
  EXPECT_EQ(gpu["level"], "yellow");
  EXPECT_EQ(gpu["sure"], false);
  EXPECT_EQ(strings(gpu["causes"]),
            std::vector<std::string>{"Escenas puntuales muy pesadas para la GPU (humo, explosiones, efectos volumétricos)."});
  EXPECT_EQ(finding(tie, "5 tirones")["detail"],
            "Cuadros de 50.0 ms o más (lo normal fue 10.0 ms); el peor duró 60.0 ms. Por origen: 2 de GPU, 2 de CPU, 1 de "
            "espera.");

  // Below a share of 0.4 there is no side finding.
  const Json spread = build_verdict(stutters_on_sides({"gpu", "cpu", "wait", "gpu", "cpu", "wait"}));
  EXPECT_TRUE(finding(spread, "Tirones originados").is_null());
  EXPECT_TRUE(finding(spread, "Tirones sin carga").is_null());

  // Waiting has 2 of 3 stutters here. The V-Sync setting is found despite the text after its
  // label, and being on it puts its own advice first, before the three general ones.
  Json waits = stutters_on_sides({"wait", "wait", "cpu"});
  waits["context"] = {{"game_settings", {{"V-Sync · sincronía vertical", "On"}}}};
  const Json w = finding(build_verdict(waits), "Tirones sin carga");
  ASSERT_FALSE(w.is_null());
  EXPECT_EQ(w["detail"],
            "2 de 3 tirones notorios ocurrieron sin que CPU ni GPU estuvieran ocupados: el cuadro esperó a algo "
            "externo.");
  EXPECT_EQ(w["fixes"][0], "Desactiva V-Sync en el juego.");
  EXPECT_EQ(w["fixes"].size(), 4u);
}

TEST(CaptureVerdict, SensorsAtTheStutters) {
  // Two GPU stutters at 5 s and 15 s; one sample at 5 s shows the video memory full.
  Json rec = stutters_on_sides({"gpu", "gpu"});
  rec["context"] = {{"vram_total_gb", 8}};
  rec["sensors"] = Json::array();
  // Only the sample at 5 s passes 94 % of 8 GB (7.8 is 97.5 %); at 15 s the memory is at 5.0. One
  // of the two stutters with evidence is enough to turn the finding red and sure. The clock is the
  // same in all samples, so it gives no cause yet.
  for (int s = 0; s < 60; ++s) rec["sensors"].push_back({{"t", s}, {"vram_gb", s == 5 ? 7.8 : 5.0}, {"gpu_clock", 2500}});
  const Json gpu = finding(build_verdict(rec), "Tirones originados en la tarjeta");
  EXPECT_EQ(gpu["level"], "red");
  EXPECT_EQ(gpu["sure"], true);
  EXPECT_EQ(strings(gpu["causes"]),
            std::vector<std::string>{"VRAM llena (≥ 94 % de 8 GB) justo cuando ocurrieron los tirones: el juego tiene que "
                                     "mover texturas desde la RAM."});
  EXPECT_EQ(gpu["fixes"].size(), 3u);

  // The clock cause from a low clock at a stutter, or from a clock-limit event without sensors.
  rec["sensors"][15]["gpu_clock"] = 1900;
  EXPECT_EQ(finding(build_verdict(rec), "Tirones originados en la tarjeta")["causes"].size(), 2u);
  Json events = stutters_on_sides({"gpu", "gpu"});
  // The record has no sensor samples, so the cause can only come from the event's text. The event
  // is at 3 s, two seconds before the first stutter, and counts all the same: events are not
  // matched by time as samples are.
  events["events"] = {{{"t", 3}, {"level", "yellow"}, {"text", "GPU limitando reloj: Térmico (hardware)"}}};
  const Json clock = finding(build_verdict(events), "Tirones originados en la tarjeta");
  EXPECT_EQ(clock["level"], "red");
  EXPECT_EQ(clock["causes"][0], "La GPU bajó su reloj durante los tirones (límite de potencia o de temperatura).");

  // A sample 1.5 s away from the stutter counts for nothing.
  Json far = stutters_on_sides({"gpu"});
  far["context"] = {{"vram_total_gb", 8}};
  // The stutter ends at 5.0 s. The sample at 0 s shows that full memory elsewhere in the capture
  // is no evidence, and the one at 6.5 s is 1.5 s away, just too far. Moved to 6.49 s it counts
  // and the level turns red.
  far["sensors"] = {{{"t", 0}, {"vram_gb", 7.9}}, {{"t", 6.5}, {"vram_gb", 7.9}}};
  EXPECT_EQ(finding(build_verdict(far), "Tirones originados en la tarjeta")["level"], "yellow");
  far["sensors"][1]["t"] = 6.49;
  EXPECT_EQ(finding(build_verdict(far), "Tirones originados en la tarjeta")["level"], "red");
}

// The micro-spike finding says where the spikes come from in a sentence with its subject, and
// quotes the spike-cause test's real length (its overlay phase runs only while the overlay is
// shown, as it was in the recording), in both languages.
TEST(CaptureVerdict, MicroSpikesSayWhereTheyComeFromAndHowLongTheTestLasts) {
  struct Row {
    const char* side;
    const char* spanish;
    const char* english;
  };
  const Row rows[] = {
      {"gpu", "Los picos vienen de la tarjeta gráfica: tardó más en dibujar esos cuadros.",
       "The spikes come from the graphics card: it took longer to draw those frames."},
      {"cpu",
       "Los picos vienen del juego: tardó más en preparar esos cuadros porque algo le quitó el procesador un instante.",
       "The spikes come from the game: it took longer to prepare those frames because something took the processor "
       "away from it for an instant."},
      {"wait",
       "Los picos vienen de la espera: el juego terminó a tiempo, pero Windows lo atendió tarde (un driver o un "
       "programa ocupando el procesador).",
       "The spikes come from waiting: the game finished on time, but Windows served it late (a driver or a program "
       "holding the processor)."},
      {"mixed", "Los picos vienen a veces de la tarjeta gráfica y a veces del procesador.",
       "The spikes come sometimes from the graphics card and sometimes from the processor."},
      {"unk", "PresentMon no dio datos suficientes para saber de dónde vienen los picos.",
       "PresentMon gave too little data to tell where the spikes come from."},
  };
  // 20 frames of 20 ms among frames of 10 ms, one every 1.25 s; the card's and the processor's busy
  // times of each spike rise with it on the side the row names (in turn on both for "mixed").
  std::vector<std::pair<double, double>> regular;
  for (int k = 1; k <= 20; ++k) regular.emplace_back(1.25 * k, 20);
  // The same frames serve all rows and both overlay states, so only the busy times and the overlay
  // flag can change the text.
  const Frames frames = frames_with(30, regular);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.side);
    for (bool overlay : {false, true}) {
      Json rec = capture_of(frames, {{"ft_median", 10}});
      if (std::string_view(row.side) != "unk") {
        Json gb = Json::array(), cb = Json::array();
        // Normal frames are busy for 5 ms on both sides. At a spike the named side rises to 15,
        // which is the whole 10 ms the frame is longer; for "wait" neither rises, which is what
        // tells waiting apart. For "unk" the two lists are left out, since flat values would read
        // as waiting and not as unknown.
        for (std::size_t i = 0; i < frames.ft.size(); ++i) {
          gb.push_back(5.0);
          cb.push_back(5.0);
        }
        for (std::size_t k = 0; k < frames.stutters.size(); ++k) {
          // Of the 20 spikes, "mixed" gives 7 to the card, 7 to the processor and 6 to waiting, so
          // none of them has a clear majority.
          const std::string_view side = row.side == std::string_view("mixed") ? (k % 3 == 0 ? "gpu" : k % 3 == 1 ? "cpu" : "wait")
                                                                              : std::string_view(row.side);
          if (side == "gpu") gb[frames.stutters[k]] = 15.0;
          if (side == "cpu") cb[frames.stutters[k]] = 15.0;
        }
        rec["gb"] = gb;
        rec["cb"] = cb;
      }
      rec["kq_active"] = {{"overlay", overlay}, {"light", false}};
      const Json v = build_verdict(rec);
      ASSERT_EQ(v["micro"]["side"], row.side);
      const Json f = finding(v, "Micro-picos");
      ASSERT_FALSE(f.is_null());
      const std::string detail = f["detail"];
      EXPECT_NE(detail.find(std::string("«no va parejo». ") + row.spanish), std::string::npos) << detail;
      EXPECT_EQ(detail.find("Del lado"), std::string::npos) << detail;
      // These are the run lengths with and without the overlay phase: 10 s of preparation and six
      // or five phases of 15 s. The advice has to quote the same figure as the test itself, so a
      // change of the phase length shows here as well.
      const std::string length = overlay ? "100" : "85";
      EXPECT_EQ(f["fixes"][0],
                "En «Monitor en vivo», en la tarjeta «¿Los micro-picos son culpa de Tervalune?», pulsa «Iniciar prueba»: "
                "en unos " + length + " s pausa por partes lo que mide Tervalune y te dice si alguna es la causa.");

      const Json en = translate_json_value(f);
      const std::string en_detail = en["detail"];
      EXPECT_NE(en_detail.find(std::string("make the game feel \"uneven\". ") + row.english), std::string::npos)
          << en_detail;
      EXPECT_EQ(en["fixes"][0], "In \"Live monitor\", on the \"Are the micro-spikes Tervalune's fault?\" card, press "
                                "\"Start test\": in about " + length + " s it pauses what Tervalune measures, part by "
                                "part, and tells you whether one of them is the cause.");
    }
  }
}

// What the card and the processor alone could give reads with its verb whichever of them was
// measured, in both languages.
TEST(CaptureVerdict, TheMeasuredRatesReadWithTheirVerb) {
  struct Row {
    const char* name;
    bool card, processor;
    const char* spanish;
    const char* english;
  };
  const Row rows[] = {
      {"both", true, true, " Con lo medido, la GPU alcanzaría ~200 FPS y el CPU/juego, ~105 FPS.",
       " Going by what was measured, the GPU would reach about 200 FPS and the CPU/game about 105 FPS."},
      {"the processor", false, true, " Con lo medido, el CPU/juego alcanzaría ~105 FPS.",
       " Going by what was measured, the CPU/game could manage about 105 FPS."},
      {"the card", true, false, " Con lo medido, la GPU alcanzaría ~200 FPS.",
       " Going by what was measured, the GPU would reach about 200 FPS."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A card kept busy in only 20 % of the frames makes the processor the limit in all three rows.
    // The rates are 1000 divided by the busy time: 5 ms gives 200 FPS, and 9.5 ms gives 105.3,
    // written as 105. Which of the two is measured decides the sentence, as the verb has to agree
    // with what is named.
    Json stats = {{"ft_median", 10}, {"gpu_bound_pct", 20}};
    if (row.card) stats["gpu_busy_avg"] = 5;
    Json rec = capture_of(frames_with(30), stats);
    const std::size_t n = rec["ft"].size();
    if (row.card) rec["gb"] = std::vector<double>(n, 5.0);
    if (row.processor) rec["cb"] = std::vector<double>(n, 9.5);
    const Json f = finding(build_verdict(rec), "Limita el procesador");
    ASSERT_FALSE(f.is_null());
    const std::string detail = f["detail"];
    EXPECT_NE(detail.find(row.spanish), std::string::npos) << detail;
    const std::string english = translate_json_value(f)["detail"];
    EXPECT_NE(english.find(row.english), std::string::npos) << english;
  }
}

TEST(CaptureVerdict, ProcessorSideCauses) {
  Json streaming = stutters_on_sides({"cpu", "cpu"});
  // The setting's value "1" counts as on, and its label is matched although more text follows the
  // " · ". It adds a cause and a piece of advice, but a setting is no evidence from the moment of
  // the stutter, so the finding stays yellow and not sure.
  streaming["context"] = {{"game_settings", {{"Streaming de texturas bajo demanda · on demand", "1"}}}};
  const Json f = finding(build_verdict(streaming), "Tirones originados en el procesador");
  ASSERT_FALSE(f.is_null());
  EXPECT_EQ(f["level"], "yellow");
  EXPECT_EQ(f["sure"], false);
  EXPECT_EQ(strings(f["causes"]),
            (std::vector<std::string>{
                "El streaming de texturas bajo demanda está activado: descarga texturas en plena partida.",
                "Compilación de shaders o carga de datos del mapa (el juego trabaja de más un instante)."}));
  EXPECT_EQ(strings(f["fixes"]),
            (std::vector<std::string>{"Desactiva «Streaming de texturas bajo demanda».",
                                      "Activa la precarga de sombreadores y deja que termine antes de jugar.",
                                      "Instala el juego en un SSD NVMe."}));

  Json busy = stutters_on_sides({"cpu", "cpu"});
  // Each sample is at one of the two stutters: processor load and heat at 5 s, memory at 15 s.
  // Together they give three causes, and the general guess about shaders is no longer among them;
  // the load comes first.
  busy["sensors"] = {{{"t", 5}, {"cpu_util", 97}, {"cpu_temp", 96}}, {{"t", 15}, {"ram_pct", 91}}};
  const Json g = finding(build_verdict(busy), "Tirones originados en el procesador");
  EXPECT_EQ(g["level"], "red");
  EXPECT_EQ(g["causes"].size(), 3u);
  EXPECT_EQ(g["causes"][0], "El procesador estaba al 95–100 % justo en los tirones: no le queda margen.");
  EXPECT_EQ(g["fixes"].size(), 4u);
}

TEST(CaptureVerdict, MicroSpikesAndPauses) {
  // 20 spikes of 20 ms, one every 1.25 s; then spikes at uneven intervals.
  std::vector<std::pair<double, double>> regular;
  // Spikes of 20 ms stay under 25 ms, 2.5 times the median, and so are not stutters. Their
  // distance is constant, which the analysis reports as a period and which makes the finding
  // yellow and sure.
  for (int k = 1; k <= 20; ++k) regular.emplace_back(1.25 * k, 20);
  Json rec = capture_of(frames_with(30, regular), {{"ft_median", 10}});
  rec["kq_active"] = {{"overlay", true}, {"light", false}};
  const Json v = build_verdict(rec);
  ASSERT_EQ(v["micro"]["period"], 1.25);
  const Json f = finding(v, "Micro-picos");
  ASSERT_FALSE(f.is_null());
  EXPECT_EQ(f["title"], "Micro-picos que se repiten cada 1.25 s");
  EXPECT_EQ(f["level"], "yellow");
  EXPECT_EQ(f["sure"], true);
  EXPECT_EQ(f["detail"],
            "Cuadros de 20.0 ms cuando lo normal es 10.0 ms: son chicos (no cuentan como tirones), pero llegan con un "
            "ritmo fijo y se sienten como que el juego «no va parejo». PresentMon no dio datos suficientes para saber de "
            "dónde vienen los picos. Mientras grababas, Tervalune tenía activo el overlay.");
  EXPECT_EQ(f["causes"].size(), 1u);
  EXPECT_EQ(f["fixes"].size(), 2u);

  Frames uneven;
  for (int k = 1; k <= 30; ++k) {
    // 7919 × k modulo 263 scatters the gaps without a random generator, so each run gets the same
    // frames. For k = 1 it is 29, giving 59 normal frames before the first spike. With no rhythm
    // to be found, 30 spikes yield only a gray finding that is not sure.
    uneven.ft.insert(uneven.ft.end(), static_cast<std::size_t>(30 + k * 7919 % 263), 10.0);
    uneven.ft.push_back(20);
  }
  const Json u = build_verdict(capture_of(uneven, {{"ft_median", 10}}));
  ASSERT_TRUE(u["micro"]["period"].is_null());
  const Json g = finding(u, "30 micro-picos");
  ASSERT_FALSE(g.is_null());
  EXPECT_EQ(g["title"], "30 micro-picos (" + norvane::format_fixed(u["micro"]["per_10s"].get<double>(), 1) + " cada 10 s)");
  EXPECT_EQ(g["level"], "gray");
  EXPECT_EQ(g["sure"], false);

  // Six spikes at 2 per 10 s without a period: no finding.
  std::vector<std::pair<double, double>> few;
  for (double t : {3.0, 7.1, 11.5, 17.2, 22.0, 26.9}) few.emplace_back(t, 20);
  EXPECT_TRUE(finding(build_verdict(capture_of(frames_with(30, few), {{"ft_median", 10}})), "6 micro").is_null());

  // Spikes the statistics count as stutters (over 25 ms here) are not small: the finding names them
  // stutters, and is left out where the stutter findings tell them already (their count without
  // a rhythm; 60 ms ones are noticeable stutters, whose pattern gives the rhythm).
  auto spikes_of = [](double ms, double every) {
    std::vector<std::pair<double, double>> at;
    // With `every` at 0 the times are 1.37 k plus 0 to 4 steps of 0.29 s. The sum still rises with
    // k, as frames_with() requires: the largest step back is three, 0.87 s, less than the 1.37
    // gained. The first ones fall at 1.66, 3.9 and 4.69 s.
    for (int k = 1; k <= 20; ++k) at.emplace_back(every * k + (every > 0 ? 0 : 1.37 * k + 0.29 * (k * k % 7)), ms);
    return build_verdict(capture_of(frames_with(40, at), {{"ft_median", 10}}));
  };
  // 40 ms lies between the two limits of 25 and 50 ms: a stutter, but not a noticeable one. Such
  // spikes keep this finding for their rhythm, under a title that does not call them micro.
  const Json counted = spikes_of(40, 1.25);
  ASSERT_EQ(counted["micro"]["period"], 1.25);
  const Json c = finding(counted, "Picos que se repiten");
  ASSERT_FALSE(c.is_null());
  EXPECT_EQ(c["title"], "Picos que se repiten cada 1.25 s");
  EXPECT_EQ(c["detail"],
            "Cuadros de 40.0 ms cuando lo normal es 10.0 ms: son tirones (pasan de 25.0 ms), y llegan con un ritmo fijo "
            "y se sienten como que el juego «no va parejo». PresentMon no dio datos suficientes para saber de dónde vienen "
            "los picos.");
  EXPECT_EQ(c["level"], "yellow");
  EXPECT_TRUE(finding(counted, "Micro-picos").is_null());
  const Json noticeable = spikes_of(60, 1.25);
  EXPECT_FALSE(finding(noticeable, "Los tirones se repiten").is_null());
  EXPECT_TRUE(finding(noticeable, "Picos").is_null());
  EXPECT_TRUE(finding(noticeable, "Micro-picos").is_null());
  EXPECT_TRUE(finding(spikes_of(60, 0), "20 picos").is_null());
  const Json uneven_counted = spikes_of(40, 0);
  ASSERT_TRUE(uneven_counted["micro"]["period"].is_null());
  // 20 stutters in 40 s are the 30.0 per minute of the title. The three checks together make sure
  // the same frames are not reported twice under different names.
  EXPECT_EQ(finding(uneven_counted, "20 ")["title"], "20 tirones (30.0 por minuto)");
  EXPECT_TRUE(finding(uneven_counted, "20 picos").is_null());
  EXPECT_TRUE(finding(uneven_counted, "20 micro-picos").is_null());

  // Both frames reach the 700 ms of a pause. They are the only unusual frames of the capture, so a
  // single finding proves that pauses do not feed the stutter findings too.
  const Json p = build_verdict(capture_of(frames_with(10, {{3, 700}, {6, 900}}), {{"ft_median", 10}}));
  const Json pause = finding(p, "2 pausas");
  ASSERT_FALSE(pause.is_null());
  EXPECT_EQ(pause["title"], "2 pausas de carga de más de 0.7 s");
  EXPECT_EQ(pause["level"], "gray");
  EXPECT_EQ(pause["causes"], Json::array());
  EXPECT_EQ(p["findings"].size(), 1u);  // pauses are not stutters
}

// ---- smoothness, limits and balance ------------------------------------------------------------

Json limit_capture(Json stats, Json context) {
  // The frames are 60 of 10 ms whatever the statistics say. The limit checks follow the stated
  // median, so a test can put the frame rate anywhere around a limit.
  Json rec = steady_capture(60, std::move(stats));
  rec["context"] = std::move(context);
  return rec;
}

TEST(CaptureVerdict, LimitNotReached) {
  // Two limits are present: the game's 141 and the one that the latency setting imposes together
  // with V-Sync, 138 at 144 Hz. The lower one rules, and the text describes that one. The first
  // good point is the one about steady frames, so the limit's text is looked for second.
  const Json v = build_verdict(limit_capture(
      {{"fps_avg", 100}, {"ft_median", 10}},
      {{"max_hz", 144},
       {"fps_caps", {{"game", "141 fps"}, {"nv_vsync", true}}},
       {"game_settings", {{"NVIDIA Reflex · modo", "Activado"}}}}));
  EXPECT_EQ(strings(v["good"])[1],
            "Hay un límite de 138 FPS (NVIDIA Reflex con V-Sync activado (limita solo, un poco debajo de tus Hz)), pero "
            "los FPS no llegaron a él: lo que limita es el hardware o el juego (ver abajo).");
  // A driver limit that does not read as a number counts as 0 and is then the lowest.
  const Json d = build_verdict(
      limit_capture({{"fps_avg", 100}, {"ft_median", 10}}, {{"fps_caps", {{"game", 141}, {"nvidia", "Usar ajuste"}}}}));
  EXPECT_EQ(strings(d["good"])[1],
            "Hay un límite de 0 FPS (el límite del Panel de control de NVIDIA («Velocidad máxima de fotogramas»)), pero "
            "los FPS lo superaron (mediana 100 FPS), así que no estaba en vigor: otro ajuste manda sobre él.");
  // A game limit that starts with a word adds none.
  const Json w = build_verdict(limit_capture({{"fps_avg", 100}, {"ft_median", 10}}, {{"fps_caps", {{"game", "sin 141"}}}}));
  EXPECT_EQ(w["good"].size(), 1u);
}

// Frames faster than a limit say it was not in force; frames slower than it, or near it without
// holding, that something else set the pace.
TEST(CaptureVerdict, ALimitTheFramesWentAboveWasNotInForce) {
  // With a limit of 60, a median of 144 FPS went above it and one of 56.9 stayed below; each gets
  // its own sentence. The advice about the file that was read appears only for the game's limit,
  // since the driver's limit does not come from that file.
  const struct {
    const char* name;
    Json stats;
    Json caps;
    const char* good;
  } cases[] = {
      {"the game's file says 60, the game ran at 144", {{"fps_avg", 144}, {"ft_median", 1000.0 / 144}}, {{"game", "60"}},
       "Hay un límite de 60 FPS (el límite de FPS del juego («Límite de FPS en partida»)), pero los FPS lo superaron "
       "(mediana 144 FPS), así que no estaba en vigor: otro ajuste manda sobre él, o el archivo leído no es el que usó el "
       "juego."},
      {"the driver's limit", {{"fps_avg", 144}, {"ft_median", 1000.0 / 144}}, {{"nvidia", "100 FPS"}},
       "Hay un límite de 100 FPS (el límite del Panel de control de NVIDIA («Velocidad máxima de fotogramas»)), pero los "
       "FPS lo superaron (mediana 144 FPS), así que no estaba en vigor: otro ajuste manda sobre él."},
      {"below the limit", {{"fps_avg", 100}, {"ft_median", 10}}, {{"game", "141"}},
       "Hay un límite de 141 FPS (el límite de FPS del juego («Límite de FPS en partida»)), pero los FPS no llegaron a él: "
       "lo que limita es el hardware o el juego (ver abajo)."},
      {"just under the limit's band", {{"fps_avg", 50}, {"ft_median", 1000.0 / 56.9}}, {{"game", "60"}},
       "Hay un límite de 60 FPS (el límite de FPS del juego («Límite de FPS en partida»)), pero los FPS no llegaron a él: "
       "lo que limita es el hardware o el juego (ver abajo)."},
  };
  for (const auto& c : cases) {
    const Json v = build_verdict(limit_capture(c.stats, {{"fps_caps", c.caps}}));
    std::vector<std::string> limit;
    // All texts about a limit are gathered and compared as a list, so the test fails on a second
    // sentence that contradicts the first as well as on a missing one.
    for (const std::string& g : strings(v["good"]))
      if (g.starts_with("Hay un límite")) limit.push_back(g);
    EXPECT_EQ(limit, std::vector<std::string>{c.good}) << c.name;
  }
  EXPECT_EQ(translate_text(cases[0].good).text,
            "There's a 60 FPS cap (the game's FPS cap (\"In-match FPS limit\")), but FPS went above it (median 144 FPS), so it "
            "was not in force: another setting wins over it, or the file read is not the one the game used.");
}

// A median on the limit means the limit is in force: when slow frames and stalls pull the average
// well under it, the verdict says so as a finding to act on, not as something that goes well, and
// no pace setter or monitor finding blames the hardware for the average.
TEST(CaptureVerdict, ALimitInForceWhoseAverageTheStallsPullDown) {
  const char* in_force = "El límite de 60 FPS está en vigor, pero los tirones bajan el promedio a ";
  const struct {
    const char* name;
    double fps_avg, ft_median;
    const char* title;  // null: the limit gets no such finding
  } cases[] = {
      {"a median of 16.7 ms with an average of 40 FPS", 40, 16.7,
       "El límite de 60 FPS está en vigor, pero los tirones bajan el promedio a 40 FPS"},
      {"the median near the band's slow edge (57.1 FPS)", 50, 1000.0 / 57.1,
       "El límite de 60 FPS está en vigor, pero los tirones bajan el promedio a 50 FPS"},
      {"the median at 61 FPS, inside the band's fast edge", 50, 1000.0 / 61,
       "El límite de 60 FPS está en vigor, pero los tirones bajan el promedio a 50 FPS"},
      {"the median under the band", 50, 1000.0 / 56.9, nullptr},
      {"the median over the band", 50, 1000.0 / 61.3, nullptr},
      {"an average of 54 FPS, 90 % of the limit: it held", 54, 16.7, nullptr},
  };
  for (const auto& c : cases) {
    // The GPU share of 20 % and the 144 Hz are there on purpose: without a limit in force they
    // would bring findings about the processor and the monitor, and the checks below that both are
    // missing would otherwise prove nothing.
    Json rec = limit_capture({{"fps_avg", c.fps_avg}, {"ft_median", c.ft_median}, {"gpu_bound_pct", 20}},
                             {{"max_hz", 144}, {"fps_caps", {{"game", 60}}}});
    const Json v = build_verdict(rec);
    const Json f = finding(v, in_force);
    if (!c.title) {
      EXPECT_TRUE(f.is_null()) << c.name;
      continue;
    }
    ASSERT_FALSE(f.is_null()) << c.name;
    EXPECT_EQ(f["title"], c.title) << c.name;
    EXPECT_EQ(f["level"], "yellow") << c.name;
    EXPECT_EQ(f["area"], "Fluidez") << c.name;
    EXPECT_EQ(f["sure"], true) << c.name;
    EXPECT_EQ(strings(f["causes"]),
              std::vector<std::string>{"Está activo el límite de FPS del juego («Límite de FPS en partida»)."})
        << c.name;
    for (const std::string& g : strings(v["good"])) EXPECT_FALSE(g.starts_with("Hay un límite")) << c.name << ": " << g;
    // The limit set the pace: neither the processor nor the monitor's refresh is blamed.
    EXPECT_TRUE(finding(v, "Limita el procesador").is_null()) << c.name;
    EXPECT_TRUE(finding(v, "FPS por debajo de los").is_null()) << c.name;
  }

  // The stated median of 16.7 ms is 59.9 FPS, written as 60. This capture has no other figures to
  // judge, so its limit finding is the first that the summary names.
  const Json v = build_verdict(limit_capture({{"fps_avg", 40}, {"ft_median", 16.7}}, {{"fps_caps", {{"game", 60}}}}));
  const Json f = finding(v, in_force);
  ASSERT_FALSE(f.is_null());
  EXPECT_EQ(f["detail"],
            "La mayoría de los cuadros salen al ritmo del límite (mediana 16.7 ms, 60 FPS), así que el límite manda: lo que "
            "baja el promedio a 40 FPS son los tirones y los cuadros lentos, no la potencia del equipo.");
  EXPECT_EQ(strings(f["fixes"]), std::vector<std::string>{"Corrige primero la causa de los tirones: subir o quitar el "
                                                          "límite no subiría el promedio."});
  EXPECT_NE(v["text"].get<std::string>().find("Lo principal a atender: el límite de 60 FPS está en vigor"),
            std::string::npos)
      << v["text"];
  EXPECT_EQ(translate_text(f["title"].get<std::string>()).text,
            "The 60 FPS cap is in force, but the stutters pull the average down to 40 FPS");
  EXPECT_EQ(translate_text(f["detail"].get<std::string>()).text,
            "Most frames come at the cap's pace (median 16.7 ms, 60 FPS), so the cap is in force: what pulls the average "
            "down to 40 FPS is the stutters and the slow frames, not what the PC can do.");
}

TEST(CaptureVerdict, PaceSetter) {
  const struct {
    // The share of frames in which the card was busy picks the finding: 70 names the card, 50
    // calls both even and 35 names the processor. Only the last is something to act on and is
    // yellow; the others are for information.
    double gpu_bound;
    const char* title;
    const char* level;
  } cases[] = {{70, "Limita la tarjeta gráfica (lo ideal)", "gray"},
               {50, "CPU y GPU equilibrados", "gray"},
               {35, "Limita el procesador / el juego", "yellow"}};
  for (const auto& tc : cases) {
    const Json v = build_verdict(steady_capture(60, {{"gpu_bound_pct", tc.gpu_bound}, {"gpu_busy_avg", 8}}));
    const Json f = finding(v, tc.title);
    ASSERT_FALSE(f.is_null()) << tc.title;
    EXPECT_EQ(f["level"], tc.level);
    EXPECT_EQ(f["area"], "Equilibrio");
  }
  // 1000 / 8 ms gives the 125 FPS quoted for the card alone. No processor busy times are given, so
  // the sentence names the card only.
  const Json cpu = finding(build_verdict(steady_capture(60, {{"gpu_bound_pct", 20}, {"gpu_busy_avg", 8}})), "Limita el procesador");
  EXPECT_EQ(cpu["detail"],
            "La GPU estuvo esperando al CPU la mayor parte del tiempo (solo 20 % de cuadros con GPU ocupada). Con lo "
            "medido, la GPU alcanzaría ~125 FPS. Subir gráficos casi no costaría FPS; bajarlos no los aumentaría.");
  EXPECT_EQ(cpu["fixes"].size(), 3u);
  // A card busy a quarter of a millisecond gives no rate to state (it would read as 4000 FPS).
  const Json tiny =
      finding(build_verdict(steady_capture(60, {{"gpu_bound_pct", 20}, {"gpu_busy_avg", 0.25}})), "Limita el procesador");
  EXPECT_EQ(tiny["detail"],
            "La GPU estuvo esperando al CPU la mayor parte del tiempo (solo 20 % de cuadros con GPU ocupada). Subir "
            "gráficos casi no costaría FPS; bajarlos no los aumentaría.");

  // Steady frame times with a busy GPU below 60 % mean a limit of another program.
  const Json steady = build_verdict(steady_capture(60, {{"gpu_bound_pct", 40}, {"ft_stdev", 0.2}, {"fps_avg", 100}}));
  EXPECT_EQ(strings(steady["good"])[1],
            "FPS estables en ~100: hay un límite de FPS activo (bien para la latencia), probablemente de otro programa "
            "(RTSS, NVIDIA App, V-Sync).");
  EXPECT_TRUE(finding(steady, "CPU y GPU").is_null());
}

TEST(CaptureVerdict, Pacing) {
  // The finding appears when the 1% low is under half of the average: 49 of 100 does, 50 of 100
  // does not. The limit it suggests is the low times 1.1, so 49 gives 53.9, written as 54, and 40
  // gives 44. A suggestion under 30 FPS is replaced by a sentence that explains why there is none.
  const struct {
    double low;
    double avg;
    bool red;
    const char* second_fix;
  } cases[] = {{49, 100, true, "Limitar los FPS cerca del 1% low (≈ 54) da un ritmo más parejo."},
               {40, 90, true, "Limitar los FPS cerca del 1% low (≈ 44) da un ritmo más parejo."},
               {50, 100, false, nullptr},
               // No cap below 30 FPS: 27.3 × 1.1 is 30.03, 27 × 1.1 is 29.7.
               {27.3, 60, true, "Limitar los FPS cerca del 1% low (≈ 30) da un ritmo más parejo."},
               {27, 60, true,
                "Un límite cerca del 1% low (27 FPS) quedaría por debajo de 30 FPS, donde el juego ya no es jugable: "
                "primero hay que quitar esos cuadros lentos."},
               {12.42, 54.97, true,
                "Un límite cerca del 1% low (12 FPS) quedaría por debajo de 30 FPS, donde el juego ya no es jugable: "
                "primero hay que quitar esos cuadros lentos."}};
  for (const auto& tc : cases) {
    const Json v = build_verdict(steady_capture(60, {{"fps_avg", tc.avg}, {"fps_low1", tc.low}}));
    const Json f = finding(v, "1% low muy por debajo");
    ASSERT_EQ(!f.is_null(), tc.red) << tc.low;
    if (!tc.red) continue;
    EXPECT_EQ(f["level"], "red");
    EXPECT_EQ(f["fixes"][1], tc.second_fix);
  }
  // One stutter in the frames, and only the stated duration changes: 60 / 66.7 is 0.9 a minute and
  // still earns the praise for an even pace, while a full 1.0 loses it and leaves no good point at
  // all.
  auto even = [](double secs) {
    return build_verdict(capture_of(frames_with(60, {{30, 60}}), {{"fps_avg", 100}, {"fps_low1", 70}, {"duration", secs}}));
  };
  EXPECT_EQ(strings(even(66.7)["good"]).back(), "Ritmo de cuadros parejo: el 1% low es 70 % del promedio.");  // 0.9 a minute
  EXPECT_EQ(even(60)["good"].size(), 0u);  // 1 a minute
}

TEST(CaptureVerdict, LimitThatHeldTheFrameRate) {
  // ft_median 7.1 ms is 140.8 FPS against a limit of 141.
  Json rec = limit_capture({{"fps_avg", 139}, {"ft_median", 7.1}, {"gpu_bound_pct", 30}},
                           {{"max_hz", 144}, {"fps_caps", {{"game", 141}}}});
  rec["sensor_stats"] = {{"gpu_util", {{"avg", 60}}}};
  Json v = build_verdict(rec);
  Json f = finding(v, "FPS topados por");
  ASSERT_FALSE(f.is_null());
  EXPECT_EQ(f["title"], "FPS topados por el juego en 141 FPS");
  EXPECT_EQ(f["level"], "gray");
  EXPECT_EQ(f["detail"],
            "Los FPS van pegados al límite (mediana 141 FPS) con GPU al 60 % en promedio y la GPU ocupada solo el 30 % de "
            "los cuadros: les sobra margen, así que el tope es de configuración, no un problema de procesador ni de tarjeta "
            "gráfica.");
  EXPECT_EQ(strings(f["causes"]),
            std::vector<std::string>{"Está activo el límite de FPS del juego («Límite de FPS en partida»)."});
  EXPECT_EQ(f["fixes"][0],
            "No hace falta cambiar nada: el límite está cerca de tus Hz y deja margen para que el ritmo de cuadros sea "
            "parejo.");
  EXPECT_NE(v["text"].get<std::string>().find(
                "Los FPS están topados por el juego en 141 FPS; CPU y GPU tienen margen, así que no es un problema de "
                "hardware. "),
            std::string::npos);
  EXPECT_TRUE(finding(v, "Limita el procesador").is_null());  // the limit settled the pace

  // Only the monitor changes. 141 FPS is close to 144 Hz, where there is nothing to gain, but far
  // from 240 Hz, where lifting the limit is worth suggesting.
  rec["context"]["max_hz"] = 240;
  EXPECT_EQ(finding(build_verdict(rec), "FPS topados por")["fixes"][0],
            "Si quieres más FPS, sube o quita el límite de FPS del juego («Límite de FPS en partida»): tu monitor es de "
            "240 Hz y tu equipo tiene margen.");

  // A GPU at 92 % has no room: the limit holds, but with little to gain.
  rec["sensor_stats"]["gpu_util"]["avg"] = 92;
  v = build_verdict(rec);
  f = finding(v, "FPS en el límite");
  ASSERT_FALSE(f.is_null());
  EXPECT_EQ(f["title"], "FPS en el límite del juego (141 FPS), con poco margen");
  EXPECT_EQ(f["detail"],
            "Los FPS llegan al límite, pero la GPU ya trabaja cerca de su máximo (GPU al 92 %): quitar el límite daría "
            "pocos FPS extra.");
  EXPECT_EQ(f["fixes"], Json::array());
  EXPECT_EQ(v["text"].get<std::string>().find("topados"), std::string::npos);

  // Without slack on the processor the limit did not hold the frame rate, though the frames sit on it.
  rec["cb"] = std::vector<double>(60, 6.9);
  v = build_verdict(rec);
  EXPECT_TRUE(finding(v, "FPS en el límite").is_null());
  EXPECT_EQ(strings(v["good"]).back(),
            "Hay un límite de 141 FPS (el límite de FPS del juego («Límite de FPS en partida»)) y los FPS van en él (mediana "
            "141 FPS), pero el procesador casi no espera entre cuadros: va justo para ese ritmo, así que lo que limita es el "
            "procesador o el juego (ver abajo).");
}

TEST(CaptureVerdict, MonitorRefreshRate) {
  // The card is busy in 80 % of the frames, so it is named as the cause when the average falls
  // short. 100 FPS on 144 Hz is reported and 120 is not; for the praise, the 1% low itself has to
  // pass the refresh rate.
  auto at_fps = [](double avg, double low) {
    return build_verdict(limit_capture({{"fps_avg", avg}, {"fps_low1", low}, {"gpu_bound_pct", 80}}, {{"max_hz", 144}}));
  };
  const Json slow = finding(at_fps(100, 70), "FPS por debajo");
  ASSERT_FALSE(slow.is_null());
  EXPECT_EQ(slow["title"], "FPS por debajo de los 144 Hz del monitor");
  EXPECT_EQ(slow["causes"][0], "La tarjeta gráfica no da para más con estos ajustes.");
  EXPECT_EQ(slow["fixes"].size(), 2u);
  EXPECT_TRUE(finding(at_fps(120, 90), "FPS por debajo").is_null());
  EXPECT_EQ(strings(at_fps(160, 150)["good"]).back(), "Incluso el 1% low (150 FPS) supera los 144 Hz del monitor.");
}

// ---- heat, memory and network -----------------------------------------------------------------

TEST(CaptureVerdict, HeatAndMemory) {
  const struct {
    // Levels are taken from the measured value and not from the rounded one: 94.6 °C is yellow
    // although the title says 95, and 95.0 is red. Praise for temperatures needs both the
    // processor and the card, so a card at 75 °C alone says nothing. For video memory 7.5 of 8 GB
    // is 93.75 % and passes, 7.6 is 95 % and does not. A maximum that is a text, or a block
    // without "max", is ignored.
    Json stats;
    std::vector<std::pair<std::string, std::string>> findings;  // (level, title)
    std::vector<std::string> good;
  } cases[] = {
      {{{"cpu_temp", {{"max", 94.6}}}}, {{"yellow", "CPU a 95 °C"}}, {}},
      {{{"cpu_temp", {{"max", 95.0}}}}, {{"red", "CPU a 95 °C"}}, {}},
      {{{"cpu_temp", {{"max", 87.9}}}}, {}, {}},
      {{{"gpu_temp", {{"max", 91}}}}, {{"red", "GPU caliente (91 °C, hot spot – °C)"}}, {}},
      {{{"gpu_temp", {{"max", 86}}}, {"gpu_hotspot", {{"max", 100}}}}, {{"yellow", "GPU caliente (86 °C, hot spot 100 °C)"}}, {}},
      {{{"gpu_temp", {{"max", 70}}}, {"gpu_hotspot", {{"max", 105}}}}, {{"red", "GPU caliente (70 °C, hot spot 105 °C)"}}, {}},
      {{{"gpu_hotspot", {{"max", 102}}}, {"cpu_temp", {{"max", 60}}}}, {{"yellow", "GPU caliente (– °C, hot spot 102 °C)"}}, {}},
      {{{"cpu_temp", {{"max", 70}}}, {"gpu_temp", {{"max", 75}}}}, {}, {"Temperaturas bien: CPU 70 °C y GPU 75 °C como máximo."}},
      {{{"cpu_temp", {{"max", 90}}}, {"gpu_temp", {{"max", 75}}}}, {{"yellow", "CPU a 90 °C"}}, {}},
      {{{"gpu_temp", {{"max", 75}}}}, {}, {}},
      {{{"vram_gb", {{"max", 7.6}}}}, {{"red", "VRAM casi llena (7.6 de 8 GB)"}}, {}},
      {{{"vram_gb", {{"max", 7.5}}}}, {}, {"VRAM con margen (7.5 de 8 GB)."}},
      {{{"ram_pct", {{"max", 89.9}}}}, {}, {}},
      {{{"ram_pct", {{"max", 90}}}}, {{"yellow", "RAM del sistema al 90 %"}}, {}},
      {{{"cpu_temp", {{"max", "hot"}}}, {"ram_pct", {{"avg", 99}}}}, {}, {}},
  };
  for (const auto& tc : cases) {
    VerdictFindings out;
    // The stage is called alone, with no events, so neither frames nor other findings can add to
    // the lists. It appends to `out`, which is why each row starts with a new one.
    thermal_findings(out, tc.stats, Json::array(), true, 8);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& f : out.findings) got.emplace_back(f["level"], f["title"]);
    EXPECT_EQ(got, tc.findings) << tc.stats.dump();
    EXPECT_EQ(out.good, tc.good) << tc.stats.dump();
  }

  VerdictFindings warm;
  // The fourth argument is false here and true in the table above; with false, a processor in the
  // yellow range gives a finding that is not sure.
  thermal_findings(warm, {{"cpu_temp", {{"max", 94.6}}}}, Json::array(), false, 0);
  EXPECT_EQ(warm.findings[0]["sure"], false);

  VerdictFindings no_total;
  // Without a total the share of video memory in use is unknown, so neither a finding nor a good
  // point is written.
  thermal_findings(no_total, {{"vram_gb", {{"max", 7.0}}}}, Json::array(), false, 0);
  EXPECT_TRUE(no_total.findings.empty() && no_total.good.empty());

  VerdictFindings clock;
  // Event texts are merged without duplicates and in alphabetical order, so the power text comes
  // before the thermal one although it happened later. The beginning must match exactly, capitals
  // included. An entry whose text is a number and one that is not an object are passed over.
  const Json events = {{{"t", 1}, {"text", "GPU limitando reloj: Térmico (hardware)"}},
                       {{"t", 2}, {"text", "GPU limitando reloj: Freno de potencia (PSU)"}},
                       {{"t", 3}, {"text", "GPU limitando reloj: Térmico (hardware)"}},
                       {{"t", 4}, {"text", "gpu limitando reloj: otro"}},
                       {{"t", 5}, {"text", 7}},
                       "suelto"};
  thermal_findings(clock, nullptr, events, false, 0);
  ASSERT_EQ(clock.findings.size(), 1u);
  EXPECT_EQ(clock.findings[0]["title"], "La GPU limitó su reloj durante la captura");
  EXPECT_EQ(clock.findings[0]["detail"],
            "GPU limitando reloj: Freno de potencia (PSU); GPU limitando reloj: Térmico (hardware).");
  EXPECT_EQ(keys_of(clock.findings[0]),
            (std::vector<std::string>{"level", "area", "title", "detail", "causes", "fixes", "sure"}));
}

TEST(CaptureVerdict, Network) {
  const struct {
    // The ping to the game's server is preferred to the general one, and only then does the title
    // say "al servidor". Limits are judged before rounding: 80 ms is still fine, 80.4 is yellow
    // though it reads as 80, and a loss of 3.5 % is red and reads as 4 %. A loss of 1 % and a
    // jitter of 6 ms are tolerated, and several faults share one title.
    Json stats;
    const char* level;  // nullptr: a good text
    const char* text;
  } cases[] = {
      {{{"srv_ping", {{"avg", 80}}}}, nullptr, "Red estable: ping 80 ms."},
      {{{"srv_ping", {{"avg", 45}}}, {"ping", {{"avg", 20}}}}, nullptr, "Red estable: ping 45 ms."},
      {{{"ping", {{"avg", 20}}}, {"jitter", {{"avg", 1.24}}}}, nullptr, "Red estable: ping 20 ms, jitter 1.2 ms."},
      {{{"ping", {{"avg", 20}}}, {"jitter", {{"avg", 2}}}}, nullptr, "Red estable: ping 20 ms, jitter 2.0 ms."},
      {{{"srv_ping", {{"avg", 80.4}}}}, "yellow", "Conexión inestable: ping de 80 ms al servidor"},
      {{{"ping", {{"avg", 85}}}}, "yellow", "Conexión inestable: ping de 85 ms"},
      {{{"srv_ping", {{"avg", 30}}}, {"loss", {{"max", 3.5}}}}, "red", "Conexión inestable: pérdida de paquetes de hasta 4 %"},
      {{{"srv_ping", {{"avg", 30}}}, {"loss", {{"max", 2}}}, {"jitter", {{"avg", 7}}}},
       "yellow",
       "Conexión inestable: pérdida de paquetes de hasta 2 %, jitter de 7 ms"},
      {{{"srv_ping", {{"avg", 130}}}}, "red", "Conexión inestable: ping de 130 ms al servidor"},
      {{{"srv_ping", {{"avg", 30}}}, {"loss", {{"max", 1}}}, {"jitter", {{"avg", 6}}}}, nullptr,
       "Red estable: ping 30 ms, jitter 6.0 ms."},
  };
  for (const auto& tc : cases) {
    VerdictFindings out;
    network_findings(out, tc.stats);
    if (!tc.level) {
      EXPECT_TRUE(out.findings.empty()) << tc.text;
      EXPECT_EQ(out.good, std::vector<std::string>{tc.text});
      continue;
    }
    ASSERT_EQ(out.findings.size(), 1u) << tc.text;
    EXPECT_TRUE(out.good.empty());
    EXPECT_EQ(out.findings[0]["level"], tc.level);
    EXPECT_EQ(out.findings[0]["title"], tc.text);
    EXPECT_EQ(out.findings[0]["area"], "Red");
    EXPECT_EQ(out.findings[0]["fixes"].size(), 3u);
  }
  VerdictFindings none;
  // With no ping of either kind the stage says nothing, even with heavy loss and jitter.
  network_findings(none, {{"loss", {{"max", 50}}}, {"jitter", {{"avg", 40}}}});
  EXPECT_TRUE(none.findings.empty() && none.good.empty());
}

// ---- order -------------------------------------------------------------------------------------

TEST(CaptureVerdict, FindingOrder) {
  // A null for level or sure leaves that key out of the item, which is how an entry without a
  // level is made.
  auto item = [](Json level, Json sure, std::string title) {
    Json i = Json::object();
    if (!level.is_null()) i["level"] = std::move(level);
    if (!sure.is_null()) i["sure"] = std::move(sure);
    i["title"] = std::move(title);
    return i;
  };
  // Findings sort by level (red, yellow, green, gray, info, then anything unknown) and, within a
  // level, the sure ones first. Equal entries keep their order, as r2 and r3 show. "RED" in
  // capitals, a number, a missing level and an entry that is no object all rank last. The text
  // "true" counts as sure, since y2 keeps its place behind y1, and so does a missing value.
  const Json list = {item("yellow", true, "y1"),  item("info", true, "i1"),    item("red", false, "r1"),
                     item("RED", true, "R1"),     item("red", true, "r2"),     item(nullptr, true, "m1"),
                     item("gray", false, "g1"),   item(3, true, "n1"),         item("yellow", "true", "y2"),
                     item("green", true, "gr1"),  item("red", true, "r3"),     "not an item"};
  std::vector<std::string> titles;
  for (const auto& i : order_findings(list)) titles.push_back(i.is_object() ? i["title"].get<std::string>() : "-");
  EXPECT_EQ(titles, (std::vector<std::string>{"r2", "r3", "r1", "y1", "y2", "gr1", "g1", "i1", "R1", "m1", "n1", "-"}));
  EXPECT_EQ(order_findings(Json::array()), Json::array());
  EXPECT_EQ(level_sure_key(item("yellow", "true", "x")), (std::pair<int, bool>{1, true}));
  // 9 is the rank of an unknown level; yellow has 1. An entry that is not an object is treated as
  // sure.
  EXPECT_EQ(level_sure_key(Json(5)), (std::pair<int, bool>{9, true}));
}

// ---- input lag and the render queue ----------------------------------------------------------

Json good_starting(const Json& verdict, std::string_view prefix) {
  // The counterpart of finding() for the good points: it returns the first text with this
  // beginning, or null.
  for (const auto& g : verdict["good"])
    if (g.get<std::string>().starts_with(prefix)) return g;
  return nullptr;
}

Json latency_capture(double il, Json stats = Json::object(), Json context = Json::object()) {
  Json rec = steady_capture(60, std::move(stats));
  // One latency value per frame, 60 in all, so the mean of the samples is `il` unless the
  // statistics state another.
  rec["il"] = std::vector<double>(60, il);
  rec["context"] = std::move(context);
  return rec;
}

TEST(CaptureVerdict, InputLag) {
  {
    const Json v = build_verdict(latency_capture(28));
    EXPECT_EQ(good_starting(v, "PC Latency"), "PC Latency baja: 28.0 ms en promedio.");
    EXPECT_TRUE(finding(v, "PC Latency").is_null());
  }
  {
    // The same 28 ms that passed above is too long here, where an average frame of 10 ms is stated
    // and V-Sync is on. With a concrete setting to blame, the finding is sure and lists that cause
    // alone.
    const Json v = build_verdict(latency_capture(28, {{"ft_avg", 10}}, {{"game_settings", {{"V-Sync", "On"}}}}));
    const Json f = finding(v, "PC Latency promedio");
    EXPECT_EQ(f["level"], "yellow");
    EXPECT_EQ(f["area"], "Input lag");
    EXPECT_EQ(f["sure"], true);
    EXPECT_EQ(strings(f["causes"]), (std::vector<std::string>{"V-Sync activado: el cuadro espera al refresco del monitor."}));
    EXPECT_EQ(strings(f["fixes"]),
              (std::vector<std::string>{"Desactiva V-Sync; con G-SYNC/FreeSync usa un límite 3 FPS bajo tus Hz."}));
  }
  {
    // No setting explains this latency, so the general cause about low FPS is used and the finding
    // is not sure. The whole chain is 2 + 46 + 5.25 = 53.25 ms; the parts are added before
    // rounding, and both 5.25 and 53.25 are written rounded down.
    const Json v = build_verdict(latency_capture(46, {{"fps_avg", 100}, {"il_p99", 70}},
                                                 {{"lag_extra", {{"device", 2}, {"display", 5.25}}}}));
    const Json f = finding(v, "PC Latency promedio");
    EXPECT_EQ(f["title"], "PC Latency promedio de 46.0 ms");
    EXPECT_EQ(f["level"], "red");
    EXPECT_EQ(f["sure"], false);
    EXPECT_EQ(strings(f["causes"]), (std::vector<std::string>{"FPS bajos: cada cuadro tarda más en prepararse."}));
    EXPECT_EQ(strings(f["fixes"]), (std::vector<std::string>{"Subir los FPS mínimos reduce el input lag directamente."}));
    EXPECT_EQ(f["detail"], "Para 100 FPS lo esperable es ~24 ms. El 1 % peor llegó a 70 ms. Input lag completo ≈ 53.2 ms "
                           "(control 2.0 + PC 46.0 + monitor 5.2).");
  }
  // Peaks: 60 against a mean of 20 is over max(44, 45); against 40, under max(88, 65).
  EXPECT_FALSE(finding(build_verdict(latency_capture(20, {{"il_avg", 20}, {"il_p99", 60}})), "Picos de PC Latency").is_null());
  EXPECT_TRUE(finding(build_verdict(latency_capture(40, {{"il_avg", 40}, {"il_p99", 60}})), "Picos de PC Latency").is_null());
  // Without latency samples nothing is said about PC latency.
  const Json none = build_verdict(latency_capture(0, {{"il_avg", 30}}));
  Json no_samples = steady_capture(60, {{"il_avg", 30}});
  // Null samples are no samples, and the stated mean of 30 is then ignored. In the capture above,
  // samples of 0 ms do exist, so there the stated mean is used.
  no_samples["il"] = std::vector<Json>(60, nullptr);
  EXPECT_TRUE(finding(build_verdict(no_samples), "PC Latency").is_null());
  EXPECT_TRUE(good_starting(build_verdict(no_samples), "PC Latency").is_null());
  EXPECT_FALSE(finding(none, "PC Latency promedio de 30.0 ms").is_null()) << "a stated mean wins over the samples";
}

TEST(CaptureVerdict, InputLagCauses) {
  // Reflex off on an NVIDIA card with the GPU bound 85 % of the time: the reducer fix comes first,
  // the saturated GPU then gets the frame-rate limit at 95 % of the average.
  const Json v = build_verdict(latency_capture(
      30, {{"fps_avg", 90}, {"gpu_bound_pct", 85}},
      {{"gpu_vendor", "NVIDIA"}, {"game_settings", {{"NVIDIA Reflex", "Off"}, {"Generación de cuadros", "DLSS FG"}}}}));
  const Json f = finding(v, "PC Latency promedio");
  EXPECT_EQ(strings(f["causes"]),
            (std::vector<std::string>{
                "La generación de cuadros está activada (DLSS FG): retiene un cuadro real para inventar el intermedio.",
                "Reflex / Anti-Lag está apagado: se forma una cola de cuadros entre CPU y GPU.",
                "La GPU va al 99 %: los cuadros hacen fila antes de dibujarse."}));
  EXPECT_EQ(strings(f["fixes"]),
            (std::vector<std::string>{"Apaga la generación de cuadros en partidas competitivas.",
                                      "Activa NVIDIA Reflex en «Activado + Boost».",
                                      "O limita los FPS a ~86 para que la GPU no se sature."}));
  // At 30 FPS that limit would be 29: under a playable rate, so only the reducer's fix stays.
  const Json slow = build_verdict(latency_capture(
      30, {{"fps_avg", 30}, {"gpu_bound_pct", 85}}, {{"gpu_vendor", "NVIDIA"}, {"game_settings", {{"NVIDIA Reflex", "Off"}}}}));
  EXPECT_EQ(strings(finding(slow, "PC Latency promedio")["fixes"]),
            (std::vector<std::string>{"Activa NVIDIA Reflex en «Activado + Boost»."}));

  struct Case {
    const char* name;
    Json settings, modes;
    bool reducer, compositor;
  };
  // One latency reducer that is on outweighs another that is off: with both settings present and
  // one on, no queue is blamed. The number 0 counts as off. 700 of 1000 frames make the 70 % of
  // the composed case, but a mode whose name also says "Independent Flip" is not counted as
  // composed.
  const Case cases[] = {
      {"no reducer settings", Json::object(), nullptr, false, false},
      {"Reflex off", {{"NVIDIA Reflex", "Off"}}, nullptr, true, false},
      {"Anti-Lag off, Reflex on", {{"AMD Anti-Lag 2", "Off"}, {"NVIDIA Reflex", "On"}}, nullptr, false, false},
      {"Anti-Lag off", {{"AMD Anti-Lag 2", "Off"}}, nullptr, true, false},
      {"Anti-Lag falsy", {{"AMD Anti-Lag 2", 0}}, nullptr, true, false},
      {"70 % composed", Json::object(), {{"Composed: Flip", 700}, {"Hardware: Independent Flip", 300}}, false, true},
      {"composed and independent in one key", Json::object(), {{"Composed: Independent Flip", 700}, {"x", 300}}, false,
       false},
  };
  for (const auto& c : cases) {
    // 35 ms with no statistics is long enough to bring the latency finding in each row, so the
    // rows differ only in their causes.
    Json rec = latency_capture(35, Json::object(), {{"game_settings", c.settings}});
    if (!c.modes.is_null()) rec["present_modes"] = c.modes;
    const std::vector<std::string> causes = strings(finding(build_verdict(rec), "PC Latency promedio")["causes"]);
    const auto has = [&](std::string_view start) {
      return std::any_of(causes.begin(), causes.end(), [&](const std::string& t) { return t.starts_with(start); });
    };
    EXPECT_EQ(has("Reflex / Anti-Lag está apagado"), c.reducer) << c.name;
    EXPECT_EQ(has("El 70 % de los cuadros pasó por el compositor"), c.compositor) << c.name;
  }
}

TEST(CaptureVerdict, RenderQueue) {
  Json slow = steady_capture(60, {{"ft_avg", 8}});
  // The delay stands at the top level of the record, not among the statistics. Divided by an
  // average frame of 8 ms, 30 ms is 3.75 frames, written as 3.8 and reported as a queue; 20 ms is
  // 2.5 frames and counts as normal.
  slow["latency_avg"] = 30;
  const Json f = finding(build_verdict(slow), "Retraso de render alto");
  EXPECT_EQ(f["title"], "Retraso de render alto (30.0 ms)");
  EXPECT_EQ(f["area"], "Render");
  EXPECT_EQ(f["detail"], "Desde que el juego empieza un cuadro hasta que sale a pantalla pasan 30.0 ms, más de 3.8 cuadros: "
                         "hay cuadros esperando en fila.");
  slow["latency_avg"] = 20;
  EXPECT_EQ(good_starting(build_verdict(slow), "Retraso de render"), "Retraso de render normal (20.0 ms ≈ 2.5 cuadros).");
}

// ---- programs in the background --------------------------------------------------------------

Json background_capture(const std::vector<double>& bg_cpu, Json stats = Json::object()) {
  Json rec = steady_capture(60, std::move(stats));
  rec["sensors"] = Json::array();
  // One sample a second, each with nothing but its time and the background share.
  for (std::size_t k = 0; k < bg_cpu.size(); ++k) rec["sensors"].push_back({{"t", k}, {"bg_cpu", bg_cpu[k]}});
  return rec;
}

TEST(CaptureVerdict, BackgroundShare) {
  // Nine samples add up to 40, so with 19 the sum is 59 and the mean 5.9, which reads as 6 % in
  // the text but is still little. Raising that one sample to 20 lifts the mean to 6.0 and the peak
  // to 20, and the finding appears.
  std::vector<double> low(10, 40.0 / 9);
  low[0] = 19;  // mean 5.9, peak 19
  const Json quiet = build_verdict(background_capture(low));
  EXPECT_EQ(good_starting(quiet, "Poco uso"), "Poco uso en segundo plano: otros programas usaron 6 % del CPU en promedio.");
  EXPECT_TRUE(finding(quiet, "Otros programas").is_null());
  EXPECT_EQ(quiet["background"]["avg"], 5.9);
  EXPECT_EQ(quiet["background"]["max"], 19.0);

  low[0] = 20;
  const Json f = finding(build_verdict(background_capture(low)), "Otros programas");
  EXPECT_EQ(f["level"], "gray");
  EXPECT_EQ(f["area"], "Segundo plano");
  // The same load turns from gray to yellow once the processor is known to be the limit, because
  // it then costs frames. At 12 % on average it is yellow even with the card as the limit, but the
  // text then speaks only of single stutters.
  EXPECT_EQ(finding(build_verdict(background_capture(low, {{"gpu_bound_pct", 40}})), "Otros programas")["level"], "yellow");
  const Json gpu_bound = finding(build_verdict(background_capture(std::vector<double>(10, 12), {{"gpu_bound_pct", 80}})),
                                 "Otros programas");
  EXPECT_EQ(gpu_bound["level"], "yellow");
  EXPECT_TRUE(gpu_bound["detail"].get<std::string>().ends_with("sí puede causar tirones puntuales."));

  // Programs named by samples without "bg_cpu" give no block at all.
  Json no_share = steady_capture(60);
  no_share["sensors"] = {{{"t", 0}, {"bg_top", {{"a.exe", 50, 900}}}}};
  const Json v = build_verdict(no_share);
  EXPECT_TRUE(v["background"].is_null());
  EXPECT_TRUE(good_starting(v, "Poco uso").is_null());
}

TEST(CaptureVerdict, BackgroundPrograms) {
  Json rec = steady_capture(60, {{"gpu_bound_pct", 30}});
  rec["sensor_stats"] = {{"ram_pct", {{"avg", 85}}}};
  rec["sensors"] = Json::array();
  // Averages are taken over all 100 samples, not over those that name the program: burst.exe has
  // 30 % in ten of them, which is 3.0, and p1.exe has 60 % in one, which is 0.6. Four programs are
  // listed, so two of the five that tie at 0.6 are dropped. The entry that is a plain text is
  // harmless.
  for (int k = 0; k < 100; ++k) {
    Json top = {{"quiet.exe", 0.4, 10}};
    if (k < 10) top.push_back({"burst.exe", 30, 2048});
    if (k == 0)
      for (const char* name : {"p1.exe", "p2.exe", "p3.exe", "p4.exe", "p5.exe"}) top.push_back({name, 60, 399});
    if (k == 1) top.push_back("odd");
    rec["sensors"].push_back({{"t", k}, {"bg_cpu", 14}, {"bg_top", top}});
  }
  const Json v = build_verdict(rec);
  const Json& block = v["background"];
  EXPECT_EQ(keys_of(block), (std::vector<std::string>{"avg", "max", "top", "ram_top", "cpu_limited"}));
  EXPECT_EQ(block["top"], Json::parse(R"([["burst.exe", 3.0], ["p1.exe", 0.6], ["p2.exe", 0.6], ["p3.exe", 0.6]])"));
  // For memory, the 399 of the p programs is too small to list, while 500 further down is kept.
  // The 2048 is written as 2.0 GB in the finding's text.
  EXPECT_EQ(block["ram_top"], Json::parse(R"([["burst.exe", 2048]])"));
  EXPECT_EQ(block["cpu_limited"], true);
  const Json share = finding(v, "Otros programas");
  EXPECT_EQ(share["detail"],
            "En promedio 14 % del procesador (picos de 14 %) se fue a programas que no son el juego: burst.exe (3.0 %), "
            "p1.exe (0.6 %), p2.exe (0.6 %), p3.exe (0.6 %). Como en esta captura el procesador era el límite, eso te "
            "quitó FPS y estabilidad.");
  EXPECT_EQ(share["fixes"][0], "Cierra lo que no uses al jugar (sobre todo burst.exe, p1.exe).");
  const Json ram = finding(v, "La RAM estuvo al");
  EXPECT_EQ(ram["title"], "La RAM estuvo al 85 % en promedio");
  EXPECT_EQ(ram["detail"], "Además de KQ, estos programas ocupaban memoria: burst.exe (2.0 GB).");

  // A plain text in "bg_top" is counted under "None".
  Json odd = steady_capture(60);
  odd["sensors"] = {{{"t", 0}, {"bg_cpu", 3}, {"bg_top", {"chrome.exe", {"x.exe", 1, 0}}}}};
  EXPECT_EQ(build_verdict(odd)["background"]["top"], Json::parse(R"([["x.exe", 1.0]])"));
  odd["sensors"][0]["bg_top"] = {"chrome.exe"};
  // This sample has no "bg_cpu", yet its programs are counted for memory, because the first sample
  // has a share and so a block exists. A null in place of the name is shown as "None".
  odd["sensors"].push_back({{"t", 1}, {"bg_top", {{nullptr, 2, 500}}}});
  EXPECT_EQ(build_verdict(odd)["background"]["ram_top"], Json::parse(R"([["None", 500]])"));
}

// ---- hardware ---------------------------------------------------------------------------------

// Scores by name; any other name is not in the tables.
HardwareAdvisor scored(double cpu, double gpu) {
  // Starts from the real advisor and replaces only the look-ups of the scores and the socket, so
  // the tests choose how fast the parts are and do not change when the tables do. The numbers are
  // captured by copy, so the advisor can outlive this call. An empty card name has no score, which
  // stands for a card outside the tables.
  HardwareAdvisor a = hardware_advisor();
  a.cpu_score = [cpu](std::string_view name) { return name == "CPU" ? std::optional<double>(cpu) : std::nullopt; };
  a.gpu_score = [gpu](std::string_view name, std::optional<double>) {
    return name.empty() ? std::nullopt : std::optional<double>(gpu);
  };
  a.cpu_platform = [](std::string_view) { return std::optional<std::string>("AM4"); };
  return a;
}

HardwareInputs card_limited(Json display, std::string gpu = "NVIDIA GeForce RTX 4060") {
  HardwareInputs in;
  in.ctx = {{"cpu", "CPU"}, {"gpu", gpu}, {"display", std::move(display)}, {"render", {{"scale", 100}}}};
  // The card is busy in 90 % of the frames and the rate is well under the refresh rate, so the
  // card is the limit unless a test changes a field.
  in.gpu_bound_pct = 90;
  in.fps_avg = 100;
  in.hz = 240;
  return in;
}

std::vector<std::string> titles_of(const Json& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i["title"]);
  return out;
}

TEST(HardwareVerdict, SuggestedCard) {
  struct Case {
    const char* name;
    Json display;
    std::string gpu;
    double cpu;
    const char* upgrade;
  };
  // A card is named only when the tables hold one that is fast enough and the processor can
  // follow. At 4K none qualifies, at a processor score of 40 no card would help, and without a
  // display size the load is unknown; all three fall back to the general sentence. The suggestion
  // stays with the maker of the present card.
  const Case cases[] = {
      {"1440p", {{"w", 2560}, {"h", 1440}}, "NVIDIA GeForce RTX 4060", 97,
       "Para 150 FPS estables con tu resolución y escalado: una RTX 5070 o similar."},
      {"1080p", {{"w", 1920}, {"h", 1080}}, "NVIDIA GeForce RTX 4060", 97,
       "Para 150 FPS estables con tu resolución y escalado: una RTX 5060 Ti 16 GB o similar."},
      {"4K", {{"w", 3840}, {"h", 2160}}, "NVIDIA GeForce RTX 4060", 97,
       "Una tarjeta de gama más alta daría más FPS con estos ajustes."},
      {"Radeon", {{"w", 2560}, {"h", 1440}}, "AMD Radeon RX 7600", 97,
       "Para 150 FPS estables con tu resolución y escalado: una RX 9070 o similar."},
      {"slow processor", {{"w", 1920}, {"h", 1080}}, "NVIDIA GeForce RTX 4060", 40,
       "Una tarjeta de gama más alta daría más FPS con estos ajustes."},
      {"no display", Json::object(), "NVIDIA GeForce RTX 4060", 97,
       "Una tarjeta de gama más alta daría más FPS con estos ajustes."},
  };
  for (const auto& c : cases) {
    const Json items = hardware_verdict(card_limited(c.display, c.gpu), scored(c.cpu, 60));
    ASSERT_EQ(items.size(), 1u) << c.name;
    EXPECT_EQ(keys_of(items[0]), (std::vector<std::string>{"level", "title", "text", "upgrade"}));
    EXPECT_EQ(items[0]["title"], "La tarjeta gráfica es el límite") << c.name;
    EXPECT_EQ(items[0]["upgrade"], c.upgrade) << c.name;
  }
  // A card that is not in the tables, or already among the fastest, gets no item.
  EXPECT_TRUE(hardware_verdict(card_limited({{"w", 2560}, {"h", 1440}}, ""), scored(97, 60)).empty());
  // With a score of 95 the card itself is already near the top, so there is nothing to recommend
  // even though it is the limit.
  EXPECT_TRUE(hardware_verdict(card_limited({{"w", 2560}, {"h", 1440}}), scored(97, 95)).empty());
  HardwareInputs fast = card_limited({{"w", 2560}, {"h", 1440}});
  fast.fps_avg = 150;  // 0.95 × min(240, 150) = 142.5
  EXPECT_TRUE(hardware_verdict(fast, scored(97, 60)).empty());
}

TEST(HardwareVerdict, Processor) {
  HardwareInputs in;
  in.ctx = {{"cpu", "CPU"}};
  // The card waits in 100 − 35 = 65 % of the frames, which is yellow; at 20 the wait is 80 % and
  // can be red. The 130 FPS in the text is the card's measured rate, given as input, and the
  // background share of 6 % adds the hint to free the processor first.
  in.gpu_bound_pct = 35;
  in.fps_avg = 100;
  in.hz = 144;
  in.gpu_alone_fps = 130;
  in.background = {{"avg", 6}};
  const Json items = hardware_verdict(in, scored(50, 60));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["level"], "yellow");  // wait 65
  EXPECT_EQ(items[0]["text"],
            "La tarjeta gráfica estuvo esperando al procesador en el 65 % de los cuadros: tu GPU podría dar más FPS (≈ 130 "
            "FPS según lo medido) con un procesador más rápido. Antes de cambiar hardware, libera el CPU: otros programas "
            "usaron 6 % durante la captura.");
  EXPECT_EQ(items[0]["upgrade"],
            "Mejora con más impacto: un Ryzen 7 5800X3D o 5700X3D (mismo socket AM4, la mejora más barata), o pasar a AM5 "
            "con un X3D.");

  in.gpu_bound_pct = 20;
  // With the wait unchanged, the processor's score decides: 70 is red, 80 yellow, and 95 is fast
  // enough that the advice says so instead of naming another model.
  EXPECT_EQ(hardware_verdict(in, scored(70, 60))[0]["level"], "red");
  EXPECT_EQ(hardware_verdict(in, scored(80, 60))[0]["level"], "yellow");
  EXPECT_TRUE(hardware_verdict(in, scored(95, 60))[0]["upgrade"].get<std::string>().starts_with("Tu procesador ya es"));
  // A limit that already explains the frame rate silences this item; so does an average that all
  // but reaches the refresh rate. Without a known refresh rate the second reason falls away and
  // the item returns.
  in.limit_settled = true;
  EXPECT_TRUE(hardware_verdict(in, scored(70, 60)).empty());
  in.limit_settled = false;
  in.fps_avg = 140;  // 0.97 × 144 = 139.68
  EXPECT_TRUE(hardware_verdict(in, scored(70, 60)).empty());
  in.hz.reset();
  EXPECT_EQ(hardware_verdict(in, scored(70, 60)).size(), 1u);
}

TEST(HardwareVerdict, MemoryAndCooling) {
  struct Case {
    const char* name;
    Json ram, sensor_stats;
    double gpu_bound;
    std::vector<std::string> titles;
    const char* text_or_upgrade;
  };
  // A few rows rest on how values are read. A module count of 1.0 equals 1, and a speed of 4800.0
  // is quoted as it was given. The memory type must be in capitals to match. A hot spot of 0
  // counts as not measured, so the card's 106 °C is used; a real hot spot of 104 °C is preferred
  // even where the card itself shows 110.
  const Case cases[] = {
      {"one module", {{"modules", 1.0}}, nullptr, 90, {"La RAM trabaja en canal sencillo"}, nullptr},
      {"two modules", {{"modules", 2}}, nullptr, 90, {}, nullptr},
      {"short, 32 GB", {{"gb", 32}}, {{"ram_pct", {{"max", 94}, {"avg", 70}}}}, 90, {"La memoria RAM se queda corta"},
       "Amplía la RAM o cierra programas pesados al jugar."},
      {"average only", {{"gb", 32}}, {{"ram_pct", {{"avg", 86}}}}, 90, {"La memoria RAM se queda corta"},
       "La RAM llegó al – % (promedio 86 %): Windows empieza a usar el disco como memoria y aparecen tirones."},
      {"16 GB", {{"gb", 16}}, nullptr, 40, {"16 GB de RAM es el mínimo"}, nullptr},
      {"16 GB, card-limited", {{"gb", 16}}, nullptr, 60, {}, nullptr},
      {"DDR5 at 4800.0", {{"type", "DDR5"}, {"speed", 4800.0}}, nullptr, 30, {"La RAM corre a velocidad base"},
       "Tu memoria trabaja a 4800.0 MT/s y el procesador es el límite: la velocidad de la RAM influye directamente en los "
       "FPS cuando limita el CPU."},
      {"DDR5 at 5600", {{"type", "DDR5"}, {"speed", 5600}}, nullptr, 30, {}, nullptr},
      {"ddr5 in lower case", {{"type", "ddr5"}, {"speed", 4800}}, nullptr, 30, {}, nullptr},
      {"DDR4 at 2666", {{"type", "DDR4"}, {"speed", 2666}}, nullptr, 30, {"La RAM corre a velocidad base"}, nullptr},
      {"video memory 7.6 of 8", nullptr, {{"vram_gb", {{"max", 7.6}}}}, 90, {"La VRAM (8 GB) se llena con estos ajustes"},
       "Se usaron 7.6 de 8 GB: cuando se llena, el juego mueve texturas a la RAM y aparecen tirones."},
      {"video memory 7.5 of 8", nullptr, {{"vram_gb", {{"max", 7.5}}}}, 90, {}, nullptr},
      {"hot spot 0, card at 106", nullptr, {{"gpu_hotspot", {{"max", 0}}}, {"gpu_temp", {{"max", 106}}}}, 90,
       {"El enfriamiento limita el rendimiento"}, nullptr},
      {"hot spot 104, card at 110", nullptr, {{"gpu_hotspot", {{"max", 104}}}, {"gpu_temp", {{"max", 110}}}}, 90, {}, nullptr},
  };
  for (const auto& c : cases) {
    HardwareInputs in;
    // An absent "ram" is left out of the context, as the rows about video memory and cooling
    // should not depend on it.
    if (!c.ram.is_null()) in.ctx["ram"] = c.ram;
    in.sensor_stats = c.sensor_stats;
    in.gpu_bound_pct = c.gpu_bound;
    in.vram_total = 8;
    const Json items = hardware_verdict(in, scored(97, 60));
    EXPECT_EQ(titles_of(items), c.titles) << c.name;
    if (c.text_or_upgrade && !items.empty()) {
      EXPECT_TRUE(items[0]["text"] == c.text_or_upgrade || items[0]["upgrade"] == c.text_or_upgrade) << c.name;
    }
  }
}

// ---- the capture route ------------------------------------------------------------------------

// The capture view puts the verdict where an older one stood, the deep analysis (none yet) after
// it, and an English request gets the verdict in English from the router.
TEST(CaptureVerdict, CaptureViewCarriesTheVerdict) {
  // The old verdict sits between other keys on purpose: replacing its value keeps its place, while
  // "deep" is new and goes to the end, which the key list below checks.
  Json capture = steady_capture(30);
  capture["verdict"] = "stale";
  capture["sensor_stats"] = {{"gpu_temp", {{"max", 91}}}};
  auto ctx = testing::make_context(8765, [&](RouteRegistry& r) {
    r.attach(Method::Get, "/api/capture", [&](const RouteCall& c) {
      // The handler passes the language to the deep analysis only and hands over the verdict in
      // Spanish. The English verdict checked below therefore comes from the routing layer, which
      // sees the language header of the request.
      const bool english = wants_english(c.request.headers);
      return capture_view_reply(c, capture, build_verdict, [english](const Json& v) { return analyze_capture(v, english); });
    });
  });
  const Json es = testing::body_json(handle_request(testing::make_request("GET", "/api/capture?id=x"), *ctx));
  EXPECT_EQ(keys_of(es), (std::vector<std::string>{"ft", "verdict", "sensor_stats", "deep"}));
  EXPECT_TRUE(es["deep"].is_null());
  EXPECT_EQ(es["verdict"], build_verdict(capture));

  const Json en = testing::body_json(
      handle_request(testing::make_request("GET", "/api/capture?id=x", {{"X-Lang", "en"}}), *ctx));
  EXPECT_EQ(en["verdict"]["title"], "Stuttery");
  EXPECT_EQ(en["verdict"]["level"], "red");
  EXPECT_EQ(en["verdict"]["text"],
            "Stuttery: – FPS on average with a 1% low of –. Main things to look at: hot GPU (91 °C, hot spot – °C).");
  EXPECT_EQ(en["verdict"]["findings"][0]["area"], "Temperature");
  EXPECT_EQ(en["verdict"]["good"][0], "No noticeable stutters: the frametime stayed stable.");
}

// ---- English -------------------------------------------------------------------------------------

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::u32string w;
  // The added space ends the last word, which would otherwise never be stored. Letters are tested
  // by their Unicode property, so accented ones stay inside a word, and lower case makes the words
  // of both languages comparable.
  for (char32_t c : norvane::utf8_to_u32(text + " ")) {
    if (norvane::uni_is_alphabetic(c)) {
      w += c;
    } else if (!w.empty()) {
      words.push_back(norvane::uni_lower_text(norvane::u32_to_utf8(w)));
      w.clear();
    }
  }
  return words;
}

// The words of the table's Spanish texts that none of its English texts uses, and the short
// Spanish words that never read as English.
std::set<std::string> spanish_only_words() {
  // The short words are written out by hand, because the filter below drops words of fewer than
  // three bytes.
  std::set<std::string> english, spanish = {"de", "del", "el", "la", "las", "los", "lo", "que", "por", "con", "y",
                                             "en", "se", "al", "su", "sin", "es", "un", "una"};
  const Json doc = norvane::parse_json_text(builtin_translation_document()).value_or(Json::object());
  // All English words are gathered before any Spanish word is judged. In a single pass, a word
  // that both languages share would be taken as Spanish if its English use came later in the
  // table.
  for (const auto& e : doc["entries"])
    for (const auto& w : words_of(e[1].get<std::string>())) english.insert(w);
  for (const auto& e : doc["entries"])
    for (const auto& w : words_of(e[0].get<std::string>()))
      if (w.size() >= 3 && !english.count(w)) spanish.insert(w);
  return spanish;
}

// 20 micro-spikes, one every 1.25 s, whose busy times rise on the side named ("mixed": by turns).
Json micro_capture(const std::string& side) {
  Json rec = Json::object();
  Json ft = Json::array(), gb = Json::array(), cb = Json::array(), cw = Json::array();
  for (int k = 0; k < 3100; ++k) {
    // Frames 125, 250, … up to 3000 take 20 ms. For "mixed" the turn is 1, 2, 0 and so on: the
    // first spike goes to the processor, the second to waiting and the third to the card. Each
    // side's value rises at its own spikes only, waiting included, as this record has a list for
    // it too.
    const bool spike = k >= 125 && k % 125 == 0;
    const int turn = k / 125 % 3;
    const std::string s = side != "mixed" ? side : turn == 0 ? "gpu" : turn == 1 ? "cpu" : "wait";
    ft.push_back(spike ? 20 : 10);
    gb.push_back(spike && s == "gpu" ? 12 : 5);
    cb.push_back(spike && s == "cpu" ? 13 : 6);
    cw.push_back(spike && s == "wait" ? 8 : 1);
  }
  rec["ft"] = ft;
  rec["gb"] = gb;
  rec["cb"] = cb;
  rec["cw"] = cw;
  return rec;
}

// Every text of these verdicts has its English form: none keeps a Spanish word.
TEST(CaptureVerdict, EveryTextHasItsEnglishForm) {
  // The blocks below gather verdicts that between them reach as many different texts as possible;
  // nothing is judged until the end. A new sentence in the verdict needs a capture here that
  // produces it, or its missing translation goes unseen.
  std::vector<Json> verdicts;
  {
    Json c = steady_capture(30);
    c["sensor_stats"] = {{"gpu_temp", {{"max", 91}}}};
    verdicts.push_back(build_verdict(c));
  }
  {
    Json no_frames = Json::object();
    no_frames["sensor_stats"] = {{"ram_pct", {{"max", 93}}}, {"srv_ping", {{"avg", 140}}}, {"loss", {{"max", 4}}},
                                 {"jitter", {{"avg", 9}}}, {"vram_gb", {{"max", 7.9}}}, {"cpu_temp", {{"max", 90}}}};
    no_frames["context"] = {{"vram_total_gb", 8}};
    no_frames["events"] = {{{"t", 1}, {"text", "GPU limitando reloj: HW Slowdown"}}};
    verdicts.push_back(build_verdict(no_frames));
  }
  {
    // Eight stutters 2 s apart give the rhythm near the sensor reading, and the frame of 900 ms
    // adds a pause. The times must rise, so the pause comes last.
    std::vector<std::pair<double, double>> at;
    for (int k = 1; k <= 8; ++k) at.emplace_back(2.0 * k, 60);
    at.emplace_back(30, 900);
    Json rec = capture_of(frames_with(60, at), {{"fps_avg", 90}, {"fps_low1", 40}, {"fps_low01", 20}, {"duration", 60},
                                                 {"ft_median", 10}, {"gpu_bound_pct", 20}, {"gpu_busy_avg", 6},
                                                 {"stutter_time_pct", 4}});
    rec["context"] = {{"max_hz", 165}, {"gpu", "NVIDIA RTX"}, {"vram_total_gb", 8},
                      {"game_settings", {{"Precarga de sombreadores", "Off"}, {"V-Sync", "On"}}}};
    rec["kq_active"] = {{"overlay", true}};
    rec["sensor_stats"] = {{"cpu_temp", {{"max", 70}}}, {"gpu_temp", {{"max", 72}}}, {"ping", {{"avg", 25}}},
                           {"jitter", {{"avg", 1.5}}}, {"vram_gb", {{"max", 6}}}};
    verdicts.push_back(build_verdict(rec));
    for (const char* side : {"gpu", "cpu"}) {
      Json sided = stutters_on_sides({side, side, side});
      sided["context"] = {{"vram_total_gb", 8}};
      sided["sensors"] = {{{"t", 5}, {"vram_gb", 7.9}, {"cpu_util", 99}, {"ram_pct", 95}, {"cpu_temp", 96}}};
      sided["events"] = {{{"t", 1}, {"text", "GPU limitando reloj: HW Slowdown"}}};
      verdicts.push_back(build_verdict(sided));
    }
  }
  {
    // First a limit with room to spare, then the same capture with the card at 95 % and the
    // processor at 90 %, which takes the other branch; after it, a limit that the frames do not
    // reach.
    Json rec = limit_capture({{"fps_avg", 139}, {"fps_low1", 130}, {"ft_median", 7.1}, {"gpu_bound_pct", 30}, {"gpu_busy_avg", 4}},
                             {{"max_hz", 240}, {"fps_caps", {{"game", 141}}}});
    rec["sensor_stats"] = {{"gpu_util", {{"avg", 60}}}, {"cpu_util", {{"avg", 40}}}};
    verdicts.push_back(build_verdict(rec));
    rec["sensor_stats"]["gpu_util"]["avg"] = 95;
    rec["sensor_stats"]["cpu_util"]["avg"] = 90;
    verdicts.push_back(build_verdict(rec));
    verdicts.push_back(build_verdict(limit_capture({{"fps_avg", 100}, {"fps_low1", 80}, {"ft_median", 10}, {"gpu_bound_pct", 50}},
                                                   {{"max_hz", 144}, {"fps_caps", {{"nvidia", "120 fps"}}}})));
  }
  for (const char* side : {"gpu", "cpu", "wait", "mixed"}) verdicts.push_back(build_verdict(micro_capture(side)));
  {
    Json waits = stutters_on_sides({"wait", "wait"});
    waits["context"] = {{"game_settings", {{"V-Sync", "On"}}}};
    verdicts.push_back(build_verdict(waits));
    Json streaming = stutters_on_sides({"cpu", "cpu"});
    streaming["context"] = {{"game_settings", {{"Streaming de texturas bajo demanda", "1"}}}};
    verdicts.push_back(build_verdict(streaming));
  }
  // One value for each side of the balance: the processor as the limit, both even, and the card as
  // the limit.
  for (double gpu_bound : {20.0, 50.0, 80.0}) {
    Json rec = limit_capture({{"fps_avg", 90}, {"fps_low1", 70}, {"gpu_bound_pct", gpu_bound}, {"gpu_busy_avg", 9}},
                             {{"max_hz", 144}, {"gpu_vendor", "NVIDIA"}});
    rec["cb"] = std::vector<double>(60, 5.0);
    verdicts.push_back(build_verdict(rec));
  }
  verdicts.push_back(build_verdict(limit_capture({{"fps_avg", 60}, {"fps_low1", 50}}, {{"max_hz", 144}})));
  verdicts.push_back(build_verdict(limit_capture({{"fps_avg", 100}, {"fps_low1", 80}, {"gpu_bound_pct", 40}, {"ft_stdev", 0.1}},
                                                 {{"max_hz", 60}})));
  for (const Json& caps : {Json{{"nvidia", "141"}}, Json{{"nv_vsync", true}}}) {
    Json rec = limit_capture({{"fps_avg", 139}, {"ft_median", 7.2}, {"gpu_busy_avg", 4}},
                             {{"max_hz", 144}, {"fps_caps", caps}, {"game_settings", {{"NVIDIA Reflex", "On"}}}});
    // With both loads at 97 % the text can name either part; then the card's load is removed, so
    // only the processor is left to speak of.
    rec["sensor_stats"] = {{"cpu_util", {{"avg", 97}}}, {"gpu_util", {{"avg", 97}}}};
    verdicts.push_back(build_verdict(rec));
    rec["sensor_stats"] = {{"cpu_util", {{"avg", 97}}}};
    verdicts.push_back(build_verdict(rec));
  }
  for (const Json& stats : {Json{{"cpu_temp", {{"max", 96}}}, {"gpu_temp", {{"max", 88}}}, {"vram_gb", {{"max", 4}}}},
                            Json{{"cpu_temp", {{"max", 60}}}, {"gpu_temp", {{"max", 60}}}, {"ping", {{"avg", 20}}}}}) {
    Json rec = steady_capture(40);
    rec["sensor_stats"] = stats;
    rec["context"] = {{"vram_total_gb", 8}};
    verdicts.push_back(build_verdict(rec));
  }
  verdicts.push_back(build_verdict(stutters_on_sides({"gpu", "gpu"})));
  verdicts.push_back(build_verdict(capture_of(frames_with(60, {{30, 60}}), {{"fps_avg", 100}, {"fps_low1", 80}, {"duration", 60}})));
  verdicts.push_back(build_verdict(steady_capture(60, {{"gpu_bound_pct", 20}})));
  {
    Frames uneven;
    for (int k = 1; k <= 30; ++k) {
      uneven.ft.insert(uneven.ft.end(), static_cast<std::size_t>(30 + k * 7919 % 263), 10.0);
      uneven.ft.push_back(20);
    }
    verdicts.push_back(build_verdict(capture_of(uneven, {{"ft_median", 10}})));
  }
  // Every way the held-limit details are put together.
  for (int mask = 0; mask < 16; ++mask) {
    // Each of the four bits adds one measurement: the busy share, the card's busy time, the card's
    // load and the processor's busy time. Mask 0 has none of them and 15 has all, so a sentence
    // that joins only some of the parts is covered too.
    Json stats = {{"fps_avg", 139}, {"ft_median", 7.1}};
    if (mask & 1) stats["gpu_bound_pct"] = 30;
    if (mask & 2) stats["gpu_busy_avg"] = 4;
    Json rec = limit_capture(stats, {{"max_hz", 144}, {"fps_caps", {{"game", 141}}}});
    if (mask & 4) rec["sensor_stats"] = {{"gpu_util", {{"avg", 50}}}};
    if (mask & 8) rec["cb"] = std::vector<double>(60, 5.0);
    verdicts.push_back(build_verdict(rec));
  }
  // Spikes the statistics count as stutters, with and without a rhythm, and a cap under a playable rate.
  for (double every : {1.25, 0.0}) {
    std::vector<std::pair<double, double>> at;
    for (int k = 1; k <= 20; ++k) at.emplace_back(every > 0 ? every * k : 1.37 * k + 0.29 * (k * k % 7), 40);
    Json rec = capture_of(frames_with(40, at), {{"ft_median", 10}});
    rec["kq_active"] = {{"overlay", true}};
    verdicts.push_back(build_verdict(rec));
  }
  // 1.1 × 12 is 13.2 FPS, well under 30, so this capture brings the sentence that explains why no
  // limit is advised.
  verdicts.push_back(build_verdict(steady_capture(60, {{"fps_avg", 55}, {"fps_low1", 12}})));
  {
    Json memory = steady_capture(40);
    memory["sensor_stats"] = {{"ram_pct", {{"max", 95}}}, {"vram_gb", {{"max", 7.9}}}};
    memory["context"] = {{"vram_total_gb", 8}};
    verdicts.push_back(build_verdict(memory));
  }
  {
    Json early = capture_of(frames_with(60, {{2, 60}, {4, 60}, {6, 60}}), {{"ft_median", 10}});
    early["context"] = {{"game_settings", {{"Precarga de sombreadores", "0"}}}};
    verdicts.push_back(build_verdict(early));
  }

  // Input lag, the render queue, the background and the hardware.
  {
    Json lag = latency_capture(46, {{"fps_avg", 90}, {"gpu_bound_pct", 85}, {"il_p99", 120}, {"ft_avg", 10}},
                               {{"gpu_vendor", "NVIDIA"},
                                {"lag_extra", {{"device", 2}, {"display", 5}}},
                                {"game_settings", {{"NVIDIA Reflex", "Off"}, {"Generación de cuadros", "On"}, {"V-Sync", "On"}}}});
    // 700 of 1000 composed frames add the compositor's cause to those of the three settings, so
    // one finding carries several causes at once.
    lag["present_modes"] = {{"Composed: Flip", 700}, {"Hardware: Independent Flip", 300}};
    lag["latency_avg"] = 40;
    verdicts.push_back(build_verdict(lag));
    Json calm = latency_capture(20, {{"il_avg", 20}, {"il_p99", 60}}, {{"lag_extra", {{"device", 2}, {"display", 5}}}});
    calm["latency_avg"] = 20;
    verdicts.push_back(build_verdict(calm));
    verdicts.push_back(build_verdict(latency_capture(30, {{"fps_avg", 90}}, {{"game_settings", {{"AMD Anti-Lag 2", "Off"}}}})));
  }
  for (double gpu_bound : {30.0, 90.0}) {
    Json rec = steady_capture(60, {{"gpu_bound_pct", gpu_bound}, {"fps_avg", 100}});
    rec["sensor_stats"] = {{"ram_pct", {{"avg", 88}, {"max", 96}}}, {"vram_gb", {{"max", 7.9}}}, {"cpu_temp", {{"max", 96}}}};
    // Real model names are used from here on, because build_verdict() looks them up in the real
    // tables and not in the fixed scores of the hardware tests.
    rec["context"] = {{"cpu", "AMD Ryzen 5 3600"}, {"gpu", "NVIDIA GeForce RTX 3060"}, {"vram_total_gb", 8},
                      {"ram", {{"modules", 1}, {"gb", 16}, {"type", "DDR4"}, {"speed", 2666}}},
                      {"display", {{"w", 2560}, {"h", 1440}}}};
    rec["sensors"] = {{{"t", 0}, {"bg_cpu", 20}, {"bg_top", {{"chrome.exe", 12, 2048}, {"discord.exe", 4, 600}}}}};
    verdicts.push_back(build_verdict(rec));
  }
  for (const char* cpu : {"AMD Ryzen 7 9800X3D", "Intel Core i5-12400F", "Intel Core Ultra 5 245K", "AMD Ryzen 7 7700X"}) {
    Json rec = steady_capture(60, {{"gpu_bound_pct", 90}, {"fps_avg", 90}});
    rec["context"] = {{"cpu", cpu}, {"gpu", "NVIDIA GeForce RTX 3060"}, {"ram", {{"gb", 16}}}, {"display", {{"w", 3840}, {"h", 2160}}}};
    rec["sensors"] = {{{"t", 0}, {"bg_cpu", 2}}};
    verdicts.push_back(build_verdict(rec));
    // Each processor is tried twice, first with the card as the limit and then as the limit
    // itself, together with memory at its base speed. The models differ so that the advice for
    // different sockets and makers is written.
    rec["stats"]["gpu_bound_pct"] = 10;
    rec["context"]["ram"] = {{"gb", 16}, {"type", "DDR5"}, {"speed", 4800}};
    verdicts.push_back(build_verdict(rec));
  }

  const std::set<std::string> spanish = spanish_only_words();
  std::size_t texts = 0;
  for (const Json& v : verdicts) {
    const Json en = translate_json_value(v);
    // The translated verdict is walked with a stack of pointers into `en`, which is not changed
    // meanwhile, so they stay valid. Objects and lists push their values; the keys themselves are
    // not examined.
    std::vector<const Json*> stack = {&en};
    while (!stack.empty()) {
      const Json* j = stack.back();
      stack.pop_back();
      if (j->is_structured()) {
        for (const auto& e : *j) stack.push_back(&e);
        continue;
      }
      if (!j->is_string()) continue;
      const std::string& text = j->get_ref<const std::string&>();
      // A string made only of the letters a to z is a level or a side such as "red" or "gpu",
      // which is the same in both languages. An empty string passes this test too and is skipped.
      if (std::all_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; })) continue;  // a code
      ++texts;
      for (const auto& w : words_of(j->get<std::string>()))
        EXPECT_EQ(spanish.count(w), 0u) << "\"" << w << "\" still Spanish in: " << j->get<std::string>();
    }
  }
  // Guards against an empty success: if the verdicts came back without texts, no word would be
  // checked and the loop would pass.
  EXPECT_GT(texts, 100u);
}

}  // namespace
}  // namespace tervalune
