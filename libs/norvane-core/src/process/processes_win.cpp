// Processes, elevation, firmware and event-tracing sessions on Windows.
#include <windows.h>
#include <evntrace.h>
#include <shellapi.h>
#include <tlhelp32.h>
#include <wmistr.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "norvane-core/files/datadir.h"
#include "norvane-core/process/command.h"
#include "norvane-core/process/helperjob_win.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/productnames.h"
#include "norvane-core/system/uniquehandle_win.h"
#include "norvane-core/text/json.h"
#include "norvane-core/text/text.h"

namespace norvane {

namespace {

using NtQuerySystemInformationFn = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
using NtQueryInformationProcessFn = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

template <typename Fn>
Fn ntdll_function(const char* name) {
  // The handle is borrowed: GetModuleHandleW adds no reference, and ntdll stays mapped for the
  // life of the process, so there is nothing to free.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (!ntdll) return nullptr;
  // The step through void* avoids a direct cast between unlike function pointer types. Nothing
  // checks Fn against the real export, so the alias must match its signature exactly.
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(ntdll, name)));
}

// `n` counts UTF-16 units, not bytes, and the text needs no terminator. The cast holds because
// wchar_t is 16 bits wide on Windows.
std::string wide_to_text(const wchar_t* w, size_t n) {
  return from_wide(std::u16string_view(reinterpret_cast<const char16_t*>(w), n));
}

UniqueHandle open_process(DWORD access, std::uint32_t pid) {
  return UniqueHandle(OpenProcess(access, FALSE, pid));
}

// The counted UTF-16 string at the start of the command-line answer.
struct CountedText {
  // Both lengths are in bytes, so readers halve them to get UTF-16 units.
  USHORT Length;
  USHORT MaximumLength;
  // In a query answer this points into the answer's own buffer; read from a parameter block it is
  // an address in the other process and must not be dereferenced here.
  PWSTR Buffer;
};

constexpr ULONG kProcessInformationClass = 5;
constexpr ULONG kProcessCommandLineInformation = 60;
// 120 bytes of properties, then 2048 bytes for each of the two names: 120 + 2048 + 2048 = 4216.
// The offsets set in etw_sessions follow the same layout.
constexpr size_t kListBlockSize = 4216;
constexpr size_t kListBlocks = 64;
// 120 bytes of properties leave 192 bytes behind them for the session name, 96 UTF-16 units with
// its terminator.
constexpr size_t kStopBlockSize = 312;
constexpr ULONG kNameOffset = sizeof(EVENT_TRACE_PROPERTIES);

static_assert(sizeof(EVENT_TRACE_PROPERTIES) == 120);
// A thread handle comes before the name offsets in this structure, so 116 is true only of a 64-bit
// build; a 32-bit build stops here. The fixed offsets in command_line_from_peb are 64-bit ones
// too.
static_assert(offsetof(EVENT_TRACE_PROPERTIES, LoggerNameOffset) == 116);

// As a signed value this is negative like other failures, so command_line_of has to test for it
// before its general `status < 0`.
constexpr LONG kStatusInvalidInfoClass = static_cast<LONG>(0xC0000003);

// A short read counts as failure. The bytes land directly over `out`, so T must be a plain type
// that can be filled that way.
template <typename T>
bool read_remote(HANDLE process, std::uint64_t address, T& out) {
  SIZE_T got = 0;
  return ReadProcessMemory(process, reinterpret_cast<LPCVOID>(address), &out, sizeof out, &got) && got == sizeof out;
}

