// Deep capture analysis: the limiter from the busy times of every frame, the stutter explanation,
// the capture's DLSS preset against the advisor's recommendation, and whether the samples carry
// the disk, download and video-memory readings.
#include "analysis/capdeep.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <utility>

#include "analysis/dlss.h"
#include "analysis/dlssrec.h"
#include "analysis/stutexplain.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace {

// A capture needs this many frame entries for a deep analysis, and this many usable frames for
// the limiter.
constexpr std::size_t kMinFrames = 120;
// A capture counts as a preset measurement with this many counted frames and this much frame time.
constexpr std::uint64_t kMeasureFrames = 600;
// Both limits must be met: 600 frames of 5 ms are only 3 s, so at that rate it takes 4,000 frames
// to reach 20 s.
constexpr double kMeasureMs = 20000;

// A Spanish text and its English form.
struct Pair {
  const char* es;
  const char* en;
  // Returns a pointer to one of the two texts and copies nothing, so both must outlive the use;
  // here they are string literals.
  const char* pick(bool english) const { return english ? en : es; }
};

// The `why` of explain_bottleneck when fewer than kMinFrames frames are usable.
constexpr Pair kNoBusy = {
    "Esta captura no trae GPU Busy / CPU Busy por cuadro (PresentMon no los dio): no se puede saber quién limita.",
    "This capture has no per-frame GPU Busy / CPU Busy (PresentMon didn't provide them): the bottleneck can't be "
    "determined."};
// The `why` of preset_check when the context has no `dlss_letter` text, or an empty one.
constexpr Pair kNoPreset = {
    "Esta captura no trae el preset de DLSS con el que se grabó (es de una versión anterior, la tarjeta no es NVIDIA RTX "
    "o el juego no usaba DLSS).",
    "This capture doesn't include the DLSS preset it was recorded with (it's from an older version, the card isn't "
    "NVIDIA RTX or the game wasn't using DLSS)."};

// gpu_lines picks these by index, so a new line goes at the end or the indexes there change too.
// One argument list fills either language, so both texts need the same placeholders in the same
// order.
constexpr Pair kGpuLines[] = {
    {"La tarjeta gráfica es la que marca el ritmo: cada cuadro tarda lo que ella tarda en dibujarlo. Lo que más le pesa "
     "es la resolución interna (resolución × modo de DLSS/FSR), las sombras, los efectos volumétricos, la oclusión "
     "ambiental y la calidad de partículas.",
     "The graphics card sets the pace: each frame takes as long as it takes to draw it. What weighs most is the internal "
     "resolution (resolution × DLSS/FSR mode), shadows, volumetric effects, ambient occlusion and particle quality."},
    {"Su memoria (VRAM) iba casi llena ({} de {} GB): con la VRAM llena la tarjeta espera texturas de la RAM. Baja la "
     "calidad de texturas o el objetivo de uso de VRAM.",
     "Its memory (VRAM) was almost full ({} of {} GB): with full VRAM the card waits for textures from system RAM. Lower "
     "texture quality or the VRAM usage target."},
    {"Su reloj bajó de {} a {} MHz en algún momento: límite de potencia o de temperatura. Revisa el flujo de aire y que "
     "el límite de potencia esté de fábrica.",
     "Its clock dropped from {} to {} MHz at some point: power or temperature limit. Check airflow and that the power "
     "limit is at stock."},
    {"Llegó a {} °C: a esa temperatura baja su reloj.", "It reached {} °C: when it's that hot it lowers its clock."},
    {"Tu procesador solo necesitó {} ms por cuadro: por sí solo podría dar unos {} FPS. Hay margen del procesador; la "
     "mejora sale de aligerar la tarjeta (DLSS en un modo más ligero o bajar gráficos).",
     "Your processor only needed {} ms per frame: by itself it could give about {} FPS. There is processor headroom; the "
     "gain comes from lightening the card (DLSS in a lighter mode or lower graphics)."},
};

