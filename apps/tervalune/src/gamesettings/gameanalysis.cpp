// The analysis of the game's settings file: ratings, the rule table, upscaler facts, the
// RendererWorkerCount advice and the analysis document.
#include "gamesettings/gameanalysis.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <set>

#include "base/app.h"
#include "base/backend.h"
#include "base/cellcall.h"
#include "gamesettings/gameconfig.h"
#include "gamesettings/gamevalues.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"
#include "norvane-core/text/unicode.h"

namespace tervalune {

using norvane::first_number_in_text;
using norvane::parse_number_text;

namespace {

using norvane::fill_placeholders;

// Turns the game's settings file into one JSON document of rated rows, worker-count advice,
// upscaler data and hardware facts. analyze_game_config picks and parses the file, indexes its
// values by lower-case key, and passes that index to the rating functions inside a context object
// that also carries what the caller knows about the machine. Settings are claimed by the rule
// table in table order, and the claiming rule supplies label, recommendation and rating function.
// The index and the upscaler must be in the context before rows are rated, because some ratings
// read them. The status words below link the ratings to the row sort.
constexpr const char* kGreen = "green";
constexpr const char* kYellow = "yellow";
constexpr const char* kRed = "red";
constexpr const char* kGray = "gray";

// An empty text means the status speaks for itself; row_detail then adds nothing after the rule's
// explanation.
SettingRating rating(const char* status, std::string text = {}) { return {status, std::move(text)}; }

// A number placed in a text: its shortest digits, integral values without a decimal point.
std::string num(double v) { return norvane::format_positional(v); }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The context's member, or nothing when it is missing or the context is not an object.
const Json* member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  // The pointer refers into obj, so it must not outlive obj or be kept across a change to it.
  // Callers that need the value for longer copy it.
  return it == obj.end() ? nullptr : &*it;
}

// Treats a falsy value such as null like a missing one, so callers can test one pointer before
// using the value.
const Json* truthy_member(const Json& obj, std::string_view key) {
  const Json* m = member(obj, key);
  return m && value_is_truthy(*m) ? m : nullptr;
}

// A truthy member may still be text; it counts as 0 here instead of making the typed read throw.
double number_or_zero(const Json& v) { return v.is_number() ? v.get<double>() : 0.0; }

// Normalises first so that the number is parsed from the same spelling the word tests use. The
// result is empty when the normalised text is not a number, and callers then treat the setting as
// not meeting their threshold or go on to compare words.
std::optional<double> normalised_number(std::string_view value) {
  return parse_number_text(normalize_setting_value(value));
}

// ---- Upscaler modes -------------------------------------------------------------------------------

struct UpscalerMode {
  std::string_view mode;       // normalised
  double percent;              // internal render resolution
  const char* label;           // the render facts' label
  const char* described_as;    // the rating's label; nullptr: the value as written
};

// find_mode compares the whole string, so the spellings must be in normalised form and a variant
// that is not listed counts as unknown. The array size has to follow the number of rows.
constexpr std::array<UpscalerMode, 9> kModes{{
    {"ultra performance", 33.3, "Ultra rendimiento", "Ultra rendimiento"},
    {"maximum performance", 50.0, "Rendimiento", "Rendimiento"},
    {"performance", 50.0, "Rendimiento", nullptr},
    {"balanced", 58.0, "Equilibrado", "Equilibrado"},
    {"maximum quality", 66.7, "Calidad", "Calidad"},
    {"quality", 66.7, "Calidad", nullptr},
    {"ultra quality", 77.0, "Ultra calidad", "Ultra calidad"},
    {"ultra quality plus", 85.0, "Ultra calidad+", nullptr},
    {"native resolution", 100.0, "Nativo", "Nativo"},
}};

// Returns a pointer into the constant table, valid for the whole run, or null for an unknown or
// empty mode.
const UpscalerMode* find_mode(std::string_view normalised) {
  for (const auto& m : kModes)
    if (m.mode == normalised) return &m;
  return nullptr;
}

}  // namespace

GameSettingsNeighbours& game_settings_neighbours() {
  // A function-local static is built on the first call, so other translation units can reach it
  // during their own start-up without depending on initialisation order. Callers share this one
  // object, and what they assign to its cells is seen by recommended_upscaler_mode.
  static GameSettingsNeighbours cells;
  return cells;
}

std::optional<std::string> recommended_upscaler_mode() {
  // The fallback is an empty optional, which rate_upscaler_mode_with reads as having no
  // recommendation for this PC and answers with its general advice.
  return call_cell_or("GameSettingsNeighbours.upscaler_mode_limit", game_settings_neighbours().upscaler_mode_limit,
                      std::nullopt);
}

// ---- Simple ratings ----------------------------------------------------------------------------------

SettingRating rate_on_is_good(std::string_view value, const Json&) {
  // A word that is not recognised as on is rated yellow, so an unknown spelling shows up as
  // something to look at, not as fine.
  return rating(is_truthy_word(value) ? kGreen : kYellow);
}

SettingRating rate_off_is_good(std::string_view value, const Json&) {
  // The mirror of rate_on_is_good: it asks for a recognised off word, and does not treat "not on"
  // as off.
  return rating(is_off_word(value) ? kGreen : kYellow);
}

SettingRating rate_low_is_good(std::string_view value, const Json&) {
  // The status comes from low_setting_status as a string, so the result is built directly instead
  // of through rating, which takes a character pointer.
  return {low_setting_status(value), {}};
}

// Gray takes the row out of the good or bad judgement. The function also stands in for rules
// without a rating function.
SettingRating rate_informative(std::string_view, const Json&) { return rating(kGray); }

SettingRating rate_corpse_culling(std::string_view value, const Json&) {
  const auto x = normalised_number(value);
  // The limit lies a little above the recommended 0.5, so 0.5 and 0.55 are green while 0.6 is
  // yellow. A value that is not a number is yellow too.
  return rating(x && *x <= 0.55 ? kGreen : kYellow);
}

SettingRating rate_stlod_skip(std::string_view value, const Json&) {
  const auto x = normalised_number(value);
  // Skipping one level or more is green; 0 and text that is no number are yellow.
  return rating(x && *x >= 1 ? kGreen : kYellow);
}

SettingRating rate_sun_clipmap(std::string_view value, const Json&) {
  const auto x = normalised_number(value);
  // Smaller maps are accepted as well: 256 and 512 are green, 1024 is yellow.
  return rating(x && *x <= 512 ? kGreen : kYellow);
}

SettingRating rate_shader_preload_speed(std::string_view value, const Json&) {
  // An exact comparison after normalising, so a longer phrase that merely contains the word stays
  // yellow.
  return rating(normalize_setting_value(value) == "maximum" ? kGreen : kYellow);
}

SettingRating rate_probe_relighting(std::string_view value, const Json&) {
  const auto x = normalised_number(value);
  // Numbers are judged first: 0 and 1 are green here, while 2 to 4 fall through to the word test,
  // which accepts no number but 0 and so gives yellow.
  if (x && *x <= 1) return rating(kGreen);
  return {low_setting_status(value), {}};
}

std::string low_setting_status(std::string_view value) {
  // These are prefixes, not whole words, so "low quality" is green through "low". A new entry
  // should not be the beginning of a high setting's name.
  static constexpr std::string_view kLowWords[] = {"off",    "disabled", "false", "none",    "very low",
                                                   "verylow", "lowest",  "low",   "minimum", "min"};
  const std::string v = normalize_setting_value(value);
  for (std::string_view w : kLowWords)
    if (v.starts_with(w)) return kGreen;
  // Numeric levels are reached only after the words failed. Just 0 counts as low, so "1" is
  // yellow; rules where 1 is good need their own rating, as rate_probe_relighting shows.
  const auto x = parse_number_text(v);
  return x && *x == 0 ? kGreen : kYellow;
}

// ---- Ratings with texts --------------------------------------------------------------------------------

SettingRating rate_reflex(std::string_view value, const Json&) {
  const std::string v = normalize_setting_value(value);
  // Boost is tested before plain "enabled", because a value such as "enabled + boost" matches both
  // and would otherwise be told to add what it already has.
  if (contains(v, "boost")) return rating(kGreen);
  if (v == "on" || v.starts_with("enabled"))
    return rating(kYellow, "Agrega Boost: mantiene la GPU a reloj alto y baja la latencia cuando el CPU es el límite.");
  // Whatever is neither boosted nor on ends here, including off and spellings that are not
  // recognised.
  return rating(kRed);
}

SettingRating rate_frame_generation(std::string_view value, const Json&) {
  if (is_off_word(value)) return rating(kGreen);
  return rating(kYellow, "Activa: más FPS en pantalla pero más latencia de entrada.");
}

SettingRating rate_display_mode(std::string_view value, const Json& ctx) {
  const std::string v = normalize_setting_value(value);
  // The two exclusions matter because a borderless or windowed mode can also carry the word
  // "fullscreen" in its name; only the exclusive mode may take this branch.
  if (contains(v, "fullscreen") && !contains(v, "borderless") && !contains(v, "window")) return rating(kGreen);
  const Json* flip = member(ctx, "win_flip");
  // The fact has to be a real boolean true. When it is missing or null the state of Windows is
  // unknown, and the borderless mode gets the same yellow as a composed window.
  if (contains(v, "borderless") && flip && flip->is_boolean() && flip->get<bool>())
    return rating(kGreen,
                  "Ventana sin bordes con Optimizaciones de Windows activas (Independent Flip, sin latencia extra e "
                  "ideal con 2 monitores).");
  return rating(kYellow,
                "En ventana / sin bordes sin Optimizaciones de Windows el escritorio compone la imagen y suma latencia.");
}

