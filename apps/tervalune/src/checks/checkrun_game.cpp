// The check run's game steps: the game monitor and its rows, the processor topology advice, the
// game-configuration analysis with the render-thread rows, and the NVIDIA or AMD driver rows.
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <regex>

#include "analysis/dlss.h"
#include "analysis/dlssrec.h"
#include "base/backend.h"
#include "base/checkdefs.h"
#include "base/checkfix.h"
#include "checks/checkrun.h"
#include "checks/checks.h"
#include "checks/nvchecks.h"
#include "devices/devices.h"
#include "gamesettings/gameanalysis.h"
#include "gamesettings/gameconfig.h"
#include "hardware/balance.h"
#include "hardware/cputopo.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/pyfmt.h"
#include "norvane-core/text/text.h"
#include "norvane-core/text/unicode.h"
#include "norvane-sys/display.h"
#include "norvane-sys/nvml.h"

namespace tervalune {

using norvane::py_str;

namespace {

using norvane::json_member;

using norvane::fill_placeholders;

// The four kHow texts end up in GameMonitorChoice::how. From there they go into the `game_monitor`
// fact and, between parentheses, into the row of a monitor the game does not use, so they are
// lower-case fragments without a final stop.
constexpr const char* kHowOnly = "es el único monitor";
constexpr const char* kHowHint = "según el archivo de KQ: {}";
constexpr const char* kHowIndex = "según el archivo de KQ: monitor {}";
constexpr const char* kHowPrimary = "no se encontró en el archivo de KQ: se toma el monitor principal";
constexpr const char* kNvLimitHint = "el límite de FPS del driver de NVIDIA (Velocidad máxima de fotogramas)";
constexpr const char* kAmdMenu = "Gaming → Gráficos (perfil de gráficos: Personalizado)";
constexpr const char* kAmdUnread = "Revisa en AMD Software";

// Yields an empty string for anything that is not a JSON string, so callers cannot tell a missing
// member from an empty one. Numbers are not turned into text here; the code uses py_str or
// dump_compact where they must be.
std::string text_of(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

// A whole number that fits a signed 64-bit integer (an integral float counts), else nothing.
std::optional<long long> whole_number(const Json& v) {
  // An unsigned number also answers true to is_number_integer, so it is excluded here and
  // range-checked on its own below; read directly as signed, a value above the signed maximum
  // would turn negative.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<long long>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<unsigned long long>();
    if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return std::nullopt;
    return static_cast<long long>(u);
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // The upper bound is exclusive because 2^63 is exact as a double but one too large for long
    // long, while -2^63 itself fits. Casting a value outside the range would be undefined
    // behaviour. 144.0 passes and gives 144; 143.98 has a fraction and gives nothing.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
      return std::nullopt;
    return static_cast<long long>(d);
  }
  return std::nullopt;
}

// Unlike whole_number, this keeps fractions, which scores, scales and rates per minute need. A
// missing member or a number written as text gives nothing.
std::optional<double> number_of(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}

const std::regex& display_number_pattern() {
  // Compiled once, on first use. The group captures the digits after "display", in any letter
  // case, and since primary_monitor_info searches rather than matches the whole text, the word may
  // stand anywhere in the hint.
  static const std::regex re("display(\\d+)", std::regex::icase);
  return re;
}

Json real_display_modes() { return norvane::display_modes(); }

// `label` of every display: the monitor's product name from the monitors view, else the adapter,
// else the device name.
void add_labels(Json& displays) {
  // Changes the list in place and has to run before the monitor choice, because
  // primary_monitor_info compares a model-name hint with `label` and the rows print it. An entry
  // that is not an object is left as it is.
  const GameCheckSeams& seams = game_check_seams();
  const Json devices = seams.devices_info ? seams.devices_info() : devices_info();
  const Json& items = json_member(devices, "items");
  for (Json& d : displays) {
    if (!d.is_object()) continue;
    // The device name is the last resort: it stays when neither the monitors view nor the adapter
    // offers a non-empty text. The item lookup ignores a null name, otherwise an item without a
    // device would match a display without a name.
    Json label = json_member(d, "name");
    bool found = false;
    if (items.is_array())
      for (const Json& item : items)
        if (json_member(item, "device") == json_member(d, "name") && !json_member(d, "name").is_null()) {
          if (const Json& n = json_member(item, "name"); n.is_string() && !n.get<std::string>().empty()) {
            label = n;
            found = true;
          }
          // The search ends at the first item of this device even when its name was empty; `found`
          // is then still false and the adapter text is tried next.
          break;
        }
    if (!found)
      if (const Json& a = json_member(d, "adapter"); a.is_string() && !a.get<std::string>().empty()) label = a;
    d["label"] = label;
  }
}

// "{hz} Hz @ {width}×{height}".
std::string mode_text(const Json& d, long long hz) {
  // The refresh rate comes as a parameter because the caller has already replaced a missing one by
  // 0, while width and height are printed as their JSON text. Example: 144 with 2560 and 1440
  // gives "144 Hz @ 2560×1440".
  return fill_placeholders("{} Hz @ {}×{}", {norvane::format_int(hz), norvane::dump_compact(json_member(d, "width")),
                                             norvane::dump_compact(json_member(d, "height"))});
}

void win_vrr_row(const GameMonitorStep& m, Json& rows) {
  // The game monitor's own maximum decides, so m.game must be set; game_monitor_rows returns
  // earlier without it. The highest maximum of the other displays counts only when the game
  // monitor reports no whole number: with the game on a 60 Hz screen beside a 240 Hz one the
  // reference stays 60.
  std::optional<long long> reference = whole_number(json_member(m.displays[m.game->index], "max_hz"));
  if (!reference)
    for (const Json& d : m.displays)
      if (const auto v = whole_number(json_member(d, "max_hz")); v && (!reference || *v > *reference)) reference = v;
  // Below 120 Hz, or with no known maximum, the row is left out altogether rather than shown as
  // green or gray.
  if (!reference || *reference < 120) return;
  constexpr const char* kName = "Frecuencia de actualización variable (VRR de Windows)";
  // The preference is one text holding several settings, so the wanted fragment is searched for
  // inside it. An unset preference arrives as an empty text and leads to the yellow row with its
  // fix.
  if (m.directx_settings.find(check_fix("win_vrr").directx) != std::string::npos) {
    rows.push_back(check_item(check_fix("win_vrr").id, kCatGraphics, kName, "green", "Activada", "Activada", ""));
    return;
  }
  rows.push_back(check_item(
      check_fix("win_vrr").id, kCatGraphics, kName, "yellow", "Desactivada", "Activada",
      "Permite que Windows 11 aproveche G-SYNC / FreeSync correctamente en modo ventana sin bordes con menor "
      "latencia y sin tearing.",
      check_action_fix(check_fix("win_vrr"), "Activar",
                       "¿Activar la frecuencia de actualización variable (VRR) en Windows?")));
}

// Requires m.game. The row ids carry the position in the display list, so `refresh_1` and
// `monitor_info_1` name the same list entry in its two roles, and a changed display order changes
// the ids.
void monitor_rows(const GameMonitorStep& m, Json& rows) {
  const std::size_t count = m.displays.size();
  for (std::size_t i = 0; i < count; ++i) {
    const Json& d = m.displays[i];
    const long long hz = whole_number(json_member(d, "hz")).value_or(0);
    const long long max = whole_number(json_member(d, "max_hz")).value_or(0);
    const std::string value = mode_text(d, hz);
    const std::string index = std::to_string(i);
    if (i == m.game->index) {
      const std::string name =
          count == 1 ? std::string("Frecuencia de refresco")
                     : fill_placeholders("Frecuencia de refresco (monitor de KQ: {})", {text_of(json_member(d, "label"))});
      // A current rate above the reported maximum also counts as being at the maximum. Examples:
      // 144 of 144 is green, 60 of 60 is yellow because the screen itself is below 120, and 60 of
      // 144 is red with the button that opens the display settings.
      if (hz >= max)
        rows.push_back(check_item("refresh_" + index, kCatGraphics, name, hz < 120 ? "yellow" : "green", value,
                                  "Máximo del monitor",
                                  hz < 120 ? "Estás al máximo que reporta el monitor/cable. Revisa usar DisplayPort." : ""));
      else
        rows.push_back(check_item("refresh_" + index, kCatGraphics, name, "red", value,
                                  fill_placeholders("{} Hz", {norvane::format_int(max)}),
                                  "Tu monitor soporta más Hz de los que estás usando.",
                                  check_action_open("Abrir Pantalla avanzada", "display")));
      continue;
    }
    // Finishes the sentence of the informative row, which is why both variants start with their
    // own joining punctuation or space. A monitor at 60 Hz that reaches 75 gets "; ahora está a 60
    // Hz."
    const std::string tail = hz >= max ? std::string(" y está a su máximo.")
                                       : fill_placeholders("; ahora está a {} Hz.", {norvane::format_int(hz)});
    rows.push_back(check_item(
        "monitor_info_" + index, kCatGraphics, fill_placeholders("Otro monitor: {}", {py_str(json_member(d, "label"))}), "gray",
        value, "Solo informativo",
        fill_placeholders("KQ no usa este monitor ({}), así que no cuenta en la calificación. Admite hasta {} Hz a {}×{}{}",
                          {m.game->how, norvane::format_int(max), norvane::dump_compact(json_member(d, "width")),
                           norvane::dump_compact(json_member(d, "height")), tail})));
  }
}

// ---- Render threads and configuration file --------------------------------------------------

constexpr const char* kWorkerHelp =
    "Edita el valor en el archivo con el juego cerrado (guarda copia). El juego puede restablecerlo tras una "
    "actualización.";

// The entry the game runs on: the game monitor, else the first primary display, else the first.
const Json* game_display_of(const GameMonitorStep& m) {
  // The result points into m.displays, so it is valid only while that step object lives and its
  // list is not changed. It is null when there are no displays, and game_config_rows tests for
  // that before reading the resolution.
  if (m.displays.empty()) return nullptr;
  if (m.game && m.game->index < m.displays.size()) return &m.displays[m.game->index];
  // primary_monitor_info yields a choice for a non-empty display list, so this fallback serves a
  // step object whose `game` was not filled that way.
  for (const Json& d : m.displays)
    if (json_member(d, "primary") == true) return &d;
  return &m.displays[0];
}

void apply_topology(const Json& config_facts, Json& info, Json& rows, Json& topology) {
  // The parameter holds the system facts, not the configuration. The function also reads `cpu`
  // from `info` and looks for the row with id "cpu" in `rows`, so both have to be there before
  // this step; without that row only the `cpu_topology` fact is written.
  const Json& cpu = json_member(config_facts, "cpu");
  const std::optional<long long> cores = whole_number(json_member(cpu, "NumberOfCores"));
  // A missing thread count is replaced by the count of the running system, while a missing core
  // count stays unknown and is handed to the advice as such.
  const long long threads =
      whole_number(json_member(cpu, "NumberOfLogicalProcessors")).value_or(static_cast<long long>(norvane::cpu_count()));
  set_review_stage(kStageCpuTopology);
  topology = cpu_topology_advice(text_of(json_member(info, "cpu")), cores, threads);
  info["cpu_topology"] = topology;
  // Without a core count in the advice the processor row keeps the detail it had, though
  // `cpu_topology` has been stored already. Otherwise the detail is replaced, not extended, by the
  // summary and the optional note.
  if (!norvane::json_truthy(json_member(topology, "cores"))) return;
  std::string detail = cpu_topology_summary(topology);
  if (const Json& note = json_member(topology, "note"); norvane::json_truthy(note)) detail += ". " + py_str(note);
  for (Json& row : rows)
    if (json_member(row, "id") == "cpu") row["detail"] = detail;
}

bool game_vsync_of(const Json& entries) {
  if (!entries.is_array()) return false;
  for (const Json& e : entries) {
    const Json& key = json_member(e, "key");
    // The key must be exactly "vsync" apart from letter case; a longer key that merely contains
    // the word is passed over.
    if (!key.is_string() || !norvane::iequals_ascii(key.get_ref<const std::string&>(), "vsync")) continue;
    const Json& value = json_member(e, "value");
    // One entry that is not an off word settles the answer, even after an earlier one that was
    // off. Values that are not text are compared by their JSON form, so a boolean false is tested
    // as "false".
    if (!is_off_word(value.is_string() ? value.get<std::string>() : norvane::dump_compact(value))) return true;
  }
  return false;
}

std::string file_name_of(const std::string& path) {
  // Accepts both separators, as Windows paths may mix them. A path without any is returned whole,
  // and one ending in a separator gives an empty name.
  const auto cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// R1 from the analysis's `worker`, or R2 (no value) when a file was read without the key.
void worker_row(const Json& worker, bool file_read, const Json& topology, Json& rows) {
  constexpr const char* kName = "Hilos de render (RendererWorkerCount)";
  // Three outcomes: the analysis found the key and its verdict is shown; a file was read without
  // the key and a gray row gives the recommended numbers; or no file was read and no row is added,
  // since no_file_rows explains that case.
  if (norvane::json_truthy(worker)) {
    rows.push_back(
        check_item(check_fix("render_workers").id, kCatRenderThreads, kName, text_of(json_member(worker, "status")),
                   json_member(worker, "value"), json_member(worker, "rec"),
                   fill_placeholders("{} [clave: {}]",
                                     {py_str(json_member(worker, "detail")), py_str(json_member(worker, "key"))}),
                   check_action_info(kWorkerHelp)));
    return;
  }
  if (!file_read) return;
  const auto fast = whole_number(json_member(topology, "fast_threads"));
  // A fast-thread count from 1 to 15 is used as it is; a missing, zero, negative or larger one
  // becomes 16. With 8 fast threads the row recommends "8 o 7", with 24 it recommends "16 o 15".
  const long long n = fast && *fast > 0 && *fast < 16 ? *fast : 16;
  rows.push_back(check_item(
      check_fix("render_workers").id, kCatRenderThreads, kName, "gray", "No está en el archivo",
      fill_placeholders("{} o {} (hilos más potentes)", {norvane::format_int(n), norvane::format_int(n - 1)}),
      "Esta versión del juego no expone la clave en el archivo leído."));
}

// The row is green whatever the settings are: it only reports which file was read. The verdict on
// each setting is in the analysis rows, which game_config_rows appends right after this one and
// which the text announces by their category title.
void file_row(const std::string& path, const Json& analysis, Json& rows) {
  const Json& game = json_member(analysis, "game");
  rows.push_back(check_item(
      "cfg_file", kCatRenderThreads, "Archivo de configuración leído", "green", file_name_of(path),
      fill_placeholders("El más reciente de {}", {norvane::json_truthy(game) ? py_str(game) : std::string("tu juego")}),
      fill_placeholders("Modificado {}. Abajo, en «{}», cada ajuste comparado con el valor recomendado para jugar "
                        "competitivo.",
                        {norvane::shown_date_text(py_str(json_member(analysis, "mtime"))), kCatGameGraphics}),
      check_action_open("Abrir carpeta", "cfgdir")));
}

// Stands in for the analysis when no file was read: one gray row telling where files are looked
// for, then five reminders with status "manual" whose values the program has not read.
void no_file_rows(const Json& config, const std::string& vendor, Json& rows) {
  const Json& game = json_member(config, "_cfg_game_name");
  rows.push_back(check_item(
      "cfg_file", kCatRenderThreads,
      fill_placeholders("Archivo de configuración de {}", {norvane::json_truthy(game) ? py_str(game) : std::string("tu juego")}),
      "gray", "No encontrado", "s.1.0.cod25.txt0/.txt1 (Black Ops 7) · s.1.0.cod26.txt (Modern Warfare 4)",
      "Se busca en %LOCALAPPDATA%\\Activision\\Call of Duty\\Players y en Documentos\\Call of Duty\\players. Abre ese "
      "juego una vez (o elige el otro en «Juego a optimizar»), o indica la ruta en config.json (game_config_file)."));
  const std::string latency = vendor == "nvidia" ? "NVIDIA Reflex: Activado + Boost" : "AMD Anti-Lag 2: Activado";
  // Splits the text into the setting's name and its wanted value: "NVIDIA Reflex: Activado +
  // Boost" gives "NVIDIA Reflex" for the detail and "Activado + Boost" for the recommendation.
  // Both literals must keep the ": " separator, because the result of find is used unchecked.
  const auto colon = latency.find(": ");
  // Columns are name, recommended value and detail. The position in the table becomes the row id,
  // manual_0 to manual_4, so inserting a line in the middle renumbers those after it, and the loop
  // bound has to follow the table's size.
  const std::string reminders[5][3] = {
      {"Latencia", latency.substr(colon + 2),
       fill_placeholders("{}. Reduce la latencia de entrada.", {latency.substr(0, colon)})},
      {"Generación de cuadros", "Apagada", "Sube FPS pero añade latencia."},
      {"V-Sync (juego y menús)", "Desactivado", "Añade latencia."},
      {"Objetivo de uso de VRAM", "70–90 %", "Más alto provoca tirones al cambiar de zona del mapa."},
      {"Precarga de sombreadores", "Activada", "Deja que termine tras cada actualización."},
  };
  for (int i = 0; i < 5; ++i)
    rows.push_back(check_item("manual_" + std::to_string(i), kCatRenderThreads, reminders[i][0], "manual",
                              "Revisa en el juego", reminders[i][1], reminders[i][2]));
}

// stutter_row appends one of these three advice texts, by the cause with the largest share of
// stutters, and only when the capture had at least 0.5 stutters per minute.
constexpr const char* kStutterSystem =
    "La mayoría son del sistema (ni el CPU ni la GPU subieron): cargas de texturas, compilación de sombreadores o "
    "algo fuera del juego. Qué ayuda: después de cada actualización del juego o del driver deja terminar la precarga "
    "de sombreadores (en Gráficos del juego puedes reiniciarla); deja la caché de sombreadores de NVIDIA en "
    "Ilimitado; pon «Transmisión de texturas bajo demanda» en Mínima; si tu tarjeta tiene 8 GB o menos, baja un nivel "
    "la resolución de texturas; y cierra overlays y grabadores (Discord, Steam, iCUE, OBS).";
constexpr const char* kStutterCpu =
    "La mayoría son del procesador (CPU). Qué ayuda: cierra programas en segundo plano, deja los hilos de render en "
    "el valor recomendado, no subas la distancia de detalle, y en Ryzen X3D de dos CCD usa el plan Balanceado con el "
    "driver de chipset de AMD y la Barra de juego para que el juego quede en el CCD con caché 3D.";
constexpr const char* kStutterGpu =
    "La mayoría son de la tarjeta (GPU): se satura en esos momentos. Qué ayuda: baja un nivel la resolución de "
    "texturas, los volumétricos o las sombras; usa un modo de DLSS más ligero; y pon un tope de FPS un poco por debajo "
    "de tu 1 % low para que la tarjeta tenga margen.";

Json current_recommendation() {
  const GameCheckSeams& seams = game_check_seams();
  // Called with the DLSS cell unlocked. game_config_rows, which holds that lock itself, passes the
  // state to dlss_recommendation instead; keep the two ways apart when moving code between them.
  return seams.dlss_recommendation ? seams.dlss_recommendation() : dlss_recommendation_locked();
}

void stutter_row(Json& rows) {
  const Json rec = current_recommendation();
  // A null average FPS is taken as no measured capture, and then no row is added. Past this point
  // missing figures count as 0 instead of dropping the row.
  if (json_member(rec, "fps").is_null()) return;
  const double spm = number_of(json_member(rec, "spm")).value_or(0);
  const Json& sp = json_member(rec, "sp");
  // Shares in percent in the order CPU, GPU, system, as the summary text below prints them. A
  // short or missing list leaves the remaining shares at 0.
  double share[3] = {0, 0, 0};
  for (std::size_t i = 0; i < 3; ++i)
    if (sp.is_array() && i < sp.size()) share[i] = number_of(sp[i]).value_or(0);
  // Cuts the fraction off instead of rounding, so 143.9 FPS is shown as 143, and limits the result
  // to the signed 64-bit range. The shares go through format_fixed with no decimals instead.
  const auto whole = [](const Json& v) {
    return norvane::format_int(norvane::saturate_i64(std::trunc(number_of(v).value_or(0))));
  };
  const std::string summary = fill_placeholders(
      "En tu última captura: {} FPS de promedio, 1 % low {} FPS y {} tirones por minuto (cuadros de más del doble de "
      "lo normal). En cada tirón se revisa qué subió: CPU {} %, GPU {} %, sistema {} %.",
      {whole(json_member(rec, "fps")), whole(json_member(rec, "low1")), norvane::format_fixed(spm, 1),
       norvane::format_fixed(share[0], 0), norvane::format_fixed(share[1], 0), norvane::format_fixed(share[2], 0)});
  std::string status = "green";
  std::string detail = fill_placeholders("{} Tu partida casi no tuvo tirones.", {summary});
  // The unrounded rate decides: 0.46 is green although it is printed as 0.5. From 0.5 the row is
  // yellow and from 3 it is red. The negated comparison also sends a NaN in here, where it comes
  // out yellow.
  if (!(spm < 0.5)) {
    status = spm >= 3 ? "red" : "yellow";
    // On a tie the system wins over both others, and the GPU wins over the CPU. Shares of 40, 20
    // and 40 give the system text; 35, 35 and 30 give the GPU text.
    const char* cause = share[2] >= share[0] && share[2] >= share[1] ? kStutterSystem
                        : share[0] > share[1]                        ? kStutterCpu
                                                                     : kStutterGpu;
    detail = fill_placeholders(
        "{} {} Con G-Sync: V-Sync activado en el panel de NVIDIA (no en el juego) y Reflex, o un tope 3 FPS por debajo "
        "de tus Hz. Para comparar después de un cambio, graba una captura en En vivo (Grabar captura): su resultado "
        "dice de dónde salen los tirones.",
        {summary, cause});
  }
  rows.push_back(check_item(check_fix("stutter").id, kCatRenderThreads, "Tirones (stuttering)", status,
                            fill_placeholders("{}/min", {norvane::format_fixed(spm, 1)}), "< 0.5/min", detail));
}

void focus_row(const Json& context, Json& rows) {
  // Reads the context that game_config_rows built, where `capture_limit` is null unless the
  // recommendation gave a text. Values other than "cpu" and "gpu" add no row, as there is no
  // single side to favour.
  const std::string limit = text_of(json_member(context, "capture_limit"));
  if (limit != "cpu" && limit != "gpu") return;
  const bool cpu = limit == "cpu";
  std::string detail =
      cpu ? "Tu última captura mostró cuello de botella en el procesador. En Modern Warfare 4 conviene priorizar hilos "
            "de render, bajar streaming del mundo, modelos, sombras, física y límite de cadáveres; no hace falta "
            "sacrificar calidad de GPU que no da más FPS."
          : "Tu última captura mostró cuello de botella en la tarjeta gráfica. En Modern Warfare 4 el mayor salto de "
            "FPS viene del modo/preset de DLSS o FSR, sombras, volumétricos, partículas y reflejos.";
  // The sentence about video memory is added for either limit. The comparison uses the unrounded
  // peak, so 91.6 adds nothing although it would print as 92.
  if (const auto peak = number_of(json_member(context, "vram_peak_pct")); peak && *peak >= 92)
    detail += fill_placeholders(
        " Además, tu VRAM llegó al {} %: Tervalune recomienda bajar VideoMemoryScale a 0.75 para evitar tirones.",
        {norvane::format_fixed(*peak, 0)});
  rows.push_back(check_item("mw4_focus", kCatRenderThreads, "Enfoque de optimización según tu captura", "green",
                            cpu ? "Límite en CPU" : "Límite en GPU",
                            cpu ? "Priorizar ajustes de procesador" : "Priorizar resolución interna y efectos de GPU",
                            detail));
}

// ---- NVIDIA -----------------------------------------------------------------------------------

std::optional<std::vector<std::uint32_t>> real_encoder_sessions() {
  // Nothing means the sessions could not be asked for, because the backend, the NVML slot or a
  // usable NVML is absent. That differs from an empty list, which means that no session is open.
  auto backend = backend_state();
  if (!backend || !*backend) return std::nullopt;
  // `held` stays alive until the function returns, so the session query runs under the NVML lock
  // and the reference to the state inside the slot remains valid during it.
  NvmlLock held = lock_nvml(**backend);
  if (!*held.slot) return std::nullopt;
  const norvane::NvmlState& state = nvml_state_of(**held.slot);
  if (!state.usable) return std::nullopt;
  return norvane::nvml_list_sessions(state);
}

std::expected<Json, std::string> real_nvidia_checks(Json& context, const DrsSession& session,
                                                    const std::set<std::string>& blocked) {
  // Turns a standard exception or an answer that is not an array into an error value, so
  // nvidia_rows can show its gray row and the review goes on.
  try {
    Json rows = nvidia_driver_checks(context, session, blocked);
    if (!rows.is_array()) return std::unexpected(std::string("error interno"));
    return rows;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

Json enc_procs_of() {
  const GameCheckSeams& seams = game_check_seams();
  const auto sessions = seams.encoder_sessions ? seams.encoder_sessions() : real_encoder_sessions();
  // Becomes JSON null, "unknown", which the driver checks can tell from an empty array, "no such
  // program is capturing".
  if (!sessions) return nullptr;
  std::map<std::uint32_t, std::string> names;
  for (const auto& p : norvane::list_processes_toolhelp()) names.emplace(p.pid, p.exe_name);
  std::vector<std::string> found = nvidia_capture_process_filter(*sessions, names);
  // std::unique removes neighbouring duplicates only, hence the sort first. A program holding two
  // encoder sessions appears twice in the filter's answer and once here; names that differ in
  // letter case stay separate.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  Json out = Json::array();
  for (auto& n : found) out.push_back(std::move(n));
  return out;
}

Json reflex_on_of(const Json& snapshot) {
  if (!snapshot.is_object()) return nullptr;
  for (const auto& [key, value] : snapshot.items()) {
    // Snapshot keys may carry a suffix after " · ", which is cut off before comparing. Without the
    // separator find gives npos and substr keeps the whole key, so both the plain and the suffixed
    // "NVIDIA Reflex" match. The first match decides, and null is returned when there is none.
    const auto cut = key.find(" · ");
    if (key.substr(0, cut) == "NVIDIA Reflex") return !is_off_word(py_str(value));
  }
  return nullptr;
}

// The game's facts the DLSS advisor uses for its preset recommendation.
void feed_dlss_advisor(const Json& info, const Json& analysis, std::optional<double> score) {
  // `game_display` is written by game_config_rows, and only when a display is known; without it
  // the width and height given to the advisor become empty.
  const Json display = json_member(info, "game_display");
  std::optional<std::string> model;
  if (const Json& entries = json_member(analysis, "entries"); entries.is_array())
    for (const Json& e : entries)
      if (norvane::ascii_lower(text_of(json_member(e, "key"))).starts_with("dlssmodel")) {
        // The key is compared by its lower-case beginning, so keys with something after
        // "dlssmodel" count too, and the first one in the entry list is used.
        model = py_str(json_member(e, "value"));
        break;
      }
  set_review_stage(kStageNvidiaDriver);
  const std::string name = text_of(json_member(info, "gpu_name"));
  const Json& render = json_member(analysis, "render");
  const auto optional_text = [](const Json& v) { return v.is_string() ? std::optional(v.get<std::string>()) : std::nullopt; };
  DlssCell& cell = dlss_cell();
  // The values are worked out before the lock is taken, and the whole group is then written under
  // it, so another holder of the lock does not see the resolution of one run with the upscaler of
  // another.
  std::lock_guard lock(cell.lock);
  DlssAnalysisState& s = cell.state;
  s.render.gpu_score = score;
  s.render.width = number_of(json_member(display, "w"));
  s.render.height = number_of(json_member(display, "h"));
  s.render.scale = number_of(json_member(render, "scale"));
  // An empty name leaves the card name already stored, whereas the render fields are overwritten
  // even when the new value is missing, so no scale or mode of an earlier analysis lingers.
  if (!name.empty()) s.gpu_name = name;
  s.render.upscaler = optional_text(json_member(render, "upscaler"));
  s.render.mode = optional_text(json_member(render, "mode"));
  s.render.model = model;
}

void nvidia_rows(const GameConfigStep& game, std::optional<double> score, Json& info, Json& rows) {
  const GameCheckSeams& seams = game_check_seams();
  feed_dlss_advisor(info, game.analysis, score);
  // A context of its own, not the one of the analysis: it carries four inputs to the driver
  // checks, which can write to it, and `frl` and `vsync_forced` are read back from it afterwards.
  Json context = Json::object();
  context["max_hz"] = json_member(game.context, "max_hz");
  context["reflex_on"] = reflex_on_of(json_member(game.analysis, "snapshot"));
  context["gpu_score"] = score ? Json(*score) : Json(nullptr);
  context["enc_procs"] = enc_procs_of();

  constexpr const char* kName = "Configuración 3D del driver";
  // Kept apart from `checked` because the two failures end differently: a session that does not
  // open shows its reason and goes on to the facts below, while failed checks show a general row
  // and return before them.
  std::optional<std::string> open_error;
  std::expected<Json, std::string> checked = std::unexpected(std::string());
  {
    auto session = seams.open_drs_session ? seams.open_drs_session() : open_drs_session();
    if (!session) {
      open_error = session.error();
    } else {
      const std::set<std::string> blocked = seams.load_nv_blocked ? seams.load_nv_blocked() : load_nv_blocked();
      checked = seams.nvidia_driver_checks ? seams.nvidia_driver_checks(context, *session, blocked)
                                           : real_nvidia_checks(context, *session, blocked);
    }
  }  // the driver session is closed here, whatever the checks did
  if (open_error) {
    rows.push_back(check_item(
        "nv_drs", kCatNvidia, kName, "gray", "No se pudo leer", "Revisar a mano",
        fill_placeholders("No se pudo consultar el driver de NVIDIA ({}). Revisa los ajustes en el Panel de control de "
                          "NVIDIA → Administrar la configuración 3D.",
                          {*open_error}),
        check_action_open("Abrir Panel de control de NVIDIA", "nvcp")));
  } else if (!checked || !checked->is_array()) {
    rows.push_back(check_item("nv_drs", kCatNvidia, kName, "gray", "No se pudo leer", "Revisar a mano", "error interno"));
    return;
  } else {
    for (Json& row : *checked) rows.push_back(std::move(row));
  }
  // After a session that did not open, the context has no such members, so null is stored for the
  // limit and for the forced V-Sync.
  const Json frl = json_member(context, "frl");
  // game_config_rows assigns `fps_caps` and `fps_cap_hints` as a whole, so it must run first; run
  // later, it would wipe what is added here.
  info["fps_caps"]["nvidia"] = frl;
  // A limit that is null or 0 is no cap and gives no hint; any other is added to the hints the
  // analysis may already have left in the list.
  if (norvane::json_truthy(frl)) info["fps_cap_hints"].push_back(Json{{"fps", frl}, {"src", kNvLimitHint}});
  info["fps_caps"]["nv_vsync"] = json_member(context, "vsync_forced");
}

// ---- AMD ---------------------------------------------------------------------------------------

struct AmdManualSetting {
  const char* id;
  const char* name;
  // Menu path placed after "AMD Software → " in the row's detail by manual_detail.
  const char* location;
  const char* recommended;
  const char* explanation;
};

constexpr const char* kGraphicsAdvanced = "Gaming → Gráficos → Avanzado";
constexpr const char* kOverlay = "Grabar y transmitir / Superposición";

// Settings the program does not read from the driver: amd_driver_checks turns each entry into a
// "manual" row, after the rows of the driver switches and in this order. The ids share the "amd_"
// beginning with the fix family used for those switches, but these rows only offer to open AMD
// Software.
constexpr AmdManualSetting kAmdManual[] = {
    {"amd_profile", "Perfil de gráficos", "Gaming → Gráficos", "Personalizado",
     "HYPR-RX y los perfiles «Gaming/eSports» encienden Boost, Super Resolution o Fluid Motion Frames, que bajan la "
     "nitidez o añaden latencia. Elige Personalizado y ajusta lo de abajo."},
    {"amd_rsr", "Radeon Super Resolution", kAmdMenu, "Desactivado",
     "Escalado a nivel driver de peor calidad que FSR dentro del juego. Usa FSR en KQ."},
    {"amd_afmf", "AMD Fluid Motion Frames", kAmdMenu, "Desactivado",
     "Genera cuadros intermedios en el driver: más FPS en el contador pero más latencia. No conviene en competitivo."},
    {"amd_ris", "Radeon Image Sharpening", kAmdMenu, "Desactivado",
     "Afila toda la imagen (también HUD y mira). FSR en el juego ya trae su propio afilado."},
    {"amd_esync", "Radeon Enhanced Sync", kAmdMenu, "Desactivado",
     "Variante de V-Sync que puede provocar tirones; con FreeSync no hace falta."},
    {"amd_vsync", "Esperar a la actualización vertical", kAmdMenu, "Siempre desactivado",
     "V-Sync forzado en el driver añade latencia."},
    {"amd_aa", "Antialiasing", kGraphicsAdvanced, "Usar configuración de la aplicación",
     "Forzar antialiasing en el driver cuesta FPS y no aplica bien en DirectX 12."},
    {"amd_aamethod", "Método de antialiasing", kGraphicsAdvanced, "Multimuestreo",
     "El más ligero; solo actúa si un juego lo pide."},
    {"amd_mlaa", "Antialiasing morfológico", kGraphicsAdvanced, "Desactivado",
     "Suaviza toda la imagen (también HUD y mira) y cuesta FPS."},
    {"amd_aniso", "Filtrado anisotrópico", kGraphicsAdvanced, "Desactivado", "KQ ya lo ajusta en «Filtrado de texturas»."},
    {"amd_tfq", "Calidad del filtrado de texturas", kGraphicsAdvanced, "Rendimiento",
     "Algo más de FPS con una diferencia visual mínima (equivale a «Alto rendimiento» de NVIDIA)."},
    {"amd_sfo", "Optimización del formato de superficie", kGraphicsAdvanced, "Activado",
     "Usa formatos de textura más ligeros sin pérdida visible."},
    {"amd_tess", "Modo de teselación", kGraphicsAdvanced, "Anular la configuración de la aplicación",
     "Así el driver decide el nivel de teselación en lugar del juego."},
    {"amd_tesslvl", "Nivel máximo de teselación", kGraphicsAdvanced, "Desactivado", "Sin teselación extra: más FPS."},
    {"amd_ogltb", "Búfer triple de OpenGL", kGraphicsAdvanced, "Desactivado",
     "Solo afecta a juegos OpenGL; activado añade latencia."},
    {"amd_10bit", "Formato de píxeles de 10 bits", kGraphicsAdvanced, "Desactivado",
     "Solo para trabajo de color; en juegos no aporta."},
    {"amd_freesync", "AMD FreeSync", "Gaming → Pantalla", "Activado",
     "El monitor sigue los FPS del juego: sin tearing y sin la latencia de V-Sync."},
    {"amd_vsr", "Virtual Super Resolution", "Gaming → Pantalla", "Desactivado",
     "Renderiza a más resolución que tu monitor: cuesta FPS."},
    {"amd_gpuscaling", "Escalado de GPU", "Gaming → Pantalla", "Desactivado",
     "Escala en la tarjeta en lugar del monitor: puede sumar latencia."},
    {"amd_intscaling", "Escalado de enteros", "Gaming → Pantalla", "Desactivado",
     "Solo útil para juegos pixelados a baja resolución."},
    {"amd_replay", "Repetición instantánea", kOverlay, "Desactivada",
     "Graba sin parar los últimos minutos: usa el codificador de la tarjeta y el disco todo el tiempo."},
    {"amd_igo", "Superposición en el juego", kOverlay, "Desactivada", "Se dibuja encima del juego (Alt+R)."},
    {"amd_metrics", "Superposición de métricas", kOverlay, "Desactivada",
     "Muestra FPS y sensores encima del juego; usa Tervalune."},
    {"amd_power", "Límite de potencia", "Rendimiento → Ajuste", "Máximo",
     "La tarjeta puede subir más su reloj antes de frenarse. Gasta y calienta un poco más; vigila la temperatura."},
    {"amd_shader", "Caché de sombreadores", kGraphicsAdvanced, "Optimizado para AMD (resetear tras cada driver nuevo)",
     "Evita recompilar shaders en partida. Tras actualizar el driver usa «Realizar restablecimiento» y deja que KQ "
     "precargue los shaders."},
    {"amd_bios", "Above 4G Decoding y Re-Size BAR (Smart Access Memory)", "BIOS de la placa", "Activados",
     "Deja que el procesador use toda la memoria de la tarjeta de una vez. Se activan en la BIOS (sección PCI / "
     "Advanced)."},
    {"amd_win", "Windows: frecuencia de actualización y HDR", "Configuración de Windows → Sistema → Pantalla",
     "La máxima del monitor · HDR desactivado",
     "En «Configuración de pantalla avanzada» elige la frecuencia más alta; «Usar HDR» apagado (en KQ no aporta y "
     "puede sumar latencia)."},
};

std::string manual_detail(const char* explanation, const char* where) {
  return fill_placeholders("{} Dónde: AMD Software → {}.", {explanation, where});
}

std::optional<long long> parse_setting_text(std::string_view text) {
  long long n = 0;
  const std::string_view t = norvane::uni_trim_space(text);
  // Text that is not a number gives nothing rather than 0, because 0 means "off" to
  // amd_driver_checks and would be shown as a real reading.
  if (!norvane::parse_i64(t, n)) return std::nullopt;
  return n;
}

// UTF-16 little-endian code units to UTF-8; nothing for an unpaired surrogate.
std::optional<std::string> strict_utf16(const std::vector<std::uint8_t>& bytes) {
  std::u16string units;
  // Builds each unit from the low byte and then the high byte, so 31 00 becomes U+0031, the digit
  // 1. An odd last byte would be dropped here; amd_setting_number refuses such data beforehand.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      // A high surrogate needs a low one right behind it. The pair is then skipped together, as
      // the low half seen alone in the next round would be refused.
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return std::nullopt;
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    }
  }
  return norvane::from_wide(units);
}

}  // namespace

// ---- Game monitor -------------------------------------------------------------------------------

std::optional<GameMonitorChoice> primary_monitor_info(const Json& displays, std::size_t count,
                                                      const std::optional<std::string>& hint) {
  if (count == 0 || !displays.is_array()) return std::nullopt;
  // Keeps the index loops inside the list when the caller's count is larger than it.
  count = std::min(count, displays.size());
  // Position 0 stands in when no display is flagged as primary. With several flagged, the first is
  // taken.
  std::size_t primary = 0;
  for (std::size_t i = 0; i < count; ++i)
    if (json_member(displays[i], "primary") == true) {
      primary = i;
      break;
    }
  // With one monitor the hint cannot change the result, so it is not looked at.
  if (count == 1) return GameMonitorChoice{primary, kHowOnly};
  // The hint is tried as a DISPLAYn name, then as a list position, then as a model name, and the
  // first hit is returned. When all three fail, the primary monitor is used and `how` says so.
  if (hint && !hint->empty()) {
    std::smatch m;
    if (std::regex_search(*hint, m, display_number_pattern())) {
      // Compared with the end of the device name, since Windows puts a prefix before it, as in
      // \\.\DISPLAY2. The whole word takes part, so a hint of DISPLAY2 does not pick DISPLAY12.
      // Without a match the hint goes on to the later tests.
      const std::string wanted = "DISPLAY" + m[1].str();
      for (std::size_t i = 0; i < count; ++i) {
        std::string name = text_of(json_member(displays[i], "name"));
        for (char& c : name)
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (name.ends_with(wanted)) return GameMonitorChoice{i, fill_placeholders(kHowHint, {*hint})};
      }
    }
    unsigned long long n = 0;
    // A hint made of digits alone is a zero-based position in the list, unlike the number in
    // DISPLAYn: with two displays "1" means the second. "2" is then out of range and falls through
    // to the label test.
    if (hint->find_first_not_of("0123456789") == std::string::npos && norvane::parse_u64(*hint, n, false) && n < count)
      return GameMonitorChoice{static_cast<std::size_t>(n), fill_placeholders(kHowIndex, {std::to_string(n)})};
    const std::string lower = norvane::uni_lower_text(*hint);
    for (std::size_t i = 0; i < count; ++i) {
      const std::string label = norvane::uni_lower_text(text_of(json_member(displays[i], "label")));
      // Either text may contain the other, so a shortened model name matches a full label and the
      // reverse. Empty labels are skipped, as an empty string is found in any text and would match
      // the first unlabelled display.
      if (!label.empty() && (label.find(lower) != std::string::npos || lower.find(label) != std::string::npos))
        return GameMonitorChoice{i, fill_placeholders(kHowHint, {*hint})};
    }
  }
  return GameMonitorChoice{primary, kHowPrimary};
}

std::optional<std::string> game_monitor_hint(const Json& config) {
  const Json& explicit_path = json_member(config, "game_config_file");
  const Json& prefer = json_member(config, "_cfg_prefer");
  std::vector<std::string> avoided;
  if (const Json& avoid = json_member(config, "_cfg_avoid"); avoid.is_array())
    for (const Json& a : avoid)
      if (a.is_string()) avoided.push_back(a.get<std::string>());
  // Selects the file by the explicit path, the preferred game and the games to avoid. Members of
  // another type than text are passed as absent, and avoid entries that are not text are dropped.
  const GameConfigChoice choice = select_game_config_files(
      explicit_path.is_string() ? std::optional<std::string_view>(explicit_path.get_ref<const std::string&>()) : std::nullopt,
      prefer.is_string() ? std::optional<std::string_view>(prefer.get_ref<const std::string&>()) : std::nullopt, avoided,
      false);
  // A file that is not found, not readable or not parsed ends in no hint, which makes
  // primary_monitor_info fall back to the primary monitor.
  if (!choice.path) return std::nullopt;
  const auto text = read_game_config_text(*choice.path);
  if (!text) return std::nullopt;
  const auto settings = read_game_config(*text);
  if (!settings) return std::nullopt;
  // Written in lower case, since the file's keys are lowered before the comparison. Their order
  // here has no effect: the first matching setting in the file's own order that holds a non-empty
  // text decides.
  static constexpr std::string_view kKeys[] = {"screen",        "monitor",        "monitorname",      "monitorindex",
                                               "displayindex",  "displaymonitor", "fullscreenmonitor"};
  for (const Json& s : *settings) {
    const std::string key = norvane::ascii_lower(text_of(json_member(s, "key")));
    if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys)) continue;
    // The value is tested before it is trimmed, so one of spaces alone is returned as an empty
    // hint; primary_monitor_info treats that like no hint.
    if (const Json& v = json_member(s, "value"); v.is_string() && !v.get<std::string>().empty())
      return norvane::trim_space(v.get<std::string>());
  }
  return std::nullopt;
}

