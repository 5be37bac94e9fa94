// Hardware advisor core: the score of a processor or graphics card from its marketing name, the
// processor's platform and upgrade suggestion, the FPS model with its CPU/GPU balance verdict, and
// the memory grade. Called by the inventory, the system review, the check list, the home page, the
// capture verdict and the DLSS advisor. Pure functions over tables built once; no locks, no I/O.
#pragma once

#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

// One row of a score table: the first row whose pattern is found in the normalised name wins.
struct ScoreRow {
  std::regex pattern;
  double score = 0;
  // The smaller-memory variant of a graphics card sold with two memory sizes.
  std::optional<double> second_score;
};
using ScoreRows = std::vector<ScoreRow>;

// 99 processor rows (Ryzen, then Intel) and 73 graphics rows, compiled on first use.
const ScoreRows& cpu_score_table();
const ScoreRows& gpu_score_table();
enum class ScoreTable { Cpu, Gpu };
const ScoreRows& score_table(ScoreTable table);

// The patterns the advisors share, compiled on first use.
const std::regex& trademark_regex();
const std::regex& mobile_cpu_suffix_regex();
const std::regex& four_digit_model_regex();
const std::regex& intel_12_14_gen_regex();
const std::regex& radeon_rx_regex();

// The score (0 to 100) of a name in a table, nothing when no row matches. `vram_gb`, when known,
// picks between the two scores of a card sold with two memory sizes (below 12 GiB: the smaller).
// Laptop parts score 0.7 of their desktop row.
std::optional<double> score_by_name(const ScoreRows& table, std::string_view name,
                                    std::optional<double> vram_gb = std::nullopt);

// "AM4", "AM5", "LGA1700" or "LGA1851"; nothing for a processor of another platform.
std::optional<std::string> cpu_family(std::string_view name);
// A processor suggestion phrase (lower-case start, no full stop) for a platform and score; callers
// pass 0 for a processor without a score.
std::string cpu_upgrade_advice(const std::optional<std::string>& platform, double cpu_score);

// ---- FPS model -------------------------------------------------------------------------------
// The frame rate a processor score and a graphics score reach at a resolution and render scale
// (percent; 100 = native), and the part that limits it ("cpu" or "gpu").
struct FpsEstimate {
  long long fps = 0;
  std::string limiter;  // "cpu" or "gpu"
};
FpsEstimate estimate_fps(double cpu, double gpu, double width, double height, double scale);

// The `BalanceVerdict`: {ratio, score, label, level, limiter, severity, render, mp, fps}, with
// calibration factors applied (1.0 = uncalibrated).
Json balance_verdict(double cpu, double gpu, double width, double height, double scale, double gpu_factor,
                     double cpu_factor);

// ---- Memory grade ----------------------------------------------------------------------------
// The `MemoryAdvice`: {gb, type, speed, modules, score, label, level, items}, grading capacity
// (GiB), speed (MT/s) and channels for the game.
Json ram_advice(double capacity_gib, const std::optional<std::string>& type, std::optional<long long> speed,
                std::optional<long long> modules, const std::optional<std::string>& cpu);

// ---- FPS table and balance analysis ------------------------------------------------------------
// The (gpu, cpu) factors of a calibration value: an object's numeric `gpu` and `cpu` members,
// 1.0 for anything else.
std::pair<double, double> calibration_factors(const std::optional<Json>& calibration);

// The texts "{label}: {text}" of a memory grade's red and yellow items, in item order.
std::vector<std::string> memory_issue_texts(const Json& advice);

// The `FpsTable`: estimated frame rates per resolution (the four common ones plus the player's
// monitor), quality preset and upscaler mode, with the recommended option and tips. A width of 0
// adds no monitor row.
Json fps_table(double cpu, double gpu, std::string_view gpu_name, long long width, std::optional<long long> height,
               std::optional<double> hz, const std::optional<Json>& memory, double gpu_factor, double cpu_factor);

// The `BalanceAnalysis` of a `BalanceInput` {cpu_name, gpu_name, vram_gb, width, height, render,
// mem, hz}: tiers, native and render-scale verdicts, tips, memory grade and FPS table, or the
// `note` naming what was not recognised.
Json analyze_balance(const Json& input, double gpu_factor, double cpu_factor);

// The analysis of a PC description with its inputs under `args`; a truthy calibration scales the
// model and is kept as the FPS table's `calibration`.
Json balance_for_pc(const Json& pc, const std::optional<Json>& calibration = std::nullopt);

}  // namespace tervalune
