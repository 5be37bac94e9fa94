#include "session/closeapps.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <unordered_map>

#include "base/games.h"
#include "base/records.h"
#include "session/gamesession.h"
#include "slimming/extras.h"
#include "slimming/winslim.h"
#include "norvane-core/desktop/win.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/process/command.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/system/registry.h"
#include "norvane-core/system/threadstarter.h"
#include "norvane-core/text/text.h"

namespace tervalune {

using norvane::snapshot_processes;

namespace {

// Every outside program gets a limit, so one hung command cannot leave a pass running for the rest
// of the run: PowerShell and wsl may take a while to start, the small tools answer at once.
constexpr unsigned kSlowToolSecs = 60;
constexpr unsigned kToolSecs = 30;

constexpr const char* kServiceScript =
    R"PS(Get-CimInstance Win32_Service -Filter "State='Running'" | ForEach-Object { "$($_.ProcessId)|$($_.Name)" })PS";
constexpr const char* kServiceScriptWithPaths =
    R"PS(Get-CimInstance Win32_Service -Filter "State='Running'" | ForEach-Object { "$($_.ProcessId)|$($_.Name)|$($_.PathName)" })PS";

std::mutex g_running_lock;
bool g_running = false;
std::mutex g_handled_lock;
std::set<ProcessInstance> g_handled;
std::mutex g_check_lock;
std::optional<double> g_check_time;
std::mutex g_state_file_lock;
// What this run's passes gave the state file: the reopen of the same run takes these as they are;
// anything else in the file is judged by the apps table (a file left by an earlier run, or one
// another program wrote).
std::mutex g_recorded_lock;
std::set<std::string> g_recorded_services, g_recorded_paths;
// The refused entries already logged in this run, each once.
std::mutex g_told_lock;
std::set<std::string> g_told;

std::string lower(std::string_view s) { return norvane::ascii_lower(s); }
bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += sep;
    out += s;
  }
  return out;
}

// A list that keeps its first-seen order and drops exact duplicates.
template <typename T>
struct OrderedList {
  std::vector<T> items;
  void add(T item) {
    if (std::find(items.begin(), items.end(), item) == items.end()) items.push_back(std::move(item));
  }
};

// The kill list: process instances, one per process id.
struct KillList {
  std::vector<ProcessInstance> items;
  void add(ProcessInstance p) {
    for (const auto& k : items)
      if (k.first == p.first) return;
    items.push_back(p);
  }
};

std::filesystem::path state_path() { return norvane::data_dir() / "cerrar_al_jugar.json"; }
std::filesystem::path onedrive_state_path() { return norvane::data_dir() / "onedrive_estado.json"; }

norvane::ThreadStarter<>& threads() {
  static norvane::ThreadStarter<> starter;
  return starter;
}

void start_thread(std::function<void()> body) {
  threads().start([body = std::move(body)] {
    try {
      body();
    } catch (const std::exception& e) {
      norvane::log_line(norvane::fill_placeholders("Cerrar apps al jugar: error inesperado ({})", {e.what()}));
    } catch (...) {
      norvane::log_line("Cerrar apps al jugar: error inesperado (desconocido)");
    }
  });
}

// Clears the running flag when a pass ends, also when it ends by an exception.
struct PassFlagGuard {
  PassFlagGuard() = default;
  PassFlagGuard(const PassFlagGuard&) = delete;
  PassFlagGuard& operator=(const PassFlagGuard&) = delete;
  ~PassFlagGuard() {
    std::lock_guard lock(g_running_lock);
    g_running = false;
  }
};

bool try_set_running() {
  std::lock_guard lock(g_running_lock);
  if (g_running) return false;
  g_running = true;
  return true;
}

// Inserts the instance; false when it was already there.
bool insert_handled(ProcessInstance p) {
  std::lock_guard lock(g_handled_lock);
  return g_handled.insert(p).second;
}

bool handled_holds_wsl_marker() {
  std::lock_guard lock(g_handled_lock);
  return std::any_of(g_handled.begin(), g_handled.end(), [](const ProcessInstance& p) { return p.first == 0; });
}