GameMonitorStep game_monitor_rows(const Json& config, Json& info, Json& rows) {
  const GameCheckSeams& seams = game_check_seams();
  GameMonitorStep m;
  Json modes = seams.display_modes ? seams.display_modes() : real_display_modes();
  // An answer that is not an array leaves the list empty, which leads to the path without displays
  // below.
  if (modes.is_array()) m.displays = std::move(modes);
  set_review_stage(kStageMonitors);
  add_labels(m.displays);
  m.directx_settings = directx_global_settings();
  // The settings file is opened only when there is something to choose between. The labels have
  // been added by now, as the model-name comparison needs them.
  const std::optional<std::string> hint = m.displays.size() >= 2 ? game_monitor_hint(config) : std::nullopt;
  m.game = primary_monitor_info(m.displays, m.displays.size(), hint);
  // Without displays the fact is an explicit null and no monitor rows are added. The DirectX text
  // has been read before this, because game_config_rows still uses it for `win_flip`.
  if (!m.game) {
    info["game_monitor"] = nullptr;
    return m;
  }
  const Json& chosen = m.displays[m.game->index];
  info["game_monitor"] = Json{{"name", json_member(chosen, "name")}, {"label", json_member(chosen, "label")}, {"how", m.game->how}};
  win_vrr_row(m, rows);
  monitor_rows(m, rows);
  return m;
}

