#include "overlay/overlay.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "api/http.h"
#include "base/i18n.h"
#include "base/records.h"
#include "base/setoncecell.h"
#include "datadir.h"
#include "json.h"
#include "numtext.h"
#include "text.h"

namespace tervalune {

namespace {

constexpr std::string_view kDash = "–";

const std::array<OverlayItem, 29> kItems{{
    {"fps", "FPS", "FPS", true},
    {"low1", "1% LOW", "1% low", true},
    {"ft", "FRAMETIME", "Frametime", true},
    {"ftgraph", "FRAMETIME", "Gráfica de frametime (últimos 4 s; los picos son tirones)", true},
    {"stut", "TIRONES",
     "Tirones notorios en esta partida (más de 50 ms y 4× lo normal; no cuenta menús ni pantallas de carga)", true},
    {"lag", "LATENCIA TOTAL", "Latencia total (aprox.: control + PC + monitor)", true},
    {"pcl", "PC LATENCY",
     "PC Latency: del clic a la pantalla dentro de la PC (la de NVIDIA Reflex si el juego la da; si no, estimada)",
     false},
    {"lim", "LIMITA", "Qué limita tus FPS", false},
    {"ping", "PING", "Latencia al servidor de KQ", true},
    {"jitter", "JITTER", "Jitter: cuánto varía el ping de un segundo a otro", true},
    {"loss", "PÉRDIDA", "Paquetes perdidos (al servidor de KQ; sin partida, a Internet)", true},
    {"dl", "DESCARGAS", "Descargas del juego: lo que KQ baja aparte de la partida (probablemente texturas)", true},
    {"srvloc", "SERVIDOR", "Ubicación del servidor de KQ", false},
    {"route", "RUTA", "Calidad de la ruta al servidor (si un optimizador tipo ExitLag te ayudaría)", false},
    {"cpu", "CPU", "CPU: uso", true},
    {"cputemp", "CPU TEMP", "CPU: temperatura", true},
    {"cpubusy", "CPU BUSY", "CPU Busy: milisegundos reales que trabaja el procesador en cada cuadro (PresentMon)",
     false},
    {"cpuwait", "CPU WAIT", "CPU Wait: milisegundos que el procesador espera antes del siguiente cuadro (PresentMon)",
     false},
    {"gpu", "GPU", "GPU: uso", true},
    {"gputemp", "GPU TEMP", "GPU: temperatura", true},
    {"gpubusy", "GPU BUSY",
     "GPU Busy: milisegundos reales que trabaja la tarjeta gráfica en cada cuadro (PresentMon)", false},
    {"gpuqueue", "GPU QUEUE",
     "GPU Queue: milisegundos que espera cada cuadro en cola antes de que la GPU empiece a dibujarlo (MsGPULatency "
     "de PresentMon)",
     false},
    {"vram", "VRAM", "VRAM usada", false},
    {"gpu3d", "3D", "GPU: motor 3D (como el Administrador de tareas)", false},
    {"gpuenc", "ENCODE", "GPU: codificación de video (NVENC / AMF / Quick Sync: grabar o transmitir)", false},
    {"gpudec", "DECODE", "GPU: decodificación de video (reproducir o capturar video)", false},
    {"diag", "DIAGNÓSTICO", "Diagnóstico: qué afecta tu rendimiento", true},
    {"svc", "SERV. WINDOWS",
     "Servicios de Windows apagados mientras juegas: APAGADOS (n) = cuántos están apagados ahora (verde); EN "
     "ESPERA = se apagan cuando abras el juego (amarillo); NORMAL = no se tocan (gris)",
     true},
    {"bgapps", "APPS 2.º PLANO",
     "Apps en segundo plano con prioridad baja mientras juegas: BAJA PRIORIDAD (n) = cuántas están así ahora "
     "(verde); EN ESPERA = se bajan cuando abras el juego (amarillo); NORMAL = no se tocan (gris)",
     true},
}};

// Never destroyed: the overlay window's thread may still paint while the program exits.
const std::array<OverlayGroup, 7>& groups_table() {
  static const auto& groups = *new std::array<OverlayGroup, 7>{{
      {"perf", "RENDIMIENTO", "#FF8A1F", {"fps", "low1", "ft", "ftgraph", "stut"}},
      {"lat", "LATENCIA", "#B79BFF", {"lag", "pcl"}},
      {"net", "RED", "#4FA3FF", {"ping", "jitter", "loss", "dl", "srvloc", "route"}},
      {"cpu", "CPU", "#45C7C0", {"cpu", "cputemp", "cpubusy", "cpuwait"}},
      {"gpu", "GPU", "#76B900", {"gpu", "gputemp", "gpubusy", "gpuqueue", "vram", "gpu3d", "gpuenc", "gpudec"}},
      {"diag", "DIAGNÓSTICO", "#BDBDBD", {"lim", "diag"}},
      {"play", "MIENTRAS JUEGAS", "#6BF59A", {"svc", "bgapps"}},
  }};
  return groups;
}

const std::array<OverlayAnchor, 6> kAnchors{{
    {"tl", "Arriba a la izquierda"},
    {"tc", "Arriba al centro"},
    {"tr", "Arriba a la derecha"},
    {"bl", "Abajo a la izquierda"},
    {"bc", "Abajo al centro"},
    {"br", "Abajo a la derecha"},
}};

const std::array<OverlaySize, 3> kSizes{{{"s", "Chico", 11.0f}, {"m", "Mediano", 14.0f}, {"l", "Grande", 18.0f}}};

constexpr std::array<std::string_view, 12> kFrameItems{"fps",     "low1",    "ft",      "ftgraph",
                                                       "stut",    "lag",     "pcl",     "lim",
                                                       "cpubusy", "cpuwait", "gpubusy", "gpuqueue"};

// ---- settings ------------------------------------------------------------------------------------

// The strings of a list, in order.
std::vector<std::string> strings_of(const Json& list) {
  std::vector<std::string> out;
  if (list.is_array())
    for (const auto& v : list)
      if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

bool has(const std::vector<std::string>& list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// Inserts `id` right after the first of `after` found in order of preference, else at the end.
void insert_after(std::vector<std::string>& list, std::string_view id, std::initializer_list<std::string_view> after) {
  for (std::string_view anchor : after) {
    auto it = std::find(list.begin(), list.end(), anchor);
    if (it != list.end()) {
      list.insert(it + 1, std::string(id));
      return;
    }
  }
  list.emplace_back(id);
}

using Migration = void (*)(std::vector<std::string>&);

const std::array<std::pair<std::string_view, Migration>, 3> kMigrations{{
    {"ov_items_v2",
     [](std::vector<std::string>& l) {
       if (!has(l, "ftgraph")) insert_after(l, "ftgraph", {"ft"});
       if (!has(l, "stut")) insert_after(l, "stut", {"ft"});
       if (!has(l, "jitter")) insert_after(l, "jitter", {"ping"});
     }},
    {"ov_items_dl",
     [](std::vector<std::string>& l) {
       if (!has(l, "dl")) insert_after(l, "dl", {"loss", "jitter", "ping"});
     }},
    {"ov_items_play",
     [](std::vector<std::string>& l) {
       if (!has(l, "svc")) l.emplace_back("svc");
       if (!has(l, "bgapps")) l.emplace_back("bgapps");
     }},
}};

void write_settings_file(const EngineShared& engine) {
  if (engine.settings_path.empty()) return;
  (void)save_record_json(norvane::path_from_utf8(engine.settings_path), engine.settings);  // a failed write is ignored
}

// ---- reading the snapshot ------------------------------------------------------------------------

const Json* at(const Json& root, std::initializer_list<std::string_view> path) {
  const Json* cur = &root;
  for (std::string_view key : path) {
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(key);
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  return cur;
}

std::optional<double> num(const Json& root, std::initializer_list<std::string_view> path) {
  const Json* v = at(root, path);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<std::string> text(const Json& root, std::initializer_list<std::string_view> path) {
  const Json* v = at(root, path);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

Json copied(const Json& root, std::initializer_list<std::string_view> path) {
  const Json* v = at(root, path);
  return v ? *v : Json(nullptr);
}

std::string fixed(std::optional<double> v, int decimals) {
  return v ? norvane::format_fixed(*v, decimals) : std::string(kDash);
}

// "green" below `green_below`, "yellow" below `yellow_below`, else "red"; null without a value.
Json level_below(std::optional<double> v, double green_below, double yellow_below) {
  if (!v) return nullptr;
  if (*v < green_below) return "green";
  if (*v < yellow_below) return "yellow";
  return "red";
}

struct Cell {
  std::string value, unit;
  Json level;
};

Json line_level(const Json& obj) {
  if (obj.is_object()) {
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

Cell diag_cell(const Json& snap) {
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
      if (who == "cap" && cap) {
        lines.emplace_back("✓ Tope de FPS: " + norvane::format_fixed(*cap, 0), "green");
      } else {
        const auto level = text(*summary, {"level"});
        std::string line;
        if (level == "green") line = "✓ Nada interfiere";
        else if (who == "cpu") line = "CPU limita: la GPU espera";
        else if (who == "mixed") line = "CPU y GPU parejos";
        else if (level == "gray") line = "Esperando cuadros";
        else if (level == "yellow") line = "CPU limita";
        else line = kDash;
        lines.emplace_back(std::move(line), line_level(*summary));
      }
    }
  }
  const Json* suite = at(snap, {"interf", "suite"});
  if (suite && suite->is_array())
    for (std::size_t i = 0; i < suite->size() && i < 2; ++i) lines.emplace_back("✓ " + short_of((*suite)[i]), "green");

  Cell cell;
  Json levels = Json::array();
  bool same = true;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) cell.value += '\n';
    cell.value += lines[i].first;
    levels.push_back(lines[i].second);
    same = same && lines[i].second == lines[0].second;
  }
  cell.level = same ? lines[0].second : levels;
  return cell;
}

Cell play_cell(const Json& snap, std::string_view member, bool services, bool english) {
  const Json* obj = at(snap, {"play", member});
  const auto state = obj ? text(*obj, {"state"}) : std::nullopt;
  long long n = 0;
  if (const Json* nv = obj ? at(*obj, {"n"}) : nullptr; nv && nv->is_number_integer() && nv->get<long long>() >= 0)
    n = nv->get<long long>();
  if (!state) return {std::string(kDash), "", "gray"};
  if (*state == "standby") return {english ? "STANDBY" : "EN ESPERA", "", "yellow"};
  if (*state == "active") {
    const std::string count = "(" + norvane::format_int(n) + ")";
    if (services) return {(english ? "STOPPED " : "APAGADOS ") + count, "", "green"};
    return {(english ? "LOW PRIORITY " : "BAJA PRIORIDAD ") + count, "", "green"};
  }
  return {"NORMAL", "", "gray"};
}

Cell srvloc_cell(const Json& snap) {
  const Json* server = at(snap, {"server", "server"});
  if (!server || !server->is_object()) return {std::string(kDash), "", nullptr};
  auto non_empty = [](std::optional<std::string> s) { return s && !s->empty() ? s : std::nullopt; };
  const auto city = non_empty(text(*server, {"geo", "city"}));
  const auto cc = text(*server, {"geo", "cc"});
  const auto second = non_empty(cc ? cc : text(*server, {"geo", "country"}));
  if (city && second) return {*city + ", " + *second, "", nullptr};
  if (city) return {*city, "", nullptr};
  if (second) return {*second, "", nullptr};
  return {"?", "", nullptr};
}

Cell route_cell(const Json& snap) {
  const Json* server = at(snap, {"server", "server"});
  if (!server || !server->is_object()) return {std::string(kDash), "", nullptr};
  const auto level = text(*server, {"route", "level"});
  if (!level) return {"…", "", "gray"};
  Cell cell{text(*server, {"route", "label"}).value_or(std::string(kDash)), "", *level};
  const auto excess = num(*server, {"route", "excess"});
  if (excess && *excess >= 5 && *level != "gray") cell.unit = "+" + norvane::format_fixed(*excess, 0) + " ms";
  return cell;
}

Cell vram_cell(const Json& snap) {
  const auto total = num(snap, {"gpu", "vram_total"});
  if (!total || !(*total > 0)) return {std::string(kDash), "GB", nullptr};
  const double gib = 1073741824.0;
  const double used = num(snap, {"gpu", "vram_used"}).value_or(0);
  return {norvane::format_fixed(used / gib, 1) + "/" + norvane::format_fixed(*total / gib, 0), "GB",
          level_by_thresholds(used / *total * 100, 90, 95)};
}

// At or above 95 red, at or above 80 yellow, else no colour.
Json video_engine_level(std::optional<double> v) {
  if (!v) return nullptr;
  if (*v >= 95) return "red";
  if (*v >= 80) return "yellow";
  return nullptr;
}

std::optional<double> either(std::optional<double> a, std::optional<double> b) { return a ? a : b; }

std::unordered_map<std::string_view, Cell> item_cells(const Json& snap, std::optional<double> max_hz_arg) {
  const bool english = ui_english();
  const Json* active_v = at(snap, {"fps", "active"});
  const bool active = active_v && active_v->is_boolean() && active_v->get<bool>();
  auto gated = [&](std::initializer_list<std::string_view> path) { return active ? num(snap, path) : std::nullopt; };

  std::unordered_map<std::string_view, Cell> c;
  const auto now = gated({"fps", "now"});
  {
    Cell& fps = c["fps"];
    fps.value = fixed(now, 0);
    if (const auto real = gated({"fps", "real"}))
      fps.unit = "(" + norvane::format_fixed(*real, 0) + (english ? " real)" : " reales)");
    const auto hz = max_hz_arg ? max_hz_arg : num(snap, {"max_hz"});
    if (now) {
      fps.level = "green";
      if (hz && *now < 0.9 * *hz) fps.level = *now >= 0.6 * *hz ? "yellow" : "red";
    }
  }
  {
    const auto low1 = gated({"fps", "low1"});
    Json level = nullptr;
    if (now && *now > 0 && low1) {
      const double ratio = *low1 / *now;
      level = ratio >= 0.7 ? "green" : ratio >= 0.5 ? "yellow" : "red";
    }
    c["low1"] = {fixed(low1, 0), "", level};
  }
  const auto ft_now = gated({"fps", "ft_now"});
  c["ft"] = {fixed(ft_now, 2), "ms", nullptr};
  c["ftgraph"] = {"", "", nullptr};
  {
    const auto stutter_level = [](double rate) -> Json { return rate < 0.5 ? "green" : rate < 2 ? "yellow" : "red"; };
    const Json* hm = at(snap, {"hitch_match"});
    const Json* ip = at(snap, {"server", "server", "ip"});
    const bool on_server = ip && norvane::json_truthy(*ip);
    const auto session_hitches = num(snap, {"fps", "session", "hitches"});
    if (hm && hm->is_object()) {
      c["stut"] = {fixed(num(*hm, {"n"}), 0), "", stutter_level(num(*hm, {"rate"}).value_or(0))};
    } else if (!on_server && session_hitches) {
      // No game server seen (a local or offline game, or the server is not visible): the match is
      // the game's session, counted by the same rule since its frames began.
      const double minutes = num(snap, {"fps", "session", "duration"}).value_or(0) / 60.0;
      c["stut"] = {fixed(session_hitches, 0), "", stutter_level(*session_hitches / std::max(minutes, 1.0))};
    } else {
      c["stut"] = {std::string(kDash), "", "gray"};
    }
  }
  {
    const auto lag = num(snap, {"fps", "input_lag", "value"});
    c["lag"] = {lag ? "~" + norvane::format_fixed(*lag, 1) : std::string(kDash), "ms", level_by_thresholds(lag, 35, 55)};
    const auto pcl = num(snap, {"fps", "pc_latency", "value"});
    c["pcl"] = {fixed(pcl, 1), "ms", level_by_thresholds(pcl, 28, 45)};
  }
  {
    Cell lim{std::string(kDash), "", nullptr};
    if (active) {
      lim.value = text(snap, {"fps", "bottleneck", "label"}).value_or(std::string(kDash));
      lim.level = copied(snap, {"fps", "bottleneck", "level"});
    }
    c["lim"] = lim;
  }
  {
    const Json* ping = at(snap, {"server", "server", "ping"});
    const auto last = either(num(snap, {"server", "server", "ping", "last"}), num(snap, {"server", "server", "ping", "avg"}));
    c["ping"] = {fixed(last, 0), "ms", level_by_thresholds(last, 60, 100)};
    // With every internet probe lost the pinger's jitter of 0 measures nothing: no value, no colour.
    const auto inet_loss = num(snap, {"net", "inet", "loss"});
    const bool offline = inet_loss && *inet_loss >= 100;
    const auto jitter = either(num(snap, {"server", "server", "ping", "jitter"}),
                               offline ? std::nullopt : num(snap, {"net", "inet", "jitter"}));
    c["jitter"] = {fixed(jitter, jitter && *jitter < 10 ? 1 : 0), "ms", level_by_thresholds(jitter, 8, 15)};
    const auto loss = ping && ping->is_object() ? num(*ping, {"loss"}) : num(snap, {"net", "inet", "loss"});
    c["loss"] = {fixed(loss, loss && *loss > 0 && *loss < 10 ? 1 : 0), "%", level_below(loss, 0.5, 3)};
    const auto dl = num(snap, {"server", "dl", "mbs"});
    c["dl"] = {fixed(dl, 1), "MB/s", level_below(dl, 0.5, 3)};
  }
  c["srvloc"] = srvloc_cell(snap);
  c["route"] = route_cell(snap);
  {
    const auto util = num(snap, {"cpu", "util"});
    c["cpu"] = {fixed(util, 0), "%", level_by_thresholds(util, 85, 97)};
    const auto temp = num(snap, {"cpu", "temp"});
    c["cputemp"] = {fixed(temp, 0), "°C", level_by_thresholds(temp, 85, 95)};
  }
  const auto cpu_busy = gated({"fps", "cpu_busy_ms"});
  const auto gpu_busy = gated({"fps", "gpu_busy_ms"});
  c["cpubusy"] = {fixed(cpu_busy, 2), "ms",
                  cpu_busy && gpu_busy ? Json(*cpu_busy > 1.05 * *gpu_busy ? "yellow" : "green") : Json(nullptr)};
  c["cpuwait"] = {fixed(gated({"fps", "cpu_wait_ms"}), 2), "ms", nullptr};
  {
    const auto util = num(snap, {"gpu", "util"});
    c["gpu"] = {fixed(util, 0), "%", util ? Json(*util >= 85 ? "green" : "blue") : Json(nullptr)};
    const auto temp = num(snap, {"gpu", "temp"});
    c["gputemp"] = {fixed(temp, 0), "°C", level_by_thresholds(temp, 78, 85)};
  }
  {
    const bool frame_time = ft_now && *ft_now > 0;
    c["gpubusy"] = {fixed(gpu_busy, 2), "ms",
                    gpu_busy && frame_time ? Json(*gpu_busy / *ft_now >= 0.85 ? "green" : "blue") : Json(nullptr)};
    const auto queue = gated({"fps", "gpu_queue_ms"});
    Json level = nullptr;
    if (queue && frame_time) level = *queue > 2 * *ft_now ? "red" : *queue > *ft_now ? "yellow" : "green";
    c["gpuqueue"] = {fixed(queue, 2), "ms", level};
  }
  c["vram"] = vram_cell(snap);
  c["gpu3d"] = {fixed(num(snap, {"gpu", "eng", "3d"}), 0), "%", nullptr};
  const auto enc = either(num(snap, {"gpu", "eng", "encode"}), num(snap, {"gpu", "nvenc"}));
  c["gpuenc"] = {fixed(enc, 0), "%", video_engine_level(enc)};
  const auto dec = either(num(snap, {"gpu", "eng", "decode"}), num(snap, {"gpu", "nvdec"}));
  c["gpudec"] = {fixed(dec, 0), "%", video_engine_level(dec)};
  c["diag"] = diag_cell(snap);
  c["svc"] = play_cell(snap, "svc", true, english);
  c["bgapps"] = play_cell(snap, "apps", false, english);
  return c;
}

}  // namespace

const std::array<OverlayItem, 29>& overlay_items() { return kItems; }
const std::array<OverlayGroup, 7>& overlay_groups() { return groups_table(); }
const std::array<OverlayAnchor, 6>& overlay_anchors() { return kAnchors; }
const std::array<OverlaySize, 3>& overlay_sizes() { return kSizes; }

const OverlayItem* find_overlay_item(std::string_view id) {
  for (const auto& item : kItems)
    if (item.id == id) return &item;
  return nullptr;
}

bool item_needs_frames(std::string_view id) {
  return std::find(kFrameItems.begin(), kFrameItems.end(), id) != kFrameItems.end();
}

Json default_overlay_settings() {
  Json items = Json::array();
  for (const auto& item : kItems)
    if (item.default_on) items.push_back(item.id);
  return Json{{"items", std::move(items)}, {"pos", "tl"},   {"size", "m"},      {"opacity", 85},
              {"logo", true},              {"layout", "list"}, {"hotkey", "Ctrl+Shift+L"}, {"enabled", false}};
}

namespace {
SetOnceCell<OverlayState> g_state;
}  // namespace

OverlayStateHandle overlay_state() { return g_state.get(); }
bool set_overlay_state(OverlayStateHandle state) { return g_state.set(std::move(state)); }
void overlay_state_reset_for_tests() { g_state.clear_for_tests(); }

namespace {

std::atomic<std::uint64_t> g_settings_builds{0};
const Json kNoMember;  // null: no stored member, or one that is not an object

bool migrations_done(const Json& settings) {
  for (const auto& [flag, migrate] : kMigrations) {
    const auto f = settings.find(flag);
    if (f == settings.end() || !f->is_boolean() || !f->get<bool>()) return false;
  }
  return true;
}

const Json& stored_member(const Json& settings) {
  const auto it = settings.find("overlay");
  return it != settings.end() ? *it : kNoMember;
}

// The loaded copy built from the settings; called under the engine's settings lock.
Json build_overlay_settings(EngineShared& engine, bool english) {
  ++g_settings_builds;
  Json& settings = engine.settings;
  Json out = default_overlay_settings();
  auto stored = settings.find("overlay");
  const bool has_member = stored != settings.end() && stored->is_object();
  if (has_member)
    for (const auto& [key, value] : stored->items()) out[key] = value;
  out.erase("only_game");

  for (const auto& [flag, migrate] : kMigrations) {
    auto f = settings.find(flag);
    if (f != settings.end() && f->is_boolean() && f->get<bool>()) continue;
    // Looked up again: writing a flag may move the members of the settings object.
    stored = settings.find("overlay");
    if (stored != settings.end() && stored->is_object()) {
      auto items = stored->find("items");
      if (items != stored->end() && items->is_array()) {
        std::vector<std::string> list = strings_of(out["items"]);
        migrate(list);
        out["items"] = list;
        *items = list;
      }
    }
    settings[flag] = true;
    write_settings_file(engine);
  }

  Json items = Json::array();
  for (const auto& id : strings_of(out["items"]))
    if (find_overlay_item(id)) items.push_back(id);
  out["items"] = std::move(items);
  out.erase("lang");  // always the last key
  out["lang"] = english ? "en" : "es";
  return out;
}

}  // namespace

std::shared_ptr<const Json> overlay_settings_view(const OverlayState& state) {
  EngineShared& engine = *state.engine;
  const bool english = ui_english();
  std::lock_guard lock(engine.settings_lock);
  Json& settings = engine.settings;
  if (!settings.is_object()) settings = Json::object();
  // Any writer may change the stored member under this lock: the copy stays while the member,
  // the language and the finished migrations are what it was built from.
  if (state.settings_copy && state.settings_built_english == english && migrations_done(settings) &&
      stored_member(settings) == state.settings_built_from)
    return state.settings_copy;
  auto copy = std::make_shared<const Json>(build_overlay_settings(engine, english));
  state.settings_copy = copy;
  state.settings_built_from = stored_member(settings);
  state.settings_built_english = english;
  return copy;
}

Json load_overlay_settings(const OverlayState& state) { return *overlay_settings_view(state); }

std::uint64_t overlay_settings_builds() { return g_settings_builds.load(); }


void save_overlay_settings(const OverlayState& state, const Json& loaded, const Json& changed) {
  EngineShared& engine = *state.engine;
  std::lock_guard lock(engine.settings_lock);
  Json& settings = engine.settings;
  if (!settings.is_object()) settings = Json::object();
  Json& member = settings["overlay"];
  // A member that is not stored as an object takes the whole changed copy.
  const bool whole = !member.is_object();
  if (whole) member = Json::object();
  for (const auto& [key, value] : changed.items()) {
    if (key == "lang") continue;
    auto before = loaded.find(key);
    if (whole || before == loaded.end() || *before != value) member[key] = value;
  }
  for (const auto& [key, value] : loaded.items())
    if (!changed.contains(key)) member.erase(key);
  member.erase("only_game");
  member.erase("lang");
  write_settings_file(engine);
}

std::vector<OverlayItemValue> overlay_item_values(const Json& snapshot, std::optional<double> max_hz) {
  auto cells = item_cells(snapshot, max_hz);
  std::vector<OverlayItemValue> rows;
  rows.reserve(kItems.size());
  for (const auto& item : kItems) {
    Cell& cell = cells.at(item.id);
    rows.push_back({std::string(item.id), std::string(item.label), std::move(cell.value), std::move(cell.unit),
                    std::move(cell.level)});
  }
  return rows;
}

Json overlay_rows_json(const std::vector<OverlayItemValue>& rows) {
  Json out = Json::array();
  for (const auto& r : rows)
    out.push_back(Json{{"id", r.id}, {"label", r.label}, {"value", r.value}, {"unit", r.unit}, {"level", r.level}});
  return out;
}

void add_overlay_rows(Json& snapshot, std::optional<double> max_hz) {
  if (!snapshot.is_object()) return;
  snapshot["ov"] = overlay_rows_json(overlay_item_values(snapshot, max_hz));
}

Json level_by_thresholds(std::optional<double> value, double warn, double bad) {
  if (!value) return nullptr;
  if (*value >= bad) return "red";
  if (*value >= warn) return "yellow";
  return "green";
}

std::string translate_item_text(std::string_view id, std::string_view value) {
  if (ui_english() && (id == "lim" || id == "route")) return translate_text(value).text;
  return std::string(value);
}

std::string overlay_title_en(std::string_view title) {
  if (!ui_english()) return std::string(title);
  static const std::pair<std::string_view, std::string_view> kTitles[] = {
      {"RENDIMIENTO", "PERFORMANCE"}, {"LATENCIA", "LATENCY"},        {"RED", "NETWORK"},
      {"DIAGNÓSTICO", "DIAGNOSIS"},   {"MIENTRAS JUEGAS", "WHILE PLAYING"},
  };
  for (const auto& [es, en] : kTitles)
    if (es == title) return std::string(en);
  return std::string(title);
}

}  // namespace tervalune
