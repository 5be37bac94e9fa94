// Battlefield 6 configuration: rule table, line reader, value texts and check rows.
#include "gamesettings/bf6cfg.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/checkdefs.h"
#include "base/checkfix.h"
#include "base/records.h"
#include "gamesettings/gameconfig.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/fileattrs.h"
#include "norvane-core/files/folders.h"
#include "norvane-core/process/command.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"
#include "norvane-core/text/unicode.h"

namespace tervalune {

using norvane::parse_number_text;

namespace {

// Effect texts that several rules share.
constexpr std::string_view kLowerLag = "↓ input lag";
constexpr std::string_view kMoreFps = "↑ FPS";
constexpr std::string_view kFewerFpsShown = "baja el contador de FPS (normal)";
constexpr std::string_view kLessDetailedShadows = "sombras menos detalladas";
constexpr std::string_view kCleanerImage = "imagen más limpia";

// One row for each setting the program has an opinion on: key in the game's file, label,
// recommended value, level flag, GPU vendor (empty for any card), explanation, gains and costs.
// The level flag picks the wording in classify_bf6_quality_keys and lets write_bf6_user_cfg also
// move the overall quality setting. The order here is the order of the rows shown. The static
// storage keeps the span from bf6_rules valid for the life of the program.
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

// Values come from text such as "0.000000" and are compared as doubles, so zero is tested with a
// tolerance. The same tolerance is used wherever a value is compared with its recommendation.
bool is_zero(double v) { return std::fabs(v) < 0.000001; }

// The program's own finders and reader, unless a test put its own in place.
Bf6Files*& files_override() {
  static Bf6Files* fake = nullptr;
  return fake;
}

constexpr std::string_view kProfileName = "PROFSAVE_profile";
constexpr std::string_view kOverallQuality = "GstRender.OverallGraphicsQuality";
// The "#" at the start makes parse_bf6_cfg_lines skip the line as a comment. It also becomes the
// line's key for CfgLine, followed as it is by a blank, so a second run does not mark the same
// line again.
constexpr std::string_view kDisabledMark = "# (desactivado por Tervalune) ";
// Used both to report limiting lines and to choose the lines to disable, and compared without
// regard to ASCII case.
constexpr std::string_view kThreadKeys[] = {"Thread.ProcessorCount", "Thread.MaxProcessorCount",
                                            "Thread.MinFreeProcessorCount", "Thread.JobThreadPriority",
                                            "GstRender.Thread.MaxProcessorCount"};

std::optional<std::string> env_text(const char* name) {
  auto value = norvane::env_var(name);
  // An empty variable counts as unset; otherwise the folders built on it would start from nothing.
  if (!value || value->empty()) return std::nullopt;
  return value;
}

std::string join_all(std::string path, std::initializer_list<std::string_view> names) {
  for (const std::string_view name : names) path = join_path(path, name);
  return path;
}

bool entry_exists(const std::string& path) { return norvane::entry_info(path).has_value(); }

// The folder of the executable named by the engine's install cache, when a seal vouches for it:
// the game's files are written beside it.
std::optional<std::string> cached_install_folder() {
  // Each missing piece (no document, not an object, no text under "exe") simply gives nothing, and
  // the search goes on with the usual install folders.
  const auto cache = read_record(norvane::data_dir() / "bf6_ruta.json").trusted_doc();
  if (!cache || !cache->is_object()) return std::nullopt;
  const auto exe = cache->find("exe");
  if (exe == cache->end() || !exe->is_string()) return std::nullopt;
  return parent_folder(exe->get_ref<const std::string&>());
}

// Gives the folders that hold bf6.exe or user.cfg, in order of preference: the cached one first,
// then the usual ones under each program folder. A cached folder that is also a usual one appears
// twice, which does no harm to callers that stop at the first fit.
std::vector<std::string> real_install_folders() {
  std::vector<std::string> candidates;
  if (auto cached = cached_install_folder()) candidates.push_back(std::move(*cached));
  for (const char* var : {"ProgramFiles(x86)", "ProgramFiles"}) {
    const auto base = env_text(var);
    if (!base) continue;
    for (const char* sub : {"Steam\\steamapps\\common\\Battlefield 6", "Steam\\steamapps\\common\\Battlefield REDSEC",
                            "EA Games\\Battlefield 6", "Electronic Arts\\EA Desktop\\Battlefield 6"})
      candidates.push_back(join_path(*base, sub));
  }
  std::vector<std::string> out;
  for (std::string& c : candidates)
    if (entry_exists(join_path(c, "bf6.exe")) || entry_exists(join_path(c, "user.cfg"))) out.push_back(std::move(c));
  return out;
}

// Searches the settings folders under Documents, including the OneDrive ones in English and
// Spanish, and picks the PROFSAVE_profile changed last. The depth of 2 also covers files one or
// two folders further down.
std::optional<std::string> real_profsave_file() {
  const std::string docs = documents_folder();
  std::vector<std::string> folders = {join_all(docs, {"Battlefield 6", "settings"}),
                                      join_all(docs, {"Battlefield REDSEC", "settings"})};
  if (const auto profile = env_text("USERPROFILE")) {
    folders.push_back(join_all(*profile, {"Documents", "Battlefield 6", "settings"}));
    folders.push_back(join_all(*profile, {"OneDrive", "Documents", "Battlefield 6", "settings"}));
    folders.push_back(join_all(*profile, {"OneDrive", "Documentos", "Battlefield 6", "settings"}));
  }
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  std::vector<std::string> found;
  for (const auto& f : folders) find_profsave_files(f, 2, found);
  std::vector<std::pair<std::optional<double>, std::string>> dated;
  // std::move is only a cast here. The string is moved inside emplace_back, after the file time
  // has been read from the path, so the argument order does no harm.
  for (auto& f : found) dated.emplace_back(file_mtime_seconds(f), std::move(f));
  // Newest first; files whose time cannot be read go last.
  std::stable_sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) {
    // True only when `a` has a time and `b` has none. Two files without a time compare as equal,
    // which std::stable_sort needs for a valid ordering; it then leaves them in the order of the
    // folders searched.
    if (!a.first || !b.first) return a.first.has_value() && !b.first.has_value();
    return *a.first > *b.first;
  });
  if (dated.empty()) return std::nullopt;
  return dated.front().second;
}