void add_displays_fact(const GameMonitorStep& monitors, Json& info) { info["displays"] = monitors.displays; }

// ---- Render threads and configuration file ---------------------------------------------------------

GameConfigStep game_config_rows(const Json& config, const Json& facts, const GameMonitorStep& monitors, Json& info,
                                Json& rows) {
  const GameCheckSeams& seams = game_check_seams();
  Json topology;
  // Comes first because the topology goes into the context of the analysis and, through
  // worker_row, into the recommended thread numbers.
  apply_topology(facts, info, rows, topology);

  const Json* display = game_display_of(monitors);
  Json limit = nullptr;
  Json peak = nullptr;
  if (seams.dlss_recommendation) {
    // The replacement is called outside the lock, and its member is copied within this statement,
    // while the temporary answer still exists.
    limit = json_member(seams.dlss_recommendation(), "limit");
  }
  {
    DlssCell& cell = dlss_cell();
    // The limit and the video-memory peak are taken under one lock, so they belong to the same
    // state. The block ends before the analysis and before stutter_row, which asks for the
    // recommendation again.
    std::lock_guard lock(cell.lock);
    if (!seams.dlss_recommendation) limit = json_member(dlss_recommendation(cell.state), "limit");
    // A peak that is absent or not finite stays null, which focus_row reads as nothing to report.
    if (cell.state.vram_peak && std::isfinite(*cell.state.vram_peak)) peak = *cell.state.vram_peak;
  }
  const Json& cpu = json_member(facts, "cpu");
  GameConfigStep step;
  Json& ctx = step.context;
  ctx["vendor"] = text_of(json_member(info, "gpu_vendor"));
  ctx["vram_gb"] = json_member(info, "vram_gb");
  ctx["max_hz"] = display ? json_member(*display, "max_hz") : Json(nullptr);
  const auto cores = whole_number(json_member(cpu, "NumberOfCores"));
  ctx["cores"] = cores ? Json(*cores) : Json(nullptr);
  // The thread count falls back to the running system's, as in apply_topology, so both work with
  // the same number; an unknown core count is passed on as null.
  ctx["threads"] =
      whole_number(json_member(cpu, "NumberOfLogicalProcessors")).value_or(static_cast<long long>(norvane::cpu_count()));
  ctx["cpu"] = text_of(json_member(info, "cpu"));
  ctx["topo"] = topology;
  ctx["capture_limit"] = limit.is_string() ? limit : Json(nullptr);
  ctx["vram_peak_pct"] = peak;
  // True when the user's DirectX preference text contains the fragment of the
  // windowed-optimisation fix.
  ctx["win_flip"] = monitors.directx_settings.find(check_fix("windowed_opt").directx) != std::string::npos;

  set_review_stage(kStageGameConfig);
  step.analysis = seams.analyze_game_config ? seams.analyze_game_config(config, ctx) : analyze_game_config(config, ctx);
  const Json& a = step.analysis;
  info["gc_ctx"] = ctx;
  Json gamecfg = Json::object();
  // Copies a fixed set of members, so one that the analysis left out is stored as null. The
  // snapshot, the render facts and the caps get their own places in `info`.
  for (const char* key : {"path", "game", "mtime", "files", "entries", "error"}) gamecfg[key] = json_member(a, key);
  info["gamecfg"] = std::move(gamecfg);
  info["game_snapshot"] = json_member(a, "snapshot");
  // Creates the object that nvidia_rows later extends with `nvidia` and `nv_vsync`.
  info["fps_caps"] = Json{{"game", json_member(a, "fps_cap")}, {"game_vsync", game_vsync_of(json_member(a, "entries"))}};
  // Anything but an array is replaced by an empty one, so that the driver's limit can be appended
  // later without checking the type.
  info["fps_cap_hints"] = json_member(a, "fps_cap_hints").is_array() ? json_member(a, "fps_cap_hints") : Json::array();
  info["render"] = json_member(a, "render");
  if (display) info["game_display"] = Json{{"w", json_member(*display, "width")}, {"h", json_member(*display, "height")}};

  const std::string path = text_of(json_member(a, "path"));
  worker_row(json_member(a, "worker"), !path.empty(), topology, rows);
  // An empty path means no file was read. The function then ends with the reminders, so the
  // analysis, stutter and focus rows are not added on this path.
  if (path.empty()) {
    no_file_rows(config, text_of(json_member(info, "gpu_vendor")), rows);
    return step;
  }
  file_row(path, a, rows);
  if (const Json& checks = json_member(a, "checks"); checks.is_array())
    for (const Json& row : checks) rows.push_back(row);
  stutter_row(rows);
  focus_row(ctx, rows);
  return step;
}

