// Libraries loaded at run time (vendor driver interfaces that exist only on some machines).
// Called by the driver-settings session. The loader is one seam, so tests answer with an
// in-memory library. A loaded library is never released.
#pragma once

#include <string>
#include <string_view>

namespace norvane {

struct LibraryLoader {
  virtual ~LibraryLoader() = default;
  // Loads a library from the system's own folder only (never the program or working folder, so a
  // planted copy is not picked up); nullptr when it is not there or cannot be loaded.
  virtual void* load_system_library(std::string_view file_name) = 0;
  // The address of an exported function, or nullptr.
  virtual void* library_symbol(void* library, std::string_view name) = 0;
};
LibraryLoader& library_loader();
void set_library_loader_for_tests(LibraryLoader* loader);  // nullptr restores the real loader

// The real loader of this target.
LibraryLoader& system_library_loader();

}  // namespace norvane