// Picked by index in cpu_lines, under the same rule of equal placeholders in both languages. The
// second placeholder of the other-programs line touches the word before it: busy_program_names
// brings its own leading space, or gives nothing.
constexpr Pair kCpuLines[] = {
    {"El procesador es el que marca el ritmo: la tarjeta termina antes y espera a que el juego le mande el siguiente "
     "cuadro. En KQ esto depende de los hilos principal y de render del juego, de la velocidad y latencia de la RAM, del "
     "reloj del procesador y de lo que le quitan otros programas.",
     "The processor sets the pace: the card finishes first and waits for the game to send the next frame. In KQ this "
     "depends on the game's main and render threads, RAM speed and latency, the processor clock and what other programs "
     "take from it."},
    {"Tu tarjeta solo necesitó {} ms por cuadro (podría dar unos {} FPS): subir gráficos o usar un modo de DLSS de más "
     "calidad casi no cuesta FPS, y bajarlos no da más.",
     "Your card only needed {} ms per frame (it could give about {} FPS): raising graphics or using a higher-quality DLSS "
     "mode costs almost no FPS, and lowering them doesn't give more."},
    {"El reloj del procesador bajó de {} a {} MHz: temperatura, límite de potencia o plan de energía.",
     "The processor clock dropped from {} to {} MHz: temperature, power limit or power plan."},
    {"El procesador llegó a {} °C: a esa temperatura baja su velocidad.",
     "The processor reached {} °C: at that temperature it lowers its speed."},
    {"Otros programas usaron en promedio el {} % del procesador{}: ciérralos o activa «Reglas de procesos mientras "
     "juegas» en «Apps en 2.º plano».",
     "Other programs used {} % of the processor on average{}: close them or turn on \"Process rules while you play\" in "
     "\"Background apps\"."},
    {"La RAM llegó al {} %: Windows empieza a pasar memoria al disco.", "RAM reached {} %: Windows starts moving memory to disk."},
    {"El juego usó en promedio el {} % de todo el procesador: en KQ uno o dos hilos (el principal y el de render) marcan "
     "el límite aunque el total se vea bajo.",
     "The game used {} % of the whole processor on average: in KQ one or two threads (main and render) set the limit "
     "even if the total looks low."},
    {"Qué ayuda: XMP/EXPO activado en la BIOS, hilos de render del juego bien puestos (Optimización), cerrar apps en segundo "
     "plano, plan de energía Equilibrado sin ahorro en turbo, PCI Express ni USB (compatible con Windows Thread Director) "
     "y, en procesadores X3D, que el juego quede en el CCD con caché 3D.",
     "What helps: XMP/EXPO on in the BIOS, the game's render threads set right (Optimisation), closing background apps, the "
     "Balanced power plan without turbo, PCI Express or USB power saving (compatible with Windows Thread Director) and, "
     "on X3D processors, keeping the game on the 3D-cache CCD."},
};

// The estimate's lines for a part whose busy time is too short to measure a rate from.
constexpr Pair kTinyCpuLine = {
    "Tu procesador casi no trabajó: PresentMon midió {} ms por cuadro, muy poco para saber cuántos FPS daría solo. Hay "
    "margen del procesador; la mejora sale de aligerar la tarjeta (DLSS en un modo más ligero o bajar gráficos).",
    "Your processor barely worked: PresentMon measured {} ms per frame, too little to tell how many FPS it could give by "
    "itself. There is processor headroom; the gain comes from lightening the card (DLSS in a lighter mode or lower "
    "graphics)."};
// Takes the place of kCpuLines[1] when the card's median busy time is above 0 but under
// kMeasurableBusyMs.
constexpr Pair kTinyGpuLine = {
    "Tu tarjeta casi no trabajó: PresentMon midió {} ms por cuadro, muy poco para saber cuántos FPS daría sola. Subir "
    "gráficos o usar un modo de DLSS de más calidad casi no cuesta FPS, y bajarlos no da más.",
    "Your card barely worked: PresentMon measured {} ms per frame, too little to tell how many FPS it could give by "
    "itself. Raising graphics or using a higher-quality DLSS mode costs almost no FPS, and lowering them doesn't give "
    "more."};

// The whole explanation for "cap": no sensor readings are consulted and there are no placeholders.
constexpr Pair kCapLine = {
    "Ni la tarjeta ni el procesador van al máximo: los cuadros salen a un ritmo fijo. Casi siempre es un tope de FPS (del "
    "juego, del panel de NVIDIA o de Reflex), V-Sync o el límite de los Hz del monitor. Para saber cuánto da tu PC, graba "
    "una captura sin tope.",
    "Neither the card nor the processor is maxed: frames come out at a fixed pace. It's almost always an FPS cap "
    "(in-game, NVIDIA panel or Reflex), V-Sync or the monitor's Hz limit. To know what your PC can do, record a capture "
    "without a cap."};

