// A stand-in for PresentMon where the real one cannot run (Linux) and for the tests: it takes the
// command lines the program gives PresentMon and writes per-frame CSV to its standard output or
// to the --output_file. A steady 144 FPS stream in PresentMon 2 columns unless a control file
// asks otherwise. One instance runs per session name: --stop_existing_session ends a running one
// before it starts, --terminate_existing_session ends it and exits 0, and --terminate_on_proc_exit
// ends the stand-in with the --process_id process.
//
// Control file: a JSON object named by the variable TERVALUNE_PM_STANDIN, all keys optional:
//   "replay": a CSV file written instead of the steady stream;
//   "pace": "real" (rows paced by their frame time, the default) or "max" (as fast as possible);
//   "once": true: the replay happens on the first launch only, later launches write its header;
//   "exit": the exit code once the replay is written (default: keep running until stopped);
//   "refuse": options that make it write one line to standard error and exit 1 ("*": every start);
//   "file_delay": seconds before the --output_file appears;
//   "hang_terminate": true: --terminate_existing_session never ends;
//   "fps": the steady stream's frames per second (default 144).
// The running instances are noted in a folder beside the control file (or in the temporary folder
// without one), so tests with control files of their own never meet each other.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "norvane-core/files/datadir.h"
#include "norvane-core/process/command.h"
#include "norvane-core/process/console.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/json.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

namespace fs = std::filesystem;
using norvane::Json;

namespace {

constexpr const char* kValueOptions[] = {"--process_id", "--process_name", "--output_file", "--session_name"};
constexpr const char* kFlagOptions[] = {"--output_stdout",        "--stop_existing_session", "--terminate_existing_session",
                                        "--terminate_on_proc_exit", "--no_console_stats",     "--track_pc_latency",
                                        "--no_track_input",         "--no_track_gpu"};

struct Options {
  std::vector<std::string> given;  // every option, as written
  std::optional<std::uint32_t> process_id;
  std::string process_name;
  std::optional<fs::path> output_file;
  std::string session = "PresentMon";
  bool stop_existing = false, terminate_existing = false, follow_process = false;
};

[[noreturn]] void fail(const std::string& line) {
  norvane::write_stderr("error: " + line + "\n");
  std::exit(1);
}

Options parse(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    o.given.push_back(a);
    const bool takes_value = std::find(std::begin(kValueOptions), std::end(kValueOptions), a) != std::end(kValueOptions);
    if (takes_value) {
      if (i + 1 >= args.size()) fail("missing value for " + a);
      const std::string& v = args[++i];
      if (a == "--process_id") {
        unsigned long long pid = 0;
        if (!norvane::parse_u64(v, pid) || pid > 0xFFFFFFFFULL) fail("invalid process id: " + v);
        o.process_id = static_cast<std::uint32_t>(pid);
      } else if (a == "--process_name") {
        o.process_name = v;
      } else if (a == "--output_file") {
        o.output_file = norvane::path_from_utf8(v);
      } else {
        o.session = v;
      }
      continue;
    }
    if (std::find(std::begin(kFlagOptions), std::end(kFlagOptions), a) == std::end(kFlagOptions))
      fail("unrecognized argument: " + a);
    if (a == "--stop_existing_session") o.stop_existing = true;
    if (a == "--terminate_existing_session") o.terminate_existing = true;
    if (a == "--terminate_on_proc_exit") o.follow_process = true;
  }
  return o;
}

struct Control {
  Json doc = Json::object();
  std::optional<fs::path> path;
  bool on(const char* key) const { return doc.contains(key) && doc[key] == true; }
};

Control read_control() {
  Control c;
  const auto var = norvane::env_var("TERVALUNE_PM_STANDIN");
  if (!var || var->empty()) return c;
  c.path = norvane::path_from_utf8(*var);
  if (auto doc = norvane::read_json_file(*c.path); doc && doc->is_object()) c.doc = *doc;
  return c;
}

// ---- One instance per session name -------------------------------------------------------------

fs::path sessions_folder(const Control& c) {
  if (c.path) return c.path->parent_path() / "presentmon-sessions";
  return fs::temp_directory_path() / "tervalune-presentmon-sessions";
}

fs::path session_file(const Control& c, const std::string& session) {
  std::string name;
  for (const char ch : session) name += std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '-' ? ch : '_';
  return sessions_folder(c) / (name + ".pid");
}

