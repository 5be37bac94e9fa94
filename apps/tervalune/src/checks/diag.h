// The live diagnosis of background programs (`interf` of every full engine tick) and the streaming
// guide (POST /api/stream/suggest). Both are pure functions of their inputs; the only shared state
// is the set of patterns, compiled once on first use and read-only after that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <regex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

// ---- known background programs -------------------------------------------------------------------

// pid → display name of the suite program the process belongs to ("Tervalune" for the program's
// own processes and app windows, or one of the sibling tools).
using SuiteLabels = std::unordered_map<std::uint32_t, std::string>;

struct BackgroundAppRule {
  std::regex pattern;  // searched for in the lower-cased executable name
  std::string name;    // display name
  std::string kind;    // "wall", "stream", "rec", "web", "app", "rgb" or "sys"
};

// The 23 rows in the order they are tried.
const std::vector<BackgroundAppRule>& background_app_rules();
// Windows' own processes and the measuring tools the program starts: a match is ignored.
const std::regex& system_process_regex();
// The sibling tools' process names at the start of an executable name, any letter case.
const std::regex& suite_tool_regex();

// One program's summed use; `kind` is empty for suite entries.
struct ProgramUsage {
  std::string name;
  std::string kind;
  double cpu = 0;
  double ram_mb = 0;
  double gpu = 0;
  bool encoding = false;
};

// The context of one diagnosis pass.
struct ProgramLists {
  std::string game;  // lower-cased executable name of the tracked game, empty without one
  const SuiteLabels& suite_labels;
  std::vector<ProgramUsage> suite;
  std::vector<ProgramUsage> programs;
};

enum class ProgramList { Ignored, Suite, Programs };
struct Classified {
  ProgramList list = ProgramList::Ignored;
  std::size_t index = 0;  // of the entry that now holds the program
};

// Finds (or appends) the entry of the program that runs `exe`; a pid is looked up in the suite
// labels only when `pid_known`.
Classified classify_background_process(ProgramLists& lists, std::string_view exe, bool pid_known, std::uint32_t pid);

// ---- live diagnosis ------------------------------------------------------------------------------

// {summary, clean, items, worst, suite, bg_cpu} from the snapshot built so far in this tick, the
// per-process usage records {name, pid, cpu, ram_mb}, the per-process GPU engine records
// {name, pid, engine, gpu}, the tracked game's executable name and the suite labels.
Json live_diagnosis(const Json& snapshot, std::span<const Json> processes, std::span<const Json> gpu_engines,
                    const std::optional<std::string>& game_exe, const SuiteLabels& labels);

// ---- streaming guide -----------------------------------------------------------------------------

// {summary, platforms, general, tips, upload_mbps, caps, igpu}: the encoder of the card, the
// settings per platform for the measured upload, OBS settings, tips and the integrated graphics.
Json stream_encoder_guide(std::string_view gpu_name, std::string_view gpu_vendor, std::string_view cpu_name,
                          std::optional<std::uint64_t> cpu_cores, std::optional<double> upload_mbps,
                          std::optional<double> gpu_util, std::optional<double> fps_avg, std::optional<double> max_hz);

}  // namespace tervalune
