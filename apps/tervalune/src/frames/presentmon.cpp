// PresentMon session, output reader, leftover sessions and rival sessions.
#include "frames/presentmon.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "api/routes.h"
#include "base/app.h"
#include "base/foldergate.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/process/command.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"
#include "norvane-core/text/unicode.h"

namespace tervalune {

namespace {

constexpr const char* kStarting = "Iniciando captura de cuadros…";
constexpr const char* kReconnecting = "Reconectando captura de cuadros…";
// A log of up to 2,097,152 bytes stays whole; one byte more and it is cut to its newest 524,288
// bytes. The wide gap between the two limits leaves about 1.5 MiB of growth between two cuts, so
// the file is not rewritten at each check.
constexpr std::uintmax_t kLogRotateAt = 2 * 1024 * 1024;
constexpr std::size_t kLogKeep = 512 * 1024;

// 0 stands for no known process, and end_own_presentmon_processes leaves that value out of its
// match.
std::atomic<std::uint32_t> g_presentmon_pid{0};
// Written under g_cleanup_lock but read without it by the readers, hence atomic. Once it is set,
// read_presentmon_csv starts no child and a file follower stops waiting for more bytes.
std::atomic<bool> g_quitting{false};
// Guards the path below. stop_presentmon_leftovers fills it once and a later path does not replace
// it.
std::mutex g_path_lock;
std::optional<fs::path> g_presentmon_path;
// The start-up clean-up's helper: whether one runs now. The quit flag is set under this lock, so
// no helper starts once the quit has begun.
std::mutex g_cleanup_lock;
// Used with g_cleanup_lock and shared by two waits: wait_for_startup_cleanup looks at
// g_cleanup_pending, end_leftover_cleanup at g_cleanup_running. Both flags therefore signal with
// notify_all.
std::condition_variable g_cleanup_done;
// True during one session stop and false again between two names, while g_cleanup_pending spans
// them all.
bool g_cleanup_running = false;
// The whole start-up clean-up: from its start until its last session stop ended.
bool g_cleanup_pending = false;

}  // namespace

// Returns false when the system gives no thread; the body has not run then, so the caller can
// still do the work itself. The catch covers the start alone: an exception that leaves the body on
// its own thread ends the process.
bool start_detached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (...) {
    return false;
  }
}

PresentMonSessionHandle new_presentmon_session() {
  auto s = std::make_shared<PresentMonSession>();
  s->status = kStarting;
  s->started_at = norvane::now_unix_secs();
  return s;
}

// Lower-cases the name, drops trailing ".exe" (repeated ones too) and keeps ASCII letters and
// digits: "BF6.exe" gives "TervalunePM_bf6", "My Game-2.exe" gives "TervalunePM_mygame2". Without
// a name it is the plain session that capture by process id uses. stop_own_leftover_sessions
// spells out two of these results, so a change of the scheme must be made there too.
std::string presentmon_session_name(std::optional<std::string_view> exe_name) {
  if (!exe_name) return "TervalunePM";
  std::string name = norvane::ascii_lower(*exe_name);
  while (name.ends_with(".exe")) name.resize(name.size() - 4);
  std::string kept;
  for (const char c : name)
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) kept += c;
  return "TervalunePM_" + kept;
}

// Runs PresentMon a second time as a short helper that asks for the named session to end. The file
// has to pass the program gate first; if it is refused, nothing is run and the session stays as it
// is.
void stop_presentmon_session(const fs::path& presentmon, const std::string& session_name, unsigned timeout_secs) {
  if (program_file_refusal(kGatePresentMon, presentmon)) return;
  // The result is not needed: a session that was not running is just as well.
  norvane::run_capture(norvane::path_to_utf8(presentmon), {"--terminate_existing_session", "--session_name", session_name},
                       timeout_secs);
}

// This getter and the three after it copy one field under the session lock, so two calls can show
// two different moments. The caller must not hold s.lock already, as a std::mutex cannot be taken
// twice by one thread.
double capture_session_started_at(PresentMonSession& s) {
  std::lock_guard g(s.lock);
  return s.started_at;
}

bool capture_session_flag(PresentMonSession& s) {
  std::lock_guard g(s.lock);
  return s.capturing;
}

std::string capture_session_status_text(PresentMonSession& s) {
  std::lock_guard g(s.lock);
  return s.status;
}

std::optional<std::uint32_t> capture_session_child_pid(PresentMonSession& s) {
  std::lock_guard g(s.lock);
  return s.child_pid;
}

// Ends the child but leaves it in the slot: read_presentmon_csv takes it out, waits for it and
// records its exit code once the output has ended. An empty slot means no run is on, and nothing
// happens.
void capture_session_signal_stop(PresentMonChildSlot& slot) {
  std::lock_guard g(slot.lock);
  if (slot.child) slot.child->terminate(1);
}

// Ends the current run without touching the stop flag, so the launch loop sees a finished run and
// goes on to start the next one.
void capture_session_restart_note(PresentMonSession& s, PresentMonChildSlot& slot, std::string_view reason,
                                  const fs::path& log) {
  norvane::append_log_line(log, "reinicio: " + std::string(reason));
  {
    // The session lock is released before the slot lock is taken. read_presentmon_csv holds the
    // slot lock while it takes the session lock, so nesting them the other way round here could
    // deadlock.
    std::lock_guard g(s.lock);
    s.status = kReconnecting;
  }
  capture_session_signal_stop(slot);
}

