// The program's kill-on-close job on Windows: the helpers assigned to it end when the program ends,
// however it ends, since the system closes the job's only handle with the process.
// Used by the command runner, the child programs and the helper start of the platform layer.
#pragma once

#include <windows.h>

namespace norvane {

// Puts a process that was started suspended into the job; false when the system refused (it then
// outlives the program, as every process did before jobs).
bool join_helper_job(HANDLE process);

// Sets or clears the kill-on-close limit of a job; false when the system refused.
bool set_kill_on_close(HANDLE job, bool on);

}  // namespace norvane
