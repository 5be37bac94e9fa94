/*
 * Checks how a game's settings file is turned into rated rows, from single values up to the
 * finished document. Lower layers come first: rating functions judge one value against a context
 * of PC facts, the rule table picks the function for a key, and separate tests cover the upscaler
 * facts and the render worker advice. The GameAnalysis tests then write a real file, run the
 * analysis and look at the JSON that comes out. The analyser and the advisor's limit are
 * process-wide, so a registered reset clears them between tests.
 */
#include "gamesettings/gameanalysis.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "api/appcontext.h"
#include "base/app.h"
#include "base/backend.h"
#include "base/i18n.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/folders.h"
#include "norvane-core/system/clock.h"
#include "game_files_support.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/text/json.h"
#include "norvane-core/text/numtext.h"
#include "seam_reset.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

// An empty context stands for a PC about which nothing is known; a rating that needs a fact may
// then turn gray or leave the fact out of its text.
const Json kNoContext = Json::object();

}  // namespace

// GoogleTest finds this printer through the namespace of its argument, so it must stand in
// tervalune beside SettingRating. That is why the inner namespace is closed before it and opened
// again after it.
void PrintTo(const SettingRating& r, std::ostream* os) { *os << r.status << " \"" << r.text << "\""; }

namespace TVN_TEST_NS {

// The analysis installs itself in the backend; each test starts without it, and without the DLSS
// advisor's limit.
const bool kModuleReset = norvane::testing::register_test_reset([] {
  set_game_config_analyzer(nullptr);
  // Assigning an empty object drops whatever hook a test installed, such as upscaler_mode_limit.
  game_settings_neighbours() = {};
});

// ---- Ratings ---------------------------------------------------------------------------------------

struct RatingCase {
  // Named in failure messages so that a wrong row can be found; it takes no part in the rating.
  const char* name;
  RatingFn fn;
  const char* value;
  Json ctx;
  const char* status;
  const char* text;
};

// Status and text are compared with EXPECT, so one wrong row does not hide those after it.
void expect_ratings(const std::vector<RatingCase>& cases) {
  for (const auto& c : cases) {
    const SettingRating r = c.fn(c.value, c.ctx);
    EXPECT_EQ(r.status, c.status) << c.name << " " << c.value;
    EXPECT_EQ(r.text, c.text) << c.name << " " << c.value;
  }
}

TEST(GameSettingRatings, FrameRateLimitAndRefreshRate) {
  const Json hz144 = {{"max_hz", 144}};
  const Json hz144f = {{"max_hz", 144.0}};
  // Keys in the cfg map are lower case, while the file writes CapFps.
  const Json capped_off = {{"max_hz", 144}, {"cfg", {{"capfps", "false"}}}};
  const Json hz165 = {{"max_hz", 165}};
  // On 144 Hz, 136 is still just under and green, while 60 wastes refresh and is yellow. 144
  // itself already reads as above. A switched-off CapFps outweighs the number, so 60 is then no
  // limit, and 0 or a word also means no limit. The text repeats the context's number as it was
  // stored: 144 or 144.0. For the refresh rate a little less is accepted, 164 on 165, but 163.9 is
  // red.
  expect_ratings({
      {"just under", rate_fps_limit, "141", hz144, "green",
       "Justo bajo tus 144 Hz: ideal con G-SYNC/FreeSync (sin tearing ni latencia de V-Sync)."},
      {"float hz", rate_fps_limit, "141", hz144f, "green",
       "Justo bajo tus 144.0 Hz: ideal con G-SYNC/FreeSync (sin tearing ni latencia de V-Sync)."},
      {"at hz", rate_fps_limit, "144", hz144, "green", "Por encima de tus 144 Hz."},
      {"above", rate_fps_limit, "250", hz144, "green", "Por encima de tus 144 Hz."},
      {"far below", rate_fps_limit, "60", hz144, "yellow",
       "Limita a 60 FPS en un monitor de 144 Hz: desperdicias refresco."},
      {"eight below is still fine", rate_fps_limit, "136", hz144, "green",
       "Justo bajo tus 144 Hz: ideal con G-SYNC/FreeSync (sin tearing ni latencia de V-Sync)."},
      {"zero", rate_fps_limit, "0", hz144, "green", "Sin límite."},
      {"no number", rate_fps_limit, "unlimited", hz144, "green", "Sin límite."},
      {"cap switched off", rate_fps_limit, "60", capped_off, "green", "CapFps está apagado: sin límite de FPS."},
      {"no monitor", rate_fps_limit, "60", kNoContext, "gray", ""},
      {"context not an object", rate_fps_limit, "60", Json::array({1}), "gray", ""},
      {"refresh one below", rate_refresh_rate, "164", hz165, "green", ""},
      {"refresh too low", rate_refresh_rate, "163.9", hz165, "red", "El juego está a 163.9 Hz y tu monitor da 165 Hz."},
      {"refresh auto", rate_refresh_rate, "Auto", hz165, "green", "Automático."},
      {"refresh unknown word", rate_refresh_rate, "max", hz165, "gray", ""},
      {"refresh without monitor", rate_refresh_rate, "60", kNoContext, "gray", ""},
  });
}

TEST(GameSettingRatings, VideoMemoryTarget) {
  const Json gb12 = {{"vram_gb", 12}};
  const Json peak = {{"vram_peak_pct", 93}};
  // 0.85 and 85 mean the same share. With 12 GB known the text adds 0.85 x 12 = 10.2. A captured
  // peak of 93% tightens the upper end: 80% turns yellow and 78% stays green, though without a
  // peak 85% is green. 95% is too much and 50% too little even without facts about the PC, and a
  // word has no share to rate, so it is gray.
  expect_ratings({
      {"fraction", rate_vram_target, "0.85", kNoContext, "green", "Usa 85% de la VRAM."},
      {"percent", rate_vram_target, "85", kNoContext, "green", "Usa 85% de la VRAM."},
      {"with memory size", rate_vram_target, "0.85", gb12, "green", "Usa 85% de la VRAM (≈ 10.2 de tus 12 GB)."},
      {"peak", rate_vram_target, "0.8", peak, "yellow",
       "80%: en tu última captura la VRAM llegó al 93%. Bajarlo a 75% (0.75) deja margen y evita tirones al cambiar "
       "de zona."},
      {"under the peak limit", rate_vram_target, "0.78", peak, "green", "Usa 78% de la VRAM."},
      {"too much", rate_vram_target, "0.95", kNoContext, "yellow",
       "95%: puede llenar la VRAM y dar tirones al cambiar de zona."},
      {"too little", rate_vram_target, "50", kNoContext, "yellow",
       "Solo 50%: el juego descarta y recarga texturas más seguido, lo que puede causar texturas borrosas y tirones. "
       "Con VRAM de sobra conviene 70–90 %."},
      {"no number", rate_vram_target, "auto", gb12, "gray", ""},
  });
}

// The upscaler mode is rated against the DLSS advisor's limit when its cell gives one.
TEST(GameSettingRatings, UpscalerModeFollowsTheAdvisorsLimit) {
  // The hook is process-wide; assigning it makes rate_upscaler_mode use this answer in place of a
  // measurement until the reset or the next assignment.
  game_settings_neighbours().upscaler_mode_limit = [] { return std::optional<std::string>("Balanced"); };
  // With Balanced advised, Ultra_Performance is yellow, although it is green when there is no
  // limit.
  expect_ratings({
      {"the advised mode", rate_upscaler_mode, "Balanced", kNoContext, "green",
       "Modo Equilibrado: renderiza al 58% de la resolución y la reconstruye. Es el recomendado para tu PC según tu "
       "última captura."},
      {"another mode", rate_upscaler_mode, "Ultra_Performance", kNoContext, "yellow",
       "Modo Ultra rendimiento: renderiza al 33.3% de la resolución y la reconstruye. Máximos FPS; con el modelo "
       "Transformer se ve bien, aunque a distancia pierde detalle. Para tu PC conviene Equilibrado: según tu última "
       "captura da casi los mismos FPS con mejor imagen (nunca baja de ~720 líneas internas). OPTIMIZAR lo cambia y "
       "la siguiente partida lo comprueba."},
  });
  // A hook that is set but answers without a value leads back to the general advice, so Balanced
  // loses the green status it had above.
  game_settings_neighbours().upscaler_mode_limit = [] { return std::optional<std::string>(); };
  expect_ratings({{"no limit measured", rate_upscaler_mode, "Balanced", kNoContext, "yellow",
                   "Modo Equilibrado: renderiza al 58% de la resolución y la reconstruye. Ultra rendimiento da el "
                   "máximo de FPS y la menor latencia, con la imagen menos nítida."}});
}

TEST(GameSettingRatings, UpscalerTexts) {
  const Json nvidia = {{"vendor", "nvidia"}};
  const Json amd = {{"vendor", "amd"}};
  // describe_upscaler_mode stays gray here, since it explains a mode without judging it;
  // rate_upscaler_mode uses the same sentence and adds a status. An unknown mode has no render
  // share, so its sentence is missing and the advice stands alone. For the technique the maker of
  // the card decides: FSR is yellow on nvidia and green on amd. A render scale of 1.0 equals 100,
  // and 0.8 turns from yellow to gray once an upscaler is named, because the upscaler's mode then
  // sets it.
  expect_ratings({
      {"ultra performance", describe_upscaler_mode, "Ultra_Performance", kNoContext, "gray",
       "Modo Ultra rendimiento: renderiza al 33.3% de la resolución y la reconstruye. Máximos FPS; con el modelo "
       "Transformer se ve bien, aunque a distancia pierde detalle."},
      {"quality keeps its name", describe_upscaler_mode, "Quality", kNoContext, "gray",
       "Modo Quality: renderiza al 66.7% de la resolución y la reconstruye."},
      {"unknown mode", describe_upscaler_mode, "Auto", kNoContext, "gray", ""},
      {"mode: ultra performance", rate_upscaler_mode, "Ultra Performance", kNoContext, "green",
       "Modo Ultra rendimiento: renderiza al 33.3% de la resolución y la reconstruye. Máximos FPS; con el modelo "
       "Transformer se ve bien, aunque a distancia pierde detalle."},
      {"mode: quality", rate_upscaler_mode, "Quality", kNoContext, "yellow",
       "Modo Quality: renderiza al 66.7% de la resolución y la reconstruye. Ultra rendimiento da el máximo de FPS y la "
       "menor latencia, con la imagen menos nítida."},
      {"mode: unknown", rate_upscaler_mode, "Auto", kNoContext, "yellow",
       "Ultra rendimiento da el máximo de FPS y la menor latencia, con la imagen menos nítida."},
      {"dlss on nvidia", rate_upscaler_technique, "DLSS", nvidia, "green",
       "Calidad de imagen y FPS superiores al anti-aliasing tradicional."},
      {"dlss elsewhere", rate_upscaler_technique, "DLSS", amd, "yellow", "DLSS requiere NVIDIA RTX."},
      {"fsr on nvidia", rate_upscaler_technique, "FSR", nvidia, "yellow", "Con una RTX, DLSS se ve más nítido que FSR."},
      {"fsr on amd", rate_upscaler_technique, "FSR", amd, "green", ""},
      {"smaa", rate_upscaler_technique, "SMAA_T2X", amd, "gray",
       "SMAA a resolución nativa: imagen nítida pero más carga de GPU."},
      {"render scale 1.0", rate_render_scale, "1.0", kNoContext, "green", ""},
      {"render scale 100", rate_render_scale, "100", kNoContext, "green", ""},
      {"render scale 0.8", rate_render_scale, "0.8", kNoContext, "yellow",
       "Por debajo de 100 la imagen se ve borrosa: mejor usa DLSS/FSR."},
      {"render scale under an upscaler", rate_render_scale, "0.8", Json{{"upscaler", "DLSS"}}, "gray",
       "Con DLSS activo este valor lo fija el modo de escalado (80%)."},
      {"fidelityfx 3.1", rate_fidelityfx, "FSR 3.1", amd, "green", ""},
      {"fidelityfx 3", rate_fidelityfx, "FSR 3", amd, "yellow", "FSR 3.1 da mejor imagen con el mismo costo."},
      {"fidelityfx off", rate_fidelityfx, "Off", amd, "gray", "Sin FSR: resolución nativa."},
  });
}

TEST(GameSettingRatings, UpscalerModeAgainstTheAdvisorsRecommendation) {
  const std::string d = "Modo Calidad: renderiza al 66.7% de la resolución y la reconstruye.";
  // Maximum_Quality and Maximum Quality have the same normal form, so the mode counts as the
  // advised one.
  EXPECT_EQ(rate_upscaler_mode_with("Maximum_Quality", "Maximum Quality"),
            (SettingRating{"green", d + " Es el recomendado para tu PC según tu última captura."}));
  const struct {
    const char* recommended;
    const char* label;
  } others[] = {{"Balanced", "Equilibrado"},
                {"Maximum Performance", "Rendimiento"},
                {"Ultra Performance", "Ultra rendimiento"}};
  for (const auto& o : others) {
    EXPECT_EQ(rate_upscaler_mode_with("Maximum_Quality", std::string(o.recommended)),
              (SettingRating{"yellow", d + " Para tu PC conviene " + o.label +
                                           ": según tu última captura da casi los mismos FPS con mejor imagen (nunca "
                                           "baja de ~720 líneas internas). OPTIMIZAR lo cambia y la siguiente partida "
                                           "lo comprueba."}))
        << o.recommended;
  }
  // The label follows the advisor's exact name; the comparison, the normal form.
  EXPECT_NE(rate_upscaler_mode_with("Balanced", "maximum quality").text.find(" conviene Ultra rendimiento: "),
            std::string::npos);
  EXPECT_EQ(rate_upscaler_mode_with("Maximum_Quality", "maximum quality").status, "green");
}

TEST(GameSettingRatings, WordsAndNumbers) {
  // The recommended driver comes to the rating through the cfg map, not as a fact about the PC;
  // without that entry the row is gray with no text.
  const Json cfg = {{"cfg", {{"displaydriverversionrecommended", "566.14"}}}};
  const Json plenty = {{"vram_gb", 16}};
  // Pairs of rows mark where a rating turns. Reflex is green with boost, yellow without and red
  // when off. win_flip must be the boolean true: the number 1 leaves a borderless window yellow.
  // Texture quality 3 is read as the lowest step, not the highest, and with 16 GB both ends are
  // green, while High is yellow with 8. Anisotropy 4x is yellow, 16 and 0 are green. Corpse
  // culling is accepted at 0.5 and yellow at 0.6, and Cinematic_Only counts as no blur because
  // play itself is unaffected.
  expect_ratings({
      {"reflex boost", rate_reflex, "Enabled + boost", kNoContext, "green", ""},
      {"reflex on", rate_reflex, "Enabled", kNoContext, "yellow",
       "Agrega Boost: mantiene la GPU a reloj alto y baja la latencia cuando el CPU es el límite."},
      {"reflex 0", rate_reflex, "0", kNoContext, "red", ""},
      {"reflex off", rate_reflex, "Off", kNoContext, "red", ""},
      {"driver newer", rate_driver_version, "572.16", cfg, "green",
       "Igual o más nuevo que el recomendado por el juego (566.14)."},
      {"driver older", rate_driver_version, "560.94", cfg, "yellow",
       "Más viejo que el recomendado por el juego (566.14): actualiza."},
      {"driver without recommendation", rate_driver_version, "560.94", kNoContext, "gray", ""},
      {"aniso 4x", rate_texture_filter, "aniso 4x", kNoContext, "yellow",
       "4x hace borrosos los suelos y techos a distancia; 8x cuesta casi 0 FPS en GPUs actuales y mejora la "
       "visibilidad."},
      {"aniso 16", rate_texture_filter, "16", kNoContext, "green", ""},
      {"aniso 0", rate_texture_filter, "0", kNoContext, "green", ""},
      {"display exclusive", rate_display_mode, "Fullscreen", kNoContext, "green", ""},
      {"display borderless with flip", rate_display_mode, "Fullscreen borderless window", Json{{"win_flip", true}},
       "green",
       "Ventana sin bordes con Optimizaciones de Windows activas (Independent Flip, sin latencia extra e ideal con 2 "
       "monitores)."},
      {"display borderless, flip not a boolean", rate_display_mode, "Borderless", Json{{"win_flip", 1}}, "yellow",
       "En ventana / sin bordes sin Optimizaciones de Windows el escritorio compone la imagen y suma latencia."},
      {"textures by number with plenty", rate_texture_quality, "3", plenty, "green",
       "Texturas en lo más bajo: casi no aporta FPS con VRAM de sobra, pero no estorba."},
      {"textures high with plenty", rate_texture_quality, "High", plenty, "green",
       "Con tu VRAM las texturas altas casi no cuestan FPS."},
      {"textures high without", rate_texture_quality, "High", Json{{"vram_gb", 8}}, "yellow",
       "Con poca VRAM conviene bajarlas."},
      {"textures low without", rate_texture_quality, "Low", kNoContext, "green", ""},
      {"motion blur cinematic", rate_motion_blur, "Cinematic_Only", kNoContext, "green",
       "Solo en cinemáticas: en partida no hay desenfoque."},
      {"motion blur on", rate_motion_blur, "On", kNoContext, "yellow", ""},
      {"corpses tiny", rate_corpse_limit, "Tiny", kNoContext, "green",
       "En mínimo: ahorra trabajo al procesador en peleas grandes."},
      {"corpses large", rate_corpse_limit, "Large", kNoContext, "yellow",
       "Reducir los cadáveres en pantalla ahorra trabajo al procesador en peleas grandes y despeja el suelo."},
      {"audio 2", rate_audio_channels, "2", kNoContext, "gray",
       "2 canales. Si usas Sonmira con audio 3D (Orvessa), ponlo en 8 (7.1) o en 0 con tu salida de Windows en 7.1."},
      {"audio 0", rate_audio_channels, "0", kNoContext, "gray", "0 = los canales que tenga Windows."},
      {"hdd", rate_drive_type, "hdd", kNoContext, "red", "Disco mecánico: texturas tardías y tirones."},
      {"ssd", rate_drive_type, "ssdorbetter", kNoContext, "green", ""},
      {"relighting 1", rate_probe_relighting, "1", kNoContext, "green", ""},
      {"relighting high", rate_probe_relighting, "3", kNoContext, "yellow", ""},
      {"culling", rate_corpse_culling, "0.5", kNoContext, "green", ""},
      {"culling high", rate_corpse_culling, "0.6", kNoContext, "yellow", ""},
      {"preload speed", rate_shader_preload_speed, "Maximum", kNoContext, "green", ""},
      {"framegen off", rate_frame_generation, "0_Off", kNoContext, "green", ""},
      {"framegen on", rate_frame_generation, "On", kNoContext, "yellow",
       "Activa: más FPS en pantalla pero más latencia de entrada."},
  });
}

TEST(GameSettingRatings, LowSettingStatus) {
  // Prefix and case do not matter, so QUALITY_LOW and 0_Off pass. A number passes at 0 and not at
  // 2, and an empty value is yellow, not taken for low.
  for (const char* v : {"QUALITY_LOW", "0_Off", "Very_Low", "Minimum", "0", "minimal", "off (default)", "lowest"})
    EXPECT_EQ(low_setting_status(v), "green") << v;
  for (const char* v : {"Medium", "High", "2", "ultra", ""}) EXPECT_EQ(low_setting_status(v), "yellow") << v;
}

TEST(GameSettingRatings, GeneralFormatMatchesPython) {
  // The same on every target, python3 or not.
  EXPECT_EQ(format_general(566.14), "566.14");
  // Six significant digits remain, as with printf's %g: the exponent form starts at a million and,
  // for small numbers, below 0.0001.
  EXPECT_EQ(format_general(1234567.0), "1.23457e+06");
  EXPECT_EQ(format_general(1e-05), "1e-05");
  EXPECT_EQ(format_general(0.0001), "0.0001");
  EXPECT_EQ(format_general(-0.0), "-0");
  EXPECT_EQ(format_general(std::nan("")), "nan");
  EXPECT_EQ(format_general(-std::numeric_limits<double>::infinity()), "-inf");
  // A fixed seed makes a failing value come back on the next run of the same build.
  std::mt19937_64 rng(35);
  // Several of these sit on edges: 999999.5 rounds up to a seventh digit and so to the exponent
  // form 1e+06, and 5e-324 is the smallest positive double.
  std::vector<double> values = {0.0, -0.0, 566.14, 31.0, 0.0001, 1e-05, 1234567.0, 999999.5, 9.999995,
                                1e300, -2.5e-300, 5e-324, 123456.0, 0.00012345678};
  std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
  std::uniform_int_distribution<int> exponent(-12, 12);
  // These have ordinary sizes, up to ten times ten to the twelfth, so both the plain and the
  // exponent form come up.
  for (int i = 0; i < 300; ++i) values.push_back(mantissa(rng) * std::pow(10.0, exponent(rng)));
  for (int i = 0; i < 100; ++i) {
    // Random bit patterns reach exponents the loop above does not. memcpy reads the bits as a
    // double without breaking aliasing rules, and patterns that are infinite or not a number are
    // dropped.
    std::uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (std::isfinite(v)) values.push_back(v);
  }
  // Values travel as hexadecimal bit patterns, not as decimal text, so Python formats exactly the
  // same double and no rounding on the way can cause a difference.
  std::string program = "import struct\nfor h in '''";
  std::vector<std::string> ours;
  for (double v : values) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    std::ostringstream hex;
    hex << std::hex << bits;
    program += hex.str() + " ";
    ours.push_back(format_general(v));
  }
  program += "'''.split():\n  print('%g' % struct.unpack('<d', struct.pack('<Q', int(h, 16)))[0])\n";
  const auto out = norvane::testing::run_python(program);
  // The fixed checks above have already run by then; without python3 just the comparison is
  // skipped.
  if (!out) GTEST_SKIP() << "python3 is not available";
  std::istringstream lines(*out);
  std::string line;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(ours[i], line) << i;
  }
}