void rotate_presentmon_log(const fs::path& log) {
  std::error_code ec;
  // The error_code form keeps a missing log from throwing; it just counts as nothing to cut.
  const auto size = fs::file_size(log, ec);
  if (ec || size <= kLogRotateAt) return;
  const auto bytes = norvane::read_file_bytes(log);
  // Another writer may have shortened it meanwhile: then it stays whole.
  if (!bytes || bytes->size() <= kLogKeep) return;
  (void)norvane::save_text_atomic(log, std::string_view(*bytes).substr(bytes->size() - kLogKeep),
                                  norvane::temp_path_for(log));
}

// ---- The reader -------------------------------------------------------------------------------

namespace {

// Unfilled places are null and end the search in header_line. The rows of the table below are
// found by the reader's Key value, so their order and number must match that enumeration.
struct ColumnNames {
  const char* names[4];
};
// Each key's PresentMon column names, in the order they are tried.
constexpr ColumnNames kColumns[] = {
    {{"MsBetweenPresents", "msBetweenPresents", "FrameTime"}},
    {{"MsGPUBusy", "GPUBusy", "msGPUActive", "MsGPUActive"}},
    {{"MsCPUBusy", "CPUBusy"}},
    {{"MsCPUWait", "CPUWait"}},
    {{"MsGPULatency", "GPULatency"}},
    {{"DisplayLatency", "MsDisplayLatency"}},
    {{"MsPCLatency", "PCLatency"}},
    {{"MsAllInputToPhotonLatency", "AllInputToPhotonLatency"}},
    {{"PresentMode"}},
    {{"SwapChainAddress"}},
    {{"FrameType"}},
};

// The pieces are views into `text` and live no longer than it does. Empty fields are kept so that
// column positions hold: "a,,b" gives three fields, "a," gives two and an empty text gives one
// empty field. Quotes have no special meaning.
void split_commas(std::string_view text, std::vector<std::string_view>& out) {
  out.clear();
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) {
      out.push_back(text.substr(start));
      return;
    }
    out.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
}

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The text without white space at either end (Unicode white space included).
std::string_view trim_white(std::string_view t) {
  for (;;) {
    if (t.empty()) return t;
    if (ascii_space(t.front())) {
      t.remove_prefix(1);
      continue;
    }
    if (static_cast<unsigned char>(t.front()) >= 0x80) {
      // next_utf8_char moves i past the character it decodes, so i is then the byte length to
      // drop: 2 for a no-break space (C2 A0).
      std::size_t i = 0;
      if (norvane::uni_is_white_space(norvane::next_utf8_char(t, i))) {
        t.remove_prefix(i);
        continue;
      }
    }
    break;
  }
  for (;;) {
    if (t.empty()) return t;
    if (ascii_space(t.back())) {
      t.remove_suffix(1);
      continue;
    }
    if (static_cast<unsigned char>(t.back()) >= 0x80) {
      // Steps back over continuation bytes (10xxxxxx) to the byte that starts the last character:
      // for C2 A0 from A0 to C2. The character counts only if its decoding ends exactly at the end
      // of the text, so stray bytes are not cut off as white space.
      std::size_t start = t.size() - 1;
      while (start > 0 && (static_cast<unsigned char>(t[start]) & 0xC0) == 0x80) --start;
      std::size_t i = start;
      if (norvane::uni_is_white_space(norvane::next_utf8_char(t, i)) && i == t.size()) {
        t.remove_suffix(t.size() - start);
        continue;
      }
    }
    break;
  }
  return t;
}