// Systems that lack the command-line class of the process-information query (before Windows 8.1,
// and Wine) keep the command line only in the process's own parameter block: read it from there.
std::optional<std::string> command_line_from_peb(std::uint32_t pid) {
  // command_line_of comes here only after the same export was found and had answered, so the
  // pointer is not null.
  static const auto query = ntdll_function<NtQueryInformationProcessFn>("NtQueryInformationProcess");
  // The caller's handle has only limited query rights, which do not allow reading memory, so the
  // process is opened again with more.
  auto h = open_process(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, pid);
  if (!h) return std::nullopt;
  alignas(8) std::uint8_t basic[48] = {};  // the basic class: exit status, then the PEB address
  ULONG needed = 0;
  if (query(h.get(), 0, basic, sizeof basic, &needed) < 0) return std::nullopt;
  std::uint64_t peb = 0, params = 0;
  // The exit status takes 4 bytes and is padded to 8, which puts the PEB address at offset 8.
  std::memcpy(&peb, basic + 8, sizeof peb);
  // In a 64-bit PEB, offset 0x20 holds the pointer to the process parameters; offset 0x70 of those
  // is the counted command line.
  if (!peb || !read_remote(h.get(), peb + 0x20, params) || !params) return std::nullopt;
  CountedText us{};
  if (!read_remote(h.get(), params + 0x70, us) || !us.Buffer || us.Length == 0) return std::nullopt;
  // A Length of 14 bytes makes 7 units, and exactly 14 bytes must then arrive from the other
  // process.
  std::u16string text(us.Length / 2, u'\0');
  SIZE_T got = 0;
  if (!ReadProcessMemory(h.get(), us.Buffer, text.data(), text.size() * 2, &got) || got != text.size() * 2)
    return std::nullopt;
  return from_wide(text);
}

}  // namespace

namespace {

// The query's answer into `buf`, which keeps its size between calls (grown when too small); the
// length of the answer, or nothing.
std::optional<std::size_t> query_into(std::uint32_t info_class, std::vector<std::uint8_t>& buf) {
  static const auto query = ntdll_function<NtQuerySystemInformationFn>("NtQuerySystemInformation");
  if (!query) return std::nullopt;
  // The process list can grow between two calls, so a size that was just reported may already be
  // too small; six attempts bound the loop.
  for (int call = 0; call < 6; ++call) {
    ULONG needed = 0;
    const LONG status = query(info_class, buf.data(), static_cast<ULONG>(buf.size()), &needed);
    if (status >= 0) {
      // A success that reports no length counts as one byte, and the result never exceeds the
      // buffer, so callers can use it as a size without checking.
      size_t n = needed;
      if (n < 1) n = 1;
      if (n > buf.size()) n = buf.size();
      return n;
    }
    // At least doubles, with 64 KiB to spare: from 524288 bytes with 600000 needed, the next size
    // is 1048576 + 65536 = 1114112.
    const size_t next = std::max(buf.size() * 2, static_cast<size_t>(needed)) + 65536;
    buf.assign(next, 0);
  }
  return std::nullopt;
}

// The image paths and command lines read so far, each kept with the creation time of the process
// it was read from, and the creation times of the newest list: a process of that list whose
// creation time matches is answered without opening it again.
struct KnownProcesses {
  // The outer optional tells whether the value was read, the inner one whether there was an
  // answer. A failed read is therefore remembered too and not repeated for the same process.
  struct Known {
    std::int64_t create = 0;
    std::optional<std::optional<std::string>> path;
    std::optional<std::optional<std::string>> cmdline;
  };
  // Guards both maps. It is not held while a process is opened or queried.
  std::mutex lock;
  std::unordered_map<std::uint32_t, std::int64_t> listed;  // pid → creation time in the newest list
  std::unordered_map<std::uint32_t, Known> known;
};

KnownProcesses& known_processes() {
  static KnownProcesses k;
  return k;
}

// Called with each new snapshot; the map is built before the lock is taken to keep the locked part
// short.
void remember_listed(const std::vector<ProcessInfo>& list) {
  std::unordered_map<std::uint32_t, std::int64_t> listed;
  listed.reserve(list.size());
  for (const auto& p : list) listed.emplace(p.pid, p.create_time);
  KnownProcesses& k = known_processes();
  std::lock_guard lock(k.lock);
  k.listed = std::move(listed);
  // Drops what was read from processes that ended or whose id now belongs to another. If 812 was
  // kept with creation time 100 and the list shows 812 created at 250, the entry goes.
  std::erase_if(k.known, [&](const auto& kv) {
    const auto it = k.listed.find(kv.first);
    return it == k.listed.end() || it->second != kv.second.create;
  });
}

std::optional<std::string> command_line_of(std::uint32_t pid, HANDLE h);

// In 100 ns units, comparable with the creation times of the list. Zero means the times could not
// be read.
std::int64_t creation_time(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime);
}

