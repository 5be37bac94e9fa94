// Frame capture control.
#include "frames/framecap.h"

#include "base/foldergate.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

namespace tervalune {

namespace {

// Decides whether a frame capture may start and for whom, hands the work to detached threads, and
// stops or parks it again. start_frame_capture clears the frame store, builds a handle and gives
// the capture thread copies of its shared parts; stop_frame_capture later reaches that thread
// through the same parts. restart_frame_capture has to stop first, since a start does nothing
// while a capture is held.
bool not_call_of_duty(const Json& entry) { return entry.is_object() && entry.contains("cod") && entry["cod"] == false; }

}  // namespace

std::filesystem::path presentmon_log_path(const FrameCaptureState& s) { return s.data_dir / "presentmon.log"; }

void start_frame_capture(FrameCaptureState& s) {
  if ((!s.game && !s.foreground_target) || !s.presentmon_path || s.capture || !s.hub) return;
  // The helper lies in the program folder: the engine's status tells why no capture runs.
  if (program_file_refusal(kGatePresentMon, *s.presentmon_path)) return;
  const auto log = presentmon_log_path(s);
  rotate_presentmon_log(log);
  frame_store_reset(*s.hub);
  // A detected game wins over the foreground application when both are set.
  const std::uint32_t target_pid = s.game ? s.game->pid : s.foreground_target->pid;

  // Games of the catalogue that are not Call of Duty titles are followed by name; every other
  // target by its process id.
  std::optional<std::string> exe_name;
  if (s.game && not_call_of_duty(s.game->entry)) {
    // Battlefield 6 refuses a capture that starts while it runs.
    if (norvane::iequals_ascii(s.game->exe, "bf6.exe")) return;
    exe_name = s.game->exe;
    if (s.parked_capture && s.parked_capture->session_name == presentmon_session_name(*exe_name)) {
      s.capture = std::move(s.parked_capture);
      s.parked_capture.reset();
      return;
    }
  }
  const std::string session_name = exe_name ? presentmon_session_name(*exe_name) : presentmon_session_name(std::nullopt);

  FrameCaptureHandle handle{session_name, new_presentmon_session(), std::make_shared<std::atomic<bool>>(false),
                            std::make_shared<PresentMonChildSlot>()};
  PresentMonLaunch launch{*s.presentmon_path, session_name, log,          exe_name,   s.hub,
                          handle.session,     handle.stop,  handle.child, target_pid};
  // If the thread cannot start, no capture is recorded, so a later call can try again.
  if (!start_detached([launch = std::move(launch)]() mutable { presentmon_capture_thread(std::move(launch)); })) return;
  start_detached([session = handle.session] { presentmon_priority_thread(session); });
  // Moved last, because both threads were given their parts of the handle before this.
  s.capture = std::move(handle);
}

void stop_frame_capture(FrameCaptureState& s) {
  if (!s.capture) return;
  FrameCaptureHandle c = std::move(*s.capture);
  // A moved-from optional still holds a value; without the reset the next start would see a
  // capture.
  s.capture.reset();
  // Battlefield 6 cannot be measured again once it runs: its capture stays alive, parked.
  if (c.session_name == "TervalunePM_bf6" && !s.parked_capture) {
    s.parked_capture = std::move(c);
    return;
  }
  c.stop->store(true);
  capture_session_signal_stop(*c.child);
  // Path and name are copied into the detached thread, which may outlive the state's present
  // values.
  if (s.presentmon_path)
    start_detached([path = *s.presentmon_path, name = c.session_name] { delayed_presentmon_session_stop(path, name); });
}

void restart_frame_capture(FrameCaptureState& s, std::optional<CaptureTarget> target) {
  if (!target) {
    stop_frame_capture(s);
    s.foreground_target.reset();
    if (s.hub) frame_store_reset(*s.hub);
    return;
  }
  norvane::append_log_line(presentmon_log_path(s),
                           "app al frente: " + target->exe + " (pid " + norvane::format_uint(target->pid) + ")");
  stop_frame_capture(s);
  s.foreground_target = std::move(target);
  // The target is remembered even while inactive, ready for a later start.
  if (s.active) start_frame_capture(s);
}

void presentmon_priority_thread(PresentMonSessionHandle session) {
  // Sleeps before taking the lock, so other users of the session are not held up for four seconds.
  norvane::clock().sleep_secs(4);
  std::lock_guard g(session->lock);
  if (!session->child_pid) return;
  norvane::set_process_priority(*session->child_pid, false);
  set_presentmon_process_id(*session->child_pid);
}

}  // namespace tervalune
