/*
 * Finds the stutters in a recorded run of frame times and explains them in Spanish or English.
 * Each frame is compared with a trailing moving average, slow frames close together are merged
 * into events, and each event is blamed on the processor, the graphics card or the system by how
 * far their times rose above their own recent medians. Sensor samples and logged notes near the
 * event add possible causes. The counts then feed a level, a main side, explanatory sentences and
 * a detail list, returned as one Json object. The code keeps no state between calls.
 */
#include "analysis/stutexplain.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <string_view>

#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

namespace tervalune {

namespace {

// A frame counts as a stutter above this multiple of its moving average. The texts in kNoStutters
// spell out 2.5, so the two must change together.
constexpr double kFactor = 2.5;
// Frames slower than this, meaning longer than 40 ms, add to the low-FPS time unless they already
// count as stutters.
constexpr double kLowFps = 25.0;
// Caps the detail list only; the counts, shares and cause tallies still cover the events past the
// fortieth.
constexpr std::size_t kListed = 40;

// The check comes after the rounding, so a NaN from a division by zero, as with an empty run,
// leaves as null instead of a number.
Json rounded(double v, int places) {
  const double f = std::pow(10.0, places);
  const double r = norvane::round_half_away(v * f) / f;
  return std::isfinite(r) ? Json(r) : Json(nullptr);
}

// The text counterpart of rounded: a value that is not finite shows as a dash inside a sentence.
std::string fixed(double v, int places) { return std::isfinite(v) ? norvane::format_fixed(v, places) : "–"; }

// An index past the end reads as a missing value, so the per-frame lists may be shorter than the
// frame times.
std::optional<double> at(const std::vector<std::optional<double>>& list, std::size_t i) {
  return i < list.size() ? list[i] : std::nullopt;
}

// A value that is not an object, a missing key and a non-numeric member all give nullopt, so
// callers need no checks of their own.
std::optional<double> number_of(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// One test against a sensor sample: the cause applies when the sample's `sample_key` reaches
// `at_least`, limit included. The measured value, with `decimals` places, fills the {} of the
// text.
struct CauseCheck {
  const char* key;
  const char* sample_key;
  double at_least;
  const char* es;
  const char* en;
  int decimals;
};
// The checks are independent, so one event can match several causes, and the table order is the
// order of its reasons. For example, game_io 55 with vram_pct 95 gives the disk reason and then
// the VRAM one.
constexpr CauseCheck kCauses[] = {
    {"disk", "game_io", 40, "el juego leía del disco ({} MB/s: cargando texturas o una zona)",
     "the game was reading from disk ({} MB/s: loading textures or a zone)", 0},
    {"download", "dl_mbs", 2, "el juego descargaba ({} MB/s, probablemente texturas bajo demanda)",
     "the game was downloading ({} MB/s, probably on-demand textures)", 1},
    {"vram", "vram_pct", 92, "la VRAM iba llena ({} %)", "VRAM was full ({} %)", 0},
    {"bg", "bg_cpu", 15, "otros programas usaban el {} % del procesador", "other programs were using {} % of the processor", 0},
    {"dpc", "dpc_pct", 4, "pico alto de drivers/DPC ({} %: revisa drivers de audio, red o software RGB)",
     "high driver/DPC latency spike ({} %: check audio, network or RGB drivers)", 1},
};

// The closing sentence for the most frequent cause, with the number of events in its {}. `key` has
// to equal a key of kCauses, because the tally is looked up by that text.
struct CauseLine {
  const char* key;
  const char* es;
  const char* en;
};
// Found by key, so the order here need not follow kCauses. A cause without a row here would be
// tallied but get no closing sentence.
constexpr CauseLine kCauseLines[] = {
    {"disk", "{} coincidieron con el juego leyendo del disco (cargando texturas o zonas).",
     "{} of them happened while the game was reading from disk (loading textures or zones)."},
    {"download", "{} coincidieron con el juego descargando (texturas bajo demanda): prueba apagar esa opción.",
     "{} of them happened while the game was downloading (on-demand textures): try turning that option off."},
    {"vram", "{} coincidieron con la VRAM llena.", "{} of them happened with full VRAM."},
    {"dpc", "{} coincidieron con picos altos de drivers/DPC (revisa drivers de red, audio o software RGB).",
     "{} of them happened during high driver/DPC latency spikes (check network, audio or RGB drivers)."},
    {"bg", "{} coincidieron con otros programas usando el procesador.",
     "{} of them happened while other programs were using the processor."},
};

// In this and the following pairs, index 0 is Spanish and index 1 English, matching `lang` in
// explain_stutters.
constexpr const char* kNoStutters[2] = {
    "Sin tirones con el criterio de CapFrameX (ningún cuadro pasó de 2.5 veces el promedio de los cuadros de "
    "alrededor).",
    "No stutters by CapFrameX's criterion (no frame went over 2.5 times the average of the frames around it)."};
// The events are episodes: slow frames less than 0.5 s apart count as one, so their number is not
// the statistics' stutter count the capture page puts first. The page gives one share of time in
// stutters, that count's, so the summary states none of the episodes' own (kept as `time_pct`).
constexpr const char* kSummary[2] = {
    "{} episodios de tirones ({} por minuto): los cuadros lentos a menos de 0.5 s uno de otro cuentan como uno. Por "
    "lado: procesador/juego {} %, tarjeta gráfica {} %, fuera del juego (sistema) {} %.",
    "{} stutter episodes ({} per minute): slow frames less than 0.5 s apart count as one. By side: processor/game {} %, "
    "graphics card {} %, outside the game (system) {} %."};
// The singular form, used for exactly one event. Its placeholders keep the order of kSummary
// because the same list of values fills both.
constexpr const char* kSummaryOne[2] = {
    "{} episodio de tirones ({} por minuto): los cuadros lentos a menos de 0.5 s uno de otro cuentan como uno. Por "
    "lado: procesador/juego {} %, tarjeta gráfica {} %, fuera del juego (sistema) {} %.",
    "{} stutter episode ({} per minute): slow frames less than 0.5 s apart count as one. By side: processor/game {} %, "
    "graphics card {} %, outside the game (system) {} %."};
constexpr const char* kMainCpu[2] = {
    "La mayoría salió del procesador: en ese cuadro el juego tardó más en prepararlo (subió el CPU Busy). Causas "
    "típicas: compilación de sombreadores (después de una actualización del juego o del driver), carga de una zona o "
    "de texturas en el hilo del juego, otro programa que le quitó el procesador un instante, o el procesador bajando "
    "su reloj. Qué hacer: deja que termine la precarga de sombreadores en el menú, caché de sombreadores de NVIDIA en "
    "Ilimitado, juego en un SSD NVMe, cierra apps en segundo plano y revisa temperaturas.",
    "Most came from the processor: on that frame the game took longer to prepare it (CPU Busy went up). Typical "
    "causes: shader compilation (after a game or driver update), loading a zone or textures on the game thread, "
    "another program taking the processor for a moment, or the processor lowering its clock. What to do: let the "
    "shader preload finish in the menu, NVIDIA shader cache on Unlimited, game on an NVMe SSD, close background apps "
    "and check temperatures."};
constexpr const char* kMainGpu[2] = {
    "La mayoría salió de la tarjeta gráfica: ese cuadro tardó más en dibujarse (subió el GPU Busy). Causas típicas: "
    "un efecto pesado de golpe (humo, explosiones, fuego), la VRAM llena (la tarjeta espera texturas de la RAM) o la "
    "tarjeta bajando su reloj por potencia o temperatura. Qué hacer: baja «Objetivo de uso de VRAM» y la calidad de "
    "texturas, sombras y efectos volumétricos, o usa un modo de DLSS más ligero.",
    "Most came from the graphics card: that frame took longer to draw (GPU Busy went up). Typical causes: a sudden "
    "heavy effect (smoke, explosions, fire), full VRAM (the card waits for textures from RAM) or the card lowering its "
    "clock for power or temperature. What to do: lower the VRAM usage target and texture, shadow and volumetric "
    "quality, or use a lighter DLSS mode."};
constexpr const char* kMainSystem[2] = {
    "La mayoría salió de fuera del juego: en ese cuadro no subió ni el trabajo del procesador ni el de la tarjeta, el "
    "cuadro esperó. Causas típicas: un driver que acapara el procesador (red/Wi-Fi, audio, RGB, USB), el juego leyendo "
    "del disco o descargando texturas, Windows despertando tarde al juego o un tope de FPS/V-Sync mal puesto. Qué "
    "hacer: revisa con LatencyMon qué driver es, apaga «Streaming de texturas bajo demanda», cierra overlays y "
    "grabadores, y usa un solo tope de FPS (Reflex o el del juego).",
    "Most came from outside the game: on that frame neither the processor's nor the card's work went up, the frame "
    "waited. Typical causes: a driver hogging the processor (network/Wi-Fi, audio, RGB, USB), the game reading from "
    "disk or downloading textures, Windows waking the game late or a badly set FPS cap/V-Sync. What to do: check with "
    "LatencyMon which driver it is, turn off on-demand texture streaming, close overlays and recorders, and use a "
    "single FPS cap (Reflex or the game's)."};

// The cause the engine logged near `t`: the text after the last " · " of the first spike note.
Json live_cause(const Json& events, double t) {
  if (!events.is_array()) return nullptr;
  for (const Json& e : events) {
    const std::optional<double> et = number_of(e, "t");
    // Accepts notes up to 1.5 s before or after the event. The first match in list order wins,
    // even if a later note is closer.
    if (!et || std::abs(*et - t) > 1.5) continue;
    // Calling find here relies on number_of having returned a value, which proves that `e` is an
    // object.
    auto text = e.find("text");
    if (text == e.end() || !text->is_string()) continue;
    const std::string& s = text->get_ref<const std::string&>();
    // Both languages are accepted whatever the output language, since the note's text is passed on
    // as it was logged.
    if (s.find("causa probable") == std::string::npos && s.find("probable cause") == std::string::npos) continue;
    const std::size_t sep = s.rfind(" · ");
    // The separator's length is taken in bytes, because the middle dot takes more than one in
    // UTF-8. A note without a separator is returned whole.
    return sep == std::string::npos ? s : s.substr(sep + std::string_view(" · ").size());
  }
  return nullptr;
}

// The sample nearest to `t` (the earlier of two equally near), when it lies within 1.5 s.
const Json* nearest_sample(const Json& samples, double t) {
  if (!samples.is_array()) return nullptr;
  const Json* best = nullptr;
  double best_distance = 0;
  for (const Json& s : samples) {
    const std::optional<double> st = number_of(s, "t");
    if (!st) continue;
    const double d = std::abs(*st - t);
    // The strict comparison keeps the first of two equally near samples. The pointer refers into
    // `samples`, which must outlive its use.
    if (!best || d < best_distance) {
      best = &s;
      best_distance = d;
    }
  }
  return best && best_distance <= 1.5 ? best : nullptr;
}

}  // namespace

// Either measure alone can raise the level, and red is tested first. A run with 0.6 % of its time
// in stutters and 1 event per minute is yellow; 6 per minute is red whatever the time. A NaN share
// fails both comparisons, so the rate alone decides.
const char* stutter_level(double time_pct, double per_min) {
  if (time_pct >= 2 || per_min >= 6) return "red";
  if (per_min >= 1.5 || time_pct >= 0.5) return "yellow";
  return "green";
}

// Median of the values present in [start, end), skipping missing ones; nullopt if there are none.
// With an even count it takes the upper middle value, so 1, 2, 3, 4 gives 3.
std::optional<double> window_median(std::size_t start, std::size_t end, const std::vector<std::optional<double>>& values) {
  std::vector<double> present;
  for (std::size_t i = start; i < end && i < values.size(); ++i)
    if (values[i]) present.push_back(*values[i]);
  if (present.empty()) return std::nullopt;
  std::sort(present.begin(), present.end());
  return present[present.size() / 2];
}

// Works in passes that depend on each other: the mean sets the window, the window gives averages
// and stutters, the stutters are merged into events, and the events are attributed and counted
// before any text is chosen. Frame times are in milliseconds, while event times are seconds from
// the start of the run.
Json explain_stutters(const StutterInputs& in, bool english) {
  const int lang = english ? 1 : 0;
  const std::vector<double>& ft = in.ft;
  const std::size_t n = ft.size();
  double total = 0;
  for (double v : ft) total += v;
  const double mean = n ? total / static_cast<double>(n) : 0;
  // The window grows with the square root of the mean frame time: 16 ms gives 4 * 10 = 40 frames.
  // Results below 4, including the 0 of an empty run, become 3.
  long long window_ll = norvane::saturate_i64(norvane::round_half_away(std::sqrt(mean) * 10));
  if (window_ll < 4) window_ll = 3;
  const std::size_t window = static_cast<std::size_t>(window_ll);

  // Moving average over the frames up to and including each one; stutter flags; low-FPS time.
  std::vector<double> avg(n), cum(n);
  std::vector<std::size_t> stutters;
  double stutter_time = 0, low_time = 0, running = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Early frames average over what exists so far, so k is at least 1 and the division below is
    // defined.
    const std::size_t k = std::min(window, i + 1);
    double sum = 0;
    for (std::size_t j = i + 1 - k; j <= i; ++j) sum += ft[j];
    avg[i] = sum / static_cast<double>(k);
    running += ft[i];
    // The end of frame i in seconds. Samples and notes are matched against this value, so their
    // `t` must count from the same start.
    cum[i] = running / 1000;
    // The first `window` frames are not judged, as their average is still filling. The average
    // includes the frame itself, which raises the bar: with 40 frames and the others at 16 ms, a
    // frame must pass 41.6 ms, not 40. The else keeps stutter time and low-FPS time from counting
    // a frame twice.
    if (i >= window && ft[i] > kFactor * avg[i]) {
      stutters.push_back(i);
      stutter_time += ft[i];
    } else if (ft[i] > 0 && 1000 / ft[i] < kLowFps) {
      low_time += ft[i];
    }
  }
  std::array<std::size_t, 5> bands{};
  for (std::size_t i = 1; i < n; ++i) {
    const double d = std::abs(ft[i] - ft[i - 1]);
    // Sorts the change between neighbouring frames into bands with the lower edge included: 1.9 ms
    // falls in band 0, 2 ms in band 1, and 12 ms or more in band 4.
    ++bands[d < 2 ? 0 : d < 4 ? 1 : d < 8 ? 2 : d < 12 ? 3 : 4];
  }
  double dev = 0;
  for (std::size_t i = 0; i < n; ++i) dev += (ft[i] - avg[i]) * (ft[i] - avg[i]);
  const double pairs = n > 0 ? static_cast<double>(n - 1) : 0;
  // Spread around the moving average rather than the overall mean, so a slow drift in frame time
  // adds little. With fewer than two frames this is 0/0, and the result is reported as null.
  const double astdev = std::sqrt(dev / pairs);