// The kept answer of `field` for `pid` when the newest list shows the same process, else `read`
// (given the opened process) kept under the creation time the process reports.
template <typename Read>
std::optional<std::string> known_or_read(std::uint32_t pid, std::optional<std::optional<std::string>> KnownProcesses::Known::*field,
                                         DWORD access, Read read) {
  KnownProcesses& k = known_processes();
  {
    std::lock_guard lock(k.lock);
    const auto listed = k.listed.find(pid);
    const auto known = k.known.find(pid);
    // All three must hold: the id is in the newest list, something was kept for it, and both carry
    // the same creation time. The id alone is not enough, since Windows reuses ids.
    if (listed != k.listed.end() && known != k.known.end() && known->second.create == listed->second &&
        known->second.*field)
      return *(known->second.*field);
  }
  // The lock is free from here until the result is stored, so two threads may read the same
  // process at once; the later one simply stores its value again.
  auto h = open_process(access, pid);
  if (!h) return std::nullopt;
  // While this handle is open the id cannot pass to another process, so a reader that opens `pid`
  // again still reaches the same one, and the creation time below belongs to the value.
  std::optional<std::string> value = read(h.get());
  const std::int64_t create = creation_time(h.get());
  // Without a creation time the value cannot be tied to a process, so it is returned but not kept.
  if (create == 0) return value;
  std::lock_guard lock(k.lock);
  auto& entry = k.known[pid];
  // Another creation time means the id was reused: both fields are cleared, so an old path never
  // sits beside a new command line. With the same time the other field stays.
  if (entry.create != create) entry = KnownProcesses::Known{create, std::nullopt, std::nullopt};
  entry.*field = value;
  return value;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> query_system_information(std::uint32_t info_class,
                                                                  std::size_t initial_size) {
  std::vector<std::uint8_t> buf(initial_size, 0);
  const auto n = query_into(info_class, buf);
  if (!n) return std::nullopt;
  buf.resize(*n);
  return buf;
}

std::uint32_t current_process_id() { return GetCurrentProcessId(); }

ProcessWait wait_for_process_end(std::uint32_t pid, std::uint32_t timeout_ms) {
  UniqueHandle process = open_process(SYNCHRONIZE, pid);
  if (!process) return ProcessWait::NotOpened;
  // Any result but a signalled handle, a failed wait included, reads as TimedOut. A timeout of
  // 0xFFFFFFFF is INFINITE to Windows.
  return WaitForSingleObject(process.get(), timeout_ms) == WAIT_OBJECT_0 ? ProcessWait::Ended : ProcessWait::TimedOut;
}

namespace {

// The program and its arguments quoted as CommandLineToArgvW reads them back.
std::u16string windows_command_line(const std::filesystem::path& program, const std::vector<std::string>& args) {
  // Windows passes a program one single string, so each part is quoted on its own before joining;
  // an argument with blanks would otherwise split in two.
  std::string line = quote_windows_arg(path_to_utf8(program));
  for (const auto& a : args) {
    line += ' ';
    line += quote_windows_arg(a);
  }
  return to_wide(line);
}

}  // namespace

std::error_code start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                               const std::filesystem::path& working_dir) {
  // Kept as a modifiable local because CreateProcessW may write into the command line it is given.
  std::u16string wide = windows_command_line(program, args);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  constexpr DWORD kDetachedGroup = CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS;  // 0x208
  if (!CreateProcessW(program.c_str(), reinterpret_cast<wchar_t*>(wide.data()), nullptr, nullptr, FALSE,
                      kDetachedGroup, nullptr, working_dir.c_str(), &si, &pi))
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
  // Closes both handles on return; that does not end the program, which runs on independently.
  const UniqueHandle thread(pi.hThread), process(pi.hProcess);
  return {};
}

