// The capture verdict: the record read once, the shared quantities, the finding sections in their
// fixed order, then the level, the rating title and the summary.
#include "analysis/verdict.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "analysis/capdeep.h"
#include "analysis/spikes.h"
#include "analysis/spiketest.h"
#include "gamesettings/gameconfig.h"
#include "hardware/balance.h"
#include "norvane-core/system/gcc_warning.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/pyfmt.h"
#include "norvane-core/text/text.h"
#include "norvane-core/text/unicode.h"

namespace tervalune {

using norvane::parse_number_text;
using norvane::py_str;

namespace {

// A verdict needs this many frames; fewer get the short form (sensors and network only).
constexpr std::size_t kMinFrames = 30;
// Frames this long are loading pauses, not stutters.
constexpr double kPauseMs = 700.0;
// The missing number inside a verdict text.
constexpr std::string_view kDash = "\u2013";
// No advice caps the frame rate below this: under 30 FPS a shooter is no longer playable (the
// floor even consoles hold), so a steadier pace there costs more than it gives.
constexpr double kPlayableFps = 30.0;

// One static null serves each failed lookup, so at() can hand back a reference in both cases
// instead of copying JSON. It lives until the program ends, which lets callers keep the reference.
const Json& null_json() {
  static const Json n = nullptr;
  return n;
}

// The member `key` of an object; null when it is missing or `obj` is not an object.
const Json& at(const Json& obj, std::string_view key) {
  // Nested lookups lean on this check: in at(at(c.record, "kq_active"), "overlay") a missing outer
  // member comes back as null, null is not an object, and the inner call answers null as well. The
  // reference returned otherwise points into the object passed in, so it must not outlive it.
  if (!obj.is_object()) return null_json();
  const auto it = obj.find(key);
  return it == obj.end() ? null_json() : *it;
}

// Values of another type, such as the text "144" or a boolean, give no number instead of making
// get<double>() throw. Integers and fractions are both accepted and come out as double.
std::optional<double> number(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}

// A member that is missing, null or not a number gives the same empty result, so callers cannot
// tell these cases apart and treat them alike as "not measured".
std::optional<double> number_at(const Json& obj, std::string_view key) { return number(at(obj, key)); }

// A number that is not zero (NaN counts).
bool truthy(std::optional<double> v) { return v && *v != 0; }

// Used where a stored 0 means "no data": the caller's value_or then supplies its fallback. A
// "duration" of 0 in the statistics, for example, is replaced by the sum of the frame times.
std::optional<double> truthy_number_at(const Json& obj, std::string_view key) {
  const auto v = number_at(obj, key);
  return truthy(v) ? v : std::nullopt;
}

std::string fixed(double v, int decimals) { return norvane::format_fixed(v, decimals); }

// Keeps a sentence whole when one of its figures is missing, for example a hot GPU whose hot spot
// alone was recorded.
std::string fixed_or_dash(std::optional<double> v, int decimals) {
  return v ? fixed(*v, decimals) : std::string(kDash);
}

std::string count_text(std::size_t n) { return norvane::format_uint(n); }

// A frame time, or a frame-time rule's edge, as every screen writes it: with one decimal.
std::string frame_ms(double ms) { return norvane::frame_time_text(ms); }

// The pattern with each "{}" replaced by the next argument.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
  return norvane::fill_placeholders(pattern, args);
}

// The separator goes between parts and not at the ends. An empty list gives an empty text, which
// callers test to decide whether to add a bracket or clause at all.
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += sep;
    out += parts[k];
  }
  return out;
}

// Entries that are not numbers stay in the list as empty values instead of being dropped, because
// index i must go on meaning frame i of c.ft. Something other than an array gives an empty series,
// which series_at then reads as missing for each frame.
std::vector<std::optional<double>> optional_series(const Json& arr) {
  std::vector<std::optional<double>> out;
  if (!arr.is_array()) return out;
  out.reserve(arr.size());
  for (const auto& v : arr) out.push_back(number(v));
  return out;
}

// The per-frame lists may be shorter than the frame list, so an index past the end counts as a
// missing value and not as an error.
std::optional<double> series_at(const std::vector<std::optional<double>>& series, std::size_t i) {
  return i < series.size() ? series[i] : std::nullopt;
}

std::string lower_text(const Json& v) { return v.is_string() ? norvane::uni_lower_text(v.get<std::string>()) : ""; }

// The text of a setting's value as the on/off tests and the number reader see it.
std::string setting_text(const Json& v) { return py_str(v); }

// The first blank-separated piece of a text (blanks in the Unicode sense), if any.
std::optional<std::string> first_piece(std::string_view text) {
  // `start` stays at npos until the first character that is not blank. next_utf8_char moves `i`
  // past the character, so its own position has to be kept in at_char first. With " 141 FPS" the
  // piece starts at 1, the blank at 4 ends it, and "141" is returned.
  std::size_t i = 0, start = std::string_view::npos;
  while (i < text.size()) {
    const std::size_t at_char = i;
    const bool blank = norvane::uni_is_white_space(norvane::next_utf8_char(text, i));
    if (blank && start != std::string_view::npos) return std::string(text.substr(start, at_char - start));
    if (!blank && start == std::string_view::npos) start = at_char;
  }
  // Reaching the end without a closing blank means either that the text held blanks alone, which
  // gives no piece, or that the piece runs to the end of the text.
  if (start == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(start));
}

// The first red ends the search; a yellow is remembered because a red may still follow. Gray
// findings do not count, so a list with just gray entries, or an empty one, is "green".
const char* worst_level(const Json& findings) {
  bool yellow = false;
  for (const auto& f : findings) {
    const Json& level = at(f, "level");
    if (level == "red") return "red";
    if (level == "yellow") yellow = true;
  }
  return yellow ? "yellow" : "green";
}

Json good_array(const std::vector<std::string>& good) {
  Json out = Json::array();
  for (const auto& g : good) out.push_back(g);
  return out;
}

// ---- stutters ----------------------------------------------------------------------------------

struct Coincidences {
  // Each field counts stutters, not samples. One stutter can raise several fields, and stutters of
  // each origin are counted together, so a field may be larger than the number of stutters on the
  // side it is later compared with.
  std::size_t vram = 0, ram = 0, cpu = 0, clock = 0, temp = 0;
};

// A sample without a time counts as second 0. The bisection below compares these values and needs
// them in rising order.
double sample_time(const Json& sensors, std::size_t k) { return number_at(sensors[k], "t").value_or(0.0); }

