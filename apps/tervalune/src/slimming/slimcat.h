// The slimming catalogue: the Windows services the slimming page knows by name, the scheduled
// telemetry tasks, the privacy settings with their registry values, the page's groups and
// sub-groups, the feature-use questions and the cleaning targets. Compiled in, never changed while
// the program runs, read by the page state, the presets, the apply step and the cleaning.
// The services that may be paused while playing are `pausable_services` (winslim.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "slimming/winslim.h"
#include "norvane-core/text/json.h"

namespace tervalune {

// One known Windows service; `service` is compared exactly, letter case included.
struct SlimServiceRow {
  const char* service;
  const char* group;  // "telemetry", "features" or "perf"
  const char* sub;    // sub-group key
  const char* level;  // "safe" or "moderate"
  const char* description;
  const char* uses;  // feature-use id, or nullptr
};
std::span<const SlimServiceRow> slim_services();  // 61 rows, in page order

// One scheduled task: full path (folder and name, starting with "\") and its description.
struct SlimTaskRow {
  const char* path;
  const char* description;
};
std::span<const SlimTaskRow> slim_tasks();  // 29 rows

// One privacy setting; `entries` hold the DWORDs that turn the Windows feature off.
struct PrivacyTweak {
  std::string id;
  std::string level;  // "safe", "moderate" or "info"
  std::string title;
  std::string description;
  std::string uses;  // feature-use id, or empty
  std::vector<SlimRegEntry> entries;
};
// The 14 privacy settings, built on first use and shared afterwards.
const std::vector<PrivacyTweak>& privacy_tweaks_table();

// A page group, a sub-group label, a feature-use question: id and texts.
struct SlimGroup {
  const char* id;
  const char* name;
  const char* description;
};
std::span<const SlimGroup> slim_groups();  // 7 rows

struct SlimLabel {
  const char* id;
  const char* label;
};
std::span<const SlimLabel> slim_subgroups();   // 11 keys
std::span<const SlimLabel> slim_feature_uses();  // 14 questions
bool is_feature_use(std::string_view id);

// One cleaning target: the folders, files or "name*suffix" patterns it empties ("recycle" has none).
struct SlimCleanTarget {
  const char* id;
  const char* name;
  const char* level;
  const char* description;
  std::vector<const char*> patterns;
};
std::span<const SlimCleanTarget> slim_clean_targets();  // 8 rows

// The 35 service names of the pause table, in order, whatever the state document holds.
std::vector<std::string> pause_services_list(const Json& state);

// The catalogue row of a service (exact name), or nullptr.
const SlimServiceRow* find_slim_service(std::string_view name);
// A service of the catalogue or of the pause table (exact name).
bool is_known_slim_service(std::string_view name);

}  // namespace tervalune