norvane::CommandOutput run_tool(std::string_view tool, std::vector<std::string> args, unsigned secs) {
  return norvane::command_runner().run({norvane::system_tool(tool), std::move(args), secs, true});
}

// The output of a PowerShell script, or "" when it failed to start or was stopped at its time-out.
std::string run_script(const std::string& script) {
  const auto out = norvane::command_runner().run(
      {norvane::system_tool("powershell"), {"-NoProfile", "-NonInteractive", "-Command", script}, kSlowToolSecs, false});
  return out.code == -1 ? std::string() : out.text;
}

// Explorer lives in the Windows folder itself, not in the system folder.
std::string explorer_program() {
  if (auto root = norvane::env_var("SystemRoot"); root && !root->empty()) return *root + "\\explorer.exe";
  return "explorer.exe";
}

void open_with_explorer(const std::string& what) { (void)norvane::spawn_hidden(explorer_program(), {what}); }

bool entry_lists(const AppEntry& e, std::initializer_list<std::string_view> names) {
  for (const auto& x : e.exes)
    for (auto n : names)
      if (x == n) return true;
  return false;
}

// Entries that list these are handled by the WSL and OneDrive steps, never process by process.
bool is_special_entry(const AppEntry& e) { return entry_lists(e, {"wslservice.exe", "onedrive.exe", "wsl.exe"}); }

bool is_always_reopened(std::string_view low_name) {
  return low_name == "dsatray.exe" || low_name == "onedrive.exe" || low_name == "icloudhome.exe";
}

// Drops the instances whose process is gone or whose id now names another process (its creation
// time changed), on a list taken right now.
std::vector<ProcessInstance> still_same(const std::vector<ProcessInstance>& wanted) {
  std::unordered_map<std::uint32_t, std::int64_t> now;
  for (const auto& p : norvane::list_processes_nt()) now.emplace(p.pid, p.create_time);
  std::vector<ProcessInstance> out;
  for (const auto& w : wanted)
    if (auto it = now.find(w.first); it != now.end() && it->second == w.second) out.push_back(w);
  return out;
}

void taskkill(std::uint32_t pid, bool forced) {
  std::vector<std::string> args;
  if (forced) args.push_back("/F");
  args.push_back("/PID");
  args.push_back(std::to_string(pid));
  (void)run_tool("taskkill", std::move(args), kToolSecs);
}

// The plain close of every instance, up to ten checks half a second apart for them to end, then
// the forced close of what is still the same process.
void close_and_force(const std::vector<ProcessInstance>& kill) {
  for (const auto& k : still_same(kill)) taskkill(k.first, false);
  for (int round = 0; round < 10; ++round) {
    const auto list = norvane::list_processes_toolhelp();
    if (kill.empty() || list.empty()) break;
    const bool any_left = std::any_of(kill.begin(), kill.end(), [&](const ProcessInstance& k) {
      return std::any_of(list.begin(), list.end(), [&](const norvane::ProcessEntry& p) { return p.pid == k.first; });
    });
    if (!any_left) break;
    norvane::clock().sleep_secs(0.5);
  }
  if (kill.empty()) return;
  for (const auto& k : still_same(kill)) taskkill(k.first, true);
}

