// A stand-in for the Task Scheduler's command-line tools on systems without them: it keeps
// scheduled tasks in "tareas_programadas.json" of the data folder and answers the commands the
// program sends to schtasks (/Query, /Query /XML with the action and the run level, /Delete,
// /Change /Enable|/Disable: a task whose record holds a "fail" text refuses the change with it) and
// to PowerShell's Register-ScheduledTask the way those tools do. Every other command goes on to the next runner.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvane-core/process/command.h"

namespace norvane {

class TaskSchedulerStandIn final : public CommandRunner {
 public:
  // `next` runs every other command; nullptr means the platform's own runner.
  explicit TaskSchedulerStandIn(CommandRunner* next = nullptr) : next_(next) {}
  CommandOutput run(const CommandSpec& cmd) override;
  bool spawn(const CommandSpec& cmd) override;

 private:
  CommandRunner* next_;
};

// The state of a task the stand-in keeps ("Ready" unless the task records another), or nothing
// when it has no such task (names compare without regard to letter case).
std::optional<std::string> task_stand_in_state(std::string_view path);

// Where the system has no Task Scheduler (Linux), adds the tasks (full paths) that are missing, in
// state "Ready"; on Windows it does nothing.
void seed_task_stand_in(const std::vector<std::string>& paths);
// The same on every system (the stand-in's file).
void seed_task_table(const std::vector<std::string>& paths);

// Where the system has no Task Scheduler (Linux), puts the stand-in in front of the command
// runner, once, at start; on Windows it does nothing.
void install_task_scheduler_stand_in();

}  // namespace norvane