// ---- The rule table ----------------------------------------------------------------------------------

TEST(GameSettingRules, EachRowTakesItsOwnKeyInTableOrder) {
  // A real key per row, in table order: each must fall to its own row and to no earlier one.
  const std::pair<const char*, const char*> keys[] = {
      {"RendererWorkerCount", "worker"},
      {"NvidiaReflex", "reflex"},
      {"AMDAntiLag", "antilag"},
      {"IntelXeLL", "xell"},
      {"DLSSFrameGeneration", "framegen"},
      {"VSyncInMenu", "vsync"},
      {"DisplayMode", "display"},
      {"RefreshRate", "refresh"},
      {"MaxFpsInGame", "fps"},
      {"AATechniquePreferredMP", "aatech"},
      {"DLSSPerfModeMP", "upmode"},
      {"DLSSModel", "dlssmodel"},
      {"DLSSModeMP", "dlssmode"},
      {"NvidiaImageScalingMP", "nis"},
      {"AMDFidelityFX", "fidelityfx"},
      {"AMDSuperResolution2Quality", "fsrmode"},
      {"XeSSQuality", "xess"},
      {"ResolutionMultiplier", "scale"},
      {"DynamicSceneResolution", "dynres"},
      {"VideoMemoryScale", "vram"},
      {"TextureQuality", "textures"},
      {"TextureFilter", "texfilter"},
      {"OnDemandTextureStreaming", "streaming"},
      {"WorldStreamingQuality", "worldstream"},
      {"EnableOfflineGameUpdater", "shaderpre"},
      {"CacheSpotShadows", "cacheshadow"},
      {"ShadowQuality", "shadow"},
      {"ShadowFilteringQuality", "shadowfilt"},
      {"AmbientOcclusion", "ao"},
      {"AmbientLightingQuality", "ambient"},
      {"SSRQuality", "ssr"},
      {"ReflectionProbeHalfResolution", "probehalf"},
      {"ReflectionProbeRelighting", "proberelight"},
      {"VolumetricQuality", "vol"},
      {"ParticleQuality", "particle"},
      {"Tessellation", "tess"},
      {"WaterCaustics", "caustics"},
      {"WaveWetness", "wetness"},
      {"WeatherGridVolumes", "weather"},
      {"BulletImpacts", "impacts"},
      {"DeferredPhysics", "physics"},
      {"ShaderQuality", "shaderq"},
      {"SubdivisionLevel", "subdiv"},
      {"ModelQuality", "models"},
      {"DXRMode", "dxr"},
      {"WorldMotionBlur", "motionblur"},
      {"DepthOfField", "dof"},
      {"DOFWeaponDisable", "dofdis"},
      {"DepthOfFieldQuality", "dofq"},
      {"SkipIntro", "intro"},
      {"FilmGrain", "grain"},
      {"GPUUploadHeaps", "heaps"},
      {"VRS", "vrs"},
      {"HDR", "hdr"},
      {"CorpseLimit", "corpses"},
      {"CorpsesCullingThreshold", "corpsecull"},
      {"ShowBrass", "brass"},
      {"BloodLimit", "bloodlim"},
      {"MarksEntsPlayerOnly", "marksown"},
      {"PersistentDamageLayer", "persdmg"},
      {"STLodSkip", "stlod"},
      {"StaticSunShadowClipMapResolution", "sunclip"},
      {"SustainabilityPauseRendering", "eco"},
      {"OfflineGameUpdaterUsage", "shaderusage"},
      {"AudioWantedChannelsNumber", "audioch"},
      {"WindowsSonicEnable", "winsonic"},
      {"FOV", "fov"},
      {"GraphicsQuality", "preset"},
      {"DisplayDriverVersion", "driver"},
      {"LastSavedDriveType", "drive"},
  };
  // The two lists run in parallel: the pattern at an index belongs to the row at that index, so
  // both must grow and shrink together.
  const auto table = rule_table();
  const auto& patterns = rule_patterns();
  // Fatal checks, because the code below uses one index across the three lists.
  ASSERT_EQ(table.size(), 70u);
  ASSERT_EQ(patterns.size(), 70u);
  ASSERT_EQ(std::size(keys), 70u);
  // Takes the first pattern in table order that matches the lowered key, so a broad pattern must
  // stand behind the narrower ones it would swallow.
  const auto first_rule = [&](std::string_view key) -> std::string {
    const std::string lower = norvane::ascii_lower(key);
    for (std::size_t i = 0; i < patterns.size(); ++i)
      if (std::regex_search(lower, patterns[i])) return table[i].id;
    return "none";
  };
  // The id check catches a shifted row, the lookup a pattern that took a key meant for a later
  // row.
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    EXPECT_EQ(table[i].id, std::string(keys[i].second)) << i;
    EXPECT_EQ(first_rule(keys[i].first), keys[i].second) << keys[i].first;
  }
  EXPECT_EQ(first_rule("ReflexMode"), "reflex");
  EXPECT_EQ(first_rule("DepthOfFieldQuality"), "dofq");  // not `dof`: its alternatives are anchored
  EXPECT_EQ(first_rule("MaxFpsInMenu"), "none");
  // The worker row has no rating function; its advice comes from worker_advice, which needs the
  // file's range and the processor layout.
  EXPECT_EQ(table[0].rating, nullptr);
  for (std::size_t i = 1; i < table.size(); ++i) EXPECT_NE(table[i].rating, nullptr) << table[i].id;
}

