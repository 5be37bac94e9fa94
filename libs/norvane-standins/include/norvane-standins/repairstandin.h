// A stand-in for Windows' network and system repair programs on systems without them: ipconfig,
// netsh, dism and sfc are answered from "reparacion_local.json" of the data folder (an exit code
// and an output per program and first argument, with Windows-like defaults) and every call is
// recorded there. Nothing of the machine is touched. Every other command goes on to the next runner.
#pragma once

#include "norvane-core/process/command.h"
#include "norvane-core/text/json.h"

namespace norvane {

class RepairStandIn final : public CommandRunner {
 public:
  explicit RepairStandIn(CommandRunner* next = nullptr) : next_(next) {}
  CommandOutput run(const CommandSpec& cmd) override;
  bool spawn(const CommandSpec& cmd) override;

 private:
  CommandRunner* next_;
};

// The state: {"answers": {"<tool>" or "<tool> <first argument>": {"code", "text"}}, "calls":
// [{tool, args}]}; the more specific key wins, the built-in answer when neither is there.
Json repair_stand_in_state();
void set_repair_stand_in_state(const Json& state);

// Where the system has no such programs (Linux), puts the stand-in in front of the command runner
// installed so far, once, at start; on Windows it does nothing.
void install_repair_stand_in();

}  // namespace norvane