// A finite decimal number filling the whole (trimmed) field.
std::optional<double> parse_number(std::string_view field) {
  field = trim_white(field);
  // std::from_chars accepts no leading plus sign, so one is dropped here; a lone "+" then leaves
  // an empty field and no number.
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  if (field.empty()) return std::nullopt;
  double v = 0;
  // from_chars ignores the locale and stops at the first character that does not fit, so "12.5ms"
  // parses as 12.5 and is refused because the end was not reached. It also reads "inf" and "nan",
  // which the finite test turns away.
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
  if (ec != std::errc() || end != field.data() + field.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

// `run_start` is on the monotonic clock, like line_mono, and is the zero for the swap-chain times
// and the first-frame note. The room for 64 fields is only a start; split_commas reuses it for
// each line.
PresentMonCsvReader::PresentMonCsvReader(FrameHub& hub, fs::path log, PresentMonSession& session, double run_start)
    : hub_(hub), log_(std::move(log)), session_(session), run_start_(run_start) {
  fields_.reserve(64);
}

// A valid line is used in place. Only invalid UTF-8 is copied, into a member rather than a local
// result, because the fields cut from it are views that must last until the line is done. Lines
// count as header candidates until one is accepted, and as rows from then on.
void PresentMonCsvReader::line(std::string_view raw) {
  std::string_view text = raw;
  if (!norvane::is_valid_utf8(raw)) {
    decoded_ = norvane::decode_utf8_lossy(raw);
    text = decoded_;
  }
  text = trim_white(text);
  if (text.empty()) return;
  if (header_)
    row(text);
  else
    header_line(text);
}

// Whatever comes before the header is tried here line by line, and the first five such lines go to
// the log. A refused line leaves header_ false, so a later line can still be accepted.
void PresentMonCsvReader::header_line(std::string_view text) {
  if (logged_lines_ < 5) {
    ++logged_lines_;
    norvane::append_log_line(log_, "salida: " + norvane::first_chars(text, 200));
  }
  if (text.find("Application") == std::string_view::npos || text.find(',') == std::string_view::npos) return;
  split_commas(text, fields_);
  // Each column is cleared first, since an earlier refused header may have set it. Names are
  // compared exactly and the first listed one found wins:
  // "Application,ProcessID,SwapChainAddress,FrameTime" gives Sc = 2 and Ft = 3, and the other keys
  // stay empty.
  for (int k = 0; k < KeyCount; ++k) {
    col_[k].reset();
    for (const char* name : kColumns[k].names) {
      if (!name) break;
      const auto it = std::find(fields_.begin(), fields_.end(), std::string_view(name));
      if (it != fields_.end()) {
        col_[k] = static_cast<std::size_t>(it - fields_.begin());
        break;
      }
    }
  }
  // The frame time is the one column that must exist: row() uses its index without testing it. A
  // missing other column only leaves its value out of the frames.
  if (!col_[Ft]) {
    std::lock_guard g(session_.lock);
    session_.status = "Formato de PresentMon no reconocido";
    return;
  }
  std::string names;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (i) names += ',';
    names += fields_[i];
  }
  norvane::append_log_line(log_, "columnas: " + names);
  header_ = true;
  std::lock_guard g(session_.lock);
  session_.capturing = true;
  // An accepted header proves that this run measures, so the mark left by an earlier exit with
  // code 6 no longer applies.
  session_.exit6_seen = false;
  session_.status = "Capturando cuadros";
}

// All lines of one batch share the time of their read, which also spares a clock call for each
// row.
double PresentMonCsvReader::line_mono() const { return in_batch_ ? batch_mono_ : norvane::clock().monotonic_secs(); }

// The returned view points at the key stored in batch_texts_, not at the argument. Keys of a
// standard map stay in place while others are added, so the view holds until end_batch clears the
// map, and that comes after the frames were handed over.
std::string_view PresentMonCsvReader::batch_text(std::string_view text) {
  auto it = batch_texts_.find(text);
  if (it == batch_texts_.end()) it = batch_texts_.emplace(std::string(text), std::monostate{}).first;
  return it->first;
}

// Takes the time of the read on two clocks: Unix time for the frames' stamps, monotonic time for
// the swap-chain intervals, which a change of the system clock must not disturb.
void PresentMonCsvReader::begin_batch(double read_unix, double read_mono) {
  in_batch_ = true;
  batch_unix_ = read_unix;
  batch_mono_ = read_mono;
}

void PresentMonCsvReader::end_batch() {
  in_batch_ = false;
  if (!pending_.empty()) {
    // A frame reached the pipe no later than the read less the frame times of the frames after
    // it, and after the previous read (which had taken every byte then waiting). Between those
    // bounds, the previous frame's stamp plus its frame time, as presents follow one another.
    double after = 0;
    // Walks from the newest frame back. For a read at 100.000 s with frame times of 10, 20 and 16
    // ms, the last frame gets 100.000, the middle one 99.984 and the first 99.964: the latest
    // moment each can have arrived.
    for (std::size_t i = pending_.size(); i-- > 0;) {
      pending_[i].at = batch_unix_ - after;
      after += pending_[i].ft / 1000;
    }
    // Goes on from that example with a previous stamp of 99.950 and a previous read at 99.940: the
    // first frame becomes min(99.964, 99.960) = 99.960, then follow 99.980 and 99.996. The order
    // of the limits matters: the time of this read is applied last and wins when they disagree,
    // for example after the system clock was set back.
    for (Frame& f : pending_) {
      double t = f.at;
      if (last_stamp_) t = std::min(t, *last_stamp_ + f.ft / 1000);
      if (prev_read_unix_) t = std::max(t, *prev_read_unix_);
      if (last_stamp_) t = std::max(t, *last_stamp_);
      t = std::min(t, batch_unix_);
      f.at = t;
      last_stamp_ = t;
    }
    frame_store_push_batch(hub_, pending_);
    pending_.clear();
  }
  // Set even when the batch held no accepted frame: that read took the waiting bytes as well, so
  // later frames still arrived after it.
  prev_read_unix_ = batch_unix_;
  // Present modes and frame types are a handful of texts; a stream of new ones is not kept.
  if (batch_texts_.size() > 64) batch_texts_.clear();
}

// Tells whether a row belongs to the followed swap chain, so that frames of two chains are not
// mixed into one frame rate. The first chain seen is followed. Another takes over when it leads by
// more than 30 rows or when the followed one has been silent for over a second: against 100 rows
// the newcomer needs 131.
bool PresentMonCsvReader::keep_swap_chain(std::string_view a) {
  const double t = line_mono() - run_start_;
  auto count = counts_.find(a);
  if (count == counts_.end()) count = counts_.emplace(std::string(a), 0).first;
  ++count->second;
  auto switch_to = [&] {
    // This ends the life of the iterator `count`, so it must not be used after a switch. The new
    // chain restarts at 1 and the old one at 0, which means that switching back needs a fresh lead
    // or another silence.
    counts_.clear();
    counts_.emplace(std::string(a), 1);
    locked_ = std::string(a);
  };
  if (!locked_) {
    locked_ = std::string(a);
  } else if (*locked_ != a) {
    const auto held = counts_.find(*locked_);
    const std::uint64_t held_count = held == counts_.end() ? 0 : held->second;
    if (count->second > held_count + 30) {
      switch_to();
    } else {
      const auto seen = last_seen_.find(*locked_);
      if (t - (seen == last_seen_.end() ? 0.0 : seen->second) > 1.0) switch_to();
    }
  }
  if (auto seen = last_seen_.find(a); seen != last_seen_.end())
    seen->second = t;
  else
    last_seen_.emplace(std::string(a), t);
  // Counts the chains seen since the last switch, so the number falls back to 1 when the followed
  // chain changes.
  frame_store_set_swapchains(hub_, counts_.size());
  return *locked_ == a;
}

void PresentMonCsvReader::row(std::string_view text) {
  split_commas(text, fields_);
  // A row cut short before the frame time is dropped. The index is set here because rows are read
  // only after header_line accepted the columns.
  if (*col_[Ft] >= fields_.size()) return;
  auto field = [&](Key k) -> std::optional<std::string_view> {
    if (!col_[k] || *col_[k] >= fields_.size()) return std::nullopt;
    return fields_[*col_[k]];
  };
  // Done before anything is logged or parsed, so a row of another swap chain leaves no trace
  // except in the chain counts. A row without an address is kept.
  if (const auto sc = field(Sc); sc && !sc->empty() && !keep_swap_chain(*sc)) return;
  if (!first_row_logged_) {
    first_row_logged_ = true;
    norvane::append_log_line(
        log_, "primer cuadro a los " + norvane::format_fixed(line_mono() - run_start_, 1) + " s");
  }
  auto number = [&](Key k) -> std::optional<double> {
    const auto f = field(k);
    return f ? parse_number(*f) : std::nullopt;
  };
  // Keeps the range that Frame promises, above 0 and up to 5000 ms. The other numbers are
  // optional: a field that is no number just stays empty.
  const auto ft = number(Ft);
  if (!ft || !(*ft > 0) || *ft > 5000) return;
  Frame frame;
  frame.ft = *ft;
  frame.gb = number(Gb);
  frame.cb = number(Cb);
  frame.cw = number(Cw);
  if (const auto gq = number(Gq)) frame.gq = *gq;
  frame.lat = number(Lat);
  const auto pclat = number(Pclat);
  const auto inp = number(Inp);
  // The latency sources are tried from measured to estimated, and a value counts only strictly
  // between 0 and 500 ms. With a PC latency of 0, an input latency of 600, a display latency of 20
  // and a frame time of 10, the first two fail and the estimate is 20 + 0.5 * 10 = 25 ms.
  auto usable = [](const std::optional<double>& v) { return v && *v > 0 && *v < 500; };
  if (usable(pclat))
    frame.il = std::pair{*pclat, LatencySource::Pcl};
  else if (usable(inp))
    frame.il = std::pair{*inp, LatencySource::Input};
  else if (usable(frame.lat))
    frame.il = std::pair{*frame.lat + 0.5 * *ft, LatencySource::Est};
  frame.mode = field(Mode);
  frame.ftype = field(Ftype);
  // Outside a batch the frame goes to the store at once, while the line its texts point into still
  // exists. Its `at` stays 0, which the store takes as the moment of the push.
  if (!in_batch_) {
    frame_store_push(hub_, frame);
    return;
  }
  // The line's text is gone when the batch ends: its two texts are kept with the batch.
  if (frame.mode) frame.mode = batch_text(*frame.mode);
  if (frame.ftype) frame.ftype = batch_text(*frame.ftype);
  pending_.push_back(frame);
}

// Turns reads of any size into whole lines, one batch for each read, until the output ends, a read
// fails or `stop` is set. It ends the same way for all three; the caller learns how the run went
// from the reader and from the child's exit code.
void read_presentmon_output(const PresentMonOutputRead& read, const std::atomic<bool>& stop,
                            PresentMonCsvReader& reader, double batch_secs) {
  std::vector<char> buf(64 * 1024);
  std::string line;  // a line cut by a read, completed by the next
  line.reserve(512);
  std::optional<double> last_read;
  bool backlog = false;
  for (;;) {
    // A full buffer leaves bytes waiting: those are taken at once.
    if (last_read && !backlog && batch_secs > 0) {
      // Spaces the reads `batch_secs` apart, counted from the previous read and not from the end
      // of its handling: with 0.10 s, a read at 10.00 and the time now 10.03, it sleeps 0.07 s.
      const double wait = *last_read + batch_secs - norvane::clock().monotonic_secs();
      if (wait > 0) norvane::clock().sleep_secs(wait);
    }
    if (stop.load()) return;
    const std::expected<std::size_t, std::string> n = read(buf.data(), buf.size());
    // Taken after the read, which may have blocked for long, so that it tells when the bytes came
    // and not when the waiting began.
    const double mono = norvane::clock().monotonic_secs();
    if (!n || *n == 0) {
      // Output can end without a final line break; the held piece then still counts as a line, in
      // a batch of its own.
      if (!line.empty()) {
        reader.begin_batch(norvane::now_unix_secs(), mono);
        reader.line(line);
        reader.end_batch();
      }
      return;
    }
    last_read = mono;
    backlog = *n == buf.size();
    reader.begin_batch(norvane::now_unix_secs(), mono);
    std::size_t pos = 0;
    while (pos < *n) {
      const char* start = buf.data() + pos;
      // Lines that lie whole in the buffer are passed on without a copy; only a cut one goes
      // through `line`. The reads "1,2\n3,4" and "5\n6" give the lines "1,2" and "3,45" and leave
      // "6" held. The line break stays on, as the reader trims it.
      const auto* nl = static_cast<const char*>(std::memchr(start, '\n', *n - pos));
      if (!nl) {
        line.append(start, *n - pos);
        break;
      }
      const std::size_t len = static_cast<std::size_t>(nl - start) + 1;
      if (line.empty()) {
        reader.line(std::string_view(start, len));
      } else {
        line.append(start, len);
        reader.line(line);
        line.clear();
      }
      pos += len;
    }
    reader.end_batch();
    if (stop.load()) return;
  }
}

// Runs PresentMon once, from the gate check to the collected exit code, and blocks until its
// output ends or `stop` is set. True means that a header was accepted, whatever the exit code; the
// launch loop takes this as proof that the arguments work.
bool read_presentmon_csv(const fs::path& presentmon, const std::vector<std::string>& args, FrameHub& hub,
                         const fs::path& log, PresentMonSession& session, const std::atomic<bool>& stop,
                         PresentMonChildSlot& slot) {
  if (g_quitting.load()) return false;
  if (auto refused = program_file_refusal(kGatePresentMon, presentmon)) {
    std::lock_guard g(session.lock);
    session.status = *refused;
    return false;
  }
  // PresentMon's own messages land in the log unchanged.
  const auto log_file = norvane::AppendFile::open(log);
  norvane::append_log_line(log, "--- " + norvane::join_texts(args, " "));
  // The file of an earlier run is removed before the child starts; otherwise the follower could
  // read old rows as new frames.
  std::optional<fs::path> output_file;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--output_file") {
      output_file = norvane::path_from_utf8(args[i + 1]);
      std::error_code ec;
      fs::remove(*output_file, ec);
      break;
    }
  }
  auto started = norvane::start_child({norvane::path_to_utf8(presentmon), args, !output_file, log_file ? &*log_file : nullptr});
  if (!started) {
    std::lock_guard g(session.lock);
    session.status = "No se pudo iniciar PresentMon: " + started.error();
    return false;
  }
  {
    // The process id is read before the child moves into the slot, where another thread may end it
    // from then on.
    std::lock_guard g(session.lock);
    session.child_pid = started->child.pid();
  }
  {
    std::lock_guard g(slot.lock);
    slot.child = std::move(started->child);
  }

  // A new reader for each run, so the header, the followed swap chain and the frame stamps all
  // start afresh.
  PresentMonCsvReader reader(hub, log, session, norvane::clock().monotonic_secs());
  if (output_file) {
    PresentMonFileFollower follower{*output_file, slot, stop, {}};
    read_presentmon_output([&](char* b, std::size_t n) { return pm_output_file_read(follower, b, n); }, stop, reader);
  } else {
    read_presentmon_output([&](char* b, std::size_t n) { return started->output->read(b, n); }, stop, reader);
  }

  {
    // Held until the ended child's handles are closed: a stop that comes meanwhile waits.
    std::lock_guard g(slot.lock);
    std::optional<norvane::Child> child = std::move(slot.child);
    // A moved-from optional still counts as holding a value; the reset is what makes the slot look
    // empty to the other threads.
    slot.child.reset();
    if (child) {
      // Reading may have ended because of `stop` or a read error while the child still runs;
      // without this, the wait after it could go on for as long as the child does.
      child->terminate(1);
      const std::optional<int> code = child->wait();
      norvane::append_log_line(
          log, "PresentMon terminó (código " + (code ? "Some(" + norvane::format_int(*code) + ")" : std::string("None")) + ")");
      std::lock_guard sg(session.lock);
      // The code belongs to this run and is replaced by the next one, whereas exit6_seen stays set
      // until a header is accepted.
      session.last_exit_code = code;
      if (code == 6) session.exit6_seen = true;
    }
  }
  {
    std::lock_guard g(session.lock);
    session.child_pid.reset();
  }
  return reader.header_accepted();
}

