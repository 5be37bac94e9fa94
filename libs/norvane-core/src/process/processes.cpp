// What the process facilities share on every target: the seam, the elevated start's parameter
// text and the readers of the binary answers of the process and trace-session queries.
#include "norvane-core/process/processes.h"

#include <atomic>
#include <cstring>

#include "norvane-core/files/datadir.h"
#include "norvane-core/files/files.h"
#include "norvane-core/text/text.h"

namespace norvane {

namespace {

std::atomic<ProcessSystem*> g_fake{nullptr};

ProcessSystem& real_process_system() {
  static ProcessSystem real;
  return real;
}

// Copies the bytes instead of casting the pointer, since a field may lie at an address not aligned
// for its type.
template <typename T>
T read_le(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The 64-bit layout of a process record of the process-information query: a fixed part of 256
// bytes followed by one 80-byte record per thread.
constexpr std::size_t kRecordFixed = 256;
constexpr std::size_t kOffNext = 0x00;
constexpr std::size_t kOffThreads = 0x04;
constexpr std::size_t kOffCreate = 0x20;
constexpr std::size_t kOffUser = 0x28;
constexpr std::size_t kOffKernel = 0x30;
constexpr std::size_t kOffNameLen = 0x38;
constexpr std::size_t kOffNamePtr = 0x40;
constexpr std::size_t kOffPid = 0x50;
constexpr std::size_t kOffParent = 0x58;
constexpr std::size_t kOffWorkingSet = 0x90;
constexpr std::size_t kOffPagefile = 0xB8;
constexpr std::size_t kOffReadBytes = 0xE8;
constexpr std::size_t kOffWriteBytes = 0xF0;
constexpr std::size_t kThreadRecord = 80;
// Counted from the start of a thread record, not of the process record.
constexpr std::size_t kOffThreadId = 0x30;

// The session-name offset field of a trace-properties block.
constexpr std::size_t kOffLoggerNameOffset = 116;

// The length is in 16-bit units, not bytes; the caller has to make sure that units * 2 bytes are
// readable at p.
std::string utf16_units_to_text(const std::uint8_t* p, std::size_t units) {
  std::u16string w(units, u'\0');
  std::memcpy(w.data(), p, units * 2);
  return from_wide(w);
}

}  // namespace

// The functions below reach the system through this call, so a fake set for tests replaces all of
// them at once.
ProcessSystem& process_system() {
  ProcessSystem* fake = g_fake.load();
  return fake ? *fake : real_process_system();
}

// Only the pointer is kept: the fake must outlive its use, and null brings the real system back.
void set_process_system_for_tests(ProcessSystem* fake) { g_fake.store(fake); }

std::uint32_t ProcessSystem::own_pid() { return current_process_id(); }

std::vector<ProcessInfo> list_processes_nt(std::optional<std::uint32_t> threads_of, ProcessCounters counters) {
  return process_system().list_nt(threads_of, counters);
}
std::vector<ProcessEntry> list_processes_toolhelp() { return process_system().list_toolhelp(); }
std::optional<std::string> process_command_line(std::uint32_t pid) {
  return process_system().command_line(pid);
}
std::optional<std::string> process_image_path(std::uint32_t pid) { return process_system().image_path(pid); }
// Compares volume and file identity rather than path text, so two spellings of one file's path
// still match. If either path or either stamp cannot be had, the answer is false.
bool process_runs_own_executable(std::uint32_t pid) {
  const auto own = executable_path();
  const auto image = process_image_path(pid);
  if (!own || !image) return false;
  const auto a = file_stamp(*own);
  const auto b = file_stamp(path_from_utf8(*image));
  return a && b && a->volume == b->volume && a->file == b->file;
}
bool set_process_affinity(std::uint32_t pid, std::uint64_t mask) {
  // An empty mask would leave the process no processor to run on, so it is turned down before the
  // system is asked.
  if (mask == 0) return false;
  return process_system().set_affinity(pid, mask);
}
std::optional<AffinityMasks> process_affinity_masks(std::uint32_t pid) { return process_system().affinity_masks(pid); }
void set_process_priority(std::uint32_t pid, bool power_throttling) {
  process_system().set_priority(pid, power_throttling);
}
bool kill_process(std::uint32_t pid) { return process_system().kill(pid); }
bool process_is_running(std::uint32_t pid) { return process_system().is_running(pid); }
bool relaunch_elevated(const std::vector<std::string>& args) { return process_system().relaunch_elevated(args); }
bool process_is_elevated() { return process_system().is_elevated(); }
bool system_separates_accounts() { return process_system().separates_accounts(); }
std::vector<std::string> etw_list_sessions() { return process_system().etw_sessions(); }
void etw_stop_cpu_session() { process_system().etw_stop_cpu(); }

// Puts each argument in quotes with a space between them: the arguments a and b c become "a" "b
// c". An empty argument stays visible as a pair of quotes, and an empty list gives an empty text.
std::string elevation_parameters(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& a : args) {
    text += '"';
    text += a;
    text += "\" ";
  }
  // The text starts with a quote whenever there is an argument, so in practice the trim takes off
  // the space after the last one.
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Walks the chain of records from the start of the buffer and stops at the first one that does not
// fit whole, keeping those read before it. The names are found through absolute addresses stored
// in the records, so buf must be the very buffer the query filled; in a copy elsewhere they would
// point outside and the names would stay empty.
std::vector<ProcessInfo> parse_process_records(const std::uint8_t* buf, std::size_t len,
                                               std::optional<std::uint32_t> threads_of) {
  std::vector<ProcessInfo> out;
  out.reserve(400);
  const auto base = reinterpret_cast<std::uintptr_t>(buf);
  std::size_t off = 0;
  // The first test keeps len - off from wrapping around when a damaged link has led past the end.
  while (off <= len && len - off >= kRecordFixed) {
    const std::uint8_t* e = buf + off;
    ProcessInfo p;
    p.thread_count = read_le<std::uint32_t>(e + kOffThreads);
    p.create_time = read_le<std::int64_t>(e + kOffCreate);
    const std::int64_t user = read_le<std::int64_t>(e + kOffUser);
    const std::int64_t kernel = read_le<std::int64_t>(e + kOffKernel);
    // Both are counters the system keeps non-negative; a damaged record must not overflow.
    const std::int64_t sum = (user > 0 && kernel > INT64_MAX - user) ? INT64_MAX : user + kernel;
    // A negative sum from a damaged record counts as no CPU time.
    p.cpu_time = sum > 0 ? sum : 0;
    p.pid = static_cast<std::uint32_t>(read_le<std::uint64_t>(e + kOffPid));
    p.parent_pid = static_cast<std::uint32_t>(read_le<std::uint64_t>(e + kOffParent));
    p.working_set = read_le<std::uint64_t>(e + kOffWorkingSet);
    p.private_bytes = read_le<std::uint64_t>(e + kOffPagefile);
    const std::uint64_t rd = read_le<std::uint64_t>(e + kOffReadBytes);
    const std::uint64_t wr = read_le<std::uint64_t>(e + kOffWriteBytes);
    // Stops at the largest value instead of wrapping to a small one.
    p.io_bytes = rd > UINT64_MAX - wr ? UINT64_MAX : rd + wr;

    const std::uint16_t name_bytes = read_le<std::uint16_t>(e + kOffNameLen);
    const std::uint64_t name_ptr = read_le<std::uint64_t>(e + kOffNamePtr);
    if (name_bytes != 0 && name_ptr != 0) {
      // Checks the start before the length, so neither subtraction can wrap. With len 1000 and a
      // name at offset 990, 10 bytes still fit and 12 do not; a name that does not fit is left
      // empty.
      if (name_ptr >= base && name_ptr - base <= len && len - (name_ptr - base) >= name_bytes)
        p.name = utf16_units_to_text(buf + (name_ptr - base), name_bytes / 2);
    } else if (p.pid == 0) {
      // The record with pid 0 carries no name of its own, so it gets a fixed one.
      p.name = "System Idle Process";
    }

    // Thread ids are gathered for the one requested process only; the other entries keep just
    // their count.
    if (threads_of && *threads_of == p.pid && p.thread_count != 0) {
      for (std::uint32_t t = 0; t < p.thread_count; ++t) {
        // The thread records follow the fixed part directly: for the record at offset 0, thread 2
        // starts at 256 + 2 * 80 = 416 and needs a buffer of at least 496 bytes. A thread count
        // too large for the buffer ends the loop early.
        const std::size_t rec = off + kRecordFixed + static_cast<std::size_t>(t) * kThreadRecord;
        if (rec > len || len - rec < kThreadRecord) break;
        p.thread_ids.push_back(static_cast<std::uint32_t>(read_le<std::uint64_t>(buf + rec + kOffThreadId)));
      }
    }
    out.push_back(std::move(p));

    // The link is the distance from this record to the next, not an offset into the buffer. Zero
    // marks the last record, and any other value moves forward, so the walk must end.
    const std::uint32_t next = read_le<std::uint32_t>(e + kOffNext);
    if (next == 0) break;
    off += next;
  }
  return out;
}

// Gives one name per block in the order of the blocks, so an index in the result matches its
// block. The caller must supply count * block_size readable bytes, with blocks large enough to
// hold the offset field.
std::vector<std::string> parse_trace_session_names(const std::uint8_t* blocks, std::size_t count,
                                                   std::size_t block_size) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* b = blocks + i * block_size;
    const std::uint32_t off = read_le<std::uint32_t>(b + kOffLoggerNameOffset);
    // An offset of zero or one outside the block means there is no usable name; an empty one keeps
    // the place.
    if (off < 1 || off >= block_size) {
      names.emplace_back();
      continue;
    }
    // Counts up to the terminator or the block's end, whichever comes first. With a block of 128
    // bytes and a name at 124, at most two units are read.
    std::size_t units = 0;
    while (off + (units + 1) * 2 <= block_size && read_le<char16_t>(b + off + units * 2) != u'\0') ++units;
    names.push_back(utf16_units_to_text(b + off, units));
  }
  return names;
}

}  // namespace norvane