// The first sample whose time is not below `t` (the last one when all are), by bisection: the
// samples come one per engine tick in time order.
std::size_t sample_index_at(const Json& sensors, double t) {
  // The list must not be empty: size() - 1 would wrap around. The answer stays within [lo, hi]
  // while the range halves. For sample times 1, 2, 3 and t = 1.4, index 1 is not below t, so hi
  // becomes 1; index 0 is, so lo becomes 1, the sample at second 2. The result is the sample at or
  // after t, not the nearest one.
  std::size_t lo = 0, hi = sensors.size() - 1;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (sample_time(sensors, mid) < t)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// Looks up the sensor sample that belongs to each stutter and counts which overload signs it
// shows. stutter_side_finding later uses these counts to move from "the card was slow" to a named
// cause.
Coincidences sensor_coincidences(const VerdictContext& c, const std::vector<double>& stutter_times) {
  Coincidences hits;
  // Besides saving work, this return keeps the empty sample list away from sample_index_at, which
  // cannot handle one.
  if (stutter_times.empty() || c.sensors.empty()) return hits;
  std::vector<double> clocks;
  for (const auto& sample : c.sensors)
    if (const auto v = number_at(sample, "gpu_clock")) clocks.push_back(*v);
  // The reference for a clock drop is the capture's own median, not a rated figure for the card.
  // With a median of 2500 the test below counts a stutter when the clock was under 2000, which is
  // 80 % of it.
  const auto clock_med = median_of(std::move(clocks));
  for (double t : stutter_times) {
    const std::size_t k = sample_index_at(c.sensors, t);
    const Json& sample = c.sensors[k];
    // The sample found may lie far from the stutter when the recording has a gap or has ended, so
    // it must be less than 1.5 s away: for a stutter at 10.0 s a sample at 11.4 s is used, one at
    // 11.5 s is not. Written as a negated "less than", the test also rejects a difference that is
    // not a number.
    if (!(std::fabs(sample_time(c.sensors, k) - t) < 1.5) || !norvane::json_truthy(sample)) continue;
    const auto vram = number_at(sample, "vram_gb");
    // Needs a known, non-zero card memory, since the limit is a share of it: with 8 GB in total a
    // reading of 7.52 GB or more counts as full.
    if (c.has_vram_total && truthy(vram) && *vram >= 0.94 * c.vram_total) ++hits.vram;
    if (const auto ram = number_at(sample, "ram_pct"); ram && *ram >= 90) ++hits.ram;
    if (const auto cpu = number_at(sample, "cpu_util"); cpu && *cpu >= 95) ++hits.cpu;
    const auto clock = number_at(sample, "gpu_clock");
    if (truthy(clock_med) && truthy(clock) && *clock < 0.8 * *clock_med) ++hits.clock;
    if (const auto temp = number_at(sample, "cpu_temp"); temp && *temp >= 95) ++hits.temp;
  }
  return hits;
}

// The interval at which the stutters repeat, when most of them keep to one.
std::optional<double> repeating_period(const std::vector<double>& stutter_times) {
  // Four intervals are needed to speak of a rhythm, hence at least five stutters. The second size
  // check further down repeats the demand after the short intervals are gone.
  if (stutter_times.size() < 5) return std::nullopt;
  std::vector<double> intervals;
  for (std::size_t k = 1; k < stutter_times.size(); ++k) {
    const double d = stutter_times[k] - stutter_times[k - 1];
    // Slow frames that follow each other within 0.3 s belong to one burst. Their tiny gaps would
    // pull the median far below the real distance between bursts.
    if (d > 0.3) intervals.push_back(d);
  }
  if (intervals.size() < 4) return std::nullopt;
  const double period = *median_of(intervals);
  // Repeats faster than 0.8 s are not reported as a timer's pattern.
  if (period < 0.8) return std::nullopt;
  std::size_t fitting = 0;
  for (double d : intervals) {
    // q tells how many periods the interval spans, so a beat that was skipped still fits the
    // rhythm. With a period of 2.0 s an interval of 4.1 s gives q = 2 and lies 0.1 s from 4.0,
    // inside the 0.24 s allowed. An interval of 1.5 s gives q = 1, is 0.5 s off and does not fit.
    const double q = norvane::round_half_even(d / period);
    const double k = std::isnan(q) || q < 2 ? 1.0 : q;
    if (std::fabs(d - k * period) <= 0.12 * period) ++fitting;
  }
  // Seven intervals in ten must fit; exactly 70 % passes. The list holds at least four entries
  // here, so the division is defined.
  if (static_cast<double>(fitting) / static_cast<double>(intervals.size()) < 0.7) return std::nullopt;
  return period;
}

// A plain, case-sensitive search for the phrase in the whole event log, without regard to when the
// entry was written. Entries without a text are passed over.
bool any_event_mentions(const Json& events, std::string_view phrase) {
  for (const auto& e : events) {
    const Json& text = at(e, "text");
    if (text.is_string() && text.get_ref<const std::string&>().find(phrase) != std::string::npos) return true;
  }
  return false;
}

void stutter_side_finding(const VerdictContext& c, std::size_t n, std::size_t gpu_n, std::size_t cpu_n,
                          std::size_t wait_n, const Coincidences& hits, VerdictFindings& out) {
  // Waiting wins when it is strictly larger than both others, and the processor when it is
  // strictly larger than the card; other ties go to the card. With 1 GPU, 3 CPU and 3 waiting
  // stutters the side is "cpu"; with 2 of each it is "gpu".
  const char* side = wait_n > gpu_n && wait_n > cpu_n ? "wait" : cpu_n > gpu_n ? "cpu" : "gpu";
  const std::string_view s = side;
  const std::size_t count = s == "wait" ? wait_n : s == "cpu" ? cpu_n : gpu_n;
  // The leading side must hold at least 40 % of the stutters, otherwise the origins are too mixed
  // for one explanation and nothing is added. The caller makes sure that n is not zero.
  if (static_cast<double>(count) / static_cast<double>(n) < 0.4) return;
  const std::string of_all = count_text(n);

  if (s == "wait") {
    std::vector<std::string> fixes = {
        "Actualiza el driver de chipset y el de la tarjeta gráfica (instalación limpia).",
        "Desactiva superposiciones (Discord, Xbox Game Bar, Steam, GeForce/AMD overlay) y prueba de nuevo.",
        "Usa LatencyMon para buscar drivers con latencia DPC alta (red, audio, USB)."};
    // Placed first because V-Sync can be turned off in the game at once, while the other steps
    // need drivers or extra tools.
    if (c.vsync_on) fixes.insert(fixes.begin(), "Desactiva V-Sync en el juego.");
    verdict_item(out, "yellow", "Tirones", "Tirones sin carga de CPU ni GPU (esperas)",
                 fill("{} de {} tirones notorios ocurrieron sin que CPU ni GPU estuvieran ocupados: el cuadro esperó a algo "
                      "externo.",
                      {count_text(wait_n), of_all}),
                 {"Interrupciones de drivers (DPC) o de Windows, sincronización con la pantalla, o un programa que "
                  "bloquea el sistema un instante."},
                 std::move(fixes), false);
    return;
  }

  std::vector<std::string> causes, fixes;
  bool certain = false;
  if (s == "gpu") {
    // A sign must go with at least 30 % of the card's stutters and with no fewer than one: 10
    // stutters need 3 hits, 2 stutters need 1. Without the floor of 1, a side with few stutters
    // would have a bar below a single hit.
    const double bar = std::max(0.3 * static_cast<double>(gpu_n), 1.0);
    if (static_cast<double>(hits.vram) >= bar) {
      certain = true;
      causes.push_back(fill("VRAM llena (≥ 94 % de {} GB) justo cuando ocurrieron los tirones: el juego tiene que mover "
                            "texturas desde la RAM.",
                            {c.has_vram_total ? fixed(c.vram_total, 0) : std::string(kDash)}));
      fixes.insert(fixes.end(), {"Baja «Calidad de texturas» un nivel.", "Pon «Objetivo de uso de VRAM» entre 0.70 y 0.80.",
                                 "Cierra programas que usan la GPU (navegador con aceleración, Discord, OBS) mientras juegas."});
    }
    // Either sign is enough: the clock was low in enough of the samples beside stutters, or the
    // event log holds the limiting phrase at least once. This is checked besides the memory test,
    // so both causes can be listed together.
    if (static_cast<double>(hits.clock) >= bar || any_event_mentions(c.events, "GPU limitando")) {
      certain = true;
      causes.push_back("La GPU bajó su reloj durante los tirones (límite de potencia o de temperatura).");
      fixes.insert(fixes.end(), {"Revisa la temperatura y el flujo de aire de la tarjeta; limpia el polvo.",
                                 "En el panel de NVIDIA/AMD pon el modo de energía en «Máximo rendimiento»."});
    }
    // The general explanation is used when no measured cause was found. In that case the finding
    // also stays yellow and not sure.
    if (!certain) {
      causes.push_back("Escenas puntuales muy pesadas para la GPU (humo, explosiones, efectos volumétricos).");
      fixes.insert(fixes.end(), {"Baja partículas, efectos volumétricos y sombras.",
                                 "Usa un modo de DLSS/FSR más rápido para tener margen."});
    }
    verdict_item(out, certain ? "red" : "yellow", "Tirones", "Tirones originados en la tarjeta gráfica",
                 fill("{} de {} tirones notorios fueron cuadros en los que la GPU tardó más de lo normal.",
                      {count_text(gpu_n), of_all}),
                 std::move(causes), std::move(fixes), certain);
    return;
  }

  // Processor load is held to the same 30 % bar as the card's signs above, here counted against
  // the processor's stutters.
  const double bar = std::max(0.3 * static_cast<double>(cpu_n), 1.0);
  if (static_cast<double>(hits.cpu) >= bar) {
    certain = true;
    causes.push_back("El procesador estaba al 95–100 % justo en los tirones: no le queda margen.");
    fixes.insert(fixes.end(), {"Revisa en «Optimización» el valor sugerido de RendererWorkerCount.",
                               "Cierra programas pesados en segundo plano (navegador, grabación, antivirus escaneando)."});
  }
  // One hit is enough for temperature, and for memory below, while processor load has to pass the
  // bar. The causes add up, so a single finding may list load, heat and memory.
  if (hits.temp > 0) {
    certain = true;
    causes.push_back("El procesador llegó a 95 °C o más durante los tirones (baja su velocidad).");
    fixes.push_back("Mejora el enfriamiento del CPU o revisa la pasta térmica.");
  }
  if (hits.ram > 0) {
    certain = true;
    causes.push_back("La RAM del sistema estaba al 90 % o más: Windows mueve memoria al disco.");
    fixes.push_back("Cierra programas o aumenta la RAM.");
  }
  // The setting is a plausible cause but not a measured one, so it leaves `certain` alone and the
  // general shader cause can still follow it. Its fix goes to the front of the list.
  if (c.tex_streaming && is_truthy_word(setting_text(*c.tex_streaming))) {
    causes.push_back("El streaming de texturas bajo demanda está activado: descarga texturas en plena partida.");
    fixes.insert(fixes.begin(), "Desactiva «Streaming de texturas bajo demanda».");
  }
  // Reached with `certain` unset even when the streaming cause was added, so both texts may appear
  // in the same finding.
  if (!certain) {
    causes.push_back("Compilación de shaders o carga de datos del mapa (el juego trabaja de más un instante).");
    fixes.insert(fixes.end(), {"Activa la precarga de sombreadores y deja que termine antes de jugar.",
                               "Instala el juego en un SSD NVMe."});
  }
  verdict_item(out, certain ? "red" : "yellow", "Tirones", "Tirones originados en el procesador / juego",
               fill("{} de {} tirones notorios fueron cuadros en los que el CPU tardó en preparar el cuadro.",
                    {count_text(cpu_n), of_all}),
               std::move(causes), std::move(fixes), certain);
}

// The frame length above which the capture's statistics count a frame as a stutter: the count the
// capture page puts first.
double counted_stutter_threshold(double ft_median) { return std::max(2.5 * ft_median, ft_median + 8.0); }

// Reports small regular or frequent spikes. The count, rhythm and side come from the spike
// classification in s.micro, while the lengths quoted come from the frames themselves. Whether the
// spikes are called stutters depends on how many pass the statistics' threshold.
void micro_spike_finding(const VerdictContext& c, const VerdictShared& s, bool stutters_repeat, VerdictFindings& out) {
  const Json& micro = s.micro;
  const Json& n_value = at(micro, "n");
  // A count that is missing, fractional or negative reads as 0, which makes the check below leave
  // without a finding.
  const long long n = n_value.is_number_integer() && n_value.get<long long>() >= 0 ? n_value.get<long long>() : 0;
  const double per_10s = number_at(micro, "per_10s").value_or(0.0);
  const auto period = number_at(micro, "period");
  // At least six spikes are needed, and besides that either a rhythm or three or more spikes per
  // 10 s. A handful of scattered spikes is not worth a finding.
  if (n < 6 || !(period || per_10s >= 3)) return;
  // Each spike is a stutter or not by the statistics' own rule, frame by frame, and the text
  // quotes the shortest and the longest spike: frames the capture has. A median of the spikes
  // may be no frame at all, and which side of the rule it falls on changes with the frame the
  // capture starts on.
  const std::vector<double> spikes = spike_frame_times(c.ft);
  // The shortest and longest spike are dereferenced further down, which needs at least one entry.
  // The count in s.micro and this list are separate results, so the list gets its own check.
  if (spikes.empty()) return;
  const double counted_above = s.counted_threshold;
  const auto counted = static_cast<std::size_t>(
      std::count_if(spikes.begin(), spikes.end(), [counted_above](double f) { return f > counted_above; }));
  // The texts below separate three cases: each spike is a counted stutter, some are, or none is.
  // The title says "picos" as soon as one is counted, and "micro-picos" otherwise.
  const bool all_counted = counted == spikes.size();
  // Spikes that are all stutters are left to the stutter findings when those already tell them:
  // without a rhythm the stutter count does, with one only the pattern of the noticeable ones.
  if (all_counted && (!period || stutters_repeat)) return;
  const auto [shortest, longest] = std::minmax_element(spikes.begin(), spikes.end());
  const std::string low = frame_ms(*shortest), high = frame_ms(*longest);
  // Compared as written texts and not as numbers, so two lengths that look the same with one
  // decimal are shown once instead of as a range from a value to itself.
  const std::string lengths = low == high ? high : fill("{}\u2013{}", {low, high});

  // Short periods get two decimals because one would lose too much: 0.85 s stays "0.85", while
  // 12.4 s is written "12.4".
  const std::string every = period ? fixed(*period, *period < 2 ? 2 : 1) : std::string();
  std::string title = period ? fill(counted > 0 ? "Picos que se repiten cada {} s" : "Micro-picos que se repiten cada {} s", {every})
                             : fill(counted > 0 ? "{} picos ({} cada 10 s)" : "{} micro-picos ({} cada 10 s)",
                                    {norvane::format_int(n), fixed(per_10s, 1)});
  const Json& side_value = at(micro, "side");
  // A side that is missing or not a text becomes "unk" and so reaches the last branch below, which
  // says that the data were not enough.
  const std::string side = side_value.is_string() ? side_value.get<std::string>() : "unk";
  // Where the spikes come from, as a sentence of its own that names them.
  std::string side_text;
  if (side == "gpu")
    side_text = "Los picos vienen de la tarjeta gráfica: tardó más en dibujar esos cuadros";
  else if (side == "cpu")
    side_text = "Los picos vienen del juego: tardó más en preparar esos cuadros porque algo le quitó el procesador un "
                "instante";
  else if (side == "wait")
    side_text = "Los picos vienen de la espera: el juego terminó a tiempo, pero Windows lo atendió tarde (un driver o un "
                "programa ocupando el procesador)";
  else if (side == "mixed")
    side_text = "Los picos vienen a veces de la tarjeta gráfica y a veces del procesador";
  else
    side_text = "PresentMon no dio datos suficientes para saber de dónde vienen los picos";
  const std::string_view how =
      period ? "llegan con un ritmo fijo y se sienten como que el juego «no va parejo»" : "son muchos";
  const std::string normal = frame_ms(s.ft_median), over = frame_ms(counted_above);
  // With counted spikes the text names the stutter threshold, because the reader needs it to tell
  // which spikes are meant. Without any, it says instead that they do not count as stutters and
  // leaves the threshold out.
  std::string detail =
      all_counted ? fill("Cuadros de {} ms cuando lo normal es {} ms: son tirones (pasan de {} ms), y {}. {}.",
                         {lengths, normal, over, how, side_text})
      : counted > 0
          ? fill("Cuadros de {} ms cuando lo normal es {} ms: los que pasan de {} ms son tirones y los demás son chicos, "
                 "y {}. {}.",
                 {lengths, normal, over, how, side_text})
          : fill("Cuadros de {} ms cuando lo normal es {} ms: son chicos (no cuentan como tirones), pero {}. {}.",
                 {lengths, normal, how, side_text});
  // Comparing the JSON value with true covers a missing or otherwise typed member: it is simply
  // not equal, and nothing is thrown.
  const bool overlay_on = at(at(c.record, "kq_active"), "overlay") == true;
  if (overlay_on) detail += fill(" Mientras grababas, Tervalune tenía activo {}.", {"el overlay"});

  // The list stays empty when there is no rhythm and the side is mixed or unknown, so the finding
  // then carries no cause.
  std::vector<std::string> causes;
  if (period)
    causes.push_back("Un programa o un driver que hace algo con un temporizador fijo (monitores de sensores, software de "
                     "RGB o del mouse/teclado, el propio monitoreo de Tervalune, la red Wi-Fi buscando redes).");
  if (side == "wait")
    causes.push_back("Un driver que ocupa el procesador demasiado tiempo (latencia DPC: red, audio, USB, chipset) o el "
                     "temporizador de Windows: el juego queda listo pero lo atienden tarde.");
  else if (side == "gpu")
    causes.push_back("Algo que usa la tarjeta gráfica a ratos: otra app con video o aceleración (navegador, Discord, "
                     "Wallpaper Engine), una superposición que se redibuja, o el driver bajando su reloj.");
  else if (side == "cpu")
    causes.push_back("Otro programa o un driver que le quita el procesador al juego un instante.");
  // The spike-cause test runs the overlay's phase only while the overlay is shown: its length is
  // quoted as it would be with the overlay as it was in this recording.
  std::vector<std::string> fixes = {
      fill("En «Monitor en vivo», en la tarjeta «¿Los micro-picos son culpa de Tervalune?», pulsa «Iniciar prueba»: en "
           "unos {} s pausa por partes lo que mide Tervalune y te dice si alguna es la causa.",
           {norvane::format_int(spiketest_length_secs(overlay_on))}),
      "Si no es Tervalune, cierra uno por uno los programas de monitoreo, RGB y periféricos que aparecen en «Monitor en "
      "vivo» y vuelve a grabar."};
  if (side == "wait") fixes.push_back("Usa LatencyMon (gratis) con el juego abierto: te dice qué driver tarda más.");
  // A rhythm makes the finding yellow and sure; spikes that are merely frequent are gray and not
  // sure.
  verdict_item(out, period ? "yellow" : "gray", "Tirones", std::move(title), std::move(detail), std::move(causes),
               std::move(fixes), period.has_value());
}

// ---- FPS limits ----------------------------------------------------------------------------------

struct FpsLimit {
  // One limit named in three forms for different sentences: after "por", after "límite", and in
  // full with the name of its setting. short_name also works as a key: pace_and_limit_findings
  // compares it with "el juego", so changing that text changes which message is shown.
  std::string short_name, of_name, long_name;
  double value = 0;
};

std::vector<FpsLimit> fps_limits(const VerdictContext& c) {
  // Collects each limit that could be in force, in the order game, NVIDIA panel, Reflex with
  // V-Sync. The caller picks the lowest one and checks it against the measured frames.
  std::vector<FpsLimit> limits;
  const Json& caps = at(c.ctx, "fps_caps");
  // The value recorded under "fps_caps" wins over the game's settings. The settings are read when
  // "fps_caps" is not an object or its "game" member is missing or null.
  std::optional<Json> game = caps.is_object() && !at(caps, "game").is_null()
                                 ? std::optional<Json>(at(caps, "game"))
                                 : game_setting(c.game_settings, "Límite de FPS en partida");
  if (game) {
    const auto piece = first_piece(setting_text(*game));
    // The number is read from the first piece, so a text such as "141 FPS" gives 141. A text
    // without a number, zero or a negative value adds no limit.
    const auto value = piece ? parse_number_text(*piece) : std::nullopt;
    if (value && *value > 0)
      limits.push_back({"el juego", "del juego", "el límite de FPS del juego («Límite de FPS en partida»)", *value});
  }
  if (const Json& nv = at(caps, "nvidia"); norvane::json_truthy(nv)) {
    const auto piece = first_piece(setting_text(nv));
    limits.push_back({"el Panel de NVIDIA", "del Panel de NVIDIA",
                      "el límite del Panel de control de NVIDIA («Velocidad máxima de fotogramas»)",
                      (piece ? parse_number_text(*piece) : std::nullopt).value_or(0.0)});
  }
  if (norvane::json_truthy(at(caps, "nv_vsync")) && c.reflex_on && c.hz_ok) {
    // Reflex with V-Sync holds the frame rate a little under the refresh rate by itself.
    double value = *c.hz - *c.hz * *c.hz / 3600.0;
    // Kept to one decimal when finite. The formula takes off more the faster the monitor is: 144
    // Hz gives 144 - 5.76 = 138.24, kept as 138.2, and 240 Hz gives 240 - 16 = 224.
    if (std::isfinite(value)) value = norvane::round_half_even(value, 1);
    limits.push_back({"Reflex + V-Sync", "de Reflex + V-Sync",
                      "NVIDIA Reflex con V-Sync activado (limita solo, un poco debajo de tus Hz)", value});
  }
  return limits;
}

// `count` is set even when there is no mean to return. Callers use it to judge whether the values
// cover enough of the frames, or whether there are any values at all.
std::optional<double> mean_of_present(const std::vector<std::optional<double>>& series, std::size_t& count) {
  double sum = 0;
  count = 0;
  for (const auto& v : series)
    if (v) sum += *v, ++count;
  if (count == 0) return std::nullopt;
  return sum / static_cast<double>(count);
}

}  // namespace

