#include <dlfcn.h>

#include <string>

#include "norvane-core/process/dynlib.h"

namespace norvane {

namespace {
// The system's dynamic loader: a bare name is searched in the system's library folders only.
struct PosixLoader final : LibraryLoader {
  void* load_system_library(std::string_view file_name) override {
    const std::string name(file_name);
    if (name.find('/') != std::string::npos) return nullptr;
    return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  void* library_symbol(void* library, std::string_view name) override {
    if (!library) return nullptr;
    const std::string n(name);
    return dlsym(library, n.c_str());
  }
};
}  // namespace

LibraryLoader& system_library_loader() {
  static PosixLoader loader;
  return loader;
}

}  // namespace norvane
