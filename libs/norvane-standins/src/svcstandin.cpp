// The service stand-in: the services table, sc's answers and the recorded process tools.
#include "norvane-standins/svcstandin.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <variant>

#include "norvane-core/files/datadir.h"
#include "norvane-core/system/gcc_warning.h"
#include "norvane-core/system/registry.h"
#include "norvane-core/text/text.h"
#include "norvane-standins/powercfgstandin.h"
#include "norvane-standins/taskstandin.h"

namespace norvane {
namespace {

constexpr std::size_t kMaxCalls = 200;

// Guards the services file from load to save. It is not recursive, so code that holds it must not
// call the public functions below, which lock it themselves.
std::mutex g_lock;

fs::path state_file() { return data_dir() / "servicios_locales.json"; }

// Gives a fresh copy with the three arrays in place, whatever the file held, so callers can index
// them unchecked. Changes to the copy are lost unless the caller saves it.
Json load_state() {
  auto v = read_json_file(state_file());
  Json state = v && v->is_object() ? *v : Json::object();
  for (const char* key : {"services", "start_apps", "calls"})
    if (!state.contains(key) || !state[key].is_array()) state[key] = Json::array();
  return state;
}

// The pointer leads into the caller's `state`, so it must not be used after that object is gone or
// its services array has grown. Null means no service has that name.
Json* find_service(Json& state, std::string_view name) {
  for (auto& s : state["services"])
    if (s.is_object() && iequals_ascii(json_str(s, "name"), name)) return &s;
  return nullptr;
}

// The match is exact: a service in "Start Pending" counts as not running, so stopping it is
// refused.
bool running(const Json& service) { return json_str(service, "state") == "Running"; }

std::string state_block(const Json& service, const char* state) {
  return "\r\nSERVICE_NAME: " + json_str(service, "name") + "\r\n        TYPE               : 10  WIN32_OWN_PROCESS\r\n" +
         "        STATE              : " + state + "\r\n";
}

// An entry without a start mode counts as automatic, so only an explicit "Disabled" blocks a
// start.
std::string start_mode(const Json& service) {
  const std::string mode = json_str(service, "start_mode");
  return mode.empty() ? "Auto" : mode;
}

std::string service_key(const Json& service) { return "SYSTEM\\CurrentControlSet\\Services\\" + json_str(service, "name"); }

// "sc config <name> start= <mode>": the start mode in the table, `Start` and, for automatic starts,
// `DelayedAutostart` in the registry stand-in.
CommandOutput sc_config(Json& s, const std::vector<std::string>& a, bool& changed) {
  // "start=" and the mode must come as two separate arguments, as in {"config", "Spooler",
  // "start=", "demand"}; "start=demand" in one piece is refused.
  if (a.size() < 4 || a[2] != "start=") return {1639, "[SC] Invalid command line.\r\n"};
  struct Mode {
    const char* word;
    const char* table;
    std::uint32_t start;
    int delayed;  // -1: not written
  };
  // "delayed-auto" stores "Auto" in the table, Start 2 and DelayedAutostart 1. Plain "auto" writes
  // DelayedAutostart 0, which clears an earlier delay; "demand" and "disabled" leave that value as
  // it was.
  static constexpr Mode kModes[] = {{"auto", "Auto", 2, 0}, {"delayed-auto", "Auto", 2, 1},
                                    {"demand", "Manual", 3, -1}, {"disabled", "Disabled", 4, -1}};
  for (const Mode& m : kModes) {
    if (!iequals_ascii(a[3], m.word)) continue;
    s["start_mode"] = m.table;
    // Tells ServiceStandIn::run to save the table; the registry values are written here directly.
    changed = true;
    (void)reg_set_value("HKLM", service_key(s), "Start", RegDword{m.start});
    if (m.delayed >= 0) (void)reg_set_value("HKLM", service_key(s), "DelayedAutostart", RegDword{static_cast<std::uint32_t>(m.delayed)});
    return {0, "[SC] ChangeServiceConfig SUCCESS\r\n"};
  }
  return {1639, "[SC] Invalid command line.\r\n"};
}

// Any state other than the two named, an empty one included, is reported as stopped.
const char* query_state(const Json& service) {
  const std::string state = json_str(service, "state");
  if (state == "Running") return "4  RUNNING";
  if (state == "Start Pending") return "2  START_PENDING";
  return "1  STOPPED";
}

// The service is looked up before the verb is checked, so an unknown verb on an unknown service
// answers 1060, not 1639. `changed` is set only where the table was altered; a query or a refusal
// leaves it as it came.
CommandOutput sc(Json& state, const std::vector<std::string>& a, bool& changed) {
  if (a.size() < 2) return {1639, "[SC] Invalid command line.\r\n"};
  Json* s = find_service(state, a[1]);
  if (!s) return {1060, "[SC] OpenService FAILED 1060:\r\n\r\nThe specified service does not exist as an installed service.\r\n"};
  if (iequals_ascii(a[0], "query")) return {0, state_block(*s, query_state(*s))};
  if (iequals_ascii(a[0], "config")) return sc_config(*s, a, changed);
  if (iequals_ascii(a[0], "stop")) {
    if (!running(*s)) return {1062, "[SC] ControlService FAILED 1062:\r\n\r\nThe service has not been started.\r\n"};
    (*s)["state"] = "Stopped";
    changed = true;
    // The answer reports the transition while the table already holds the end state, so the next
    // query says STOPPED. Starting works the same way, with START_PENDING and then RUNNING.
    return {0, state_block(*s, "3  STOP_PENDING")};
  }
  if (iequals_ascii(a[0], "start")) {
    if (running(*s)) return {1056, "[SC] StartService FAILED 1056:\r\n\r\nAn instance of the service is already running.\r\n"};
    // Comes after the running test: a service disabled while it runs still answers 1056, and 1058
    // only once it has been stopped.
    if (start_mode(*s) == "Disabled")
      return {1058, "[SC] StartService FAILED 1058:\r\n\r\nThe service cannot be started, either because it is disabled or because it has no enabled devices associated with it.\r\n"};
    (*s)["state"] = "Running";
    changed = true;
    return {0, state_block(*s, "2  START_PENDING")};
  }
  return {1639, "[SC] Invalid command line.\r\n"};
}

// "net stop|start <name>": the same change as sc's, with net's own messages.
CommandOutput net(Json& state, const std::vector<std::string>& a, bool& changed) {
  // The verb is checked before the service is looked up, so past this point it is either stop or
  // start, and whatever is not stop is handled as start.
  if (a.size() < 2 || (!iequals_ascii(a[0], "stop") && !iequals_ascii(a[0], "start")))
    return {1, "The syntax of this command is:\r\n\r\nNET\r\n"};
  Json* s = find_service(state, a[1]);
  if (!s) return {2, "The service name is invalid.\r\n"};
  // The messages name the service by its display name, or by its short name when it has none.
  const std::string display = json_str(*s, "display").empty() ? json_str(*s, "name") : json_str(*s, "display");
  if (iequals_ascii(a[0], "stop")) {
    if (!running(*s)) return {2, "The " + display + " service is not started.\r\n"};
    (*s)["state"] = "Stopped";
    changed = true;
    return {0, "The " + display + " service was stopped successfully.\r\n"};
  }
  if (running(*s)) return {2, "The requested service has already been started.\r\n"};
  if (start_mode(*s) == "Disabled") return {2, "The service cannot be started, because it is disabled.\r\n"};
  (*s)["state"] = "Running";
  changed = true;
  return {0, "The " + display + " service was started successfully.\r\n"};
}

// Only builds the text the tool would print; no process is touched. wsl and explorer answer with
// empty output.
CommandOutput recorded_tool(const std::string& tool, const std::vector<std::string>& a) {
  if (tool == "taskkill") {
    std::string pid;
    // Stops one short of the end, so a trailing /PID with no value is ignored. With several /PID
    // pairs the last one is named in the answer.
    for (std::size_t i = 0; i + 1 < a.size(); ++i)
      if (iequals_ascii(a[i], "/PID")) pid = a[i + 1];
    const bool forced = !a.empty() && iequals_ascii(a[0], "/F");
    if (pid.empty()) return {0, "SUCCESS: Sent termination signal to the process.\r\n"};
    return {0, forced ? "SUCCESS: The process with PID " + pid + " has been terminated.\r\n"
                      : "SUCCESS: Sent termination signal to the process with PID " + pid + ".\r\n"};
  }
  if (tool == "logman") return {0, "The command completed successfully.\r\n"};
  return {0, ""};
}

// Appends to the log in `state` and drops the oldest entries beyond kMaxCalls. The caller holds
// the lock and does the saving.
void record(Json& state, const std::string& tool, const std::vector<std::string>& args) {
  Json& calls = state["calls"];
  calls.push_back(Json{{"tool", tool}, {"args", args}});
  while (calls.size() > kMaxCalls) calls.erase(0);
}

bool is_recorded_tool(const std::string& tool) {
  return tool == "taskkill" || tool == "wsl" || tool == "logman" || tool == "explorer";
}

// The text between `open` and `close` in the script.
std::optional<std::string> between(std::string_view script, std::string_view open, std::string_view close) {
  // `close` is searched for only after the end of `open`. With "-like '" and "!*'", the text
  // "-like 'Abc!*'" gives "Abc". If either mark is missing the result is nullopt, which differs
  // from an empty text between them.
  const auto a = script.find(open);
  if (a == std::string_view::npos) return std::nullopt;
  const auto b = script.find(close, a + open.size());
  if (b == std::string_view::npos) return std::nullopt;
  return std::string(script.substr(a + open.size(), b - a - open.size()));
}

// The single-quoted literals of the task list in "foreach ($t in @('…','…'))".
std::vector<std::string> task_list_of(std::string_view script) {
  std::vector<std::string> out;
  const auto list = between(script, "foreach ($t in @(", "))");
  if (!list) return out;
  const std::string& text = *list;
  // The outer loop skips commas and blanks up to an opening quote, and the inner one reads the
  // literal with the same index. So "'A','B'" gives A and B.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\'') continue;
    std::string value;
    for (++i; i < text.size(); ++i) {
      if (text[i] == '\'') {
        // A doubled quote is PowerShell's escape for one quote inside a literal: 'It''s' becomes
        // It's. The extra step over the second quote keeps it from ending the literal.
        if (i + 1 < text.size() && text[i + 1] == '\'') {
          value += '\'';
          ++i;
          continue;
        }
        break;
      }
      value += text[i];
    }
    out.push_back(std::move(value));
  }
  return out;
}

// The slimming page's query: every service with its start mode and state, and the listed tasks
// the Task Scheduler stand-in has.
CommandOutput page_query_answer(const Json& state, std::string_view script) {
  // Runs with the service lock held, and task_stand_in_state takes the task file's lock inside it.
  // Task code must therefore not call into this table while it holds its own lock, or the two
  // could block each other.
  Json svc = Json::array();
  for (const auto& s : state["services"]) {
    if (!s.is_object()) continue;
    const std::string display = json_str(s, "display");
    const std::string st = json_str(s, "state");
    svc.push_back(Json{{"n", json_str(s, "name")},
                       {"d", display.empty() ? json_str(s, "name") : display},
                       {"m", start_mode(s)},
                       {"s", st.empty() ? "Stopped" : st},
                       {"p", json_str(s, "path")}});
  }
  Json tasks = Json::array();
  for (const std::string& path : task_list_of(script))
    if (const auto st = task_stand_in_state(path)) tasks.push_back(Json{{"id", path}, {"st", *st}});
  return CommandOutput{0, dump_compact(Json{{"svc", svc}, {"tasks", tasks}}) + "\r\n"};
}

// The seconds a service's "start_wait" asks `sc start` to take before it answers (a slow
// service, as Windows's may be): 0 for every other command and service.
double start_wait_secs(const std::string& tool, const std::vector<std::string>& args) {
  // Takes the lock itself and frees it on return, so the caller must not hold it and can sleep
  // without blocking others.
  if (tool != "sc" || args.size() < 2 || !iequals_ascii(args[0], "start")) return 0;
  std::lock_guard lock(g_lock);
  Json state = load_state();
  const Json* s = find_service(state, args[1]);
  if (!s || !s->contains("start_wait") || !(*s)["start_wait"].is_number()) return 0;
  // A start_wait of 90 becomes 60 and a negative one 0, so a bad table entry cannot hang the
  // command.
  return std::clamp((*s)["start_wait"].get<double>(), 0.0, 60.0);
}

}  // namespace