// ---- findings and their order ----------------------------------------------------------------

void verdict_item(VerdictFindings& into, std::string_view level, std::string_view area, std::string title,
                  std::string detail, std::vector<std::string> causes, std::vector<std::string> fixes, bool sure) {
  // Each finding gets the same seven members. Causes and fixes are arrays even when nothing was
  // passed, so a reader of the verdict need not check whether they exist.
  Json item = Json::object();
  item["level"] = std::string(level);
  item["area"] = std::string(area);
  item["title"] = std::move(title);
  item["detail"] = std::move(detail);
  Json c = Json::array(), f = Json::array();
  for (auto& t : causes) c.push_back(std::move(t));
  for (auto& t : fixes) f.push_back(std::move(t));
  item["causes"] = std::move(c);
  item["fixes"] = std::move(f);
  item["sure"] = sure;
  into.findings.push_back(std::move(item));
}

// Pairs compare by their first part and then by the second. The sure flag is negated because false
// sorts before true: a sure yellow is {1, false} and comes before an unsure yellow, {1, true}. An
// unknown or missing level gets 9 and goes behind gray, which has 3.
std::pair<int, bool> level_sure_key(const Json& item) {
  const Json& level = at(item, "level");
  int rank = 9;
  if (level.is_string()) {
    const auto& l = level.get_ref<const std::string&>();
    rank = l == "red" ? 0 : l == "yellow" ? 1 : l == "green" ? 2 : l == "gray" ? 3 : 9;
  }
  const Json& sure = at(item, "sure");
  return {rank, !(sure.is_boolean() && sure.get<bool>())};
}

Json order_findings(Json findings) {
  if (!findings.is_array() || findings.size() < 2) return findings;
  // The list was passed by value, so its items can be moved out instead of copied. The sort is
  // stable, which keeps findings of equal rank in the order in which the sections added them.
  std::vector<Json> items(std::make_move_iterator(findings.begin()), std::make_move_iterator(findings.end()));
  std::stable_sort(items.begin(), items.end(),
                   [](const Json& a, const Json& b) { return level_sure_key(a) < level_sure_key(b); });
  Json out = Json::array();
  for (auto& i : items) out.push_back(std::move(i));
  return out;
}

// ---- what the sections read --------------------------------------------------------------------

std::optional<Json> game_setting(const Json& game_settings, std::string_view label) {
  // Finds a setting by the label in front of the " · " separator, whatever follows it in the key.
  // The labels are texts from the game's settings list and must match it exactly, accents
  // included.
  if (!game_settings.is_object()) return std::nullopt;
  for (auto it = game_settings.begin(); it != game_settings.end(); ++it) {
    const std::string_view key = it.key();
    const std::size_t sep = key.find(" \u00B7 ");
    // Without a separator `sep` is npos and substr gives the whole key, so plain labels match too.
    // The first key with this label decides: if its value is null the search ends there without a
    // result.
    if (key.substr(0, sep) != label) continue;
    if (it.value().is_null()) return std::nullopt;
    return it.value();
  }
  return std::nullopt;
}

VerdictContext read_verdict_context(const Json& record) {
  // Static so that the reference `r`, and a context built on it, does not point to an object that
  // ends with this function when the record is not an object.
  static const Json kEmptyRecord = Json::object();
  const Json& r = record.is_object() ? record : kEmptyRecord;
  VerdictContext c(r);
  if (const Json& stats = at(r, "stats"); stats.is_object()) c.stats = stats;
  if (const Json& ft = at(r, "ft"); ft.is_array()) {
    c.ft.reserve(ft.size());
    // A frame without a number is stored as 0 instead of being skipped, which keeps the frame list
    // in step with the busy, wait and latency lists read below.
    for (const auto& v : ft) c.ft.push_back(number(v).value_or(0.0));
  }
  c.gb = optional_series(at(r, "gb"));
  c.cb = optional_series(at(r, "cb"));
  c.cw = optional_series(at(r, "cw"));
  c.il = optional_series(at(r, "il"));
  c.sensor_stats = at(r, "sensor_stats");
  if (const Json& ctx = at(r, "context"); norvane::json_truthy(ctx)) c.ctx = ctx;
  if (const Json& gs = at(c.ctx, "game_settings"); norvane::json_truthy(gs)) c.game_settings = gs;
  if (const Json& sensors = at(r, "sensors"); sensors.is_array()) c.sensors = sensors;
  if (const Json& events = at(r, "events"); events.is_array()) c.events = events;

  c.hz = number_at(c.ctx, "max_hz");
  // A refresh rate of 0 counts as unknown. The sections test hz_ok before they read the value, so
  // neither the Reflex limit nor the monitor comparison works with a missing rate.
  c.hz_ok = truthy(c.hz);
  if (const auto v = number_at(c.ctx, "vram_total_gb")) c.vram_total = *v;
  // vram_total may hold 0 here; this flag tells whether it can be used as a limit. Without it, any
  // reading would count as a full card.
  c.has_vram_total = truthy(number_at(c.ctx, "vram_total_gb"));

  c.reflex = game_setting(c.game_settings, "NVIDIA Reflex");
  c.antilag = game_setting(c.game_settings, "AMD Anti-Lag 2");
  c.framegen_setting = game_setting(c.game_settings, "Generación de cuadros");
  c.vsync = game_setting(c.game_settings, "V-Sync");
  c.tex_streaming = game_setting(c.game_settings, "Streaming de texturas bajo demanda");
  c.shader_preload = game_setting(c.game_settings, "Precarga de sombreadores");
  // Reflex counts as on for any recorded value that is not an "off" word, so level names such as
  // one with "Boost" count as well. V-Sync below is read the other way round: it needs an "on"
  // word, and an unfamiliar text leaves it off.
  c.reflex_on = c.reflex && !is_off_word(setting_text(*c.reflex));
  c.reflex_boost = c.reflex && norvane::uni_lower_text(setting_text(*c.reflex)).find("boost") != std::string::npos;
  c.vsync_on = c.vsync && is_truthy_word(setting_text(*c.vsync));
  // Either source is enough: the vendor must match as a whole word, while in the card's name the
  // word may stand anywhere.
  c.nvidia = lower_text(at(c.ctx, "gpu_vendor")) == "nvidia" ||
             lower_text(at(c.ctx, "gpu")).find("nvidia") != std::string::npos;
  // boost_ok is what the processor-limit finding asks before it suggests Reflex with Boost. It is
  // set to true for other cards so that they do not get advice for NVIDIA cards.
  if (c.nvidia) {
    c.latency_tip = "Activa NVIDIA Reflex en «Activado + Boost».";
    c.boost_ok = c.reflex_boost;
  } else {
    c.latency_tip = "Activa AMD Anti-Lag 2 (o Reflex si tu GPU es NVIDIA).";
    c.boost_ok = true;
  }
  return c;
}

VerdictShared compute_verdict_shared(const VerdictContext& c) {
  // Computes the figures that several sections need, so that they judge by the same thresholds.
  // The order matters: the median comes first, both thresholds derive from it, and the per-minute
  // rates need the duration.
  VerdictShared s;
  s.fps_avg = number_at(c.stats, "fps_avg");
  s.fps_low1 = number_at(c.stats, "fps_low1");
  s.fps_low01 = number_at(c.stats, "fps_low01");
  // Needs both averages to be non-zero. When one is missing the ratio stays unset, the pacing
  // section is skipped, and the title falls back to its lowest grade.
  if (truthy(s.fps_avg) && truthy(s.fps_low1)) s.ratio = *s.fps_low1 / *s.fps_avg;
  const auto stated_median = truthy_number_at(c.stats, "ft_median");
  // The median stored with the capture is preferred, and the frames are used when it is missing or
  // 0.
  s.ft_median = stated_median ? *stated_median : median_of(c.ft).value_or(0.0);

  // s.t[i] is the moment at which frame i ends, in seconds: frames of 10 and 20 ms give 0.01 and
  // 0.03. The sensor samples are matched against these times.
  s.t.reserve(c.ft.size());
  double elapsed_ms = 0;
  for (double f : c.ft) {
    elapsed_ms += f;
    s.t.push_back(elapsed_ms / 1000.0);
  }
  s.duration = truthy_number_at(c.stats, "duration").value_or(elapsed_ms / 1000.0);
  s.stutter_time_pct = number_at(c.stats, "stutter_time_pct").value_or(0.0);
  // The length is taken as at least one second, so the rates below neither divide by zero nor
  // explode for a tiny duration.
  s.minutes = std::max(s.duration / 60.0, 1.0 / 60.0);
  // A noticeable stutter lasts four times the median and at least 50 ms. With a median of 7 ms the
  // floor decides and the threshold is 50; with 20 ms it is 80.
  s.stutter_threshold = std::max(4 * s.ft_median, 50.0);
  for (std::size_t i = 0; i < c.ft.size(); ++i) {
    // Pauses are sorted out first, so they are not in s.stutters and do not raise the per-minute
    // rate of noticeable stutters.
    if (c.ft[i] >= kPauseMs)
      ++s.pauses;
    else if (c.ft[i] >= s.stutter_threshold)
      s.stutters.push_back(i);
  }
  s.per_min = static_cast<double>(s.stutters.size()) / s.minutes;
  // This lower threshold belongs to the statistics' own count. For a median of 7 ms it is 17.5
  // (2.5 times), for 4 ms it is 12 (the median plus 8), because the second rule is the larger one
  // for very short frames.
  s.counted_threshold = counted_stutter_threshold(s.ft_median);
  for (double f : c.ft) {
    if (!(f > s.counted_threshold)) continue;
    // `counted` includes loading pauses, as they too are above the threshold. counted_below_pause
    // and counted_worst leave them out, so that a loading screen is not reported as the worst
    // stutter.
    ++s.counted;
    if (f >= kPauseMs) continue;
    ++s.counted_below_pause;
    s.counted_worst = std::max(s.counted_worst, f);
  }
  s.counted_per_min = static_cast<double>(s.counted) / s.minutes;
  s.micro = classify_spikes(c.ft, c.gb, c.cb, c.cw);
  return s;
}

// ---- sections -----------------------------------------------------------------------------------

