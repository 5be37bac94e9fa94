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
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "norvane-core/files/datadir.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/process/proctune.h"
#include "norvane-core/process/spawn_posix.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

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
  char path[40];
  std::snprintf(path, sizeof path, "/proc/%u/exe", pid);
  char target[4096];
  const ssize_t n = ::readlink(path, target, sizeof target);
  if (n <= 0 || n == static_cast<ssize_t>(sizeof target)) return std::nullopt;
  std::string_view s(target, static_cast<std::size_t>(n));
  constexpr std::string_view deleted = " (deleted)";
  if (s.size() > deleted.size() && s.ends_with(deleted)) s.remove_suffix(deleted.size());
  return lossy_text(s);
}

// One /proc/<pid>/<leaf> file read with a single read into `buf`; its length, or 0 when the
// process is gone or the file cannot be read. The files read this way are far below the buffer.
std::size_t read_proc_leaf(std::uint32_t pid, const char* leaf, char* buf, std::size_t cap) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%u/%s", pid, leaf);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ssize_t n;
  while ((n = ::read(fd, buf, cap)) < 0 && errno == EINTR) {
  }
  ::close(fd);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// The fields of /proc/<pid>/stat after the command name, which may itself hold blanks and ")".
// `field[i]` is stat field i + 3 (field[0] the state, [1] the parent id, [3] the session, [11]
// and [12] user and system time, [17] the thread count, [19] the start time, [21] the resident
// pages); the command name points into the buffer it was parsed from.
struct StatFields {
  std::string_view comm;
  char state = '?';
  std::uint64_t field[22] = {};
};

std::optional<StatFields> parse_stat(std::string_view text) {
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  StatFields f;
  f.comm = text.substr(open + 1, close - open - 1);
  const char* p = text.data() + close + 1;
  const char* const end = text.data() + text.size();
  for (int i = 0; i < 22; ++i) {
    while (p < end && (*p == ' ' || *p == '\n')) ++p;
    if (p == end) return std::nullopt;
    const char* word = p;
    while (p < end && *p != ' ' && *p != '\n') ++p;
    if (i == 0) {
      f.state = *word;
      continue;
    }
    // A field that is no unsigned number (a negative priority) reads as 0, as before.
    std::uint64_t v = 0;
    const auto [last, ec] = std::from_chars(word, p, v);
    f.field[i] = ec == std::errc() && last == p ? v : 0;
  }
  return f;
}

// What is kept of a process between lists: its executable path and command line, read the first
// time they are asked for. The command name is part of the key: an exec keeps the id and start
// time but changes the name. A process younger than two seconds is read again every time: a
// program that starts a copy of itself runs it under its own name until the exec.
struct KnownProcess {
  std::uint64_t start = 0;
  std::string comm;
  bool exe_read = false;
  std::optional<std::string> exe;
  bool cmdline_read = false;
  std::optional<std::string> cmdline;
};

class KnownProcesses {
 public:
  // The entry of the process described by `st`, made anew when the id now names another process.
  KnownProcess& entry(std::uint32_t pid, const StatFields& st) {
    auto [it, added] = known_.try_emplace(pid);
    KnownProcess& k = it->second;
    if (added || k.start != st.field[19] || k.comm != st.comm) {
      k = KnownProcess{};
      k.start = st.field[19];
      k.comm = std::string(st.comm);
    }
    return k;
  }
  const std::optional<std::string>& exe(std::uint32_t pid, KnownProcess& k) {
    if (!k.exe_read) {
      k.exe = exe_link(pid);
      k.exe_read = settled(k);
    }
    return k.exe;
  }
  // Old enough for its facts to be kept.
  static bool settled(const KnownProcess& k) {
    static const std::uint64_t hz = ::sysconf(_SC_CLK_TCK) > 0 ? static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK)) : 100;
    timespec now{};
    if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return false;
    const std::uint64_t ticks = static_cast<std::uint64_t>(now.tv_sec) * hz + static_cast<std::uint64_t>(now.tv_nsec) / (1000000000ULL / hz);
    return ticks >= k.start + 2 * hz;
  }
  // Forgets the processes that a full pass over /proc did not meet (`pids` sorted).
  void keep_only(const std::vector<std::uint32_t>& pids) {
    std::erase_if(known_, [&](const auto& kv) { return !std::binary_search(pids.begin(), pids.end(), kv.first); });
  }
  std::mutex lock;

 private:
  std::unordered_map<std::uint32_t, KnownProcess> known_;
};

