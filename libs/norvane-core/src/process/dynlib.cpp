/*
 * Hands out the library loader in use: the one set for tests while there is one, otherwise the
 * system's.
 */
#include "norvane-core/process/dynlib.h"

#include <atomic>

namespace norvane {

namespace {
std::atomic<LibraryLoader*> g_test_loader{nullptr};
}  // namespace

LibraryLoader& library_loader() {
  if (auto* fake = g_test_loader.load()) return *fake;
  return system_library_loader();
}

void set_library_loader_for_tests(LibraryLoader* loader) { g_test_loader = loader; }

}  // namespace norvane