// One line of a settings text with its own terminator ("\r\n", "\n" or none).
struct CfgLine {
  std::string_view body, end;
  // The text up to the first white space (empty when the line starts with it), and the trimmed rest.
  std::string_view key() const {
    for (size_t i = 0; i < body.size();) {
      const size_t at = i;
      if (norvane::uni_is_white_space(norvane::next_utf8_char(body, i))) return body.substr(0, at);
    }
    return body;
  }
  std::string_view value() const {
    const std::string_view k = key();
    if (k.size() == body.size()) return {};
    size_t i = k.size();
    // Steps over the one white space character that ended the key, which may take several bytes;
    // the trim removes the others.
    norvane::next_utf8_char(body, i);
    return norvane::uni_trim_space(body.substr(i));
  }
};

// Splits without losing a byte: joining body and end of all lines gives the text back. The writers
// depend on this to leave untouched lines exactly as they were. A final line without a terminator
// gets an empty end, and a text that ends in "\n" yields no extra empty line.
std::vector<CfgLine> cut_lines(std::string_view text) {
  std::vector<CfgLine> out;
  size_t start = 0;
  while (start < text.size()) {
    const size_t nl = text.find('\n', start);
    const size_t stop = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view line = text.substr(start, stop - start);
    size_t end_len = line.ends_with("\r\n") ? 2 : line.ends_with('\n') ? 1 : 0;
    out.push_back({line.substr(0, line.size() - end_len), line.substr(line.size() - end_len)});
    start = stop;
  }
  return out;
}

