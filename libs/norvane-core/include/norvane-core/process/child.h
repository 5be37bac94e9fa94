// Child programs that run beside the program and are read while they run (PresentMon): started
// hidden, standard input discarded, standard output piped here or discarded, standard error into
// an open log file or discarded. The caller reads the output, ends the child with an exit code of
// its choosing, waits for it and reads its exit code, which is that code when the child was ended
// here, on every target. A child never outlives the program, even one that is killed: it gets the
// parent-death signal on Linux and joins the program's kill-on-close job on Windows.
// Short commands that are waited for go through the command runner (command.h), not here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace norvane {

// A file opened for appending (created when missing) whose handle a child can write to. Others
// may read, write, rename and delete the file meanwhile.
class AppendFile {
 public:
  static std::optional<AppendFile> open(const std::filesystem::path& path);
  AppendFile(AppendFile&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile() { close(); }
  // The file descriptor (Linux) or file handle (Windows).
  std::intptr_t native() const { return handle_; }

 private:
  static constexpr std::intptr_t kNone = -1;
  explicit AppendFile(std::intptr_t h) : handle_(h) {}
  void close();
  std::intptr_t handle_ = kNone;
};

// What to start and where its standard streams go.
struct ChildSpec {
  std::string program;
  std::vector<std::string> args;
  bool pipe_output = true;                 // false: standard output discarded
  const AppendFile* error_file = nullptr;  // nullptr: standard error discarded
};

// The read end of a child's standard output.
class ChildOutput {
 public:
  ChildOutput(ChildOutput&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
  ChildOutput& operator=(ChildOutput&& other) noexcept;
  ChildOutput(const ChildOutput&) = delete;
  ChildOutput& operator=(const ChildOutput&) = delete;
  ~ChildOutput() { close(); }
  // Blocks until bytes arrive; 0 once the output has ended (the child and everything that
  // inherited the pipe closed it). Interrupted reads are retried. The error is the system's text.
  std::expected<std::size_t, std::string> read(char* buf, std::size_t size);

 private:
  friend struct ChildStarter;
  static constexpr std::intptr_t kNone = -1;
  explicit ChildOutput(std::intptr_t h) : handle_(h) {}
  void close();
  std::intptr_t handle_ = kNone;
};

// A started child process. Not safe for use from two threads at once: its owner serialises.
// Dropping it closes the handles and leaves the process running.
class Child {
 public:
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { release(); }

  std::uint32_t pid() const { return pid_; }
  // Ends the child at once. Its exit code then reads `code`. False when it could not be ended,
  // for instance because it had already ended by itself.
  bool terminate(int code);
  // Whether the child has ended, without waiting; nothing when its state cannot be read.
  std::optional<bool> exited();
  // Waits for the end; the exit code, or nothing when it cannot be read.
  std::optional<int> wait();

 private:
  friend struct ChildStarter;
  Child(std::uint32_t pid, std::intptr_t handle) : pid_(pid), handle_(handle) {}
  void release();

  std::uint32_t pid_ = 0;
  std::intptr_t handle_ = -1;  // the process handle (Windows); unused on Linux
  bool ended_ = false;         // the end has been collected (Linux: reaped)
  std::optional<int> code_;
  std::optional<int> terminated_with_;
};

struct StartedChild {
  Child child;
  std::optional<ChildOutput> output;  // empty when the output is discarded
};

// Starts the program hidden; the error is the system's text for why it could not start.
std::expected<StartedChild, std::string> start_child(const ChildSpec& launch);

}  // namespace norvane
