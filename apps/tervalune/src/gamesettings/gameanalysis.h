// The analysis of the game's settings file: the rating functions, the 70-rule table that maps
// setting keys to them, the upscaler facts, the RendererWorkerCount advice, and the analysis
// document that the check list, the optimisation, the matches and the report read.
// Reads the chosen file but never writes it; keeps no state between calls apart from the compiled
// key patterns.
#pragma once

#include <functional>
#include <optional>
#include <regex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gamesettings/gameconfig.h"
#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

// ---- Ratings ---------------------------------------------------------------------------------------

// A rating: "green" (as recommended), "yellow" (worth changing), "red" (clearly harmful) or "gray"
// (informative), and a Spanish sentence, empty when there is nothing to say.
struct SettingRating {
  std::string status;
  std::string text;
  friend bool operator==(const SettingRating&, const SettingRating&) = default;
};

// A rating function takes the value as written in the file and the rating context (an object with
// `cfg`, `max_hz`, `vendor`, `vram_gb`, `vram_peak_pct`, `win_flip`, `upscaler`; a missing member
// or a context that is not an object reads as absent). None fails.
using RatingFn = SettingRating (*)(std::string_view value, const Json& ctx);

SettingRating rate_on_is_good(std::string_view value, const Json& ctx);
SettingRating rate_off_is_good(std::string_view value, const Json& ctx);
SettingRating rate_low_is_good(std::string_view value, const Json& ctx);
SettingRating rate_informative(std::string_view value, const Json& ctx);
SettingRating rate_corpse_culling(std::string_view value, const Json& ctx);
SettingRating rate_stlod_skip(std::string_view value, const Json& ctx);
SettingRating rate_sun_clipmap(std::string_view value, const Json& ctx);
SettingRating rate_shader_preload_speed(std::string_view value, const Json& ctx);
SettingRating rate_probe_relighting(std::string_view value, const Json& ctx);
SettingRating rate_reflex(std::string_view value, const Json& ctx);
SettingRating rate_frame_generation(std::string_view value, const Json& ctx);
SettingRating rate_display_mode(std::string_view value, const Json& ctx);
SettingRating rate_refresh_rate(std::string_view value, const Json& ctx);
SettingRating rate_fps_limit(std::string_view value, const Json& ctx);
SettingRating rate_upscaler_technique(std::string_view value, const Json& ctx);
SettingRating describe_upscaler_mode(std::string_view value, const Json& ctx);
// Asks the DLSS advisor for the mode it recommends for this PC.
SettingRating rate_upscaler_mode(std::string_view value, const Json& ctx);
// The DLSS advisor's quality-mode limit from the last measured match, nothing without one or
// while its cell is empty.
std::optional<std::string> recommended_upscaler_mode();
// The same with the advisor's recommendation given (nothing: no recommendation).
SettingRating rate_upscaler_mode_with(std::string_view value, const std::optional<std::string>& recommended);
SettingRating rate_dlss_model(std::string_view value, const Json& ctx);
SettingRating rate_fidelityfx(std::string_view value, const Json& ctx);
SettingRating rate_render_scale(std::string_view value, const Json& ctx);
SettingRating rate_vram_target(std::string_view value, const Json& ctx);
SettingRating rate_texture_quality(std::string_view value, const Json& ctx);
SettingRating rate_texture_filter(std::string_view value, const Json& ctx);
SettingRating rate_motion_blur(std::string_view value, const Json& ctx);
SettingRating rate_upload_heaps(std::string_view value, const Json& ctx);
SettingRating rate_corpse_limit(std::string_view value, const Json& ctx);
SettingRating rate_audio_channels(std::string_view value, const Json& ctx);
SettingRating rate_driver_version(std::string_view value, const Json& ctx);
SettingRating rate_drive_type(std::string_view value, const Json& ctx);

