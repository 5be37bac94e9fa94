// Processes of the machine: the full process list with its counters, the light name list, the
// command line and image path of one process, single-process actions (pin, lower, end, test), the
// elevated relaunch, the processor count, the firmware type and the event-tracing sessions.
// Called by the engine, the game-session control, the checks, the start and the quit sequence.
// Never logs a failure and never throws: a failure is an empty list, false or nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace norvane {

// One running process, in the order the system lists them.
struct ProcessInfo {
  std::string name;                    // image name without folder; "System Idle Process" for pid 0
  std::vector<std::uint32_t> thread_ids{};  // only for the process asked for
  std::int64_t cpu_time = 0;           // user + kernel, 100-ns units
  std::int64_t create_time = 0;        // 100-ns units since 1601-01-01 UTC
  std::uint64_t working_set = 0;       // bytes
  std::uint64_t private_bytes = 0;     // its own memory, bytes: committed (Windows), resident (Linux)
  std::uint64_t io_bytes = 0;          // read + written, saturating
  std::uint32_t pid = 0;
  std::uint32_t parent_pid = 0;
  std::uint32_t thread_count = 0;
};

// One entry of the light process list: executable name as the system reports it, and the id.
struct ProcessEntry {
  std::string exe_name;
  std::uint32_t pid = 0;
};

// Which entries of a full list carry the memory and I/O counters (`private_bytes`, `io_bytes`).
// The Windows snapshot holds them for every process at no extra cost; Linux reads two more files
// per process for them, so a list taken every tick asks them only of the process it follows
// (`threads_of`) and leaves them 0 elsewhere.
enum class ProcessCounters { Every, FollowedOnly };

// The raw answer of the native system-information query for one class (Windows); nothing on
// failure and on systems without that query.
std::optional<std::vector<std::uint8_t>> query_system_information(std::uint32_t info_class,
                                                                  std::size_t initial_size);

// Every process with its counters (empty when the query fails). Thread ids are filled only for
// `threads_of`. On Linux each process costs one read of its stat file; its executable path and
// command line are read once per process (kept by id, start time and command name).
std::vector<ProcessInfo> list_processes_nt(std::optional<std::uint32_t> threads_of = std::nullopt,
                                           ProcessCounters counters = ProcessCounters::Every);
std::vector<ProcessEntry> list_processes_toolhelp();
// Read once per process and kept while the same process (id and start time) runs.
std::optional<std::string> process_command_line(std::uint32_t pid);
std::optional<std::string> process_image_path(std::uint32_t pid);
// Whether the process's image is this program's own executable: the same file (volume and file
// number), not merely one of the same name. An id that names no process, or one whose image
// cannot be read, is not this program.
bool process_runs_own_executable(std::uint32_t pid);

// A mask of 0 is refused without touching the process.
bool set_process_affinity(std::uint32_t pid, std::uint64_t mask);
// The process's affinity mask and the system's (processor group 0); nothing when the process
// cannot be opened or read.
struct AffinityMasks {
  std::uint64_t process = 0;
  std::uint64_t system = 0;
};
std::optional<AffinityMasks> process_affinity_masks(std::uint32_t pid);
// Below-normal priority, and execution-speed throttling when asked. Never raises a priority.
void set_process_priority(std::uint32_t pid, bool power_throttling);
// True when the process could be opened for termination (the end itself is not awaited).
bool kill_process(std::uint32_t pid);
bool process_is_running(std::uint32_t pid);
std::uint32_t current_process_id();

// How a wait for another process's end came out.
enum class ProcessWait { Ended, TimedOut, NotOpened };
// Waits until the process ends, at most `timeout_ms`. A process that cannot be opened for waiting
// (gone already, or not this user's to watch) answers NotOpened at once.
ProcessWait wait_for_process_end(std::uint32_t pid, std::uint32_t timeout_ms);
// Starts a program on its own, in `working_dir`, and does not wait: on Windows in a new process
// group without a console (creation flags 0x208), its handles closed at once; on Linux in a new
// session with its standard streams on /dev/null, never a child left to reap. The system's error
// when it cannot start.
std::error_code start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                               const std::filesystem::path& working_dir);
// Starts a helper program in `working_dir` that ends with this one, even when this one is killed
// (a parent-death signal on Linux, the program's kill-on-close job on Windows): hidden, its
// standard streams on /dev/null (Linux) or without a console (Windows), reaped or its handles
// closed here. Its process id, or the system's error when it cannot start.
std::expected<std::uint32_t, std::error_code> start_helper(const std::filesystem::path& program,
                                                           const std::vector<std::string>& args,
                                                           const std::filesystem::path& working_dir);