// `who` is the code sent in the reply, compared as text to find the title.
struct Limiter {
  const char* who;
  Pair title;
};
// Each code that explain_bottleneck can choose needs a row here; one without a row would be sent
// with an empty title.
constexpr Limiter kTitles[] = {
    {"gpu", {"Limita la tarjeta gráfica (GPU)", "The graphics card (GPU) is the limit"}},
    {"cpu", {"Limita el procesador (CPU)", "The processor (CPU) is the limit"}},
    {"cap", {"Limita un tope de FPS o V-Sync", "An FPS cap or V-Sync is the limit"}},
    {"mixed_gpu", {"Mixto, más de la tarjeta gráfica", "Mixed, mostly the graphics card"}},
    {"mixed_cpu", {"Mixto, más del procesador", "Mixed, mostly the processor"}},
};

// Nine placeholders filled by position, in the same order in both languages. The three shares are
// rounded one by one, so they may not add up to 100: three of 33.3 read 33, 33 and 33.
constexpr Pair kSummary = {
    "Cada cuadro tardó {} ms ({} FPS). El procesador trabajó {} ms de ese tiempo ({} %) y la tarjeta {} ms ({} %). "
    "Cuadros limitados por la GPU: {} %; por el CPU: {} %; por ninguno (esperando): {} %.",
    "Each frame took {} ms ({} FPS). The processor worked {} ms of it ({} %) and the card {} ms ({} %). Frames limited "
    "by the GPU: {} %; by the CPU: {} %; neither (waiting): {} %."};

// Gives a reference into `obj`, or to a shared null when `obj` is not an object or lacks the key,
// so callers can look up a key in a missing part without checking first. The reference is good
// only while `obj` lives, so don't pass a temporary.
const Json& member(const Json& obj, std::string_view key) {
  static const Json none = nullptr;
  if (!obj.is_object()) return none;
  const auto it = obj.find(key);
  return it == obj.end() ? none : *it;
}

// Text, null and missing members all end up as nothing, which lets callers use value_or for a
// default.
std::optional<double> finite_number(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

// An entry that is not a number stays as an empty place instead of being dropped, so index i is
// still frame i.
std::vector<std::optional<double>> optional_list(const Json& v) {
  std::vector<std::optional<double>> out;
  if (!v.is_array()) return out;
  out.reserve(v.size());
  for (const auto& e : v) out.push_back(finite_number(e));
  return out;
}

// Rounded half away from zero to `places` decimals; null when not finite.
Json rounded(double v, int places) {
  // With two places, 8.346 becomes 834.6, then 835, then 8.35.
  const double f = std::pow(10.0, places);
  const double r = norvane::round_half_away(v * f) / f;
  return std::isfinite(r) ? Json(r) : Json(nullptr);
}

// A whole number half away from zero, as a JSON integer; null when not finite.
Json whole(double v) {
  // Tested before the conversion, since an integer has no form for NaN or infinity.
  if (!std::isfinite(v)) return nullptr;
  return norvane::saturate_i64(norvane::round_half_away(v));
}

std::string dec(double v, int places) { return norvane::format_fixed(v, places); }

// A busy or frame time in a sentence: the two decimals of the limiter's tiles, from the same
// rounding, so "la tarjeta 0.25 ms" stands beside the tile's 0.25 ms.
std::string ms_text(double v) {
  const Json r = rounded(v, 2);
  return r.is_number() ? dec(r.get<double>(), 2) : dec(v, 2);
}

// The frame time as the tile beside the sentence shows it: the reply's figure of two decimals,
// written with one decimal as every frame time is.
std::string frame_ms_text(double v) {
  // Rounding to two decimals first is deliberate work, not a leftover: the one-decimal text must
  // start from the same figure the tile has.
  const Json r = rounded(v, 2);
  return norvane::frame_time_text(r.is_number() ? r.get<double>() : v);
}

std::string fill(const char* pattern, std::initializer_list<std::string_view> args) {
  return norvane::fill_placeholders(pattern, args);
}

double mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  // An empty series gives 0, which gpu_lines relies on: without `vram_gb` readings the fill ratio
  // is 0 and the memory line stays out.
  return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
}