  // Stutters within 0.5 s of the previous one join its event; an event shows its longest frame.
  std::vector<std::size_t> event_frames;
  // Far enough before the start that the first stutter opens an event; otherwise back() below
  // would be called on an empty vector.
  double prev = -10;
  for (std::size_t i : stutters) {
    if (cum[i] - prev > 0.5)
      event_frames.push_back(i);
    else if (ft[i] > ft[event_frames.back()])
      event_frames.back() = i;
    // Moves on with each stutter, not just with each new event, so a chain can last longer than
    // 0.5 s: stutters at 1.0, 1.4 and 1.8 s form one event.
    prev = cum[i];
  }

  std::map<std::string, long long> by{{"cpu", 0}, {"gpu", 0}, {"system", 0}};
  std::map<std::string, long long> tally;
  Json list = Json::array();
  for (std::size_t p : event_frames) {
    // The reference is up to 120 frames before the event and leaves out the slow frame itself,
    // which would otherwise pull its own baseline up.
    const std::size_t start = p >= 120 ? p - 120 : 0;
    std::vector<double> base_window(ft.begin() + static_cast<std::ptrdiff_t>(start), ft.begin() + static_cast<std::ptrdiff_t>(p));
    double base = mean;
    if (!base_window.empty()) {
      std::sort(base_window.begin(), base_window.end());
      base = base_window[base_window.size() / 2];
    }
    // The floor of 0.1 ms keeps the half-excess limit above zero, so a side whose time did not
    // rise cannot be blamed.
    const double excess = std::max(ft[p] - base, 0.1);
    const auto gpu = at(in.gb, p), cpu = at(in.cb, p);
    const auto gmed = window_median(start, p, in.gb), cmed = window_median(start, p, in.cb);
    std::string side = "unknown";
    Json dcpu = nullptr, dgpu = nullptr;
    // Without both readings and both medians the side stays "unknown", the deltas stay null, and
    // the event is left out of the shares.
    if (gpu && cpu && gmed && cmed) {
      const double dg = *gpu - *gmed, dc = *cpu - *cmed, half = 0.5 * excess;
      // A side must explain at least half of the excess. With a base of 16 ms and a frame of 56
      // ms, half is 20: a card rise of 25 against 10 gives "gpu", a processor rise of 22 against
      // 10 gives "cpu", and 10 for both gives "system". An equal rise that is large enough goes to
      // the card.
      side = dg >= dc && dg >= half ? "gpu" : dc >= half ? "cpu" : "system";
      ++by[side];
      dcpu = rounded(dc, 1);
      dgpu = rounded(dg, 1);
    }
    Json why = Json::array();
    if (const Json* sample = nearest_sample(in.samples, cum[p])) {
      for (const auto& c : kCauses) {
        const std::optional<double> v = number_of(*sample, c.sample_key);
        if (!v || !(*v >= c.at_least)) continue;
        why.push_back(norvane::fill_placeholders(english ? c.en : c.es, {fixed(*v, c.decimals)}));
        // Counts events per cause, so the tallies together can exceed the number of events.
        ++tally[c.key];
      }
    }
    if (list.size() < kListed) {
      Json e = Json::object();
      e["t"] = rounded(cum[p], 2);
      e["ft"] = rounded(ft[p], 1);
      e["base"] = rounded(base, 1);
      e["side"] = side;
      e["dcpu"] = std::move(dcpu);
      e["dgpu"] = std::move(dgpu);
      e["why"] = std::move(why);
      e["live"] = live_cause(in.events, cum[p]);
      list.push_back(std::move(e));
    }
  }