void stutter_findings(const VerdictContext& c, const VerdictShared& s, VerdictFindings& out) {
  // Sorts the noticeable stutters by origin, then adds findings from the general to the
  // particular: how many, whether they repeat, whether they came at the start, which side caused
  // them, the small spikes and the pauses. Several can be added for one capture.
  const std::size_t n = s.stutters.size();
  std::vector<double> times;
  std::size_t gpu_n = 0, cpu_n = 0, wait_n = 0;
  double worst = 0;
  // The start is the first quarter of the capture but no more than 20 s: 15 s for a capture of one
  // minute, 20 s for two minutes.
  const double early_limit = std::min(0.25 * s.duration, 20.0);
  std::size_t early_n = 0;
  for (std::size_t i : s.stutters) {
    const double f = c.ft[i];
    times.push_back(s.t[i]);
    if (s.t[i] <= early_limit) ++early_n;
    worst = times.size() == 1 ? f : std::max(worst, f);
    // The origin is the part that was busy for at least 75 % of the slow frame: 45 ms of a 60 ms
    // one. The card is asked first, so a frame in which both were busy counts for it. A frame
    // without readings, or with neither part busy enough, counts as waiting.
    const auto gb = series_at(c.gb, i), cb = series_at(c.cb, i);
    if (gb && *gb >= 0.75 * f)
      ++gpu_n;
    else if (cb && *cb >= 0.75 * f)
      ++cpu_n;
    else
      ++wait_n;
  }
  const Coincidences hits = sensor_coincidences(c, times);

  if (n > 0) {
    // Frequency, the share of time lost, or long stutters that come at least twice a minute can
    // each make this red. A few rare stutters, say 3 in 10 minutes, stay green unless more than 3
    // % of the time was lost to stutters.
    const char* level = s.stutter_time_pct > 3 || s.per_min >= 6 || (worst >= 60 && s.per_min >= 2) ? "red"
                        : s.per_min >= 0.5                                                            ? "yellow"
                                                                                                      : "green";
    // Origins without a stutter are left out of the sentence. Each stutter was given exactly one
    // origin, so the numbers shown add up to n.
    std::vector<std::string> origins;
    if (gpu_n) origins.push_back(fill("{} de GPU", {count_text(gpu_n)}));
    if (cpu_n) origins.push_back(fill("{} de CPU", {count_text(cpu_n)}));
    if (wait_n) origins.push_back(fill("{} de espera", {count_text(wait_n)}));
    verdict_item(out, level, "Tirones",
                 fill(n == 1 ? "{} tirón notorio ({} por minuto)" : "{} tirones notorios ({} por minuto)",
                      {count_text(n), fixed(s.per_min, 1)}),
                 fill("Cuadros de {} ms o más (lo normal fue {} ms); el peor duró {} ms. Por origen: {}.",
                      {frame_ms(s.stutter_threshold), frame_ms(s.ft_median), frame_ms(worst), join(origins, ", ")}),
                 {}, {}, true);
  } else if (s.counted_below_pause > 0) {
    // Stutters the statistics count, none of them noticeable: they are still felt, and the
    // count is the one the capture page shows, under its own rule.
    verdict_item(out, s.counted_per_min >= 2 ? "yellow" : "gray", "Tirones",
                 fill(s.counted == 1 ? "{} tirón ({} por minuto)" : "{} tirones ({} por minuto)",
                      {count_text(s.counted), fixed(s.counted_per_min, 1)}),
                 fill("Cuadros de más de {} ms (lo normal fue {} ms); el peor duró {} ms. Ninguno llegó a {} ms, donde "
                      "empiezan los tirones notorios.",
                      {frame_ms(s.counted_threshold), frame_ms(s.ft_median), frame_ms(s.counted_worst),
                       frame_ms(s.stutter_threshold)}),
                 {}, {}, true);
  }

  // Uses the times of noticeable stutters, so small spikes with a rhythm are not found here;
  // micro_spike_finding handles those.
  const auto period = repeating_period(times);
  if (period) {
    std::vector<std::string> causes = {
        "Un programa en segundo plano que consulta el hardware a intervalos fijos (software de RGB, del mouse/teclado, "
        "monitores de sensores, actualizadores)."};
    std::vector<std::string> fixes = {
        "Cierra uno por uno esos programas y repite la captura para ver cuál desaparece el patrón.",
        "Si usas Ethernet, desactiva el adaptador Wi-Fi: los escaneos periódicos de redes causan tirones."};
    // The sensor reader polls every 2 s; on some boards that read stalls the whole machine.
    if (std::fabs(*period - 2) < 0.25) {
      // Both texts go to the front of their lists, because a period within 0.25 s of the reader's
      // own interval points to it more strongly than to the other programs named.
      causes.insert(causes.begin(), "Coincide con la lectura de sensores de LibreHardwareMonitor (cada 2 s); en algunas "
                                    "placas esa lectura bloquea el sistema un instante.");
      fixes.insert(fixes.begin(), "Cierra LibreHardwareMonitor (o pon \"auto_start_lhm\": false en config.json) y vuelve "
                                  "a capturar.");
    }
    verdict_item(out, s.per_min >= 2 ? "red" : "yellow", "Tirones",
                 fill("Los tirones se repiten cada {} s", {fixed(*period, 1)}),
                 "Un patrón tan regular casi nunca es del juego: apunta a algo externo que se ejecuta con un temporizador.",
                 std::move(causes), std::move(fixes), true);
  }

  // Half of the stutters, and no fewer than three, must fall in the early window: of 4 stutters 3
  // are needed, of 10 it takes 5. The capture must last 40 s, which makes the window at least 10 s
  // long and leaves enough time after it to compare with.
  if (n > 0 && static_cast<double>(early_n) >= std::max(0.5 * static_cast<double>(n), 3.0) && s.duration >= 40) {
    std::vector<std::string> fixes = {
        "Después de cargar un mapa o actualizar el driver, juega 1–2 minutos antes de capturar: los primeros tirones "
        "son de compilación de shaders."};
    // Suggested when the setting was recorded and does not read as on. If it is missing from the
    // record, nothing is said about it.
    if (c.shader_preload && !is_truthy_word(setting_text(*c.shader_preload)))
      fixes.push_back("Activa «Precarga de sombreadores» en los ajustes del juego.");
    verdict_item(out, "yellow", "Tirones", "La mayoría de los tirones fueron al inicio",
                 fill("{} de {} ocurrieron en los primeros segundos de la captura.", {count_text(early_n), count_text(n)}),
                 {"Compilación de shaders y carga de texturas justo después de entrar a la partida."}, std::move(fixes),
                 false);
  }

  // The check keeps the share computed inside from dividing by zero.
  if (n > 0) stutter_side_finding(c, n, gpu_n, cpu_n, wait_n, hits, out);
  // The flag tells whether a rhythm of noticeable stutters was already reported, so that spikes
  // which are all counted stutters are not described a second time.
  micro_spike_finding(c, s, period.has_value(), out);

  if (s.pauses > 0)
    verdict_item(out, "gray", "Tirones",
                 norvane::counted(s.pauses, "{} pausa de carga de más de 0.7 s", "{} pausas de carga de más de 0.7 s"),
                 "Normalmente son pantallas de carga, muerte/reaparición o cambios de menú; no cuentan como tirones "
                 "notorios.",
                 {}, {}, false);
  // Three conditions guard the praise: no noticeable stutter, no counted stutter apart from
  // pauses, and under 1 % of the time in stutters. Captures in between get neither this line nor
  // the count finding.
  if (n == 0 && s.counted_below_pause == 0 && s.stutter_time_pct < 1)
    out.good.push_back("Sin tirones notorios: el frametime se mantuvo estable.");
}

// What the card and the processor alone could give, each part with its verb ("el CPU/juego
// alcanzaría ~64 FPS"): for a frame rate a limit holds back, and for one nothing holds.
struct CapacityWords {
  // `both` takes the card's figure first and then the processor's; a changed wording must keep
  // that order, because the placeholders are filled by position.
  std::string_view gpu, cpu, both;
};
constexpr CapacityWords kWithoutTheLimit{"la GPU podría dar ~{} FPS", "el CPU/juego podría dar ~{} FPS",
                                         "la GPU podría dar ~{} FPS y el CPU/juego, ~{} FPS"};
constexpr CapacityWords kAsMeasured{"la GPU alcanzaría ~{} FPS", "el CPU/juego alcanzaría ~{} FPS",
                                    "la GPU alcanzaría ~{} FPS y el CPU/juego, ~{} FPS"};

// Gives an empty text when neither figure is known. The callers check for that before they wrap it
// in a sentence.
std::string capacity_words(const CapacityWords& words, std::optional<double> gpu_fps, std::optional<double> cpu_fps) {
  if (gpu_fps && cpu_fps) return fill(words.both, {fixed(*gpu_fps, 0), fixed(*cpu_fps, 0)});
  if (gpu_fps) return fill(words.gpu, {fixed(*gpu_fps, 0)});
  if (cpu_fps) return fill(words.cpu, {fixed(*cpu_fps, 0)});
  return {};
}

