// Where the build put the real program, for the tests that start it from a copy.
#pragma once

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/http.h"
#include "child_process.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/net/loopback.h"
#include "norvane-core/process/command.h"
#include "norvane-core/process/processes.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

// The generated test paths header declares it too (TERVALUNE_OWN_PROCESSES_SH below names it); the
// benchmarks include this header before that one.
const char* tervalune_test_named_path(const char* name);

namespace tervalune::testing {

using norvane::testing::ChildProcess;

// The program that the build put into the program folder, beside the test's build folder.
inline std::optional<std::filesystem::path> built_program() {
  auto exe = norvane::executable_path();
  if (!exe) return std::nullopt;
#ifdef _WIN32
  const char* name = "tervalune.exe";
#else
  const char* name = "tervalune";
#endif
  auto p = exe->parent_path().parent_path().parent_path() / "program" / name;
  if (!std::filesystem::exists(p)) return std::nullopt;
  return p;
}

// Puts the built program at `to` for a test to start from there. On Linux it is a second name of
// the same file where both sit on one disk: a debug build's program is a quarter of a gigabyte
// with the sanitizers, and the tests that start it run side by side in two builds at once, so
// copies alone can fill a small disk. Nothing a test starts writes into its own executable (an
// update or an install replaces it by a move or writes a new file), so the build's stays as built.
// Elsewhere, and across disks, it is a copy.
inline void place_program(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifndef _WIN32
  std::error_code ec;
  std::filesystem::create_hard_link(from, to, ec);
  if (!ec) return;
#endif
  std::filesystem::copy_file(from, to);
}

// Where the copies of the program a test starts keep, on Linux, what only administrators may
// change: a folder of this test program's own (made by the program, private), so no test ever
// writes the user's real state folder. Each copy keeps its installations apart by its data folder.
inline std::string test_state_folder_setting() {
  static const norvane::testing::ScratchDir dir;
  return "TERVALUNE_STATE_DIR=" + norvane::path_to_utf8(dir.path() / "estado");
}

// `env` with the state folder of the tests, unless it names one itself.
inline std::vector<std::string> with_test_state_folder(std::vector<std::string> env) {
  const bool named = std::any_of(env.begin(), env.end(), [](const std::string& e) { return e.starts_with("TERVALUNE_STATE_DIR="); });
  if (!named) env.push_back(test_state_folder_setting());
  return env;
}

// A process list of its own for the program under test (or anything that lists processes), so a
// game the player runs elsewhere on the machine does not change what it sees. On Linux it goes
// through tools/own-processes.sh: a PID namespace where the machine allows one, whose end ends
// everything in it, or else (`Session`, or TERVALUNE_NO_PID_NAMESPACE=1 in the environment) a
// session of its own that its list is confined to, which what it starts detached outlives. Wine
// lists only the processes of its own prefix, so on Windows the program runs as it is.
enum class OwnList { Namespace, Session };

// The command that runs `exe` so, for the command runner; `env` ("NAME=value") is set for the
// program alone (on Windows the caller sets it).
inline std::pair<std::string, std::vector<std::string>> own_processes_command(const std::filesystem::path& exe,
                                                                               const std::vector<std::string>& args,
                                                                               const std::vector<std::string>& env = {},
                                                                               OwnList how = OwnList::Namespace) {
#ifdef _WIN32
  (void)env;
  (void)how;
  return {norvane::path_to_utf8(exe), args};
#else
  std::vector<std::string> all;
  if (how == OwnList::Session) all.push_back("TERVALUNE_NO_PID_NAMESPACE=1");
  all.insert(all.end(), {"/bin/bash", TERVALUNE_OWN_PROCESSES_SH, "/usr/bin/env"});
  const std::vector<std::string> full = with_test_state_folder(env);
  all.insert(all.end(), full.begin(), full.end());
  all.push_back(exe.string());
  all.insert(all.end(), args.begin(), args.end());
  return {"/usr/bin/env", all};
#endif
}

// Starts `exe` so. The exit code read back is the program's, and `kill` asks the script to end it
// (and all it started, in a namespace). On Windows `env` is set around the start.
inline ChildProcess start_with_own_processes(const std::filesystem::path& exe, const std::vector<std::string>& args,
                                             const std::vector<std::string>& env = {},
                                             OwnList how = OwnList::Namespace) {
#ifdef _WIN32
  (void)how;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const auto& e : with_test_state_folder(env)) {
    const auto eq = e.find('=');
    const std::string name = e.substr(0, eq);
    saved.emplace_back(name, norvane::env_var(name));
    norvane::testing::set_env(name.c_str(), e.substr(eq + 1).c_str());
  }
  struct Restore {
    decltype(saved)& s;
    ~Restore() {
      for (const auto& [name, value] : s) norvane::testing::set_env(name.c_str(), value ? value->c_str() : nullptr);
    }
  } restore{saved};
  return ChildProcess(exe, args);
#else
  auto [program, all] = own_processes_command(exe, args, env, how);
  return ChildProcess(program, all, ChildProcess::EndsBy::Terminate);
#endif
}

// The id of the program `child` runs from `exe`, as this process sees it: on Linux the process
// running that file (in a namespace its id is not the script's), on Windows the child itself.
inline std::optional<std::uint32_t> program_pid(ChildProcess& child, const std::filesystem::path& exe) {
#ifdef _WIN32
  (void)exe;
  if (child.running()) return child.pid();
  return std::nullopt;
#else
  (void)child;
  const std::string wanted = norvane::path_to_utf8(exe);
  for (const auto& p : norvane::list_processes_nt())
    if (norvane::process_image_path(p.pid) == wanted) return p.pid;
  return std::nullopt;
#endif
}

// Whether this system tells which process listens on a loopback port: Wine 8 lists a listener
// without its owner, so there a start never finds a running copy to hand over to.
inline bool system_tells_listeners() {
  auto s = bind_http_server(0);
  const auto owners = norvane::loopback_listener_pids(s->port());
  s->stop();
  return owners == std::vector<std::uint32_t>{norvane::current_process_id()};
}

// A loopback port nobody listens on, with room above it (a started program moves up when its
// port is taken).
inline std::uint16_t free_port() {
  for (;;) {
    auto s = bind_http_server(0);
    const auto p = s->port();
    s->stop();
    if (p <= 65000) return p;
  }
}

}  // namespace tervalune::testing
