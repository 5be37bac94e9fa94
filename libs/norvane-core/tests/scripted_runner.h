// A command runner for tests: it keeps every command it was given and answers from a script
// instead of starting anything. Installed for the life of a ScopedRunner.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "norvane-core/process/command.h"

namespace norvane::testing {

struct ScriptedRunner final : CommandRunner {
  std::mutex lock;
  std::vector<CommandSpec> seen;
  // The first rule that matches answers; then `answer` when set; else success without output.
  std::vector<std::pair<std::function<bool(const CommandSpec&)>, CommandOutput>> rules;
  std::function<CommandOutput(const CommandSpec&)> answer;
  bool spawn_result = true;

  // `answer` runs outside the lock: a script may block (a command that waits for the test to
  // release it) while other threads' commands are answered.
  CommandOutput run(const CommandSpec& cmd) override {
    {
      std::lock_guard l(lock);
      seen.push_back(cmd);
      for (const auto& [match, out] : rules)
        if (match(cmd)) return out;
    }
    return answer ? answer(cmd) : CommandOutput{0, ""};
  }
  bool spawn(const CommandSpec& cmd) override {
    std::lock_guard l(lock);
    seen.push_back(cmd);
    return spawn_result;
  }
  // Each command as one line "tool arg arg …", system tools by their bare name.
  std::vector<std::string> lines() {
    std::lock_guard l(lock);
    std::vector<std::string> out;
    for (const auto& s : seen) {
      std::string line = s.program;
      for (const char* tool : {"powercfg", "powershell", "reg", "schtasks", "sc", "netsh"})
        if (s.program == system_tool(tool)) line = tool;
      for (const auto& a : s.args) line += " " + a;
      out.push_back(line);
    }
    return out;
  }
};

// Installs a runner for the life of the object.
struct ScopedRunner {
  explicit ScopedRunner(CommandRunner* r) { set_command_runner_for_tests(r); }
  ~ScopedRunner() { set_command_runner_for_tests(nullptr); }
  ScopedRunner(const ScopedRunner&) = delete;
  ScopedRunner& operator=(const ScopedRunner&) = delete;
};

}  // namespace norvane::testing
