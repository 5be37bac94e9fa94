// The process's own command line and standard output.
// On Windows the program has no console of its own: the version line goes to the console of the
// parent when there is one, and the arguments come from the wide command line as UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norvane {

// Arguments after the program name, as UTF-8 texts.
std::vector<std::string> command_line_args(int argc, char** argv);
// Writes text to standard output (attaching to the parent's console on Windows when needed).
void write_stdout(std::string_view text);
void write_stderr(std::string_view text);

}  // namespace norvane
