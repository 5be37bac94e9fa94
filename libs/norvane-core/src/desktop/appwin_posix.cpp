// The browser app window on Linux: the launchers on PATH, and a stand-in for the window itself.
// There is no window to enumerate from here, so the profile's main browser process stands for
// it: the window is found and shown while that process runs, bringing forward and hiding do
// nothing, and a close message is SIGTERM. Chromium refuses to run as root without
// "--no-sandbox", so a root start adds it. The default browser is not started: the target goes
// to the log.
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "norvane-core/desktop/appwin.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/process/command.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/text/text.h"

extern char** environ;

namespace norvane {

namespace {

void note_once(std::atomic<bool>& said, const char* what) {
  if (!said.exchange(true)) log_line(what);
}

void note_window_stand_in() {
  static std::atomic<bool> said{false};
  note_once(said, "Linux: la ventana de la aplicación es el proceso principal del navegador (sustituto).");
}

std::uint32_t pid_of(WindowHandle window) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(window));
}

}  // namespace

std::vector<BrowserCandidate> AppWindowSystem::browser_candidates() {
  return path_browser_candidates(env_var("PATH").value_or(""));
}

bool AppWindowSystem::is_browser_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<WindowHandle> AppWindowSystem::window_of(const std::vector<std::uint32_t>& pids, const std::string&) {
  note_window_stand_in();
  for (std::uint32_t pid : pids) {
    auto cmd = process_command_line(pid);
    if (cmd && ascii_lower(*cmd).find("--type=") == std::string::npos && process_is_running(pid))
      return reinterpret_cast<WindowHandle>(static_cast<std::uintptr_t>(pid));
  }
  return std::nullopt;
}

void AppWindowSystem::bring_forward(WindowHandle) {}
void AppWindowSystem::hide(WindowHandle) {}
bool AppWindowSystem::is_shown(WindowHandle window) { return process_is_running(pid_of(window)); }

void AppWindowSystem::post_close(WindowHandle window) {
  const std::uint32_t pid = pid_of(window);
  if (pid > 1) ::kill(static_cast<pid_t>(pid), SIGTERM);
}

void AppWindowSystem::close_windows_of(std::uint32_t pid) {
  note_window_stand_in();
  if (pid > 1) ::kill(static_cast<pid_t>(pid), SIGTERM);
}

bool AppWindowSystem::start_browser(const fs::path& exe, const std::vector<std::string>& args) {
  std::vector<std::string> all{exe.string()};
  all.insert(all.end(), args.begin(), args.end());
  if (::geteuid() == 0) {
    static std::atomic<bool> said{false};
    note_once(said, "Linux: el navegador se abre con --no-sandbox porque el programa corre como root.");
    all.emplace_back("--no-sandbox");
  }
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The browser outlives the program: a session of its own, and no share of the program's
  // terminal or outputs.
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // The browser outlives the program: it must hold none of its descriptors (the listening socket
  // above all, or the port stays taken after the quit).
  posix_spawn_file_actions_addclosefrom_np(&files, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, all[0].c_str(), &files, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

bool AppWindowSystem::open_default(const std::string& target) {
  log_line("Linux: sin navegador predeterminado (sustituto); se abriría: " + target);
  return true;
}

}  // namespace norvane