LimitOutcome pace_and_limit_findings(const VerdictContext& c, const VerdictShared& s, VerdictFindings& out) {
  // Judges pacing, limits, what sets the pace and the monitor, in this order, since later parts
  // depend on earlier ones. The outcome returned tells the latency, background and hardware
  // sections whether a limit already explains the frame rate, so that they do not blame the
  // hardware for it.
  LimitOutcome result;
  result.gpu_bound_pct = number_at(c.stats, "gpu_bound_pct");
  result.gpu_busy_avg = truthy_number_at(c.stats, "gpu_busy_avg");
  // The frame rate if the card's busy time were the whole frame: an average of 5 ms gives 200 FPS.
  if (result.gpu_busy_avg) result.gpu_alone_fps = 1000.0 / *result.gpu_busy_avg;
  const auto& gpu_bound_pct = result.gpu_bound_pct;
  const auto& gpu_alone_fps = result.gpu_alone_fps;

  // A missing spread reads as 99 ms, which fails the steadiness test at any ordinary frame time,
  // so a steady hidden limit is not claimed without data.
  const double ft_stdev = truthy_number_at(c.stats, "ft_stdev").value_or(99.0);
  std::vector<double> cpu_busy;
  for (const auto& v : c.cb)
    if (v && *v != 0) cpu_busy.push_back(*v);
  // Zeros were left out of the list above, as they stand for frames without a reading and would
  // pull the median down.
  std::optional<double> cpu_busy_med = median_of(std::move(cpu_busy));
  if (!truthy(cpu_busy_med)) cpu_busy_med.reset();  // usable only when not 0
  const double cpu_alone_fps = cpu_busy_med ? 1000.0 / *cpu_busy_med : 0.0;  // only with cpu_busy_med
  const double fps_med = 1000.0 / s.ft_median;
  // What the card and the processor alone could give, as the texts state it: from the medians the
  // deep analysis shows beside the verdict when the capture has enough usable frames, else from
  // these statistics; nothing from a busy time too short to measure. The rules above and below
  // keep the statistics themselves.
  const auto medians = usable_busy_medians(c.ft, c.gb, c.cb);
  // Two figures are kept on purpose: gpu_alone_fps feeds the rules in this function, gpu_fps_shown
  // feeds the texts and the hardware verdict. They may differ, because the shown one prefers the
  // medians when these are available.
  if (result.gpu_busy_avg) result.gpu_fps_shown = alone_fps(medians ? medians->gpu_ms : *result.gpu_busy_avg);
  const std::optional<double> cpu_fps_shown =
      cpu_busy_med ? alone_fps(medians ? medians->cpu_ms : *cpu_busy_med) : std::nullopt;

  // Whether the processor finished its frames early.
  bool cpu_slack;
  std::size_t cw_count = 0;
  const auto cw_mean = mean_of_present(c.cw, cw_count);
  // Wait times decide when they cover more than half of the frames. Otherwise the busy time does:
  // with a median frame of 10 ms, 7 ms of work is 0.7 and counts as slack, 8 ms does not. Without
  // any processor reading, slack is assumed.
  if (2 * cw_count <= c.ft.size()) {
    cpu_slack = !cpu_busy_med || *cpu_busy_med / s.ft_median < 0.8;
  } else if (cpu_busy_med && *cpu_busy_med / s.ft_median >= 0.8) {
    // A processor busy for 80 % or more of the typical frame has no slack, whatever the wait times
    // say.
    cpu_slack = false;
  } else {
    double ft_sum = 0;
    for (double f : c.ft) ft_sum += f;
    // cw_mean holds a value here, because more than half of the frames had a wait time. The
    // processor has slack when waiting makes up at least 12 % of the average frame, for example
    // 1.3 ms of 10 ms.
    cpu_slack = *cw_mean / (ft_sum / static_cast<double>(c.ft.size())) >= 0.12;
  }
  // Signs of a limit that no setting revealed: the card is seldom the brake, the frame times
  // hardly vary and the processor waits. For a median of 7 ms the spread must stay under 0.56 ms;
  // the 0.25 ms floor keeps the test reachable for very short frames.
  const bool held_steady = gpu_bound_pct && *gpu_bound_pct < 60 &&
                           ft_stdev < std::max(0.08 * s.ft_median, 0.25) && cpu_slack;
  const auto cpu_util_avg = number_at(at(c.sensor_stats, "cpu_util"), "avg");
  const auto gpu_util_avg = number_at(at(c.sensor_stats, "gpu_util"), "avg");

  // 1. Pacing.
  if (s.ratio) {
    const double ratio = *s.ratio;
    if (ratio < 0.5) {
      const double low = *s.fps_low1, avg = *s.fps_avg;
      // The cap offered is 1.1 times the 1 % low. An average of 120 with a low of 50 leads to a
      // cap of about 55. With a low of 25 the result, 27.5, is under the playable rate, so the
      // text explains why no cap is suggested.
      verdict_item(out, "red", "Fluidez", fill("1% low muy por debajo del promedio ({} %)", {fixed(ratio * 100, 0)}),
                   fill("Promedio {} FPS pero el 1% más lento cae a {} FPS: se siente irregular aunque el contador de FPS "
                        "sea alto.",
                        {fixed(avg, 0), fixed(low, 0)}),
                   {"Los tirones de arriba, o FPS sin límite que suben y bajan mucho."},
                   {"Corrige primero la causa de los tirones.",
                    !(low * 1.6 < avg) ? std::string("Usa un límite de FPS estable.")
                    : low * 1.1 >= kPlayableFps
                        ? fill("Limitar los FPS cerca del 1% low (≈ {}) da un ritmo más parejo.", {fixed(low * 1.1, 0)})
                        : fill("Un límite cerca del 1% low ({} FPS) quedaría por debajo de {} FPS, donde el juego ya no "
                               "es jugable: primero hay que quitar esos cuadros lentos.",
                               {fixed(low, 0), fixed(kPlayableFps, 0)})},
                   false);
    } else if (ratio >= 0.7 && s.per_min < 1) {
      out.good.push_back(fill("Ritmo de cuadros parejo: el 1% low es {} % del promedio.", {fixed(ratio * 100, 0)}));
    }
  }

  // 2. An FPS limit.
  const std::vector<FpsLimit> limits = fps_limits(c);
  // At most one of these becomes true, as they split on the average being above or below 90 % of
  // the limit. Part 3 below is skipped when either is set, because the limit then already explains
  // the pace.
  bool held = false, dragged = false;
  if (!limits.empty() && truthy(s.fps_avg)) {
    // The lowest limit is the one that can hold the frame rate, so it alone is judged. On a tie
    // the first one stays, which follows the order of the list.
    const FpsLimit* limit = &limits.front();
    for (const auto& l : limits)
      if (l.value < limit->value) limit = &l;
    const double v = limit->value, avg = *s.fps_avg;
    // The typical frame on the limit: its rate from 5 % under the limit to 2 % over it (a frame
    // time from 2 % under the limit's to 5 % over it), since a limiter lets frames come a little
    // late, seldom early. Where the median sits there, the limit is the one in force.
    const bool median_on_limit = fps_med >= 0.95 * v && fps_med <= 1.02 * v;
    // For a limit of 140 FPS the median must lie between 133 and 142.8 and the average must reach
    // 126. Processor slack is required too, since a machine that just manages the pace is not
    // being held back by the limit.
    held = median_on_limit && avg >= 0.9 * v && cpu_slack;
    // Most frames on the limit and an average well under it: slow frames and stalls pull the
    // average down, not what the machine can give.
    dragged = median_on_limit && avg < 0.9 * v;
    if (!held && fps_med > 1.02 * v) {
      // Frames faster than the limit: it was not the one in force. The game's is read from its
      // settings file, which may not be the file the game used.
      const bool game_file = limit->short_name == "el juego";
      out.good.push_back(fill(game_file ? "Hay un límite de {} FPS ({}), pero los FPS lo superaron (mediana {} FPS), así que "
                                          "no estaba en vigor: otro ajuste manda sobre él, o el archivo leído no es el que "
                                          "usó el juego."
                                        : "Hay un límite de {} FPS ({}), pero los FPS lo superaron (mediana {} FPS), así que "
                                          "no estaba en vigor: otro ajuste manda sobre él.",
                              {fixed(v, 0), limit->long_name, fixed(fps_med, 0)}));
    } else if (dragged) {
      // Marking the limit as settled keeps the monitor section, the background section and the
      // hardware verdict from treating the low frame rate as a lack of power.
      result.limit_settled = true;
      verdict_item(out, "yellow", "Fluidez",
                   fill("El límite de {} FPS está en vigor, pero los tirones bajan el promedio a {} FPS",
                        {fixed(v, 0), fixed(avg, 0)}),
                   fill("La mayoría de los cuadros salen al ritmo del límite (mediana {} ms, {} FPS), así que el límite "
                        "manda: lo que baja el promedio a {} FPS son los tirones y los cuadros lentos, no la potencia del "
                        "equipo.",
                        {frame_ms(s.ft_median), fixed(fps_med, 0), fixed(avg, 0)}),
                   {fill("Está activo {}.", {limit->long_name})},
                   {"Corrige primero la causa de los tirones: subir o quitar el límite no subiría el promedio."}, true);
    } else if (!held && median_on_limit) {
      // On the limit, with a processor that hardly waits between frames: it barely keeps that pace.
      out.good.push_back(fill("Hay un límite de {} FPS ({}) y los FPS van en él (mediana {} FPS), pero el procesador casi no "
                              "espera entre cuadros: va justo para ese ritmo, así que lo que limita es el procesador o el "
                              "juego (ver abajo).",
                              {fixed(v, 0), limit->long_name, fixed(fps_med, 0)}));
    } else if (!held) {
      // Left for this branch is a median below 95 % of the limit. The limit is mentioned, and
      // limit_settled stays unset so that part 3 can name what really holds the frames back.
      out.good.push_back(fill("Hay un límite de {} FPS ({}), pero los FPS no llegaron a él: lo que limita es el hardware o "
                              "el juego (ver abajo).",
                              {fixed(v, 0), limit->long_name}));
    } else {
      result.limit_settled = true;
      // Room means being able to run at least 8 % above the limit: 151.2 FPS for a limit of 140.
      // Without busy times the average load decides. If that is missing as well, the card counts
      // as having no room and the processor as having some.
      const bool gpu_room = result.gpu_busy_avg ? *gpu_alone_fps >= 1.08 * v : gpu_util_avg && *gpu_util_avg < 90;
      const bool cpu_room = cpu_busy_med ? cpu_alone_fps >= 1.08 * v : !cpu_util_avg || *cpu_util_avg < 85;
      std::vector<std::string> load;
      if (cpu_util_avg) load.push_back(fill("CPU al {} %", {fixed(*cpu_util_avg, 0)}));
      if (gpu_util_avg) load.push_back(fill("GPU al {} %", {fixed(*gpu_util_avg, 0)}));
      const std::string load_text = join(load, " y ");
      const std::string capacity = capacity_words(kWithoutTheLimit, result.gpu_fps_shown, cpu_fps_shown);
      const std::string capacity_text =
          capacity.empty() ? std::string() : fill(" Sin el límite, con lo medido {}.", {capacity});
      const std::string cause = fill("Está activo {}.", {limit->long_name});
      if (!(gpu_room && cpu_room)) {
        // Reads the flags backwards: when the card has room, the processor must be the one near
        // its maximum, and the other way round. Neither having room gives both names.
        const char* busy = gpu_room ? "el CPU" : cpu_room ? "la GPU" : "CPU y GPU";
        std::string detail = fill("Los FPS llegan al límite, pero {} ya trabaja cerca de su máximo", {busy});
        if (!load_text.empty()) detail += fill(" ({})", {load_text});
        detail += fill(": quitar el límite daría pocos FPS extra.{}", {capacity_text});
        verdict_item(out, "gray", "Equilibrio",
                     fill("FPS en el límite {} ({} FPS), con poco margen", {limit->of_name, fixed(v, 0)}),
                     std::move(detail), {cause}, {}, true);
      } else {
        // Set in this branch alone, where both parts have room. The summary reads it to say that
        // the hardware is not the problem.
        result.capped_by = FpsCap{limit->short_name, v};
        std::string detail = fill("Los FPS van pegados al límite (mediana {} FPS)", {fixed(fps_med, 0)});
        if (!load_text.empty()) detail += fill(" con {} en promedio", {load_text});
        if (gpu_bound_pct) detail += fill(" y la GPU ocupada solo el {} % de los cuadros", {fixed(*gpu_bound_pct, 0)});
        detail += fill(": les sobra margen, así que el tope es de configuración, no un problema de procesador ni de "
                       "tarjeta gráfica.{}",
                       {capacity_text});
        // Raising the limit is suggested when it is below 95 % of the refresh rate. On a 144 Hz
        // monitor that edge is 136.8: a limit of 120 brings the advice, one of 141 does not.
        std::string fix =
            c.hz_ok && v < 0.95 * *c.hz
                ? fill("Si quieres más FPS, sube o quita {}: tu monitor es de {} Hz y tu equipo tiene margen.",
                       {limit->long_name, py_str(at(c.ctx, "max_hz"))})
                : std::string("No hace falta cambiar nada: el límite está cerca de tus Hz y deja margen para que el ritmo "
                              "de cuadros sea parejo.");
        verdict_item(out, "gray", "Equilibrio", fill("FPS topados por {} en {} FPS", {limit->short_name, fixed(v, 0)}),
                     std::move(detail), {cause}, {std::move(fix)}, true);
      }
    }
  }

  // 3. What set the pace, when no limit held the frame rate.
  if (!held && !dragged) {
    // No known limit was in force, yet the frames behave as if one were. It is treated as settled,
    // so the sections that follow do not look for a weak part.
    if (held_steady) {
      out.good.push_back(fill("FPS estables en ~{}: hay un límite de FPS activo (bien para la latencia), probablemente de "
                              "otro programa (RTSS, NVIDIA App, V-Sync).",
                              {fixed_or_dash(s.fps_avg, 0)}));
      result.limit_settled = true;
    } else if (gpu_bound_pct) {
      // GCC 12 false positive: the value is read only when present.
      NORVANE_GCC_WARNING_OFF("-Wmaybe-uninitialized")
      const std::string capacity = capacity_words(kAsMeasured, result.gpu_fps_shown, cpu_fps_shown);
      NORVANE_GCC_WARNING_ON
      const std::string capacity_text = capacity.empty() ? std::string() : fill(" Con lo medido, {}.", {capacity});
      const std::string pct = fixed(*gpu_bound_pct, 0);
      // Three bands: from 70 % up the card limits, above 35 % both take turns, and at 35 % or less
      // the processor limits. The monitor section and the hardware verdict use the same edge of
      // 35, so these should be changed together.
      if (*gpu_bound_pct >= 70) {
        verdict_item(out, "gray", "Equilibrio", "Limita la tarjeta gráfica (lo ideal)",
                     fill("La GPU estuvo ocupada todo el cuadro el {} % del tiempo: rinde al máximo y el CPU le sobra.{}",
                          {pct, capacity_text}),
                     {}, {}, true);
      } else if (*gpu_bound_pct > 35) {
        verdict_item(out, "gray", "Equilibrio", "CPU y GPU equilibrados",
                     fill("Unas veces limita la GPU y otras el CPU ({} % de cuadros con la GPU al límite).{}",
                          {pct, capacity_text}),
                     {}, {}, false);
      } else {
        std::vector<std::string> fixes = {"Revisa el valor sugerido de RendererWorkerCount en «Optimización».",
                                          "Confirma que la RAM tiene XMP/EXPO activado.",
                                          "Cierra programas en segundo plano."};
        // boost_ok is false just for an NVIDIA card without Boost, so other owners do not see this
        // step. It goes first in the list.
        if (!c.boost_ok)
          fixes.insert(fixes.begin(),
                       "NVIDIA Reflex «Activado + Boost» mantiene la GPU a máxima velocidad aunque espere al CPU.");
        verdict_item(out, "yellow", "Equilibrio", "Limita el procesador / el juego",
                     fill("La GPU estuvo esperando al CPU la mayor parte del tiempo (solo {} % de cuadros con GPU "
                          "ocupada).{} Subir gráficos casi no costaría FPS; bajarlos no los aumentaría.",
                          {pct, capacity_text}),
                     {"El hilo principal del juego, la velocidad del CPU o de la RAM son el límite."}, std::move(fixes),
                     true);
      }
    }
  }

  // 4. The monitor's refresh rate.
  if (c.hz_ok && truthy(s.fps_avg)) {
    const double hz = *c.hz, avg = *s.fps_avg;
    const bool gpu_paced = gpu_bound_pct && *gpu_bound_pct >= 70;
    const bool cpu_paced = gpu_bound_pct && *gpu_bound_pct <= 35;
    const std::string hz_text = py_str(at(c.ctx, "max_hz"));
    // Fires below 80 % of the refresh rate, which is 192 FPS for a 240 Hz monitor. It is skipped
    // when a limit is settled, because the low rate is then a matter of settings and was already
    // explained above.
    if (avg < 0.8 * hz && truthy(s.fps_low1) && !result.limit_settled) {
      std::string cause = gpu_paced   ? "La tarjeta gráfica no da para más con estos ajustes."
                          : cpu_paced ? "El procesador / juego no prepara cuadros más rápido."
                                      : "CPU y GPU al límite a ratos.";
      std::vector<std::string> fixes;
      // The advice follows what set the pace: lower graphics help when the card limits and do next
      // to nothing when the processor does. Without a clear side, the milder mixed advice is
      // given.
      if (gpu_paced)
        fixes = {"Usa DLSS/FSR en un modo más rápido.",
                 "Baja sombras, efectos volumétricos, oclusión ambiental y reflejos (lo que más cuesta en GPU)."};
      else if (cpu_paced)
        fixes = {"Bajar gráficos casi no ayudará: revisa RendererWorkerCount, XMP/EXPO y apps en segundo plano."};
      else
        fixes = {"Baja un poco los ajustes de GPU y revisa apps en segundo plano."};
      verdict_item(out, "yellow", "Fluidez", fill("FPS por debajo de los {} Hz del monitor", {hz_text}),
                   fill("Promedio {} FPS: el monitor muestra cuadros repetidos y se pierde nitidez de movimiento.",
                        {fixed(avg, 0)}),
                   {std::move(cause)}, std::move(fixes), false);
    } else if (truthy(s.fps_low1) && *s.fps_low1 >= hz) {
      out.good.push_back(
          fill("Incluso el 1% low ({} FPS) supera los {} Hz del monitor.", {fixed(*s.fps_low1, 0), hz_text}));
    }
  }
  return result;
}

void thermal_findings(VerdictFindings& out, const Json& sensor_stats, const Json& events, bool has_vram_total,
                      double vram_total) {
  // Takes single values instead of the whole context, since it also runs for captures without
  // enough frames. A sensor that was not recorded gives no maximum, and each test below then stays
  // silent about it.
  auto max_of = [&](std::string_view sensor) { return number_at(at(sensor_stats, sensor), "max"); };
  const auto cpu = max_of("cpu_temp"), gpu = max_of("gpu_temp"), hot = max_of("gpu_hotspot");
  const auto vram = max_of("vram_gb"), ram = max_of("ram_pct");

  // Two bands with separate findings: from 95 °C red and sure, from 88 °C yellow and not sure. The
  // good line further down needs the CPU under 88, so it cannot appear beside either of them.
  if (cpu && *cpu >= 95) {
    verdict_item(out, "red", "Temperatura", fill("CPU a {} °C", {fixed(*cpu, 0)}),
                 "A esa temperatura el procesador baja su velocidad.", {"Enfriamiento insuficiente o pasta térmica seca."},
                 {"Revisa el disipador y los ventiladores; mejora el flujo de aire del gabinete."}, true);
  } else if (cpu && *cpu >= 88) {
    verdict_item(out, "yellow", "Temperatura", fill("CPU a {} °C", {fixed(*cpu, 0)}),
                 "Cerca del límite; en partidas largas puede bajar su velocidad.", {}, {"Revisa el enfriamiento del CPU."},
                 false);
  }

  // Either sensor is enough. A hot spot from 100 °C or a card temperature from 87 °C opens the
  // finding; 105 or 90 makes it red. The sensor that is missing is written as a dash.
  const bool gpu_hot = (hot && *hot >= 100) || (gpu && *gpu >= 87);
  if (gpu_hot) {
    const bool red = (hot && *hot >= 105) || (gpu && *gpu >= 90);
    verdict_item(out, red ? "red" : "yellow", "Temperatura",
                 fill("GPU caliente ({} °C, hot spot {} °C)", {fixed_or_dash(gpu, 0), fixed_or_dash(hot, 0)}),
                 "La tarjeta puede reducir su reloj para protegerse.",
                 {"Polvo, ventiladores lentos o gabinete sin flujo de aire."},
                 {"Limpia la tarjeta, sube la curva de ventiladores o mejora el flujo del gabinete."}, true);
  } else if (gpu && cpu && *cpu < 88) {
    // Needs both temperatures, because the sentence quotes both. With one of them missing, no
    // statement is made.
    out.good.push_back(fill("Temperaturas bien: CPU {} °C y GPU {} °C como máximo.", {fixed(*cpu, 0), fixed(*gpu, 0)}));
  }

  std::vector<std::string> limited;
  if (events.is_array()) {
    for (const auto& e : events) {
      const Json& text = at(e, "text");
      if (text.is_string() && text.get_ref<const std::string&>().find("GPU limitando") != std::string::npos)
        limited.push_back(text.get<std::string>());
    }
  }
  // unique() drops just neighbouring repeats, so the texts have to be sorted first. An event that
  // was logged many times is then quoted once.
  std::sort(limited.begin(), limited.end());
  limited.erase(std::unique(limited.begin(), limited.end()), limited.end());
  if (!limited.empty())
    verdict_item(out, "yellow", "Temperatura", "La GPU limitó su reloj durante la captura", join(limited, "; ") + ".",
                 {"Límite de potencia, de voltaje o de temperatura de la tarjeta."},
                 {"Revisa temperaturas y el modo de energía del panel de la GPU."}, true);

  // A reading of 0 counts as no reading. With a known card memory one of two results follows: from
  // 94 % the red finding, below that a good line with the same figures.
  if (truthy(vram) && has_vram_total) {
    if (*vram >= 0.94 * vram_total)
      verdict_item(out, "red", "Memoria", fill("VRAM casi llena ({} de {} GB)", {fixed(*vram, 1), fixed(vram_total, 0)}),
                   "Cuando se llena, el juego mueve texturas a la RAM y aparecen tirones.", {},
                   {"Baja la calidad de texturas o el «Objetivo de uso de VRAM» (0.70–0.80)."}, true);
    else
      out.good.push_back(fill("VRAM con margen ({} de {} GB).", {fixed(*vram, 1), fixed(vram_total, 0)}));
  }

  if (ram && *ram >= 90)
    verdict_item(out, "yellow", "Memoria", fill("RAM del sistema al {} %", {fixed(*ram, 0)}),
                 "Windows empieza a usar el disco como memoria.", {}, {"Cierra programas abiertos o amplía la RAM."}, true);
}