KnownProcesses& known_processes() {
  static KnownProcesses k;
  return k;
}

std::optional<std::string> read_command_line(std::uint32_t pid) {
  auto raw = read_small_file(proc_path(pid, "cmdline"));
  if (!raw || raw->empty()) return std::nullopt;
  // The arguments are separated by NUL bytes; the command line reads them joined by blanks.
  while (!raw->empty() && raw->back() == '\0') raw->pop_back();
  for (char& c : *raw)
    if (c == '\0') c = ' ';
  if (raw->empty()) return std::nullopt;
  return lossy_text(*raw);
}

// The stat of one process, read with one read; nothing when it ended. `buf` holds the text the
// command name points into.
std::optional<StatFields> read_stat(std::uint32_t pid, char (&buf)[1024]) {
  const std::size_t n = read_proc_leaf(pid, "stat", buf, sizeof buf);
  if (n == 0) return std::nullopt;
  return parse_stat(std::string_view(buf, n));
}

// Read once: the start times of the processes count from it, and a value that moved with a clock
// adjustment would change every process's creation time between two lists.
std::uint64_t boot_time_secs() {
  static const std::uint64_t secs = [] {
    auto text = read_small_file("/proc/stat");
    if (!text) return 0ULL;
    std::istringstream ss(*text);
    std::string line;
    while (std::getline(ss, line)) {
      if (line.rfind("btime ", 0) == 0) {
        unsigned long long v = 0;
        if (parse_u64(line.substr(6), v)) return v;
      }
    }
    return 0ULL;
  }();
  return secs;
}

std::uint64_t io_bytes_of(std::uint32_t pid) {
  char buf[1024];
  const std::size_t n = read_proc_leaf(pid, "io", buf, sizeof buf);
  unsigned long long rd = 0, wr = 0;
  std::string_view text(buf, n);
  while (!text.empty()) {
    const auto eol = text.find('\n');
    const std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    unsigned long long v = 0;
    if (!parse_u64(trim_space(line.substr(colon + 1)), v)) continue;
    if (line.substr(0, colon) == "rchar") rd = v;
    if (line.substr(0, colon) == "wchar") wr = v;
  }
  return rd > UINT64_MAX - wr ? UINT64_MAX : rd + wr;
}

// The pages the process holds in memory that no file and no other process shares (statm's
// resident less its shared): what the machine gives it of its own. Windows counts a process's
// committed private memory, which the system has promised to back; Linux promises nothing for
// address space only reserved (data and stack sizes count thread stacks and allocator arenas
// never written) and backs a private page once it is written, so the private resident pages are
// the same cost. The libraries' shared pages are left out on both.
std::uint64_t private_pages_of(std::uint32_t pid) {
  char buf[256];
  const std::size_t n = read_proc_leaf(pid, "statm", buf, sizeof buf);
  std::string_view text(buf, n);
  unsigned long long fields[3] = {};  // size, resident, shared
  for (unsigned long long& field : fields) {
    const auto end = text.find_first_of(" \n");
    if (!parse_u64(text.substr(0, end), field, false)) return 0;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return fields[1] > fields[2] ? fields[1] - fields[2] : 0;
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
  std::sort(pids.begin(), pids.end());  // /proc lists in this order already; the pruning relies on it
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
  return !session || st.field[3] == *session;
}

// The executable's file name, else the command name (kernel threads, other users' processes).
std::string image_name(std::uint32_t pid, const StatFields& st, KnownProcesses& known) {
  if (const auto& exe = known.exe(pid, known.entry(pid, st))) {
    const auto slash = exe->rfind('/');
    return slash == std::string::npos ? *exe : exe->substr(slash + 1);
  }
  return lossy_text(st.comm);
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

std::expected<std::uint32_t, std::error_code> start_helper(const fs::path& program, const std::vector<std::string>& args,
                                                           const fs::path& working_dir) {
  ForkPlan plan;
  plan.program = program.string();
  plan.args = args;
  plan.std_fds[0] = plan.std_fds[1] = plan.std_fds[2] = -1;
  plan.working_dir = working_dir.string();
  const auto started = fork_exec(plan);
  if (!started) return std::unexpected(std::error_code(started.error(), std::system_category()));
  const pid_t pid = *started;
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return static_cast<std::uint32_t>(pid);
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

std::vector<ProcessInfo> ProcessSystem::list_nt(std::optional<std::uint32_t> threads_of, ProcessCounters counters) {
  std::vector<ProcessInfo> out;
  out.reserve(400);
  static const std::uint64_t hz = ::sysconf(_SC_CLK_TCK) > 0 ? static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK)) : 100;
  static const std::uint64_t page = ::sysconf(_SC_PAGESIZE) > 0 ? static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) : 4096;
  const std::uint64_t boot_ticks = kUnixEpochTicks + boot_time_secs() * 10000000ULL;
  const auto session = listed_session();
  const auto pids = all_pids();
  KnownProcesses& known = known_processes();
  std::lock_guard lock(known.lock);
  for (std::uint32_t pid : pids) {
    char buf[1024];
    const auto st = read_stat(pid, buf);
    if (!st) continue;  // ended meanwhile
    if (!in_listed_session(*st, session)) continue;
    ProcessInfo p;
    p.pid = pid;
    p.name = image_name(pid, *st, known);
    p.parent_pid = static_cast<std::uint32_t>(st->field[1]);
    const std::uint64_t cpu = st->field[11] + st->field[12];
    p.cpu_time = static_cast<std::int64_t>(std::min<std::uint64_t>(cpu * (10000000ULL / hz), INT64_MAX));
    p.thread_count = static_cast<std::uint32_t>(st->field[17]);
    p.create_time = static_cast<std::int64_t>(boot_ticks + st->field[19] * (10000000ULL / hz));
    p.working_set = st->field[21] * page;
    const bool followed = threads_of && *threads_of == pid;
    if (counters == ProcessCounters::Every || followed) {
      p.private_bytes = private_pages_of(pid) * page;
      p.io_bytes = io_bytes_of(pid);
    }
    if (followed && p.thread_count != 0) p.thread_ids = thread_ids_of(pid);
    out.push_back(std::move(p));
  }
  known.keep_only(pids);
  return out;
}

