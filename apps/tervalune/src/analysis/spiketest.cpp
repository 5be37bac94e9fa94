/*
 * Finds out whether Tervalune's own monitoring causes frame-time spikes, by pausing parts of it in
 * timed phases and comparing spike rates with phases where all runs normally. spiketest_action
 * starts a run; repeated calls to spiketest_tick move it through the phases, return what must be
 * paused at that moment and store a classified row per phase. After the last phase
 * spiketest_final_analysis turns the rows into a verdict, which spiketest_view hands out until it
 * is cleared or a new run starts. The run and the result live in one process-wide state behind a
 * non-recursive mutex, so helpers called with it held must not lock it again.
 */
#include "analysis/spiketest.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "analysis/spikes.h"
#include "api/routes.h"
#include "base/app.h"
#include "frames/frames.h"
#include "overlay/ovcontrol.h"
#include "norvane-core/desktop/beep.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"
#include "norvane-core/text/unicode.h"

namespace tervalune {

namespace {

constexpr double kPrepSecs = 10.0;
// Includes the settling time, so about 12 s of each phase are measured. spiketest_view repeats
// this value as a literal 15 during preparation; change both together.
constexpr double kPhaseSecs = 15.0;
// Frames right after a switch still carry the previous phase's load and are left out.
constexpr double kSettleSecs = 3.0;
// Below this many frames a phase is not classified and its row is invalid.
constexpr std::size_t kMinFrames = 120;

// The three flags say what is paused during the phase, not what is running.
struct PhaseRow {
  std::string_view id, label;
  bool sensors, network, overlay;
};

// Listed in running order. The normal phase comes both first and last, so that a change in the
// game itself shows up as a difference between the two. The analysis finds rows by these ids.
constexpr PhaseRow kPhases[] = {
    {"base", "Todo normal", false, false, false},
    {"mon", "Sin lecturas de sensores y procesos de Tervalune", true, false, false},
    {"net", "Sin las mediciones de red de Tervalune (pings y lectura de paquetes)", false, true, false},
    {"ov", "Sin el overlay", false, false, true},
    {"all", "Todo lo de Tervalune en pausa a la vez (solo siguen los FPS)", true, true, true},
    {"base2", "Todo normal otra vez", false, false, false},
};

// The phases a test runs: the overlay's only while the overlay is shown.
bool runs_phase(const PhaseRow& p, bool overlay_shown) { return p.id != "ov" || overlay_shown; }

const PhaseRow* phase_row(std::string_view id) {
  for (const PhaseRow& p : kPhases)
    if (p.id == id) return &p;
  return nullptr;
}

// One test in progress. It is created by "start" and dropped on cancel, when the game closes, or
// after the last phase.
struct Run {
  // Fixed at the start: showing or hiding the overlay later does not change the list.
  std::vector<std::string> phases;
  std::optional<std::size_t> index;  // none while preparing
  // Unix seconds; the start of the preparation while `index` is empty.
  double phase_start = 0;
  // The hub's total frame count when settling ended; empty until then. Measuring takes the frames
  // after it.
  std::optional<std::uint64_t> mark;
  // Ticks without active frames, counted afresh once the mark is set.
  double frameless_ticks = 0;
  std::vector<Json> rows;
};

// A start empties `result`, and a run that completes or loses its game fills it, so the two are
// not set at once.
struct SpikeTestState {
  std::mutex lock;
  std::optional<Run> run;
  std::optional<Json> result;
};

SpikeTestState& state() {
  // Never destroyed: the engine thread may still tick while the process ends.
  static SpikeTestState* s = new SpikeTestState;
  return *s;
}

Json reply(bool ok, std::optional<std::string_view> msg = std::nullopt) {
  Json out = Json::object();
  out["ok"] = ok;
  if (msg) out["msg"] = *msg;
  return out;
}

// Tones on a thread of their own: the engine never waits for the sound. A thread that cannot be
// started leaves the test silent; the test itself does not need the sound.
void beep_async(std::vector<std::pair<std::uint32_t, std::uint32_t>> tones) {
  try {
    std::thread([tones = std::move(tones)] {
      for (const auto& [hz, ms] : tones) norvane::play_beep(hz, ms);
    }).detach();
  } catch (const std::system_error&) {
  }
}

// Has the members of a failed analysis, so a reader can treat both alike. Rows already measured
// are discarded.
Json game_closed_result() {
  Json r = Json::object();
  r["ok"] = false;
  r["title"] = "Prueba interrumpida";
  r["text"] = "Se cerró el juego antes de terminar.";
  r["phases"] = Json::array();
  return r;
}

// Frames over their summed time, to one decimal: 1440 frames in 12000 ms give 120.0. An empty list
// divides zero by zero and yields null.
Json mean_fps(const std::vector<double>& ft) {
  double sum = 0;
  for (const double v : ft) sum += v;
  const double fps = norvane::round_half_away(static_cast<double>(ft.size()) * 1000.0 / sum * 10.0) / 10.0;
  return std::isfinite(fps) ? Json(fps) : Json(nullptr);
}

// The row of the phase that just ended.
Json measure_phase(FrameHub* hub, const Run& run, const PhaseRow* phase) {
  Json row = Json::object();
  bool classified = false;
  if (hub && run.mark) {
    if (const auto frames = frame_store_frames_since(*hub, *run.mark); frames && frames->ft.size() >= kMinFrames) {
      row = classify_spikes(frames->ft, frames->gb, frames->cb, frames->cw);
      row["fps"] = mean_fps(frames->ft);
      const Json& dur = row.contains("dur") ? row["dur"] : Json(nullptr);
      // The row counts if at most one tick had no frames and the frames cover 9 of the roughly 12
      // s. Since `dur` leaves out pauses of 700 ms or more, a loading screen can invalidate a
      // phase.
      row["valid"] = run.frameless_ticks < 2 && dur.is_number() && dur.get<double>() >= 9.0;
      classified = true;
    }
  }
  if (!classified) row["valid"] = false;
  // Set for unmeasured phases too, so that the result lists each phase that ran.
  row["id"] = phase ? phase->id : "";
  row["label"] = phase ? phase->label : "";
  return row;
}

// The pointer refers into `rows` and lasts only as long as that vector is unchanged.
const Json* first_row(const std::vector<Json>& rows, std::string_view id) {
  for (const Json& r : rows)
    if (r.is_object() && r.contains("id") && r["id"] == id) return &r;
  return nullptr;
}

// The row's `per_10s` when the row is valid and that is a number.
std::optional<double> valid_rate(const Json* row) {
  // An invalid row is treated like a missing one, so a phase without enough frames can neither
  // serve as baseline nor name a culprit.
  if (!row || !row->contains("valid") || (*row)["valid"] != true) return std::nullopt;
  const Json& r = row->contains("per_10s") ? (*row)["per_10s"] : Json(nullptr);
  return r.is_number() ? std::optional<double>(r.get<double>()) : std::nullopt;
}

std::string one_decimal(double v) { return norvane::format_fixed(v, 1); }

// Views of string literals, so copies stay valid after culprit_texts returns.
struct Culprit {
  std::string_view title, explanation, action;
};

Culprit culprit_texts(std::string_view id) {
  if (id == "mon")
    return {"La causa son las lecturas de sensores de Tervalune",
            "Al pausar las lecturas de sensores y procesos (NVIDIA, temperaturas, contadores de Windows y la lista de "
            "procesos) los picos casi desaparecieron. Activa el «Modo ligero mientras juegas»: con el juego abierto esas "
            "lecturas se hacen cada 5 s en lugar de cada segundo. Los FPS, la gráfica de frametime y el ping siguen en "
            "vivo.",
            "light"};
  if (id == "net")
    return {"La causa son las mediciones de red de Tervalune",
            "Al pausar los pings de cada segundo y la lectura de paquetes, los picos casi desaparecieron. Activa el «Modo "
            "ligero mientras juegas»: con el juego abierto se deja de hacer ping a Internet y al router cada segundo (el "
            "ping al servidor de KQ sigue).",
            "light"};
  if (id == "ov")
    return {"La causa es el overlay",
            "Al ocultar el overlay los picos casi desaparecieron. Apágalo mientras juegas, o muestra menos datos (la "
            "gráfica de frametime es la que más se redibuja).",
            "overlay_off"};
  // Reached for "all", the one remaining id that the analysis passes.
  return {"La causa es el monitoreo de Tervalune en conjunto",
          "Ninguna parte sola los quitó, pero con todo el monitoreo de Tervalune en pausa los picos casi desaparecieron. "
          "Activa el «Modo ligero mientras juegas»: con el juego abierto se mide mucho menos seguido (los FPS, la gráfica "
          "de frametime y el ping al servidor siguen en vivo).",
          "light"};
}

// The measurement's end: the run's last phase is over.
void finish_run(SpikeTestState& s) {
  // The analysis reads the run's rows, so it has to come before the reset. The two tones are the
  // beeps announced in the start message.
  s.result = spiketest_final_analysis(s.run->rows);
  s.run.reset();
  beep_async({{880, 120}, {1100, 160}});
}

Json number_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// True when snap.outer.inner is the boolean true.
bool nested_true(const Json& snap, const char* outer, const char* inner) {
  if (!snap.is_object()) return false;
  const auto o = snap.find(outer);
  if (o == snap.end() || !o->is_object()) return false;
  const auto i = o->find(inner);
  return i != o->end() && i->is_boolean() && i->get<bool>();
}

}  // namespace

std::string_view spiketest_phase_label(std::string_view id) {
  const PhaseRow* p = phase_row(id);
  return p ? p->label : std::string_view();
}

// Handles "clear", "cancel" and "start" under the lock; a body without a text action is refused as
// unknown. Cancelling succeeds even when nothing runs.
Json spiketest_action(const Json& body, bool game_running, bool frames_arrive, bool overlay_shown) {
  SpikeTestState& s = state();
  std::lock_guard g(s.lock);
  const Json* a = body.is_object() && body.contains("action") ? &body["action"] : nullptr;
  const std::string action = a && a->is_string() ? a->get<std::string>() : std::string();
  // Drops only the finished result; a run in progress goes on.
  if (action == "clear") {
    s.result.reset();
    return reply(true);
  }
  if (action == "cancel") {
    s.run.reset();
    return reply(true, "Prueba cancelada.");
  }
  if (action != "start") return reply(false, "Acción desconocida.");
  if (s.run) return reply(false, "La prueba ya está en curso.");
  if (!game_running) return reply(false, "Abre el juego primero: la prueba mide sus cuadros.");
  if (!frames_arrive)
    return reply(false,
                 "Todavía no llegan los FPS del juego. Entra a una partida o al campo de práctica y vuelve a intentarlo.");
  // Comes after all the refusals, so a rejected start keeps the previous result visible.
  s.result.reset();
  Run run;
  for (const PhaseRow& p : kPhases)
    if (runs_phase(p, overlay_shown)) run.phases.emplace_back(p.id);
  run.phase_start = norvane::now_unix_secs();
  s.run = std::move(run);
  const std::string msg =
      norvane::fill_placeholders("Vuelve al juego en los próximos {} s y quédate en el mismo lugar (por ejemplo, mirando "
                                 "una pared en el campo de práctica). La prueba dura unos {} s; al terminar oirás dos "
                                 "pitidos.",
                                 {norvane::format_int(static_cast<long long>(kPrepSecs)),
                                  norvane::format_int(spiketest_length_secs(overlay_shown))});
  return reply(true, msg);
}

// 10 + 6 × 15 = 100 s with the overlay shown, 85 s without it.
long long spiketest_length_secs(bool overlay_shown) {
  const auto phases = std::count_if(std::begin(kPhases), std::end(kPhases),
                                    [overlay_shown](const PhaseRow& p) { return runs_phase(p, overlay_shown); });
  return static_cast<long long>(kPrepSecs + static_cast<double>(phases) * kPhaseSecs);
}

// Advances the run by at most one step and returns what to pause until the next call. The default
// value, nothing active and nothing paused, is returned whenever no run is left.
SpikeTestPauses spiketest_tick(FrameHub* hub, bool frames_active, bool game_running) {
  SpikeTestState& s = state();
  std::lock_guard g(s.lock);
  if (!s.run) return {};
  // Applies during preparation as well: closing the game at any point ends the test.
  if (!game_running) {
    s.run.reset();
    s.result = game_closed_result();
    return {};
  }
  Run& run = *s.run;
  const double now = norvane::now_unix_secs();
  const double elapsed = now - run.phase_start;
  // Preparation pauses nothing. When it ends, the first phase begins with a single tone.
  if (!run.index) {
    if (elapsed >= kPrepSecs) {
      run.index = 0;
      run.phase_start = now;
      run.mark.reset();
      run.frameless_ticks = 0;
      beep_async({{880, 120}});
    }
    return {.active = true};
  }
  if (!frames_active) run.frameless_ticks += 1;
  // Marks the first tick after settling and forgets frameless ticks from before it, so that the
  // switch itself cannot invalidate the phase.
  if (!run.mark && elapsed >= kSettleSecs) {
    run.mark = hub ? frame_store_total_frames(*hub) : 0;
    run.frameless_ticks = 0;
  }
  if (elapsed >= kPhaseSecs) {
    const PhaseRow* phase = phase_row(run.phases[*run.index]);
    // Must run before the index and the mark change, since both describe the phase that just
    // ended.
    run.rows.push_back(measure_phase(hub, run, phase));
    run.index = *run.index + 1;
    // Counted from this tick rather than from the planned end, so a late tick does not shorten the
    // next phase.
    run.phase_start = now;
    run.mark.reset();
    if (*run.index >= run.phases.size()) {
      // Destroys the run that `run` refers to, so the function has to return at once.
      finish_run(s);
      return {};
    }
  }
  // After a phase change this is already the new phase, so its pauses take effect with the same
  // tick.
  const PhaseRow* p = phase_row(run.phases[*run.index]);
  return {.active = true, .sensors = p && p->sensors, .network = p && p->network, .overlay = p && p->overlay};
}

// `now` must be Unix seconds, the clock phase_start uses. With no run it reports the last result,
// or null.
Json spiketest_view(double now) {
  SpikeTestState& s = state();
  std::lock_guard g(s.lock);
  Json out = Json::object();
  if (!s.run) {
    out["running"] = false;
    out["result"] = s.result ? *s.result : Json(nullptr);
    return out;
  }
  const Run& run = *s.run;
  const std::size_t steps = run.phases.size();
  out["running"] = true;
  if (!run.index) {
    // Held at zero because the deadline can pass before the next tick moves the run on.
    const double left = std::max(run.phase_start + kPrepSecs - now, 0.0);
    out["phase"] = "prep";
    out["label"] = "Vuelve al juego…";
    out["step"] = 0;
    out["steps"] = steps;
    out["left"] = number_or_null(norvane::round_half_away(left));
    // At the start of a run without the overlay: 10 + 5 × 15 = 85.
    out["total_left"] = norvane::saturate_i64(std::trunc(left)) + static_cast<long long>(steps) * 15;
    return out;
  }
  const std::size_t index = *run.index;
  const double left = std::max(run.phase_start + kPhaseSecs - now, 0.0);
  out["phase"] = run.phases[index];
  out["label"] = spiketest_phase_label(run.phases[index]);
  out["step"] = index + 1;
  out["steps"] = steps;
  out["left"] = number_or_null(norvane::round_half_away(left));
  // In step 2 of 6 with 5 s left, four phases follow: 5 + 4 × 15 = 65.
  out["total_left"] = number_or_null(norvane::round_half_away(left + static_cast<double>(steps - index - 1) * kPhaseSecs));
  return out;
}

bool spiketest_running() {
  SpikeTestState& s = state();
  std::lock_guard g(s.lock);
  return s.run.has_value();
}

// Compares each paused phase's spikes per 10 s with the normal phases. It touches no shared state,
// which lets finish_run call it with the lock held.
Json spiketest_final_analysis(const std::vector<Json>& rows) {
  Json phases = Json::array();
  for (const Json& r : rows) phases.push_back(r);

  std::vector<double> base;
  // One valid normal phase is enough; with two, both enter the mean.
  for (const char* id : {"base", "base2"})
    if (const auto rate = valid_rate(first_row(rows, id))) base.push_back(*rate);
  Json out = Json::object();
  if (base.empty()) {
    out["ok"] = false;
    out["title"] = "La prueba no pudo medir los cuadros";
    out["text"] =
        "El juego no estuvo dibujando cuadros durante la prueba (¿estabas en un menú, en otra ventana o en una pantalla "
        "de carga?). Repite la prueba quedándote dentro del juego.";
    out["phases"] = std::move(phases);
    return out;
  }
  double sum = 0;
  for (const double b : base) sum += b;
  const double mean = sum / static_cast<double>(base.size());
  const double low = *std::min_element(base.begin(), base.end());
  const double high = *std::max_element(base.begin(), base.end());
  // With so few spikes in the normal phases, a drop in a paused phase would prove nothing.
  if (mean < 1.5) {
    out["ok"] = true;
    out["culprit"] = nullptr;
    out["title"] = "Casi no hubo micro-picos durante la prueba";
    out["text"] = "Con todo normal hubo " + one_decimal(mean) +
                  " micro-picos cada 10 s: muy pocos para saber la causa. Repite la prueba en el lugar del juego donde "
                  "los ves (o mientras grabas una captura, si ahí es donde aparecen).";
    out["phases"] = std::move(phases);
    return out;
  }

  struct Candidate {
    std::string_view id;
    double rate;
  };
  auto candidate = [&](std::string_view id) -> std::optional<Candidate> {
    const Json* row = first_row(rows, id);
    const auto rate = valid_rate(row);
    // Two bars to pass. With normal rates of 4 and 6 the limit is 0.35 × 5 = 1.75. With 1 and 9
    // the mean is the same, but half the lower rate sets the limit at 0.5, so an uneven baseline
    // does not blame a part for a naturally quiet stretch.
    if (rate && *rate <= 0.35 * mean && *rate <= 0.5 * low) return Candidate{id, *rate};
    return std::nullopt;
  };
  std::vector<Candidate> candidates;
  for (const char* id : {"mon", "net", "ov"})
    if (auto c = candidate(id)) candidates.push_back(*c);
  // The largest drop leads the verdict; the stable sort keeps ties in the order mon, net, ov.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) { return a.rate < b.rate; });
  // The joint pause is consulted only when no single part explains the spikes.
  if (candidates.empty())
    if (auto c = candidate("all")) candidates.push_back(*c);

  // Warns when the normal phases disagree: for 4 and 12 the gap of 8 exceeds 7.2, for 6 and 10 the
  // gap of 4 stays under 6.
  const std::string warning =
      base.size() == 2 && (high - low) > 0.6 * high
          ? " Ojo: los picos cambiaron bastante entre el inicio y el final de la prueba; si puedes, repítela para confirmar."
          : "";
  std::string period;
  const Json* period_row = first_row(rows, "base");
  if (!period_row) period_row = first_row(rows, "base2");
  if (period_row && period_row->contains("period") && (*period_row)["period"].is_number())
    period = " (se repetían cada " + norvane::format_fixed((*period_row)["period"].get<double>(), 2) + " s)";

  out["ok"] = true;
  // This verdict carries no "action", as there is no Tervalune setting to offer.
  if (candidates.empty()) {
    out["culprit"] = "external";
    out["title"] = "No es Tervalune";
    const std::string_view advice =
        "La causa es otro programa o un driver. Revisa la lista de programas de monitoreo, RGB y periféricos de abajo: "
        "ciérralos uno por uno y repite la prueba. Si siguen, usa LatencyMon (gratis) con el juego abierto: dice qué "
        "driver tarda más.";
    out["text"] = "Los micro-picos siguieron igual con cada parte de Tervalune en pausa, y también con todo en pausa a la vez (" +
                  one_decimal(mean) + " cada 10 s" + period + "). " + std::string(advice) + warning;
    out["phases"] = std::move(phases);
    return out;
  }
  const Culprit c = culprit_texts(candidates.front().id);
  std::string others;
  // Starts at 1 because the front candidate is the culprit; the rest are named as parts that also
  // lowered the rate.
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    if (!others.empty()) others += "; ";
    others += norvane::uni_lower_text(spiketest_phase_label(candidates[i].id));
  }
  if (!others.empty()) others = " También bajaron con: " + others + ".";
  out["culprit"] = candidates.front().id;
  out["title"] = c.title;
  out["text"] = std::string(c.explanation) + " Con todo normal: " + one_decimal(mean) + " picos cada 10 s" + period +
                "; en pausa: " + one_decimal(candidates.front().rate) + "." + others + warning;
  out["action"] = c.action;
  out["phases"] = std::move(phases);
  return out;
}

// A member that is missing or not a boolean reads as false, so an incomplete snapshot makes
// "start" refuse rather than run blind.
SpikeTestInputs spiketest_inputs(const RouteCall& c) {
  const Json snap = c.snapshot();
  return {nested_true(snap, "game", "running"), nested_true(snap, "fps", "active")};
}

void attach_spiketest(AppContext& app) {
  app.routes->attach(Method::Post, "/api/spiketest", [](const RouteCall& c) {
    // Taken before spiketest_action locks the state, so the snapshot is not built under the test's
    // mutex.
    const SpikeTestInputs in = spiketest_inputs(c);
    return c.json(spiketest_action(c.body, in.game_running, in.frames_active, overlay_shown()));
  });
}

// The state lasts as long as the process, so tests sharing one would otherwise see each other's
// run and result.
void spiketest_reset_for_tests() {
  SpikeTestState& s = state();
  std::lock_guard g(s.lock);
  s.run.reset();
  s.result.reset();
}

}  // namespace tervalune
