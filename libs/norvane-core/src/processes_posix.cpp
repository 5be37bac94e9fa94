// Processes on Linux, read from /proc. Linux has no event-tracing sessions and no elevation
// prompt: those are stand-ins that report no session and refuse the elevated start.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "clock.h"
#include "datadir.h"
#include "numtext.h"
#include "proctune.h"
#include "processes.h"
#include "text.h"

namespace norvane {

namespace {

namespace fs = std::filesystem;

// Windows ids are unsigned 32-bit; on Linux 0 and values beyond INT_MAX would name the caller's
// own process or a process group, never one process.
bool valid_pid(std::uint32_t pid) { return pid != 0 && pid <= static_cast<std::uint32_t>(INT_MAX); }

std::string proc_path(std::uint32_t pid, const char* leaf) {
  return "/proc/" + std::to_string(pid) + "/" + leaf;
}

std::optional<std::string> read_small_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string lossy_text(std::string_view bytes) {
  return is_valid_utf8(bytes) ? std::string(bytes) : from_wide(to_wide(bytes));
}

std::optional<std::string> exe_link(std::uint32_t pid) {
  std::error_code ec;
  const fs::path p = fs::read_symlink(proc_path(pid, "exe"), ec);
  if (ec || p.empty()) return std::nullopt;
  std::string s = p.string();
  constexpr std::string_view deleted = " (deleted)";
  if (s.size() > deleted.size() && s.ends_with(deleted)) s.resize(s.size() - deleted.size());
  return lossy_text(s);
}

// The fields of /proc/<pid>/stat after the command name, which may itself hold blanks and ")".
struct StatFields {
  std::string comm;
  char state = '?';
  std::vector<std::string> rest;  // rest[0] is the state, rest[1] the parent id, …
};

std::optional<StatFields> read_stat(std::uint32_t pid) {
  auto text = read_small_file(proc_path(pid, "stat"));
  if (!text) return std::nullopt;
  const auto open = text->find('(');
  const auto close = text->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  StatFields f;
  f.comm = lossy_text(std::string_view(*text).substr(open + 1, close - open - 1));
  std::istringstream rest(text->substr(close + 1));
  std::string w;
  while (rest >> w) f.rest.push_back(w);
  if (f.rest.size() < 22) return std::nullopt;
  f.state = f.rest[0].empty() ? '?' : f.rest[0][0];
  return f;
}

std::uint64_t field_u64(const std::vector<std::string>& v, size_t i) {
  unsigned long long x = 0;
  if (i < v.size() && parse_u64(v[i], x)) return x;
  return 0;
}

std::uint64_t boot_time_secs() {
  auto text = read_small_file("/proc/stat");
  if (!text) return 0;
  std::istringstream ss(*text);
  std::string line;
  while (std::getline(ss, line)) {
    if (line.rfind("btime ", 0) == 0) {
      unsigned long long v = 0;
      if (parse_u64(line.substr(6), v)) return v;
    }
  }
  return 0;
}

std::uint64_t io_bytes_of(std::uint32_t pid) {
  auto text = read_small_file(proc_path(pid, "io"));
  if (!text) return 0;
  std::istringstream ss(*text);
  std::string key;
  unsigned long long value = 0, rd = 0, wr = 0;
  while (ss >> key >> value) {
    if (key == "rchar:") rd = value;
    if (key == "wchar:") wr = value;
  }
  return rd > UINT64_MAX - wr ? UINT64_MAX : rd + wr;
}

std::vector<std::uint32_t> thread_ids_of(std::uint32_t pid) {
  std::vector<std::uint32_t> ids;
  auto names = list_dir_names(proc_path(pid, "task"));
  if (!names) return ids;
  for (const auto& n : *names) {
    unsigned long long v = 0;
    if (parse_u64(n, v) && v <= UINT32_MAX) ids.push_back(static_cast<std::uint32_t>(v));
  }
  return ids;
}

std::vector<std::uint32_t> all_pids() {
  std::vector<std::uint32_t> pids;
  DIR* d = ::opendir("/proc");
  if (!d) return pids;
  while (dirent* e = ::readdir(d)) {
    unsigned long long v = 0;
    if (e->d_name[0] >= '1' && e->d_name[0] <= '9' && parse_u64(e->d_name, v) && v <= UINT32_MAX)
      pids.push_back(static_cast<std::uint32_t>(v));
  }
  ::closedir(d);
  return pids;
}

// A test run that can have no PID namespace of its own starts the program in a session of its own
// with TERVALUNE_OWN_SESSION_ONLY=1: the list then holds only that session's processes, so another
// program of the machine named like a game is not taken for the player's game.
std::optional<std::uint64_t> listed_session() {
  const char* v = std::getenv("TERVALUNE_OWN_SESSION_ONLY");
  if (!v || std::string_view(v) != "1") return std::nullopt;
  return static_cast<std::uint64_t>(::getsid(0));
}

bool in_listed_session(const StatFields& st, const std::optional<std::uint64_t>& session) {
  return !session || field_u64(st.rest, 3) == *session;
}

std::string image_name(std::uint32_t pid, const StatFields& st) {
  if (auto exe = exe_link(pid)) {
    const auto slash = exe->rfind('/');
    return slash == std::string::npos ? *exe : exe->substr(slash + 1);
  }
  return st.comm;
}

void note_stand_in_once(std::atomic<bool>& said, const char* what) {
  if (!said.exchange(true)) log_line(what);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> query_system_information(std::uint32_t, std::size_t) {
  return std::nullopt;
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

ProcessWait wait_for_process_end(std::uint32_t pid, std::uint32_t timeout_ms) {
  if (!valid_pid(pid)) return ProcessWait::NotOpened;
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0) {
    if (errno != ENOSYS) return ProcessWait::NotOpened;
    // A kernel older than 5.3: look every 50 ms instead.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return ProcessWait::NotOpened;
    const double end = clock().monotonic_secs() + timeout_ms / 1000.0;
    while (process_is_running(pid)) {
      if (clock().monotonic_secs() >= end) return ProcessWait::TimedOut;
      ::usleep(50000);
    }
    return ProcessWait::Ended;
  }
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    const long long left = static_cast<long long>(timeout_ms) - spent.count();
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::max(0LL, left)));
    if (r > 0) {
      ::close(fd);
      return ProcessWait::Ended;
    }
    if (r == 0 || errno != EINTR) {
      ::close(fd);
      return ProcessWait::TimedOut;
    }
  }
}

