// PresentMon, the outside tool that reports one CSV row per presented frame: this module runs it
// for a capture (session names, argument lists with their fallbacks, the launch loop and its
// pauses, "presentmon.log" and its rotation), reads its output into the frame store, ends trace
// sessions that earlier runs left behind, and frees the trace sessions of rival tools.
// Driven by the capture control (start, stop, restart), the start and quit sequences and the
// router. Never decides what to measure or when: that is the engine's.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "frames/frames.h"
#include "norvane-core/process/child.h"
#include "norvane-core/process/processes.h"

namespace tervalune {

namespace fs = std::filesystem;

// The shared record of one started capture; every field behind `lock`.
struct PresentMonSession {
  std::mutex lock;
  std::string status;
  std::optional<std::uint32_t> child_pid;
  std::optional<std::int32_t> last_exit_code;
  double started_at = 0;  // Unix seconds: the creation, then the start of each attempt
  std::uint32_t attempt = 0;
  bool capturing = false;  // the current run produced a recognised header
  bool exit6_seen = false;
};
using PresentMonSessionHandle = std::shared_ptr<PresentMonSession>;
// Status "Iniciando captura de cuadros…", started now.
PresentMonSessionHandle new_presentmon_session();

// The PresentMon process of the current run, if any.
struct PresentMonChildSlot {
  std::mutex lock;
  std::optional<norvane::Child> child;
};

// What the engine keeps of a running (or parked) capture.
struct FrameCaptureHandle {
  std::string session_name;
  PresentMonSessionHandle session;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<PresentMonChildSlot> child;
};

// "TervalunePM" without an executable; else "TervalunePM_" and the executable name lower-cased,
// without its ".exe" suffixes, keeping ASCII letters and digits.
std::string presentmon_session_name(std::optional<std::string_view> exe_name);

// Ends a leftover PresentMon trace session of that name by running PresentMon hidden. A hung
// PresentMon is ended after `timeout_secs` (15 s unless the caller cannot wait that long).
inline constexpr unsigned kStopSessionTimeoutSecs = 15;
void stop_presentmon_session(const fs::path& presentmon, const std::string& session_name,
                             unsigned timeout_secs = kStopSessionTimeoutSecs);
// The quit's limit for each of its session stops, which run side by side: the player waits seconds
// at most for the quit, even with a PresentMon that hangs.
inline constexpr unsigned kQuitStopSessionSecs = 2;

// Accessors; each copies under the session's lock.
double capture_session_started_at(PresentMonSession& s);
bool capture_session_flag(PresentMonSession& s);
std::string capture_session_status_text(PresentMonSession& s);
std::optional<std::uint32_t> capture_session_child_pid(PresentMonSession& s);
// Ends the slot's child with exit code 1; the child stays in the slot.
void capture_session_signal_stop(PresentMonChildSlot& slot);
// Notes the reason in the log, shows the reconnecting status and ends the current run; the
// launch loop then starts a new cycle by itself.
void capture_session_restart_note(PresentMonSession& s, PresentMonChildSlot& slot, std::string_view reason,
                                  const fs::path& log);

// "presentmon.log" beyond 2 MiB keeps only its last 512 KiB; any failure leaves it as it is.
void rotate_presentmon_log(const fs::path& log);

// ---- One run of PresentMon ------------------------------------------------------------------

// Turns PresentMon's output lines into frames for the store: finds the header, maps the columns,
// locks onto one swap chain and logs what it saw. Works on lines, so it runs without a child too.
// A line outside a batch goes to the store at once, stamped with the present time. The lines of
// one read form a batch: their frames go to the store together when the batch ends, each stamped
// with the time it reached the pipe, as far as the read times and the frame times tell it.
class PresentMonCsvReader {
 public:
  // `run_start` is the run's start on the monotonic clock.
  PresentMonCsvReader(FrameHub& hub, fs::path log, PresentMonSession& session, double run_start);
  void line(std::string_view raw);
  bool header_accepted() const { return header_; }
  // The bytes of a batch were read at `read_unix` (Unix seconds) / `read_mono` (monotonic).
  void begin_batch(double read_unix, double read_mono);
  void end_batch();