SettingRating rate_refresh_rate(std::string_view value, const Json& ctx) {
  const auto x = first_number_in_text(value);
  // No number is not an error: an automatic setting is green, and other text cannot be compared,
  // so it stays gray.
  if (!x) return contains(normalize_setting_value(value), "auto") ? rating(kGreen, "Automático.") : rating(kGray);
  const Json* hz = truthy_member(ctx, "max_hz");
  if (!hz) return rating(kGray);
  // One hertz of tolerance absorbs rounding between the file and the monitor's reported rate. With
  // a 144 Hz monitor 143 is green and 142 is red.
  if (*x >= number_or_zero(*hz) - 1) return rating(kGreen);
  return rating(kRed, fill_placeholders("El juego está a {} Hz y tu monitor da {} Hz.", {num(*x), config_value_text(*hz)}));
}

SettingRating rate_fps_limit(std::string_view value, const Json& ctx) {
  if (const Json* cfg = member(ctx, "cfg")) {
    // The master switch is looked up in the whole file's index, not in this setting. When it is
    // off, the number stored here has no effect, so this test comes before the number is read.
    if (const Json* cap = member(*cfg, "capfps"); cap && is_off_word(config_value_text(*cap)))
      return rating(kGreen, "CapFps está apagado: sin límite de FPS.");
  }
  const auto x = first_number_in_text(value);
  // A missing number and 0 are both taken as no limit.
  if (!x || *x == 0) return rating(kGreen, "Sin límite.");
  const Json* hz = truthy_member(ctx, "max_hz");
  if (!hz) return rating(kGray);
  const double h = number_or_zero(*hz);
  const std::string t = config_value_text(*hz);
  // The tests run from high to low, so each later one can assume the earlier bound failed. On a
  // 144 Hz monitor 144 and above are green as over the refresh rate, 136 up to 144 are green as
  // just below it, and 135 is yellow.
  if (*x >= h) return rating(kGreen, fill_placeholders("Por encima de tus {} Hz.", {t}));
  if (*x >= h - 8)
    return rating(kGreen, fill_placeholders(
                              "Justo bajo tus {} Hz: ideal con G-SYNC/FreeSync (sin tearing ni latencia de V-Sync).", {t}));
  return rating(kYellow, fill_placeholders("Limita a {} FPS en un monitor de {} Hz: desperdicias refresco.", {num(*x), t}));
}

SettingRating rate_upscaler_technique(std::string_view value, const Json& ctx) {
  const std::string v = normalize_setting_value(value);
  const Json* vendor = member(ctx, "vendor");
  // The type is checked before the string is borrowed, since get_ref throws on a value of another
  // type. An unknown vendor counts as not NVIDIA.
  const bool nvidia = vendor && vendor->is_string() && vendor->get_ref<const std::string&>() == "nvidia";
  // The technique decides first and the vendor second, so the same DLSS value is green on an
  // NVIDIA card and yellow elsewhere, and FSR goes the other way round.
  if (contains(v, "dlss"))
    return nvidia ? rating(kGreen, "Calidad de imagen y FPS superiores al anti-aliasing tradicional.")
                  : rating(kYellow, "DLSS requiere NVIDIA RTX.");
  if (contains(v, "fsr")) return nvidia ? rating(kYellow, "Con una RTX, DLSS se ve más nítido que FSR.") : rating(kGreen);
  if (contains(v, "xess")) return rating(kGray);
  return rating(kGray, "SMAA a resolución nativa: imagen nítida pero más carga de GPU.");
}

std::optional<double> mode_render_percent(std::string_view normalised_mode) {
  // Expects a mode that is already normalised; unlike describe_upscaler_mode it does not normalise
  // by itself.
  const UpscalerMode* m = find_mode(normalised_mode);
  return m ? std::optional(m->percent) : std::nullopt;
}

SettingRating describe_upscaler_mode(std::string_view value, const Json&) {
  // An unknown mode yields gray with no text. rate_upscaler_mode_with reuses the text and
  // therefore has to cope with an empty one.
  const UpscalerMode* m = find_mode(normalize_setting_value(value));
  if (!m) return rating(kGray);
  // Modes without a label of their own show the value as the file writes it. A value that
  // normalises to "balanced" reads "Modo Equilibrado: renderiza al 58% ...".
  std::string text = fill_placeholders("Modo {}: renderiza al {}% de la resolución y la reconstruye.",
                                       {m->described_as ? std::string_view(m->described_as) : value, num(m->percent)});
  // Covers the two 50% spellings and the 33.3% mode; 58% and above get no remark about lost
  // detail.
  if (m->percent <= 50) text += " Máximos FPS; con el modelo Transformer se ve bien, aunque a distancia pierde detalle.";
  return rating(kGray, std::move(text));
}

SettingRating rate_upscaler_mode(std::string_view value, const Json&) {
  // Fetches the recommendation on each rating, so a newer one takes effect with the next analysis.
  // The decision itself lives in rate_upscaler_mode_with, which can be called with a fixed
  // recommendation.
  return rate_upscaler_mode_with(value, recommended_upscaler_mode());
}

SettingRating rate_upscaler_mode_with(std::string_view value, const std::optional<std::string>& recommended) {
  // Just the text is taken from the description; its gray status is replaced by the one chosen
  // below.
  const std::string d = describe_upscaler_mode(value, Json::object()).text;
  const std::string v = normalize_setting_value(value);
  if (recommended) {
    // Both sides are normalised, so a difference in spelling between the recommendation and the
    // file does not count as a difference in mode.
    if (v == normalize_setting_value(*recommended))
      return rating(kGreen, fill_placeholders("{} Es el recomendado para tu PC según tu última captura.", {d}));
    const std::string& r = *recommended;
    // The label is picked by the exact spelling, not the normalised one, and what matches none of
    // the three names takes the last label. A further mode among the recommendations needs its own
    // case here.
    const char* label = r == "Maximum Quality"       ? "Calidad"
                        : r == "Balanced"            ? "Equilibrado"
                        : r == "Maximum Performance" ? "Rendimiento"
                                                     : "Ultra rendimiento";
    return rating(kYellow, fill_placeholders("{} Para tu PC conviene {}: según tu última captura da casi los mismos FPS "
                                             "con mejor imagen (nunca baja de ~720 líneas internas). OPTIMIZAR lo cambia "
                                             "y la siguiente partida lo comprueba.",
                                             {d, label}));
  }
  // Without a recommendation from a capture the advice is plain: the fastest mode is green and the
  // others are yellow.
  if (v == "ultra performance") return rating(kGreen, d);
  // For an unknown mode the description is empty and the template would begin with a blank, which
  // trimming removes.
  return rating(kYellow, norvane::trim_space(fill_placeholders(
                             "{} Ultra rendimiento da el máximo de FPS y la menor latencia, con la imagen menos nítida.", {d})));
}

SettingRating rate_dlss_model(std::string_view value, const Json&) {
  // Whatever does not name CNN is yellow here, but analyze_game_config turns that into gray for
  // this rule, because the choice is left to the player.
  if (contains(normalize_setting_value(value), "cnn"))
    return rating(kGreen, "CNN cuesta menos a la tarjeta que Transformer: más FPS y menos latencia.");
  return rating(kYellow,
                "CNN cuesta menos a la tarjeta que Transformer: más FPS y menos latencia, con la imagen un poco menos "
                "nítida.");
}

SettingRating rate_fidelityfx(std::string_view value, const Json&) {
  const std::string v = normalize_setting_value(value);
  // Version 3.1 has to be tested before plain "fsr 3": "fsr 3.1" contains both and would otherwise
  // be advised to move to the version it already has.
  if (contains(v, "3.1") || contains(v, "fsr 4") || contains(v, "fsr4")) return rating(kGreen);
  if (contains(v, "fsr 3") || contains(v, "fsr3")) return rating(kYellow, "FSR 3.1 da mejor imagen con el mismo costo.");
  if (v == "off") return rating(kGray, "Sin FSR: resolución nativa.");
  return rating(kGray);
}

SettingRating rate_render_scale(std::string_view value, const Json& ctx) {
  const auto x = first_number_in_text(value);
  if (!x) return rating(kGray);
  // The file may hold a fraction or a percentage, and 2 is the dividing line: 0.67 becomes 67 and
  // 1 becomes 100, while 67 is kept. A value of exactly 2 still counts as a factor and gives 200.
  const double p = *x > 2 ? *x : 100 * *x;
  // With an upscaler active the mode sets the render resolution, so this value is not judged. The
  // member is put into the context by analyze_game_config before the rows are rated.
  if (const Json* up = truthy_member(ctx, "upscaler"))
    return rating(kGray, fill_placeholders("Con {} activo este valor lo fija el modo de escalado ({}%).",
                                           {config_value_text(*up), num(p)}));
  // One point of slack keeps a value rounded to 99 from being reported as blurry.
  if (p >= 99) return rating(kGreen);
  return rating(kYellow, "Por debajo de 100 la imagen se ve borrosa: mejor usa DLSS/FSR.");
}

