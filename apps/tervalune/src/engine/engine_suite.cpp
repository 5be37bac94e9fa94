/*
 * Measures what the program and its sibling tools use, by giving processes of the shared process
 * list a group label and adding their figures up by part. Labels come from the suite snapshot, the
 * capture child and a slower scan that reads python command lines and also lowers the app window's
 * browsers. Processor and disk rates are differences between two scans, so the counters kept in
 * the engine's record must survive from one call to the next. The labelled processes are then
 * summed into parts, the parts into groups, and rounding happens only when the JSON is built.
 */
#include "engine/engine_suite.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "engine/engine_state.h"
#include "frames/presentmon.h"
#include "session/gamesession.h"
#include "slimming/extras.h"
#include "norvane-core/desktop/appwin.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/system/sysperf.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

namespace tervalune {

using norvane::ProcessSnapshot;
using norvane::snapshot_processes;

namespace {

// Opening processes and walking the app window's browsers happens at most this often; a folder
// is measured again only once its size is this old.
constexpr double kWindowScanSecs = 30.0;
constexpr double kFolderSizeSecs = 120.0;
constexpr double kMiB = 1048576.0;

// Both the output order and the keys of the group map: a label spelled differently from these
// would be summed but not shown.
constexpr std::array<const char*, 5> kGroups = {"Tervalune", "Sonmira", "Gardvik", "Lumfor", "Helvano"};

// Unrounded sums over the `n` processes that share a part name; `ram` is in MiB and `io` in MiB
// per second. `name` must stay the first field, since new entries are built as PartSums{part}.
struct PartSums {
  std::string name;
  std::uint64_t n = 0;
  double cpu = 0, gpu = 0, vram = 0, ram = 0, io = 0;
};

struct Group {
  std::vector<PartSums> parts;
  std::optional<std::string> folder;  // of its "Motor" process's image
};

// Scales, rounds and scales back: 0.25 to one decimal becomes 2.5, then 3, then 0.3.
double round_to(double v, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return norvane::round_half_away(v * scale) / scale;
}

// JSON has no NaN or infinity, so a figure that is not finite is written as null.
Json number(double v, int decimals) {
  const double r = round_to(v, decimals);
  return std::isfinite(r) ? Json(r) : Json(nullptr);
}

// The suite's executables, with ".exe" on Windows and without it on Linux.
bool is_suite_program(std::string_view low) {
  static const char* const kExes[] = {"tervalune", "sonmira", "gardvik", "lumfor", "helvano"};
  if (low.ends_with(".exe")) low.remove_suffix(4);
  return std::find(std::begin(kExes), std::end(kExes), low) != std::end(kExes);
}

// A labelled browser process is a suite window: the program's own app window or a sibling tool's,
// in whichever browser shows it (Debian's Chromium on Linux, whose processes are named "chromium").
bool is_window_browser(std::string_view low) {
  static const std::vector<std::string> names = [] {
    auto list = norvane::browser_process_names();
    list.emplace_back("msedgewebview2.exe");
    return list;
  }();
  return std::find(names.begin(), names.end(), low) != names.end();
}

// `low` is the lower-cased name used for matching, `listed` the same name as the system gives it,
// which is kept for display when no rule matches. The results must agree with the names in
// part_rank, or the part sorts last.
std::string part_name(std::string_view low, std::string_view listed) {
  if (is_window_browser(low)) return "Ventana (Edge)";
  if (low.starts_with("presentmon")) return "PresentMon";
  if (low == "ffmpeg.exe" || low == "ffprobe.exe") return "ffmpeg (videos)";
  if (low == "python.exe" || low == "pythonw.exe" || is_suite_program(low)) return "Motor";
  if (low == "librehardwaremonitor.exe") return "LibreHardwareMonitor";
  if (listed.ends_with(".exe")) listed.remove_suffix(4);
  if (listed.ends_with(".EXE")) listed.remove_suffix(4);
  return std::string(listed);
}

// The suite folder a python command line runs from: each name a whole path segment.
std::optional<std::string> sibling_of_command_line(const std::string& lower_cmd) {
  static const std::pair<const char*, const char*> kFolders[] = {
      {"sonmira", "Sonmira"}, {"tervalune", "Tervalune"}, {"gardvik", "Gardvik"},
      {"lumfor", "Lumfor"},   {"helvano", "Helvano"},
  };
  // Expects a lower-cased command line. "c:\sonmira\run.py" matches, "c:\sonmira2\run.py" does
  // not; if two folders appear, the earlier one in the table wins.
  for (const auto& [folder, label] : kFolders) {
    const std::string name(folder);
    if (lower_cmd.find("\\" + name + "\\") != std::string::npos || lower_cmd.find("/" + name + "/") != std::string::npos)
      return label;
  }
  return std::nullopt;
}

// Cuts at the last separator of either kind: "C:\Tools\app.exe" gives "C:\Tools". A bare file name
// has no folder and gives nothing.
std::optional<std::string> folder_of(const std::string& image_path) {
  const std::size_t cut = image_path.find_last_of("\\/");
  if (cut == std::string::npos) return std::nullopt;
  return image_path.substr(0, cut);
}

// Step 3: the app window's browsers go below normal with power throttling, once per process; the
// python processes run from a sibling tool's folder get that tool's label.
void app_window_scan(FootprintState& f, const std::vector<norvane::ProcessInfo>& list, const ProcessSnapshot& labels) {
  const auto browser = norvane::find_browser();
  const auto profile = norvane::browser_profile_dir(norvane::kAppProfile, browser ? browser->name : "msedge.exe");
  for (const std::uint32_t pid : norvane::find_profile_processes(profile, false))
    if (f.throttled.insert(pid).second) norvane::set_process_priority(pid, true);
  // Rebuilt from nothing on each window scan, so labels of python processes that have ended do not
  // stay behind.
  f.sibling_labels.clear();
  for (const auto& p : list) {
    const std::string low = norvane::ascii_lower(p.name);
    // A process the snapshot already labelled keeps that label, which also spares reading its
    // command line.
    if ((low != "python.exe" && low != "pythonw.exe") || labels.contains(p.pid)) continue;
    const auto cmd = norvane::process_command_line(p.pid);
    if (!cmd) continue;
    if (auto label = sibling_of_command_line(norvane::ascii_lower(*cmd))) f.sibling_labels.emplace(p.pid, std::move(*label));
  }
}

// The folder's size in MiB, measured again once the kept figure is 120 s old. The walk never
// enters links or junctions.
std::optional<double> folder_mb(FootprintState& f, const std::string& folder, double now) {
  // Walking a whole folder is costly, so the figure is kept per path and reused until it expires.
  auto it = f.folder_sizes.find(folder);
  if (it != f.folder_sizes.end() && now - it->second.at < kFolderSizeSecs) return it->second.mb;
  const double mb = static_cast<double>(dir_size_recursive(folder)) / kMiB;
  f.folder_sizes[folder] = {mb, now};
  return mb;
}

// Turns one group into its JSON. A group without parts gives only `app` and `running` false, so
// readers must not expect the figures there.
Json group_view(const char* label, Group& g, std::optional<double> disk_mb) {
  Json out = Json::object();
  out["app"] = label;
  if (g.parts.empty()) {
    out["running"] = false;
    return out;
  }
  // The stable sort keeps parts of equal rank, such as the other children at 9, in the order the
  // process list gave them.
  std::stable_sort(g.parts.begin(), g.parts.end(),
                   [](const PartSums& a, const PartSums& b) { return part_rank(a.name) < part_rank(b.name); });
  // Totals add the unrounded parts, so they can differ from the sum of the figures shown: two
  // parts at 0.04 % each show 0, while the total of 0.08 shows 0.1.
  PartSums total;
  Json parts = Json::array();
  for (const PartSums& p : g.parts) {
    total.cpu += p.cpu;
    total.gpu += p.gpu;
    total.vram += p.vram;
    total.ram += p.ram;
    total.io += p.io;
    Json part = Json::object();
    part["name"] = p.name;
    part["n"] = p.n;
    part["cpu"] = number(p.cpu, 1);
    part["gpu"] = number(p.gpu, 1);
    part["ram_mb"] = number(p.ram, 0);
    part["io_mbs"] = number(p.io, 2);
    parts.push_back(std::move(part));
  }
  out["running"] = true;
  out["cpu"] = number(total.cpu, 1);
  // Only the group total is capped; the processes' graphics figures are added up and the sum could
  // pass 100.
  out["gpu"] = number(std::min(total.gpu, 100.0), 1);
  out["vram_mb"] = number(total.vram, 0);
  out["ram_mb"] = number(total.ram, 0);
  out["io_mbs"] = number(total.io, 2);
  out["disk_mb"] = disk_mb ? number(*disk_mb, 0) : Json(nullptr);
  out["parts"] = std::move(parts);
  return out;
}

double number_or_zero(const Json& row, const char* key) {
  const auto it = row.find(key);
  return it != row.end() && it->is_number() ? it->get<double>() : 0.0;
}

}  // namespace

int part_rank(std::string_view part) {
  // The loop bound below must match the number of names here, and each name must equal the text
  // part_name returns.
  static const std::string_view kOrder[] = {"Motor", "Ventana (Edge)", "PresentMon", "LibreHardwareMonitor",
                                            "ffmpeg (videos)"};
  for (int i = 0; i < 5; ++i)
    if (kOrder[i] == part) return i;
  return 9;
}

// Labels the processes, reads their counters against the last scan, sums them and builds the view.
// The order matters: all labels must be in place before the summing loop, which skips any process
// without one.
Json own_footprint_scan(EngineState& s) {
  const double now = norvane::now_unix_secs();
  const std::uint32_t own = norvane::current_process_id();
  FootprintState& f = s.suite;
  const auto& list = s.processes.list;

  // Labels: the suite's processes, plus the program's own helpers.
  ProcessSnapshot labels = snapshot_processes(list);
  // A PentMon-style helper counts only when this process is its parent, so a copy started by
  // another program is left out.
  for (const auto& p : list) {
    const std::string low = norvane::ascii_lower(p.name);
    if (low == "librehardwaremonitor.exe" || (low.starts_with("presentmon") && p.parent_pid == own))
      labels[p.pid] = "Tervalune";
  }
  if (s.capture.capture && s.capture.capture->session)
    if (const auto child = capture_session_child_pid(*s.capture.capture->session)) labels[*child] = "Tervalune";

  // The time starts at 0, so the first call scans at once; later calls reuse the sibling labels
  // found by the last scan.
  if (now - f.window_scan_at > kWindowScanSecs) {
    f.window_scan_at = now;
    app_window_scan(f, list, labels);
  }
  // The label map is new on each call, so the kept labels are added again; emplace leaves an
  // existing label as it is.
  for (const auto& [pid, label] : f.sibling_labels) labels.emplace(pid, label);

  std::unordered_set<std::uint32_t> listed;
  for (const auto& p : list) listed.insert(p.pid);
  // Forgetting ended processes keeps the set small and lets a new process that reuses the pid be
  // lowered too.
  std::erase_if(f.throttled, [&](std::uint32_t pid) { return !listed.contains(pid); });

  std::unordered_map<std::uint32_t, std::pair<double, double>> graphics;
  for (const Json& row : s.gpu_rows) {
    const auto pid = row.find("pid");
    // An unsigned integer: a JSON text cannot tell 5 from 5u, so any whole number of the range.
    if (pid == row.end() || !pid->is_number_integer() || pid->get<long long>() < 0 || pid->get<long long>() > 0xFFFFFFFFLL)
      continue;
    // If a pid appears in two rows, the later row replaces the earlier one.
    graphics[static_cast<std::uint32_t>(pid->get<long long>())] = {number_or_zero(row, "gpu"), number_or_zero(row, "vram_mb")};
  }

  std::map<std::string, Group> groups;
  // Filled with the processes seen now and swapped in after the loop, which drops the readings of
  // ended ones.
  std::unordered_map<std::uint32_t, FootprintState::IoReading> baseline;
  // At least 1, because the processor share is divided by it.
  const double processors = std::max(1u, norvane::perf_system().logical_processors());
  for (const auto& p : list) {
    const auto label = labels.find(p.pid);
    if (label == labels.end()) continue;
    const std::string low = norvane::ascii_lower(p.name);
    const auto cpu = s.cpu_map.find(p.pid);
    const auto gpu = graphics.find(p.pid);
    double io_rate = 0;
    // Processor use since the last scan; the tick's one-second sample when there is none.
    double cpu_pct = cpu != s.cpu_map.end() ? cpu->second : 0.0;
    // The same creation time proves the pid was not reused, and an earlier reading time keeps the
    // elapsed seconds above zero. Without a usable reading the disk rate stays 0.
    if (const auto before = f.io_baseline.find(p.pid);
        before != f.io_baseline.end() && before->second.create_time == p.create_time && before->second.at < now) {
      const double secs = now - before->second.at;
      // A counter that went down counts as no traffic; subtracting would wrap the unsigned value
      // to a huge number.
      const double bytes = p.io_bytes > before->second.io_bytes ? static_cast<double>(p.io_bytes - before->second.io_bytes) : 0.0;
      io_rate = bytes / kMiB / secs;
      const double busy = p.cpu_time > before->second.cpu_time ? static_cast<double>(p.cpu_time - before->second.cpu_time) : 0.0;
      // Units of 100 ns become seconds, then a share of all processors: 16,000,000 units in 4 s on
      // 8 processors is 1.6 s of 32, so 5 %.
      cpu_pct = std::min(100.0, busy / 1e7 * 100.0 / (secs * processors));
    }
    baseline[p.pid] = {p.create_time, p.io_bytes, now, p.cpu_time};

    Group& g = groups[label->second];
    const std::string part = part_name(low, p.name);
    // Tried for each engine process until one gives its image path; the folder is later used to
    // measure disk space.
    if (part == "Motor" && !g.folder)
      if (const auto image = norvane::process_image_path(p.pid)) g.folder = folder_of(*image);
    auto it = std::find_if(g.parts.begin(), g.parts.end(), [&](const PartSums& x) { return x.name == part; });
    if (it == g.parts.end()) it = g.parts.insert(g.parts.end(), PartSums{part});
    it->n += 1;
    it->cpu += cpu_pct;
    if (gpu != graphics.end()) {
      it->gpu += gpu->second.first;
      it->vram += gpu->second.second;
    }
    // Private memory is preferred; the working set stands in when that figure is 0.
    it->ram += static_cast<double>(p.private_bytes ? p.private_bytes : p.working_set) / kMiB;
    it->io += io_rate;
  }
  f.io_baseline = std::move(baseline);

  Json apps = Json::array();
  for (const char* label : kGroups) {
    // Indexing creates an empty group for a tool with no processes, which is how it still appears
    // as not running.
    Group& g = groups[label];
    std::optional<std::string> folder = std::string_view(label) == "Tervalune"
                                            ? std::optional<std::string>(norvane::path_to_utf8(s.program_dir))
                                            : g.folder;
    std::optional<double> disk;
    // A folder is measured only while its group has processes, so stopped tools cost no disk walk.
    if (!g.parts.empty() && folder) disk = folder_mb(f, *folder, now);
    apps.push_back(group_view(label, g, disk));
  }
  Json view = Json::object();
  view["apps"] = std::move(apps);
  view["t"] = std::isfinite(now) ? Json(now) : Json(nullptr);
  return view;
}

}  // namespace tervalune