 private:
  enum Key { Ft, Gb, Cb, Cw, Gq, Lat, Pclat, Inp, Mode, Sc, Ftype, KeyCount };
  void header_line(std::string_view text);
  void row(std::string_view text);
  bool keep_swap_chain(std::string_view address);
  double line_mono() const;
  std::string_view batch_text(std::string_view text);

  FrameHub& hub_;
  fs::path log_;
  PresentMonSession& session_;
  double run_start_;
  bool header_ = false;
  int logged_lines_ = 0;
  bool first_row_logged_ = false;
  std::optional<std::size_t> col_[KeyCount];
  std::vector<std::string_view> fields_;
  std::string decoded_;
  std::optional<std::string> locked_;
  TextMap<std::uint64_t> counts_;
  TextMap<double> last_seen_;
  // The batch being read: its frames, the texts they point into, the read times.
  bool in_batch_ = false;
  double batch_unix_ = 0, batch_mono_ = 0;
  std::optional<double> prev_read_unix_;   // the previous batch's read: its frames came before
  std::optional<double> last_stamp_;       // the newest frame's stamp
  std::vector<Frame> pending_;
  TextMap<std::monostate> batch_texts_;
};

// The reader's pace: a read takes every byte waiting, and reads come at most this often, so a
// game at any frame rate wakes the reader about ten times a second.
inline constexpr double kPresentMonBatchSecs = 0.1;
using PresentMonOutputRead = std::function<std::expected<std::size_t, std::string>(char* buf, std::size_t size)>;
// Feeds a run's output to the reader until it ends (a read gives 0 or an error) or the stop flag
// is seen: each read blocks until bytes arrive and its complete lines form one batch (a line cut
// by the read ends in the next one); a last line without a line feed is read at the end. Sleeps
// through the clock seam so that reads start `batch_secs` apart; 0 reads as fast as bytes come.
void read_presentmon_output(const PresentMonOutputRead& read, const std::atomic<bool>& stop,
                            PresentMonCsvReader& reader, double batch_secs = kPresentMonBatchSecs);

// Runs PresentMon once with the argument list and reads it until its output ends; true when a
// header with a frame-time column was recognised.
bool read_presentmon_csv(const fs::path& presentmon, const std::vector<std::string>& args, FrameHub& hub,
                         const fs::path& log, PresentMonSession& session, const std::atomic<bool>& stop,
                         PresentMonChildSlot& slot);

// The output source of output-file mode: the file PresentMon writes, followed while it grows.
struct PresentMonFileFollower {
  fs::path path;
  PresentMonChildSlot& slot;
  const std::atomic<bool>& stop;
  std::ifstream file;
  std::uint64_t offset = 0;  // bytes handed out so far
};
// Bytes read, 0 at the end of the output (stopped, or PresentMon ended), or a read error.
std::expected<std::size_t, std::string> pm_output_file_read(PresentMonFileFollower& f, char* buf, std::size_t size);

// ---- The launch loop ------------------------------------------------------------------------

struct PresentMonLaunch {
  fs::path presentmon;
  std::string session_name;
  fs::path log;
  std::optional<std::string> exe_name;  // name mode; process-id mode without
  FrameHubHandle hub;
  PresentMonSessionHandle session;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<PresentMonChildSlot> child;
  std::uint32_t target_pid = 0;
};

// The launch cycles of one capture: every option set in turn until PresentMon produces a header,
// then the winning set for the life of the loop.
class PresentMonLaunchLoop {
 public:
  explicit PresentMonLaunchLoop(PresentMonLaunch launch) : l_(std::move(launch)) {}
  // One cycle; the pause before the next in seconds, or nothing when the loop must end.
  std::optional<double> cycle();
  // The argument lists of a cycle, before the winning set is known.
  std::vector<std::vector<std::string>> argument_lists() const;