// The settings step: each chosen table setting set to its recommended value.
std::optional<std::string> recommended_text(const CfgLine& line, const std::vector<const Bf6Rule*>& targets, bool any_level) {
  const std::string_view key = line.key();
  std::optional<double> target;
  for (const Bf6Rule* r : targets) {
    if (norvane::iequals_ascii(key, r->key)) {
      target = r->rec;
      break;
    }
  }
  const auto value = parse_number_text(line.value());
  // The overall quality key has no rule of its own. It is moved to 6 only when at least one level
  // setting was chosen and its present value is 4 or less; higher values stay.
  if (!target && any_level && norvane::iequals_ascii(key, kOverallQuality) && value && *value <= 4) target = 6;
  if (!target || !value || std::fabs(*value - *target) < 0.000001) return std::nullopt;
  // Keeps the number style of the file: with target 0, "0.500000" becomes "0.000000" and "3"
  // becomes "0". The key keeps the file's own spelling and the line its own terminator, while the
  // gap between key and value becomes one blank.
  const std::string number = line.value().find('.') != std::string_view::npos
                                 ? norvane::format_fixed(*target, 6)
                                 : std::to_string(norvane::saturate_i64(*target));
  return std::string(key) + " " + number + std::string(line.end);
}

// A written settings file put back (read-only or not) before an error is given; the error then
// names a file that could not be put back.
std::string put_back(std::string error, const Json& items) {
  std::string failed;
  for (const Json& item : items) {
    const std::string path = norvane::json_str(item, "path"), backup = norvane::json_str(item, "backup");
    // An attribute that cannot be read counts as writable; the copy is then tried as it is and its
    // result decides.
    const bool read_only = norvane::file_read_only(path).value_or(false);
    if (read_only) (void)norvane::set_file_read_only(path, false);
    const auto copied = copy_to_backup(backup, path);
    if (read_only) (void)norvane::set_file_read_only(path, true);
    if (!copied) failed += (failed.empty() ? "" : ", ") + path;
  }
  return failed.empty() ? error : error + " No se pudo restaurar: " + failed + ".";
}

Json text_list(std::span<const std::string_view> items) {
  Json out = Json::array();
  for (auto s : items) out.push_back(std::string(s));
  return out;
}

}  // namespace

std::span<const Bf6Rule> bf6_rules() { return rules(); }