std::error_code start_detached(const fs::path& program, const std::vector<std::string>& args,
                               const fs::path& working_dir) {
  // Everything the children use is made before fork: between fork and exec only system calls run.
  std::vector<std::string> all{program.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string cwd = working_dir.string();
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::error_code(errno, std::system_category());
  const pid_t child = ::fork();
  if (child < 0) {
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::error_code(err, std::system_category());
  }
  if (child == 0) {
    // The child only starts the grandchild and ends, so the program is nobody's child to reap.
    ::close(report[0]);
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild != 0) {
      if (grandchild < 0) {
        const int err = errno;
        (void)!::write(report[1], &err, sizeof err);
      }
      ::_exit(0);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Nothing beyond the standard descriptors reaches the program; the report pipe stays open
    // until the exec.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    int err = 0;
    if (::chdir(cwd.c_str()) == 0) {
      const int null_fd = ::open("/dev/null", O_RDWR);
      if (null_fd >= 0) {
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
        if (null_fd > 2) ::close(null_fd);
      }
      ::execv(argv[0], argv.data());
    }
    err = errno;
    (void)!::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The pipe closes without a word when exec succeeded (close-on-exec); otherwise it carries the
  // error of the step that failed.
  int err = 0;
  ssize_t n = 0;
  while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof err)) return std::error_code(err, std::system_category());
  return {};
}

unsigned cpu_count() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

std::optional<std::string> firmware_type() {
  std::error_code ec;
  if (fs::exists("/sys/firmware/efi", ec)) return "UEFI";
  if (fs::exists("/sys/firmware", ec)) return "BIOS";
  return std::nullopt;
}

