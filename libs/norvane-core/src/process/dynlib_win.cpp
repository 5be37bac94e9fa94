/*
 * Loads DLLs and finds their exports behind the LibraryLoader interface, through one loader object
 * made at first use.
 */
#include <windows.h>

#include <string>

#include "norvane-core/process/dynlib.h"
#include "norvane-core/text/widetext_win.h"

namespace norvane {

namespace {
struct WinLoader final : LibraryLoader {
  void* load_system_library(std::string_view file_name) override {
    const std::wstring name = wide_string(file_name);
    // With this flag a bare name is looked up in System32 only, not beside the program or on PATH.
    return reinterpret_cast<void*>(LoadLibraryExW(name.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  }
  void* library_symbol(void* library, std::string_view name) override {
    if (!library) return nullptr;
    const std::string n(name);
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), n.c_str()));
  }
};
}  // namespace

LibraryLoader& system_library_loader() {
  static WinLoader loader;
  return loader;
}

}  // namespace norvane