std::vector<std::string> texts_of(const Json& obj, const char* key) {
  std::vector<std::string> out;
  if (!obj.is_object()) return out;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

void remember_recorded(const std::vector<std::string>& services, const std::vector<std::string>& paths) {
  std::lock_guard lock(g_recorded_lock);
  g_recorded_services.insert(services.begin(), services.end());
  g_recorded_paths.insert(paths.begin(), paths.end());
}

// Takes the entry out of this run's records; false when no pass of this run recorded it.
bool take_recorded(std::set<std::string>& records, const std::string& item) {
  std::lock_guard lock(g_recorded_lock);
  return records.erase(item) > 0;
}

std::string file_name_of(std::string_view path) {
  const auto cut = path.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// A program the close pass handles: one of a close-marked entry (not the OneDrive and WSL ones,
// which have steps of their own) that the protection rules leave alone.
bool program_of_close_marked(std::string_view path, const std::vector<AppEntry>& marked) {
  const std::string low = lower(file_name_of(path));
  if (low.empty() || is_protected_process(low, path)) return false;
  return std::any_of(marked.begin(), marked.end(),
                     [&](const AppEntry& e) { return !is_special_entry(e) && app_entry_matches(e, low, path); });
}

// The close pass records a program's full image path, and only for an app the player will miss.
bool close_pass_can_reopen(const std::string& path, const std::vector<AppEntry>& marked) {
  if (!norvane::path_from_utf8(path).is_absolute()) return false;
  const std::string low = lower(file_name_of(path));
  if (is_helper_exe_name(low) || has(lower(path), "claude-code")) return false;
  return program_of_close_marked(path, marked);
}

// The close pass stops only services that run in a close-marked app's process: the service's own
// program (its registered image path) must be one of those apps.
bool close_pass_can_stop(const std::string& name, const std::vector<AppEntry>& marked) {
  if (name.empty() || name.size() > 256 || name.find_first_of("\\/") != std::string::npos) return false;
  const auto image = norvane::reg_get_value("HKLM", "SYSTEM\\CurrentControlSet\\Services\\" + name, "ImagePath");
  std::string command;
  if (const auto* text = image ? std::get_if<norvane::RegSz>(&*image) : nullptr) command = text->text;
  else if (const auto* expand = image ? std::get_if<norvane::RegExpandSz>(&*image) : nullptr)
    command = norvane::expand_env_vars(expand->text);
  const auto program = exe_path_from_command(command);
  return program && program_of_close_marked(*program, marked);
}

// Each refused entry of the state file is named in the log once per run.
void log_refused_once(const std::string& key, const std::string& shown) {
  {
    std::lock_guard lock(g_told_lock);
    if (!g_told.insert(key).second) return;
  }
  norvane::log_line("Archivo de apps cerradas: no aplicado, cambiado fuera de Tervalune: " + shown);
}

std::map<std::uint32_t, std::vector<std::string>> service_map(const std::string& output) {
  std::map<std::uint32_t, std::vector<std::string>> map;
  for (auto& line : parse_service_lines(output, false)) {
    auto& names = map[line.pid];
    if (std::find(names.begin(), names.end(), line.name) == names.end()) names.push_back(std::move(line.name));
  }
  return map;
}

std::optional<std::uint32_t> parse_pid(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 0xFFFFFFFFULL) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// WSL: shut down once per play, and again only when its machine came back up.
void shut_wsl_down(const std::vector<AppEntry>& marked, const std::vector<norvane::ProcessInfo>& procs,
                   const KeepSet& keep, OrderedList<std::string>& names) {
  if (!std::any_of(marked.begin(), marked.end(), [](const AppEntry& e) { return entry_lists(e, {"wslservice.exe", "wsl.exe"}); }))
    return;
  const bool machine_up = std::any_of(procs.begin(), procs.end(), [](const norvane::ProcessInfo& p) {
    const std::string low = lower(p.name);
    return low == "wsl.exe" || low.starts_with("vmmem");
  });
  if (!machine_up && handled_holds_wsl_marker()) return;
  if (!std::any_of(procs.begin(), procs.end(), [](const norvane::ProcessInfo& p) { return norvane::iequals_ascii(p.name, "wslservice.exe"); }))
    return;
  if (keep.contains("wslservice.exe") || keep.contains("wsl.exe")) return;
  insert_handled({0, 0});
  (void)run_tool("wsl", {"--shutdown"}, kSlowToolSecs);
  names.add("WSL");
}

// OneDrive: closed by a thread of its own, once per play (the flag says it was), named every time.
void close_onedrive(const std::vector<AppEntry>& marked, const std::vector<norvane::ProcessInfo>& procs,
                    const KeepSet& keep, OrderedList<std::string>& names) {
  if (!std::any_of(marked.begin(), marked.end(), [](const AppEntry& e) { return entry_lists(e, {"onedrive.exe"}); })) return;
  auto is_onedrive = [](const norvane::ProcessInfo& p) { return norvane::iequals_ascii(p.name, "onedrive.exe"); };
  if (!std::any_of(procs.begin(), procs.end(), is_onedrive) || keep.contains("onedrive.exe")) return;
  for (const auto& p : procs)
    if (is_onedrive(p)) insert_handled({p.pid, p.create_time});
  if (!onedrive_paused_flag()) {
    for (const auto& p : cloud_sync_processes()) {
      if (!norvane::iequals_ascii(p.exe_name, "onedrive.exe")) continue;
      if (auto path = norvane::process_image_path(p.pid)) {
        (void)save_record_json(onedrive_state_path(), Json{{"exe", *path}});
        set_onedrive_paused_flag();
        start_thread(close_onedrive_thread);
      }
      break;
    }
  }
  names.add("OneDrive");
}

// The graphics software leaves trace sessions running that cost frames.
void stop_intel_sessions() {
  for (const auto& name : norvane::etw_list_sessions()) {
    const std::string low = lower(name);
    if (has(low, "pm2_igs") || has(low, "graphicsperfmonitor")) (void)run_tool("logman", {"stop", name, "-ets"}, kToolSecs);
  }
}

// The survivors of the close-marked apps (a launcher that restarted a child, say) are ended by force
// at once; only the tray tools that always come back are recorded.
void second_round(const std::map<std::uint32_t, std::vector<std::string>>& services, const KeepSet& keep) {
  const auto procs = norvane::list_processes_nt();
  const AppPidSets sets = running_pids_for_apps(procs);
  std::unordered_map<std::uint32_t, const norvane::ProcessInfo*> by_pid;
  for (const auto& p : procs) by_pid.emplace(p.pid, &p);
  OrderedList<std::string> reopen;
  for (const auto& [entry, pids] : sets.to_close) {
    if (is_special_entry(entry)) continue;
    for (const auto pid : pids) {
      const auto it = by_pid.find(pid);
      if (it == by_pid.end()) continue;
      const std::string low = lower(it->second->name);
      if (keep.contains(low) || is_protected_process(low) || services.contains(pid)) continue;
      insert_handled({pid, it->second->create_time});
      if (low == "dsatray.exe" || low == "icloudhome.exe" || low == "onedrive.exe")
        if (auto path = norvane::process_image_path(pid)) reopen.add(*path);
      taskkill(pid, true);
    }
  }
  if (!reopen.items.empty()) close_apps_state_file({}, reopen.items);
}

}  // namespace

// ---- Records.

bool close_pass_running() {
  std::lock_guard lock(g_running_lock);
  return g_running;
}

std::set<ProcessInstance> handled_processes() {
  std::lock_guard lock(g_handled_lock);
  return g_handled;
}

void clear_handled_processes() {
  std::lock_guard lock(g_handled_lock);
  g_handled.clear();
}

std::optional<double> close_check_time() {
  std::lock_guard lock(g_check_lock);
  return g_check_time;
}

void set_close_check_time(std::optional<double> when) {
  std::lock_guard lock(g_check_lock);
  g_check_time = when;
}

// ---- Rules.

bool is_never_close(std::string_view path, std::string_view exe_name) {
  static constexpr std::string_view kNever[] = {
      "\\windows\\", "windows defender", "\\microsoft\\edgewebview\\", "call of duty", "battlefield", "activision",
      "fortnite", "valorant", "apex", "overwatch", "marvel", "delta force", "pubg", "easyanticheat", "battleye",
      "javelin", "faceit", "ricochet", "battlestate", "vanguard", "\\tervalune", "\\sonmira", "\\gardvik",
      "\\lumfor", "\\helvano", "presentmon", "librehardwaremonitor"};
  const std::string low = lower(path);
  for (auto word : kNever)
    if (has(low, word)) return true;
  return is_protected_process(exe_name, path);
}

bool is_helper_exe_name(std::string_view exe_name) {
  static constexpr std::string_view kHelpers[] = {"update", "install", "setup",   "crash", "helper",       "broker",
                                                  "service", "svc",   "agent", "sync.service", "filecoauth"};
  const std::string low = lower(exe_name);
  for (auto word : kHelpers)
    if (has(low, word)) return true;
  return false;
}

std::vector<ServiceLine> parse_service_lines(std::string_view output, bool with_path) {
  std::vector<ServiceLine> lines;
  std::size_t start = 0;
  while (start <= output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view raw = output.substr(start, end - start);
    start = end + 1;
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    const std::string line = norvane::trim_space(raw);
    const auto bar = line.find('|');
    if (bar == std::string::npos) continue;
    const auto pid = parse_pid(std::string_view(line).substr(0, bar));
    if (!pid) continue;
    ServiceLine s{*pid, line.substr(bar + 1), ""};
    if (with_path) {
      const auto second = s.name.find('|');
      if (second == std::string::npos) continue;
      s.path = s.name.substr(second + 1);
      s.name.resize(second);
    }
    // A service always has a name; an empty one would only make "sc stop" fail.
    if (s.name.empty()) continue;
    lines.push_back(std::move(s));
  }
  return lines;
}

std::optional<std::string> store_family_of(std::string_view path) {
  static constexpr std::string_view kApps = "\\windowsapps\\";
  const std::string low = lower(path);
  const auto at = low.find(kApps);
  if (at == std::string::npos) return std::nullopt;
  const std::string_view rest = path.substr(at + kApps.size());
  const std::string folder(rest.substr(0, rest.find('\\')));
  const std::string package = folder.substr(0, folder.find('_'));
  const auto last = folder.rfind("__");
  const std::string publisher = last == std::string::npos ? folder : folder.substr(last + 2);
  std::string family = package + "_" + publisher;
  // The family goes into a PowerShell script: only what a real package family can hold passes.
  static const std::regex kFamily("^[A-Za-z0-9.-]+_[a-z0-9]+$");
  if (!std::regex_match(family, kFamily)) return std::nullopt;
  return family;
}

// ---- The close pass.

void spawn_close_apps(KeepSet keep) {
  std::vector<AppEntry> marked;
  for (auto& e : play_apps_snapshot())
    if (e.close) marked.push_back(std::move(e));
  if (marked.empty() || !try_set_running()) return;
  try {
    start_thread([marked = std::move(marked), keep = std::move(keep)] { close_apps_for_game(marked, keep); });
  } catch (...) {
    std::lock_guard lock(g_running_lock);
    g_running = false;
  }
}

void close_apps_for_game(const std::vector<AppEntry>& marked, const KeepSet& keep) {
  PassFlagGuard flag;
  const auto procs = norvane::list_processes_nt();
  // The table is read again now: an entry marked after the pass was asked for counts.
  const AppPidSets sets = running_pids_for_apps(procs);
  const std::set<std::uint32_t> windows = norvane::processes_with_visible_windows();
  const auto services = service_map(run_script(kServiceScript));
  std::unordered_map<std::uint32_t, const norvane::ProcessInfo*> by_pid;
  for (const auto& p : procs) by_pid.emplace(p.pid, &p);

  OrderedList<std::string> names, stop, reopen;
  KillList kill;
  bool intel = false;
  shut_wsl_down(marked, procs, keep, names);
  close_onedrive(marked, procs, keep, names);

  for (const auto& [entry, pids] : sets.to_close) {
    if (is_special_entry(entry) || pids.empty()) continue;
    bool touched = false;
    for (const auto pid : pids) {
      const auto it = by_pid.find(pid);
      if (it == by_pid.end()) continue;
      const norvane::ProcessInfo& p = *it->second;
      const std::string low = lower(p.name);
      if (keep.contains(low) || is_protected_process(low)) continue;
      if (!insert_handled({pid, p.create_time})) continue;
      if (has(low, "intelgraphicssoftware")) intel = true;
      // A process that hosts running services is never closed here: its services are stopped.
      if (auto s = services.find(pid); s != services.end()) {
        touched = true;
        for (const auto& name : s->second) stop.add(name);
        continue;
      }
      // A process whose path cannot be read is closed all the same, but never reopened.
      if (auto path = norvane::process_image_path(pid)) {
        const bool candidate = is_always_reopened(low) || windows.contains(pid);
        if (candidate && !is_helper_exe_name(low) && !has(lower(*path), "claude-code")) reopen.add(*path);
      }
      kill.add({pid, p.create_time});
      touched = true;
    }
    if (touched) names.add(entry.name);
  }

  close_apps_state_file(stop.items, reopen.items);
  for (const auto& name : stop.items) (void)run_tool("sc", {"stop", name}, kToolSecs);
  close_and_force(kill.items);
  if (!kill.items.empty()) {
    norvane::clock().sleep_secs(0.8);
    second_round(services, keep);
  }
  if (intel) stop_intel_sessions();
  if (!names.items.empty())
    norvane::log_line(norvane::fill_placeholders("Cerradas mientras juegas: {} (servicios detenidos: {})",
                                                 {join(names.items, ", "), join(stop.items, ", ")}));
}

// ---- The aggressive pass.

void spawn_close_apps_aggressive(KeepSet keep) {
  start_thread([keep = std::move(keep)] { close_apps_aggressive(keep); });
}

void close_apps_aggressive(const KeepSet& keep) {
  for (int i = 0; i < 20 && close_pass_running(); ++i) norvane::clock().sleep_secs(0.2);
  if (!try_set_running()) return;
  PassFlagGuard flag;
  const auto procs = norvane::list_processes_nt();
  const std::set<std::uint32_t> windows = norvane::processes_with_visible_windows();
  std::unordered_map<std::uint32_t, const norvane::ProcessInfo*> by_pid;
  for (const auto& p : procs) by_pid.emplace(p.pid, &p);

  std::unordered_set<std::uint32_t> spared;
  for (const auto& [pid, owner] : snapshot_processes(procs)) spared.insert(pid);
  const AppPidSets sets = running_pids_for_apps(procs);
  for (const auto* set : {&sets.affinity_only, &sets.priority_only, &sets.affinity_and_priority, &sets.neither})
    spared.insert(set->begin(), set->end());
  std::unordered_set<std::uint32_t> kept;
  for (const auto& p : procs)
    if (keep.contains(lower(p.name))) kept.insert(p.pid);
  for (bool added = !kept.empty(); added;) {
    added = false;
    for (const auto& p : procs)
      if (p.parent_pid != 0 && kept.contains(p.parent_pid) && kept.insert(p.pid).second) added = true;
  }
  spared.insert(kept.begin(), kept.end());
  spared.insert(norvane::current_process_id());

  std::vector<AppEntry> unmarked;
  for (auto& e : play_apps_snapshot())
    if (!e.close) unmarked.push_back(std::move(e));
  auto unmarked_match = [&](std::string_view name, std::string_view path) {
    return std::any_of(unmarked.begin(), unmarked.end(), [&](const AppEntry& e) { return app_entry_matches(e, name, path); });
  };
  std::map<std::uint32_t, std::vector<ServiceLine>> services;
  for (auto& line : parse_service_lines(run_script(kServiceScriptWithPaths), true)) services[line.pid].push_back(std::move(line));

  const auto& system_names = system_process_names();
  const auto& never_names = never_touch_names();
  auto listed = [](const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  OrderedList<std::string> stop, reopen;
  KillList kill;
  for (const auto& p : procs) {
    const std::string low = lower(p.name);
    if (p.pid <= 4 || spared.contains(p.pid) || listed(system_names, low) || listed(never_names, low) ||
        is_game_exe(low, Json::object()))
      continue;
    if (auto s = services.find(p.pid); s != services.end()) {
      for (const auto& svc : s->second)
        if (!is_never_close(svc.path, low) && !unmarked_match(low, svc.path) && !norvane::trim_space(svc.path).empty())
          stop.add(svc.name);
      continue;
    }
    // A process whose path cannot be read (an elevated system process) is never closed here.
    const auto path = norvane::process_image_path(p.pid);
    if (!path || is_never_close(*path, low) || unmarked_match(low, *path)) continue;
    kill.add({p.pid, p.create_time});
    const auto parent = by_pid.find(p.parent_pid);
    const bool from_shell = parent == by_pid.end() || lower(parent->second->name) == "explorer.exe";
    if (from_shell && windows.contains(p.pid) && !is_helper_exe_name(low)) reopen.add(*path);
  }

  close_apps_state_file(stop.items, reopen.items);
  for (const auto& name : stop.items) (void)run_tool("sc", {"stop", name}, kToolSecs);
  close_and_force(kill.items);
  norvane::log_line(norvane::fill_placeholders(
      "Modo agresivo: {} procesos cerrados, {} servicios detenidos; se reabren {} apps al cerrar el juego",
      {std::to_string(kill.items.size()), std::to_string(stop.items.size()), std::to_string(reopen.items.size())}));
}

// ---- A game start.

KeepSet play_keep_set() {
  KeepSet keep;
  if (const auto state = game_session_state(); state && state->settings)
    for (const auto& name : session_keep_set(load_session_settings(state->settings)))
      keep.insert(norvane::ascii_lower(name));
  return keep;
}

void close_apps_on_game_start() {
  if (!slim_close_on()) return;
  KeepSet keep = play_keep_set();
  if (slim_pause_mode() == "aggressive") {
    spawn_close_apps(keep);
    spawn_close_apps_aggressive(std::move(keep));
  } else {
    spawn_close_apps(std::move(keep));
  }
}

void attach_closeapps(AppContext&) {
  PlayCloseNeighbours& cells = play_close_neighbours();
  cells.close_apps_on_game_start = close_apps_on_game_start;
  cells.reopen_closed_apps = reopen_closed_apps;
}

// ---- Records of the play and the reopen.

void close_apps_state_file(const std::vector<std::string>& services, const std::vector<std::string>& paths) {
  if (services.empty() && paths.empty()) return;
  remember_recorded(services, paths);
  std::lock_guard lock(g_state_file_lock);
  // A file that holds JSON other than an object cannot take the two lists, and one no seal vouches
  // for is never added to: both count as missing. What an earlier version recorded stays judged
  // by the reopen's checks, with what this pass adds.
  const Record record = read_record(state_path());
  auto doc = record.trusted_doc();
  const RecordTrust as = record.trust == RecordTrust::Earlier ? RecordTrust::Earlier : RecordTrust::Own;
  Json obj = doc && doc->is_object() ? std::move(*doc) : Json::object();
  auto merge = [&](const char* key, const std::vector<std::string>& add) {
    std::vector<std::string> list = texts_of(obj, key);
    for (const auto& s : add)
      if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(s);
    obj[key] = list;
  };
  merge("services", services);
  merge("reopen", paths);
  (void)save_record_json(state_path(), obj, as);
}

void reopen_closed_apps() {
  clear_handled_processes();
  set_close_check_time(std::nullopt);
  std::vector<std::string> services, paths, refused_services, refused_paths;
  {
    std::lock_guard lock(g_state_file_lock);
    // The file can be written by anyone who can write the data folder. Of a file the program
    // sealed, everything is acted on; of an earlier version's, only what a close pass can have
    // recorded (the table is read only for entries this run did not record); of one no seal
    // vouches for, only what this run's passes recorded, and the file stays as it is.
    const Record record = read_record(state_path());
    auto doc = record.doc;
    if (!doc) return;
    const bool own = record.trust == RecordTrust::Own;
    const bool foreign = record.trust == RecordTrust::Foreign;
    std::optional<std::vector<AppEntry>> marked;
    auto close_marked = [&]() -> const std::vector<AppEntry>& {
      if (!marked) {
        marked.emplace();
        for (auto& e : play_apps_snapshot())
          if (e.close) marked->push_back(std::move(e));
      }
      return *marked;
    };
    for (auto& name : texts_of(*doc, "services"))
      (take_recorded(g_recorded_services, name) || own || (!foreign && close_pass_can_stop(name, close_marked()))
           ? services
           : refused_services)
          .push_back(std::move(name));
    for (auto& path : texts_of(*doc, "reopen"))
      (take_recorded(g_recorded_paths, path) || own || (!foreign && close_pass_can_reopen(path, close_marked()))
           ? paths
           : refused_paths)
          .push_back(std::move(path));
    // What is reopened is consumed first: a second call, a crash after the reopen or an older
    // copy put back never reopens it again. A record that could not be consumed is left for later.
    std::expected<void, std::string> consumed;
    if (foreign) {
      // Named in the log as a whole by the read; nothing of it is sealed or consumed.
      refused_services.clear();
      refused_paths.clear();
    } else if (refused_services.empty() && refused_paths.empty()) {
      consumed = remove_record(state_path());
    } else {
      // The refused entries stay where they are, for the player to see, still an earlier
      // version's; the rest is consumed.
      (*doc)["services"] = refused_services;
      (*doc)["reopen"] = refused_paths;
      consumed = save_record_json(state_path(), *doc, RecordTrust::Earlier);
    }
    if (!consumed) {
      norvane::log_line(norvane::fill_placeholders("cerrar_al_jugar.json: no se pudo guardar ({}); se reabre más tarde",
                                                   {consumed.error()}));
      return;
    }
  }
  for (const auto& name : refused_services) log_refused_once("s|" + name, "servicio " + name);
  for (const auto& path : refused_paths) log_refused_once("p|" + path, path);
  if (services.empty() && paths.empty()) return;
  start_thread([services = std::move(services), paths = std::move(paths)] { reopen_after_game_thread(services, paths); });
}

void reopen_after_game_thread(const std::vector<std::string>& services, const std::vector<std::string>& paths) {
  for (const auto& name : services) (void)run_tool("sc", {"start", name}, kToolSecs);
  std::unordered_set<std::string> running;
  for (const auto& p : norvane::list_processes_toolhelp()) running.insert(lower(p.exe_name));
  for (const auto& path : paths) {
    const auto cut = path.find_last_of("\\/");
    if (running.contains(lower(cut == std::string::npos ? path : path.substr(cut + 1)))) continue;
    if (!has(lower(path), "\\windowsapps\\")) {
      std::error_code ec;
      if (std::filesystem::exists(norvane::path_from_utf8(path), ec)) open_with_explorer(path);
      continue;
    }
    // A Store app cannot be started by its path: its Start-menu id is looked up from its family.
    const auto family = store_family_of(path);
    if (!family) continue;
    const std::string id = norvane::trim_space(
        run_script("(Get-StartApps | Where-Object { $_.AppID -like '" + *family + "!*' } | Select-Object -First 1).AppID"));
    if (!id.empty()) open_with_explorer("shell:AppsFolder\\" + id);
  }
  norvane::log_line(norvane::fill_placeholders("Al cerrar el juego: servicios iniciados ({}) y apps abiertas otra vez ({})",
                                               {join(services, ", "), std::to_string(paths.size())}));
}

void close_onedrive_thread() {
  (void)run_tool("taskkill", {"/IM", "OneDrive.exe"}, kToolSecs);
  for (int i = 0; i < 16; ++i) {
    const auto procs = cloud_sync_processes();
    if (std::none_of(procs.begin(), procs.end(), [](const norvane::ProcessEntry& p) { return norvane::iequals_ascii(p.exe_name, "onedrive.exe"); }))
      break;
    norvane::clock().sleep_secs(0.5);
  }
  for (const auto& p : cloud_sync_processes()) taskkill(p.pid, true);
  norvane::log_line("OneDrive cerrado mientras juegas");
}

// ---- Tests.

void set_closeapps_thread_starter_for_tests(std::function<void(std::function<void()>)> starter) {
  threads().set_for_tests(std::move(starter));
}

void closeapps_reset_for_tests() {
  set_closeapps_thread_starter_for_tests({});
  {
    std::lock_guard lock(g_running_lock);
    g_running = false;
  }
  clear_handled_processes();
  set_close_check_time(std::nullopt);
  {
    std::lock_guard lock(g_recorded_lock);
    g_recorded_services.clear();
    g_recorded_paths.clear();
  }
  std::lock_guard lock(g_told_lock);
  g_told.clear();
}

}  // namespace tervalune
