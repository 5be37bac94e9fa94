/*
 * Explains frame-time hitches: it collects what the machine was doing, scores possible causes and
 * keeps a short history of the results. `stutter_step` drives one tick: it builds a context from
 * the snapshot and the engine state, hands the held hitches over with it, and then updates the
 * running averages. `analyze_stutter` works from a hitch and that context alone, so it reads no
 * engine state. The averages and the ring of past causes live in `StutterState` and carry over
 * between ticks. The order within a tick matters, because a sudden change is measured against
 * averages that do not yet include it.
 */
#include "engine/stutcause.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "engine/engine_boost.h"
#include "engine/engine_events.h"
#include "engine/engine_state.h"
#include "engine/livealerts.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/system/sysperf.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

namespace tervalune {

using norvane::fixed_away;
using norvane::ProcessCpuMap;

namespace {

// Ten minutes. `stutter_causes_view` drops older entries.
constexpr double kCauseWindowSecs = 600.0;

// Returns a copy, and null for a missing key or a parent that is no object. Copies let `nested`
// look into a temporary without leaving a dangling reference.
Json member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it == obj.end() ? Json(nullptr) : *it;
}

Json nested(const Json& obj, const char* a, const char* b) { return member(member(obj, a), b); }

// Gives a value just for finite numbers, so the comparisons in `analyze_stutter` never meet a NaN
// or an infinity.
std::optional<double> number(const Json& ctx, const char* key) {
  const Json v = member(ctx, key);
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// A negative time counts as not measured, while 0 is a valid measurement.
bool known(const std::optional<double>& v) { return v && std::isfinite(*v) && *v >= 0; }

// The sizes are compared first; `std::equal` is given no end for `b` and could otherwise read past
// it.
bool ascii_iequals(const std::string& a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// One possible cause with its weight. `text` is built from readings and owned here, whereas `key`
// and `tip` point to string literals and need no owner.
struct Candidate {
  std::string text;
  const char* key;
  int score;
  const char* tip;
};

struct Fallback {
  const char* key;
  const char* cause;
  const char* tip;
};

// Used when no candidate was found: the side that was slow is then the best available explanation.
// An unrecognised side gets the `unknown` text.
Fallback side_fallback(const std::string& side) {
  if (side == "gpu")
    return {"gpu_scene",
            "la tarjeta gráfica tardó en dibujar ese cuadro (escena pesada: humo, explosiones o muchos efectos)",
            "Si pasa seguido, baja sombras, efectos volumétricos o partículas, o usa DLSS/FSR en Calidad."};
  if (side == "cpu")
    return {"game_cpu",
            "el procesador del lado del juego tardó (compilación de shaders, carga de zona o mucha acción)",
            "Deja que termine la precarga de shaders en el menú y revisa los hilos de render en Optimizar."};
  if (side == "wait")
    return {"wait", "el cuadro esperó a Windows o al driver (ni la tarjeta ni el juego estaban ocupados)",
            "Suele ser un driver (red/Wi-Fi, audio, RGB o USB), V-Sync o un tope de FPS mal puesto. Prueba LatencyMon."};
  return {"unknown", "sin causa clara en ese momento", "Si se repite, graba una captura en En vivo para verlo con detalle."};
}

// Turns the growing I/O byte counter of the game, or of the foreground program when there is no
// game, into MiB per second since the previous call. The first sight of a process gives no rate,
// since there is nothing to subtract.
std::optional<double> game_io_rate(EngineState& s, double now) {
  const WatchedGame* measured = s.game ? &*s.game : s.foreground ? &*s.foreground : nullptr;
  if (!measured) return std::nullopt;
  const auto proc = std::find_if(s.processes.list.begin(), s.processes.list.end(),
                                 [&](const ProcessInfo& p) { return p.pid == measured->pid; });
  if (proc == s.processes.list.end()) return std::nullopt;
  const std::uint64_t count = proc->io_bytes;
  std::optional<double> rate;
  auto& counts = s.stutter.io_counts;
  if (const auto it = counts.find(measured->pid); it != counts.end()) {
    const auto [before, then] = it->second;
    // 104857600 more bytes after 2 s give 50. A clock that did not advance or a counter that went
    // down, as with a reused process id, gives no rate instead of a division by zero or a huge
    // number.
    if (then < now && before <= count) rate = static_cast<double>(count - before) / 1048576.0 / (now - then);
  }
  // Stored even when no rate came out, so the next call has a starting point.
  counts[measured->pid] = {count, now};
  return rate;
}

}  // namespace

// Gathers the facts that `analyze_stutter` and `capture_context` read; what is unknown is written
// as null. It also moves the I/O counter forward, so a second call with the same `now` would find
// no disk rate. One context therefore serves the whole tick.
Json build_stutter_context(EngineState& s, const Json& snapshot, double now) {
  Json ctx = Json::object();
  const Json gpu = member(snapshot, "gpu");
  const Json used = member(gpu, "vram_used"), total = member(gpu, "vram_total");
  if (used.is_number() && total.is_number() && total.get<double>() > 0)
    ctx["vram_pct"] = finite_or_null(used.get<double>() / total.get<double>() * 100.0);
  else
    ctx["vram_pct"] = nullptr;
  const Json throttle = member(gpu, "throttle");
  ctx["gpu_throttle"] = Json(keep_red_yellow_items(&throttle));
  ctx["gpu_clock"] = member(gpu, "clock");
  ctx["gpu_clock_avg"] = s.stutter.gpu_clock_avg ? finite_or_null(*s.stutter.gpu_clock_avg) : Json(nullptr);
  ctx["cpu_temp"] = nested(snapshot, "cpu", "temp");
  ctx["cpu_clock"] = nested(snapshot, "cpu", "clock");
  ctx["cpu_clock_avg"] = s.stutter.cpu_clock_avg ? finite_or_null(*s.stutter.cpu_clock_avg) : Json(nullptr);
  ctx["ram_pct"] = nested(snapshot, "ram", "pct");
  // The server view has no `dl` object before the game downloaded anything: both stay null then.
  const Json dl = nested(snapshot, "server", "dl");
  ctx["dl_mbs"] = member(dl, "mbs");
  ctx["dl_heavy"] = member(dl, "heavy");
  const auto io = game_io_rate(s, now);
  ctx["game_io_mbs"] = io ? finite_or_null(*io) : Json(nullptr);

  // Id 0 is the idle process, whose share is unused time and not work. The program itself and the
  // game, or else the foreground program, are left out because the list is meant to show who
  // disturbed the game.
  std::unordered_set<std::uint32_t> excluded = {0, norvane::current_process_id()};
  if (s.game)
    excluded.insert(s.game->pid);
  else if (s.foreground)
    excluded.insert(s.foreground->pid);
  // The processes the live diagnosis recognises (the program's windows, the suite's tools) are
  // not background programs.
  for (const auto& [pid, name] : s.status.recognised) excluded.insert(pid);
  auto rows = background_cpu_rows(s.cpu_map, excluded, s.processes.list, s.stutter.cpu_baseline);
  // `strong_order` keeps the ordering valid even for a NaN rank, which a plain comparison would
  // not.
  std::stable_sort(rows.begin(), rows.end(), [](const BackgroundRow& a, const BackgroundRow& b) {
    return std::strong_order(a.rank, b.rank) > 0;
  });
  Json bg = Json::array();
  for (std::size_t i = 0; i < rows.size() && i < 5; ++i) bg.push_back(rows[i].row);
  ctx["bg"] = std::move(bg);
  const unsigned n = norvane::perf_system().logical_processors();
  // The share of the whole processor that one logical core represents: 6.25 with 16 of them. A
  // count of 0 falls back to 16 and avoids dividing by zero.
  ctx["core_pct"] = finite_or_null(100.0 / (n > 0 ? n : 16));
  return ctx;
}

// Names the side that was busy for at least 70 % of the frame. With `ft` 40 the bar is 28: `gb` 30
// gives `gpu`, `gb` 10 with `cb` 30 gives `cpu`, and `gb` 10 with `cb` 5 gives `wait`. `gb` is
// tested first, so it wins when both reach the bar.
std::string stutter_side(const HitchRecord& d) {
  // The lower limit keeps the bar above zero; with a frame time of 0, any known value, even 0,
  // would count as busy.
  const double ft = std::max(d.ft, 0.1);
  const double bar = 0.7 * ft;
  const bool cpu_busy = known(d.cb) && *d.cb >= bar;
  if (known(d.gb)) {
    if (*d.gb >= bar) return "gpu";
    if (!known(d.cb)) return "unknown";
    return cpu_busy ? "cpu" : "wait";
  }
  // Without `gb` a low `cb` does not prove waiting, because the graphics card may have been busy.
  // The answer is `unknown` and not `wait`.
  return cpu_busy ? "cpu" : "unknown";
}

// Each check that applies adds a candidate whose score depends on the side: a cause that fits the
// slow side scores higher, but one that does not fit can still win when nothing better was found.
// The best becomes the cause and the next two are listed under `also`.
Json analyze_stutter(const HitchRecord& d, const Json& ctx) {
  const std::string side = stutter_side(d);
  const bool gpu = side == "gpu", cpu = side == "cpu", cpu_or_wait = cpu || side == "wait";
  std::vector<Candidate> c;

  if (const auto vram = number(ctx, "vram_pct"); vram && *vram >= 92)
    c.push_back({"memoria de la tarjeta gráfica llena (" + fixed_away(*vram, 0) + " %)", "vram", gpu ? 90 : 60,
                 "Baja «Objetivo de uso de VRAM» o la calidad de texturas en Gráficos del juego."});

  std::vector<std::string> reasons;
  if (const Json t = member(ctx, "gpu_throttle"); t.is_array())
    for (const auto& r : t)
      if (r.is_string()) reasons.push_back(r.get<std::string>());
  const auto gclock = number(ctx, "gpu_clock"), gavg = number(ctx, "gpu_clock_avg");
  // Either a reported throttle reason or a clock below 85 % of its running average is enough: with
  // an average of 2000 that means under 1700. An average that is still missing disables just the
  // clock test.
  if (!reasons.empty() || (gclock && gavg && *gavg > 0 && *gclock < 0.85 * *gavg)) {
    std::string what = "bajó su reloj de golpe";
    if (!reasons.empty()) {
      std::string joined;
      for (const auto& r : reasons) joined += (joined.empty() ? "" : ", ") + r;
      what = "bajó su reloj (" + joined + ")";
    }
    c.push_back({"la tarjeta gráfica " + what, "gpu_clock", gpu ? 85 : 45,
                 "Revisa la temperatura y el flujo de aire de la tarjeta; si subiste su límite de potencia, regrésalo al de fábrica."});
  }

  // The default equals one core of 16, the same assumption the context makes when the count is
  // unknown.
  const double core = number(ctx, "core_pct").value_or(6.25);
  const Json* best = nullptr;
  double best_jump = 0;
  if (const Json bg = member(ctx, "bg"); bg.is_array()) {
    for (const auto& item : bg) {
      const auto name = member(item, "name");
      const auto cpu_share = number(item, "cpu");
      if (!name.is_string() || !cpu_share) continue;
      // A program without a known average is treated as having been idle, so its whole share
      // counts as the jump.
      const double avg = number(item, "avg").value_or(0.0);
      const double jump = *cpu_share - avg;
      // Two conditions on a 16-core scale: at least 4.375 % now and at least 3.125 % above its
      // average. The first skips small programs, the second those that are constantly busy. Of
      // those that pass, the largest jump wins, and on a tie the later row.
      if (*cpu_share >= 0.7 * core && jump >= 0.5 * core && (!best || jump >= best_jump)) {
        best = &item;
        best_jump = jump;
      }
    }
    if (best) {
      const std::string name = (*best)["name"].get<std::string>();
      // Work done by drivers appears under the System process, so that name gets its own key, text
      // and tip instead of advice to close it.
      const bool drivers = ascii_iequals(name, "system");
      c.push_back({(drivers ? std::string("Windows (proceso System: drivers)") : name) + " usó de golpe el " +
                       fixed_away(*number(*best, "cpu"), 0) + " % del procesador",
                   drivers ? "drivers" : "bg", cpu_or_wait ? 80 : 40,
                   drivers ? "Suele ser un driver (red/Wi-Fi, audio, RGB o USB). Actualízalo o prueba con LatencyMon cuál es."
                           : "Ciérralo mientras juegas o activa «Reglas de procesos mientras juegas» en «Apps en 2.º plano»."});
    }
  }

  // Needs a real boolean true. The context holds null here before the game downloaded anything,
  // and a missing rate is shown as 0.0.
  if (const Json heavy = member(ctx, "dl_heavy"); heavy.is_boolean() && heavy.get<bool>())
    c.push_back({"el juego estaba descargando (" + fixed_away(number(ctx, "dl_mbs").value_or(0.0), 1) +
                     " MB/s, probablemente texturas)",
                 "download", cpu_or_wait ? 75 : 55, "Prueba apagar «Streaming de texturas bajo demanda» en Gráficos del juego."});

  // From 40 MiB/s on. The rate covers the time since the previous tick and not the moment of the
  // hitch, hence the modest scores.
  if (const auto io = number(ctx, "game_io_mbs"); io && *io >= 40)
    c.push_back({"el juego estaba leyendo del disco (" + fixed_away(*io, 0) + " MB/s: cargando una zona o texturas)", "disk",
                 cpu_or_wait ? 65 : 45,
                 "Normal al entrar a zonas nuevas; si pasa seguido, pon el juego en un SSD NVMe y deja que termine la precarga de shaders."});

  const auto temp = number(ctx, "cpu_temp"), cclock = number(ctx, "cpu_clock"), cavg = number(ctx, "cpu_clock_avg");
  const bool hot = temp && *temp >= 85;
  // With an average of 4500 the clock has to be below 3960. Heat or a slow clock is enough alone,
  // and the text joins both when both apply.
  const bool slow = cclock && cavg && *cavg > 0 && *cclock < 0.88 * *cavg;
  if (hot || slow) {
    std::string parts = hot ? "a " + fixed_away(*temp, 0) + " °C" : "";
    if (slow) parts += std::string(hot ? " y " : "") + "bajó su velocidad";
    c.push_back({"el procesador " + parts, "cpu_heat", cpu ? 70 : 35,
                 "Mejora el flujo de aire del gabinete y del disipador; si subiste la potencia de la tarjeta, regrésala al de fábrica."});
  }

  if (const auto ram = number(ctx, "ram_pct"); ram && *ram >= 90)
    c.push_back({"la RAM estaba al " + fixed_away(*ram, 0) + " %", "ram", gpu ? 30 : 60,
                 "Cierra el navegador y apps que no uses mientras juegas."});

  // Equal scores keep the order of the checks above: on the `cpu` side, full video memory and full
  // RAM both score 60, and the video memory comes first.
  std::stable_sort(c.begin(), c.end(), [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  Json out = Json::object();
  Json also = Json::array();
  if (c.empty()) {
    const Fallback f = side_fallback(side);
    out["key"] = f.key;
    out["cause"] = f.cause;
    out["tip"] = f.tip;
  } else {
    out["key"] = c[0].key;
    out["cause"] = c[0].text;
    out["tip"] = c[0].tip;
    // Starts after the winner and stops at index 2, so at most two further causes are listed.
    for (std::size_t i = 1; i < c.size() && i < 3; ++i) also.push_back(c[i].text);
  }
  // The side is reported as measured, even when the winning cause belongs to another one.
  out["side"] = side;
  out["also"] = std::move(also);
  return out;
}

// Builds the event line from the hitch and the result of `analyze_stutter`. The part in brackets
// is left out when there are no further causes.
std::string stutter_event_text(const HitchRecord& d, const Json& analysis) {
  std::string text = "Tirón de " + norvane::frame_time_text(d.ft) + " ms (lo normal es " +
                     norvane::frame_time_text(d.median) + " ms) · causa probable: " +
                     analysis.value("cause", std::string());
  std::string also;
  if (const Json a = member(analysis, "also"); a.is_array())
    for (const auto& x : a)
      if (x.is_string()) also += (also.empty() ? "" : "; ") + x.get<std::string>();
  if (!also.empty()) text += " (también: " + also + ")";
  return text;
}

// Entries must arrive in time order: the oldest is dropped from the front when the ring is full,
// and `stutter_causes_view` stops trimming at the first entry that is recent enough.
void push_cause_entry(StutterState& st, StutterCauseEntry e) {
  st.ring.push_back(std::move(e));
  while (st.ring.size() > kStutterRingSize) st.ring.pop_front();
}

void update_cause_baselines(StutterState& st, const Json& snapshot, const ProcessCpuMap& cpu) {
  // Averages of ended processes are removed, so the map does not grow and a reused id does not
  // inherit a foreign average.
  std::erase_if(st.cpu_baseline, [&](const auto& kv) { return !cpu.contains(kv.first); });
  for (const auto& [pid, now] : cpu) {
    // A new process starts at its current share, so it has no jump until the share changes.
    auto [it, fresh] = st.cpu_baseline.try_emplace(pid, now);
    // Moves a tenth of the way each tick: an average of 2 with a reading of 12 becomes 3. A short
    // burst thus stays visible as a jump, while steady load becomes normal after some ticks.
    if (!fresh) it->second += 0.1 * (now - it->second);
  }
  // Slower than the process averages, at a twentieth per tick: 2000 with a reading of 1000 becomes
  // 1950. Missing, zero and non-finite clocks are skipped, because they would pull the average
  // down without a real drop.
  const auto follow = [](std::optional<double>& avg, const Json& clock) {
    if (!clock.is_number()) return;
    const double v = clock.get<double>();
    if (!(v > 0) || !std::isfinite(v)) return;
    avg = avg ? *avg + 0.05 * (v - *avg) : v;
  };
  follow(st.gpu_clock_avg, nested(snapshot, "gpu", "clock"));
  follow(st.cpu_clock_avg, nested(snapshot, "cpu", "clock"));
}

// Removes expired entries from the ring itself, then groups the rest by key. An entry aged exactly
// 600 s still counts.
Json stutter_causes_view(StutterState& st, double now) {
  while (!st.ring.empty() && now - st.ring.front().t > kCauseWindowSecs) st.ring.pop_front();
  struct Group {
    std::string key;
    std::uint64_t n = 0;
    std::string cause, tip;
  };
  std::vector<Group> groups;
  for (const auto& e : st.ring) {
    auto g = std::find_if(groups.begin(), groups.end(), [&](const Group& x) { return x.key == e.key; });
    if (g == groups.end()) {
      groups.push_back({e.key, 1, e.cause, e.tip});
    } else {
      ++g->n;
      // Entries run from oldest to newest, so each group ends with the text and tip of its latest
      // hitch, whose numbers are the most recent.
      g->cause = e.cause;
      g->tip = e.tip;
    }
  }
  // Most frequent first; groups with equal counts stay in the order in which their first entry
  // occurred.
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.n > b.n; });
  Json list = Json::array();
  for (auto& g : groups) {
    Json row = Json::object();
    row["key"] = g.key;
    row["n"] = g.n;
    row["cause"] = std::move(g.cause);
    row["tip"] = std::move(g.tip);
    list.push_back(std::move(row));
  }
  Json out = Json::object();
  // Counts the entries and not the groups, so it equals the sum of the `n` values in the list.
  out["n"] = static_cast<std::uint64_t>(st.ring.size());
  out["list"] = std::move(list);
  return out;
}

// A small extract of the context for the snapshot. The disk rate is renamed from `game_io_mbs` to
// `game_io`, and unknown values stay null.
Json capture_context(const Json& ctx, std::optional<double> dpc_pct) {
  Json out = Json::object();
  out["game_io"] = member(ctx, "game_io_mbs");
  out["dl_mbs"] = member(ctx, "dl_mbs");
  out["vram_pct"] = member(ctx, "vram_pct");
  out["dpc_pct"] = dpc_pct ? finite_or_null(*dpc_pct) : Json(nullptr);
  return out;
}

void stutter_step(EngineState& s, Json& snapshot) {
  const double now = norvane::now_unix_secs();
  // Built once per tick and before the averages are updated, so the load of this tick is compared
  // with what was normal before it.
  const Json ctx = build_stutter_context(s, snapshot, now);
  const std::optional<double> dpc = live_boost_tick(s.game.has_value());
  snapshot["cctx"] = capture_context(ctx, dpc);
  // `std::exchange` empties the held list as it hands it over, so no hitch is delivered again on
  // the next tick.
  deliver_hitch_events(s, std::exchange(s.stutter.held, {}), ctx);
  // Must stay after the delivery: updating first would mix the burst into its own average and
  // shrink the jump.
  update_cause_baselines(s.stutter, snapshot, s.cpu_map);
  // Comes last, so that entries added to the ring earlier in this tick are already counted.
  snapshot["stutter_causes"] = stutter_causes_view(s.stutter, now);
}

}  // namespace tervalune
