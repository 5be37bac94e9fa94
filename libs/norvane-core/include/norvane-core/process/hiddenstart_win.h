// How the command runner (command_win.cpp) and the child starter (child_win.cpp) start a program:
// without a console window, suspended (the caller puts it in a job and resumes it), with the three
// standard handles it is given and, where the system takes a handle list, no inherited handle but
// those, even while other threads start programs too.
#pragma once

#include <windows.h>

#include <expected>
#include <span>
#include <string>

namespace norvane {

// Starts `command_line` (CreateProcessW may write into it) with `std_in`, `std_out` and `std_err`
// as its standard handles, inheriting only the handles of `inherit` (which holds those three). A
// system that refuses handle lists gets a plain start, which inherits every inheritable handle.
// The process and its first thread, or the system's error of the last try.
std::expected<PROCESS_INFORMATION, DWORD> start_hidden_suspended(std::wstring& command_line, HANDLE std_in,
                                                                 HANDLE std_out, HANDLE std_err,
                                                                 std::span<HANDLE> inherit);

}  // namespace norvane