 private:
  PresentMonLaunch l_;
  std::optional<std::size_t> winning_;
  unsigned failed_cycles_ = 0;
};
// The thread body: cycles and their pauses (in 0.1 s steps) until the stop flag is set.
void presentmon_capture_thread(PresentMonLaunch launch);

// Waits 0.3 s, then ends the session (after a stop, so the engine never waits for it).
void delayed_presentmon_session_stop(fs::path presentmon, std::string session_name);
// Ends the sessions an earlier version or run may have left: "TervalunePM_bf6", "KQPrueba",
// "KQPrueba3".
void stop_own_leftover_sessions(fs::path presentmon);

// ---- Process-wide cells, start and quit ------------------------------------------------------

// The PresentMon process whose priority was lowered last (0 when none).
std::uint32_t presentmon_process_id();
void set_presentmon_process_id(std::uint32_t pid);
// The PresentMon executable, recorded once by the start.
std::optional<fs::path> presentmon_path_cell();
// Set by the quit sequence: no new run starts, the file follower stops waiting.
bool presentmon_quitting();

// Start: with a PresentMon, the path is recorded and what an earlier run left ends on a thread
// of its own, off the start's path: first the helpers of that PresentMon whose program is gone,
// then its own session, then the older ones. A capture waits for that clean-up before its first
// run (`wait_for_startup_cleanup`), so the clean-up never ends the capture's new session.
void stop_presentmon_leftovers(const std::optional<fs::path>& presentmon);
// Every process of this PresentMon executable (by its full path, never by name alone) that no
// running copy of this program started: its program was killed before it could end it. Runs
// before this run starts helpers of its own.
void end_orphaned_presentmon_helpers(const fs::path& presentmon);
// Waits until the start-up clean-up has ended, the stop flag is set or `limit_secs` have passed.
void wait_for_startup_cleanup(const std::atomic<bool>& stop, double limit_secs);
inline constexpr double kCleanupWaitSecs = kStopSessionTimeoutSecs + 2.0;
// Quit: the readers stop and start no new run, and the start-up clean-up starts no new helper.
void stop_presentmon_readers();
// Quit, after `stop_presentmon_readers`: the helper the start-up clean-up runs now (a PresentMon
// this process started) ends, and the clean-up thread is waited for, at most `limit_secs`.
void end_leftover_cleanup(std::uint32_t own_pid, double limit_secs = 5.0);
// Quit: the sessions "TervalunePM" and that of "bf6.exe" end, side by side, each helper ended
// after `kQuitStopSessionSecs` when it hangs.
void end_presentmon_sessions();
// Quit: every listed PresentMon that this process started (its parent, or the recorded id) ends.
void end_own_presentmon_processes(const std::vector<norvane::ProcessInfo>& processes, std::uint32_t own_pid,
                                  std::uint32_t presentmon_pid);

// ---- Rival trace sessions -------------------------------------------------------------------

struct RivalSession {
  std::string name;
  std::string label;
};
// The sessions of other frame and route tools, in the input's order; the program's own sessions
// and unknown names are left out.
std::vector<RivalSession> classify_etw_sessions(const std::vector<std::string>& names);

struct FreedSessions {
  std::vector<std::string> freed, failed;  // labels, each once, in the order first met
};
// Stops the rival sessions with logman (NVIDIA's statistics sessions are left alone).
FreedSessions free_rival_etw_sessions();
// For the engine's watchdog: lists the running sessions into the log and gives the distinct
// labels of the rival ones.
std::vector<std::string> note_rival_sessions(const fs::path& log);
// Thread body: frees the rivals and notes the result in the log.
void auto_free_rival_sessions(fs::path log);

// POST /api/pm/free: the reply once the rival sessions were stopped (or not).
struct HttpReply;
struct RouteCall;
HttpReply pm_free_reply(const RouteCall& c, const std::vector<std::string>& stopped,
                        const std::vector<std::string>& failed);
// POST /api/pm/free, which frees the rival sessions on the request's worker.
struct AppContext;
void attach_presentmon(AppContext& app);

// Starts a detached thread; false (and nothing runs) when the system cannot create one, so the
// caller goes on either way.
bool start_detached(std::function<void()> body);

// Forgets the process-wide cells (tests).
void presentmon_reset_for_tests();

}  // namespace tervalune