// Makes a growing file behave like a pipe for read_presentmon_output: it waits until there are
// bytes and returns 0 only when no more are expected. The offset in the follower carries the
// position from one call to the next.
std::expected<std::size_t, std::string> pm_output_file_read(PresentMonFileFollower& f, char* buf, std::size_t size) {
  // The file is opened again at the offset reached after every empty read: the Windows C library
  // remembers an end of file once seen, and a file still being written grows past it.
  const auto open_at_offset = [&] {
    // Fails as long as the child has not created the file; the loop then waits and tries again.
    f.file.open(f.path, std::ios::binary);
    if (f.file.is_open() && f.offset > 0) f.file.seekg(static_cast<std::streamoff>(f.offset));
  };
  auto read_some = [&]() -> std::expected<std::size_t, std::string> {
    f.file.read(buf, static_cast<std::streamsize>(size));
    const auto n = static_cast<std::size_t>(f.file.gcount());
    // Reaching the end of the file sets the eof and fail bits but not bad, so only a true read
    // error is reported. The clear lets the next read go on after a partly filled buffer, and an
    // empty read closes the file so that it is opened again.
    if (f.file.bad()) return std::unexpected(std::string("error de lectura"));
    f.offset += n;
    f.file.clear();
    if (n == 0) f.file.close();
    return n;
  };
  for (;;) {
    if (!f.file.is_open()) open_at_offset();
    if (f.file.is_open()) {
      auto n = read_some();
      if (!n || *n > 0) return n;
    }
    if (f.stop.load() || g_quitting.load()) break;
    {
      std::lock_guard g(f.slot.lock);
      // Waiting goes on only while the child is in the slot and answers that it has not exited.
      if (!f.slot.child || f.slot.child->exited() != false) break;
    }
    norvane::clock().sleep_secs(kPresentMonBatchSecs);
  }
  // A child that wrote its whole file and ended between the last look and now: its file is read
  // all the same.
  if (!f.file.is_open()) open_at_offset();
  // If more is left than fits in the buffer, the next call gets it, since the loop reads before it
  // looks at the child.
  if (f.file.is_open()) return read_some();
  return 0;
}