// The element at k / 2 of the sorted values (the upper middle one for an even count).
double upper_median(std::vector<double>& v) {
  // Reorders the caller's vector and needs at least one value, since it reads the element at
  // `mid`. For 5, 1, 9, 7 the index is 2 and the result 7.
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

// " (a.exe, b.exe, c.exe)": the first three distinct programs that took 3 % or more.
std::string busy_program_names(const Json& samples) {
  std::vector<std::string> names;
  if (!samples.is_array()) return {};
  for (const auto& sample : samples) {
    const Json& top = member(sample, "bg_top");
    if (!top.is_array()) continue;
    for (const auto& e : top) {
      // Leaves only the inner loop; later samples are still visited but add nothing once there are
      // three names.
      if (names.size() == 3) break;
      // An entry is read as [name, percent]. The size is tested before the indexes, and the share
      // is tested as "not at least 3" so that a NaN is refused too.
      if (!e.is_array() || e.size() < 2 || !e[0].is_string() || !e[1].is_number() || !(e[1].get<double>() >= 3)) continue;
      const auto& name = e[0].get_ref<const std::string&>();
      // Names keep the order in which they first appear, not the order of their shares.
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
  }
  if (names.empty()) return {};
  std::string out = " (";
  for (std::size_t k = 0; k < names.size(); ++k) out += (k ? ", " : "") + names[k];
  return out + ")";
}

// The opening line is always there; each of the others needs its reading to exist and to pass a
// threshold. `cpu_med` is the processor's figure because the last line tells how much room the
// other part had.
std::vector<std::string> gpu_lines(const Json& samples, const Json& context, double cpu_med, bool english) {
  std::vector<std::string> lines = {kGpuLines[0].pick(english)};
  // A missing total becomes 0, and the test below then keeps it from being a divisor.
  const double vram_total = finite_number(member(context, "vram_total_gb")).value_or(0.0);
  // `gpu_util` is used only as a sign that the card's readings are present; its values play no
  // part.
  if (!sample_series(samples, "gpu_util").empty() && vram_total > 0) {
    const double vram = mean(sample_series(samples, "vram_gb"));
    // The average is compared, not the peak: 11.0 GB on a 12 GB card is 0.917, so the line appears
    // with 11.0 and 12.
    if (vram / vram_total >= 0.9) lines.push_back(fill(kGpuLines[1].pick(english), {dec(vram, 1), dec(vram_total, 0)}));
  }
  if (const auto clock = sample_series(samples, "gpu_clock"); !clock.empty()) {
    const double m = mean(clock), lo = *std::min_element(clock.begin(), clock.end());
    // The clock is judged against its own average, and a single low sample is enough: with a mean
    // of 2700 MHz the limit is 2295.
    if (m > 0 && lo < 0.85 * m) lines.push_back(fill(kGpuLines[2].pick(english), {dec(m, 0), dec(lo, 0)}));
  }
  auto temps = sample_series(samples, "gpu_hotspot");
  // The hotspot is preferred; the plain temperature serves only when no sample has a hotspot, and
  // meets the same 88 degree limit.
  if (temps.empty()) temps = sample_series(samples, "gpu_temp");
  if (!temps.empty()) {
    const double hottest = *std::max_element(temps.begin(), temps.end());
    if (hottest >= 88) lines.push_back(fill(kGpuLines[3].pick(english), {dec(hottest, 0)}));
  }
  // Three outcomes: 4 ms gives the line with 250 FPS, 0.25 ms gives the line without an estimate,
  // and 0 gives no line.
  if (const auto fps = alone_fps(cpu_med))
    lines.push_back(fill(kGpuLines[4].pick(english), {ms_text(cpu_med), dec(*fps, 0)}));
  else if (cpu_med > 0)
    lines.push_back(fill(kTinyCpuLine.pick(english), {ms_text(cpu_med)}));
  return lines;
}

// The counterpart of gpu_lines for "cpu" and "mixed_cpu": here the card is the part with room to
// spare, so its median is the one passed in.
std::vector<std::string> cpu_lines(const Json& samples, double gpu_med, bool english) {
  std::vector<std::string> lines = {kCpuLines[0].pick(english)};
  if (const auto fps = alone_fps(gpu_med))
    lines.push_back(fill(kCpuLines[1].pick(english), {ms_text(gpu_med), dec(*fps, 0)}));
  else if (gpu_med > 0)
    lines.push_back(fill(kTinyGpuLine.pick(english), {ms_text(gpu_med)}));
  if (const auto clock = sample_series(samples, "cpu_clock"); !clock.empty()) {
    const double m = mean(clock), lo = *std::min_element(clock.begin(), clock.end());
    // Same test as the card's clock with a tighter limit: a mean of 5000 MHz puts it at 4400.
    if (m > 0 && lo < 0.88 * m) lines.push_back(fill(kCpuLines[2].pick(english), {dec(m, 0), dec(lo, 0)}));
  }
  if (const auto temps = sample_series(samples, "cpu_temp"); !temps.empty()) {
    const double hottest = *std::max_element(temps.begin(), temps.end());
    if (hottest >= 85) lines.push_back(fill(kCpuLines[3].pick(english), {dec(hottest, 0)}));
  }
  // The load of other programs is averaged over the capture, so a short burst does not trigger the
  // line, while the names come from single samples.
  if (const auto bg = sample_series(samples, "bg_cpu"); !bg.empty() && mean(bg) >= 8)
    lines.push_back(fill(kCpuLines[4].pick(english), {dec(mean(bg), 0), busy_program_names(samples)}));
  if (const auto ram = sample_series(samples, "ram_pct"); !ram.empty()) {
    // The peak counts here, unlike the averages around it: one sample at 90 % or more adds the
    // line.
    const double most = *std::max_element(ram.begin(), ram.end());
    if (most >= 90) lines.push_back(fill(kCpuLines[5].pick(english), {dec(most, 0)}));
  }
  if (const auto game = sample_series(samples, "game_cpu"); !game.empty())
    lines.push_back(fill(kCpuLines[6].pick(english), {dec(mean(game), 0)}));
  // The general advice closes the list whatever the readings were.
  lines.push_back(kCpuLines[7].pick(english));
  return lines;
}

// The frames the limiter reads, in frame order: both busy times present and a frame time above 0
// and below 250 ms.
struct UsableFrames {
  // Parallel lists: the same index is the same frame in all three, until upper_median reorders one
  // of them.
  std::vector<double> ft, gpu, cpu;
};
UsableFrames usable_frames(const std::vector<double>& ft, const std::vector<std::optional<double>>& gb,
                           const std::vector<std::optional<double>>& cb) {
  UsableFrames u;
  // Frames past the end of the shortest list are left out, so a capture without either busy list
  // has no usable frames.
  const std::size_t n = std::min({ft.size(), gb.size(), cb.size()});
  u.ft.reserve(n);
  u.gpu.reserve(n);
  u.cpu.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The frame-time test is written as a negated range so that a NaN is skipped as well.
    if (!gb[i] || !cb[i] || !(ft[i] > 0 && ft[i] < 250)) continue;
    u.ft.push_back(ft[i]);
    u.gpu.push_back(*gb[i]);
    u.cpu.push_back(*cb[i]);
  }
  return u;
}

// The capture's preset against the advisor, measuring the capture when it is long enough.
Json preset_check(const std::vector<double>& ft, const std::vector<std::optional<double>>& gb,
                  const std::vector<std::optional<double>>& cb, const Json& context, bool english) {
  // Only the first character of the text is used as the preset's letter.
  const Json& letter_value = member(context, "dlss_letter");
  const std::string letter =
      letter_value.is_string() ? norvane::first_chars(letter_value.get_ref<const std::string&>(), 1) : std::string();
  if (letter.empty()) return Json{{"ok", false}, {"why", kNoPreset.pick(english)}};
  // Without a start time the capture counts as starting at 0, so it cannot replace a stored
  // measurement whose `ts` is 0 or more.
  const double start = finite_number(member(context, "start_ts")).value_or(0.0);

  Json check;
  bool measured = false;
  std::optional<std::string> preset;
  {
    DlssCell& cell = dlss_cell();
    // Held until the end of this block, which covers dlss_record_capture (its caller must hold the
    // lock), the changes to the measurements and the advisor's answer.
    std::lock_guard g(cell.lock);
    DlssAnalysisState& s = cell.state;
    // The engine may be measuring a match right now: its recording is set aside and put back.
    std::vector<DlssBucket> live_hist(kDlssBuckets, DlssBucket{0, 0, 0});
    // The swap leaves `s.hist` zeroed at its full kDlssBuckets size and keeps the live counts in
    // `live_hist`. Until they are put back, `s` describes this capture, so code added in between
    // must not return early.
    live_hist.swap(s.hist);
    const std::uint64_t live_frames = std::exchange(s.frames, 0), live_bound = std::exchange(s.gpu_bound, 0);
    const double live_sum = std::exchange(s.ft_sum, 0.0);
    const auto live_spikes = std::exchange(s.spikes, {0, 0, 0});

    dlss_record_capture(s, ft, gb, cb);
    // These totals started at 0 above, so they hold only what dlss_record_capture added from this
    // capture, not the length of `ft`.
    if (s.frames >= kMeasureFrames && s.ft_sum >= kMeasureMs) {
      // Tells that the capture was long enough, even if the card or upscaler test below then keeps
      // it from being stored; `preset` stays null in that case.
      measured = true;
      const bool rtx = norvane::ascii_lower(s.gpu_name).find("rtx") != std::string::npos;
      // An unknown upscaler is taken as DLSS; only a known, different one rules the measurement
      // out.
      const bool dlss = !s.render.upscaler || norvane::ascii_lower(*s.render.upscaler) == "dlss";
      if (rtx && dlss) {
        const auto known = s.meas.find(letter);
        // The analysis runs on each request for a capture, so this keeps a repeat from measuring
        // again. The extra 1 is a tolerance: with a stored `ts` of 1000, a start of 1001 counts as
        // already measured and 1002 replaces it.
        if (known != s.meas.end() && start <= known->second.ts + 1) {
          // This capture (or a later one) was measured already.
          if (!s.last || s.last->empty()) s.last = letter;
        } else {
          // Must run while `s` still holds the capture's histogram; after the swap below it would
          // describe the live match.
          s.meas[letter] = gshare_percentile(s, false, start);
          s.last = letter;
          s.umode = std::nullopt;
          dlss_review_request().store(true);
          dlss_state_save(s);
        }
        preset = letter;
      }
    }

    // Put back before the advisor is asked, so its answer sees the live recording together with
    // any measurement stored above.
    s.hist.swap(live_hist);
    s.frames = live_frames;
    s.gpu_bound = live_bound;
    s.ft_sum = live_sum;
    s.spikes = live_spikes;
    check = dlss_recommendation(s);
    // Guarantees an object, so the keys can be added whatever the advisor returned.
    if (!check.is_object()) check = Json::object();
    check["measured"] = measured;
    check["preset"] = preset ? Json(*preset) : Json(nullptr);
  }
  check["ok"] = true;
  // Runs after the lock is released, working on the local `check` and not on the shared state.
  check["preds_txt"] = dlss_preds(check);
  return check;
}

// The advisor keeps the video-memory peak (percent, one decimal) of the last capture looked at.
void note_vram_peak(const Json& samples) {
  // No readings leaves the stored peak as it was.
  const auto series = sample_series(samples, "vram_pct");
  if (series.empty()) return;
  const double peak = *std::max_element(series.begin(), series.end());
  // Refuses 0, negative, NaN and anything above 100, which cannot be a percentage of the memory.
  if (!(peak > 0) || peak > 100) return;
  // A peak of 93.46 becomes 934.6, then 935, then 93.5.
  const double value = norvane::round_half_away(peak * 10) / 10;
  DlssCell& cell = dlss_cell();
  std::lock_guard g(cell.lock);
  // Looking at the same capture again changes nothing, so the state is not saved again. A
  // different value replaces the old one even when it is lower.
  if (cell.state.vram_peak && *cell.state.vram_peak == value) return;
  cell.state.vram_peak = value;
  dlss_state_save(cell.state);
}

// One number under any of the three keys in a single sample is enough; the search stops there.
bool samples_have_io(const Json& samples) {
  if (!samples.is_array()) return false;
  for (const auto& sample : samples)
    for (const char* key : {"game_io", "dl_mbs", "vram_pct"})
      if (member(sample, key).is_number()) return true;
  return false;
}

}  // namespace

