// The one way a lower folder calls a module above it through a neighbour cell, the function that
// module's attach fills. A cell carries a call that goes up, and only that: a folder that may
// include the one it calls calls it directly, and a bundle a test replaces is a bundle of seams
// ("…Seams"), filled by its caller's own folder (FolderGraph.EveryNeighbourCellIsFilledAboveItsCallers
// holds every filler above each of its cell's callers). Every module attaches before anything that
// can call a cell runs, so a cell found empty is a fault of the start order: the call gives the
// caller's "nothing", the log names the cell once, and the cell goes on a process-wide list that
// the start test reads. Holds no cell itself; the neighbour structs stay beside their readers.
#pragma once

#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tervalune {

// Notes that the cell `name` ("Struct.cell") was read while empty: logged the first time, kept
// on the list.
void note_empty_cell(const char* name);
// The cells read while empty since the process began (or the last reset), each once, in order.
std::vector<std::string> empty_cell_reads();
// Tests: an empty list, and each cell logged again at its next empty read.
void empty_cell_reads_reset_for_tests();

// Whether the cell is filled, for a caller that decides without calling it; empty is noted.
template <class Signature>
bool cell_filled(const char* name, const std::function<Signature>& cell) {
  if (cell) return true;
  note_empty_cell(name);
  return false;
}

// `cell(args…)`, or `fallback` while the cell is empty.
template <class R, class... Params, class... Args>
R call_cell_or(const char* name, const std::function<R(Params...)>& cell, std::type_identity_t<R> fallback,
               Args&&... args) {
  if (!cell_filled(name, cell)) return fallback;
  return cell(std::forward<Args>(args)...);
}

// `cell(args…)` for a cell that gives nothing back; nothing happens while it is empty.
template <class... Params, class... Args>
void call_cell(const char* name, const std::function<void(Params...)>& cell, Args&&... args) {
  if (cell_filled(name, cell)) cell(std::forward<Args>(args)...);
}

}  // namespace tervalune