std::expected<std::uint32_t, std::error_code> start_helper(const std::filesystem::path& program,
                                                           const std::vector<std::string>& args,
                                                           const std::filesystem::path& working_dir) {
  std::u16string wide = windows_command_line(program, args);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  constexpr DWORD kFlags = CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS | CREATE_SUSPENDED;
  if (!CreateProcessW(program.c_str(), reinterpret_cast<wchar_t*>(wide.data()), nullptr, nullptr, FALSE, kFlags,
                      nullptr, working_dir.c_str(), &si, &pi))
    return std::unexpected(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
  const UniqueHandle thread(pi.hThread), process(pi.hProcess);
  // The helper is still suspended here, so it joins the job before it runs any code of its own or
  // can start children outside it. Resuming must come after this.
  join_helper_job(process.get());
  ResumeThread(thread.get());
  return static_cast<std::uint32_t>(pi.dwProcessId);
}

unsigned cpu_count() {
  // Counts across all processor groups; the fallback below sees only the current group, which
  // holds at most 64.
  const DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  if (n != 0) return n;
  SYSTEM_INFO si{};
  GetSystemInfo(&si);
  return si.dwNumberOfProcessors ? si.dwNumberOfProcessors : 1;
}

std::optional<std::string> firmware_type() {
  // The boot-environment class of the system-information query: a 16-byte boot identifier, then
  // the firmware type (1 BIOS, 2 UEFI). It answers on every Windows 10 and 11 (and fails cleanly
  // where it is missing, unlike a call to a function the system does not export).
  static const auto query = ntdll_function<NtQuerySystemInformationFn>("NtQuerySystemInformation");
  if (!query) return std::nullopt;
  constexpr ULONG kBootEnvironmentInformation = 90;
  alignas(8) std::uint8_t info[64] = {};
  ULONG needed = 0;
  if (query(kBootEnvironmentInformation, info, sizeof info, &needed) < 0) return std::nullopt;
  std::uint32_t type = 0;
  std::memcpy(&type, info + 16, sizeof type);
  if (type == 1) return "BIOS";
  if (type == 2) return "UEFI";
  return std::nullopt;
}

// The counters choice is ignored, because one query returns the records of all processes whichever
// is asked for.
std::vector<ProcessInfo> ProcessSystem::list_nt(std::optional<std::uint32_t> threads_of, ProcessCounters) {
  // One snapshot per call into one kept buffer, so a tick neither allocates nor touches fresh
  // pages for it; the callers of the same moment take turns.
  static std::mutex buf_lock;
  static std::vector<std::uint8_t> buf(524288, 0);
  std::vector<ProcessInfo> list;
  {
    std::lock_guard lock(buf_lock);
    const auto n = query_into(kProcessInformationClass, buf);
    // A failed query returns an empty list and leaves the remembered creation times as they were.
    if (!n) return {};
    // Parsed while the lock is held, since the next caller overwrites the same buffer.
    list = parse_process_records(buf.data(), *n, threads_of);
  }
  // Runs after the buffer lock is released, so that lock and the one of the known processes are
  // never held together.
  remember_listed(list);
  return list;
}

std::vector<ProcessEntry> ProcessSystem::list_toolhelp() {
  std::vector<ProcessEntry> out;
  UniqueHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  // A failed snapshot is INVALID_HANDLE_VALUE rather than null, so both are tested.
  if (snap.get() == INVALID_HANDLE_VALUE || !snap) return out;
  PROCESSENTRY32W e{};
  // Process32FirstW fails unless the size is set beforehand.
  e.dwSize = sizeof e;
  if (!Process32FirstW(snap.get(), &e)) return out;
  do {
    out.push_back({wide_to_text(e.szExeFile, wcsnlen(e.szExeFile, MAX_PATH)), e.th32ProcessID});
  } while (Process32NextW(snap.get(), &e));
  return out;
}

std::optional<std::string> ProcessSystem::command_line(std::uint32_t pid) {
  return known_or_read(pid, &KnownProcesses::Known::cmdline, PROCESS_QUERY_LIMITED_INFORMATION,
                       [pid](HANDLE h) { return command_line_of(pid, h); });
}

std::optional<std::string> ProcessSystem::image_path(std::uint32_t pid) {
  return known_or_read(pid, &KnownProcesses::Known::path, PROCESS_QUERY_LIMITED_INFORMATION, [](HANDLE h) -> std::optional<std::string> {
    wchar_t path[1024];
    // In: the room in characters. Out: the length without the terminator, which is what
    // wide_to_text expects.
    DWORD n = 1024;
    if (!QueryFullProcessImageNameW(h, 0, path, &n)) return std::nullopt;
    return wide_to_text(path, n);
  });
}

namespace {

std::optional<std::string> command_line_of(std::uint32_t pid, HANDLE h) {
  static const auto query = ntdll_function<NtQueryInformationProcessFn>("NtQueryInformationProcess");
  if (!query) return std::nullopt;
  std::vector<std::uint8_t> buf(8192, 0);
  ULONG needed = 0;
  LONG status = query(h, kProcessCommandLineInformation, buf.data(), static_cast<ULONG>(buf.size()), &needed);
  if (status == kStatusInvalidInfoClass) return command_line_from_peb(pid);
  if (status < 0) {
    // The first buffer was large enough, so the failure had another cause and a second try would
    // not help. A reported 20000 instead leads to one retry with exactly that size.
    if (needed <= 8192) return std::nullopt;
    buf.assign(needed, 0);
    status = query(h, kProcessCommandLineInformation, buf.data(), static_cast<ULONG>(buf.size()), &needed);
    if (status < 0) return std::nullopt;
  }
  CountedText us;
  std::memcpy(&us, buf.data(), sizeof us);
  if (!us.Buffer || us.Length == 0) return std::nullopt;
  // The text lies in `buf` behind the header, so it is converted before `buf` goes away.
  return wide_to_text(us.Buffer, us.Length / 2);
}

}  // namespace

bool ProcessSystem::set_affinity(std::uint32_t pid, std::uint64_t mask) {
  auto h = open_process(PROCESS_SET_INFORMATION, pid);
  if (!h) return false;
  // Windows refuses a mask of zero or one with processors the system lacks, and the result is then
  // false.
  return SetProcessAffinityMask(h.get(), static_cast<DWORD_PTR>(mask)) != 0;
}

std::optional<AffinityMasks> ProcessSystem::affinity_masks(std::uint32_t pid) {
  auto h = open_process(PROCESS_QUERY_LIMITED_INFORMATION, pid);
  if (!h) return std::nullopt;
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(h.get(), &process, &system)) return std::nullopt;
  return AffinityMasks{static_cast<std::uint64_t>(process), static_cast<std::uint64_t>(system)};
}