// ---- The launch loop ------------------------------------------------------------------------

std::vector<std::vector<std::string>> PresentMonLaunchLoop::argument_lists() const {
  // Each list is the common base plus one set of options, later sets generally asking less of
  // PresentMon. With a process id the first set stands twice and so gets a second attempt. The
  // order must be the same at each call, because winning_ is an index into it.
  std::vector<std::string> base;
  std::vector<std::vector<std::string>> sets;
  if (l_.exe_name) {
    base = {"--process_name", *l_.exe_name, "--output_stdout", "--stop_existing_session", "--session_name",
            l_.session_name};
    sets = {{"--no_console_stats"},
            {},
            {"--no_console_stats", "--no_track_input"},
            {"--no_console_stats", "--no_track_input", "--no_track_gpu"}};
  } else {
    base = {"--process_id", norvane::format_uint(l_.target_pid), "--output_stdout", "--stop_existing_session",
            "--session_name", "TervalunePM"};
    sets = {{"--terminate_on_proc_exit", "--no_console_stats", "--track_pc_latency"},
            {"--terminate_on_proc_exit", "--no_console_stats", "--track_pc_latency"},
            {"--terminate_on_proc_exit", "--no_console_stats"},
            {"--terminate_on_proc_exit"},
            {},
            {"--terminate_on_proc_exit", "--no_console_stats", "--no_track_input"},
            {"--terminate_on_proc_exit", "--no_console_stats", "--no_track_input", "--no_track_gpu"}};
  }
  // Output-file mode (name mode only): PresentMon writes a CSV file beside the log instead.
  const bool to_file = l_.exe_name && norvane::env_var("KQ_PM_FILE").has_value();
  std::vector<std::vector<std::string>> lists;
  for (const auto& set : sets) {
    std::vector<std::string> list;
    for (const auto& a : base) {
      // Swaps one argument for two, for example "--output_file" and "TervalunePM_bf6.csv" in the
      // folder of the log. read_presentmon_csv recognises this mode by that very argument.
      if (to_file && a == "--output_stdout") {
        list.push_back("--output_file");
        list.push_back(norvane::path_to_utf8(l_.log.parent_path() / (l_.session_name + ".csv")));
      } else {
        list.push_back(a);
      }
    }
    list.insert(list.end(), set.begin(), set.end());
    lists.push_back(std::move(list));
  }
  return lists;
}

