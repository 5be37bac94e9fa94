/*
 * Holds the catalogue of overlay lines and computes their values from a snapshot.
 * `overlay_item_values` builds one `OverlayReading` and calls the value function of each entry in
 * `kItems`, in table order; each function reads members through helpers that treat a missing or
 * wrongly typed one as no value, so an incomplete snapshot gives dashes instead of errors. Some
 * texts leave the value functions in Spanish and are translated later, when the rows are laid out.
 * The blocks are built once from `kGroups` and the same catalogue. The tables are constant and
 * live as long as the process, so callers may keep pointers and views into them.
 */
#include "overlay/ovlines.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "base/i18n.h"
#include "norvane-core/text/json.h"
#include "norvane-core/text/numtext.h"

namespace tervalune {

// What one value function returns. `level` is null for no colour, a level name, or, for the
// diagnosis, possibly a list with one entry per line of `value`.
struct OverlayCell {
  std::string value, unit;
  Json level;
};

// The input shared by the value functions during one pass. It holds the snapshot by reference, so
// it must not outlive the call that built it.
struct OverlayReading {
  const Json& snap;
  bool active = false;  // frames are measured: "fps"."active" is true
  bool english = false;
  std::optional<double> max_hz;  // the engine's refresh rate, over the snapshot's own
};

namespace {

using Cell = OverlayCell;
using Path = std::initializer_list<std::string_view>;

constexpr std::string_view kDash = "–";

// ---- reading the snapshot ------------------------------------------------------------------------

const Json* at(const Json& root, Path path) {
  // Follows the keys without ever inserting one. The result points into `root` and is valid only
  // while that stays unchanged; a missing key, or a step into something that is not an object,
  // ends in a null pointer.
  const Json* cur = &root;
  for (std::string_view key : path) {
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(key);
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  return cur;
}

std::optional<double> num(const Json& root, Path path) {
  const Json* v = at(root, path);
  // A number stored as a string counts as missing; integers are accepted and widened to double.
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<std::string> text(const Json& root, Path path) {
  const Json* v = at(root, path);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

Json copied(const Json& root, Path path) {
  const Json* v = at(root, path);
  return v ? *v : Json(nullptr);
}

// A frame-timing number: none while frames are not measured.
std::optional<double> gated(const OverlayReading& r, Path path) { return r.active ? num(r.snap, path) : std::nullopt; }

// Decides by presence, not by value: a first reading of 0 is kept and does not fall through to the
// second.
std::optional<double> either(std::optional<double> a, std::optional<double> b) { return a ? a : b; }

std::string fixed(std::optional<double> v, int decimals) {
  return v ? norvane::format_fixed(*v, decimals) : std::string(kDash);
}

// "green" below `green_below`, "yellow" below `yellow_below`, else "red"; null without a value.
Json level_below(std::optional<double> v, double green_below, double yellow_below) {
  if (!v) return nullptr;
  // Both limits are exclusive: with 0.5 and 3, a value of 0.5 is already yellow and 3 is red.
  if (*v < green_below) return "green";
  if (*v < yellow_below) return "yellow";
  return "red";
}

// At or above 95 red, at or above 80 yellow, else no colour.
Json video_engine_level(std::optional<double> v) {
  // Normal use of a video engine gets no colour, unlike `level_by_thresholds`, which would make it
  // green.
  if (!v) return nullptr;
  if (*v >= 95) return "red";
  if (*v >= 80) return "yellow";
  return nullptr;
}

Json line_level(const Json& obj) {
  if (obj.is_object()) {
    // The member is passed on as it is, whatever its type; the painter gives white to a level it
    // does not know.
    auto it = obj.find("level");
    if (it != obj.end()) return *it;
  }
  return nullptr;
}

std::string short_of(const Json& obj) {
  if (obj.is_object()) {
    auto it = obj.find("short");
    if (it != obj.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

// ---- the lines' values, in catalogue order -------------------------------------------------------

Cell fps_cell(const OverlayReading& r) {
  Cell fps;
  const auto now = gated(r, {"fps", "now"});
  fps.value = fixed(now, 0);
  if (const auto real = gated(r, {"fps", "real"}))
    fps.unit = "(" + norvane::format_fixed(*real, 0) + (r.english ? " real)" : " reales)");
  // The caller's refresh rate wins over the one in the snapshot. With neither, there is nothing to
  // compare with and a measured rate stays green.
  const auto hz = r.max_hz ? r.max_hz : num(r.snap, {"max_hz"});
  if (now) {
    fps.level = "green";
    if (hz && *now < 0.9 * *hz) fps.level = *now >= 0.6 * *hz ? "yellow" : "red";
  }
  return fps;
}

Cell low1_cell(const OverlayReading& r) {
  const auto now = gated(r, {"fps", "now"});
  const auto low1 = gated(r, {"fps", "low1"});
  Json level = nullptr;
  // The level needs both numbers and a rate above zero, as the ratio divides by it; the value
  // itself is shown even when the level is missing.
  if (now && *now > 0 && low1) {
    const double ratio = *low1 / *now;
    // At 120 frames per second, a low of 90 gives 0.75 and green, 66 gives 0.55 and yellow, 48
    // gives 0.4 and red.
    level = ratio >= 0.7 ? "green" : ratio >= 0.5 ? "yellow" : "red";
  }
  return {fixed(low1, 0), "", level};
}

Cell ft_cell(const OverlayReading& r) {
  const auto ft = gated(r, {"fps", "ft_now"});
  return {ft ? norvane::frame_time_text(*ft) : std::string(kDash), "ms", nullptr};
}

// The graph is drawn from the snapshot's frame times themselves.
Cell graph_cell(const OverlayReading&) { return {"", "", nullptr}; }

// Tries the sources in order: the match counter if there is one, then the session while no server
// address is known, else a gray dash. On a server without a match counter the session's count is
// not shown, since it may cover more than this match.
Cell stut_cell(const OverlayReading& r) {
  // The rate is in hitches per minute.
  const auto stutter_level = [](double rate) -> Json { return rate < 0.5 ? "green" : rate < 2 ? "yellow" : "red"; };
  const Json* hm = at(r.snap, {"hitch_match"});
  const Json* ip = at(r.snap, {"server", "server", "ip"});
  const bool on_server = ip && norvane::json_truthy(*ip);
  // The game's session outlives a restart of its frame source; an application measured without a
  // game has the frame store's session alone.
  const Json* game_session = at(r.snap, {"fps", "game_session"});
  const Json* session = game_session && game_session->is_object() ? game_session : at(r.snap, {"fps", "session"});
  const auto session_hitches = session ? num(*session, {"hitches"}) : std::nullopt;
  // A counter without `n` shows a dash, and one without `rate` counts as 0 and is green.
  if (hm && hm->is_object()) return {fixed(num(*hm, {"n"}), 0), "", stutter_level(num(*hm, {"rate"}).value_or(0))};
  if (!on_server && session_hitches) {
    // No game server seen (a local or offline game, or the server is not visible): the match is
    // the game's session, counted by the same rule since its frames began.
    const double minutes = num(*session, {"duration"}).value_or(0) / 60.0;
    // The time is taken as at least one minute, so a single early hitch is not blown up: one after
    // 10 seconds is a rate of 1, not 6. Three in ten minutes give 0.3, which is green.
    return {fixed(session_hitches, 0), "", stutter_level(*session_hitches / std::max(minutes, 1.0))};
  }
  return {std::string(kDash), "", "gray"};
}

Cell lag_cell(const OverlayReading& r) {
  const auto lag = num(r.snap, {"fps", "input_lag", "value"});
  // The tilde marks the figure as approximate and appears only with a value.
  return {lag ? "~" + norvane::format_fixed(*lag, 1) : std::string(kDash), "ms", level_by_thresholds(lag, 35, 55)};
}

Cell pcl_cell(const OverlayReading& r) {
  const auto pcl = num(r.snap, {"fps", "pc_latency", "value"});
  return {fixed(pcl, 1), "ms", level_by_thresholds(pcl, 28, 45)};
}

Cell lim_cell(const OverlayReading& r) {
  if (!r.active) return {std::string(kDash), "", nullptr};
  // The label is passed on in its source language; the catalogue entry sets `translate_value`, so
  // `translate_item_text` handles it when the rows are built.
  return {text(r.snap, {"fps", "bottleneck", "label"}).value_or(std::string(kDash)), "",
          copied(r.snap, {"fps", "bottleneck", "level"})};
}

Cell ping_cell(const OverlayReading& r) {
  // The average steps in only when the latest reply time is missing.
  const auto last = either(num(r.snap, {"server", "server", "ping", "last"}), num(r.snap, {"server", "server", "ping", "avg"}));
  return {fixed(last, 0), "ms", level_by_thresholds(last, 60, 100)};
}

Cell jitter_cell(const OverlayReading& r) {
  // With every internet probe lost the pinger's jitter of 0 measures nothing: no value, no colour.
  const auto inet_loss = num(r.snap, {"net", "inet", "loss"});
  const bool offline = inet_loss && *inet_loss >= 100;
  // The server's own jitter comes first and is used even when the internet probes are lost;
  // `offline` only blocks the fallback.
  const auto jitter = either(num(r.snap, {"server", "server", "ping", "jitter"}),
                             offline ? std::nullopt : num(r.snap, {"net", "inet", "jitter"}));
  // One decimal below 10, none from there on: 4.23 shows as "4.2" and 12.6 as "13".
  return {fixed(jitter, jitter && *jitter < 10 ? 1 : 0), "ms", level_by_thresholds(jitter, 8, 15)};
}

Cell loss_cell(const OverlayReading& r) {
  const Json* ping = at(r.snap, {"server", "server", "ping"});
  // The choice depends on the server's ping object being there, not on its loss: if the object
  // lacks that number, a dash is shown and the internet's loss is not put in its place.
  const auto loss = ping && ping->is_object() ? num(*ping, {"loss"}) : num(r.snap, {"net", "inet", "loss"});
  // A loss of exactly 0 shows as "0", 0.4 keeps its decimal and 12 has none.
  return {fixed(loss, loss && *loss > 0 && *loss < 10 ? 1 : 0), "%", level_below(loss, 0.5, 3)};
}

Cell dl_cell(const OverlayReading& r) {
  const auto dl = num(r.snap, {"server", "dl", "mbs"});
  return {fixed(dl, 1), "MB/s", level_below(dl, 0.5, 3)};
}

Cell srvloc_cell(const OverlayReading& r) {
  const Json* server = at(r.snap, {"server", "server"});
  // Without a server the line is a dash; with a server whose place is unknown it ends in "?" at
  // the bottom.
  if (!server || !server->is_object()) return {std::string(kDash), "", nullptr};
  auto non_empty = [](std::optional<std::string> s) { return s && !s->empty() ? s : std::nullopt; };
  const auto city = non_empty(text(*server, {"geo", "city"}));
  const auto cc = text(*server, {"geo", "cc"});
  // The country code is preferred, and the country's name is read only when there is no code
  // member at all.
  const auto second = non_empty(cc ? cc : text(*server, {"geo", "country"}));
  if (city && second) return {*city + ", " + *second, "", nullptr};
  if (city) return {*city, "", nullptr};
  if (second) return {*second, "", nullptr};
  return {"?", "", nullptr};
}

Cell route_cell(const OverlayReading& r) {
  const Json* server = at(r.snap, {"server", "server"});
  if (!server || !server->is_object()) return {std::string(kDash), "", nullptr};
  const auto level = text(*server, {"route", "level"});
  // A server whose route has no level yet shows an ellipsis in gray, to tell waiting from having
  // no server.
  if (!level) return {"…", "", "gray"};
  Cell cell{text(*server, {"route", "label"}).value_or(std::string(kDash)), "", *level};
  const auto excess = num(*server, {"route", "excess"});
  // Small differences are left out: an excess of 4 adds nothing, one of 12.4 adds "+12 ms". A gray
  // level hides it too.
  if (excess && *excess >= 5 && *level != "gray") cell.unit = "+" + norvane::format_fixed(*excess, 0) + " ms";
  return cell;
}

Cell cpu_cell(const OverlayReading& r) {
  const auto util = num(r.snap, {"cpu", "util"});
  return {fixed(util, 0), "%", level_by_thresholds(util, 85, 97)};
}

Cell cputemp_cell(const OverlayReading& r) {
  const auto temp = num(r.snap, {"cpu", "temp"});
  return {fixed(temp, 0), "°C", level_by_thresholds(temp, 85, 95)};
}

Cell cpubusy_cell(const OverlayReading& r) {
  const auto cpu_busy = gated(r, {"fps", "cpu_busy_ms"});
  const auto gpu_busy = gated(r, {"fps", "gpu_busy_ms"});
  return {fixed(cpu_busy, 2), "ms",
          cpu_busy && gpu_busy ? Json(*cpu_busy > 1.05 * *gpu_busy ? "yellow" : "green") : Json(nullptr)};
}

Cell cpuwait_cell(const OverlayReading& r) { return {fixed(gated(r, {"fps", "cpu_wait_ms"}), 2), "ms", nullptr}; }

Cell gpu_cell(const OverlayReading& r) {
  const auto util = num(r.snap, {"gpu", "util"});
  // High use is the good case here, so the thresholds run the other way from the processor's: 85
  // and above is green, less is blue and never a warning.
  return {fixed(util, 0), "%", util ? Json(*util >= 85 ? "green" : "blue") : Json(nullptr)};
}

Cell gputemp_cell(const OverlayReading& r) {
  const auto temp = num(r.snap, {"gpu", "temp"});
  return {fixed(temp, 0), "°C", level_by_thresholds(temp, 78, 85)};
}

// The level is the busy share of the frame time: 14 ms of a 16 ms frame is 0.875 and green, 8 ms
// is 0.5 and blue. A frame time of 0 or less gives no level, which avoids the division.
Cell gpubusy_cell(const OverlayReading& r) {
  const auto gpu_busy = gated(r, {"fps", "gpu_busy_ms"});
  const auto ft_now = gated(r, {"fps", "ft_now"});
  return {fixed(gpu_busy, 2), "ms",
          gpu_busy && ft_now && *ft_now > 0 ? Json(*gpu_busy / *ft_now >= 0.85 ? "green" : "blue") : Json(nullptr)};
}

Cell gpuqueue_cell(const OverlayReading& r) {
  const auto queue = gated(r, {"fps", "gpu_queue_ms"});
  const auto ft_now = gated(r, {"fps", "ft_now"});
  Json level = nullptr;
  // Measured against the current frame time: at 10 ms per frame, a queue of 10 is green, 12 yellow
  // and 21 red.
  if (queue && ft_now && *ft_now > 0) level = *queue > 2 * *ft_now ? "red" : *queue > *ft_now ? "yellow" : "green";
  return {fixed(queue, 2), "ms", level};
}

Cell vram_cell(const OverlayReading& r) {
  const auto total = num(r.snap, {"gpu", "vram_total"});
  // The negated test rejects zero, negative and NaN totals alike before the division below.
  if (!total || !(*total > 0)) return {std::string(kDash), "GB", nullptr};
  // Bytes in a GiB. With 6 of 8 GiB in use the text is "6.0/8" and the level is taken from 75%, so
  // green.
  const double gib = 1073741824.0;
  const double used = num(r.snap, {"gpu", "vram_used"}).value_or(0);
  return {norvane::format_fixed(used / gib, 1) + "/" + norvane::format_fixed(*total / gib, 0), "GB",
          level_by_thresholds(used / *total * 100, 90, 95)};
}

Cell gpu3d_cell(const OverlayReading& r) { return {fixed(num(r.snap, {"gpu", "eng", "3d"}), 0), "%", nullptr}; }

Cell gpuenc_cell(const OverlayReading& r) {
  // The general engine reading is preferred and the vendor's own counter fills in when it is
  // missing.
  const auto enc = either(num(r.snap, {"gpu", "eng", "encode"}), num(r.snap, {"gpu", "nvenc"}));
  return {fixed(enc, 0), "%", video_engine_level(enc)};
}

Cell gpudec_cell(const OverlayReading& r) {
  const auto dec = either(num(r.snap, {"gpu", "eng", "decode"}), num(r.snap, {"gpu", "nvdec"}));
  return {fixed(dec, 0), "%", video_engine_level(dec)};
}

// Collects up to three findings, or one summary line when there are none, then up to two suite
// lines. Each path of the first part adds at least one line, so `lines[0]` below exists. The row
// layout paints only the first line, so the most important one has to come first.
Cell diag_cell(const OverlayReading& r) {
  const Json& snap = r.snap;
  std::vector<std::pair<std::string, Json>> lines;
  const Json* items = at(snap, {"interf", "items"});
  if (items && items->is_array() && !items->empty()) {
    for (std::size_t i = 0; i < items->size() && i < 3; ++i)
      lines.emplace_back("⚠ " + short_of((*items)[i]), line_level((*items)[i]));
  } else {
    const Json* summary = at(snap, {"interf", "summary"});
    if (!summary || !summary->is_object()) {
      lines.emplace_back(std::string(kDash), nullptr);
    } else {
      const auto who = text(snap, {"fps", "bottleneck", "who"});
      const auto cap = num(snap, {"fps", "bottleneck", "cap_fps"});
      // A frame cap is checked before the summary's level, since it explains the rate by itself.
      // An absent `who` compares unequal to each name.
      if (who == "cap" && cap) {
        lines.emplace_back("✓ Tope de FPS: " + norvane::format_fixed(*cap, 0), "green");
      } else {
        const auto level = text(*summary, {"level"});
        std::string line;
        // The order decides: a green summary wins over `who`, and `who` wins over a gray or yellow
        // level. The texts are fixed sentences in Spanish that `split_level_lines` translates one
        // at a time, so a changed one needs its translation changed too.
        if (level == "green") line = "✓ Nada interfiere";
        else if (who == "cpu") line = "CPU limita: la GPU espera";
        else if (who == "mixed") line = "CPU y GPU parejos";
        else if (level == "gray") line = "Esperando cuadros";
        else if (level == "yellow") line = "CPU limita";
        else line = kDash;
        // The colour comes from the summary's own level, whichever sentence was chosen.
        lines.emplace_back(std::move(line), line_level(*summary));
      }
    }
  }
  const Json* suite = at(snap, {"interf", "suite"});
  if (suite && suite->is_array())
    for (std::size_t i = 0; i < suite->size() && i < 2; ++i) lines.emplace_back("✓ " + short_of((*suite)[i]), "green");

  Cell cell;
  // One entry per line, in step with the line feeds in `value`, because the layout matches them by
  // index.
  Json levels = Json::array();
  bool same = true;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) cell.value += '\n';
    cell.value += lines[i].first;
    levels.push_back(lines[i].second);
    same = same && lines[i].second == lines[0].second;
  }
  // A list is needed only when the levels differ. Three red findings give the plain level "red"; a
  // red one followed by a green suite line gives ["red", "green"].
  cell.level = same ? lines[0].second : levels;
  return cell;
}

// A "play" member's state: standby, active with its count, or normal.
Cell play_cell(const OverlayReading& r, std::string_view member, bool services) {
  const Json* obj = at(r.snap, {"play", member});
  const auto state = obj ? text(*obj, {"state"}) : std::nullopt;
  long long n = 0;
  // A count that is missing, negative or not an integer stays 0, so an active state then reads
  // "(0)".
  if (const Json* nv = obj ? at(*obj, {"n"}) : nullptr; nv && nv->is_number_integer() && nv->get<long long>() >= 0)
    n = nv->get<long long>();
  // No state at all is a dash; a state that is neither "standby" nor "active" falls through to
  // "NORMAL".
  if (!state) return {std::string(kDash), "", "gray"};
  if (*state == "standby") return {r.english ? "STANDBY" : "EN ESPERA", "", "yellow"};
  if (*state == "active") {
    const std::string count = "(" + norvane::format_int(n) + ")";
    if (services) return {(r.english ? "STOPPED " : "APAGADOS ") + count, "", "green"};
    return {(r.english ? "LOW PRIORITY " : "BAJA PRIORIDAD ") + count, "", "green"};
  }
  return {"NORMAL", "", "gray"};
}

Cell svc_cell(const OverlayReading& r) { return play_cell(r, "svc", true); }
Cell bgapps_cell(const OverlayReading& r) { return play_cell(r, "apps", false); }

// ---- the catalogue -------------------------------------------------------------------------------

constexpr unsigned kReadsDiagnosis = kReadsFrames | kReadsCpuLoad | kReadsGpu | kReadsProcesses | kReadsNetwork;

// A new line is its value function above and one entry here, placed where its block paints it,
// plus the English rows of its texts in apps/tervalune/i18n/overlay.json; the settings, the
// engine's demand, the painted labels and the settings page follow from the entry.
constexpr OverlayItem kItems[] = {
    {.id = "fps", .group = "perf", .label = as_is("FPS"), .name = as_is("FPS"), .default_on = true,
     .reads = kReadsFrames, .value = fps_cell},
    {.id = "low1", .group = "perf", .label = as_is("1% LOW"), .name = as_is("1% low"), .default_on = true,
     .reads = kReadsFrames, .value = low1_cell},
    {.id = "ft", .group = "perf", .label = as_is("FRAMETIME"), .name = as_is("Frametime"), .default_on = true,
     .reads = kReadsFrames, .value = ft_cell},
    {.id = "ftgraph", .group = "perf", .label = as_is("FRAMETIME"),
     .name = "Gráfica de frametime (últimos 4 s; los picos son tirones)", .default_on = true, .reads = kReadsFrames,
     .paint = OverlayPaint::graph, .value = graph_cell},
    {.id = "stut", .group = "perf", .label = "TIRONES",
     .name = "Tirones notorios en esta partida (más de 50 ms y 4× lo normal; no cuenta menús ni pantallas de carga)",
     .default_on = true, .reads = kReadsFrames, .value = stut_cell},
    {.id = "lag", .group = "lat", .label = "LATENCIA TOTAL", .painted = "LAT. TOTAL",
     .name = "Latencia total (aprox.: control + PC + monitor)", .default_on = true, .reads = kReadsFrames,
     .value = lag_cell},
    {.id = "pcl", .group = "lat", .label = as_is("PC LATENCY"),
     .name = "PC Latency: del clic a la pantalla dentro de la PC (la de NVIDIA Reflex si el juego la da; si no, estimada)",
     .reads = kReadsFrames, .value = pcl_cell},
    {.id = "lim", .group = "diag", .label = "LIMITA", .name = "Qué limita tus FPS", .reads = kReadsFrames,
     .translate_value = true, .value = lim_cell},
    {.id = "ping", .group = "net", .label = as_is("PING"), .name = "Latencia al servidor de KQ", .default_on = true,
     .reads = kReadsNetwork, .value = ping_cell},
    {.id = "jitter", .group = "net", .label = as_is("JITTER"), .name = "Jitter: cuánto varía el ping de un segundo a otro",
     .default_on = true, .reads = kReadsNetwork, .value = jitter_cell},
    {.id = "loss", .group = "net", .label = "PÉRDIDA", .name = "Paquetes perdidos (al servidor de KQ; sin partida, a Internet)",
     .default_on = true, .reads = kReadsNetwork, .value = loss_cell},
    {.id = "dl", .group = "net", .label = "DESCARGAS",
     .name = "Descargas del juego: lo que KQ baja aparte de la partida (probablemente texturas)", .default_on = true,
     .reads = kReadsNetwork, .value = dl_cell},
    {.id = "srvloc", .group = "net", .label = "SERVIDOR", .name = "Ubicación del servidor de KQ", .reads = kReadsNetwork,
     .value = srvloc_cell},
    {.id = "route", .group = "net", .label = "RUTA",
     .name = "Calidad de la ruta al servidor (si un optimizador tipo ExitLag te ayudaría)", .reads = kReadsNetwork,
     .translate_value = true, .value = route_cell},
    {.id = "cpu", .group = "cpu", .label = as_is("CPU"), .painted = "USO", .name = "CPU: uso", .default_on = true,
     .reads = kReadsCpuLoad, .value = cpu_cell},
    {.id = "cputemp", .group = "cpu", .label = as_is("CPU TEMP"), .painted = as_is("TEMP"), .name = "CPU: temperatura",
     .default_on = true, .reads = kReadsCpuTemp, .value = cputemp_cell},
    {.id = "cpubusy", .group = "cpu", .label = as_is("CPU BUSY"),
     .name = "CPU Busy: milisegundos reales que trabaja el procesador en cada cuadro (PresentMon)", .reads = kReadsFrames,
     .value = cpubusy_cell},
    {.id = "cpuwait", .group = "cpu", .label = as_is("CPU WAIT"),
     .name = "CPU Wait: milisegundos que el procesador espera antes del siguiente cuadro (PresentMon)",
     .reads = kReadsFrames, .value = cpuwait_cell},
    {.id = "gpu", .group = "gpu", .label = as_is("GPU"), .painted = "USO", .name = "GPU: uso", .default_on = true,
     .reads = kReadsGpu, .value = gpu_cell},
    {.id = "gputemp", .group = "gpu", .label = as_is("GPU TEMP"), .painted = as_is("TEMP"), .name = "GPU: temperatura",
     .default_on = true, .reads = kReadsGpu, .value = gputemp_cell},
    {.id = "gpubusy", .group = "gpu", .label = as_is("GPU BUSY"),
     .name = "GPU Busy: milisegundos reales que trabaja la tarjeta gráfica en cada cuadro (PresentMon)",
     .reads = kReadsFrames, .value = gpubusy_cell},
    {.id = "gpuqueue", .group = "gpu", .label = as_is("GPU QUEUE"),
     .name = "GPU Queue: milisegundos que espera cada cuadro en cola antes de que la GPU empiece a dibujarlo "
             "(MsGPULatency de PresentMon)",
     .reads = kReadsFrames, .value = gpuqueue_cell},
    {.id = "vram", .group = "gpu", .label = as_is("VRAM"), .name = "VRAM usada", .reads = kReadsGpu, .value = vram_cell},
    {.id = "gpu3d", .group = "gpu", .label = as_is("3D"), .name = "GPU: motor 3D (como el Administrador de tareas)",
     .reads = kReadsGpu, .value = gpu3d_cell},
    {.id = "gpuenc", .group = "gpu", .label = as_is("ENCODE"),
     .name = "GPU: codificación de video (NVENC / AMF / Quick Sync: grabar o transmitir)", .reads = kReadsGpu,
     .value = gpuenc_cell},
    {.id = "gpudec", .group = "gpu", .label = as_is("DECODE"),
     .name = "GPU: decodificación de video (reproducir o capturar video)", .reads = kReadsGpu, .value = gpudec_cell},
    {.id = "diag", .group = "diag", .label = "DIAGNÓSTICO", .name = "Diagnóstico: qué afecta tu rendimiento",
     .default_on = true, .reads = kReadsDiagnosis, .paint = OverlayPaint::lines, .value = diag_cell},
    {.id = "svc", .group = "play", .label = "SERV. WINDOWS", .painted = "SERVICIOS",
     .name = "Servicios de Windows apagados mientras juegas: APAGADOS (n) = cuántos están apagados ahora (verde); EN "
             "ESPERA = se apagan cuando abras el juego (amarillo); NORMAL = no se tocan (gris)",
     .default_on = true, .reads = kReadsSession, .value = svc_cell},
    {.id = "bgapps", .group = "play", .label = "APPS 2.º PLANO", .painted = "2.º PLANO",
     .name = "Apps en segundo plano con prioridad baja mientras juegas: BAJA PRIORIDAD (n) = cuántas están así ahora "
             "(verde); EN ESPERA = se bajan cuando abras el juego (amarillo); NORMAL = no se tocan (gris)",
     .default_on = true, .reads = kReadsSession, .value = bgapps_cell},
};

struct GroupRow {
  std::string_view id, title, color;
};
// The order here is the order in which the blocks are painted. The titles are also the keys of the
// English titles in `overlay_title_en`, so a title changed here must be changed there.
constexpr GroupRow kGroups[] = {
    {"perf", "RENDIMIENTO", "#FF8A1F"}, {"lat", "LATENCIA", "#B79BFF"}, {"net", "RED", "#4FA3FF"},
    {"cpu", "CPU", "#45C7C0"},          {"gpu", "GPU", "#76B900"},      {"diag", "DIAGNÓSTICO", "#BDBDBD"},
    {"play", "MIENTRAS JUEGAS", "#6BF59A"},
};

// Evaluated at compile time by the assertion below, which rejects a line whose block is not in
// `kGroups`.
constexpr bool known_group(std::string_view id) {
  return std::ranges::any_of(kGroups, [id](const GroupRow& g) { return g.id == id; });
}
// A line without an id, a block, a label, what it reads or its value does not compile.
static_assert(std::ranges::all_of(kItems, [](const OverlayItem& line) {
  return !line.id.empty() && known_group(line.group) && !line.label.text.empty() && !line.name.text.empty() &&
         line.reads != 0 && line.value != nullptr;
}));

// Never destroyed: the overlay window's thread may still paint while the program exits.
const std::vector<OverlayGroup>& groups_table() {
  // Built on first use; the language guarantees that this happens once even if two threads arrive
  // together. The item ids are views of the catalogue's string literals, so they stay valid.
  static const auto& groups = *[] {
    auto* out = new std::vector<OverlayGroup>;
    for (const auto& row : kGroups) {
      OverlayGroup group{row.id, row.title, row.color, {}};
      // Within a block the lines keep the catalogue's order, even when lines of other blocks stand
      // between them there.
      for (const auto& item : kItems)
        if (item.group == row.id) group.items.push_back(item.id);
      out->push_back(std::move(group));
    }
    return out;
  }();
  return groups;
}

}  // namespace

std::span<const OverlayItem> overlay_items() { return kItems; }
std::span<const OverlayGroup> overlay_groups() { return groups_table(); }

const OverlayItem* find_overlay_item(std::string_view id) {
  // A linear search is enough for a table this small; an unknown id gives a null pointer, which
  // callers must check.
  for (const auto& item : kItems)
    if (item.id == id) return &item;
  return nullptr;
}

bool item_needs_frames(std::string_view id) {
  const OverlayItem* item = find_overlay_item(id);
  // An exact comparison, not a bit test: a line that reads frames along with other sources, such
  // as the diagnosis, still has something to show without them. Unknown ids give false.
  return item && item->reads == kReadsFrames;
}

std::vector<OverlayItemValue> overlay_item_values(const Json& snapshot, bool english, std::optional<double> max_hz) {
  const Json* active = at(snapshot, {"fps", "active"});
  // Anything but a boolean true counts as not measuring, and the gated numbers then read as
  // missing.
  const OverlayReading reading{snapshot, active && active->is_boolean() && active->get<bool>(), english, max_hz};
  std::vector<OverlayItemValue> rows;
  rows.reserve(std::size(kItems));
  for (const auto& item : kItems) {
    Cell cell = item.value(reading);
    // The label is stored untranslated and without the shorter painted form. The pointer to the
    // catalogue entry stays valid for the whole process.
    rows.push_back({std::string(item.id), std::string(item.label.text), std::move(cell.value), std::move(cell.unit),
                    std::move(cell.level), &item});
  }
  return rows;
}

Json overlay_rows_json(const std::vector<OverlayItemValue>& rows) {
  Json out = Json::array();
  for (const auto& r : rows)
    out.push_back(Json{{"id", r.id}, {"label", r.label}, {"value", r.value}, {"unit", r.unit}, {"level", r.level}});
  return out;
}

void add_overlay_rows(Json& snapshot, bool english, std::optional<double> max_hz) {
  // Indexing a string or a number by key would throw, so a snapshot that is not an object is left
  // as it is.
  if (!snapshot.is_object()) return;
  // The right side is evaluated first, so the values are read before "ov" is inserted; an earlier
  // "ov" is replaced.
  snapshot["ov"] = overlay_rows_json(overlay_item_values(snapshot, english, max_hz));
}

// Both limits belong to the worse level: with 60 and 100, 59 is green, 60 yellow and 100 red.
// `warn` must be below `bad`, or yellow cannot occur.
Json level_by_thresholds(std::optional<double> value, double warn, double bad) {
  if (!value) return nullptr;
  if (*value >= bad) return "red";
  if (*value >= warn) return "yellow";
  return "green";
}

std::string translate_item_text(std::string_view id, std::string_view value, bool english) {
  if (!english) return std::string(value);
  const OverlayItem* item = find_overlay_item(id);
  // Only lines whose entry asks for it are translated. Numbers, place names and unknown ids come
  // back unchanged.
  return item && item->translate_value ? translate_text(value).text : std::string(value);
}

std::string overlay_title_en(std::string_view title, bool english) {
  if (!english) return std::string(title);
  static const std::pair<std::string_view, std::string_view> kTitles[] = {
      {"RENDIMIENTO", "PERFORMANCE"}, {"LATENCIA", "LATENCY"},        {"RED", "NETWORK"},
      {"DIAGNÓSTICO", "DIAGNOSIS"},   {"MIENTRAS JUEGAS", "WHILE PLAYING"},
  };
  // Titles without an entry, such as "CPU" and "GPU", read the same in both languages and are
  // returned as they are.
  for (const auto& [es, en] : kTitles)
    if (es == title) return std::string(en);
  return std::string(title);
}

}  // namespace tervalune
