// Battlefield 6 configuration: rule table, line reader, value texts and check rows.
#include "bf6cfg.h"

#include <cmath>
#include <string>

#include "checkdefs.h"
#include "numtext.h"
#include "text.h"
#include "unicode.h"

namespace tervalune {

namespace {

// Phrases that several rules share in their lists of gains and costs, kept once so that the same
// effect reads the same in each row.
constexpr std::string_view kLowerLag = "↓ input lag";
constexpr std::string_view kMoreFps = "↑ FPS";
constexpr std::string_view kFewerFpsShown = "baja el contador de FPS (normal)";
constexpr std::string_view kLessDetailedShadows = "sombras menos detalladas";
constexpr std::string_view kCleanerImage = "imagen más limpia";

// Each row holds the key as the settings file writes it, the label, the recommended value, whether
// the key is a quality level, the graphics vendor it belongs to ("" for none), the explanation,
// the gains and the costs. The recommended value is 0 except for the low latency rows, where it is
// 1. The table is built at the first call and never changed afterwards, so views into it stay
// valid while the program runs.
const std::vector<Bf6Rule>& rules() {
  static const std::vector<Bf6Rule> table = {
      {"GstRender.FutureFrameRendering", "Renderizado de cuadros futuros", 0, false, "",
       "Prepara cuadros por adelantado: sube los FPS pero agrega latencia de entrada. Para competir, apagado.",
       {kLowerLag}, {"menos FPS promedio"}},
      {"GstRender.NvidiaLowLatency", "NVIDIA Reflex (baja latencia)", 1, false, "nvidia",
       "Sincroniza CPU y GPU para que el cuadro salga en cuanto está listo. Si lo prefieres, en el menú del juego "
       "elige «Activado + Boost».",
       {kLowerLag}, {}},
      {"GstRender.AMDLowLatency", "AMD Anti-Lag (baja latencia)", 1, false, "amd",
       "Baja la latencia de entrada en tarjetas AMD.", {kLowerLag}, {}},
      {"GstRender.IntelLowLatency", "Intel XeLL (baja latencia)", 1, false, "intel",
       "Baja la latencia de entrada en tarjetas Intel.", {kLowerLag}, {}},
      {"GstRender.VSyncMode", "V-Sync", 0, false, "",
       "Añade latencia. Con G-SYNC/FreeSync usa un límite de FPS un poco abajo de tus Hz en su lugar.", {kLowerLag},
       {"puede verse tearing sin G-SYNC/FreeSync"}},
      {"GstRender.FrameGeneration", "Generación de cuadros", 0, false, "",
       "Inventa cuadros intermedios: sube los FPS en pantalla pero añade latencia. En competitivo se apaga.",
       {kLowerLag}, {kFewerFpsShown}},
      {"GstRender.NVIDIAFrameGenerationEnabled", "DLSS Frame Generation", 0, false, "nvidia",
       "Cuadros generados por la tarjeta: más FPS en pantalla, más latencia.", {kLowerLag}, {kFewerFpsShown}},
      {"GstRender.AMDFrameGenerationEnabled", "FSR Frame Generation", 0, false, "amd",
       "Cuadros generados: más FPS en pantalla, más latencia.", {kLowerLag}, {kFewerFpsShown}},
      {"GstRender.IntelFrameGenerationEnabled", "XeSS Frame Generation", 0, false, "intel",
       "Cuadros generados: más FPS en pantalla, más latencia.", {kLowerLag}, {kFewerFpsShown}},
      {"GstRender.DRSEnabled", "Resolución dinámica", 0, false, "",
       "Baja la resolución sola cuando caen los FPS: la imagen cambia de nitidez a media pelea.",
       {"imagen siempre igual de nítida"}, {"en escenas pesadas no baja la resolución para sostener FPS"}},
      {"GstRender.MotionBlurWorld", "Desenfoque de movimiento (mundo)", 0, false, "", "Emborrona la imagen al girar.",
       {"imagen más nítida al girar", kMoreFps}, {}},
      {"GstRender.MotionBlurWeapon", "Desenfoque de movimiento (arma)", 0, false, "", "Emborrona el arma al moverte.",
       {"arma nítida al moverte"}, {}},
      {"GstRender.WeaponDOF", "Profundidad de campo del arma", 0, false, "",
       "Desenfoca lo que no está al centro al apuntar.", {"ves más claro alrededor al apuntar"}, {}},
      {"GstRender.ChromaticAberration", "Aberración cromática", 0, false, "", "Bordes de colores falsos.",
       {kCleanerImage}, {}},
      {"GstRender.FilmGrain", "Grano de película", 0, false, "", "Ruido encima de la imagen.", {kCleanerImage}, {}},
      {"GstRender.Vignette", "Viñeta", 0, false, "", "Oscurece las orillas de la pantalla.",
       {"ves mejor en las orillas"}, {}},
      {"GstRender.LensDistortion", "Distorsión de lente", 0, false, "", "Deforma la imagen en las orillas.",
       {"imagen sin deformar"}, {}},
      {"GstRender.ShadowQuality", "Calidad de sombras", 0, true, "",
       "De lo que más cuesta en GPU; en bajo se distinguen mejor los enemigos.", {kMoreFps},
       {kLessDetailedShadows}},
      {"GstRender.SunShadowQuality", "Sombras del sol", 0, true, "", "Sombras de largo alcance.", {kMoreFps},
       {kLessDetailedShadows}},
      {"GstRender.LocalLightShadowQuality", "Sombras de luces locales", 0, true, "",
       "Sombras de lámparas y luces cercanas.", {kMoreFps}, {kLessDetailedShadows}},
      {"GstRender.ShadowFiltering", "Filtrado de sombras", 0, true, "", "Suaviza el borde de las sombras.",
       {kMoreFps}, {}},
      {"GstRender.TransparentShadows", "Sombras transparentes", 0, true, "", "Sombras de humo, vidrio y follaje.",
       {kMoreFps}, {}},
      {"GstRender.EffectsQuality", "Calidad de efectos", 0, true, "",
       "Explosiones, chispas y partículas: en bajo tapan menos.",
       {"↑ FPS en peleas", "menos humo y partículas tapando"}, {"explosiones menos vistosas"}},
      {"GstRender.VolumetricQuality", "Calidad volumétrica", 0, true, "", "Niebla y rayos de luz.",
       {kMoreFps, "menos niebla"}, {}},
      {"GstRender.LightingQuality", "Calidad de iluminación", 0, true, "", "Iluminación detallada del escenario.",
       {kMoreFps}, {"iluminación más plana"}},
      {"GstRender.PostProcessQuality", "Calidad de posprocesado", 0, true, "",
       "Efectos de cámara sobre la imagen final.", {kMoreFps, kCleanerImage}, {}},
      {"GstRender.ReflectionQuality", "Calidad de reflejos", 0, true, "", "Reflejos en agua y superficies.",
       {kMoreFps}, {"reflejos más simples"}},
      {"GstRender.ScreenSpaceReflections", "Reflejos en pantalla (SSR)", 0, true, "",
       "Reflejos calculados sobre la imagen.", {kMoreFps}, {}},
      {"GstRender.AmbientOcclusion", "Oclusión ambiental", 0, true, "",
       "Sombreado en esquinas: oscurece rincones donde se esconden.", {kMoreFps, "rincones menos oscuros"}, {}},
      {"GstRender.RaytracingAmbientOcclusion", "Oclusión ambiental con trazado de rayos", 0, true, "",
       "La versión con trazado de rayos: muy pesada.", {kMoreFps}, {}},
      {"GstRender.UndergrowthQuality", "Calidad de vegetación", 0, true, "",
       "Pasto y arbustos: en bajo hay menos donde esconderse.", {kMoreFps, "menos pasto tapando enemigos"}, {}},
      {"GstRender.TerrainQuality", "Calidad del terreno", 0, true, "", "Detalle del suelo.", {kMoreFps},
       {"suelo menos detallado"}},
      {"GstRender.MeshQuality", "Calidad de modelos", 0, true, "", "Detalle de edificios y objetos a distancia.",
       {kMoreFps, "↓ uso de CPU"}, {"objetos lejanos con menos detalle"}},
      {"GstAudio.Volume_Tinnitus", "Zumbido tras explosiones (tinnitus)", 0, false, "",
       "El pitido que tapa el sonido después de una explosión cercana. Apagado sigues oyendo pasos y disparos.",
       {"oyes pasos y disparos después de una explosión"}, {}},
  };
  return table;
}

// Values are doubles, so zero is tested with a tolerance: 0.0000005 counts as zero, 0.00001 does
// not.
bool is_zero(double v) { return std::fabs(v) < 0.000001; }

// The settings files are not read until the game settings writer provides its finders and its
// reader; the program's own answer is "nothing found".
struct NoBf6Files final : Bf6Files {
  // find_bf6_profsave_files (the game settings writer) is not built yet: no settings file.
  std::optional<std::string> profsave_file() override { return std::nullopt; }
  // find_bf6_install (the game settings writer) is not built yet: no install folder.
  std::vector<std::string> install_folders() override { return {}; }
  // read_text_keep_encoding (the game settings writer) is not built yet: nothing can be read.
  std::expected<std::string, std::string> read_text(const std::string&) override {
    return std::unexpected(std::string("no se pudo leer el archivo"));
  }
};

// Returned by reference so that set_bf6_files_for_tests can assign through it. The pointer is not
// owned and has no lock: the object must outlive its use, and it should be set while no other
// thread asks for files.
Bf6Files*& files_override() {
  static Bf6Files* fake = nullptr;
  return fake;
}

// The choice is made at each call, so a set or cleared override takes effect with the next
// question.
Bf6Files& files() {
  static NoBf6Files none;
  Bf6Files* fake = files_override();
  return fake ? *fake : none;
}

// Copies every item into the JSON, which then does not depend on the views. No items give an empty
// array, not null.
Json text_list(std::span<const std::string_view> items) {
  Json out = Json::array();
  for (auto s : items) out.push_back(std::string(s));
  return out;
}

}  // namespace

std::span<const Bf6Rule> bf6_rules() { return rules(); }

// Gives the key and value of each line in file order. Repeated keys are all kept, so the caller
// decides which one counts. Values stay text; nothing is checked against the rule table.
std::vector<Bf6Line> parse_bf6_cfg_lines(std::string_view text) {
  std::vector<Bf6Line> out;
  size_t start = 0;
  // With "<=" the text after the last newline is handled too, even when it is empty. `start`
  // always moves to one past the line's end, so after the last line it exceeds the size and the
  // loop stops.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = norvane::uni_trim_space(text.substr(start, end - start));
    start = end + 1;
    // Only whole lines are comments: a "#" after a value stays part of that value.
    if (line.empty() || line.starts_with("#") || line.starts_with("//")) continue;
    // These defaults serve a line without white space: all of it becomes the key and the value is
    // empty.
    size_t i = 0, key_end = line.size(), value_start = line.size();
    while (i < line.size()) {
      // next_utf8_char moves `i` past the character, so its start is remembered first. In "Key 1"
      // the space is at 3: the key ends at 3 and the value starts at 4. A separator of several
      // bytes is left out whole in the same way.
      const size_t at = i;
      if (norvane::uni_is_white_space(norvane::next_utf8_char(line, i))) {
        key_end = at;
        value_start = i;
        break;
      }
    }
    out.emplace_back(std::string(line.substr(0, key_end)),
                     std::string(norvane::uni_trim_space(line.substr(value_start))));
  }
  return out;
}

