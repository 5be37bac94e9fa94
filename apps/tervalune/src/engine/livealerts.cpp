/*
 * Turns one snapshot into a list of Spanish warnings by comparing its readings with fixed limits.
 * The small readers at the top make a missing or wrongly typed value look like no reading, so a
 * check without data adds nothing, and an incomplete snapshot needs no special handling.
 * `build_alerts` runs the checks in a fixed order, from processor and graphics card through
 * memory, frame rate and network to streaming programs, then sorts by severity. It keeps no state
 * between calls, so a warning lasts exactly as long as the reading behind it.
 */
#include "engine/livealerts.h"

#include <algorithm>
#include <cmath>

#include "engine/engine_events.h"
#include "norvane-core/text/numtext.h"

namespace tervalune {

using norvane::fixed_away;
using norvane::format_number;

namespace {

// The pointer goes into `obj` itself, so it holds while the snapshot lives unchanged.
const Json* find(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Gives a shared null for anything missing, so lookups can be chained: with no `server` key,
// `at(at(snap, "server"), "server")` is null and the reads after it find nothing. The null is
// static because a reference to it is returned.
const Json& at(const Json& obj, const char* key) {
  static const Json kNull;
  const Json* v = find(obj, key);
  return v ? *v : kNull;
}

std::optional<double> num(const Json& obj, const char* key) {
  const Json* v = find(obj, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

// Needs a real boolean: a number 1 or a text "true" counts as false.
bool flag(const Json& obj, const char* key) {
  const Json* v = find(obj, key);
  return v && v->is_boolean() && v->get<bool>();
}

std::string text_of(const Json& obj, const char* key) {
  const Json* v = find(obj, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

bool red_or_yellow(const std::string& level) { return level == "red" || level == "yellow"; }

// Lower numbers come first in the final list. An unknown or missing level gets 9 and ends up last.
int alert_level_rank(const Json& item) {
  const std::string level = text_of(item, "level");
  if (level == "red") return 0;
  if (level == "yellow") return 1;
  if (level == "info") return 2;
  if (level == "green") return 3;
  return 9;
}

}  // namespace

std::vector<Json> build_alerts(const Json& snap, std::optional<double> max_hz) {
  std::vector<Json> out;
  const auto push = [&](const char* level, std::string text) { push_alert(out, level, std::move(text)); };

  const Json& cpu = at(snap, "cpu");
  // Limits are compared with the unrounded reading while the text shows it rounded: 94.6 stays
  // yellow although it reads 95 °C.
  if (const auto t = num(cpu, "temp")) {
    if (*t >= 95)
      push("red", "CPU a " + fixed_away(*t, 0) + " °C: está en su límite térmico y bajará frecuencia. Revisa disipador/pasta.");
    else if (*t >= 85)
      push("yellow", "CPU caliente (" + fixed_away(*t, 0) + " °C). Normal en algunos Ryzen/Intel, pero vigila el flujo de aire.");
  }

  const Json& gpu = at(snap, "gpu");
  // Temperature, throttle and video memory are skipped when the card is not marked available.
  if (flag(gpu, "available")) {
    if (const auto t = num(gpu, "temp")) {
      if (*t >= 85)
        push("red", "GPU a " + format_number(*t) + " °C: demasiado caliente. Revisa curva de ventiladores y flujo de aire.");
      else if (*t >= 78)
        push("yellow", "GPU tibia (" + format_number(*t) + " °C).");
    }
    if (const Json* th = find(gpu, "throttle"); th && th->is_array())
      for (const auto& item : *th) {
        // Throttle reasons keep the level they arrive with. Those that are neither red nor yellow
        // are dropped, so a harmless reason does not keep the list from being green.
        const std::string level = text_of(item, "level");
        if (red_or_yellow(level)) push(level.c_str(), "La GPU está limitando reloj: " + text_of(item, "label") + ".");
      }
    const auto used = num(gpu, "vram_used"), total = num(gpu, "vram_total");
    // Both values must be above 0, which also keeps the division valid. With 7.7 used of 8 the
    // ratio is 0.9625, so the alert is red and says 96%.
    if (used && total && *used > 0 && *total > 0) {
      const double ratio = *used / *total;
      if (ratio > 0.95)
        push("red", "VRAM al " + fixed_away(100 * ratio, 0) +
                        "%: baja 'Objetivo de uso de VRAM' o calidad de texturas para evitar tirones.");
      else if (ratio > 0.9)
        push("yellow", "VRAM al " + fixed_away(100 * ratio, 0) + "%. Cerca del límite.");
    }
  }

  if (const auto pct = num(at(snap, "ram"), "pct")) {
    if (*pct > 90)
      push("red", "RAM del sistema al " + fixed_away(*pct, 0) + "%: cierra navegador y apps en segundo plano.");
    else if (*pct > 82)
      push("yellow", "RAM del sistema al " + fixed_away(*pct, 0) + "%.");
  }

  const Json& fps = at(snap, "fps");
  // The frame-rate checks below depend on this flag, so figures left in `fps` while it is not
  // active raise nothing.
  const bool active = flag(fps, "active");
  const std::string who = text_of(at(fps, "bottleneck"), "who");
  if (active && who == "cpu")
    push("yellow",
         "Limita el procesador: la GPU espera al CPU. Revisa RendererWorkerCount, cierra apps en segundo plano y usa "
         "Reflex «Activado + Boost».");
  if (active) {
    const Json& mode = at(fps, "present_mode");
    const std::string level = text_of(mode, "level");
    if (red_or_yellow(level))
      push(level.c_str(), "Modo de presentación '" + text_of(mode, "label") +
                              "': el escritorio compone el juego y suma latencia. Usa Pantalla completa exclusiva.");
    // Counts of ten or more are reported, and the value must be an integer because it is printed
    // as one.
    if (const Json* st = find(fps, "stutters_min"); st && st->is_number_integer() && st->get<long long>() >= 10)
      push("yellow", norvane::format_int(st->get<long long>()) +
                         " tirones en el último minuto. Suele ser VRAM llena, shaders sin precargar o apps en segundo plano.");
    // With an average of 140 the limit is 70: a 1% low of 60 warns, one of exactly 70 does not.
    // `now` is just required to exist, its value is not compared.
    const auto now = num(fps, "now"), low1 = num(fps, "low1"), avg10 = num(fps, "avg10");
    if (now && low1 && avg10 && 0.5 * *avg10 > *low1)
      push("yellow", "El 1% low es menos de la mitad del promedio: frametime inestable.");
    // On a 144 Hz monitor the limit is 86.4, so an average of 80 gives the hint. It is left out
    // when the bottleneck is `cap`, where the low average comes from a limit on the frame rate,
    // and when the refresh rate is unknown.
    if (max_hz && avg10 && *avg10 < 0.6 * *max_hz && who != "cap")
      push("info", "Promedias " + fixed_away(*avg10, 0) + " FPS en un monitor de " + format_number(*max_hz) + " Hz.");
  }

  const Json& net = at(snap, "net");
  const Json& gw = at(net, "gw");
  const Json& inet = at(net, "inet");
  // At most one of these four loss messages appears. Loss towards the router comes first because
  // the way to the Internet passes through it, so the Internet figure would mostly repeat the same
  // problem.
  if (const auto loss = num(gw, "loss"); loss && *loss > 0)
    push("red", "Pérdida de paquetes hacia tu router (" + fixed_away(*loss, 0) + "%): problema en tu red local (Wi-Fi/cable).");
  else if (const auto l2 = num(inet, "loss"); l2 && *l2 >= 100)
    push("red", "Sin conexión a Internet: ningún ping a Internet tuvo respuesta.");
  else if (l2 && *l2 > 2)
    push("yellow", "Pérdida de paquetes hacia Internet (" + fixed_away(*l2, 0) + "%): puede ser tu proveedor.");
  // Jitter and router delay stand outside the chain above and can be reported together with a
  // loss.
  if (const auto j = num(inet, "jitter"); j && *j > 15)
    push("yellow", "Jitter alto (" + fixed_away(*j, 0) + " ms): ping inestable. ¿Alguien descarga o transmite en tu red?");
  if (const auto a = num(gw, "avg"); a && *a > 5)
    push("yellow", "Ping al router de " + fixed_away(*a, 0) + " ms: en cable debería ser ~1 ms.");

  const Json& server = at(at(snap, "server"), "server");
  const Json& ping = at(server, "ping");
  const std::string mode = text_of(ping, "mode");
  // An average of 0 is taken as no measurement. In `hop` mode the figure is marked as approximate
  // in the text.
  if (const auto avg = num(ping, "avg"); avg && *avg != 0) {
    const std::string approx = mode == "hop" ? " (aprox.)" : "";
    if (*avg > 120)
      push("red", "Ping al servidor de partida de " + fixed_away(*avg, 0) + " ms" + approx +
                      ": el servidor está lejos o la ruta es mala.");
    else if (*avg > 70)
      push("yellow", "Ping al servidor de partida de " + fixed_away(*avg, 0) + " ms" + approx + ".");
    // The fixed 25 ms keeps short distances from triggering: a minimum of 4 ms needs more than 35,
    // one of 40 ms more than 125. It needs `direct` mode and can appear in addition to the red or
    // yellow ping alert.
    if (const auto minp = num(server, "min_ping"); minp && *minp != 0 && 2.5 * *minp + 25 < *avg && mode == "direct")
      push("info", "El ping (" + fixed_away(*avg, 0) + " ms) es mucho mayor que el mínimo por distancia (~" +
                       fixed_away(*minp, 0) + " ms): la ruta de tu proveedor da un rodeo.");
  }
  if (const auto loss = num(ping, "loss"); loss && *loss > 3 && mode == "direct")
    push("yellow", "Pérdida de " + fixed_away(*loss, 0) + "% hacia el servidor de partida.");

  // `streaming` is null in a snapshot built without `detail`; the chained lookup then gives no
  // array and the whole block is skipped.
  const Json& apps = at(at(snap, "streaming"), "apps");
  if (apps.is_array()) {
    for (const auto& app : apps) {
      const std::string name = text_of(app, "app");
      if (const auto c = num(app, "cpu")) {
        if (*c >= 15)
          push("red", name + " usa " + fixed_away(*c, 0) +
                          "% del CPU: parece que codifica con el procesador (x264). Cambia el codificador a NVENC / AMD / "
                          "QuickSync para liberar CPU al juego.");
        else if (*c >= 8)
          push("yellow", name + " usa " + fixed_away(*c, 0) +
                             "% del CPU. Revisa filtros, fuentes de navegador y que el codificador sea el de la GPU.");
      }
      // A program marked as encoding is exempt, since its GPU share may come from the encoder and
      // not from composing scenes.
      if (const auto g = num(app, "gpu"); g && *g >= 15 && !flag(app, "encoding"))
        push("yellow", name + " usa " + fixed_away(*g, 0) +
                           "% de la GPU para componer escenas: reduce filtros, fuentes animadas o la resolución del lienzo.");
    }
    // A busy card or encoder is reported here just when a streaming program is running; a high
    // load alone is normal in a game.
    if (!apps.empty()) {
      if (const auto u = num(gpu, "util"); u && *u >= 97)
        push("yellow",
             "GPU al 97 % o más mientras transmites: la app de streaming puede perder cuadros («rendering lag»). Limita "
             "los FPS de KQ un poco por debajo de tu promedio o abre la app de streaming como administrador.");
      if (const auto e = num(gpu, "nvenc"); e && *e >= 85)
        push("yellow", "Codificador NVENC al " + fixed_away(*e, 0) +
                           "%: usa un preset más rápido o baja la resolución de salida.");
    }
  }

  // The green item is added when no check fired, so it never stands beside a warning.
  if (out.empty()) {
    push("green", "Todo en orden. Sin problemas detectados en este momento.");
    return out;
  }
  // The sort is stable, so alerts of the same level keep the order of the checks above.
  std::stable_sort(out.begin(), out.end(), [](const Json& a, const Json& b) { return alert_level_rank(a) < alert_level_rank(b); });
  return out;
}

}  // namespace tervalune
