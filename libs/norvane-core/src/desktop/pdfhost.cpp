/*
 * Finds the Downloads folder by asking a lookup installed by a test if there is one, and the
 * platform's own function otherwise.
 */
#include "norvane-core/desktop/pdfhost.h"

#include <mutex>

namespace norvane {

namespace {
std::mutex g_lock;
std::function<std::optional<std::filesystem::path>()> g_downloads;
}  // namespace

std::optional<std::filesystem::path> platform_downloads_known_folder();

std::optional<std::filesystem::path> downloads_known_folder() {
  {
    std::lock_guard hold(g_lock);
    // Runs with g_lock held, so the lookup must not call back into this function or the setter.
    if (g_downloads) return g_downloads();
  }
  return platform_downloads_known_folder();
}

void set_downloads_known_folder_for_tests(std::function<std::optional<std::filesystem::path>()> lookup) {
  std::lock_guard hold(g_lock);
  g_downloads = std::move(lookup);
}

}  // namespace norvane