TEST(GameSettingRules, StatusOrder) {
  std::vector<Json> rows = {{{"status", "gray"}, {"n", 0}},  {{"status", "green"}, {"n", 1}},
                            {{"status", "red"}, {"n", 2}},   {{"status", "yellow"}, {"n", 3}},
                            {{"n", 4}},                      {{"status", "red"}, {"n", 5}},
                            {{"status", 1}, {"n", 6}}};
  // The sort must be stable: the reds 2 and 5 keep their order. Yellow 3 and green 1 follow, and
  // the rows without a status word, 4 and 6, end behind gray 0 instead of failing.
  std::stable_sort(rows.begin(), rows.end(), status_order);
  std::vector<int> order;
  for (const Json& r : rows) order.push_back(r["n"].get<int>());
  EXPECT_EQ(order, (std::vector<int>{2, 5, 3, 1, 0, 4, 6}));
}

// ---- Upscaler facts ----------------------------------------------------------------------------------

TEST(UpscalerFacts, FromTheConfigurationMap) {
  // The technique is settled first, the MP key before the general one, and then the mode key of
  // that technique. A known mode gives the scale, 33.3 for Ultra_Performance; otherwise
  // ResolutionMultiplier does, so auto with 90 gives 90.0. DLAA reports full size and ignores a
  // multiplier of 75. A multiplier of 0 counts as 100. A 1 with 400 zeros is too large for a
  // double, and the scale is written as null.
  const struct {
    const char* name;
    Json map;
    const char* want;
  } cases[] = {
      {"nothing", Json::object(), R"({"upscaler":null,"mode":null,"scale":100.0})"},
      {"multiplier", {{"resolutionmultiplier", "75"}}, R"({"upscaler":null,"mode":null,"scale":75.0})"},
      {"multiplier zero", {{"resolutionmultiplier", "0"}}, R"({"upscaler":null,"mode":null,"scale":100.0})"},
      {"dlaa", {{"aatechniquepreferred", "DLSS"}, {"dlssmodemp", "DLAA"}, {"resolutionmultiplier", "75"}},
       R"({"upscaler":"DLSS","mode":"DLAA","scale":100.0})"},
      {"dlss mode", {{"aatechniquepreferred", "DLSS"}, {"dlssperfmodemp", "Ultra_Performance"}},
       R"({"upscaler":"DLSS","mode":"Ultra rendimiento","scale":33.3})"},
      {"mp technique first", {{"aatechniquepreferred", "FSR"}, {"aatechniquepreferredmp", "DLSS"}},
       R"({"upscaler":"DLSS","mode":null,"scale":100.0})"},
      {"dlss unknown mode", {{"aatechniquepreferred", "DLSS"}, {"dlssperfmodemp", "auto"}, {"resolutionmultiplier", 90}},
       R"({"upscaler":"DLSS","mode":null,"scale":90.0})"},
      {"fsr", {{"aatechniquepreferred", "FSR"}, {"amdsuperresolution2quality", "balanced"}},
       R"({"upscaler":"FSR","mode":"Equilibrado","scale":58.0})"},
      {"fidelityfx", {{"amdfidelityfx", "FSR 3"}, {"amdsuperresolution2quality", "Quality"}},
       R"({"upscaler":"FSR","mode":"Calidad","scale":66.7})"},
      {"xess", {{"aatechniquepreferred", "XeSS"}, {"xessquality", "ultra quality plus"}},
       R"({"upscaler":"XeSS","mode":"Ultra calidad+","scale":85.0})"},
      {"dlss before fsr", {{"aatechniquepreferred", "DLSS/FSR"}}, R"({"upscaler":"DLSS","mode":null,"scale":100.0})"},
      {"huge multiplier", {{"resolutionmultiplier", "1" + std::string(400, '0')}},
       R"({"upscaler":null,"mode":null,"scale":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(norvane::dump_compact(upscaler_from_config(c.map)), c.want) << c.name;
  EXPECT_EQ(mode_render_percent("balanced"), 58.0);
  // DLAA has no share here, though the facts above report 100.0 for it.
  EXPECT_EQ(mode_render_percent("dlaa"), std::nullopt);
}

// ---- RendererWorkerCount ------------------------------------------------------------------------------

TEST(RenderWorkerAdvice, AdviceFromTheTopology) {
  // With eight equal cores one stays free, so 7 is advised and 6 to 8 accepted. Hybrid processors
  // use their P-cores in full, 6 of 6 with 5 accepted, and two CCDs of eight give 8 with 6
  // accepted. Hybrid outweighs CCDs. Without a core count the threads are used, halved with SMT:
  // 16 become 8, then 7. 2.9 cores are cut to 2, then 1. The results are held between 1 and the
  // file's maximum, where a maximum of 0 acts as 1.
  const struct {
    const char* name;
    Json topo;
    long long file_max;
    const char* kind;
    long long rec, lo, hi;
  } cases[] = {
      {"one CCD of 8", {{"fast_cores", 8}}, 16, "same", 7, 6, 8},
      {"hybrid, 6 P-cores", {{"fast_cores", 6}, {"hybrid", true}}, 16, "hybrid", 6, 5, 6},
      {"two CCDs of 8", {{"fast_cores", 8}, {"ccds", 2}}, 16, "ccd", 8, 6, 8},
      {"hybrid wins over CCDs", {{"fast_cores", 8}, {"ccds", 2}, {"hybrid", 1}}, 16, "hybrid", 8, 7, 8},
      {"threads halved with SMT", {{"fast_threads", 16}, {"smt", true}}, 16, "same", 7, 6, 8},
      {"threads without SMT", {{"fast_threads", 6}}, 16, "same", 5, 4, 6},
      {"file maximum 6", {{"fast_cores", 8}}, 6, "same", 6, 6, 6},
      {"file maximum 0", {{"fast_cores", 8}}, 0, "same", 1, 1, 1},
      {"one core", {{"fast_cores", 1}}, 16, "same", 1, 1, 1},
      {"fraction of cores", {{"fast_cores", 2.9}}, 16, "same", 1, 1, 2},
  };
  for (const auto& c : cases) {
    const auto a = rwc_advice(c.topo, c.file_max);
    ASSERT_TRUE(a) << c.name;
    EXPECT_EQ(a->kind, c.kind) << c.name;
    EXPECT_EQ((std::vector<long long>{a->rec, a->ok_lo, a->ok_hi}), (std::vector<long long>{c.rec, c.lo, c.hi}))
        << c.name;
  }
  // No advice comes from a layout that is not an object, or from zero cores with the thread count
  // given as text.
  EXPECT_FALSE(rwc_advice(Json::array(), 16));
  EXPECT_FALSE(rwc_advice(Json{{"fast_cores", 0}, {"fast_threads", "8"}}, 16));
}

// Builds an entry of the shape the worker advice reads. The default range, 0 to 16, makes 16 the
// file's maximum.
Json worker_setting(const std::string& value, Json range = Json::array({0.0, 16.0})) {
  return Json{{"key", "RendererWorkerCount"}, {"idx", "0"},           {"uid", "RendererWorkerCount"},
              {"value", value},              {"desc", ""},            {"options", nullptr},
              {"range", std::move(range)}};
}

TEST(RenderWorkerAdvice, RatingOfTheFileValue) {
  const Json ctx = {{"topo", {{"fast_cores", 8}}}};
  // Nothing stands between "Tu CPU:" and its full stop because the layout gives fast_cores and not
  // cores, which the summary needs.
  const std::string base =
      "Tu CPU: . Núcleos físicos: 8. El juego reparte cada cuadro entre los hilos de render y espera al más lento: se "
      "cuenta un hilo por núcleo físico (dos en el mismo núcleo con Hyper-Threading/SMT se estorban) y se deja un "
      "núcleo libre para el hilo principal del juego y Windows. Recomendado: 7 (correcto de 6 a 8).";
  const std::string suffix = " Optimizar lo cambia a 7.";
  // The ladder around 7 with 6 to 8 accepted: 0 means automatic and is yellow, 8 is accepted yet
  // yellow because it is not the advised number, 5 leaves cores unused, 12 exceeds the physical
  // cores and is red, and 20 also exceeds the file's maximum. The closing sentence about Optimizar
  // goes with the yellow and red rows; 7 needs no change and a word cannot be compared.
  const struct {
    const char* value;
    const char* status;
    std::string detail;
  } cases[] = {
      {"7", "green", base},
      {"0", "yellow", base + " Ahora está en automático (el juego decide cuántos usa)." + suffix},
      {"8", "yellow", base + " Con 8 está dentro de lo correcto, pero el recomendado es 7." + suffix},
      {"5", "yellow",
       base + " Con 5 sobran núcleos sin usar para el render: el CPU puede limitar los FPS." + suffix},
      {"12", "red",
       base + " Con 12 hay más hilos de render que núcleos físicos: comparten núcleo (Hyper-Threading/SMT) y le quitan "
              "tiempo al hilo principal del juego, lo que causa tirones y baja el 1% low." +
           suffix},
      {"20", "red", base + " 20 supera el máximo que acepta el juego (16)." + suffix},
      {"auto", "gray", base},
  };
  for (const auto& c : cases) {
    const Json w = worker_advice(worker_setting(c.value), ctx);
    EXPECT_EQ(w["status"], c.status) << c.value;
    EXPECT_EQ(w["detail"], c.detail) << c.value;
    EXPECT_EQ(w["rec"], "7 (tus 8 núcleos físicos menos 1)");
  }
  const Json w = worker_advice(worker_setting("7"), ctx);
  // The whole result is compared as text, so an added key or another key order fails here.
  EXPECT_EQ(norvane::dump_compact(w),
            norvane::dump_compact(Json{{"key", "RendererWorkerCount"},
                                       {"value", "7"},
                                       {"status", "green"},
                                       {"rec", "7 (tus 8 núcleos físicos menos 1)"},
                                       {"detail", base},
                                       {"ok_lo", 6},
                                       {"ok_hi", 8},
                                       {"why_short", "Un hilo de render por núcleo físico, y uno libre para el hilo "
                                                     "principal del juego y Windows."}}));
}

TEST(RenderWorkerAdvice, FileMaximumAndKinds) {
  // The file caps the advice: the range sentence has one number and the cap is named.
  Json w = worker_advice(worker_setting("6", Json::array({0.0, 6.0})), Json{{"topo", {{"fast_cores", 8}}}});
  EXPECT_EQ(w["status"], "green");
  EXPECT_TRUE(w["detail"].get<std::string>().ends_with(" Recomendado: 6. El juego acepta como máximo 6."));
  // Eight cores would give 7 with 6 to 8 accepted; the file's maximum of 6 presses the three
  // numbers down to 6.
  EXPECT_EQ(w["ok_lo"], 6);
  EXPECT_EQ(w["ok_hi"], 6);

  // A maximum of 0 rates against 16 while the acceptable range follows a maximum of 1.
  w = worker_advice(worker_setting("7", Json::array({0.0, 0.0})), Json{{"topo", {{"fast_cores", 8}}}});
  EXPECT_EQ(w["status"], "green");
  EXPECT_EQ(w["ok_lo"], 1);
  EXPECT_EQ(w["ok_hi"], 1);

  // The same eight cores lead to 8 instead of 7 when there are two CCDs. ccd_kind changes the
  // wording, and note is placed in the text right after the summary, which is empty here.
  w = worker_advice(worker_setting("8"), Json{{"topo", {{"fast_cores", 8}, {"ccds", 2}, {"ccd_kind", "x3d"},
                                                         {"note", "X3D detectado."}}}});
  EXPECT_EQ(w["rec"], "8 (tus 8 núcleos del CCD con caché 3D)");
  EXPECT_TRUE(w["detail"].get<std::string>().starts_with("Tu CPU: . X3D detectado. Núcleos del CCD con caché 3D: 8."));
  EXPECT_EQ(w["why_short"], "Un hilo de render por núcleo del CCD con caché 3D: cruzar al otro CCD agrega latencia.");

  // 7 is red here, though it is the advised number for eight equal cores: it exceeds the six
  // P-cores, and the text speaks of P-cores instead of physical cores.
  w = worker_advice(worker_setting("7"), Json{{"topo", {{"fast_cores", 6}, {"hybrid", true}}}});
  EXPECT_EQ(w["rec"], "6 (tus 6 P-cores)");
  EXPECT_EQ(w["status"], "red");
  EXPECT_TRUE(w["detail"].get<std::string>().find("Con 7 hay más hilos de render que P-cores") != std::string::npos);

  // No topology: only the file's maximum is known.
  w = worker_advice(worker_setting("7"), Json::object());
  // ok_lo, ok_hi and why_short are missing in this form, so whoever reads the result must not
  // count on them.
  EXPECT_EQ(norvane::dump_compact(w),
            norvane::dump_compact(Json{{"key", "RendererWorkerCount"},
                                       {"value", "7"},
                                       {"status", "gray"},
                                       {"rec", "Hasta 16 (máximo del archivo)"},
                                       {"detail", "No pude leer la topología de tu CPU. "}}));
}

// ---- The analysis ---------------------------------------------------------------------------------------

struct NoProcesses final : norvane::ProcessSystem {
  // No process is running in this machine, so a game open on the real one cannot influence which
  // file is chosen.
  std::vector<norvane::ProcessInfo> list_nt(std::optional<std::uint32_t>, norvane::ProcessCounters) override { return {}; }
  std::optional<std::string> image_path(std::uint32_t) override { return std::nullopt; }
};

// A scratch machine with no settings files but those a test writes into its one "players" folder.
class GameAnalysis : public ::testing::Test {
 protected:
  void SetUp() override {
    // The machine comes first because the folders below are built from its root.
    machine_.emplace(processes_);
    const std::string local = join_path(machine_->root(), "local");
    // The players folder lies under this LOCALAPPDATA, which is where the search meets the test's
    // files; the home folder is named but not created here.
    norvane::testing::set_env("LOCALAPPDATA", local.c_str());
    norvane::testing::set_env("USERPROFILE", join_path(machine_->root(), "home").c_str());
    players_ = join_path(join_path(join_path(local, "Activision"), "Call of Duty"), "players");
    std::filesystem::create_directories(norvane::native_path(players_));
  }
  // Ends the machine while processes_, which it was given, still exists.
  void TearDown() override { machine_.reset(); }
  std::string make_file(const std::string& name, const std::string& text, int secs = 0) {
    return testing::make_game_file(players_, name, secs, text);
  }
  // Writes to one fixed name, so a second call in a test replaces the first file, and names that
  // file in the settings so that the search by age does not matter.
  Json analyze(const std::string& text, const Json& ctx) {
    return analyze_game_config(Json{{"game_config_file", make_file("s.1.txt", text)}}, ctx);
  }
  // Gives the first row of the rule, or null. The pointer reaches into doc and is no longer valid
  // once doc is assigned again.
  static const Json* row_of(const Json& doc, std::string_view rule) {
    for (const Json& r : doc["checks"])
      if (r["rule"] == rule) return &r;
    return nullptr;
  }
  // The number is the moment make_game_file counts its seconds from, so a file made with secs 60
  // shows the minute after it. The document gives local time, hence the same conversion here.
  static std::string local_time(int secs) {
    return norvane::format_local_time(1'704'067'200.0 + secs, "%Y-%m-%d %H:%M");
  }

  NoProcesses processes_;
  std::optional<testing::ScratchGameMachine> machine_;
  std::string players_;
};

TEST_F(GameAnalysis, NoCandidateGivesTheShortDocument) {
  // Settings that are not an object and an empty game name lead to the same document as no
  // settings. It lacks mtime and the fps_cap keys, which appear once a file was read.
  for (const Json& settings : {Json::object(), Json("not an object"), Json{{"_cfg_game_name", ""}}}) {
    EXPECT_EQ(norvane::dump_compact(analyze_game_config(settings, Json{{"max_hz", 144}})),
              R"({"path":null,"game":"","files":[],"entries":[],"checks":[],"worker":null,"snapshot":{},)"
              R"("render":null,"facts":{}})");
  }
  // A strict preference nothing satisfies chooses nothing, yet lists the files; the game's name
  // is echoed.
  make_file("s.1.txt", "A = 1\n", 60);
  const Json doc = analyze_game_config(
      Json{{"_cfg_prefer", "zz"}, {"_cfg_strict", true}, {"_cfg_game_name", "Black Ops 7"}}, Json::object());
  EXPECT_EQ(doc["path"], nullptr);
  EXPECT_EQ(doc["game"], "Black Ops 7");
  ASSERT_EQ(doc["files"].size(), 1u);
  EXPECT_EQ(norvane::dump_compact(doc["files"][0]),
            norvane::dump_compact(Json{{"name", "s.1.txt"}, {"path", join_path(players_, "s.1.txt")}, {"mtime", local_time(60)}}));
}

TEST_F(GameAnalysis, FilesAreCutToTwelveNewestFirst) {
  // Files are a minute apart, with s.14 the newest. Twelve of fifteen stay, so the last one listed
  // is s.3, and s.0 to s.2 fall away; an order by name would give a different list.
  for (int i = 0; i < 15; ++i) make_file("s." + std::to_string(i) + ".txt", "A = 1\n", i * 60);
  const Json doc = analyze_game_config(Json::object(), Json::object());
  EXPECT_EQ(doc["path"], join_path(players_, "s.14.txt"));
  ASSERT_EQ(doc["files"].size(), 12u);
  EXPECT_EQ(doc["files"][0]["name"], "s.14.txt");
  EXPECT_EQ(doc["files"][11]["name"], "s.3.txt");
  EXPECT_EQ(doc["mtime"], local_time(14 * 60));
}

TEST_F(GameAnalysis, ParseErrorLandsInTheDocument) {
  // The range comment behind a value is parsed too: 1.2.3 is not a number, and the error text
  // lands in the document instead of leaving the function. What depends on the entries stays away
  // or null.
  const std::string path = make_file("s.1.txt", "RenderScale = 1 // 1.2.3 to 2\n");
  const Json doc = analyze_game_config(Json{{"game_config_file", path}}, Json::object());
  EXPECT_EQ(doc["error"], "could not convert string to float: '1.2.3'");
  EXPECT_FALSE(doc.contains("fps_cap"));
  EXPECT_FALSE(doc.contains("mtime"));
  EXPECT_EQ(doc["render"], nullptr);
}

TEST_F(GameAnalysis, FrameRateCapAndHints) {
  // The cap switched off: no cap and no limit hints, but V-Sync hints still.
  Json doc = analyze("CapFps = off\nMaxFpsInGame = 144\nVSync = 50%\n", Json{{"max_hz", 144}});
  EXPECT_EQ(doc["fps_cap"], nullptr);
  // 50% of the 144 Hz monitor gives 72. The 144 of MaxFpsInGame is absent because CapFps is off.
  EXPECT_EQ(norvane::dump_compact(doc["fps_cap_hints"]), R"([{"fps":72.0,"src":"el V-Sync del juego"}])");
  const Json* fps = row_of(doc, "fps");
  ASSERT_TRUE(fps);
  EXPECT_EQ((*fps)["capped"], false);
  EXPECT_EQ((*fps)["cap_fps"], nullptr);

  // A unit behind the number does not hinder reading it as 144. VSyncInMenu at 100% gives the
  // monitor's full 144 as a hint, while VSync = On names no share and gives none.
  doc = analyze("MaxFpsInGame = 144 fps\nVSyncInMenu = 100%\nVSync = On\n", Json{{"max_hz", 144}});
  EXPECT_EQ(doc["fps_cap"], 144.0);
  EXPECT_EQ(norvane::dump_compact(doc["fps_cap_hints"]),
            R"([{"fps":144.0,"src":"el límite de FPS en partida del juego"},)"
            R"({"fps":144.0,"src":"el V-Sync del menú del juego"}])");
  // Looked up again, because the assignment to doc ended the rows the old pointer led to.
  fps = row_of(doc, "fps");
  ASSERT_TRUE(fps);
  EXPECT_EQ((*fps)["capped"], true);
  EXPECT_EQ((*fps)["cap_fps"], 144.0);

  // The menu's and the background's limits are hints but not the cap; "FrameRateLimit" is the cap
  // without a hint.
  doc = analyze("MaxFpsInGame = 0\nMaxFpsInMenu = 60\nMaxFpsOutOfFocus = 30\nFrameRateLimit = 90\nVSync = 100\n",
                Json::object());
  // MaxFpsInGame at 0 sets no limit, so FrameRateLimit with 90 becomes the cap. VSync = 100 gives
  // no hint here, where the monitor's rate is unknown too.
  EXPECT_EQ(doc["fps_cap"], 90.0);
  EXPECT_EQ(norvane::dump_compact(doc["fps_cap_hints"]),
            R"([{"fps":60.0,"src":"el límite de FPS del menú del juego"},)"
            R"({"fps":30.0,"src":"el límite de FPS del juego cuando no está en primer plano"}])");
  // Keys are given in lower case here, and the menu's limit is turned away although it limits
  // frames as well.
  EXPECT_TRUE(is_frame_rate_limit_key("customframeratelimit"));
  EXPECT_FALSE(is_frame_rate_limit_key("maxfpsinmenu"));
}

// The checks list shows each file value and its recommendation as the player reads them, in the
// rows themselves, so no page has to read the file's tokens; the English reply says them in
// English. The raw values stay for what writes the file.
TEST_F(GameAnalysis, RowsSayTheFileValuesInWordsInBothLanguages) {
  const Json doc = analyze(
      "VSync = Enabled\nDLSSFrameGeneration = true\nVideoMemoryScale = 0.950000\n"
      "TextureFilter = TEXTURE_FILTER_ANISO16X\nRefreshRate = 60.000000\nDepthOfField = Both\nFilmGrain = 1\n",
      Json{{"max_hz", 144}});
  struct Want {
    const char* rule;
    const char* raw;
    const char* value_es;
    const char* rec_es;
    const char* value_en;
    const char* rec_en;
  };
  // Words are translated, numbers are put into shape: 0.950000 becomes 95 % and 60.000000 becomes
  // 60, the same in both languages. The 1 of FilmGrain is shown as Activado, and DepthOfField
  // keeps a word of its own, Ambos, rather than a plain on.
  const Want want[] = {
      {"vsync", "Enabled", "Activado", "Desactivado", "On", "Off"},
      {"framegen", "true", "Activado", "Desactivado", "On", "Off"},
      {"vram", "0.950000", "95 %", "70–90 %", "95 %", "70–90 %"},
      {"texfilter", "TEXTURE_FILTER_ANISO16X", "Anisotrópico 16x", "Anisotrópico 8x–16x", "Anisotropic 16x",
       "Anisotropic 8x–16x"},
      {"refresh", "60.000000", "60", "La máxima del monitor", "60", "The monitor's maximum"},
      {"dof", "Both", "Ambos", "Desactivado", "Both", "Off"},
      {"grain", "1", "Activado", "Desactivado", "On", "Off"},
  };
  for (const Want& w : want) {
    SCOPED_TRACE(w.rule);
    const Json* row = row_of(doc, w.rule);
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)["value"], w.raw);
    EXPECT_EQ((*row)["value_text"], w.value_es);
    EXPECT_EQ((*row)["rec_text"], w.rec_es);
    // The English texts come from translating the finished Spanish row, so a new wording in a rule
    // needs its translation as well.
    const Json english = translate_json_value(*row);
    EXPECT_EQ(english["value_text"], w.value_en);
    EXPECT_EQ(english["rec_text"], w.rec_en);
  }
  // The file's own list of settings says each in words too, for the report.
  for (const Json& e : doc["entries"]) {
    if (e["key"] == "VideoMemoryScale") {
      EXPECT_EQ(e["value_text"], "95 %");
    }
  }
}

TEST_F(GameAnalysis, RowsSnapshotRenderAndFacts) {
  // max_hz serves the limit row, vendor the DLSS row and topo the worker advice.
  const Json ctx = {{"max_hz", 144}, {"vendor", "nvidia"}, {"topo", {{"fast_cores", 8}}}};
  const Json doc = analyze(
      "// Render threads\nRendererWorkerCount = 7 // 0 to 16\n"
      "GPUName = RTX 4070\nMonitor = \nAATechniquePreferred = DLSS\nDLSSPerfModeMP = Quality\n"
      "DLSSModel = Transformer\nShadowQuality@0 = High\nShadowQuality = Low\nMaxFpsInGame = 141\n"
      "FilmGrain = 0\nSomethingElse = 3\n",
      ctx);
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  // The keys and their order are checked together; mtime and the two cap keys stand last and are
  // the ones missing when no file could be read.
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "game", "files", "entries", "checks", "worker", "snapshot", "render",
                                            "facts", "mtime", "fps_cap", "fps_cap_hints"}));
  EXPECT_EQ(norvane::dump_compact(doc["render"]), R"({"upscaler":"DLSS","mode":"Calidad","scale":66.7})");
  // Monitor has no value in the file and is left out of the facts, yet it still counts among the
  // eleven entries.
  EXPECT_EQ(norvane::dump_compact(doc["facts"]), R"({"gpuname":"RTX 4070"})");
  EXPECT_EQ(doc["entries"].size(), 11u);
  EXPECT_EQ(doc["worker"]["status"], "green");
  EXPECT_EQ(doc["worker"]["key"], "RendererWorkerCount");

  std::vector<std::string> order;
  // Eleven entries give seven rows: the worker has its own place in the document, GPUName and
  // Monitor are facts, and no rule claims SomethingElse.
  for (const Json& r : doc["checks"]) order.push_back(r["rule"].get<std::string>() + ":" + r["status"].get<std::string>());
  // Red and yellow first, then green, then gray; within a status the table's order.
  EXPECT_EQ(order, (std::vector<std::string>{"upmode:yellow", "shadow:yellow", "fps:green", "aatech:green",
                                             "shadow:green", "grain:green", "dlssmodel:gray"}));

  const Json* model = row_of(doc, "dlssmodel");
  ASSERT_TRUE(model);
  EXPECT_EQ((*model)["detail"],
            "CNN cuesta menos a la tarjeta que Transformer: más FPS y menos latencia, con la imagen un poco menos "
            "nítida. Opcional: si quieres, cámbialo a mano en el juego; OPTIMIZAR no lo toca.  [clave: DLSSModel]");
  // The detail is taken from the row itself, since it was compared just before; the rest is
  // compared whole, key order included. The id is cfg_ and the key as the file writes it.
  EXPECT_EQ(norvane::dump_compact(*model),
            norvane::dump_compact(Json{{"id", "cfg_DLSSModel"},
                                       {"rule", "dlssmodel"},
                                       {"cat", "Configuración gráfica de KQ (archivo)"},
                                       {"name", "Modelo de DLSS"},
                                       {"status", "gray"},
                                       {"value", "Transformer"},
                                       {"rec", "CNN"},
                                       {"value_text", "Transformer"},
                                       {"rec_text", "CNN"},
                                       {"detail", (*model)["detail"]},
                                       {"action", nullptr},
                                       {"desc", ""},
                                       {"options", nullptr}}));
  // The upscaler is known, so the grain row's explanation and the key make the detail; a row
  // without explanation or text keeps only the key.
  EXPECT_EQ(row_of(doc, "grain")->at("detail"), "Ruido visual que reduce la nitidez.  [clave: FilmGrain]");
  EXPECT_EQ(row_of(doc, "fps")->at("detail"),
            "Justo bajo tus 144 Hz: ideal con G-SYNC/FreeSync (sin tearing ni latencia de V-Sync).  [clave: MaxFpsInGame]");

  // A key written twice: both rows are named by their uid, the map keeps the first value.
  EXPECT_EQ(norvane::dump_compact(doc["snapshot"]),
            R"x({"Hilos de render (RendererWorkerCount)":"7","Límite de FPS en partida":"141",)x"
            R"x("Técnica de escalado / AA":"DLSS","Modo de DLSS":"Quality","Modelo de DLSS":"Transformer",)x"
            R"x("Sombras · ShadowQuality":"Low","Grano de película":"0"})x");
}

