// A stand-in for the power-configuration tool (powercfg) on systems without it: it keeps the
// power plans, the active plan and each plan's plugged-in (AC) and battery (DC) value indices in
// "powercfg_estado.json" of the data folder, answers /getactivescheme, /list, /q and /query (in the
// wording of a Spanish Windows), /setactive, /setacvalueindex and /setdcvalueindex, and /h on|off
// (HibernateEnabled under HKLM in the registry stand-in), and records every call it answered.
// Every other command goes on to the next runner.
#pragma once

#include "norvane-core/process/command.h"

namespace norvane {

class PowercfgStandIn final : public CommandRunner {
 public:
  // `next` runs every other command; nullptr means the platform's own runner.
  explicit PowercfgStandIn(CommandRunner* next = nullptr) : next_(next) {}
  CommandOutput run(const CommandSpec& cmd) override;
  bool spawn(const CommandSpec& cmd) override;

 private:
  CommandRunner* next_;
};

// The stand-in's answer to one powercfg call (the arguments after the program).
CommandOutput powercfg_stand_in_answer(const std::vector<std::string>& args);

// Where the system has no powercfg (Linux), puts the stand-in in front of the command runner
// installed so far, once, at start; on Windows it does nothing.
void install_powercfg_stand_in();

// The tool's name without folder and ".exe", in lower case ("powercfg", "powershell", …).
std::string command_tool_name(const std::string& program);

}  // namespace norvane