SettingRating rate_vram_target(std::string_view value, const Json& ctx) {
  const auto x = first_number_in_text(value);
  if (!x) return rating(kGray);
  // The fraction is the working form and accepts both notations: 85 and 0.85 each give 0.85. The
  // texts then show 100 times that.
  const double f = *x > 2 ? *x / 100 : *x;
  const std::string p = num(100 * f);
  std::string d;
  if (const Json* gb = truthy_member(ctx, "vram_gb")) {
    // The size in gigabytes is added only when the card's memory is known: 0.85 of 16 GB reads as
    // 13.6. Otherwise the part stays empty and the sentences still close properly.
    const double g = number_or_zero(*gb);
    d = fill_placeholders(" (≈ {} de tus {} GB)", {norvane::format_fixed(g * f, 1), num(g)});
  }
  if (const Json* peak = member(ctx, "vram_peak_pct"); peak && peak->is_number()) {
    const double q = peak->get<double>();
    // This check must stay ahead of the normal range, because a measured peak overrules it: 0.85
    // is green by itself but yellow when the last capture reached 95%. At 0.75 the same peak
    // changes nothing, as the target is already below 0.78.
    if (q >= 92 && f > 0.78)
      return rating(kYellow, fill_placeholders("{}%{}: en tu última captura la VRAM llegó al {}%. Bajarlo a 75% (0.75) "
                                               "deja margen y evita tirones al cambiar de zona.",
                                               {p, d, num(q)}));
  }
  // Both ends are included, so 0.7 and 0.9 are green. The later tests handle what lies above, and
  // what remains is below 0.7.
  if (f >= 0.7 && f <= 0.9) return rating(kGreen, fill_placeholders("Usa {}% de la VRAM{}.", {p, d}));
  if (f > 0.9)
    return rating(kYellow,
                  fill_placeholders("{}%{}: puede llenar la VRAM y dar tirones al cambiar de zona.", {p, d}));
  return rating(kYellow, fill_placeholders("Solo {}%{}: el juego descarta y recarga texturas más seguido, lo que puede "
                                           "causar texturas borrosas y tirones. Con VRAM de sobra conviene 70–90 %.",
                                           {p, d}));
}

SettingRating rate_texture_quality(std::string_view value, const Json& ctx) {
  const Json* gb = truthy_member(ctx, "vram_gb");
  // Unknown memory counts as not plenty, so the advice leans to the cautious side when the size
  // could not be read.
  const bool plenty = gb && gb->is_number() && gb->get<double>() >= 12;
  constexpr const char* kHighIsCheap = "Con tu VRAM las texturas altas casi no cuestan FPS.";
  // The setting can be a level number or a word. For numbers a higher value means lower quality,
  // hence the text about the lowest textures from 2 up; with a number the status is green either
  // way.
  if (const auto n = normalised_number(value)) {
    if (!plenty) return rating(kGreen);
    return rating(kGreen, *n >= 2 ? "Texturas en lo más bajo: casi no aporta FPS con VRAM de sobra, pero no estorba."
                                  : kHighIsCheap);
  }
  if (plenty) return rating(kGreen, kHighIsCheap);
  // Reached for words with little or unknown memory: low words are fine and the rest is advised
  // down.
  if (low_setting_status(value) == kGreen) return rating(kGreen);
  return rating(kYellow, "Con poca VRAM conviene bajarlas.");
}

SettingRating rate_texture_filter(std::string_view value, const Json&) {
  const auto x = first_number_in_text(value);
  // Only factors strictly between 0 and 8 are criticised (fractions and negatives aside, 1 to 7).
  // Zero and text without a number are left green, as is 8 and above.
  if (x && *x != 0 && *x < 8)
    return rating(kYellow, fill_placeholders("{}x hace borrosos los suelos y techos a distancia; 8x cuesta casi 0 FPS en "
                                             "GPUs actuales y mejora la visibilidad.",
                                             {num(*x)}));
  return rating(kGreen);
}

SettingRating rate_motion_blur(std::string_view value, const Json&) {
  // Tested ahead of the off words, because a cinematic-only value is not an off word and would
  // otherwise be yellow although it leaves matches without blur.
  const bool cinematic = contains(normalize_setting_value(value), "cinematic");
  if (cinematic) return rating(kGreen, "Solo en cinemáticas: en partida no hay desenfoque.");
  return rating(is_off_word(value) ? kGreen : kYellow);
}

SettingRating rate_upload_heaps(std::string_view, const Json&) {
  // The value is ignored on purpose: the effect differs between machines, so the row stays neutral
  // and proposes a comparison.
  return rating(kGray,
                "Activado aprovecha Resizable BAR. Si estás limitado por CPU, algunos jugadores reportan mejor 1% low "
                "con él desactivado: pruébalo grabando una captura con cada valor.");
}

SettingRating rate_corpse_limit(std::string_view value, const Json&) {
  const std::string v = normalize_setting_value(value);
  const auto x = parse_number_text(v);
  // Widens the low words by two size names and by the number 1, which low_setting_status would
  // rate yellow. The recommendation of 0 to 1 is thus green at both ends.
  if (low_setting_status(value) == kGreen || v == "small" || v == "tiny" || (x && *x <= 1))
    return rating(kGreen, "En mínimo: ahorra trabajo al procesador en peleas grandes.");
  return rating(kYellow,
                "Reducir los cadáveres en pantalla ahorra trabajo al procesador en peleas grandes y despeja el suelo.");
}

SettingRating rate_audio_channels(std::string_view value, const Json&) {
  const auto x = first_number_in_text(value);
  if (!x) return rating(kGray);
  // Zero is a setting of its own, so it is answered before the channel counts; the last text would
  // otherwise speak of 0 channels. The status is gray in each branch, since the right count
  // depends on the audio setup.
  if (*x == 0) return rating(kGray, "0 = los canales que tenga Windows.");
  if (*x >= 8) return rating(kGray, "7.1: el juego manda 8 canales (lo que necesita el audio 3D de Sonmira).");
  return rating(kGray, fill_placeholders("{} canales. Si usas Sonmira con audio 3D (Orvessa), ponlo en 8 (7.1) o en 0 con "
                                         "tu salida de Windows en 7.1.",
                                         {num(*x)}));
}

SettingRating rate_driver_version(std::string_view value, const Json& ctx) {
  const Json* cfg = member(ctx, "cfg");
  const Json* rec = cfg ? member(*cfg, "displaydriverversionrecommended") : nullptr;
  // The recommended version is another setting of the same file, found through the index in the
  // context. When it is absent a null is turned into text instead, so that the parse below decides
  // whether there is something to compare.
  const auto r = first_number_in_text(config_value_text(rec ? *rec : Json(nullptr)));
  const auto d = first_number_in_text(value);
  // Both numbers are needed for a comparison; if one is missing the row is gray rather than a
  // warning.
  if (!r || !d) return rating(kGray);
  if (*d >= *r)
    return rating(kGreen, fill_placeholders("Igual o más nuevo que el recomendado por el juego ({}).", {format_general(*r)}));
  return rating(kYellow, fill_placeholders("Más viejo que el recomendado por el juego ({}): actualiza.", {format_general(*r)}));
}

SettingRating rate_drive_type(std::string_view value, const Json&) {
  // Substring tests, so "ssdorbetter" counts as an SSD. Text that names neither kind is gray.
  const std::string v = normalize_setting_value(value);
  if (contains(v, "ssd")) return rating(kGreen);
  if (contains(v, "hdd")) return rating(kRed, "Disco mecánico: texturas tardías y tirones.");
  return rating(kGray);
}

std::string format_general(double v) {
  // NaN is answered by hand because std::to_chars may write its sign as well.
  if (std::isnan(v)) return "nan";
  // std::to_chars with a precision writes what printf's conversion writes, but from the library's
  // own digit generator, so both targets agree (mingw's printf "%g" does not).
  char buf[64];
  // Six significant digits are kept, so 560.94 stays "560.94" and 1234567 becomes "1.23457e+06".
  // The longest such text is far shorter than the buffer, which is why the error code is not
  // looked at.
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
  return std::string(buf, res.ptr);
}

// ---- The rule table ----------------------------------------------------------------------------------