// NvidiaReflex and AMDAntiLag each belong to one maker. With amd the first is dropped, with an
// empty vendor both stay, and NVIDIA in capitals equals neither maker's name, so both are dropped.
TEST_F(GameAnalysis, VendorFilterDropsClaimedSettings) {
  const std::string text = "NvidiaReflex = Enabled\nAMDAntiLag = 1\n";
  Json doc = analyze(text, Json{{"vendor", "amd"}});
  ASSERT_EQ(doc["checks"].size(), 1u);
  EXPECT_EQ(doc["checks"][0]["rule"], "antilag");
  doc = analyze(text, Json{{"vendor", ""}});  // not truthy: no filter
  EXPECT_EQ(doc["checks"].size(), 2u);
  doc = analyze(text, Json{{"vendor", "NVIDIA"}});  // compared exactly
  EXPECT_EQ(doc["checks"].size(), 0u);
}

TEST_F(GameAnalysis, TheBackendsAnalyserIsThisAnalysis) {
  AppContext app = make_app_context();
  // Attaching is the step that installs the analyser; game_config_context then goes through it
  // with app_config as settings and info.gc_ctx of the review as context.
  attach_gameanalysis(app);
  auto state = std::make_shared<BackendState>();
  state->app_config = Json{{"game_config_file", make_file("s.1.txt", "MaxFpsInGame = 60\n")}};
  state->review = Json{{"info", {{"gc_ctx", {{"max_hz", 144}}}}}};
  const auto doc = game_config_context(*state);
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["fps_cap"], 60.0);
  EXPECT_EQ((*doc)["checks"][0]["status"], "yellow");
}

}  // namespace
}  // namespace tervalune