// Starts the running executable again through the system's elevation prompt; true when the
// system accepted the start. `process_is_elevated` tells whether this process already runs with
// administrator rights.
bool relaunch_elevated(const std::vector<std::string>& args);
bool process_is_elevated();
// Whether the system keeps other accounts of the machine from what an elevated process may do:
// true on Windows and Linux; false under Wine, which runs every program as one user of the host
// and keeps no access lists, so that elevation there guards against nobody.
bool system_separates_accounts();

// Active logical processors over all groups, at least 1.
unsigned cpu_count();
// "UEFI", "BIOS", or nothing.
std::optional<std::string> firmware_type();

// Names of the running event-tracing sessions (empty when they cannot be listed, including when
// more than 64 run), and the stop of the program's own processor-sampling session (named by the
// product's names, productnames.h).
std::vector<std::string> etw_list_sessions();
void etw_stop_cpu_session();

// The process facilities that tests replace. Every method is the real system (implemented once per
// target); a fake overrides what its test controls.
struct ProcessSystem {
  virtual ~ProcessSystem() = default;
  virtual std::vector<ProcessInfo> list_nt(std::optional<std::uint32_t> threads_of, ProcessCounters counters);
  virtual std::vector<ProcessEntry> list_toolhelp();
  virtual std::optional<std::string> command_line(std::uint32_t pid);
  virtual std::optional<std::string> image_path(std::uint32_t pid);
  virtual bool set_affinity(std::uint32_t pid, std::uint64_t mask);
  virtual std::optional<AffinityMasks> affinity_masks(std::uint32_t pid);
  virtual void set_priority(std::uint32_t pid, bool power_throttling);
  // Tuning of other processes while a game runs (proctune.h holds the callers' functions).
  virtual std::optional<std::uint32_t> priority_class(std::uint32_t pid);
  virtual bool set_priority_class(std::uint32_t pid, std::uint32_t priority_class);
  virtual bool set_power_throttling(std::uint32_t pid, bool throttled);
  virtual std::optional<std::uint32_t> default_cpu_set_count(std::uint32_t pid);
  virtual bool set_default_cpu_sets(std::uint32_t pid, const std::vector<std::uint32_t>& ids);
  virtual bool empty_working_set(std::uint32_t pid);
  // The system's CPU-set records (Windows layout); nothing when they cannot be read.
  virtual std::optional<std::vector<std::uint8_t>> cpu_set_records();
  virtual bool kill(std::uint32_t pid);
  virtual bool is_running(std::uint32_t pid);
  virtual bool relaunch_elevated(const std::vector<std::string>& args);
  virtual bool is_elevated();
  virtual bool separates_accounts();
  virtual std::vector<std::string> etw_sessions();
  virtual void etw_stop_cpu();
  // This process's id (`current_process_id`): a fake machine answers one its own list never holds.
  virtual std::uint32_t own_pid();
};
ProcessSystem& process_system();
void set_process_system_for_tests(ProcessSystem* fake);  // nullptr restores the real one

// Pieces shared by the targets (pure, tested everywhere).

// The parameter text of the elevated start: each argument in double quotes followed by a blank,
// the whole trimmed. Arguments are not escaped.
std::string elevation_parameters(const std::vector<std::string>& args);

// Walks the answer of the process-information query (64-bit record layout). Image-name pointers
// must point inside [buf, buf + len); anything else reads as an empty name.
std::vector<ProcessInfo> parse_process_records(const std::uint8_t* buf, std::size_t len,
                                               std::optional<std::uint32_t> threads_of);

// Session names from `count` trace-properties blocks of `block_size` bytes written back by the
// listing call.
std::vector<std::string> parse_trace_session_names(const std::uint8_t* blocks, std::size_t count,
                                                   std::size_t block_size);

}  // namespace norvane