namespace {

// These names are compared with the context's "vendor" text, so the caller has to supply the same
// lower-case spelling.
constexpr const char* kNvidia = "nvidia";
constexpr const char* kAmd = "amd";
constexpr const char* kIntel = "intel";

// Order carries meaning, because the first matching rule claims a setting. The "dlssmodel" rule
// stands before "dlssmode", whose pattern is a prefix of its key and would take it too. Patterns
// are lower case, and the row order also decides the order of rows with equal status. A null
// vendor applies to every card; a null rating is for the worker rule, which is handled apart.
// Fields run: id, pattern, label, recommendation, explanation, vendor, rating. The size must equal
// the number of rows, or empty rules appear at the end.
constexpr std::array<GameConfigRule, 70> kRules{{
    {"worker", "^render(er)?workercount$", "Hilos de render (RendererWorkerCount)", "", "", nullptr, nullptr},
    {"reflex", "^nvidiareflex$|reflex", "NVIDIA Reflex", "Enabled + boost",
     "Elimina la cola de cuadros entre CPU y GPU: menor latencia de entrada.", kNvidia, rate_reflex},
    {"antilag", "antilag", "AMD Anti-Lag 2", "Activado", "Equivalente de Reflex en Radeon: menor latencia.", kAmd,
     rate_on_is_good},
    {"xell", "^intelxell$", "Intel XeLL (baja latencia)", "Activado",
     "Equivalente de Reflex en Intel Arc: menor latencia.", kIntel, rate_on_is_good},
    {"framegen", "^dlssframegeneration$|^fsrframeinterpolation$|framegeneration$|frameinterpolation$|^intelxefg$",
     "Generación de cuadros", "Apagada",
     "Inventa cuadros intermedios: sube FPS pero añade latencia; en competitivo se apaga.", nullptr,
     rate_frame_generation},
    {"vsync", "^vsync$|^vsyncinmenu$", "V-Sync", "disabled",
     "Añade latencia. Con G-SYNC/FreeSync usa un límite de FPS bajo tus Hz en su lugar.", nullptr, rate_off_is_good},
    {"display", "^displaymode$|^preferreddisplaymode$", "Modo de pantalla", "Fullscreen",
     "Pantalla completa exclusiva: menor latencia y modo 'Independent Flip'.", nullptr, rate_display_mode},
    {"refresh", "^refreshrate$", "Frecuencia de refresco del juego", "La máxima del monitor", "", nullptr,
     rate_refresh_rate},
    {"fps", "^maxfpsingame$|^maxfps$|frameratelimit|^customframerate", "Límite de FPS en partida",
     "Sin límite, o 2–3 FPS bajo tus Hz con G-SYNC", "", nullptr, rate_fps_limit},
    {"aatech", "^aatechniquepreferred", "Técnica de escalado / AA", "DLSS (NVIDIA) · FSR (AMD)", "", nullptr,
     rate_upscaler_technique},
    {"upmode", "^dlssperfmode", "Modo de DLSS", "Ultra Performance", "", kNvidia, rate_upscaler_mode},
    {"dlssmodel", "^dlssmodel", "Modelo de DLSS", "CNN", "", kNvidia, rate_dlss_model},
    {"dlssmode", "^dlssmode", "Tipo de DLSS", "DLSS", "DLAA = nativo con IA (más calidad, menos FPS).", kNvidia,
     rate_informative},
    {"nis", "^nvidiaimagescaling(mp)?$", "NVIDIA Image Scaling", "Apagado", "Redundante si usas DLSS.", kNvidia,
     rate_off_is_good},
    {"fidelityfx", "^amdfidelityfx$", "AMD FidelityFX", "FSR 3.1", "", kAmd, rate_fidelityfx},
    {"fsrmode", "^amdsuperresolution2quality$", "Modo de FSR", "Ultra Performance", "", kAmd, rate_upscaler_mode},
    {"xess", "^xessquality$", "Modo de XeSS", "Equilibrado–Calidad", "", kIntel, describe_upscaler_mode},
    {"scale", "^resolutionmultiplier$|renderresolution|renderscale", "Resolución de render", "100 %", "", nullptr,
     rate_render_scale},
    {"dynres", "^dynamicsceneresolution$|^dynamicresolution$", "Resolución dinámica", "Apagada",
     "Cambia la nitidez en plena pelea.", nullptr, rate_off_is_good},
    {"vram", "^videomemoryscale|^vramscale|videomemoryusage", "Objetivo de uso de VRAM", "0.70–0.90", "", nullptr,
     rate_vram_target},
    {"textures", "^texturequality$|^textureresolution$", "Calidad de texturas", "Libre (con ≥ 12 GB de VRAM)", "",
     nullptr, rate_texture_quality},
    {"texfilter", "^texturefilter$|anisotropic", "Filtrado de texturas", "aniso 8x–16x", "", nullptr,
     rate_texture_filter},
    {"streaming", "ondemandtexturestreaming|^texturestreaming$", "Streaming de texturas bajo demanda", "Apagado",
     "Descarga texturas durante la partida: consume red y puede causar tirones.", nullptr, rate_off_is_good},
    {"worldstream", "^worldstreamingquality$", "Calidad de streaming del mundo", "Low", "", nullptr, rate_low_is_good},
    {"shaderpre", "shaderpreload|^enableofflinegameupdater$|^offlinegameupdater$", "Precarga de sombreadores",
     "Activada", "Evita tirones por compilar shaders en partida.", nullptr, rate_on_is_good},
    {"cacheshadow", "^cache.*shadow", "Caché de sombras", "Activado", "Más FPS a cambio de algo de VRAM.", nullptr,
     rate_on_is_good},
    {"shadow", "^shadowquality$|^screenspaceshadowquality$|^spotshadowquality$|^sunshadowquality$", "Sombras",
     "Very_Low / Off", "De lo que más cuesta en GPU; en bajo se distinguen mejor los enemigos.", nullptr,
     rate_low_is_good},
    {"shadowfilt", "^shadowfilteringquality$", "Filtrado de sombras", "Low",
     "Suaviza los bordes de las sombras: cuesta GPU sin ventaja competitiva.", nullptr, rate_low_is_good},
    {"ao", "ambientocclusion|^ssao|^gtao", "Oclusión ambiental", "Off", "Cuesta GPU y oscurece rincones.", nullptr,
     rate_low_is_good},
    {"ambient", "^ambientlightingquality$", "Iluminación ambiental", "Off", "", nullptr, rate_low_is_good},
    {"ssr", "^ssrquality$|screenspacereflection", "Reflejos en pantalla (SSR)", "Off",
     "Cuestan GPU sin ventaja competitiva.", nullptr, rate_low_is_good},
    {"probehalf", "^reflectionprobehalfresolution$", "Sondas de reflejo a media resolución", "true", "", nullptr,
     rate_on_is_good},
    {"proberelight", "^reflectionproberelighting$", "Reiluminación de sondas de reflejo", "1",
     "Nivel de reiluminación en interiores (1 a 4): en 1 ahorra carga de CPU y GPU sin afectar la visibilidad.",
     nullptr, rate_probe_relighting},
    {"vol", "^volumetricquality$|volumetric", "Efectos volumétricos", "QUALITY_LOW",
     "Niebla/luz volumétrica: costosos y reducen visibilidad.", nullptr, rate_low_is_good},
    {"particle", "^particlequality$|^particle", "Partículas", "very low",
     "Humo y explosiones: picos de frametime en peleas.", nullptr, rate_low_is_good},
    {"tess", "^tessellation", "Teselación", "0_Off", "", nullptr, rate_low_is_good},
    {"caustics", "caustic", "Cáusticas del agua", "Off", "", nullptr, rate_off_is_good},
    {"wetness", "wetness", "Mojado por olas", "false", "", nullptr, rate_off_is_good},
    {"weather", "^weathergrid", "Volúmenes de clima", "Off", "", nullptr, rate_off_is_good},
    {"impacts", "^bulletimpacts$", "Impactos de bala", "false", "", nullptr, rate_off_is_good},
    {"physics", "^deferredphysics$", "Física diferida", "Low Quality", "", nullptr, rate_low_is_good},
    {"shaderq", "^shaderquality$|^shadingquality$", "Calidad de sombreado", "Low", "", nullptr, rate_low_is_good},
    {"subdiv", "^subdivisionlevel$", "Subdivisión de superficies", "0",
     "Agrega polígonos a superficies curvas: cuesta GPU sin ventaja competitiva.", nullptr, rate_low_is_good},
    {"models", "^modelquality$|^terrainquality$", "Calidad de modelos / terreno", "Low / Very Low", "", nullptr,
     rate_low_is_good},
    {"dxr", "^dxrmode$", "Trazado de rayos (DXR)", "Off", "Gran costo de GPU sin ventaja competitiva.", nullptr,
     rate_off_is_good},
    {"motionblur", "motionblur|velocitybasedblur", "Desenfoque de movimiento", "Off / Cinematic Only",
     "Emborrona al moverte y girar: dificulta seguir objetivos.", nullptr, rate_motion_blur},
    {"dof", "^depthoffield$|^dofenable$", "Profundidad de campo", "Off", "Desenfoca el entorno al apuntar.", nullptr,
     rate_off_is_good},
    {"dofdis", "^dof(weapon|world)disable$", "Quitar profundidad de campo (arma / mundo)", "true",
     "Activado, el arma y el entorno no se desenfocan al apuntar.", nullptr, rate_on_is_good},
    {"dofq", "^depthoffieldquality$", "Calidad de la profundidad de campo", "Low", "", nullptr, rate_low_is_good},
    {"intro", "^skipintro$|^skipseasonintrovideo$|^skipseasonvideo$|^viewedsplashscreen$", "Saltar videos de inicio",
     "true", "Quita los videos al abrir el juego (intro, bienvenida y video de temporada): llegas antes al menú.",
     nullptr, rate_on_is_good},
    {"grain", "^filmgrain", "Grano de película", "0", "Ruido visual que reduce la nitidez.", nullptr,
     rate_off_is_good},
    {"heaps", "^gpuuploadheaps$", "GPU Upload Heaps", "true (con ReBAR)", "", nullptr, rate_upload_heaps},
    {"vrs", "^vrs$|variableratesh", "Variable Rate Shading", "true", "Más FPS con pérdida de detalle casi invisible.",
     nullptr, rate_on_is_good},
    {"hdr", "^hdr$", "HDR", "Al gusto", "", nullptr, rate_informative},
    {"corpses", "^corpselimit$", "Límite de cadáveres", "0–1 (mínimo)",
     "Menos cuerpos en pantalla = menos carga de CPU en peleas grandes y suelo más despejado.", nullptr,
     rate_corpse_limit},
    {"corpsecull", "^corpsescullingthreshold$", "Desaparición rápida de cadáveres", "0.5",
     "Retira antes los cuerpos abatidos para ahorrar procesador en cierres de zona.", nullptr, rate_corpse_culling},
    {"brass", "^showbrass$", "Casquillos de bala expulsados", "false",
     "Evita generar decenas de casquillos con física al disparar y limpia la vista alrededor del arma.", nullptr,
     rate_off_is_good},
    {"bloodlim", "^bloodlimit$", "Limitar exceso de sangre apilada", "true",
     "Evita bajones de FPS cuando se apilan partículas de sangre a quemarropa sin quitar el indicador de daño.",
     nullptr, rate_on_is_good},
    {"marksown", "^marksentsplayeronly$", "Marcas de bala solo tuyas", "true",
     "Deja de dibujar impactos de otros jugadores sobre objetos/entidades y conserva los tuyos: ahorra CPU y GPU.",
     nullptr, rate_on_is_good},
    {"persdmg", "^persistentdamagelayer$", "Capa de daño persistente en el mapa", "false",
     "Evita acumular quemaduras y marcas de explosión durante toda la partida: ahorra VRAM y GPU.", nullptr,
     rate_off_is_good},
    {"stlod", "^stlodskip$", "Simplificar geometría de árboles (STLodSkip)", "1",
     "Salta el nivel más pesado de polígonos de árboles y arbustos: da más FPS en exteriores y follaje menos denso.",
     nullptr, rate_stlod_skip},
    {"sunclip", "^staticsunshadowclipmapresolution$", "Resolución de sombras solares lejanas", "512",
     "Reduce la resolución del clipmap solar lejano: ahorra VRAM y ancho de banda sin perder visibilidad.", nullptr,
     rate_sun_clipmap},
    {"eco", "^userecolowbatterymodeui$|^sustainability(menusceneresolution|reducequalityidle|pauserendering)$",
     "Modos de ahorro / Eco internos del juego", "off / false",
     "Impide que el juego baje resolución o congele cuadros al abrir el mapa, el menú o pasar al segundo monitor.",
     nullptr, rate_off_is_good},
    {"shaderusage", "^offlinegameupdaterusage$", "Velocidad de precarga de sombreadores", "maximum",
     "Usa todos los hilos disponibles en el menú para terminar la precarga de shaders mucho más rápido.", nullptr,
     rate_shader_preload_speed},
    {"audioch", "^audiowantedchannelsnumber$", "Canales de audio del juego", "8 (7.1) con audio 3D · 2 en estéreo", "",
     nullptr, rate_audio_channels},
    {"winsonic", "^windowssonicenable$", "Windows Sonic dentro del juego", "Desactivado con Sonmira",
     "Si usas Sonmira, déjalo desactivado: el 3D lo hace Orvessa y no se procesa dos veces.", nullptr, rate_informative},
    {"fov", "^fov$|fieldofview", "Campo de visión", "100–120",
     "Preferencia personal: más FOV ve más pero los objetivos se ven más chicos.", nullptr, rate_informative},
    {"preset", "^graphicsquality$", "Preset gráfico", "Personalizado",
     "Referencia del preset base; los ajustes individuales de arriba mandan.", nullptr, rate_informative},
    {"driver", "^displaydriverversion$", "Driver de video (según el juego)", "≥ el recomendado", "", nullptr,
     rate_driver_version},
    {"drive", "^lastsaveddrivetype$", "Tipo de disco (según el juego)", "ssdorbetter", "", nullptr, rate_drive_type},
}};

// A lower rank is shown earlier, so problems lead the list. Rows with a missing or unknown status
// get 9 and go last instead of failing the sort.
int status_rank(const Json& row) {
  const Json* s = member(row, "status");
  if (!s || !s->is_string()) return 9;
  const std::string& v = s->get_ref<const std::string&>();
  if (v == kRed) return 0;
  if (v == kYellow) return 1;
  if (v == kGreen) return 2;
  if (v == kGray) return 3;
  return 9;
}

}  // namespace