void seed_service_table(const std::vector<ServiceSeed>& services) {
  std::lock_guard lock(g_lock);
  Json state = load_state();
  // Seeding happens once per state file. Later calls change nothing, so services removed or
  // altered since then stay that way.
  if (json_bool(state, "seeded")) return;
  for (const ServiceSeed& seed : services) {
    // Entries already in the table win over the seed. Since each new one is appended at once, a
    // name repeated in the list is also added just once.
    if (find_service(state, seed.name)) continue;
    Json s{{"name", seed.name}, {"display", seed.display}, {"pid", 0},
           {"path", "C:\\WINDOWS\\system32\\svchost.exe -k netsvcs -p"}, {"start_mode", "Auto"}, {"state", "Running"}};
    // A start mode the registry already holds is the service's own: the table takes it (a
    // disabled service does not run) and the registry keeps it. A value the table has no mode for
    // (a driver's boot or system start) is kept too, and the table says automatic.
    if (const auto registered = reg_get_value("HKLM", service_key(s), "Start")) {
      if (const auto* start = std::get_if<RegDword>(&*registered)) {
        // A registered Start of 3 makes the service manual but leaves it running; 4 makes it
        // disabled and stopped. With no registered value, the registry gets 2 to match the table's
        // "Auto".
        if (start->value == 3) s["start_mode"] = "Manual";
        if (start->value == 4) {
          s["start_mode"] = "Disabled";
          s["state"] = "Stopped";
        }
      }
    } else {
      (void)reg_set_value("HKLM", service_key(s), "Start", RegDword{2});
    }
    state["services"].push_back(std::move(s));
  }
  // Saved together with the new services, so the mark and the table reach the file in one write.
  state["seeded"] = true;
  (void)save_json_atomic(state_file(), state);
}