std::vector<Bf6Line> parse_bf6_cfg_lines(std::string_view text) {
  std::vector<Bf6Line> out;
  size_t start = 0;
  // The test is <= so that the part after a final newline is visited too; it is empty and gets
  // skipped. Setting `start` to end + 1 goes past the size after the last part and ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    // Trimming removes the "\r" of Windows line ends along with any indentation, so neither gets
    // into key or value.
    const std::string_view line = norvane::uni_trim_space(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.starts_with("#") || line.starts_with("//")) continue;
    // Both defaults point to the end of the line, so a line without white space becomes a key with
    // an empty value.
    size_t i = 0, key_end = line.size(), value_start = line.size();
    while (i < line.size()) {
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

// Turns a value into the words shown, for the current and the recommended value alike. Level
// settings use the names from Bajo to Overkill, blur and volume settings a percentage, and the
// rest on or off. The order of the tests matters, because some keys fit more than one of them.
std::string classify_bf6_quality_keys(std::string_view key, bool level, double value) {
  const bool zero = is_zero(value);
  bool as_level;
  if (key.ends_with("Shadows") || key.ends_with("Filtering")) {
    // For these keys 0 and 1 read as off and on, and only larger values as levels:
    // GstRender.TransparentShadows gives "Activado" for 1 and "Alto" for 2. Raytracing keys are
    // split at the same point below.
    as_level = level && value > 1;
  } else {
    as_level = level && !(value <= 1 && key.find("Raytracing") != std::string_view::npos);
  }
  if (as_level) {
    // Zero means off for reflections and ambient occlusion, where other level keys such as
    // GstRender.ShadowQuality show "Bajo".
    if (zero && (key.ends_with("Reflections") || key.ends_with("AmbientOcclusion"))) return "Apagado";
    static const char* const kNames[] = {"Bajo", "Medio", "Alto", "Ultra", "Overkill"};
    // Negative values are raised to 0 so that the index cannot fall before the table; numbers
    // above 4 have no name and are shown as digits.
    const long long n = norvane::saturate_i64(value < 0 ? 0.0 : value);
    if (n <= 4) return kNames[n];
    return norvane::format_positional(value);
  }
  // GstRender.VolumetricQuality contains "Volume" as well, but it is a level setting and has
  // returned above. Moving this test up would show it as a percentage. A stored 0.5 reads "50 %".
  if (key.find("MotionBlur") != std::string_view::npos || key.find("Volume") != std::string_view::npos) {
    if (zero) return "Apagado (0 %)";
    return norvane::format_fixed(value * 100, 0) + " %";
  }
  if (zero) return "Apagado";
  if (std::fabs(value - 1) < 0.000001) return "Activado";
  // An on/off setting with another value keeps its number visible, so that the row shows what is
  // really in the file.
  return "Activado (" + norvane::format_positional(value) + ")";
}

Json bf6_cfg_check(std::string_view id, std::string_view name, std::string_view status, const Json& value,
                   const Json& rec, std::string_view detail, const Json& action,
                   std::span<const std::string_view> pros, std::span<const std::string_view> cons) {
  Json row = check_item(id, kBf6Category, name, status, value, rec, detail, action);
  // A row gets both lists or neither, so a reader that finds "pros" can count on "cons", which may
  // be empty.
  if (!pros.empty() || !cons.empty()) {
    row["pros"] = text_list(pros);
    row["cons"] = text_list(cons);
  }
  return row;
}

std::optional<std::string> find_bf6_profsave_files() {
  if (Bf6Files* fake = files_override()) return fake->profsave_file();
  return real_profsave_file();
}

std::vector<std::string> find_bf6_install() {
  if (Bf6Files* fake = files_override()) return fake->install_folders();
  return real_install_folders();
}

// Reads for display only and drops the encoding. write_bf6_user_cfg needs the encoding to write
// the file back and therefore reads from disk itself, so a test that covers writing must have its
// finders point to real files.
std::expected<std::string, std::string> read_bf6_text(const std::string& path) {
  if (Bf6Files* fake = files_override()) return fake->read_text(path);
  auto read = read_text_keep_encoding(path);
  if (!read) return std::unexpected(read.error());
  return std::move(read->text);
}

// Appends to `found` without clearing it, so one list can collect several folders. A folder that
// cannot be listed adds nothing and is no error. While depth is left, subfolders are entered and
// not compared by name; with depth 2 the search reaches two levels below the first folder.
void find_profsave_files(std::string_view folder, int depth, std::vector<std::string>& found) {
  const auto entries = norvane::list_folder_entries(folder);
  if (!entries) return;
  for (const norvane::FolderEntry& e : *entries) {
    const std::string path = join_path(folder, e.name);
    const auto info = norvane::entry_info(path);
    if (!info) continue;
    if (depth > 0 && info->kind == norvane::EntryKind::Folder) {
      find_profsave_files(path, depth - 1, found);
      continue;
    }
    if (norvane::iequals_ascii(e.name, kProfileName)) found.push_back(path);
  }
}

// Replaces a file with `text` after copying the old one to the backup folder, and returns the path
// and backup that put_back needs. The copy comes before the write, so a failure up to that point
// leaves the file's content untouched. `encoding` must be the one the file was read with, or its
// characters would change.
std::expected<Json, std::string> backup_bf6_file(const std::string& path, std::string_view text, TextEncoding encoding) {
  const std::string folder = game_backup_folder();
  if (auto made = make_backup_folder(folder); !made) return std::unexpected(made.error());
  // The stamp goes down to the second only, so two backups made within one second share it and
  // depend on free_backup_path for separate names.
  const std::string stamp = norvane::format_local_time(norvane::now_unix_secs(), "%Y%m%d-%H%M%S");
  const std::string backup = free_backup_path(folder, "bf6_" + path_file_name(path) + "." + stamp, ".bak");
  if (auto copied = copy_to_backup(path, backup); !copied) return std::unexpected("no se pudo respaldar: " + copied.error());
  const auto read_only = norvane::file_read_only(path);
  if (!read_only) return std::unexpected(read_only.error());
  if (*read_only) (void)norvane::set_file_read_only(path, false);
  const auto written = norvane::write_file_durably(norvane::native_path(path), encode_text(text, encoding));
  // Set again before the result of the write is looked at, so a failed write does not leave a
  // read-only file writable.
  if (*read_only) (void)norvane::set_file_read_only(path, true);
  if (!written) return std::unexpected(written.error());
  return Json{{"path", path}, {"backup", backup}};
}

// Applies the chosen fixes to two files: ids with the "bf6:" prefix change the game's profile, and
// the user.cfg id disables thread lines there. The result holds one backup record per file written
// and the number of lines changed in both. Ids of other kinds are ignored. Either both steps go
// through, or the profile is put back from its backup before the error is returned.
std::expected<GameConfigWrite, std::string> write_bf6_user_cfg(const std::vector<std::string>& ids) {
  GameConfigWrite out;
  std::vector<std::string> keys;
  // The key is what follows the prefix: "bf6:GstRender.VSyncMode" gives "GstRender.VSyncMode".
  // battlefield_rows builds its row ids the same way, so the two must stay in step.
  for (const auto& id : ids)
    if (id.starts_with(check_fix_family("bf6:").id)) keys.push_back(id.substr(check_fix_family("bf6:").id.size()));

  if (!keys.empty()) {
    const auto file = find_bf6_profsave_files();
    // No file has been written yet in this first step, so its errors return directly without
    // put_back.
    if (!file) return std::unexpected(std::string("no se encontró el archivo de configuración de Battlefield 6"));
    const auto read = read_text_keep_encoding(*file);
    if (!read) return std::unexpected(read.error());
    std::vector<const Bf6Rule*> targets;
    bool any_level = false;
    // Going through the rule table and not the keys means that an unknown key has no effect and
    // that a key given twice yields one target.
    for (const Bf6Rule& r : bf6_rules()) {
      if (std::none_of(keys.begin(), keys.end(), [&](const std::string& k) { return norvane::iequals_ascii(k, r.key); }))
        continue;
      targets.push_back(&r);
      any_level = any_level || r.level;
    }
    std::string text;
    int changed = 0;
    for (const CfgLine& line : cut_lines(read->text)) {
      if (auto rewritten = recommended_text(line, targets, any_level)) {
        text += *rewritten;
        ++changed;
      } else {
        text.append(line.body).append(line.end);
      }
    }
    // With no line changed there is no backup and no write, and the file keeps its modification
    // time.
    if (changed > 0) {
      auto record = backup_bf6_file(*file, text, read->encoding);
      if (!record) return std::unexpected(record.error());
      out.items.push_back(std::move(*record));
      out.changed += changed;
    }
  }

  if (std::find(ids.begin(), ids.end(), check_fix("bf6_usercfg").id) != ids.end()) {
    std::optional<std::string> user_cfg;
    // Takes the first folder that really has a user.cfg. When none has one there is nothing to
    // disable, and the step ends without an error.
    for (const std::string& folder : find_bf6_install()) {
      if (entry_exists(join_path(folder, "user.cfg"))) {
        user_cfg = join_path(folder, "user.cfg");
        break;
      }
    }
    if (user_cfg) {
      const auto read = read_text_keep_encoding(*user_cfg);
      // From here on the profile may already have been changed, so an error first restores it
      // through the records in `out`.
      if (!read) return std::unexpected(put_back(read.error(), out.items));
      std::string text;
      int changed = 0;
      for (const CfgLine& line : cut_lines(read->text)) {
        const bool thread_key = std::any_of(std::begin(kThreadKeys), std::end(kThreadKeys),
                                            [&](std::string_view k) { return norvane::iequals_ascii(line.key(), k); });
        if (thread_key) {
          // The mark goes in front and the line itself is copied whole, so deleting the mark by
          // hand brings the setting back.
          text += kDisabledMark;
          ++changed;
        }
        text.append(line.body).append(line.end);
      }
      if (changed > 0) {
        auto record = backup_bf6_file(*user_cfg, text, read->encoding);
        if (!record) return std::unexpected(put_back(record.error(), out.items));
        out.items.push_back(std::move(*record));
        out.changed += changed;
      }
    }
  }
  return out;
}

// Pass null to return to the real files. The pointer is kept, not the object, so `fake` must live
// until it is replaced, and the assignment takes no lock.
void set_bf6_files_for_tests(Bf6Files* fake) { files_override() = fake; }

// ---------------------------------------------------------------------------------------------
// The review's Battlefield 6 rows

namespace {

// The folder part of a path text, either separator; nothing when there is none.
std::optional<std::string> folder_of(std::string_view path) {
  const size_t cut = path.find_last_of("\\/");
  if (cut == std::string_view::npos) return std::nullopt;
  return std::string(path.substr(0, cut));
}

std::string file_name_of(std::string_view path) {
  const size_t cut = path.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// The action names only the "bf6:" family; the single setting is identified by the id of the row
// that carries the action.
Json bf6_settings_fix(std::string_view label) {
  return check_action_fix(check_fix_family("bf6:"), "Aplicar",
                          "¿Cambiar «" + std::string(label) + "» en el archivo de Battlefield 6?");
}

std::string local_minute(std::optional<double> secs) {
  return secs ? norvane::format_local_time(*secs, "%Y-%m-%d %H:%M") : std::string();
}

}  // namespace

// Returns the next line that limits threads and leaves `pos` behind it, so repeated calls walk
// through all of them until nothing comes back. Start with `pos` at 0 and pass the same lines each
// time.
std::optional<std::string> find_thread_limit_line(const std::vector<std::pair<std::string, std::string>>& lines,
                                                  std::size_t& pos, unsigned logical_processors) {
  while (pos < lines.size()) {
    const auto& [key, value] = lines[pos++];
    bool thread_key = false;
    for (std::string_view k : kThreadKeys) thread_key = thread_key || norvane::iequals_ascii(key, k);
    if (!thread_key) continue;
    // Thread.JobThreadPriority has no processor count in its name and counts as a limit whatever
    // its value. Thread.MinFreeProcessorCount does contain those words, so it has to be named
    // separately to be treated the same way.
    bool limits = norvane::ascii_lower(key).find("processorcount") == std::string::npos ||
                  norvane::iequals_ascii(key, "Thread.MinFreeProcessorCount");
    double v = 0;
    // The other counts limit only when below the machine's own: with 16 logical processors,
    // "Thread.ProcessorCount 8" is reported and "Thread.ProcessorCount 16" is not. A negative
    // number counts as 0, and a value that is not a number is no limit.
    if (!limits && norvane::parse_f64(norvane::uni_trim_space(value), v)) {
      const long long whole = v < 0 ? 0 : norvane::saturate_i64(v);
      limits = whole < static_cast<long long>(logical_processors);
    }
    if (limits) return key + " " + value;
  }
  return std::nullopt;
}

Json battlefield_rows(const Json& info) { return battlefield_rows(info, norvane::cpu_count()); }

// Builds the rows in order: the file that was read, one row per rule found in it, and the state of
// user.cfg. Without a profile the result is empty, and an unreadable one gives a single gray row.
// The processor count is a parameter, so the thread rules can be tried for a machine other than
// this one.
Json battlefield_rows(const Json& info, unsigned logical_processors) {
  Json rows = Json::array();
  const std::optional<std::string> profile = find_bf6_profsave_files();
  if (!profile) return rows;
  const auto text = read_bf6_text(*profile);
  if (!text) {
    rows.push_back(check_item("bf6_file", kBf6Category, "Archivo de configuración de Battlefield 6", "gray",
                              "No se pudo leer", "—", *profile + ": " + text.error()));
    return rows;
  }
  const std::vector<Bf6Line> lines = parse_bf6_cfg_lines(*text);
  // The folder that directly holds the file, shown as the row's recommended text: a path ending in
  // "settings\steam\PROFSAVE_profile" gives "steam".
  const std::string folder = file_name_of(folder_of(*profile).value_or(""));
  rows.push_back(check_item(
      "bf6_file", kBf6Category, "Archivo leído (PROFSAVE_profile)", "green", "PROFSAVE_profile", folder,
      "Modificado " + local_minute(norvane::file_modified_unix(norvane::native_path(*profile))) +
          ". Es lo mismo que el menú de gráficos del juego: cada ajuste comparado con lo recomendado para máximo "
          "rendimiento y mínima latencia. Se cambia con el juego cerrado y con respaldo.",
      check_action_open("Abrir carpeta", "bf6dir")));

  if (!lines.empty()) {
    const std::string vendor = norvane::json_str(info, "gpu_vendor");
    for (const Bf6Rule& rule : bf6_rules()) {
      // A rule tied to a vendor appears only when the graphics card is of that vendor, so an
      // NVIDIA card gets no Anti-Lag or XeLL row.
      if (!rule.vendor.empty() && !norvane::iequals_ascii(vendor, rule.vendor)) continue;
      auto line = std::find_if(lines.begin(), lines.end(),
                               [&](const Bf6Line& l) { return norvane::iequals_ascii(l.first, rule.key); });
      double current = 0;
      // A setting that is absent or not a number gets no row. When a key occurs more than once,
      // the first line is the one shown.
      if (line == lines.end() || !norvane::parse_f64(norvane::uni_trim_space(line->second), current)) continue;
      // For the low latency keys anything from the recommended value up is fine, so NVIDIA Reflex
      // at 2 is green although the recommendation is 1. All other keys must equal it.
      const bool fine =
          std::fabs(current - rule.rec) < 0.000001 || (rule.key.ends_with("LowLatency") && current >= rule.rec);
      // The id is the prefix plus the key, which write_bf6_user_cfg takes apart again. A green row
      // gets a null action, so it offers no change.
      rows.push_back(bf6_cfg_check(std::string(check_fix_family("bf6:").id) + std::string(rule.key), rule.label,
                                   fine ? "green" : "yellow", classify_bf6_quality_keys(rule.key, rule.level, current),
                                   classify_bf6_quality_keys(rule.key, rule.level, rule.rec),
                                   std::string(rule.text) + " [clave: " + std::string(rule.key) + "]",
                                   fine ? Json(nullptr) : bf6_settings_fix(rule.label), rule.pros, rule.cons));
    }
  }

  const std::vector<std::string> installs = find_bf6_install();
  // Without an install folder nothing can be said about user.cfg, so the rows end with those of
  // the profile.
  if (installs.empty()) return rows;
  const auto user_cfg = norvane::native_path(installs.front()) / "user.cfg";
  const std::string user_cfg_text = norvane::path_to_utf8(user_cfg);
  std::error_code ec;
  if (!std::filesystem::exists(user_cfg, ec)) {
    rows.push_back(check_item(check_fix("bf6_usercfg").id, kBf6Category, "user.cfg (hilos del procesador)", "green",
                              "No tienes user.cfg", "Sin límite de hilos",
                              "El juego usa todos tus núcleos. Tervalune no crea este archivo: los «trucos» de "
                              "user.cfg que limitan hilos bajan el 1% low."));
    return rows;
  }
  const std::vector<Bf6Line> cfg = parse_bf6_cfg_lines(read_bf6_text(user_cfg_text).value_or(""));
  std::vector<std::string> limits;
  // `pos` lives outside the loop, so every call goes on behind the line returned last; resetting
  // it would find the first limit for ever.
  std::size_t pos = 0;
  while (auto line = find_thread_limit_line(cfg, pos, logical_processors)) limits.push_back(*line);
  if (limits.empty()) {
    rows.push_back(check_item(check_fix("bf6_usercfg").id, kBf6Category, "user.cfg (hilos del procesador)", "green",
                              "Sin límite de hilos", "Sin límite de hilos",
                              "Tu user.cfg no limita los hilos del procesador (" + user_cfg_text + ")."));
    return rows;
  }
  std::string joined;
  // All limits go into one row, for example "Thread.ProcessorCount 8 · Thread.JobThreadPriority
  // 1", because a single fix covers them together.
  for (const auto& l : limits) joined += (joined.empty() ? "" : " · ") + l;
  static constexpr std::string_view kPros[] = {"↑ 1% low", "↓ tirones"};
  static constexpr std::string_view kCons[] = {"el uso de CPU se ve más alto (es normal)"};
  rows.push_back(bf6_cfg_check(
      check_fix("bf6_usercfg").id, "user.cfg limita los hilos del procesador", "yellow", joined,
      "Quitar el límite de hilos",
      "Limitar los hilos «para bajar el uso de CPU» hace que el juego trabaje peor: en pruebas el 1% low bajó 15-20 % "
      "y en Intel deja de usar los E-cores. Tervalune desactiva solo esas líneas (las deja como comentario, con "
      "respaldo); el resto de tu user.cfg se queda igual. [" +
          user_cfg_text + "]",
      check_action_fix(check_fix("bf6_usercfg"), "Quitar límite",
                       "¿Desactivar las líneas que limitan los hilos en tu user.cfg?"),
      kPros, kCons));
  return rows;
}

}  // namespace tervalune