// Turns a number into the text shown for it. It first decides whether the value is named on the
// quality scale; if not, it is read as a percentage or as a switch, depending on the key.
std::string classify_bf6_quality_keys(std::string_view key, bool level, double value) {
  const bool zero = is_zero(value);
  bool as_level;
  // For these keys 0 and 1 are a switch and only higher values are levels: TransparentShadows
  // gives "Apagado" at 0, "Activado" at 1 and "Alto" at 2.
  if (key.ends_with("Shadows") || key.ends_with("Filtering")) {
    as_level = level && value > 1;
  } else {
    // Ray tracing keys are a switch up to 1 in the same way; every other key marked as a level
    // uses the scale from 0 on.
    as_level = level && !(value <= 1 && key.find("Raytracing") != std::string_view::npos);
  }
  if (as_level) {
    // For these endings the lowest step is off, not low: ScreenSpaceReflections at 0 is "Apagado",
    // while ReflectionQuality, which ends otherwise, is "Bajo".
    if (zero && (key.ends_with("Reflections") || key.ends_with("AmbientOcclusion"))) return "Apagado";
    static const char* const kNames[] = {"Bajo", "Medio", "Alto", "Ultra", "Overkill"};
    // Negative values count as 0, so the index never falls below the first name.
    const long long n = norvane::saturate_i64(value < 0 ? 0.0 : value);
    // The limit is the last index of `kNames` and has to move with it. A 3 gives "Ultra"; a 7 has
    // no name and is shown as a number.
    if (n <= 4) return kNames[n];
    return norvane::format_positional(value);
  }
  // Has to stay after the level branch: "VolumetricQuality" also contains "Volume" and gets its
  // level name only because that branch returns first. The values here are fractions, so 0.5
  // becomes "50 %".
  if (key.find("MotionBlur") != std::string_view::npos || key.find("Volume") != std::string_view::npos) {
    if (zero) return "Apagado (0 %)";
    return norvane::format_fixed(value * 100, 0) + " %";
  }
  if (zero) return "Apagado";
  if (std::fabs(value - 1) < 0.000001) return "Activado";
  // A switch with a value other than 0 or 1 shows the number too, so a low latency key at 2
  // differs from one at 1.
  return "Activado (" + norvane::format_positional(value) + ")";
}

Json bf6_cfg_check(std::string_view id, std::string_view name, std::string_view status, const Json& value,
                   const Json& rec, std::string_view detail, const Json& action,
                   std::span<const std::string_view> pros, std::span<const std::string_view> cons) {
  Json row = check_item(id, kBf6Category, name, status, value, rec, detail, action);
  // The two lists are added together or not at all: a row with gains and no costs still has an
  // empty "cons", and a row with neither has no such members.
  if (!pros.empty() || !cons.empty()) {
    row["pros"] = text_list(pros);
    row["cons"] = text_list(cons);
  }
  return row;
}

// This and the two functions below pass the question to whichever source is in force, so their
// callers need not know whether a test has replaced it.
std::optional<std::string> find_bf6_profsave_files() { return files().profsave_file(); }
std::vector<std::string> find_bf6_install() { return files().install_folders(); }
std::expected<std::string, std::string> read_text_keep_encoding(const std::string& path) {
  return files().read_text(path);
}
// Null brings back the built-in answers. The caller keeps ownership and must clear the pointer
// before destroying the object.
void set_bf6_files_for_tests(Bf6Files* fake) { files_override() = fake; }

}  // namespace tervalune
