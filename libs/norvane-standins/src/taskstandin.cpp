// The Task Scheduler stand-in: the commands it knows and the task file.
#include "norvane-standins/taskstandin.h"

#include <mutex>

#include "norvane-core/files/datadir.h"
#include "norvane-core/text/text.h"
#include "norvane-standins/powercfgstandin.h"
#include "norvane-standins/psstandin.h"

namespace norvane {

namespace {

// Covers each load, change and save of the task file. The functions that take it must not call one
// another, since it is not recursive.
std::mutex g_file_lock;

fs::path task_file() { return data_dir() / "tareas_programadas.json"; }

// The object maps each task name to its settings. A missing or unreadable file, or one that holds
// something else, counts as having no tasks.
Json load_tasks() {
  auto v = read_json_file(task_file());
  return v && v->is_object() ? *v : Json::object();
}

// Task names compare without regard to letter case, as on Windows.
Json::iterator find_task(Json& tasks, const std::string& name) {
  // Scans every key because a direct lookup in the JSON object would respect letter case.
  for (auto it = tasks.begin(); it != tasks.end(); ++it)
    if (iequals_ascii(it.key(), name)) return it;
  return tasks.end();
}

// Enough for text between tags, the only place it is used; quotes are left alone, so it does not
// suit attribute values.
std::string xml_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

// The level as the task's XML names it: the limited one unless the registration asked for the highest.
std::string run_level_xml(const std::string& level) {
  return iequals_ascii(level, "Highest") ? "HighestAvailable" : "LeastPrivilege";
}

// The bare word after `-RunLevel` in a registration script ("Highest", "Limited"), "" without one.
std::string run_level_in(const std::string& script) {
  const std::size_t at = script.find("-RunLevel ");
  if (at == std::string::npos) return "";
  // 10 is the length of "-RunLevel " with its blank. From "-RunLevel Highest; $x" the word ends at
  // the semicolon, giving "Highest"; without an end mark it runs to the end of the script.
  const std::size_t start = at + 10;
  const std::size_t end = script.find_first_of("; \r\n", start);
  return script.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

CommandOutput not_found() { return {1, "ERROR: The system cannot find the file specified.\r\n"}; }

// Options are matched by position: the verb, then /TN, then the name. Any other order falls
// through to the syntax error at the end.
CommandOutput schtasks(const std::vector<std::string>& a) {
  std::lock_guard lock(g_file_lock);
  Json tasks = load_tasks();
  if (a.size() >= 3 && iequals_ascii(a[0], "/Query") && iequals_ascii(a[1], "/TN")) {
    auto it = find_task(tasks, a[2]);
    if (it == tasks.end()) return not_found();
    if (a.size() >= 4 && iequals_ascii(a[3], "/XML")) {
      return {0, "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<Task version=\"1.2\">\r\n  <Actions>\r\n"
                 "    <Exec>\r\n      <Command>" + xml_escape(json_str(*it, "command")) + "</Command>\r\n"
                 "      <Arguments>" + xml_escape(json_str(*it, "arguments")) + "</Arguments>\r\n"
                 "      <WorkingDirectory>" + xml_escape(json_str(*it, "working_directory")) +
                 "</WorkingDirectory>\r\n    </Exec>\r\n  </Actions>\r\n  <Principals>\r\n"
                 "    <Principal id=\"Author\">\r\n      <LogonType>InteractiveToken</LogonType>\r\n"
                 "      <RunLevel>" + run_level_xml(json_str(*it, "run_level")) + "</RunLevel>\r\n"
                 "    </Principal>\r\n  </Principals>\r\n</Task>\r\n"};
    }
    return {0, "\r\nFolder: \\\r\nTaskName    Next Run Time    Status\r\n" + it.key() + "    N/A    Ready\r\n"};
  }
  if (a.size() >= 3 && iequals_ascii(a[0], "/Delete") && iequals_ascii(a[1], "/TN")) {
    auto it = find_task(tasks, a[2]);
    if (it == tasks.end()) return not_found();
    // Copied before the erase, which invalidates the iterator; the name as stored, not as typed,
    // goes into the message.
    const std::string name = it.key();
    tasks.erase(it);
    // The erase touched only the loaded copy, so when saving fails the file still has the task and
    // the error is true.
    if (!save_json_atomic(task_file(), tasks)) return {1, "ERROR: Access is denied.\r\n"};
    return {0, "SUCCESS: The scheduled task \"" + name + "\" was successfully deleted.\r\n"};
  }
  if (a.size() >= 4 && iequals_ascii(a[0], "/Change") && iequals_ascii(a[1], "/TN")) {
    auto it = find_task(tasks, a[2]);
    if (it == tasks.end()) return not_found();
    // The task is looked up first, so a wrong switch on an unknown task reports the missing task,
    // not the syntax.
    const bool enable = iequals_ascii(a[3], "/Enable");
    if (!enable && !iequals_ascii(a[3], "/Disable")) return {1, "ERROR: Invalid syntax.\r\n"};
    // A task can be told to refuse changes, as one the user may not change does.
    if (const std::string fail = json_str(*it, "fail"); !fail.empty()) return {1, fail + "\r\n"};
    (*it)["state"] = enable ? "Ready" : "Disabled";
    if (!save_json_atomic(task_file(), tasks)) return {1, "ERROR: Access is denied.\r\n"};
    return {0, "SUCCESS: The parameters of scheduled task \"" + it.key() + "\" have been changed.\r\n"};
  }
  return {1, "ERROR: Invalid syntax.\r\n"};
}

// nullopt means the command registers no task, and the runner passes it on. A registration without
// a task name or program is answered with an error instead.
std::optional<CommandOutput> register_task(const std::vector<std::string>& a) {
  std::string script;
  // Takes the argument after -Command; if there are several, the last one counts.
  for (std::size_t i = 0; i + 1 < a.size(); ++i)
    if (iequals_ascii(a[i], "-Command")) script = a[i + 1];
  if (script.find("Register-ScheduledTask") == std::string::npos) return std::nullopt;
  const auto name = powershell_literal_after(script, "-TaskName");
  const auto exe = powershell_literal_after(script, "-Execute");
  if (!name || !exe) return CommandOutput{1, "Register-ScheduledTask : The parameter is incorrect.\r\n"};
  std::lock_guard lock(g_file_lock);
  Json tasks = load_tasks();
  // A task registered as "Backup" replaces one stored as "BACKUP". Without the erase both keys
  // would stay, and find_task would return whichever came first.
  if (auto it = find_task(tasks, *name); it != tasks.end()) tasks.erase(it);
  // No "state" is stored, and task_stand_in_state reads that as "Ready", so registering a disabled
  // task again enables it.
  tasks[*name] = Json{{"command", *exe},
                      {"arguments", powershell_literal_after(script, "-Argument").value_or("")},
                      {"working_directory", powershell_literal_after(script, "-WorkingDirectory").value_or("")},
                      {"run_level", run_level_in(script)}};
  if (!save_json_atomic(task_file(), tasks)) return CommandOutput{1, "Register-ScheduledTask : Access is denied.\r\n"};
  return CommandOutput{0, ""};
}

}  // namespace

// nullopt tells a task that does not exist from one that is there in any state.
std::optional<std::string> task_stand_in_state(std::string_view path) {
  std::lock_guard lock(g_file_lock);
  Json tasks = load_tasks();
  auto it = find_task(tasks, std::string(path));
  if (it == tasks.end()) return std::nullopt;
  return json_str(*it, "state", "Ready");
}

void seed_task_table(const std::vector<std::string>& paths) {
  std::lock_guard lock(g_file_lock);
  Json tasks = load_tasks();
  bool added = false;
  for (const std::string& path : paths) {
    // A task already present keeps its settings, so one the user disabled stays disabled when the
    // table is seeded again.
    if (find_task(tasks, path) != tasks.end()) continue;
    tasks[path] = Json{{"state", "Ready"}};
    added = true;
  }
  // With nothing new the file is left untouched, so repeated seeding costs one read.
  if (added) (void)save_json_atomic(task_file(), tasks);
}

CommandOutput TaskSchedulerStandIn::run(const CommandSpec& cmd) {
  const std::string tool = command_tool_name(cmd.program);
  if (tool == "schtasks") return schtasks(cmd.args);
  // A PowerShell command that registers no task leaves this test without an answer and goes down
  // the chain like any other tool.
  if (tool == "powershell")
    if (auto out = register_task(cmd.args)) return *out;
  return next_ ? next_->run(cmd) : platform_run(cmd);
}

bool TaskSchedulerStandIn::spawn(const CommandSpec& cmd) {
  return next_ ? next_->spawn(cmd) : platform_spawn(cmd);
}

}  // namespace norvane