std::vector<double> sample_series(const Json& samples, std::string_view key) {
  std::vector<double> out;
  if (!samples.is_array()) return out;
  for (const auto& sample : samples) {
    const Json& v = member(sample, key);
    // Samples without the number are skipped, not filled in, so an index here is not a sample's
    // index and two series may not line up.
    if (v.is_number()) out.push_back(v.get<double>());
  }
  return out;
}

std::optional<double> alone_fps(double busy_ms) {
  // Written as "not at least" so that a NaN gives nothing, like a time that is too short.
  if (!(busy_ms >= kMeasurableBusyMs)) return std::nullopt;
  // A busy time of 3 ms gives 333.33, so 333 FPS.
  const double fps = norvane::round_half_away(1000 / busy_ms);
  return std::isfinite(fps) ? std::optional<double>(fps) : std::nullopt;
}

std::optional<BusyMedians> usable_busy_medians(const std::vector<double>& ft, const std::vector<std::optional<double>>& gb,
                                               const std::vector<std::optional<double>>& cb) {
  // The same filter and median as explain_bottleneck, which keeps both sets of figures equal.
  // Change one and the other must follow.
  UsableFrames u = usable_frames(ft, gb, cb);
  // Also protects upper_median, which must not get an empty list.
  if (u.ft.size() < kMinFrames) return std::nullopt;
  return BusyMedians{upper_median(u.ft), upper_median(u.gpu), upper_median(u.cpu)};
}