void ProcessSystem::set_priority(std::uint32_t pid, bool power_throttling) {
  auto h = open_process(PROCESS_SET_INFORMATION, pid);
  if (!h) return;
  // Best effort: neither this call nor the throttling below reports failure to the caller.
  SetPriorityClass(h.get(), BELOW_NORMAL_PRIORITY_CLASS);
  if (power_throttling) {
    PROCESS_POWER_THROTTLING_STATE st{};
    st.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
    // ControlMask names the policy being set and StateMask its value; the same bit in both
    // switches throttling on.
    st.ControlMask = PROCESS_POWER_THROTTLING_EXECUTION_SPEED;
    st.StateMask = PROCESS_POWER_THROTTLING_EXECUTION_SPEED;
    SetProcessInformation(h.get(), ProcessPowerThrottling, &st, sizeof st);
  }
}

bool ProcessSystem::kill(std::uint32_t pid) {
  auto h = open_process(PROCESS_TERMINATE, pid);
  if (!h) return false;
  // The process ends with exit code 0, which anyone reading that code sees as an ordinary end.
  TerminateProcess(h.get(), 0);
  return true;
}

bool ProcessSystem::is_running(std::uint32_t pid) {
  auto h = open_process(PROCESS_QUERY_LIMITED_INFORMATION, pid);
  if (!h) return false;
  DWORD code = 0;
  // A process object outlives its process while someone holds a handle, so opening it proves
  // nothing; the exit code decides.
  return GetExitCodeProcess(h.get(), &code) && code == STILL_ACTIVE;
}