// Tries the argument lists in turn until one gives a header, then sets the status and returns the
// seconds to wait before the next cycle, or nothing when the capture was stopped. A successful run
// returns here only after it has ended, so the loop is also what restarts it.
std::optional<double> PresentMonLaunchLoop::cycle() {
  if (auto refused = program_file_refusal(kGatePresentMon, l_.presentmon)) {
    std::lock_guard g(l_.session->lock);
    l_.session->status = *refused;
    l_.session->capturing = false;
    return 15.0;
  }
  auto lists = argument_lists();
  // Once a list has worked, later cycles use it alone, even after a cycle in which it fails.
  if (winning_) lists = {lists[*winning_]};
  bool ok = false;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    if (l_.stop->load()) return std::nullopt;
    {
      std::lock_guard g(l_.session->lock);
      l_.session->started_at = norvane::now_unix_secs();
      l_.session->attempt = static_cast<std::uint32_t>(i);
    }
    if (read_presentmon_csv(l_.presentmon, lists[i], *l_.hub, l_.log, *l_.session, *l_.stop, *l_.child)) {
      // Stored only the first time: later `lists` has a single entry and i is 0, which would
      // wrongly point at the first set.
      if (!winning_) winning_ = i;
      ok = true;
      break;
    }
  }
  // Checked before the status is written, so a stopped capture does not announce that it is
  // reconnecting.
  if (l_.stop->load()) return std::nullopt;
  // Counts failures in a row. The first and second are retried after 2 s; from the third on the
  // status gives advice and the pause is 15 s. Exit code 6 in name mode is handled before this and
  // waits 5 s.
  failed_cycles_ = ok ? 0 : failed_cycles_ + 1;
  std::lock_guard g(l_.session->lock);
  l_.session->capturing = false;
  if (l_.exe_name && l_.session->last_exit_code == 6) {
    l_.session->status =
        "Battlefield 6 no deja empezar a medir los FPS cuando ya está abierto. Cierra el juego, su anticheat "
        "(EAAntiCheat.GameService.exe) y Steam o EA app, y vuelve a abrir el juego con Tervalune ya abierto: así la "
        "medición queda lista antes de que arranque.";
    return 5.0;
  }
  if (failed_cycles_ <= 2) {
    l_.session->status = kReconnecting;
    return 2.0;
  }
  l_.session->status = "PresentMon no pudo capturar. Ejecuta Tervalune como administrador y revisa data/presentmon.log";
  return 15.0;
}

void presentmon_capture_thread(PresentMonLaunch launch) {
  if (launch.stop->load()) return;
  // Copied first, because `launch` is moved into the loop while the flag is still needed here.
  const auto stop = launch.stop;
  // The start-up clean-up ends sessions by name: this capture's session must not be among them.
  wait_for_startup_cleanup(*stop, kCleanupWaitSecs);
  PresentMonLaunchLoop loop(std::move(launch));
  while (!stop->load()) {
    const std::optional<double> pause = loop.cycle();
    if (!pause) return;
    // The pause is slept in tenths of a second, 2.0 s as 20 steps, so that a stop is noticed
    // quickly even during a wait of 15 s.
    for (long step = std::lround(*pause * 10); step > 0; --step) {
      if (stop->load()) return;
      norvane::clock().sleep_secs(0.1);
    }
  }
}

// Blocks its caller for 0.3 s and then for the stop itself. The arguments are copies, so they stay
// valid when this runs on a thread of its own.
void delayed_presentmon_session_stop(fs::path presentmon, std::string session_name) {
  norvane::clock().sleep_secs(0.3);
  stop_presentmon_session(presentmon, session_name);
}

void stop_own_leftover_sessions(fs::path presentmon) {
  for (const char* name : {"TervalunePM", "TervalunePM_bf6", "KQPrueba", "KQPrueba3"}) {
    {
      // The quit test and the mark share one hold of the lock: either the quit came first and no
      // helper starts, or end_leftover_cleanup sees that one is running.
      std::lock_guard g(g_cleanup_lock);
      if (g_quitting.load()) return;
      g_cleanup_running = true;
    }
    // Run without the lock, since it can take until its time limit and the quit needs the lock
    // meanwhile.
    stop_presentmon_session(presentmon, name);
    {
      std::lock_guard g(g_cleanup_lock);
      g_cleanup_running = false;
    }
    g_cleanup_done.notify_all();
  }
}