// ---- Vendor branch ---------------------------------------------------------------------------------

void vendor_driver_rows(const GameConfigStep& game, Json& info, Json& rows) {
  const Json& vram = json_member(info, "vram_gb");
  // The memory size is passed along with the name, or as unknown when the fact is not a number.
  std::optional<double> score = score_by_name(gpu_score_table(), text_of(json_member(info, "gpu_name")),
                                              vram.is_number() ? std::optional(vram.get<double>()) : std::nullopt);
  // A score that is not finite is dropped here, before it reaches the advisor and the JSON
  // context; both accept a missing score.
  if (score && !std::isfinite(*score)) score.reset();
  const std::string vendor = text_of(json_member(info, "gpu_vendor"));
  // Cards of other vendors get no driver rows from this step.
  if (vendor == "nvidia") nvidia_rows(game, score, info, rows);
  if (vendor == "amd")
    for (Json& row : amd_driver_checks()) rows.push_back(std::move(row));
}

std::vector<std::string> nvidia_capture_process_filter(const std::vector<std::uint32_t>& session_pids,
                                                       const std::map<std::uint32_t, std::string>& names) {
  // In lower case, because the process name is lowered for the comparison; the answer keeps the
  // spelling of the process list. Duplicates and session order are kept here, and enc_procs_of
  // sorts and removes repeats.
  static constexpr std::string_view kPrograms[] = {"nvidia app.exe",     "nvcontainer.exe",      "nvidia share.exe",
                                                   "nvsphelper64.exe",   "nvidia overlay.exe",   "nvoawrappercache.exe",
                                                   "nvdisplay.container.exe"};
  std::vector<std::string> out;
  for (const std::uint32_t pid : session_pids) {
    const auto it = names.find(pid);
    // A process can end between the session query and the process list, so a session whose id has
    // no name is skipped.
    if (it == names.end()) continue;
    const std::string lower = norvane::ascii_lower(it->second);
    if (std::find(std::begin(kPrograms), std::end(kPrograms), lower) != std::end(kPrograms)) out.push_back(it->second);
  }
  return out;
}

