/*
 * Keeps one mutex-guarded, process-wide list of the cells read while empty; a name's presence
 * there also decides whether a read is logged.
 */
#include "base/cellcall.h"

#include <algorithm>
#include <mutex>

#include "norvane-core/files/datadir.h"

namespace tervalune {

namespace {

struct EmptyReads {
  std::mutex lock;
  std::vector<std::string> names;
};

EmptyReads& reads() {
  static EmptyReads* r = new EmptyReads;  // cells are read by threads until the process ends
  return *r;
}

}  // namespace

void note_empty_cell(const char* name) {
  EmptyReads& r = reads();
  {
    std::lock_guard g(r.lock);
    // Compares the text, not the pointer, so one name passed from two call sites counts once.
    if (std::find(r.names.begin(), r.names.end(), name) != r.names.end()) return;
    r.names.emplace_back(name);
  }
  // The lock is already released here, so a slow log write holds up no other reader.
  norvane::log_line(std::string("Fallo de arranque: se leyó la celda vacía ") + name +
                    " antes de que su módulo se conectara");
}

std::vector<std::string> empty_cell_reads() {
  EmptyReads& r = reads();
  std::lock_guard g(r.lock);
  return r.names;
}

void empty_cell_reads_reset_for_tests() {
  EmptyReads& r = reads();
  std::lock_guard g(r.lock);
  r.names.clear();
}

}  // namespace tervalune