// Ends the stand-in that runs the session, if one does.
void end_session(const Control& c, const std::string& session) {
  const auto text = norvane::read_file_bytes(session_file(c, session));
  unsigned long long pid = 0;
  if (!text || !norvane::parse_u64(norvane::trim_space(*text), pid) || pid == norvane::current_process_id()) return;
  const auto pid32 = static_cast<std::uint32_t>(pid);
  const auto image = norvane::process_image_path(pid32);
  if (!norvane::process_is_running(pid32) || !image) return;
  // Only a stand-in: the id may have been taken by another program meanwhile.
  if (!norvane::ascii_lower(norvane::path_to_utf8(norvane::path_from_utf8(*image).filename())).starts_with("presentmon")) return;
  norvane::kill_process(pid32);
}

void note_session(const Control& c, const std::string& session) {
  std::error_code ec;
  fs::create_directories(sessions_folder(c), ec);
  (void)norvane::save_text_atomic(session_file(c, session), norvane::format_uint(norvane::current_process_id()),
                                  norvane::temp_path_for(session_file(c, session)));
}

[[noreturn]] void run_until_stopped(const Options& o, int code_when_followed_ends = 0) {
  for (;;) {
    if (o.follow_process && o.process_id && !norvane::process_is_running(*o.process_id)) std::exit(code_when_followed_ends);
    norvane::clock().sleep_secs(0.25);
  }
}

// ---- Output ------------------------------------------------------------------------------------

class Output {
 public:
  Output(const Options& o, const Control& c) {
    if (!o.output_file) return;
    const double delay = c.doc.contains("file_delay") && c.doc["file_delay"].is_number() ? c.doc["file_delay"].get<double>() : 0;
    if (delay > 0) norvane::clock().sleep_secs(delay);
    file_.open(*o.output_file, std::ios::binary | std::ios::trunc);
    if (!file_) fail("cannot open the output file");
  }
  void write(std::string_view text) {
    if (file_.is_open()) {
      file_.write(text.data(), static_cast<std::streamsize>(text.size()));
    } else {
      pending_ += text;
      if (pending_.size() > 32 * 1024) flush();
    }
  }
  void flush() {
    if (file_.is_open()) {
      file_.flush();
    } else if (!pending_.empty()) {
      norvane::write_stdout(pending_);
      pending_.clear();
    }
  }

 private:
  std::ofstream file_;
  std::string pending_;
};

// The frame time of a replayed row, from the column PresentMon's readers use.
struct FrameTimeColumn {
  std::optional<std::size_t> index;
  void header(std::string_view line) {
    std::vector<std::string> cols;
    std::string cur;
    for (const char ch : line) {
      if (ch == ',') {
        cols.push_back(norvane::trim_space(cur));
        cur.clear();
      } else {
        cur += ch;
      }
    }
    cols.push_back(norvane::trim_space(cur));
    for (const char* name : {"MsBetweenPresents", "msBetweenPresents", "FrameTime"}) {
      const auto it = std::find(cols.begin(), cols.end(), name);
      if (it != cols.end()) {
        index = static_cast<std::size_t>(it - cols.begin());
        return;
      }
    }
  }
  std::optional<double> of(std::string_view line) const {
    if (!index) return std::nullopt;
    std::size_t field = 0, start = 0;
    for (std::size_t i = 0; i <= line.size(); ++i) {
      if (i == line.size() || line[i] == ',') {
        if (field == *index) {
          double v = 0;
          const std::string text = norvane::trim_space(line.substr(start, i - start));
          const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
          if (ec != std::errc() || !std::isfinite(v) || v <= 0) return std::nullopt;
          return v;
        }
        ++field;
        start = i + 1;
      }
    }
    return std::nullopt;
  }
};

// Waits until `due` seconds on the monotonic clock, watching the followed process meanwhile.
void wait_until(double due, const Options& o) {
  for (;;) {
    const double left = due - norvane::clock().monotonic_secs();
    if (left <= 0) return;
    if (o.follow_process && o.process_id && !norvane::process_is_running(*o.process_id)) std::exit(0);
    norvane::clock().sleep_secs(std::min(left, 0.25));
  }
}

