/*
 * Feeds small handmade snapshots to build_alerts and compares the level and wording of what comes
 * back. Each table row holds just the part of a snapshot that its rule reads, so absent sections
 * must be accepted silently. The later tests check that a finished Spanish sentence can be
 * translated and that alerts are ordered by severity.
 */
#include "engine/livealerts.h"

#include <gtest/gtest.h>

#include "base/i18n.h"

namespace tervalune {
namespace TVN_TEST_NS {

// Joins level and text into one string, so a single comparison covers the count, the order, the
// severity and the wording.
std::vector<std::string> texts(const std::vector<Json>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(a["level"].get<std::string>() + ": " + a["text"].get<std::string>());
  return out;
}

// Some rules silence others. Loss to the router hides loss to the Internet, since the nearer fault
// explains the farther one, and 100% Internet loss gives one "no connection" alert instead of a
// percentage. A ping measured through a hop is marked approximate and its loss is left out. An
// unavailable GPU raises nothing, even at 99 °C with its memory nearly full.
TEST(LiveAlerts, EachRuleAlone) {
  // 59 FPS limited by the GPU is worth a note on a 143.856 Hz monitor; the same 59 under a cap is
  // not, as the player chose that limit.
  const Json active_fps = {{"active", true}, {"bottleneck", {{"who", "gpu"}}}, {"avg10", 59.0}};
  // Worked numbers from the table: 9.6 of 10 of video memory is 96% and red, and a ping of 80
  // against a minimum of 20 by distance is reported as a detour. A throttle label that is a
  // number, not text, leaves its place in the sentence empty instead of failing.
  struct Case {
    const char* what;
    Json snap;
    // Empty when the monitor's rate is unknown.
    std::optional<double> hz;
    std::vector<std::string> want;
  } cases[] = {
      {"cpu 85", {{"cpu", {{"temp", 85}}}}, {},
       {"yellow: CPU caliente (85 °C). Normal en algunos Ryzen/Intel, pero vigila el flujo de aire."}},
      {"cpu 95", {{"cpu", {{"temp", 95}}}}, {},
       {"red: CPU a 95 °C: está en su límite térmico y bajará frecuencia. Revisa disipador/pasta."}},
      {"ram 90", {{"ram", {{"pct", 90}}}}, {}, {"yellow: RAM del sistema al 90%."}},
      {"gpu not available", {{"gpu", {{"available", false}, {"temp", 99}, {"vram_used", 9.9}, {"vram_total", 10},
                                      {"throttle", Json::array({Json{{"level", "red"}, {"label", "Potencia"}}})}}}}, {}, {}},
      {"gpu warm, throttled, vram 96", {{"gpu", {{"available", true}, {"temp", 78.5}, {"vram_used", 9.6}, {"vram_total", 10},
                                                 {"throttle", Json::array({Json{{"level", "yellow"}, {"label", 3}}})}}}}, {},
       {"red: VRAM al 96%: baja 'Objetivo de uso de VRAM' o calidad de texturas para evitar tirones.",
        "yellow: GPU tibia (78.5 °C).", "yellow: La GPU está limitando reloj: ."}},
      {"router and internet loss", {{"net", {{"gw", {{"loss", 1}}}, {"inet", {{"loss", 5}}}}}}, {},
       {"red: Pérdida de paquetes hacia tu router (1%): problema en tu red local (Wi-Fi/cable)."}},
      {"server through a hop", {{"server", {{"server", {{"ping", {{"avg", 130}, {"mode", "hop"}, {"loss", 9}}}}}}}}, {},
       {"red: Ping al servidor de partida de 130 ms (aprox.): el servidor está lejos o la ruta es mala."}},
      {"detour", {{"server", {{"server", {{"min_ping", 20}, {"ping", {{"avg", 80}, {"mode", "direct"}, {"loss", 4}}}}}}}}, {},
       {"yellow: Ping al servidor de partida de 80 ms.", "yellow: Pérdida de 4% hacia el servidor de partida.",
        "info: El ping (80 ms) es mucho mayor que el mínimo por distancia (~20 ms): la ruta de tu proveedor da un rodeo."}},
      {"low fps on a fast monitor", {{"fps", active_fps}}, 143.856, {"info: Promedias 59 FPS en un monitor de 143.856 Hz."}},
      {"low fps under a cap", {{"fps", {{"active", true}, {"bottleneck", {{"who", "cap"}}}, {"avg10", 59.0}}}}, 144.0, {}},
      {"stutters as a float", {{"fps", {{"active", true}, {"stutters_min", 12.0}}}}, {}, {}},
      {"streaming app encoding on the CPU",
       {{"gpu", {{"util", 98}}}, {"streaming", {{"apps", Json::array({Json{{"app", "OBS"}, {"cpu", 20}, {"gpu", 20}, {"encoding", true}}})}}}},
       {},
       {"red: OBS usa 20% del CPU: parece que codifica con el procesador (x264). Cambia el codificador a NVENC / AMD / "
        "QuickSync para liberar CPU al juego.",
        "yellow: GPU al 97 % o más mientras transmites: la app de streaming puede perder cuadros («rendering lag»). Limita "
        "los FPS de KQ un poco por debajo de tu promedio o abre la app de streaming como administrador."}},
      {"no internet: every probe lost", {{"net", {{"gw", {{"loss", 0}}}, {"inet", {{"loss", 100.0}, {"jitter", 0.0}}}}}}, {},
       {"red: Sin conexión a Internet: ningún ping a Internet tuvo respuesta."}},
      {"nothing", Json::object(), {}, {}},
  };
  const std::string green = "green: Todo en orden. Sin problemas detectados en este momento.";
  for (auto& c : cases) {
    // An empty expectation means that no rule speaks, and then the list is not empty but holds the
    // single green line. Filling it in here is why the loop takes the cases by non-const
    // reference.
    if (c.want.empty()) c.want = {green};
    EXPECT_EQ(texts(build_alerts(c.snap, c.hz)), c.want) << c.what;
  }
}

// The statistics' stutters of the last minute are "tirones" in Spanish and "stutters" in English,
// as the capture page names the same count; the noticeable ones are the other live counts'.
TEST(LiveAlerts, TheLastMinutesStuttersAreNamedAsTheCapturePageNamesThem) {
  // No monitor rate and no other section, so the stutter rule is the only one that can answer.
  const auto alerts = build_alerts(Json{{"fps", {{"active", true}, {"stutters_min", 44}}}}, std::nullopt);
  ASSERT_EQ(alerts.size(), 1u);
  const std::string text = alerts[0]["text"].get<std::string>();
  EXPECT_EQ(text, "44 tirones en el último minuto. Suele ser VRAM llena, shaders sin precargar o apps en segundo plano.");
  // The translation starts from the finished sentence, with the 44 already in it, and must carry
  // the number across.
  EXPECT_EQ(translate_text(text).text,
            "44 stutters in the last minute. Usually full VRAM, shaders not preloaded or background apps.");
}

// The snapshot names the info cause first and the red one later, so the expected order can only
// come from the levels.
TEST(LiveAlerts, RedThenYellowThenInfo) {
  const Json snap = {{"fps", {{"active", true}, {"avg10", 30.0}, {"bottleneck", {{"who", "gpu"}}}}},  // info
                     {"net", {{"gw", {{"loss", 2}}}, {"inet", {{"jitter", 20}}}}}};                     // red, yellow
  const auto list = build_alerts(snap, 144.0);
  std::vector<std::string> levels;
  for (const auto& a : list) levels.push_back(a["level"]);
  EXPECT_EQ(levels, (std::vector<std::string>{"red", "yellow", "info"}));
  // The first 17 characters end right after the opening letter of "text", which pins the key order
  // without repeating the message.
  EXPECT_EQ(list[0].dump().substr(0, 17), R"({"level":"red","t)") << "level first, then text";
}

}  // namespace
}  // namespace tervalune