Json explain_bottleneck(const std::vector<double>& ft, const std::vector<std::optional<double>>& gb,
                        const std::vector<std::optional<double>>& cb, const Json& samples, const Json& context,
                        bool english) {
  UsableFrames usable = usable_frames(ft, gb, cb);
  std::vector<double>& fts = usable.ft;
  std::vector<double>& gpus = usable.gpu;
  std::vector<double>& cpus = usable.cpu;
  std::size_t gpu_n = 0, cpu_n = 0, wait_n = 0;
  for (std::size_t i = 0; i < fts.size(); ++i) {
    // A part that was busy for 90 % of the frame limits it. The card is tested first: in a 10 ms
    // frame with 9.2 ms of GPU and 9.5 ms of CPU, the GPU gets the frame. This loop pairs the
    // lists by index, so it has to come before their medians.
    const double threshold = 0.9 * fts[i];
    if (gpus[i] >= threshold)
      ++gpu_n;
    else if (cpus[i] >= threshold)
      ++cpu_n;
    else
      ++wait_n;
  }
  const std::size_t m = fts.size();
  if (m < kMinFrames) return Json{{"ok", false}, {"why", kNoBusy.pick(english)}};

  const double total = static_cast<double>(m);
  // A percentage with one decimal: 437 of 600 frames are 728.33 thousandths, so 728 and then 72.8.
  const auto pct = [&](std::size_t count) { return norvane::round_half_away(static_cast<double>(count) / total * 1000) / 10; };
  const double gpu_pct = pct(gpu_n), cpu_pct = pct(cpu_n), wait_pct = pct(wait_n);
  // The flat share is counted on the frame times in their own order, before the median's partition.
  std::vector<double> sorted_ft = fts;
  const double ft_med = upper_median(sorted_ft);
  std::size_t flat_n = 0;
  // Counts the frames within 6 % of the median, the sign of a fixed pace: around 16.7 ms that is
  // roughly 15.7 to 17.7 ms.
  for (double t : fts)
    if (std::fabs(t - ft_med) <= 0.06 * ft_med) ++flat_n;
  // From here on `gpus` and `cpus` are no longer in frame order.
  const double gpu_med = upper_median(gpus), cpu_med = upper_median(cpus);
  const double fps = 1000 / std::max(ft_med, 0.1);
  const double flat = static_cast<double>(flat_n) / total;

  // The order decides. Shares of 20 % GPU, 15 % CPU and 65 % waiting give "cap" when 70 % of the
  // frames are flat, but "mixed_gpu" when only 50 % are: waiting alone does not prove a cap. Equal
  // GPU and CPU shares go to the card.
  const char* who = gpu_pct >= 60                     ? "gpu"
                    : cpu_pct >= 60                   ? "cpu"
                    : wait_pct >= 50 && flat >= 0.6 ? "cap"
                    : gpu_pct >= cpu_pct              ? "mixed_gpu"
                                                      : "mixed_cpu";
  const std::string_view w = who;
  // A mixed verdict gets the lines of its larger side, so only the title tells it apart from a
  // clear one.
  std::vector<std::string> lines = w == "cap" ? std::vector<std::string>{kCapLine.pick(english)}
                                   : w == "gpu" || w == "mixed_gpu" ? gpu_lines(samples, context, cpu_med, english)
                                                                     : cpu_lines(samples, gpu_med, english);
  Json causes = Json::array();
  // Keeps the first of any repeated lines, in their order.
  for (std::size_t k = 0; k < lines.size(); ++k)
    if (std::find(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(k), lines[k]) == lines.begin() + static_cast<std::ptrdiff_t>(k))
      causes.push_back(lines[k]);
  const char* title = "";
  for (const auto& l : kTitles)
    if (w == l.who) title = l.title.pick(english);

  Json out = Json::object();
  out["ok"] = true;
  out["who"] = who;
  out["title"] = title;
  // Dividing by `ft_med` needs no guard, since usable frames have a time above 0.
  out["summary"] = fill(kSummary.pick(english),
                        {frame_ms_text(ft_med), dec(fps, 0), ms_text(cpu_med), dec(cpu_med / ft_med * 100, 0),
                         ms_text(gpu_med), dec(gpu_med / ft_med * 100, 0), dec(gpu_pct, 0), dec(cpu_pct, 0),
                         dec(wait_pct, 0)});
  out["gpu_pct"] = rounded(gpu_pct, 1);
  out["cpu_pct"] = rounded(cpu_pct, 1);
  out["wait_pct"] = rounded(wait_pct, 1);
  out["ft_ms"] = rounded(ft_med, 2);
  out["cpu_ms"] = rounded(cpu_med, 2);
  out["gpu_ms"] = rounded(gpu_med, 2);
  // The same estimates as in the explaining lines, sent as null when the busy time is too short.
  const auto cpu_fps = alone_fps(cpu_med), gpu_fps = alone_fps(gpu_med);
  out["cpu_fps"] = cpu_fps ? whole(*cpu_fps) : Json(nullptr);
  out["gpu_fps"] = gpu_fps ? whole(*gpu_fps) : Json(nullptr);
  // The share of flat frames goes out as a whole percentage, 0 to 100.
  out["flat"] = whole(flat * 100);
  out["causes"] = std::move(causes);
  return out;
}