// ---- Cells, start and quit ------------------------------------------------------------------

std::uint32_t presentmon_process_id() { return g_presentmon_pid.load(); }
void set_presentmon_process_id(std::uint32_t pid) { g_presentmon_pid.store(pid); }

std::optional<fs::path> presentmon_path_cell() {
  std::lock_guard g(g_path_lock);
  return g_presentmon_path;
}

bool presentmon_quitting() { return g_quitting.load(); }

void stop_presentmon_leftovers(const std::optional<fs::path>& presentmon) {
  if (!presentmon) return;
  {
    std::lock_guard g(g_path_lock);
    if (!g_presentmon_path) g_presentmon_path = *presentmon;
  }
  {
    // Set before the clean-up starts and not inside it; otherwise a capture that begins at once
    // could find the flag still false and have its new session stopped by name.
    std::lock_guard g(g_cleanup_lock);
    g_cleanup_pending = true;
  }
  const auto cleanup = [path = *presentmon] {
    end_orphaned_presentmon_helpers(path);
    stop_own_leftover_sessions(path);
    {
      std::lock_guard g(g_cleanup_lock);
      g_cleanup_pending = false;
    }
    g_cleanup_done.notify_all();
  };
  // Without a thread of its own the start does the clean-up itself rather than skip it.
  if (!start_detached(cleanup)) cleanup();
}

// Ends PresentMon processes started from this same file whose parent program is gone. If the path
// of the own program is unknown, no parent can be recognised and all helpers that match are ended.
void end_orphaned_presentmon_helpers(const fs::path& presentmon) {
  const std::string helper = norvane::ascii_lower(norvane::path_to_utf8(presentmon));
  const std::string helper_name = norvane::ascii_lower(norvane::path_to_utf8(presentmon.filename()));
  const auto own_exe = norvane::executable_path();
  const std::string program = own_exe ? norvane::ascii_lower(norvane::path_to_utf8(*own_exe)) : std::string();
  const auto image = [](std::uint32_t pid) { return norvane::ascii_lower(norvane::process_image_path(pid).value_or("")); };
  const std::vector<norvane::ProcessInfo> processes = norvane::list_processes_nt();
  for (const auto& p : processes) {
    // The name is compared first, so that the image path is looked up only for likely processes.
    // An unreadable path becomes an empty text, which does not match, and that process is left
    // alone.
    if (norvane::ascii_lower(p.name) != helper_name || image(p.pid) != helper) continue;
    // Its program still runs when the parent is a copy of this program that is older than the
    // helper (a newer one only took over the id of the helper's ended parent).
    const auto parent = std::find_if(processes.begin(), processes.end(),
                                     [&](const norvane::ProcessInfo& q) { return q.pid == p.parent_pid; });
    if (parent != processes.end() && parent->create_time <= p.create_time && !program.empty() &&
        image(parent->pid) == program)
      continue;
    if (norvane::kill_process(p.pid))
      norvane::log_line("PresentMon de una ejecución anterior terminado (pid " + norvane::format_uint(p.pid) + ")");
  }
}

// Returns when the clean-up has ended, `stop` is set or the limit has passed; the caller is not
// told which. It wakes at least every 100 ms because setting `stop` notifies nobody. The steady
// clock keeps the limit true when the system time changes.
void wait_for_startup_cleanup(const std::atomic<bool>& stop, double limit_secs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit_secs);
  std::unique_lock g(g_cleanup_lock);
  while (g_cleanup_pending && !stop.load() && std::chrono::steady_clock::now() < until)
    g_cleanup_done.wait_for(g, std::chrono::milliseconds(100));
}

void stop_presentmon_readers() {
  std::lock_guard g(g_cleanup_lock);
  g_quitting.store(true);
}

// To be called after stop_presentmon_readers; otherwise the clean-up could go on to its next
// session name and start another helper. The lock is let go during the kills because the clean-up
// thread needs it to clear its flag.
void end_leftover_cleanup(std::uint32_t own_pid, double limit_secs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit_secs);
  std::unique_lock g(g_cleanup_lock);
  while (g_cleanup_running && std::chrono::steady_clock::now() < until) {
    // The helper may not be listed yet right after it was marked: look again until it is gone.
    g.unlock();
    for (const auto& p : norvane::list_processes_nt())
      if (p.parent_pid == own_pid && norvane::ascii_lower(p.name).starts_with("presentmon")) norvane::kill_process(p.pid);
    g.lock();
    g_cleanup_done.wait_for(g, std::chrono::milliseconds(100), [] { return !g_cleanup_running; });
  }
}

// Stops the plain and the game's session side by side, so that the quit waits for about one time
// limit and not two. Without a second thread they are stopped one after the other.
void end_presentmon_sessions() {
  const auto path = presentmon_path_cell();
  if (!path) return;
  const auto stop = [path = *path](std::string name) { stop_presentmon_session(path, name, kQuitStopSessionSecs); };
  std::optional<std::thread> side;
  try {
    side.emplace(stop, presentmon_session_name("bf6.exe"));
  } catch (...) {
  }
  stop("TervalunePM");
  if (side)
    side->join();
  else
    stop(presentmon_session_name("bf6.exe"));
}