  const std::size_t events = event_frames.size();
  const double minutes = total / 60000;
  const double per_min = minutes > 0 ? static_cast<double>(events) / minutes : 0;
  // The minimum of 1 avoids 0/0 when no event could be attributed; all three shares are then 0.
  const double attributed = static_cast<double>(std::max<long long>(by["cpu"] + by["gpu"] + by["system"], 1));
  const double cpu_share = 100 * static_cast<double>(by["cpu"]) / attributed;
  const double gpu_share = 100 * static_cast<double>(by["gpu"]) / attributed;
  const double system_share = 100 * static_cast<double>(by["system"]) / attributed;
  std::string main = "none";
  if (events > 0)
    main = gpu_share >= cpu_share && gpu_share >= system_share ? "gpu" : cpu_share >= system_share ? "cpu" : "system";
  // A run with no total time gives NaN here, which stutter_level tolerates and rounded turns into
  // null.
  const double time_pct = stutter_time / total * 100;
  const double low_time_pct = low_time / total * 100;
  const char* level = stutter_level(time_pct, per_min);
  // The most frequent cause; on a tie the key that sorts last.
  const std::pair<const std::string, long long>* top = nullptr;
  // The map iterates in key order, so it is the >= that lets a later key win a tie. `top` points
  // into `tally`, which must stay unchanged until the text is built.
  for (const auto& entry : tally)
    if (!top || entry.second >= top->second) top = &entry;