void dlss_record_capture(DlssAnalysisState& s, const std::vector<double>& ft,
                         const std::vector<std::optional<double>>& gb, const std::vector<std::optional<double>>& cb) {
  std::vector<double> batch_ft;
  std::vector<std::optional<double>> batch_gb, batch_cb;
  const auto slice = [](const std::vector<std::optional<double>>& list, std::size_t from, std::size_t to,
                        std::vector<std::optional<double>>& into) {
    into.clear();
    // Past the end of a busy list the places are filled with nothing, so each batch has as many
    // busy entries as frame times.
    for (std::size_t i = from; i < to; ++i) into.push_back(i < list.size() ? list[i] : std::nullopt);
  };
  std::size_t start = 0;
  while (start < ft.size()) {
    std::size_t end = start;
    double sum = 0;
    while (end < ft.size()) {
      // The frame is added before the test, so a batch has at least one frame and the outer loop
      // always advances. Frames of 16.7 ms make batches of 60 (1002 ms), frames of 400 ms batches
      // of three.
      sum += ft[end++];
      if (sum >= 1000) break;
    }
    // The last batch may fall short of 1000 ms and is recorded all the same.
    batch_ft.assign(ft.begin() + static_cast<std::ptrdiff_t>(start), ft.begin() + static_cast<std::ptrdiff_t>(end));
    slice(gb, start, end, batch_gb);
    slice(cb, start, end, batch_cb);
    dlss_record_frame(s, batch_ft, batch_gb, batch_cb);
    start = end;
  }
}