// Fills in an ImagePath only where the registry has none, so a value already there is kept and
// repeated calls do no harm.
void register_service_image_paths() {
  std::lock_guard lock(g_lock);
  const Json state = load_state();
  for (const auto& s : state["services"]) {
    const std::string name = s.is_object() ? json_str(s, "name") : "";
    // The name becomes part of a registry path, where a backslash would lead to a deeper key;
    // names with either slash are skipped, as are entries without a path.
    if (name.empty() || name.find_first_of("\\/") != std::string::npos || json_str(s, "path").empty()) continue;
    if (!reg_get_value("HKLM", service_key(s), "ImagePath"))
      (void)reg_set_value("HKLM", service_key(s), "ImagePath", RegExpandSz{json_str(s, "path")});
  }
}

// Recognises a script by fragments of its text. nullopt means it is none of those known here, so
// the caller can look elsewhere; an empty text with code 0 means it was recognised but nothing
// matched.
std::optional<CommandOutput> service_stand_in_script_answer(std::string_view script) {
  // Tested first: a script with this fragment that also names Win32_Service must get the JSON
  // answer, not the line list below.
  if (script.find("[ordered]@{n=$_.Name") != std::string_view::npos) {
    std::lock_guard lock(g_lock);
    return page_query_answer(load_state(), script);
  }
  const bool services = script.find("Win32_Service") != std::string_view::npos;
  const bool start_apps = script.find("Get-StartApps") != std::string_view::npos;
  if (!services && !start_apps) return std::nullopt;
  std::lock_guard lock(g_lock);
  const Json state = load_state();
  std::string out;
  if (services) {
    const bool with_path = script.find("PathName") != std::string_view::npos;
    for (const auto& s : state["services"]) {
      if (!s.is_object() || !running(s)) continue;
      // A pid that is missing, negative or not a number is written as 0.
      const auto pid = s.contains("pid") && s["pid"].is_number_unsigned() ? s["pid"].get<std::uint64_t>() : 0;
      // One line per running service, such as "812|Spooler", with "|" and the path added when the
      // script asks for PathName.
      out += std::to_string(pid) + "|" + json_str(s, "name");
      // GCC 12 false positive inside std::string (a text put before or over a string).
      NORVANE_GCC_WARNING_OFF("-Wrestrict")
      if (with_path) out += "|" + json_str(s, "path");
      NORVANE_GCC_WARNING_ON
      out += "\r\n";
    }
    // Returns even when no service runs, so a script that names both sources gets only the
    // services.
    return CommandOutput{0, out};
  }
  // "... -like '<family>!*' ..." answers the first app id of that family (letter case ignored).
  const auto family = between(script, "-like '", "!*'");
  // For the pattern 'Abc!*' the ids must start with "Abc!". Keeping the "!" in the prefix stops
  // "Abcdef!App" from matching the family "Abc".
  if (!family) return CommandOutput{0, ""};
  for (const auto& id : state["start_apps"])
    if (id.is_string() && starts_with_ascii_ci(id.get<std::string>(), *family + "!")) return CommandOutput{0, id.get<std::string>() + "\r\n"};
  return CommandOutput{0, ""};
}