void network_findings(VerdictFindings& out, const Json& sensor_stats) {
  const auto srv = number_at(at(sensor_stats, "srv_ping"), "avg");
  const auto ping = number_at(at(sensor_stats, "ping"), "avg");
  const auto jitter = number_at(at(sensor_stats, "jitter"), "avg");
  const auto loss = number_at(at(sensor_stats, "loss"), "max");
  // A ping is the minimum for this section: without one, loss and jitter are not reported either.
  // The game server's ping is preferred to the general one because it is closer to what the player
  // feels.
  if (!srv && !ping) return;
  const double lat = srv ? *srv : *ping;

  // Each measure that passes its own limit adds a phrase, and one is enough for the finding. Loss
  // is judged by its worst value, jitter and ping by their averages, so a single ping spike does
  // not count.
  std::vector<std::string> problems;
  if (loss && *loss > 1) problems.push_back(fill("pérdida de paquetes de hasta {} %", {fixed(*loss, 0)}));
  if (jitter && *jitter > 6) problems.push_back(fill("jitter de {} ms", {fixed(*jitter, 0)}));
  if (lat > 80) problems.push_back(fill(srv ? "ping de {} ms al servidor" : "ping de {} ms", {fixed(lat, 0)}));
  if (problems.empty()) {
    std::string text = fill("Red estable: ping {} ms", {fixed(lat, 0)});
    if (jitter) text += fill(", jitter {} ms", {fixed(*jitter, 1)});
    out.good.push_back(text + ".");
    return;
  }
  // Loss above 3 % or a latency above 120 ms is felt in every fight.
  const bool red = (loss && *loss > 3) || lat > 120;
  verdict_item(out, red ? "red" : "yellow", "Red", fill("Conexión inestable: {}", {join(problems, ", ")}),
               "No afecta los FPS, pero se siente como saltos de jugadores (rubber banding), balas que no registran o "
               "retraso al disparar.",
               {"Wi-Fi, saturación de la red de casa (descargas, streaming) o un servidor lejano."},
               {"Usa cable Ethernet.", "Pausa descargas y transmisiones en otros equipos.",
                "Si el servidor está lejos, cambia la región de matchmaking (en Battle.net / Steam)."},
               true);
}

// ---- input lag and the render queue ------------------------------------------------------------

void latency_findings(const VerdictContext& c, const VerdictShared& s, const LimitOutcome& limit, VerdictFindings& out) {
  // Compares the measured latency with what the frame rate lets one expect, then collects reasons
  // from settings and present modes. The fixes depend on each other, so the order of the blocks
  // matters. The render delay at the end is judged separately.
  std::size_t samples = 0;
  const auto sample_mean = mean_of_present(c.il, samples);
  const auto stated_mean = truthy_number_at(c.stats, "il_avg");
  const auto il_p99 = truthy_number_at(c.stats, "il_p99");
  const double ft_ref = truthy_number_at(c.stats, "ft_avg").value_or(s.ft_median);
  // The expected latency is two average frames plus 4 ms: about 18 ms for frames of 7 ms. A slow
  // game is therefore not blamed on a setting for delay that its frame rate explains.
  const double expected_lag = 2 * ft_ref + 4;
  const auto latency_avg = truthy_number_at(c.record, "latency_avg");

  if (samples > 0) {
    // The stored average wins over the one computed from the frames. The computed one exists here,
    // since there was at least one sample.
    const double il_mean = stated_mean ? *stated_mean : *sample_mean;
    std::string extra;
    // The full chain from control to monitor is added when both outer parts are known. The sum
    // uses the same mean as the rest of the text.
    const Json& lag_extra = at(c.ctx, "lag_extra");
    const auto device = number_at(lag_extra, "device"), display = number_at(lag_extra, "display");
    if (lag_extra.is_object() && device && display)
      extra = fill(" Input lag completo ≈ {} ms (control {} + PC {} + monitor {}).",
                   {fixed(*device + il_mean + *display, 1), fixed(*device, 1), fixed(il_mean, 1), fixed(*display, 1)});

    std::vector<std::string> causes, fixes;
    bool sure = false;
    if (c.framegen_setting && !is_off_word(setting_text(*c.framegen_setting))) {
      causes.push_back(fill("La generación de cuadros está activada ({}): retiene un cuadro real para inventar el intermedio.",
                            {setting_text(*c.framegen_setting)}));
      fixes.push_back("Apaga la generación de cuadros en partidas competitivas.");
      sure = true;
    }
    if (c.vsync_on) {
      causes.push_back("V-Sync activado: el cuadro espera al refresco del monitor.");
      fixes.push_back("Desactiva V-Sync; con G-SYNC/FreeSync usa un límite 3 FPS bajo tus Hz.");
      sure = true;
    }
    bool no_reducer;
    // Decides whether a latency reducer is known to be off. A recorded Anti-Lag value must read as
    // off and Reflex must not be on; an empty one leaves the answer to Reflex. If neither setting
    // was recorded the result is false, so nothing is claimed about unknown settings.
    if (c.antilag && norvane::json_truthy(*c.antilag))
      no_reducer = is_off_word(setting_text(*c.antilag)) && !c.reflex_on;
    else if (c.antilag)
      no_reducer = !c.reflex_on;
    else
      no_reducer = c.reflex && !c.reflex_on;
    if (no_reducer) {
      causes.push_back("Reflex / Anti-Lag está apagado: se forma una cola de cuadros entre CPU y GPU.");
      fixes.push_back(c.latency_tip);
      sure = true;
    }
    // A full card alone is not enough: the latency must also exceed the expected value, and Boost
    // must not be on. This reason is inferred and not read from a setting, so it does not set
    // `sure`.
    if (limit.gpu_bound_pct && *limit.gpu_bound_pct >= 80 && il_mean > expected_lag && !c.reflex_boost) {
      causes.push_back("La GPU va al 99 %: los cuadros hacen fila antes de dibujarse.");
      // If the reducer tip is already in the list, from the block above, it is not repeated and a
      // frame cap is offered as a second way. Otherwise the tip itself is added.
      if (std::find(fixes.begin(), fixes.end(), c.latency_tip) != fixes.end()) {
        // No cap under a playable rate: then the reducer's fix above is the one that holds.
        if (!truthy(s.fps_avg) || 0.95 * *s.fps_avg >= kPlayableFps)
          fixes.push_back(fill("O limita los FPS a ~{} para que la GPU no se sature.",
                               {truthy(s.fps_avg) ? fixed(0.95 * *s.fps_avg, 0) : std::string(kDash)}));
      } else {
        fixes.push_back(c.latency_tip);
      }
    }
    if (const Json& modes = at(c.record, "present_modes"); modes.is_object()) {
      // Adds up the numbers recorded per present mode and the part that went through the Windows
      // compositor. The second name test matters: "Composed: Flip" counts, while "Hardware
      // Composed: Independent Flip" does not, as it bypasses the compositor.
      double total = 0, composed = 0;
      for (auto it = modes.begin(); it != modes.end(); ++it) {
        if (!it.value().is_number()) continue;
        const double v = it.value().get<double>();
        total += v;
        const std::string key = norvane::uni_lower_text(it.key());
        if (key.find("composed") != std::string::npos && key.find("independent") == std::string::npos) composed += v;
      }
      // Avoids dividing zero by zero when no mode has a count; the share then becomes 0 and
      // nothing is reported.
      if (total == 0) total = 1;
      if (composed / total > 0.2) {
        causes.push_back(fill("El {} % de los cuadros pasó por el compositor de Windows (modo «Composed»): suma un cuadro de "
                              "retraso.",
                              {fixed(composed / total * 100, 0)}));
        fixes.push_back("Usa pantalla completa exclusiva y cierra superposiciones que se dibujan encima del juego.");
        sure = true;
      }
    }

    // Above 45 ms it is red and above 28 ms yellow, whatever the cause. Below that, a latency
    // above the expected value becomes yellow when a cause was found. High for its frame rate but
    // without a cause, it stays green.
    const char* level = il_mean > 45                                  ? "red"
                        : il_mean > 28                                ? "yellow"
                        : !causes.empty() && il_mean > expected_lag ? "yellow"
                                                                      : "green";
    // A green level with a cause still becomes a finding, so that a setting such as V-Sync is
    // mentioned even when the latency is low.
    if (std::string_view(level) == "green" && causes.empty()) {
      out.good.push_back(fill("PC Latency baja: {} ms en promedio.{}", {fixed(il_mean, 1), extra}));
    } else {
      // The general texts fill in when the latency is high and none of the checks found a reason.
      if (causes.empty()) causes.push_back("FPS bajos: cada cuadro tarda más en prepararse.");
      if (fixes.empty()) fixes.push_back("Subir los FPS mínimos reduce el input lag directamente.");
      std::string detail = fill("Para {} FPS lo esperable es ~{} ms. ", {fixed_or_dash(s.fps_avg, 0), fixed(expected_lag, 0)});
      if (il_p99) detail += fill("El 1 % peor llegó a {} ms.", {fixed(*il_p99, 0)});
      detail += extra;
      verdict_item(out, level, "Input lag", fill("PC Latency promedio de {} ms", {fixed(il_mean, 1)}), std::move(detail),
                   std::move(causes), std::move(fixes), sure);
    }

    // The slowest 1 % must exceed both 2.2 times the mean and the mean plus 25 ms. For a mean of
    // 15 ms the edge is 40, for 30 ms it is 66. The fixed margin keeps tiny latencies from being
    // flagged for small swings.
    if (il_p99 && il_mean != 0 && *il_p99 > std::max(2.2 * il_mean, il_mean + 25))
      verdict_item(out, "yellow", "Input lag", "Picos de PC Latency",
                   fill("Normalmente {} ms, pero el 1 % peor llega a {} ms: se siente como respuesta tardía en momentos "
                        "puntuales.",
                        {fixed(il_mean, 0), fixed(*il_p99, 0)}),
                   {"Suelen coincidir con los tirones de arriba (un cuadro retrasado retrasa tu entrada)."},
                   {"Corrige los tirones; activa Reflex/Anti-Lag para que la cola no crezca."}, false);
  }

  // Stands outside the block above because it needs no per-frame latency samples. A reference
  // frame time of 0 is excluded because it is the divisor in the next line.
  if (!latency_avg || ft_ref == 0) return;
  const double frames = *latency_avg / ft_ref;
  // With frames of 7 ms the edge is 2.5 × 7 + 6 = 23.5 ms. The fixed 6 ms keep very short frames
  // from failing over a few milliseconds.
  if (*latency_avg > 2.5 * ft_ref + 6)
    verdict_item(out, "yellow", "Render", fill("Retraso de render alto ({} ms)", {fixed(*latency_avg, 1)}),
                 fill("Desde que el juego empieza un cuadro hasta que sale a pantalla pasan {} ms, más de {} cuadros: hay "
                      "cuadros esperando en fila.",
                      {fixed(*latency_avg, 1), fixed(frames, 1)}),
                 {"Cola de cuadros por GPU saturada o sincronización vertical."},
                 {c.latency_tip, "Desactiva V-Sync y la generación de cuadros.",
                  "Un límite de FPS ligeramente bajo lo que da tu GPU vacía la fila."},
                 false);
  else
    out.good.push_back(
        fill("Retraso de render normal ({} ms ≈ {} cuadros).", {fixed(*latency_avg, 1), fixed(frames, 1)}));
}

// ---- programs in the background -----------------------------------------------------------------

namespace {

// One program, collected by name over the whole capture. cpu_sum and mem_peak grow while the
// samples are read; avg is filled afterwards, when the number of samples is known, and must not be
// used for sorting before that.
struct BackgroundRow {
  std::string name;
  double cpu_sum = 0;
  double mem_peak = 0;
  double avg = 0;
};

// A number as the value of its one-decimal text; null when not finite.
Json one_decimal(double v) {
  if (!std::isfinite(v)) return nullptr;
  // Goes through the written text so that the stored number is the one a screen would print with
  // one decimal. If the text cannot be read back, the unrounded value is kept.
  return parse_number_text(fixed(v, 1)).value_or(v);
}

}  // namespace