// The span refers to a constant with static storage, so it stays valid for the whole run.
std::span<const GameConfigRule> rule_table() { return kRules; }

const std::vector<std::regex>& rule_patterns() {
  // The patterns are constants: one that did not compile is a programming error, so the
  // exception of std::regex is left to surface in the tests.
  static const std::vector<std::regex> patterns = [] {
    std::vector<std::regex> out;
    out.reserve(kRules.size());
    // One expression per rule in the same order, so index r names the same rule in both lists.
    // analyze_game_config relies on that pairing.
    for (const auto& r : kRules) out.emplace_back(r.pattern, std::regex::ECMAScript | std::regex::optimize);
    return out;
  }();
  return patterns;
}

// A strict comparison by rank: equal ranks compare false both ways, as the standard sort requires,
// and a stable sort then keeps the table's order among them.
bool status_order(const Json& a, const Json& b) { return status_rank(a) < status_rank(b); }

// ---- Upscaler facts ----------------------------------------------------------------------------------

Json upscaler_from_config(const Json& config_map) {
  // Keeps a missing key apart from one that is present, so each use below can choose its own
  // default. The keys are expected in lower case, as analyze_game_config stores them.
  const auto norm = [&](std::string_view key) -> std::optional<std::string> {
    const Json* v = member(config_map, key);
    if (!v) return std::nullopt;
    return normalize_setting_value(config_value_text(*v));
  };
  // The multiplayer key goes first and the general one is used only when the first is missing; a
  // value that is present but unhelpful does not fall through.
  const std::string technique =
      norm("aatechniquepreferredmp").value_or(norm("aatechniquepreferred").value_or(std::string()));
  // Null stays in place when no branch recognises a technique; rate_render_scale then judges the
  // render scale on its own.
  Json upscaler = nullptr;
  std::string quality;
  if (contains(technique, "dlss")) {
    // DLAA renders at full resolution, so it returns at once and ignores the performance mode,
    // which may still hold a leftover value. A missing mode key counts as plain DLSS.
    if (contains(norm("dlssmodemp").value_or("dlss"), "dlaa"))
      return Json{{"upscaler", "DLSS"}, {"mode", "DLAA"}, {"scale", 100.0}};
    quality = norm("dlssperfmodemp").value_or("");
    upscaler = "DLSS";
  } else if (contains(technique, "fsr") || contains(norm("amdfidelityfx").value_or(""), "fsr 3")) {
    quality = norm("amdsuperresolution2quality").value_or("");
    upscaler = "FSR";
  } else if (contains(technique, "xess")) {
    quality = norm("xessquality").value_or("");
    upscaler = "XeSS";
  }
  Json mode = nullptr;
  double scale = 100.0;
  // A known mode fixes the scale: "maximum quality" with DLSS gives the label "Calidad" and 66.7.
  // With no upscaler the quality is empty, matches no mode, and the resolution multiplier is used
  // instead.
  if (const UpscalerMode* m = find_mode(quality)) {
    mode = m->label;
    scale = m->percent;
  } else {
    const Json* rm = member(config_map, "resolutionmultiplier");
    const auto x = first_number_in_text(rm ? config_value_text(*rm) : std::string());
    // The multiplier is taken as written; when it is missing, not a number or 0, the default of
    // 100 stands.
    if (x && *x != 0) scale = *x;
  }
  // JSON cannot write infinity or NaN, so such a scale is stored as null.
  return Json{{"upscaler", std::move(upscaler)},
              {"mode", std::move(mode)},
              {"scale", std::isfinite(scale) ? Json(scale) : Json(nullptr)}};
}

// ---- RendererWorkerCount ------------------------------------------------------------------------------

namespace {

// A topology integer: the number truncated toward zero, saturating; nothing when it is no number
// or zero.
std::optional<long long> nonzero_count(const Json& topo, std::string_view key) {
  const Json* v = member(topo, key);
  // Zero is treated like a missing count, which lets rwc_advice move on to its next source instead
  // of computing with no cores.
  if (!v || !v->is_number() || v->get<double>() == 0) return std::nullopt;
  return norvane::saturate_i64(v->get<double>());
}

// The second element of the setting's range when it is a number, else nothing.
std::optional<double> range_maximum(const GameConfigSetting& setting) {
  const Json* range = member(setting, "range");
  // The size is checked before the second element is read, because indexing a constant JSON array
  // past its end is undefined.
  if (!range || !range->is_array() || range->size() < 2 || !(*range)[1].is_number()) return std::nullopt;
  return (*range)[1].get<double>();
}

// The pieces of one explanation, chosen together by processor kind so that the wording of the
// reason matches the way the recommendation was computed.
struct WorkerTexts {
  std::string rec, cores, explanation, too_many, why_short;
};

// Expects advice from rwc_advice and picks one of three wordings by its kind. The texts are
// returned as a positional list, so their order has to follow the members of WorkerTexts.
WorkerTexts worker_texts(const RwcAdvice& a, const Json& topo) {
  const std::string fast = norvane::format_int(a.fast);
  const std::string rec = norvane::format_int(a.rec);
  // Built ahead of the branches because both dual-CCD wordings, with and without the 3D cache,
  // share it.
  const std::string ccd_text =
      fill_placeholders("El juego reparte cada cuadro entre los hilos de render y espera al más lento: deben quedarse en "
                        "los {} núcleos de un solo CCD. Si cruzan al otro CCD, los datos viajan entre CCD con más "
                        "latencia.",
                        {fast});
  constexpr const char* kCcdTooMany =
      "hay más hilos de render que núcleos en un CCD: algunos caen en el otro CCD (más latencia), lo que causa tirones "
      "y baja el 1% low.";
  if (a.kind == "hybrid")
    return {fill_placeholders("{} (tus {} P-cores)", {rec, fast}), fill_placeholders("P-cores: {}.", {fast}),
            fill_placeholders("El juego reparte cada cuadro entre los hilos de render y espera al más lento: deben ir "
                              "solo en los {} P-cores. Con más, algunos caen en los E-cores, que son más lentos, y todo "
                              "el cuadro espera por ellos.",
                              {fast}),
            "hay más hilos de render que P-cores: algunos caen en los E-cores (más lentos), lo que causa tirones y baja "
            "el 1% low.",
            "Un hilo de render por P-core: los E-cores son más lentos y harían esperar a todo el cuadro."};
  if (a.kind == "ccd") {
    const Json* kind = member(topo, "ccd_kind");
    // The cache variant changes only the names in the text; the numbers in the advice are the same
    // for both.
    if (kind && kind->is_string() && kind->get_ref<const std::string&>() == "x3d")
      return {fill_placeholders("{} (tus {} núcleos del CCD con caché 3D)", {rec, fast}),
              fill_placeholders("Núcleos del CCD con caché 3D: {}.", {fast}), ccd_text, kCcdTooMany,
              "Un hilo de render por núcleo del CCD con caché 3D: cruzar al otro CCD agrega latencia."};
    return {fill_placeholders("{} (tus {} núcleos de un solo CCD)", {rec, fast}),
            fill_placeholders("Núcleos de un solo CCD: {}.", {fast}), ccd_text, kCcdTooMany,
            "Un hilo de render por núcleo de un solo CCD: cruzar al otro CCD agrega latencia."};
  }
  // The remaining kind is a processor with equal cores. Here the count is one less than the
  // physical cores, and the text explains the core left free.
  return {fill_placeholders("{} (tus {} núcleos físicos menos 1)", {rec, fast}),
          fill_placeholders("Núcleos físicos: {}.", {fast}),
          "El juego reparte cada cuadro entre los hilos de render y espera al más lento: se cuenta un hilo por núcleo "
          "físico (dos en el mismo núcleo con Hyper-Threading/SMT se estorban) y se deja un núcleo libre para el hilo "
          "principal del juego y Windows.",
          "hay más hilos de render que núcleos físicos: comparten núcleo (Hyper-Threading/SMT) y le quitan tiempo al "
          "hilo principal del juego, lo que causa tirones y baja el 1% low.",
          "Un hilo de render por núcleo físico, y uno libre para el hilo principal del juego y Windows."};
}

}  // namespace