// "green" when the normalised value begins with an off or low word ("off", "disabled", "false",
// "none", "very low", "verylow", "lowest", "low", "minimum", "min") or reads as the number 0.
std::string low_setting_status(std::string_view value);
// The internal render resolution of an upscaler mode (normalised name) in percent of the output.
std::optional<double> mode_render_percent(std::string_view normalised_mode);
// A number as the C library's "%g" writes it (six significant digits), the same on every target.
std::string format_general(double v);

// ---- The rule table ----------------------------------------------------------------------------------

struct GameConfigRule {
  const char* id;
  const char* pattern;      // searched in the lower-cased key
  const char* label;
  const char* recommended;  // may be empty
  const char* explanation;  // may be empty
  const char* vendor;       // "nvidia", "amd", "intel", or nullptr for any
  RatingFn rating;          // nullptr only for "worker", which the analysis rates itself
};

// The 70 rules in the order the analysis tries them.
std::span<const GameConfigRule> rule_table();
// The rules' key patterns, compiled once for the life of the process, in table order; each is
// searched anywhere in the lower-cased key.
const std::vector<std::regex>& rule_patterns();
// Ratings or rows sorted by `status`: "red", "yellow", "green", "gray", then anything else.
bool status_order(const Json& a, const Json& b);

// ---- Upscaler facts ----------------------------------------------------------------------------------

// {upscaler, mode, scale} from the configuration map (lower-cased key → value): "DLSS", "FSR",
// "XeSS" or null; the Spanish label of the quality mode or null; the render scale in percent.
Json upscaler_from_config(const Json& config_map);

// ---- RendererWorkerCount ------------------------------------------------------------------------------

// The processor's one line beside the advice (and in the check list's CPU row), from a
// `CpuTopology` object: "16 núcleos físicos · 32 hilos · 2 CCD de 8 núcleos"; "" when `cores` is
// not a non-zero integer.
std::string cpu_topology_summary(const Json& topology);

struct RwcAdvice {
  std::string kind;  // "hybrid", "same" or "ccd"
  long long fast = 1;
  long long rec = 1;
  long long ok_lo = 1;
  long long ok_hi = 1;
};
// The advice for a CPU topology and the file's maximum; nothing when the topology tells no core
// count.
std::optional<RwcAdvice> rwc_advice(const Json& topology, long long file_max);
// The analysis's `worker` object for one RendererWorkerCount setting: {key, value, status, rec,
// detail} and, when a topology is known, {ok_lo, ok_hi, why_short}.
Json worker_advice(const GameConfigSetting& setting, const Json& rating_ctx);

// ---- The analysis ---------------------------------------------------------------------------------------

// The analysis document of the chosen settings file, from a copy of the configuration (its
// `game_config_file` and `_cfg_*` hints) and the review's `gc_ctx`. Never fails: read and parse
// errors land in `error`.
Json analyze_game_config(const Json& settings, const Json& context);
// Whether a lower-cased key is the game's frame-rate limit.
bool is_frame_rate_limit_key(std::string_view lower_key);

// Installs the analysis as the backend's game-configuration analyser.
struct AppContext;
void attach_gameanalysis(AppContext& app);

// What the game settings ask of the DLSS advisor above them. Its attach fills the cell at start
// (the start test checks it is not left empty); an empty cell reads as switched off: no limit.
struct GameSettingsNeighbours {
  // The quality-mode limit ("Balanced", …) from the last measured match, nothing without one.
  std::function<std::optional<std::string>()> upscaler_mode_limit;
  // Every cell by name, for the start test that finds one left empty; a new cell is listed here.
  template <class F>
  void visit_cells(F&& f) const {
    f("upscaler_mode_limit", upscaler_mode_limit);
  }
};
static_assert(sizeof(GameSettingsNeighbours) == 1 * sizeof(std::function<void()>),
              "a new cell of GameSettingsNeighbours is listed in visit_cells");
GameSettingsNeighbours& game_settings_neighbours();

}  // namespace tervalune