  Json explain = Json::array();
  if (events == 0) {
    explain.push_back(kNoStutters[lang]);
  } else {
    // The values fill the placeholders by position: count, rate, processor, card, system. Both
    // languages must keep that order.
    explain.push_back(norvane::fill_placeholders(events == 1 ? kSummaryOne[lang] : kSummary[lang],
                                                 {norvane::format_uint(events), fixed(per_min, 1), fixed(cpu_share, 0),
                                                  fixed(gpu_share, 0), fixed(system_share, 0)}));
    explain.push_back(main == "gpu" ? kMainGpu[lang] : main == "cpu" ? kMainCpu[lang] : kMainSystem[lang]);
    // A cause seen once is mentioned only in a short list: 1 of 3 events is reported, 1 of 4 is
    // not.
    if (top && (top->second >= 2 || (top->second == 1 && events < 4)))
      for (const auto& line : kCauseLines)
        if (top->first == line.key)
          explain.push_back(norvane::fill_placeholders(english ? line.en : line.es, {norvane::format_int(top->second)}));
  }

  Json var = Json::array();
  for (std::size_t b : bands) {
    // Rounds to hundredths of a percent: 1 of 3 pairs gives 3333 / 100 = 33.33. With no pairs the
    // value is NaN and goes out as null.
    const double r = norvane::round_half_away(10000 * static_cast<double>(b) / pairs) / 100;
    var.push_back(std::isfinite(r) ? Json(r) : Json(nullptr));
  }
  // The share of single slow frames before merging, so it can be high while `events` is low.
  const double count_pct = norvane::round_half_away(10000 * static_cast<double>(stutters.size()) / static_cast<double>(n)) / 100;

  Json out = Json::object();
  out["level"] = level;
  out["factor"] = kFactor;
  out["window"] = window_ll;
  out["low_fps"] = kLowFps;
  out["events"] = events;
  out["per_min"] = rounded(per_min, 2);
  out["count_pct"] = std::isfinite(count_pct) ? Json(count_pct) : Json(nullptr);
  out["time_pct"] = rounded(time_pct, 2);
  out["low_time_pct"] = rounded(low_time_pct, 2);
  out["var"] = std::move(var);
  out["astdev"] = rounded(astdev, 2);
  out["by"] = Json{{"cpu", by["cpu"]}, {"gpu", by["gpu"]}, {"system", by["system"]}};
  // Each share is rounded on its own, so they need not add up to 100: one event per side gives 33,
  // 33, 33.
  out["shares"] = Json::array({norvane::saturate_i64(norvane::round_half_away(cpu_share)),
                               norvane::saturate_i64(norvane::round_half_away(gpu_share)),
                               norvane::saturate_i64(norvane::round_half_away(system_share))});
  out["main"] = main;
  out["explain"] = std::move(explain);
  out["list"] = std::move(list);
  return out;
}

}  // namespace tervalune
