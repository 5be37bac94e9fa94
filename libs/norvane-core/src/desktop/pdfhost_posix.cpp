// Linux: the browser launchers of the app window's table on PATH, "$HOME/Downloads", and a
// stand-in for Explorer that writes what it was asked to show to the log.
#include <unistd.h>

#include <mutex>

#include "norvane-core/desktop/appwin.h"
#include "norvane-core/desktop/pdfhost.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/process/command.h"

namespace norvane {

namespace fs = std::filesystem;

namespace {
std::mutex g_requests_lock;
std::vector<std::string> g_requests;
}  // namespace

std::optional<fs::path> find_pdf_browser() {
  for (const auto& candidate : path_browser_candidates(env_var("PATH").value_or("")))
    if (::access(candidate.exe.c_str(), X_OK) == 0) return candidate.exe;
  return std::nullopt;
}

std::vector<std::string> pdf_browser_extra_args() {
  if (::geteuid() == 0) return {"--no-sandbox"};
  return {};
}

std::optional<fs::path> platform_downloads_known_folder() {
  const auto home = env_var("HOME");
  if (!home || home->empty()) return std::nullopt;
  std::error_code ec;
  const fs::path folder = fs::path(*home) / "Downloads";
  if (fs::is_directory(folder, ec)) return folder;
  return std::nullopt;
}

void reveal_in_file_manager(const std::string& command_tail) {
  {
    std::lock_guard hold(g_requests_lock);
    g_requests.push_back(command_tail);
  }
  log_line("Linux: sin Explorador (sustituto): se pidió mostrar " + command_tail);
}

std::vector<std::string> file_manager_requests_for_tests() {
  std::lock_guard hold(g_requests_lock);
  return g_requests;
}

}  // namespace norvane
