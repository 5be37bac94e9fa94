// Running programs on Linux: fork and exec with pipes (the parent-death signal for what must end
// with the program, see spawn_posix.h), the same time-out polling as on Windows.
// There is no console code page here; bytes that are not UTF-8 are read as code page 850, the
// OEM page of a Spanish Windows, which is what the callers' texts were written for.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "norvane-core/files/datadir.h"
#include "norvane-core/process/command.h"
#include "norvane-core/process/output_reader.h"
#include "norvane-core/process/spawn_posix.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

extern char** environ;

namespace norvane {
namespace {

std::string start_error_text(int err) {
  return system_error_text(err) + " (os error " + format_int(err) + ")";
}

std::vector<char*> argv_of(const CommandSpec& cmd, std::vector<std::string>& storage) {
  storage.clear();
  storage.push_back(cmd.program);
  storage.insert(storage.end(), cmd.args.begin(), cmd.args.end());
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  return argv;
}

void read_all(int fd, std::string& out) {
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(fd);
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A program ended by a signal shows a negative status, as a crashed Windows program does.
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

}  // namespace

CommandOutput platform_run(const CommandSpec& cmd) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return {-1, start_error_text(errno)};
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return {-1, start_error_text(e)};
  }
  ForkPlan plan;
  plan.program = cmd.program;
  plan.args = cmd.args;
  plan.std_fds[0] = -1;
  plan.std_fds[1] = out_pipe[1];
  plan.std_fds[2] = err_pipe[1];
  // Its own process group, so a time-out stops whatever the program started as well.
  plan.own_process_group = true;
  plan.ends_with_program = !cmd.outlives_program;
  const auto started = fork_exec(plan);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (!started) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return {-1, start_error_text(started.error())};
  }
  const pid_t pid = *started;

  std::string out_bytes, err_bytes;
  std::optional<std::thread> out_reader = start_output_reader([&] { read_all(out_pipe[0], out_bytes); });
  std::optional<std::thread> err_reader;
  if (out_reader) err_reader = start_output_reader([&] { read_all(err_pipe[0], err_bytes); });
  if (!err_reader) {
    // No thread to read with: the program is stopped, so its pipes close and a reader that did
    // start ends.
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (out_reader)
      out_reader->join();
    else
      ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return {-1, kNoReaderText};
  }

  int code = -1;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    int status = 0;
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      code = exit_code_of(status);
      break;
    }
    if (w < 0 && errno != EINTR) break;  // the state cannot be read: -1, the process is left alone
    if (cmd.timeout_secs &&
        std::chrono::steady_clock::now() - start > std::chrono::seconds(*cmd.timeout_secs)) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      code = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  out_reader->join();
  err_reader->join();

  if (cmd.console_decoding) return {code, decode_console_bytes(out_bytes) + decode_console_bytes(err_bytes)};
  return {code, decode_utf8_lossy(out_bytes) + decode_utf8_lossy(err_bytes)};
}

bool platform_spawn(const CommandSpec& cmd) {
  pid_t pid = 0;
  if (cmd.outlives_program) {
    std::vector<std::string> storage;
    std::vector<char*> argv = argv_of(cmd, storage);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    const int rc = ::posix_spawnp(&pid, cmd.program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
  } else {
    ForkPlan plan;
    plan.program = cmd.program;
    plan.args = cmd.args;
    const auto started = fork_exec(plan);
    if (!started) return false;
    pid = *started;
  }
  // Nobody waits for it; a detached reaper keeps it from lingering as a zombie.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

std::optional<std::string> decode_oem_bytes(std::string_view bytes) {
  // Code page 850, bytes 0x80 to 0xFF.
  static constexpr char16_t kCp850High[128] = {
      0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
      0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
      0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
      0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
      0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557,
      0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
      0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB,
      0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
      0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE, 0x00DE, 0x00DA, 0x00DB, 0x00D9,
      0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
      0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0};
  std::u16string wide;
  wide.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    wide += b < 0x80 ? static_cast<char16_t>(b) : kCp850High[b - 0x80];
  }
  wide += u'\0';  // from_wide drops one final 0 unit; keep a 0 byte of the output
  return from_wide(wide);
}

std::optional<std::string> env_var(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v || !is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

std::string system_tool(std::string_view name) { return std::string(name); }

}  // namespace norvane