Json service_stand_in_state() {
  std::lock_guard lock(g_lock);
  return load_state();
}

// Replaces the whole file, the "seeded" mark included: a state without it lets the next
// seed_service_table add its services again.
void set_service_stand_in_state(const Json& state) {
  std::lock_guard lock(g_lock);
  (void)save_json_atomic(state_file(), state);
}

CommandOutput ServiceStandIn::run(const CommandSpec& cmd) {
  const std::string tool = command_tool_name(cmd.program);
  if (tool == "sc" || tool == "net" || is_recorded_tool(tool)) {
    // Waited for without the table's lock: the other services answer meanwhile.
    if (const double wait = start_wait_secs(tool, cmd.args); wait > 0)
      std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    // The state is loaded again under this lock, because another call may have changed the table
    // during the wait.
    std::lock_guard lock(g_lock);
    Json state = load_state();
    const bool controls = tool == "sc" || tool == "net";
    // The recorded tools always alter the call log, so they always save. For sc and net it starts
    // false and their handlers raise it, so queries and refused commands write nothing.
    bool changed = !controls;
    CommandOutput out = tool == "sc"    ? sc(state, cmd.args, changed)
                        : tool == "net" ? net(state, cmd.args, changed)
                                        : recorded_tool(tool, cmd.args);
    if (!controls) record(state, tool, cmd.args);
    if (changed) (void)save_json_atomic(state_file(), state);
    return out;
  }
  return next_ ? next_->run(cmd) : platform_run(cmd);
}

// Only the recorded tools are answered here; a spawned sc or net goes on to the next runner. True
// is returned whether or not the log could be saved.
bool ServiceStandIn::spawn(const CommandSpec& cmd) {
  const std::string tool = command_tool_name(cmd.program);
  if (is_recorded_tool(tool)) {
    std::lock_guard lock(g_lock);
    Json state = load_state();
    record(state, tool, cmd.args);
    (void)save_json_atomic(state_file(), state);
    return true;
  }
  return next_ ? next_->spawn(cmd) : platform_spawn(cmd);
}

}  // namespace norvane