// Derives the recommended count and the accepted range around it from the processor and the file's
// maximum. The result is empty solely because of the topology, never because of file_max;
// worker_advice calls it twice and builds on this.
std::optional<RwcAdvice> rwc_advice(const Json& topology, long long file_max) {
  if (!topology.is_object()) return std::nullopt;
  std::optional<long long> cores = nonzero_count(topology, "fast_cores");
  if (!cores) {
    cores = nonzero_count(topology, "fast_threads");
    // Without a core count the threads stand in for it, and with SMT two threads share a core: 16
    // threads give 8 cores.
    if (cores && value_is_truthy(topology.value("smt", Json(nullptr)))) *cores /= 2;
  }
  if (!cores) return std::nullopt;
  RwcAdvice a;
  // Halving a single thread gives 0, so the count is raised to 1 before anything is subtracted
  // from it.
  a.fast = std::max(*cores, 1LL);
  // A maximum of 0 or less would leave no valid recommendation, so at least one worker is assumed
  // to be allowed.
  const long long limit = std::max(file_max, 1LL);
  // The starting values suit equal cores: with 8 of them 7 is recommended, leaving one free, and 6
  // is the lower bound.
  long long base = a.fast - 1;
  long long low_base = a.fast - 2;
  const Json* ccds = member(topology, "ccds");
  // A hybrid processor is tested before the CCD count and wins over it. All fast cores are used,
  // so 8 give a recommendation of 8 with 7 as the lower bound.
  if (value_is_truthy(topology.value("hybrid", Json(nullptr)))) {
    a.kind = "hybrid";
    base = a.fast;
    low_base = a.fast - 1;
  } else if (ccds && ccds->is_number() && norvane::saturate_i64(ccds->get<double>()) >= 2) {
    a.kind = "ccd";
    // The base rises to the full CCD while the lower bound keeps its starting value: 8 cores
    // recommend 8 and accept 6 to 8.
    base = a.fast;
  } else {
    a.kind = "same";
  }
  a.rec = std::min(limit, base);
  // A single equal core gives a base of 0, and 0 in the file means automatic, so the advice is
  // lifted to 1.
  if (a.rec == 0) a.rec = 1;
  // The outer minimum and maximum keep the recommendation inside its own range even when the limit
  // cuts it. With 12 equal cores and a file maximum of 8, recommendation and both bounds are 8;
  // with 8 cores and a maximum of 16 the range is 6 to 8 around 7.
  a.ok_lo = std::min(a.rec, std::max(std::min(low_base, limit), 1LL));
  a.ok_hi = std::max(a.rec, std::min(limit, a.fast));
  return a;
}

std::string cpu_topology_summary(const Json& t) {
  // The value lookups below throw on anything but an object, so this check has to come first.
  if (!t.is_object()) return {};
  const Json cores = t.value("cores", Json(nullptr));
  // Without a whole, nonzero core count there is nothing to describe, and the caller's sentence
  // gets an empty string.
  if (!cores.is_number_integer() || cores.get<long long>() == 0) return {};
  const auto field = [&](const char* key) { return norvane::json_value_py_text(t.value(key, Json(nullptr))); };
  // Here the flag must be exactly true, as the P-core and E-core figures are quoted from the
  // topology.
  const bool hybrid = t.value("hybrid", Json(nullptr)) == Json(true);
  std::string out = norvane::format_int(cores.get<long long>()) + " núcleos físicos";
  if (hybrid) out += " (" + field("p_cores") + " P-cores + " + field("e_cores") + " E-cores)";
  out += " · " + field("threads") + " hilos";
  if (hybrid) out += " (" + field("p_threads") + " en P-cores)";
  // The split is written for exactly two CCDs and assumes equal halves: 16 cores and 32 threads
  // read "16 núcleos físicos · 32 hilos · 2 CCD de 8 núcleos".
  if (const Json ccds = t.value("ccds", Json(nullptr)); ccds.is_number_integer() && ccds.get<long long>() == 2)
    out += " · 2 CCD de " + norvane::format_int(cores.get<long long>() / 2) + " núcleos";
  return out;
}


// Builds the worker section: rwc_advice supplies the numbers, worker_texts the wording, and the
// current value is then placed against both. It always returns an object with key, value, status,
// rec and detail; the range members are added only when the topology could be read.
Json worker_advice(const GameConfigSetting& setting, const Json& rating_ctx) {
  const Json* topo_member = truthy_member(rating_ctx, "topo");
  // An empty object replaces a missing topology, so the helpers need no separate case and simply
  // find no core count.
  const Json topo = topo_member ? *topo_member : Json::object();
  const Json* value = member(setting, "value");
  // The number is read from a text value only. Other types leave it empty, which ends in a gray
  // status with the explanation alone.
  const auto v = first_number_in_text(value && value->is_string() ? value->get_ref<const std::string&>() : "");
  const std::string cpu = cpu_topology_summary(topo);
  const auto range_max = range_maximum(setting);
  // A missing or zero maximum is replaced by 16 for the judgement and for the texts.
  const long long file_max = range_max && *range_max != 0 ? norvane::saturate_i64(*range_max) : 16;
  const std::string max_text = norvane::format_int(file_max);

  Json out = Json::object();
  out["key"] = setting.is_object() ? setting.value("key", Json(nullptr)) : Json(nullptr);
  out["value"] = value ? *value : Json(nullptr);
  const auto advice = rwc_advice(topo, file_max);
  if (!advice) {
    out["status"] = kGray;
    out["rec"] = fill_placeholders("Hasta {} (máximo del archivo)", {max_text});
    out["detail"] = fill_placeholders("No pude leer la topología de tu CPU. {}", {cpu});
    return out;
  }
  const RwcAdvice& a = *advice;
  const WorkerTexts t = worker_texts(a, topo);
  const std::string rec = norvane::format_int(a.rec);
  const Json* note = truthy_member(topo, "note");
  // The bounds are named only when they differ. When the limit presses them together, as with 12
  // cores and a maximum of 8, a range "from 8 to 8" would say nothing.
  const std::string range_sentence =
      a.ok_lo != a.ok_hi ? fill_placeholders("Recomendado: {} (correcto de {} a {}).",
                                             {rec, norvane::format_int(a.ok_lo), norvane::format_int(a.ok_hi)})
                         : fill_placeholders("Recomendado: {}.", {rec});
  // Repeats the base of rwc_advice without the limit, to tell whether the file's maximum lowered
  // the recommendation. If the base per kind changes there, it has to change here too.
  const long long uncapped = a.kind == "same" ? a.fast - 1 : a.fast;
  const std::string max_sentence =
      a.rec < uncapped ? fill_placeholders(" El juego acepta como máximo {}.", {max_text}) : std::string();
  // The explanation shared by the outcomes below. The note carries its own trailing blank so that
  // no double blank appears when there is none.
  const std::string base = fill_placeholders(
      "Tu CPU: {}. {}{} {} {}{}",
      {cpu, note ? config_value_text(*note) + " " : std::string(), t.cores, t.explanation, range_sentence, max_sentence});
  const std::string suffix = fill_placeholders(" Optimizar lo cambia a {}.", {rec});

  std::string status;
  std::string detail;
  if (!v) {
    status = kGray;
    detail = base;
  } else {
    const std::string vt = norvane::format_fixed(*v, 0);
    // The order of the tests defines the outcome. With 8 equal cores and a maximum of 16: 20 is
    // red as over the file's limit, 0 is yellow as automatic, 12 is red as too many, 4 is yellow
    // as too few, 7 is green, and 6 or 8 are yellow as acceptable but not the advice.
    if (*v > static_cast<double>(file_max)) {
      status = kRed;
      detail = fill_placeholders("{} {} supera el máximo que acepta el juego ({}).{}", {base, vt, max_text, suffix});
    } else if (*v <= 0) {
      // Tested before the lower bound, because 0 is below it as well but means that the game
      // decides, not that too few were chosen.
      status = kYellow;
      detail = fill_placeholders("{} Ahora está en automático (el juego decide cuántos usa).{}", {base, suffix});
    } else if (*v > static_cast<double>(a.ok_hi)) {
      status = kRed;
      detail = fill_placeholders("{} Con {} {}{}", {base, vt, t.too_many, suffix});
    } else if (*v < static_cast<double>(a.ok_lo)) {
      status = kYellow;
      detail = fill_placeholders("{} Con {} sobran núcleos sin usar para el render: el CPU puede limitar los FPS.{}",
                                 {base, vt, suffix});
    } else if (norvane::saturate_i64(*v) == a.rec) {
      status = kGreen;
      detail = base;
    } else {
      status = kYellow;
      detail = fill_placeholders("{} Con {} está dentro de lo correcto, pero el recomendado es {}.{}",
                                 {base, vt, rec, suffix});
    }
  }
  out["status"] = status;
  out["rec"] = t.rec;
  out["detail"] = detail;
  // The acceptable range follows the file's maximum as written, even a maximum of 0.
  if (const auto second = rwc_advice(topo, range_max ? norvane::saturate_i64(*range_max) : 16)) {
    // The second advice cannot be empty here, since the same topology already produced the first
    // one.
    out["ok_lo"] = second->ok_lo;
    out["ok_hi"] = second->ok_hi;
    out["why_short"] = worker_texts(*second, topo).why_short;
  }
  return out;
}