// ---- AMD -------------------------------------------------------------------------------------------

std::optional<long long> amd_setting_number(const norvane::RegValue& value) {
  using namespace norvane;
  if (const auto* d = std::get_if<RegDword>(&value)) return static_cast<long long>(d->value);
  if (const auto* q = std::get_if<RegQword>(&value)) {
    // A value above the signed maximum gives nothing instead of wrapping to a negative number,
    // which would read as "on".
    if (q->value > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) return std::nullopt;
    return static_cast<long long>(q->value);
  }
  if (const auto* s = std::get_if<RegSz>(&value)) return parse_setting_text(s->text);
  if (const auto* e = std::get_if<RegExpandSz>(&value)) return parse_setting_text(e->text);
  if (const auto* b = std::get_if<RegBinary>(&value)) {
    // UTF-16 units take two bytes, so an odd length cannot be such text.
    if (b->bytes.size() % 2 != 0) return std::nullopt;
    const auto text = strict_utf16(b->bytes);
    if (!text) return std::nullopt;
    // NUL characters at both ends are removed because terminators are often stored with the text
    // and are not digits. The bytes 31 00 00 00 decode to "1" plus a NUL and give 1. The view
    // points into `text`, which lives until the return.
    std::string_view t = *text;
    while (!t.empty() && t.front() == '\0') t.remove_prefix(1);
    while (!t.empty() && t.back() == '\0') t.remove_suffix(1);
    return parse_setting_text(t);
  }
  return std::nullopt;
}