Json analyze_capture(const Json& capture, bool english) {
  const Json& ft_value = member(capture, "ft");
  if (!ft_value.is_array() || ft_value.size() < kMinFrames) return nullptr;

  StutterInputs in;
  in.ft.reserve(ft_value.size());
  // An unreadable frame time becomes 0 instead of being dropped, so the busy times keep matching
  // by index; usable_frames later skips it.
  for (const auto& v : ft_value) in.ft.push_back(finite_number(v).value_or(0.0));
  in.gb = optional_list(member(capture, "gb"));
  in.cb = optional_list(member(capture, "cb"));
  if (const Json& samples = member(capture, "sensors"); samples.is_array()) in.samples = samples;
  // May be null when the capture has no context; lookups through member then find nothing and the
  // defaults apply.
  const Json& context = member(capture, "context");
  if (const Json& events = member(capture, "events"); events.is_array()) in.events = events;

  Json deep = Json::object();
  deep["bound"] = explain_bottleneck(in.ft, in.gb, in.cb, in.samples, context, english);
  deep["stutter"] = explain_stutters(in, english);
  // This and note_vram_peak are the steps here that change the advisor's shared state; each takes
  // the DLSS lock for itself.
  deep["preset"] = preset_check(in.ft, in.gb, in.cb, context, english);
  note_vram_peak(in.samples);
  deep["has_io"] = samples_have_io(in.samples);
  return deep;
}

}  // namespace tervalune
