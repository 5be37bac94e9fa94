// The process's own command line, standard output and the requests to end it from a terminal.
// On Windows the program has no console of its own: the version line goes to the console of the
// parent when there is one, and the arguments come from the wide command line as UTF-8.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

// Arguments after the program name, as UTF-8 texts.
std::vector<std::string> command_line_args(int argc, char** argv);
// Writes text to standard output (attaching to the parent's console on Windows when needed).
void write_stdout(std::string_view text);
void write_stderr(std::string_view text);
// Whether standard output is a terminal (a console on Windows) the process already holds.
bool stdout_is_terminal();
// Runs `handler` once, on a thread of its own, when the process is asked to end: Ctrl+C in its
// terminal or SIGTERM on Linux, the console's Ctrl+C, Ctrl+Break or close on Windows. Later calls
// change nothing.
void on_interrupt(std::function<void()> handler);

}  // namespace norvane