std::vector<ProcessEntry> ProcessSystem::list_toolhelp() {
  std::vector<ProcessEntry> out;
  const auto session = listed_session();
  const auto pids = all_pids();
  KnownProcesses& known = known_processes();
  std::lock_guard lock(known.lock);
  for (std::uint32_t pid : pids) {
    char buf[1024];
    const auto st = read_stat(pid, buf);
    if (st && in_listed_session(*st, session)) out.push_back({image_name(pid, *st, known), pid});
  }
  known.keep_only(pids);
  return out;
}

std::optional<std::string> ProcessSystem::command_line(std::uint32_t pid) {
  if (!valid_pid(pid)) return std::nullopt;
  char buf[1024];
  const auto st = read_stat(pid, buf);
  // A process that ended (or is ending: a zombie's command line reads empty) has none.
  if (!st || st->state == 'Z' || st->state == 'X') return std::nullopt;
  KnownProcesses& known = known_processes();
  std::lock_guard lock(known.lock);
  KnownProcess& k = known.entry(pid, *st);
  if (!k.cmdline_read) {
    k.cmdline = read_command_line(pid);
    k.cmdline_read = KnownProcesses::settled(k);
  }
  return k.cmdline;
}

std::optional<std::string> ProcessSystem::image_path(std::uint32_t pid) {
  if (!valid_pid(pid)) return std::nullopt;
  char buf[1024];
  const auto st = read_stat(pid, buf);
  if (!st || st->state == 'Z' || st->state == 'X') return std::nullopt;
  KnownProcesses& known = known_processes();
  std::lock_guard lock(known.lock);
  return known.exe(pid, known.entry(pid, *st));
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
  char buf[1024];
  const auto st = read_stat(pid, buf);
  return st && st->state != 'Z' && st->state != 'X';
}

bool ProcessSystem::relaunch_elevated(const std::vector<std::string>&) {
  static std::atomic<bool> said{false};
  note_stand_in_once(said, "Linux: sin inicio elevado (sustituto): el programa sigue sin elevar.");
  return false;
}

bool ProcessSystem::is_elevated() { return ::geteuid() == 0; }

bool ProcessSystem::separates_accounts() { return true; }

std::vector<std::string> ProcessSystem::etw_sessions() {
  static std::atomic<bool> said{false};
  note_stand_in_once(said, "Linux: sin sesiones de seguimiento de eventos (sustituto).");
  return {};
}

void ProcessSystem::etw_stop_cpu() {}


}  // namespace norvane