void replay(const Options& o, const Control& c, Output& out, const fs::path& csv, bool header_only) {
  const auto bytes = norvane::read_file_bytes(csv);
  if (!bytes) fail("cannot read the replay file");
  const bool real_pace = !(c.doc.contains("pace") && c.doc["pace"] == "max");
  FrameTimeColumn ft;
  double due = norvane::clock().monotonic_secs();
  std::size_t start = 0;
  bool header_seen = false;
  while (start < bytes->size()) {
    std::size_t end = bytes->find('\n', start);
    end = end == std::string::npos ? bytes->size() : end + 1;
    const std::string_view line = std::string_view(*bytes).substr(start, end - start);
    start = end;
    if (!header_seen) {
      if (line.find("Application") != std::string_view::npos && line.find(',') != std::string_view::npos) {
        header_seen = true;
        ft.header(line);
      }
      out.write(line);
      if (header_seen && header_only) break;
      continue;
    }
    if (real_pace) {
      if (const auto ms = ft.of(line)) {
        due += *ms / 1000;
        out.flush();
        wait_until(due, o);
      }
    }
    out.write(line);
  }
  out.flush();
}

// The steady stream: 144 frames a second, PresentMon 2 columns, until the stand-in is stopped.
[[noreturn]] void steady_stream(const Options& o, const Control& c, Output& out) {
  std::string app = o.process_name;
  if (app.empty() && o.process_id) {
    if (const auto image = norvane::process_image_path(*o.process_id))
      app = norvane::path_to_utf8(norvane::path_from_utf8(*image).filename());
  }
  if (app.empty()) app = "app.exe";
  const std::string pid = norvane::format_uint(o.process_id.value_or(4242));
  out.write(
      "Application,ProcessID,SwapChainAddress,PresentRuntime,SyncInterval,PresentFlags,AllowsTearing,PresentMode,"
      "FrameType,CPUStartQPC,FrameTime,CPUBusy,CPUWait,GPULatency,GPUTime,GPUBusy,GPUWait,VideoBusy,DisplayLatency,"
      "DisplayedTime,AnimationError,AnimationTime,MsFlipDelay,AllInputToPhotonLatency,ClickToPhotonLatency,"
      "InstrumentedLatency\n");
  out.flush();
  double fps = 144;
  if (c.doc.contains("fps") && c.doc["fps"].is_number() && c.doc["fps"].get<double>() >= 1 && c.doc["fps"].get<double>() <= 1000)
    fps = c.doc["fps"].get<double>();
  const double frame_ms = 1000.0 / fps;
  const std::string frame_text = norvane::format_fixed(frame_ms, 4);
  double due = norvane::clock().monotonic_secs();
  for (std::uint64_t n = 0;; ++n) {
    const std::string row = app + "," + pid + ",0x1F2E3D4C5B0,DXGI,0,0,1,Hardware: Independent Flip,Application," +
                            norvane::format_uint(100000000 + n * static_cast<std::uint64_t>(frame_ms * 10000)) + "," +
                            frame_text + ",5.2000,1.7444,0.4100,6.5000,6.5000,0.4444,0.0000,11.2000," + frame_text +
                            ",0.0000," + norvane::format_fixed(static_cast<double>(n) * frame_ms, 4) + ",NA,NA,NA,NA\n";
    out.write(row);
    out.flush();
    due += frame_ms / 1000;
    wait_until(due, o);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(norvane::command_line_args(argc, argv));
  const Control c = read_control();
  if (c.doc.contains("refuse") && c.doc["refuse"].is_array()) {
    for (const auto& r : c.doc["refuse"]) {
      if (!r.is_string()) continue;
      const std::string refused = r.get<std::string>();
      if (refused == "*" || std::find(o.given.begin(), o.given.end(), refused) != o.given.end())
        fail("this PresentMon refuses " + (refused == "*" ? std::string("to start") : refused));
    }
  }
  if (o.terminate_existing) {
    if (c.on("hang_terminate")) run_until_stopped(Options{});
    end_session(c, o.session);
    return 0;
  }
  if (o.stop_existing) end_session(c, o.session);
  note_session(c, o.session);
  norvane::write_stderr("PresentMon stand-in (Tervalune): frames come from a test stream, not from a game.\n");

  Output out(o, c);
  if (c.doc.contains("replay") && c.doc["replay"].is_string()) {
    bool header_only = false;
    if (c.on("once") && c.path) {
      const fs::path marker = norvane::path_from_utf8(norvane::path_to_utf8(*c.path) + ".replayed");
      header_only = fs::exists(marker);
      if (!header_only) std::ofstream(marker, std::ios::binary) << "1";
    }
    replay(o, c, out, norvane::path_from_utf8(c.doc["replay"].get<std::string>()), header_only);
  } else {
    steady_stream(o, c, out);
  }
  if (c.doc.contains("exit") && c.doc["exit"].is_number_integer()) return c.doc["exit"].get<int>();
  run_until_stopped(o);
}