// ---- The analysis ---------------------------------------------------------------------------------------

namespace {

constexpr const char* kCheckCategory = "Configuración gráfica de KQ (archivo)";
// Limits the list of candidate files in the document; the choice of the file itself is not
// affected.
constexpr std::size_t kMaxFiles = 12;
constexpr const char* kTimePattern = "%Y-%m-%d %H:%M";

const std::regex& frame_rate_limit_pattern() {
  // Has the same alternatives as the "fps" rule in the table. They need to stay equal, or the cap
  // would be taken from settings the rule does not show.
  static const std::regex re("^maxfpsingame$|^maxfps$|frameratelimit|^customframerate", std::regex::optimize);
  return re;
}

const std::regex& in_game_hint_pattern() {
  // Narrower than the cap's pattern: a key that merely contains "frameratelimit" is not described
  // as the in-match limit.
  static const std::regex re("^maxfpsingame$|^maxfps$|^customframerate", std::regex::optimize);
  return re;
}

const std::regex& menu_hint_pattern() {
  // Accepts both word orders, so "maxfpsinmenu" matches through the first half and "menufps"
  // through the second.
  static const std::regex re("maxfps.*menu|menu.*(fps|framerate)", std::regex::optimize);
  return re;
}

const std::regex& background_hint_pattern() {
  static const std::regex re("maxfps.*(outoffocus|unfocus|background)|(outoffocus|background).*fps",
                             std::regex::optimize);
  return re;
}

// Searches for a match anywhere in the key; whole-key matches come from the anchors in the
// patterns.
bool searches(const std::regex& re, const std::string& text) { return std::regex_search(text, re); }

std::string string_member(const Json& obj, std::string_view key) {
  // Absent and non-text members both give an empty string, so callers can match against it without
  // a null check.
  const Json* v = member(obj, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// The patterns and index keys are lower case, so keys pass through here before being compared. A
// setting without a text key gives an empty one.
std::string lower_key(const GameConfigSetting& s) { return norvane::uni_lower_text(string_member(s, "key")); }

Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// The file choice from the configuration's hints; no hints when it is not an object.
GameConfigChoice choose_file(const Json& settings) {
  // Wrong types are ignored one by one, so a single bad hint does not discard the others. An
  // absent path stays distinct from an empty one, because the optional is passed on.
  std::optional<std::string> explicit_path;
  std::string preferred;
  std::vector<std::string> avoided;
  bool strict = false;
  if (settings.is_object()) {
    if (const Json* p = member(settings, "game_config_file"); p && p->is_string()) explicit_path = p->get<std::string>();
    if (const Json* p = member(settings, "_cfg_prefer"); p && p->is_string()) preferred = p->get<std::string>();
    if (const Json* a = member(settings, "_cfg_avoid"); a && a->is_array())
      for (const Json& e : *a)
        if (e.is_string()) avoided.push_back(e.get<std::string>());
    if (const Json* s = member(settings, "_cfg_strict")) strict = value_is_truthy(*s);
  }
  // The views passed here point into the local strings, which live until the call has returned.
  return select_game_config_files(explicit_path ? std::optional<std::string_view>(*explicit_path) : std::nullopt,
                                  preferred, avoided, strict);
}

Json file_objects(const Json& files) {
  Json out = Json::array();
  if (!files.is_array()) return out;
  for (const Json& f : files) {
    if (out.size() >= kMaxFiles) break;
    const std::string path = string_member(f, "path");
    const Json* mtime = member(f, "mtime");
    // A missing modification time counts as 0 seconds and is still formatted, so the member is
    // text in each entry.
    const double secs = mtime && mtime->is_number() ? mtime->get<double>() : 0.0;
    out.push_back(Json{{"name", path_file_name(path)},
                       {"path", f.is_object() ? f.value("path", Json(nullptr)) : Json(nullptr)},
                       {"mtime", norvane::format_local_time(secs, kTimePattern)}});
  }
  return out;
}

// The value of the setting as a rating reads it: the text when it is one, else empty.
std::string value_text(const GameConfigSetting& s) { return string_member(s, "value"); }

// Keeps "no cap" apart from a cap value, so a row can report both facts without a special number.
struct FrameCap {
  bool found = false;
  double fps = 0;
  Json json() const { return found ? finite_or_null(fps) : Json(nullptr); }
};

FrameCap frame_rate_cap(const std::vector<GameConfigSetting>& settings, bool switched_off) {
  if (switched_off) return {};
  for (const auto& s : settings) {
    // The first matching setting with a positive number wins, in the file's order. A limit of 0
    // means unlimited and is passed over, so a later one can still count.
    if (!is_frame_rate_limit_key(lower_key(s))) continue;
    const auto x = first_number_in_text(value_text(s));
    if (x && *x > 0) return {true, *x};
  }
  return {};
}

// Collects frame rates that the game's own settings could hold a capture at, each with a
// description of its source. The master switch silences the limit settings but not the V-Sync
// part, which works from the refresh rate.
Json frame_rate_hints(const std::vector<GameConfigSetting>& settings, bool switched_off, const Json& rating_ctx) {
  Json hints = Json::array();
  if (!switched_off) {
    for (const auto& s : settings) {
      const auto x = first_number_in_text(value_text(s));
      // Written as a negated comparison so that NaN is rejected along with zero and negative
      // numbers.
      if (!x || !(*x > 0)) continue;
      const std::string key = lower_key(s);
      // The first match names the source, so a key that fits several patterns is reported once.
      // Keys that fit none add no hint, even when their value is a number.
      const char* src = searches(in_game_hint_pattern(), key)   ? "el límite de FPS en partida del juego"
                        : searches(menu_hint_pattern(), key)    ? "el límite de FPS del menú del juego"
                        : searches(background_hint_pattern(), key) ? "el límite de FPS del juego cuando no está en primer plano"
                                                                   : nullptr;
      if (src) hints.push_back(Json{{"fps", finite_or_null(*x)}, {"src", src}});
    }
  }
  if (const Json* hz = truthy_member(rating_ctx, "max_hz")) {
    const double refresh = number_or_zero(*hz);
    for (const auto& s : settings) {
      const std::string key = lower_key(s);
      // Exact names, unlike the patterns above, since the value is read as a share of the refresh
      // rate.
      if (key != "vsync" && key != "vsyncinmenu") continue;
      const std::string v = norvane::ascii_lower(norvane::trim_space(config_value_text(s.value("value", Json(nullptr)))));
      std::size_t digits = 0;
      while (digits < v.size() && v[digits] >= '0' && v[digits] <= '9') ++digits;
      // Accepts digits directly followed by a percent sign at the start of the value. Words such
      // as "enabled" have no leading digits and "50" has no sign, so neither gives a hint.
      if (digits == 0 || digits >= v.size() || v[digits] != '%') continue;
      double n = 0;
      if (!norvane::parse_f64(std::string_view(v).substr(0, digits), n)) n = 0;
      // On a 144 Hz monitor "50%" gives 72 frames per second.
      hints.push_back(Json{{"fps", finite_or_null(refresh * n / 100)},
                           {"src", key == "vsync" ? "el V-Sync del juego" : "el V-Sync del menú del juego"}});
    }
  }
  return hints;
}

Json facts_of(const Json& config_map) {
  static constexpr std::string_view kFactKeys[] = {"monitor",     "gpuname",  "lastusedgpu", "detectedfrequencyghz",
                                                    "detectedmemoryamountmb", "windowwidth", "windowheight"};
  Json facts = Json::object();
  // Members that are missing or falsy are left out, so a reader of the facts finds either a usable
  // value or no key.
  for (std::string_view k : kFactKeys)
    if (const Json* v = truthy_member(config_map, k)) facts[std::string(k)] = *v;
  return facts;
}

Json member_or_null(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  return v ? *v : Json(nullptr);
}

// The detail of a rated row: the explanation and the rating's text, then the setting's key.
std::string row_detail(std::string_view explanation, std::string_view text, std::string_view uid) {
  // With no explanation and the text "Sin límite." for the setting "maxfps" the result is "Sin
  // límite.  [clave: maxfps]". When both parts are empty, the final trim removes the two blanks
  // before the bracket.
  std::string d(explanation);
  if (!text.empty()) {
    if (!d.empty()) d += ' ';
    d += text;
  }
  d += "  [clave: ";
  d += uid;
  d += ']';
  return norvane::trim_space(d);
}

}  // namespace

bool is_frame_rate_limit_key(std::string_view lower_key) {
  // Needs a key already in lower case, because the pattern is case-sensitive.
  return std::regex_search(lower_key.begin(), lower_key.end(), frame_rate_limit_pattern());
}

Json analyze_game_config(const Json& settings, const Json& context) {
  // The sections of the document are filled with empty values before the first return, so a reader
  // finds the same members whether or not a file was chosen. The cap members and the modification
  // time appear only after a file was read and parsed.
  const GameConfigChoice choice = choose_file(settings);
  Json doc = Json::object();
  doc["path"] = choice.path ? Json(*choice.path) : Json(nullptr);
  const Json* game = truthy_member(settings, "_cfg_game_name");
  doc["game"] = game ? *game : Json("");
  doc["files"] = file_objects(choice.files);
  doc["entries"] = Json::array();
  doc["checks"] = Json::array();
  doc["worker"] = nullptr;
  doc["snapshot"] = Json::object();
  doc["render"] = nullptr;
  doc["facts"] = Json::object();
  // Having no file is a normal result, so it returns without an error; a read or parse failure
  // below does set one.
  if (!choice.path) return doc;

  const auto text = read_game_config_text(*choice.path);
  if (!text) {
    doc["error"] = text.error();
    return doc;
  }
  auto parsed = read_game_config(*text);
  if (!parsed) {
    doc["error"] = parsed.error();
    return doc;
  }
  if (const auto mtime = file_mtime_seconds(*choice.path)) doc["mtime"] = norvane::format_local_time(*mtime, kTimePattern);
  // A reference to the parsed list, which keeps its length and order until the end: rules,
  // readings and rows all address settings by position in it.
  std::vector<GameConfigSetting>& entries = *parsed;

  Json config_map = Json::object();
  for (const auto& s : entries) {
    std::string key = lower_key(s);
    // The first occurrence of a key wins, so a repeated key later in the file does not change what
    // the ratings see.
    if (!config_map.contains(key)) config_map[std::move(key)] = member_or_null(s, "value");
  }
  // Works on a copy, so the caller's context stays as it was. A context that is not an object
  // becomes empty, and ratings then see unknown hardware.
  Json ctx = context.is_object() ? context : Json::object();
  // rate_fps_limit and rate_driver_version look up other settings here, so the index must be in
  // place before rows are rated.
  ctx["cfg"] = config_map;

  const Json* cap_switch = member(config_map, "capfps");
  const bool cap_off = cap_switch && cap_switch->is_string() && is_off_word(cap_switch->get_ref<const std::string&>());
  // One cap is determined for the whole file and later repeated on each frame-rate row.
  const FrameCap cap = frame_rate_cap(entries, cap_off || entries.empty());
  doc["fps_cap"] = cap.json();
  doc["fps_cap_hints"] = frame_rate_hints(entries, cap_off, ctx);

  Json render = upscaler_from_config(config_map);
  // Copied before the move on the following line empties the source; rate_render_scale depends on
  // it.
  ctx["upscaler"] = render["upscaler"];
  doc["render"] = std::move(render);
  doc["facts"] = facts_of(config_map);

  // Each setting belongs to the first rule that matches its key, whatever the vendor filter says.
  const auto& patterns = rule_patterns();
  // For each rule, the positions of its settings. Positions are used instead of pointers so that
  // the later passes can index parallel lists.
  std::vector<std::vector<std::size_t>> claimed_by(kRules.size());
  std::set<std::string> claimed;
  for (std::size_t r = 0; r < kRules.size(); ++r) {
    EntryWalk walk{entries};
    while (const Json* e = next_entry_for_rule(walk, claimed, patterns[r]))
      claimed_by[r].push_back(static_cast<std::size_t>(e - entries.data()));
    // The identifiers are added once the rule's walk is finished and are handed to the walks of
    // the later rules, which is how an earlier rule keeps its settings.
    for (const std::size_t i : claimed_by[r]) claimed.insert(string_member(entries[i], "uid"));
  }

  // Points into the context, so it is taken after the last write to it.
  const Json* vendor = member(ctx, "vendor");
  const auto applies = [&](const GameConfigRule& rule) {
    // With the vendor unknown, rules for each card are shown. A known one hides the others: on an
    // AMD card the DLSS rows disappear, though their settings stay claimed.
    if (!rule.vendor || !vendor || !value_is_truthy(*vendor)) return true;
    return vendor->is_string() && vendor->get_ref<const std::string&>() == rule.vendor;
  };

  Json worker = nullptr;
  Json snapshot = Json::object();
  Json rows = Json::array();
  for (std::size_t r = 0; r < kRules.size(); ++r) {
    const GameConfigRule& rule = kRules[r];
    if (claimed_by[r].empty() || !applies(rule)) continue;
    const std::string_view id = rule.id;
    const ValueReading reading = rule_value_reading(id);
    for (const std::size_t i : claimed_by[r]) {
      const GameConfigSetting* s = &entries[i];
      // The worker count has its own section with a range and advice, so it gets a snapshot value
      // but no row. If several settings match the rule, the last one fills the section.
      if (id == "worker") {
        worker = worker_advice(*s, ctx);
        snapshot[rule.label] = member_or_null(*s, "value");
        continue;
      }
      const RatingFn rate = rule.rating ? rule.rating : rate_informative;
      SettingRating rated = rate(value_text(*s), ctx);
      // The upscaler's kind and model are a matter of taste the optimisation leaves alone.
      if ((id == "dlssmodel" || id == "dlssmode" || id == "aatech") &&
          (rated.status == kRed || rated.status == kYellow)) {
        // Gray keeps the row from counting as pending, and the added sentence tells the player why
        // nothing will change it. Green rows keep their text.
        rated.status = kGray;
        rated.text = norvane::trim_space(rated.text + " Opcional: si quieres, cámbialo a mano en el juego; OPTIMIZAR no lo toca.");
      }
      const std::string uid = string_member(entries[i], "uid");
      // The label alone is enough for one setting. With several the identifier is appended, which
      // also keeps their snapshot entries from overwriting each other.
      const std::string name = claimed_by[r].size() == 1 ? std::string(rule.label) : std::string(rule.label) + " · " + uid;
      Json row = Json{{"id", "cfg_" + uid},
                      {"rule", rule.id},
                      {"cat", kCheckCategory},
                      {"name", name},
                      {"status", rated.status},
                      {"value", member_or_null(*s, "value")},
                      {"rec", rule.recommended},
                      {"value_text", game_json_value_words(member_or_null(*s, "value"), reading)},
                      {"rec_text", game_value_words(std::string_view(rule.recommended), reading)},
                      {"detail", row_detail(rule.explanation, rated.text, uid)},
                      {"action", nullptr},
                      {"desc", member_or_null(*s, "desc")},
                      {"options", member_or_null(*s, "options")}};
      if (id == "fps") {
        // These describe the file's effective cap, not this row's own value, which may be 0 or
        // switched off.
        row["capped"] = cap.found;
        row["cap_fps"] = cap.json();
      }
      snapshot[name] = member_or_null(*s, "value");
      rows.push_back(std::move(row));
    }
  }
  if (rows.size() >= 2) {
    // Problems come first, and the stable sort leaves rows of equal status in table order. Fewer
    // than two rows need no sorting.
    std::vector<Json> sorted(rows.begin(), rows.end());
    std::stable_sort(sorted.begin(), sorted.end(), status_order);
    rows = Json(std::move(sorted));
  }
  // Every setting of the file in words, each read the way the rule that claims it reads it.
  std::vector<ValueReading> readings(entries.size(), ValueReading::plain);
  // Runs over the claims without the vendor filter, so a setting whose row was hidden is still
  // worded by its own rule. Settings that no rule claims keep the plain reading.
  for (std::size_t r = 0; r < kRules.size(); ++r)
    for (const std::size_t i : claimed_by[r]) readings[i] = rule_value_reading(kRules[r].id);
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].is_object())
      entries[i]["value_text"] = game_json_value_words(member_or_null(entries[i], "value"), readings[i]);
  doc["worker"] = std::move(worker);
  doc["snapshot"] = std::move(snapshot);
  doc["checks"] = std::move(rows);
  // Moved last, because the passes above still index the list; nothing may read it after this
  // line.
  doc["entries"] = Json(std::move(entries));
  return doc;
}

void attach_gameanalysis(AppContext&) {
  // Hands the analysis to the configuration module as a callback. It yields a document on each
  // call, with failures reported inside it under "error" rather than as an empty result.
  set_game_config_analyzer(
      [](const Json& config, const Json& ctx) -> std::optional<Json> { return analyze_game_config(config, ctx); });
}

}  // namespace tervalune
