// The real process facilities, one implementation per target. Only processes.cpp calls these; the
// rest of the program goes through the functions of processes.h, which tests can redirect.
#pragma once

#include "processes.h"

namespace norvane::native {

std::vector<ProcessInfo> list_processes_nt(std::optional<std::uint32_t> threads_of);
std::vector<ProcessEntry> list_processes_toolhelp();
std::optional<std::string> process_command_line(std::uint32_t pid);
std::optional<std::string> process_image_path(std::uint32_t pid);
bool set_process_affinity(std::uint32_t pid, std::uint64_t mask);
void set_process_priority(std::uint32_t pid, bool power_throttling);
bool kill_process(std::uint32_t pid);
bool process_is_running(std::uint32_t pid);
bool relaunch_elevated(const std::vector<std::string>& args);
bool process_is_elevated();
std::vector<std::string> etw_list_sessions();
void etw_stop_cpu_session();

}  // namespace norvane::native
