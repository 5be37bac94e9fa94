// The threads that read a started program's two outputs while it runs, shared by both targets'
// command runners. A thread that cannot be made is an answer, not an exception: the runner then
// stops the program and says why.
#pragma once

#include <functional>
#include <optional>
#include <thread>

namespace norvane {

// What a command answers (code -1) when its outputs cannot be read; the program is stopped.
inline constexpr const char* kNoReaderText = "No se pudo leer la salida del programa: faltan recursos del sistema.";

// A thread running `read`; nothing when the system cannot make one.
std::optional<std::thread> start_output_reader(std::function<void()> read);

// Tests: only the next `starts` readers start, the ones after fail as on a system out of threads;
// nothing: all start again.
void limit_output_reader_starts_for_tests(std::optional<int> starts);

}  // namespace norvane