Json amd_driver_checks() {
  set_review_stage(kStageAmdDriver);
  const Json open = check_action_open("Abrir AMD Software", "amd");
  // Holds only the values that were found and understood as numbers. Without the driver's registry
  // key it stays empty, and the driver switches below all become manual rows.
  std::map<std::string, long long> read;
  if (const auto key = read_gpu_driver_registry())
    for (const auto& setting : amd_driver_settings())
      if (const auto v = norvane::reg_get_value("HKLM", *key, setting.value_name))
        if (const auto n = amd_setting_number(*v)) read.emplace(setting.value_name, *n);

  Json rows = Json::array();
  for (const auto& setting : amd_driver_settings()) {
    const auto it = read.find(setting.value_name);
    if (it == read.end()) {
      rows.push_back(check_item(setting.id, kCatAmd, setting.name, "manual", kAmdUnread, setting.recommended,
                                manual_detail(setting.explanation, kAmdMenu), open));
      continue;
    }
    // Any value other than 0 counts as on, so 2 is shown as "Activado" just like 1.
    const bool on = it->second != 0;
    // `wanted` equal to 1 means the switch should be on, any other value that it should be off.
    // Wanted 0 with a stored 0 matches and is green; wanted 0 with a stored 1 is yellow and gets
    // the fix action, which a green row does not have.
    const bool matches = on == (setting.wanted == 1);
    rows.push_back(
        check_item(setting.id, kCatAmd, setting.name, matches ? "green" : "yellow", on ? "Activado" : "Desactivado",
                   setting.recommended,
                   fill_placeholders(
                       "{} Se cambia en AMD Software → {}. Al aplicar se guarda en el driver y queda en el historial; "
                       "reinicia el juego (y AMD Software si está abierto).",
                       {setting.explanation, kAmdMenu}),
                   matches ? Json(nullptr)
                           : check_action_fix(check_fix_family("amd_"), "Aplicar",
                                              fill_placeholders("¿Cambiar en el driver de AMD: {} → {}?",
                                                                {setting.name, setting.recommended}))));
  }
  for (const auto& m : kAmdManual)
    rows.push_back(check_item(m.id, kCatAmd, m.name, "manual", kAmdUnread, m.recommended,
                              manual_detail(m.explanation, m.location), open));
  // Puts the introduction of the category before the first row's own detail. kAmdManual is not
  // empty, so there is a first row even without driver switches.
  rows[0]["detail"] = fill_placeholders(
      "Se revisa la configuración global de AMD Software: Adrenalin Edition (el equivalente del Panel de control y la "
      "NVIDIA App para Radeon). {}",
      {rows[0]["detail"].get<std::string>()});
  return rows;
}

GameCheckSeams& game_check_seams() {
  // One object for the whole process, which the steps read through references without a lock, so
  // replacements have to be set before a run starts.
  static GameCheckSeams seams;
  return seams;
}

void checkrun_game_reset_for_tests() { game_check_seams() = GameCheckSeams{}; }

}  // namespace tervalune