bool ProcessSystem::relaunch_elevated(const std::vector<std::string>& args) {
  // These three strings must stay alive until ShellExecuteExW returns, because `sei` holds only
  // pointers into them.
  const std::u16string exe = to_wide(executable_path() ? path_to_utf8(*executable_path()) : "");
  const std::u16string params = to_wide(elevation_parameters(args));
  const std::u16string dir = to_wide(path_to_utf8(app_dir()));
  SHELLEXECUTEINFOW sei{};
  sei.cbSize = sizeof sei;
  // The caller ends right after a successful start: the shell must finish before it returns.
  sei.fMask = SEE_MASK_NOASYNC;
  // This verb asks for elevation. If the user declines the prompt, the call fails and the function
  // returns false.
  sei.lpVerb = L"runas";
  sei.lpFile = reinterpret_cast<LPCWSTR>(exe.c_str());
  sei.lpParameters = reinterpret_cast<LPCWSTR>(params.c_str());
  sei.lpDirectory = reinterpret_cast<LPCWSTR>(dir.c_str());
  sei.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&sei)) return false;
  // hInstApp is no real handle: values above 32 mean success, lower ones are error codes.
  return reinterpret_cast<INT_PTR>(sei.hInstApp) > 32;
}

bool ProcessSystem::is_elevated() {
  UniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return false;
  TOKEN_ELEVATION el{};
  DWORD n = 0;
  if (!GetTokenInformation(token.get(), TokenElevation, &el, sizeof el, &n)) return false;
  return el.TokenIsElevated != 0;
}

bool ProcessSystem::separates_accounts() {
  // Wine's ntdll exports this function and the one of Windows does not. The answer cannot change
  // while running, so it is looked up once.
  static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return !wine;
}

std::vector<std::string> ProcessSystem::etw_sessions() {
  // 64 blocks of 4216 bytes, 269824 in all, in one allocation; block i starts at i * 4216, the
  // same stride given to the parser below.
  std::vector<std::uint8_t> blocks(kListBlockSize * kListBlocks, 0);
  PEVENT_TRACE_PROPERTIES props[kListBlocks];
  for (size_t i = 0; i < kListBlocks; ++i) {
    auto* p = reinterpret_cast<EVENT_TRACE_PROPERTIES*>(blocks.data() + i * kListBlockSize);
    p->Wnode.BufferSize = kListBlockSize;
    p->LogFileNameOffset = 120;
    // The log file name begins right behind the properties at 120 and has 2048 bytes, so the
    // session name begins at 2168.
    p->LoggerNameOffset = 2168;
    props[i] = p;
  }
  ULONG count = 0;
  if (QueryAllTracesW(props, kListBlocks, &count) != ERROR_SUCCESS) return {};
  // The count is capped at the number of blocks, so the parser never walks past the allocation.
  return parse_trace_session_names(blocks.data(), std::min<size_t>(count, kListBlocks), kListBlockSize);
}

void ProcessSystem::etw_stop_cpu() {
  alignas(8) std::uint8_t block[kStopBlockSize] = {};
  auto* p = reinterpret_cast<EVENT_TRACE_PROPERTIES*>(block);
  p->Wnode.BufferSize = kStopBlockSize;
  // A fresh identifier: the 16 bytes that a new token spells in hexadecimal.
  const std::string hex = random_u64();
  std::uint8_t guid[16];
  // Two hexadecimal digits make each byte ("a3" gives 163), so the token must have at least 32 of
  // them.
  for (int i = 0; i < 16; ++i) guid[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(i * 2, 2), nullptr, 16));
  std::memcpy(&p->Wnode.Guid, guid, 16);
  p->Wnode.ClientContext = 1;
  p->Wnode.Flags = WNODE_FLAG_TRACED_GUID;
  p->BufferSize = 64;
  p->LogFileMode = EVENT_TRACE_REAL_TIME_MODE | EVENT_TRACE_SYSTEM_LOGGER_MODE;
  p->FlushTimer = 1;
  p->EnableFlags = 0;
  p->LoggerNameOffset = kNameOffset;
  const std::u16string name = to_wide(product_names().cpu_trace_session);
  // With a session handle of 0 the session is found by name. Windows writes its final properties
  // and name back into `block`, hence the room behind the structure. The result is ignored, so
  // stopping a session that is not running does nothing.
  ControlTraceW(0, reinterpret_cast<LPCWSTR>(name.c_str()), p, EVENT_TRACE_CONTROL_STOP);
}


}  // namespace norvane