std::vector<ProcessInfo> ProcessSystem::list_nt(std::optional<std::uint32_t> threads_of) {
  std::vector<ProcessInfo> out;
  out.reserve(400);
  const long hz = ::sysconf(_SC_CLK_TCK) > 0 ? ::sysconf(_SC_CLK_TCK) : 100;
  const long page = ::sysconf(_SC_PAGESIZE) > 0 ? ::sysconf(_SC_PAGESIZE) : 4096;
  const std::uint64_t boot_ticks = kUnixEpochTicks + boot_time_secs() * 10000000ULL;
  const auto session = listed_session();
  for (std::uint32_t pid : all_pids()) {
    auto st = read_stat(pid);
    if (!st) continue;  // ended meanwhile
    if (!in_listed_session(*st, session)) continue;
    ProcessInfo p;
    p.pid = pid;
    p.name = image_name(pid, *st);
    p.parent_pid = static_cast<std::uint32_t>(field_u64(st->rest, 1));
    const std::uint64_t cpu = field_u64(st->rest, 11) + field_u64(st->rest, 12);
    p.cpu_time = static_cast<std::int64_t>(std::min<std::uint64_t>(cpu * (10000000ULL / hz), INT64_MAX));
    p.thread_count = static_cast<std::uint32_t>(field_u64(st->rest, 17));
    p.create_time = static_cast<std::int64_t>(boot_ticks + field_u64(st->rest, 19) * (10000000ULL / hz));
    p.working_set = field_u64(st->rest, 21) * static_cast<std::uint64_t>(page);
    if (auto statm = read_small_file(proc_path(pid, "statm"))) {
      std::istringstream ss(*statm);
      std::vector<std::string> f;
      std::string w;
      while (ss >> w) f.push_back(w);
      // data + stack: the private memory the process has committed.
      p.private_bytes = field_u64(f, 5) * static_cast<std::uint64_t>(page);
    }
    p.io_bytes = io_bytes_of(pid);
    if (threads_of && *threads_of == pid && p.thread_count != 0) p.thread_ids = thread_ids_of(pid);
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<ProcessEntry> ProcessSystem::list_toolhelp() {
  std::vector<ProcessEntry> out;
  const auto session = listed_session();
  for (std::uint32_t pid : all_pids()) {
    auto st = read_stat(pid);
    if (st && in_listed_session(*st, session)) out.push_back({image_name(pid, *st), pid});
  }
  return out;
}

std::optional<std::string> ProcessSystem::command_line(std::uint32_t pid) {
  if (!valid_pid(pid)) return std::nullopt;
  auto raw = read_small_file(proc_path(pid, "cmdline"));
  if (!raw || raw->empty()) return std::nullopt;
  // The arguments are separated by NUL bytes; the command line reads them joined by blanks.
  while (!raw->empty() && raw->back() == '\0') raw->pop_back();
  for (char& c : *raw)
    if (c == '\0') c = ' ';
  if (raw->empty()) return std::nullopt;
  return lossy_text(*raw);
}

std::optional<std::string> ProcessSystem::image_path(std::uint32_t pid) {
  if (!valid_pid(pid)) return std::nullopt;
  return exe_link(pid);
}

bool ProcessSystem::set_affinity(std::uint32_t pid, std::uint64_t mask) {
  if (!valid_pid(pid)) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int bit = 0; bit < 64; ++bit)
    if (mask & (1ULL << bit)) CPU_SET(bit, &set);
  return ::sched_setaffinity(static_cast<pid_t>(pid), sizeof set, &set) == 0;
}

std::optional<AffinityMasks> ProcessSystem::affinity_masks(std::uint32_t pid) {
  if (!valid_pid(pid)) return std::nullopt;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(static_cast<pid_t>(pid), sizeof set, &set) != 0) return std::nullopt;
  AffinityMasks masks;
  for (int bit = 0; bit < 64; ++bit)
    if (CPU_ISSET(bit, &set)) masks.process |= 1ULL << bit;
  // The system mask is the online processors (the first 64, as one Windows processor group).
  std::optional<std::vector<unsigned>> online;
  if (std::ifstream in("/sys/devices/system/cpu/online"); in) {
    std::stringstream text;
    text << in.rdbuf();
    online = parse_cpu_list(text.str());
  }
  if (online) {
    for (const unsigned cpu : *online)
      if (cpu < 64) masks.system |= 1ULL << cpu;
  } else {
    const unsigned n = std::min(cpu_count(), 64u);
    masks.system = n >= 64 ? ~0ULL : (1ULL << n) - 1;
  }
  return masks;
}

void ProcessSystem::set_priority(std::uint32_t pid, bool) {
  // Below normal is nice 5; a process already nicer than that keeps its value. Linux has no
  // execution-speed throttling to switch on.
  if (!valid_pid(pid)) return;
  constexpr int kBelowNormal = 5;
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
  if (errno != 0 || current >= kBelowNormal) return;
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), kBelowNormal);
}

bool ProcessSystem::kill(std::uint32_t pid) {
  if (!valid_pid(pid)) return false;
  return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

bool ProcessSystem::is_running(std::uint32_t pid) {
  if (!valid_pid(pid)) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return false;
  auto st = read_stat(pid);
  return st && st->state != 'Z' && st->state != 'X';
}

bool ProcessSystem::relaunch_elevated(const std::vector<std::string>&) {
  static std::atomic<bool> said{false};
  note_stand_in_once(said, "Linux: sin inicio elevado (sustituto): el programa sigue sin elevar.");
  return false;
}

bool ProcessSystem::is_elevated() { return ::geteuid() == 0; }

std::vector<std::string> ProcessSystem::etw_sessions() {
  static std::atomic<bool> said{false};
  note_stand_in_once(said, "Linux: sin sesiones de seguimiento de eventos (sustituto).");
  return {};
}

void ProcessSystem::etw_stop_cpu() {}


}  // namespace norvane