namespace tervalune {
namespace TVN_TEST_NS {

TEST(RenderWorkerAdvice, DetailNamesTheProcessorLayout) {
  // cores, threads and ccds feed the summary, while fast_cores feeds the advice; the 8 cores per
  // CCD in the text are 16 / 2.
  const Json topo = {{"cores", 16}, {"threads", 32}, {"hybrid", false}, {"ccds", 2}, {"fast_cores", 8}};
  const Json w = worker_advice(worker_setting("7"), Json{{"topo", topo}});
  EXPECT_TRUE(w["detail"].get<std::string>().starts_with("Tu CPU: 16 núcleos físicos · 32 hilos · 2 CCD de 8 núcleos. "))
      << w["detail"];
}

TEST(CpuTopologySummary, Lines) {
  // The share per CCD appears for two CCDs, 16 / 2 = 8, but not for ccds given as 2.0 or for 3
  // CCDs on 8 cores. A hybrid processor lists its P-cores and E-cores instead. Null threads print
  // as None and 32.0 keeps its decimal, as Python would write them, whereas cores must be a JSON
  // integer above 0 or the summary is empty.
  const struct {
    Json topology;
    const char* text;
  } cases[] = {
      {Json{{"cores", 16}, {"threads", 32}, {"hybrid", false}, {"ccds", 2}},
       "16 núcleos físicos · 32 hilos · 2 CCD de 8 núcleos"},
      {Json{{"cores", 24}, {"threads", 32}, {"p_cores", 8}, {"e_cores", 16}, {"p_threads", 16}, {"hybrid", true},
            {"ccds", 1}},
       "24 núcleos físicos (8 P-cores + 16 E-cores) · 32 hilos (16 en P-cores)"},
      {Json{{"cores", 8}, {"threads", nullptr}, {"ccds", 3}}, "8 núcleos físicos · None hilos"},
      {Json{{"cores", 16}, {"threads", 32.0}, {"ccds", 2.0}}, "16 núcleos físicos · 32.0 hilos"},
      {Json{{"cores", 0}, {"threads", 32}}, ""},
      {Json{{"cores", nullptr}}, ""},
      {Json{{"cores", 8.0}}, ""},
      {Json::array(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cpu_topology_summary(c.topology), c.text) << c.topology;
}

}  // namespace
}  // namespace tervalune