Json background_findings(const VerdictContext& c, const LimitOutcome& limit, VerdictFindings& out) {
  // Reads two things from each sample: the total load of other programs, and the list of the
  // busiest ones. The totals decide whether there is a problem, the list puts names to it. The
  // block returned also feeds the hardware verdict.
  std::vector<double> bg;
  std::vector<BackgroundRow> rows;
  std::size_t top_samples = 0;
  for (const auto& sample : c.sensors) {
    if (const auto v = number_at(sample, "bg_cpu")) bg.push_back(*v);
    const Json& top = at(sample, "bg_top");
    // Counted before the list is looked at, because this number is the divisor for the averages
    // below.
    if (norvane::json_truthy(top)) ++top_samples;
    if (!top.is_array()) continue;
    for (const auto& e : top) {
      // An entry is a list of name, processor share and memory, and missing parts count as 0.
      // Anything else is still added, under the text of a null value, instead of stopping the
      // count.
      const bool entry = e.is_array() && !e.empty();
      const std::string name = py_str(entry ? e[0] : null_json());
      const double cpu = entry && e.size() > 1 ? number(e[1]).value_or(0.0) : 0.0;
      const double mem = entry && e.size() > 2 ? number(e[2]).value_or(0.0) : 0.0;
      auto row = std::find_if(rows.begin(), rows.end(), [&](const BackgroundRow& r) { return r.name == name; });
      if (row == rows.end()) {
        rows.push_back({name, 0, std::max(mem, 0.0)});
        // push_back may move the rows to new memory, which makes the old iterator invalid, so it
        // is set again to the row just added.
        row = rows.end() - 1;
      }
      row->cpu_sum += cpu;
      row->mem_peak = std::max(row->mem_peak, mem);
    }
  }
  // Without a single load reading there is no block and no finding, and the verdict then carries
  // null for it.
  if (bg.empty()) return nullptr;

  double sum = 0, bg_max = bg.front();
  for (double v : bg) sum += v, bg_max = std::max(bg_max, v);
  const double bg_avg = sum / static_cast<double>(bg.size());
  // Divides by the number of samples with a list and not by those in which the program appears. A
  // program with 10 % in 2 of 10 samples averages 2 %. The floor of 1 avoids a division by zero.
  const double per = static_cast<double>(std::max<std::size_t>(top_samples, 1));
  for (auto& r : rows) r.avg = r.cpu_sum / per;
  // Rows whose figure is not a number go last, in their order.
  const auto by = [](double BackgroundRow::*field) {
    return [field](const BackgroundRow& a, const BackgroundRow& b) {
      // A value that is not a number compares false with everything, which would break the strict
      // order stable_sort relies on. This line gives such rows a fixed place behind the others.
      if (std::isnan(a.*field) || std::isnan(b.*field)) return !std::isnan(a.*field) && std::isnan(b.*field);
      return a.*field > b.*field;
    };
  };
  std::stable_sort(rows.begin(), rows.end(), by(&BackgroundRow::avg));
  std::vector<BackgroundRow> top, ram_top;
  // The rows are sorted by average, so the first four that reach 0.5 % are also the four largest.
  for (const auto& r : rows)
    if (top.size() < 4 && r.avg >= 0.5) top.push_back(r);
  for (const auto& r : rows)
    if (r.mem_peak >= 400) ram_top.push_back(r);
  // Sorted again by peak memory, since the list still has the processor order. The cut to three
  // comes after the sort, so it keeps the largest.
  std::stable_sort(ram_top.begin(), ram_top.end(), by(&BackgroundRow::mem_peak));
  if (ram_top.size() > 3) ram_top.resize(3);
  // Needs an unsettled limit: under a frame cap a card that is seldom full is normal and does not
  // point to the processor.
  const bool cpu_limited = !limit.limit_settled && limit.gpu_bound_pct && *limit.gpu_bound_pct <= 50;
  const auto ram_avg = number_at(at(c.sensor_stats, "ram_pct"), "avg");

  Json block = Json::object();
  block["avg"] = one_decimal(bg_avg);
  block["max"] = one_decimal(bg_max);
  Json top_json = Json::array(), ram_json = Json::array();
  for (const auto& r : top) top_json.push_back(Json::array({r.name, one_decimal(r.avg)}));
  // Memory is stored as a whole number, and the conversion saturates, so an absurdly large reading
  // cannot overflow the integer.
  for (const auto& r : ram_top) ram_json.push_back(Json::array({r.name, norvane::saturate_i64(norvane::round_half_even(r.mem_peak))}));
  block["top"] = std::move(top_json);
  block["ram_top"] = std::move(ram_json);
  block["cpu_limited"] = cpu_limited;

  // Both must be low, the average under 6 % and the highest peak under 20 %. A short burst of 25 %
  // therefore leads to the finding even when the average is small.
  if (bg_avg < 6 && bg_max < 20) {
    out.good.push_back(
        fill("Poco uso en segundo plano: otros programas usaron {} % del CPU en promedio.", {fixed(bg_avg, 0)}));
  } else {
    std::string detail = fill("En promedio {} % del procesador (picos de {} %) se fue a programas que no son el juego",
                              {fixed(bg_avg, 0), fixed(bg_max, 0)});
    std::vector<std::string> named, first_two;
    for (const auto& r : top) named.push_back(fill("{} ({} %)", {r.name, fixed(r.avg, 1)}));
    // The advice names the two busiest programs at most. If none reached the top list, the bracket
    // is left out altogether.
    for (std::size_t k = 0; k < top.size() && k < 2; ++k) first_two.push_back(top[k].name);
    if (!named.empty()) detail += fill(": {}", {join(named, ", ")});
    detail += ".";
    detail += cpu_limited ? " Como en esta captura el procesador era el límite, eso te quitó FPS y estabilidad."
                          : " La tarjeta gráfica era el límite, así que el impacto en FPS fue pequeño; sí puede causar "
                            "tirones puntuales.";
    // Yellow from an average of 12 %, or at any value that got this far when the processor was the
    // limit, because the load then costs frames directly.
    verdict_item(out, bg_avg >= 12 || cpu_limited ? "yellow" : "gray", "Segundo plano",
                 fill("Otros programas usaron {} % del CPU mientras jugabas", {fixed(bg_avg, 0)}), std::move(detail),
                 {"Programas abiertos o en segundo plano compitiendo por el procesador con KQ."},
                 {fill("Cierra lo que no uses al jugar{}.",
                       {first_two.empty() ? std::string() : fill(" (sobre todo {})", {join(first_two, ", ")})}),
                  "En «Windows», el botón «Recomendado» quita apps al iniciar, telemetría y servicios que no usas, y "
                  "«Pausar mientras juegas» detiene Windows Update y el indexador durante la partida."},
                 true);
  }

  // High memory use is reported when there is at least one large program to name. The division by
  // 1024 turns the peak into the GB shown.
  if (ram_avg && *ram_avg >= 80 && !ram_top.empty()) {
    std::vector<std::string> named;
    for (const auto& r : ram_top) named.push_back(fill("{} ({} GB)", {r.name, fixed(r.mem_peak / 1024, 1)}));
    verdict_item(out, "yellow", "Segundo plano", fill("La RAM estuvo al {} % en promedio", {fixed(*ram_avg, 0)}),
                 fill("Además de KQ, estos programas ocupaban memoria: {}.", {join(named, ", ")}),
                 {"Con la RAM casi llena Windows mueve memoria al disco y aparecen tirones."},
                 {"Cierra los programas que más memoria usan antes de jugar (navegadores con muchas pestañas sobre "
                  "todo)."},
                 true);
  }
  return block;
}

// ---- hardware ---------------------------------------------------------------------------------

const HardwareAdvisor& hardware_advisor() {
  // Bundles the score tables and the platform advice behind four functions. hardware_verdict
  // receives them as a parameter, so it can run with other tables without a change to its rules.
  static const HardwareAdvisor advisor{
      [](std::string_view cpu) { return score_by_name(cpu_score_table(), cpu); },
      [](std::string_view gpu, std::optional<double> vram_gb) { return score_by_name(gpu_score_table(), gpu, vram_gb); },
      [](std::string_view cpu) { return cpu_family(cpu); },
      [](const std::optional<std::string>& platform, double score) { return cpu_upgrade_advice(platform, score); }};
  return advisor;
}

namespace {

struct CardCandidate {
  const char* name;
  double score;
};
// Both lists must stay sorted by rising score: suggested_card takes the first card that is fast
// enough, which is the weakest that will do just as long as the order holds.
constexpr CardCandidate kNvidiaCards[] = {{"RTX 5060", 35.8},  {"RTX 5060 Ti 16 GB", 43.9}, {"RTX 5070", 57.6},
                                          {"RTX 5070 Ti", 69.8}, {"RTX 5080", 76.7},          {"RTX 5090", 100}};
constexpr CardCandidate kAmdCards[] = {{"RX 9060 XT 16 GB", 40.2}, {"RX 9070", 62.1}, {"RX 9070 XT", 69.7},
                                       {"RTX 5080", 76.7},         {"RTX 5090", 100}};

// The first current card that would keep the frame rate above 172 with this processor at the
// capture's resolution and render scale, by the frame-time model of the reference card.
std::optional<std::string> suggested_card(const Json& ctx, std::optional<double> cpu_score) {
  // Without a resolution or a processor score the model has nothing to work with and no card is
  // named. The caller then uses a general sentence.
  const auto w = number_at(at(ctx, "display"), "w");
  if (!truthy(w) || !cpu_score) return std::nullopt;
  const double h = number_at(at(ctx, "display"), "h").value_or(0.0);
  const auto scale_value = number_at(at(ctx, "render"), "scale");
  const double scale = truthy(scale_value) ? *scale_value : 100.0;
  const double mp = *w * h / 1e6;
  // The frame time of the card with score 69.8, in ms, from the megapixels and the squared render
  // scale. For 2560 × 1440 (3.69 megapixels) at scale 100 it is 3.21 + 1.45 + 0.44, about 5.10 ms.
  // Below 100 a further cost per megapixel is added.
  double base = 3.21 + 0.392 * mp * (scale / 100) * (scale / 100) + 0.12 * mp;
  if (scale < 100) base += 0.058 * mp;
  const double cpu_ms = 1000 / (309 * std::pow(*cpu_score / 97, 0.9));
  const bool radeon = lower_text(at(ctx, "gpu")).find("radeon") != std::string::npos;
  const auto pick = [&](const auto& list) -> std::optional<std::string> {
    for (const auto& card : list) {
      // Scales that time to the candidate: a score above 69.8 shortens it, a lower one lengthens
      // it, with the exponent 0.6 making the change smaller than the difference in score.
      const double gpu_ms = base * std::pow(69.8 / card.score, 0.6);
      // The eighth-power sum stays close to the slower of the two and rises a little when they are
      // alike. With the 5.10 ms base and a processor score of 97 (3.24 ms), the RTX 5060 Ti
      // reaches about 148 FPS and fails, the RTX 5070 about 175 and is chosen.
      const double frame = std::pow(std::pow(cpu_ms, 8) + std::pow(gpu_ms, 8), 1.0 / 8);
      if (norvane::round_half_even(1000 / frame) > 172) return card.name;
    }
    // Even the strongest card stays under the mark, for instance because the processor's time
    // alone is too long. No name is better than one that would not help.
    return std::nullopt;
  };
  return radeon ? pick(kAmdCards) : pick(kNvidiaCards);
}

Json hardware_item(std::string_view level, std::string title, std::string text, std::string upgrade) {
  Json item = Json::object();
  item["level"] = std::string(level);
  item["title"] = std::move(title);
  item["text"] = std::move(text);
  item["upgrade"] = std::move(upgrade);
  return item;
}

}  // namespace

