// Capture verdict: the plain-language judgement of one saved recording (how smooth it ran, what
// limited it, what went wrong and what went well), recomputed by the capture route on every
// request. Reads only the record it is given: no files, no locks, no shared state. Its texts are
// Spanish; an English reply is translated at the router like any other.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

// ---- findings and their order ----------------------------------------------------------------

// What the verdict's sections collect: findings (`VerdictItem` objects, in order of creation) and
// the positive observations (texts).
struct VerdictFindings {
  Json findings = Json::array();
  std::vector<std::string> good;
};

// Appends one `VerdictItem` {level, area, title, detail, causes, fixes, sure}.
void verdict_item(VerdictFindings& into, std::string_view level, std::string_view area, std::string title,
                  std::string detail, std::vector<std::string> causes, std::vector<std::string> fixes, bool sure);

// (rank, not sure) of an item: rank 0 for "red", 1 "yellow", 2 "green", 3 "gray", 9 for any other
// or missing level; not sure unless `sure` is the boolean true.
std::pair<int, bool> level_sure_key(const Json& item);
// The findings in the finding order: by rank, sure ones first, ties in order of creation.
Json order_findings(Json findings);

// ---- what the sections read --------------------------------------------------------------------

// The record read once: every member the sections look at, missing ones as their empty values.
struct VerdictContext {
  explicit VerdictContext(const Json& whole_record) : record(whole_record) {}
  const Json& record;  // the capture itself (an empty object when it was not one)
  Json stats = Json::object();
  std::vector<double> ft;
  std::vector<std::optional<double>> gb, cb, cw, il;
  Json sensor_stats;  // null when missing
  Json ctx = Json::object();
  Json game_settings = Json::object();
  Json sensors = Json::array();
  Json events = Json::array();
  std::optional<double> hz;
  bool hz_ok = false;
  double vram_total = 0;
  bool has_vram_total = false;
  std::optional<Json> reflex, antilag, framegen_setting, vsync, tex_streaming, shader_preload;
  bool reflex_on = false, reflex_boost = false, vsync_on = false, nvidia = false;
  std::string latency_tip;
  bool boost_ok = true;
};

VerdictContext read_verdict_context(const Json& record);

// The value of the game setting whose label (the key up to its first " · ") is `label`.
std::optional<Json> game_setting(const Json& game_settings, std::string_view label);

// The quantities every section of a full verdict shares.
struct VerdictShared {
  std::optional<double> fps_avg, fps_low1, fps_low01;
  std::optional<double> ratio;  // 1% low over the average, when both are known
  double ft_median = 0;
  double duration = 0;  // s
  double stutter_time_pct = 0;
  double minutes = 0;
  std::vector<double> t;  // end time of each frame, s
  // The noticeable stutters: frames of `stutter_threshold` or more below a loading pause.
  double stutter_threshold = 0;
  std::vector<std::size_t> stutters;  // frame indices
  double per_min = 0;
  std::size_t pauses = 0;
  // The statistics' stutters (the capture page's "Tirones" tile), frame by frame by its rule:
  // frames over `counted_threshold`, pauses included; the noticeable ones are among them.
  double counted_threshold = 0;
  std::size_t counted = 0;
  std::size_t counted_below_pause = 0;
  double counted_worst = 0;  // the longest counted frame below a pause
  double counted_per_min = 0;
  Json micro;
};

VerdictShared compute_verdict_shared(const VerdictContext& c);

// What the FPS-limit and balance section hands to the sections after it.
struct FpsCap {
  std::string short_name;
  double value = 0;
};
struct LimitOutcome {
  std::optional<FpsCap> capped_by;  // the limit held the FPS while CPU and GPU had room
  bool limit_settled = false;
  std::optional<double> gpu_bound_pct, gpu_busy_avg, gpu_alone_fps;
  // What the card alone could give as the capture page states it (see `alone_fps`); nothing
  // without `gpu_busy_avg` or when the card's busy time is too short to measure.
  std::optional<double> gpu_fps_shown;
};

// ---- sections -----------------------------------------------------------------------------------

void stutter_findings(const VerdictContext& c, const VerdictShared& s, VerdictFindings& out);
LimitOutcome pace_and_limit_findings(const VerdictContext& c, const VerdictShared& s, VerdictFindings& out);
// Temperatures, video memory and system memory from the sensor summary and the clock-limit events.
void thermal_findings(VerdictFindings& out, const Json& sensor_stats, const Json& events, bool has_vram_total,
                      double vram_total);
// Latency, jitter and loss: one finding for an unstable connection or one good text.
void network_findings(VerdictFindings& out, const Json& sensor_stats);
// PC latency, what in the settings adds to it, its peaks, and the render queue.
void latency_findings(const VerdictContext& c, const VerdictShared& s, const LimitOutcome& limit, VerdictFindings& out);
// What other programs took of the processor and the memory: the findings, and the verdict's
// `background` block {avg, max, top, ram_top, cpu_limited} (null when no sample has "bg_cpu").
Json background_findings(const VerdictContext& c, const LimitOutcome& limit, VerdictFindings& out);

// ---- hardware ---------------------------------------------------------------------------------

// The hardware advisor's lookups the hardware verdict asks: a processor's and a graphics card's
// score (nothing when the name is not in the tables), the processor's platform and the upgrade
// phrase for a platform and score. The real one reads the advisor's tables; tests give their own.
struct HardwareAdvisor {
  std::function<std::optional<double>(std::string_view cpu)> cpu_score;
  std::function<std::optional<double>(std::string_view gpu, std::optional<double> vram_gb)> gpu_score;
  std::function<std::optional<std::string>(std::string_view cpu)> cpu_platform;
  std::function<std::string(const std::optional<std::string>& platform, double cpu_score)> upgrade_advice;
};
const HardwareAdvisor& hardware_advisor();

// What the hardware verdict is given by the verdict (each optional one a number or nothing).
struct HardwareInputs {
  Json ctx = Json::object();
  Json sensor_stats;
  std::optional<double> gpu_bound_pct;
  bool limit_settled = false;
  std::optional<double> fps_avg, hz, vram_total;
  // What the card alone could give, as the rest of the capture page states it.
  std::optional<double> gpu_alone_fps;
  Json background;
};
// The verdict's `hardware` list: up to six {level, title, text, upgrade} items about the machine.
Json hardware_verdict(const HardwareInputs& in, const HardwareAdvisor& advisor = hardware_advisor());

// ---- the verdict ------------------------------------------------------------------------------

// The `CaptureVerdict` of a capture record: {level, title, text, findings, good, hardware,
// background, micro}, or the short form {level, title, text, findings, good} below 30 frames.
Json build_verdict(const Json& capture);

// The first character in lower case (full mapping), the rest unchanged.
std::string lowercase_first(std::string_view text);

}  // namespace tervalune