// The name must match before either id counts, so a recorded id that now belongs to some other
// program is not enough to end it.
void end_own_presentmon_processes(const std::vector<norvane::ProcessInfo>& processes, std::uint32_t own_pid,
                                  std::uint32_t presentmon_pid) {
  for (const auto& p : processes) {
    if (!norvane::ascii_lower(p.name).starts_with("presentmon")) continue;
    if (p.parent_pid == own_pid || (presentmon_pid != 0 && p.pid == presentmon_pid)) norvane::kill_process(p.pid);
  }
}

// ---- Rival sessions -------------------------------------------------------------------------

namespace {

// Patterns are lower-case pieces of a session name and the first match wins, which is why the
// general "presentmon" stands last. `prefix` ties a pattern to the start of the name: "ocat" would
// otherwise also match "allocator".
struct RivalPattern {
  const char* pattern;
  const char* label;
  bool prefix;
};
constexpr RivalPattern kRivals[] = {
    {"exitlag", "ExitLag", false},
    {"presentmonintt", "Intel PresentMon (ventana)", false},
    {"pmservice", "Intel PresentMon (servicio)", false},
    {"pm2_igs", "Intel Graphics Software", false},
    {"graphicsperfmonitor", "Intel Graphics (monitor de rendimiento)", false},
    {"dca_pmon", "Intel (monitor de rendimiento)", false},
    {"frameview", "NVIDIA app (estadísticas)", false},
    {"capframex", "CapFrameX", false},
    {"ocat", "OCAT", true},
    {"presentmon", "otro PresentMon", false},
};

void add_once(std::vector<std::string>& list, const std::string& label) {
  if (std::find(list.begin(), list.end(), label) == list.end()) list.push_back(label);
}

// Makes the text for the log: ["ExitLag", "OCAT"] for two labels, [] for none.
std::string quoted_list(const std::vector<std::string>& labels) {
  std::string out = "[";
  for (std::size_t i = 0; i < labels.size(); ++i) out += (i ? ", \"" : "\"") + labels[i] + "\"";
  return out + "]";
}

}  // namespace

std::vector<RivalSession> classify_etw_sessions(const std::vector<std::string>& names) {
  std::vector<RivalSession> out;
  for (const auto& name : names) {
    const std::string low = norvane::ascii_lower(name);
    // The program's own sessions are left out first; without this, one named in that way could be
    // listed as a rival and stopped.
    if (low.starts_with("tervalune")) continue;
    for (const auto& r : kRivals) {
      if (r.prefix ? low.starts_with(r.pattern) : low.find(r.pattern) != std::string::npos) {
        out.push_back({name, r.label});
        break;
      }
    }
  }
  return out;
}

// Sorts the labels by the exit code of each stop. A label stands at most once in a list but can be
// in both, when one of its sessions ended and another did not. The stops run one after another, so
// the call can take a while.
FreedSessions free_rival_etw_sessions() {
  FreedSessions result;
  for (const auto& rival : classify_etw_sessions(norvane::etw_list_sessions())) {
    // NVIDIA's statistics sessions are never stopped.
    if (norvane::ascii_lower(rival.name).find("frameview") != std::string::npos) continue;
    const norvane::CommandOutput out = norvane::run_capture(norvane::system_tool("logman"), {"stop", rival.name, "-ets"}, 15);
    add_once(out.code == 0 ? result.freed : result.failed, rival.label);
    norvane::log_line("logman stop " + rival.name + ": código " + norvane::format_int(out.code) + " " +
                      norvane::first_chars(norvane::trim_space(out.text), 160));
  }
  return result;
}

// Only looks and writes to the log; no session is stopped. Unlike free_rival_etw_sessions it also
// reports the "frameview" ones.
std::vector<std::string> note_rival_sessions(const fs::path& log) {
  const std::vector<std::string> names = norvane::etw_list_sessions();
  norvane::append_log_line(log, "sesiones de Windows activas (" + norvane::format_uint(names.size()) + "): " + norvane::join_texts(names, ", "));
  std::vector<std::string> labels;
  for (const auto& r : classify_etw_sessions(names)) add_once(labels, r.label);
  return labels;
}

void auto_free_rival_sessions(fs::path log) {
  const FreedSessions r = free_rival_etw_sessions();
  norvane::append_log_line(log, "auto-liberar sesiones rivales: liberadas=" + quoted_list(r.freed) +
                                    ", fallidas=" + quoted_list(r.failed));
}

// The text names what was freed if there is anything, else what failed, else that there was
// nothing to do. `ok` is true in all three cases, and `done` lists only the freed labels.
HttpReply pm_free_reply(const RouteCall& c, const std::vector<std::string>& stopped,
                        const std::vector<std::string>& failed) {
  std::string msg;
  if (!stopped.empty())
    msg = "Listo: se liberaron " + norvane::join_texts(stopped, ", ") + ". Los FPS aparecen en unos segundos.";
  else if (!failed.empty())
    msg = "Windows no dejó cerrar: " + norvane::join_texts(failed, ", ") +
          ". Tervalune intentará leer los FPS por otro camino.";
  else
    msg = "No había sesiones que liberar.";
  Json done = Json::array();
  for (const auto& s : stopped) done.push_back(s);
  return c.json(Json{{"ok", true}, {"done", done}, {"msg", msg}});
}

// The stops run inside the request, so the reply comes after the last of them has finished.
void attach_presentmon(AppContext& app) {
  app.routes->attach(Method::Post, "/api/pm/free", [](const RouteCall& c) {
    const FreedSessions r = free_rival_etw_sessions();
    return pm_free_reply(c, r.freed, r.failed);
  });
}

void presentmon_reset_for_tests() {
  g_presentmon_pid.store(0);
  {
    std::lock_guard g(g_cleanup_lock);
    g_quitting.store(false);
    g_cleanup_pending = false;
  }
  std::lock_guard g(g_path_lock);
  g_presentmon_path.reset();
}

}  // namespace tervalune