Json hardware_verdict(const HardwareInputs& in, const HardwareAdvisor& advisor) {
  // Turns the measured figures into advice on parts, from the processor to the cooling. Missing
  // data switch the rule concerned off. Apart from the first two rules, which exclude each other,
  // several items can appear at once.
  Json items = Json::array();
  // With an unknown refresh rate the cap is set so high that the test for an already full frame
  // rate hardly ever holds the advice back.
  const double cap = in.hz.value_or(999.0);
  const Json& cpu_name = at(in.ctx, "cpu");
  const Json& gpu_name = at(in.ctx, "gpu");
  const std::string cpu_text = cpu_name.is_string() ? cpu_name.get<std::string>() : "";
  const std::string gpu_text = gpu_name.is_string() ? gpu_name.get<std::string>() : "";
  const auto cpu_score = advisor.cpu_score(cpu_text);
  const auto gpu_score = advisor.gpu_score(gpu_text, in.vram_total);
  const Json& ram_value = at(in.ctx, "ram");
  // An empty object stands in when the memory details are missing, so the lookups below find
  // nothing. `type` is a reference into this copy, which therefore has to live as long as it is
  // used.
  const Json ram = norvane::json_truthy(ram_value) ? ram_value : Json::object();
  const auto gb = number_at(ram, "gb"), modules = number_at(ram, "modules"), speed = number_at(ram, "speed");
  const Json& type = at(ram, "type");
  const auto ram_max = number_at(at(in.sensor_stats, "ram_pct"), "max");
  const auto ram_avg = number_at(at(in.sensor_stats, "ram_pct"), "avg");
  const auto& bound = in.gpu_bound_pct;
  const bool background = norvane::json_truthy(in.background);

  // 1. The processor holds the card back.
  if (bound && in.fps_avg && !in.limit_settled && *bound <= 35 && *in.fps_avg < 0.97 * cap) {
    const double wait = 100 - *bound;
    std::string text = fill("La tarjeta gráfica estuvo esperando al procesador en el {} % de los cuadros: tu GPU podría dar "
                            "más FPS",
                            {fixed(wait, 0)});
    // The measured potential is quoted when it lies more than 10 % above the average, otherwise
    // the figure would weaken the sentence.
    if (in.gpu_alone_fps && *in.gpu_alone_fps > 1.1 * *in.fps_avg)
      text += fill(" (≈ {} FPS según lo medido)", {fixed(*in.gpu_alone_fps, 0)});
    text += " con un procesador más rápido.";
    // The edge of 6 % is the one below which background_findings speaks of little use, so the two
    // texts do not contradict each other on the average.
    if (const auto bg_avg = number_at(in.background, "avg"); background && bg_avg && *bg_avg >= 6)
      text += fill(" Antes de cambiar hardware, libera el CPU: otros programas usaron {} % durante la captura.",
                   {fixed(*bg_avg, 0)});
    // From a score of 95 no upgrade is proposed, because a faster part would hardly change the
    // result. An unknown score is passed on as 0.
    std::string upgrade =
        cpu_score && *cpu_score >= 95
            ? std::string("Tu procesador ya es de lo más rápido para juegos: el límite es el propio motor de KQ. Revisa "
                          "RendererWorkerCount y la RAM (velocidad y doble canal).")
            : fill("Mejora con más impacto: {}.", {advisor.upgrade_advice(advisor.cpu_platform(cpu_text), cpu_score.value_or(0.0))});
    // Red needs a waiting card in at least 80 % of the frames and a known score below 80. With an
    // unknown processor the item stays yellow.
    items.push_back(hardware_item(wait >= 80 && cpu_score && *cpu_score < 80 ? "red" : "yellow",
                                  "El procesador se queda corto para tu tarjeta gráfica", std::move(text),
                                  std::move(upgrade)));
  }

  // 2. The card is the limit.
  if (items.empty() && bound && in.fps_avg && gpu_score && *bound >= 85 && *in.fps_avg < 0.95 * std::min(cap, 150.0) &&
      *gpu_score < 95) {
    // The model demands more than 172 FPS, so the card it names has a margin over the 150 FPS
    // promised in the text.
    const auto card = suggested_card(in.ctx, cpu_score);
    items.push_back(hardware_item(
        "yellow", "La tarjeta gráfica es el límite",
        fill("La GPU fue el límite en el {} % de los cuadros y el promedio quedó en {} FPS. Bajar sombras/efectos o usar un "
             "modo de DLSS/FSR más rápido es lo primero.",
             {fixed(*bound, 0), fixed(*in.fps_avg, 0)}),
        card ? fill("Para 150 FPS estables con tu resolución y escalado: una {} o similar.", {*card})
             : std::string("Una tarjeta de gama más alta daría más FPS con estos ajustes.")));
  }

  // 3. Single channel.
  if (modules && *modules == 1)
    items.push_back(hardware_item("red", "La RAM trabaja en canal sencillo",
                                  "Con un solo módulo la memoria tiene la mitad de ancho de banda: KQ pierde muchos FPS y "
                                  "estabilidad, sobre todo si el procesador es el límite.",
                                  "Agrega un segundo módulo igual (misma capacidad y velocidad) para activar doble canal."));

  // 4. Memory running short, or only 16 GB.
  const bool small_ram = !gb || *gb == 0 || *gb <= 16;
  // A peak of 90 % or an average of 85 % is enough. The milder note on 16 GB is its alternative,
  // so memory size is not mentioned twice.
  if ((ram_max && *ram_max >= 90) || (ram_avg && *ram_avg >= 85)) {
    std::string text = fill("La RAM llegó al {} % (promedio {} %): Windows empieza a usar el disco como memoria y aparecen "
                            "tirones.",
                            {fixed_or_dash(ram_max, 0), fixed_or_dash(ram_avg, 0)});
    if (background && norvane::json_truthy(at(in.background, "ram_top")))
      text += " Revisa también los programas en segundo plano.";
    items.push_back(hardware_item(ram_max && *ram_max >= 95 ? "red" : "yellow", "La memoria RAM se queda corta",
                                  std::move(text),
                                  small_ram ? "Amplía a 32 GB (2 × 16 GB)." : "Amplía la RAM o cierra programas pesados al jugar."));
  } else if (gb && *gb != 0 && *gb <= 16 && bound && *bound <= 50) {
    items.push_back(hardware_item("gray", "16 GB de RAM es el mínimo",
                                  "KQ con Discord y un navegador abierto ronda 14–16 GB: con 16 GB vas justo.",
                                  "32 GB es lo ideal hoy para KQ."));
  }

  // 5. Memory at base speed.
  if (type.is_string() && speed && *speed != 0 && bound && *bound <= 50) {
    // DDR5 counts as slow below 5600 and DDR4 below 3000; other types have no rule here. The item
    // also needs a card at its limit in no more than half of the frames, as memory speed matters
    // most when the processor sets the pace.
    const auto& t = type.get_ref<const std::string&>();
    if ((t == "DDR5" && *speed < 5600) || (t == "DDR4" && *speed < 3000))
      items.push_back(hardware_item("yellow", "La RAM corre a velocidad base",
                                    fill("Tu memoria trabaja a {} MT/s y el procesador es el límite: la velocidad de la RAM "
                                         "influye directamente en los FPS cuando limita el CPU.",
                                         {py_str(at(ram, "speed"))}),
                                    "Sin comprar nada: activa XMP/EXPO en la BIOS (guía en Optimización)."));
  }

  // 6. Video memory full.
  const auto vram = number_at(at(in.sensor_stats, "vram_gb"), "max");
  // Unlike the similar finding in thermal_findings, this one looks ahead to a future card. The
  // share of 94 % is the same in both, so they appear together.
  if (truthy(vram) && in.vram_total && *vram >= 0.94 * *in.vram_total)
    items.push_back(hardware_item("yellow", fill("La VRAM ({} GB) se llena con estos ajustes", {fixed(*in.vram_total, 0)}),
                                  fill("Se usaron {} de {} GB: cuando se llena, el juego mueve texturas a la RAM y aparecen "
                                       "tirones.",
                                       {fixed(*vram, 1), fixed(*in.vram_total, 0)}),
                                  "Baja la calidad de texturas; a futuro, una tarjeta con 16 GB de VRAM o más."));

  // 7. Cooling; a zero hot spot stands for none, the card temperature takes its place.
  const auto cpu_temp = number_at(at(in.sensor_stats, "cpu_temp"), "max");
  const auto hot = number_at(at(in.sensor_stats, "gpu_hotspot"), "max");
  const auto card_temp = truthy(hot) ? hot : number_at(at(in.sensor_stats, "gpu_temp"), "max");
  if ((cpu_temp && *cpu_temp >= 95) || (card_temp && *card_temp >= 105))
    items.push_back(hardware_item("red", "El enfriamiento limita el rendimiento",
                                  "Las temperaturas llegaron al punto en que el hardware baja su velocidad para protegerse.",
                                  "Mejor disipador o flujo de aire en el gabinete; revisa polvo y pasta térmica."));
  return items;
}

// ---- the verdict ------------------------------------------------------------------------------

std::string lowercase_first(std::string_view text) {
  if (text.empty()) return {};
  // Decodes one whole character instead of one byte, so that a title starting with an accented
  // letter is changed correctly. `i` ends up behind it, and the rest of the text is appended as it
  // was.
  std::size_t i = 0;
  const char32_t first = norvane::next_utf8_char(text, i);
  return norvane::u32_to_utf8(norvane::uni_to_lower(first)) + std::string(text.substr(i));
}

namespace {

// Both stutter counts of the summary, each under its own name and rule: the statistics' count (the
// capture page's "Tirones" tile) and how many of those are noticeable; nothing without a stutter.
std::string stutter_counts_text(const VerdictShared& s) {
  if (s.counted == 0) return {};
  const std::string m = count_text(s.counted), over = frame_ms(s.counted_threshold);
  const std::string from = frame_ms(s.stutter_threshold);
  // Each noticeable stutter is also a counted one, because max(4 × median, 50) lies above the
  // lower threshold for any median. So n does not exceed s.counted; what is left over are smaller
  // stutters and loading pauses.
  const std::size_t n = s.stutters.size();
  if (s.counted == 1)
    return fill(n == 1 ? "Tirones: {} cuadro de más de {} ms, notorio ({} ms o más). "
                       : "Tirones: {} cuadro de más de {} ms, no notorio ({} ms o más). ",
                {m, over, from});
  // None and all get sentences of their own, as "0 de ellos" or a repeated number would read
  // oddly. The mixed case that follows needs singular and plural for the second count.
  if (n == 0) return fill("Tirones: {} cuadros de más de {} ms, ninguno notorio ({} ms o más). ", {m, over, from});
  if (n == s.counted) return fill("Tirones: {} cuadros de más de {} ms, todos notorios ({} ms o más). ", {m, over, from});
  return fill(n == 1 ? "Tirones: {} cuadros de más de {} ms, {} de ellos notorio ({} ms o más). "
                     : "Tirones: {} cuadros de más de {} ms, {} de ellos notorios ({} ms o más). ",
              {m, over, count_text(n), from});
}

}  // namespace

Json build_verdict(const Json& capture) {
  // Reads the record once and passes the same context to each section. The sections add to one
  // findings object; ordering, level and summary come after the last of them has run.
  const VerdictContext c = read_verdict_context(capture);
  VerdictFindings f;
  Json verdict = Json::object();

  // Frame statistics over so few frames would mean nothing, so just the sensor and network
  // sections run. This short form has no "hardware", "background" or "micro" member, which readers
  // of the verdict must allow for.
  if (c.ft.size() < kMinFrames) {
    thermal_findings(f, c.sensor_stats, c.events, c.has_vram_total, c.vram_total);
    network_findings(f, c.sensor_stats);
    verdict["level"] = worst_level(f.findings);
    verdict["title"] = "Captura sin cuadros";
    verdict["text"] = "No hay datos de FPS (KQ no estaba abierto o PresentMon no capturó). El análisis se limita a "
                      "temperaturas, memoria y red.";
    verdict["findings"] = order_findings(std::move(f.findings));
    verdict["good"] = good_array(f.good);
    return verdict;
  }

  const VerdictShared s = compute_verdict_shared(c);
  stutter_findings(c, s, f);
  // Has to run before the latency, background and hardware sections, as all three read its
  // outcome.
  const LimitOutcome limit = pace_and_limit_findings(c, s, f);
  latency_findings(c, s, limit, f);
  thermal_findings(f, c.sensor_stats, c.events, c.has_vram_total, c.vram_total);
  network_findings(f, c.sensor_stats);
  const Json background = background_findings(c, limit, f);
  HardwareInputs hw;
  hw.ctx = c.ctx;
  hw.sensor_stats = c.sensor_stats;
  hw.gpu_bound_pct = limit.gpu_bound_pct;
  hw.limit_settled = limit.limit_settled;
  // Values of 0 are left unset here, so the hardware rules can test for presence alone and do not
  // need their own check against zero.
  if (truthy(s.fps_avg)) hw.fps_avg = s.fps_avg;
  if (c.hz_ok) hw.hz = c.hz;
  hw.gpu_alone_fps = limit.gpu_fps_shown;
  if (c.has_vram_total) hw.vram_total = c.vram_total;
  hw.background = background;
  const Json hardware = hardware_verdict(hw);

  // Taken before the findings are moved into the sorted list below, since the moved-from list no
  // longer holds them. The level depends on findings alone; the hardware items do not change it.
  const char* level = worst_level(f.findings);
  const double r = s.ratio.value_or(0.0);
  // The best title also looks at the statistics' own stutter count. A ratio of 0.72 with 0.5
  // noticeable but 3 counted stutters per minute therefore gets the middle title. An unknown ratio
  // reads as 0 and gives the last one.
  const char* title = r >= 0.7 && s.per_min < 1 && s.counted_per_min < 2 ? "Muy fluido"
                      : s.per_min < 6 && r >= 0.5 ? "Fluido con algunos tirones"
                                                   : "Con tirones";
  Json findings = order_findings(std::move(f.findings));

  std::string text = fill("{}: {} FPS de promedio con 1% low de {}",
                          {title, fixed_or_dash(s.fps_avg, 0), fixed_or_dash(s.fps_low1, 0)});
  if (s.ratio && *s.ratio != 0) text += fill(" ({} % del promedio)", {fixed(*s.ratio * 100, 0)});
  if (truthy(s.fps_low01)) text += fill(" y 0.1% low de {}", {fixed(*s.fps_low01, 0)});
  text += ". ";
  text += stutter_counts_text(s);
  if (limit.capped_by)
    text += fill("Los FPS están topados por {} en {} FPS; CPU y GPU tienen margen, así que no es un problema de "
                 "hardware. ",
                 {limit.capped_by->short_name, fixed(limit.capped_by->value, 0)});
  auto title_of = [](const Json& item) {
    const Json& t = at(item, "title");
    return lowercase_first(t.is_string() ? t.get_ref<const std::string&>() : std::string_view());
  };
  // The findings are already sorted, so the first two red or yellow ones are the most serious.
  // Gray and green findings are not presented as something to fix.
  std::vector<std::string> main_issues;
  for (const auto& item : findings) {
    if (main_issues.size() == 2) break;
    const Json& l = at(item, "level");
    if (l == "red" || l == "yellow") main_issues.push_back(title_of(item));
  }
  text += main_issues.empty() ? std::string("No se detectaron problemas que requieran cambios.")
                              : fill("Lo principal a atender: {}.", {join(main_issues, "; ")});
  // At most two hardware titles are added, in the order of the rules and whatever their level, so
  // a gray note may appear here too.
  if (!hardware.empty()) {
    std::vector<std::string> titles;
    for (std::size_t k = 0; k < hardware.size() && k < 2; ++k) titles.push_back(title_of(hardware[k]));
    text += fill(" Hardware: {}.", {join(titles, "; ")});
  }

  verdict["level"] = level;
  verdict["title"] = title;
  verdict["text"] = std::move(text);
  verdict["findings"] = std::move(findings);
  verdict["good"] = good_array(f.good);
  verdict["hardware"] = hardware;
  verdict["background"] = background;
  verdict["micro"] = s.micro;
  return verdict;
}

}  // namespace tervalune
