// Process tuning on Windows. Debian's mingw-w64 headers lack the CPU-set functions and record, so
// the three functions are looked up in kernel32 at run time and the records are read only at
// their fixed offsets (proctune.cpp); where a function is missing the call fails.
#include <windows.h>

#include <algorithm>
#include <memory>

#include "norvane-core/process/processes.h"
#include "norvane-core/process/proctune.h"
#include "norvane-core/system/uniquehandle_win.h"

namespace norvane {

// Carries out the ProcessSystem calls on real processes through Win32. Each method that takes a
// pid opens its own handle with the access rights its call needs, and reports false or nullopt
// when the process cannot be opened. Only the looked-up function pointers stay between calls.
// cpu_set_records() takes no pid and returns the raw buffer that the shared record walk reads. The
// shared constants must equal the Windows ones because priority classes pass in and out
// untranslated.
static_assert(kNormalPriorityClass == NORMAL_PRIORITY_CLASS);
static_assert(kIdlePriorityClass == IDLE_PRIORITY_CLASS);
static_assert(kBelowNormalPriorityClass == BELOW_NORMAL_PRIORITY_CLASS);
static_assert(kPowerThrottlingExecutionSpeed == PROCESS_POWER_THROTTLING_EXECUTION_SPEED);

namespace {

// The access right for the default CPU sets (absent from the headers).
constexpr DWORD kProcessSetLimitedInformation = 0x2000;

using GetSystemCpuSetInformationFn = BOOL(WINAPI*)(void*, ULONG, PULONG, HANDLE, ULONG);
using GetProcessDefaultCpuSetsFn = BOOL(WINAPI*)(HANDLE, PULONG, ULONG, PULONG);
using SetProcessDefaultCpuSetsFn = BOOL(WINAPI*)(HANDLE, const ULONG*, ULONG);

template <typename Fn>
Fn kernel32_function(const char* name) {
  // Takes no reference on the module, so there is nothing to release.
  HMODULE k32 = GetModuleHandleW(L"kernel32.dll");
  if (!k32) return nullptr;
  // The step through void* avoids GCC's warning about casting between unlike function types.
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(k32, name)));
}

UniqueHandle open_process(DWORD access, std::uint32_t pid) { return UniqueHandle(OpenProcess(access, FALSE, pid)); }

}  // namespace

void process_tuning_standin_reset() {}

std::optional<std::uint32_t> ProcessSystem::priority_class(std::uint32_t pid) {
  auto h = open_process(PROCESS_QUERY_LIMITED_INFORMATION, pid);
  if (!h) return std::nullopt;
  const DWORD cls = GetPriorityClass(h.get());
  // GetPriorityClass returns 0 only on failure; no real class has that value.
  if (cls == 0) return std::nullopt;
  return cls;
}

bool ProcessSystem::set_priority_class(std::uint32_t pid, std::uint32_t priority_class) {
  auto h = open_process(PROCESS_SET_INFORMATION, pid);
  return h && SetPriorityClass(h.get(), priority_class) != 0;
}

bool ProcessSystem::set_power_throttling(std::uint32_t pid, bool throttled) {
  auto h = open_process(PROCESS_SET_INFORMATION, pid);
  if (!h) return false;
  PROCESS_POWER_THROTTLING_STATE st{};
  st.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
  // ControlMask picks what the caller decides and StateMask switches it on. Both bits set turn
  // throttling on; both clear hand the decision back to Windows instead of forcing full speed.
  st.ControlMask = throttled ? PROCESS_POWER_THROTTLING_EXECUTION_SPEED : 0;
  st.StateMask = throttled ? PROCESS_POWER_THROTTLING_EXECUTION_SPEED : 0;
  return SetProcessInformation(h.get(), ProcessPowerThrottling, &st, sizeof st) != 0;
}

std::optional<std::uint32_t> ProcessSystem::default_cpu_set_count(std::uint32_t pid) {
  static const auto get = kernel32_function<GetProcessDefaultCpuSetsFn>("GetProcessDefaultCpuSets");
  if (!get) return std::nullopt;
  auto h = open_process(PROCESS_QUERY_LIMITED_INFORMATION, pid);
  if (!h) return std::nullopt;
  ULONG required = 0;
  // Success without a buffer means that no default sets are assigned. With three assigned, the
  // call fails with ERROR_INSUFFICIENT_BUFFER and required is 3, which is the answer.
  if (get(h.get(), nullptr, 0, &required)) return 0u;
  if (GetLastError() == ERROR_INSUFFICIENT_BUFFER && required > 0) return required;
  return std::nullopt;
}

bool ProcessSystem::set_default_cpu_sets(std::uint32_t pid, const std::vector<std::uint32_t>& ids) {
  static const auto set = kernel32_function<SetProcessDefaultCpuSetsFn>("SetProcessDefaultCpuSets");
  if (!set) return false;
  auto h = open_process(kProcessSetLimitedInformation, pid);
  if (!h) return false;
  // ULONG is unsigned long, a different type from std::uint32_t even at the same width, so the ids
  // are copied instead of casting the pointer.
  std::vector<ULONG> list(ids.begin(), ids.end());
  // An empty list goes as a null pointer with count 0, which clears the process's assignment.
  return set(h.get(), list.empty() ? nullptr : list.data(), static_cast<ULONG>(list.size())) != 0;
}

bool ProcessSystem::empty_working_set(std::uint32_t pid) {
  // PROCESS_SET_QUOTA is the right that changing the working set limits requires.
  auto h = open_process(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_SET_QUOTA, pid);
  // Both limits at -1 remove as many pages as possible from the working set.
  return h && SetProcessWorkingSetSize(h.get(), static_cast<SIZE_T>(-1), static_cast<SIZE_T>(-1)) != 0;
}

std::optional<std::vector<std::uint8_t>> ProcessSystem::cpu_set_records() {
  static const auto query = kernel32_function<GetSystemCpuSetInformationFn>("GetSystemCpuSetInformation");
  if (!query) return std::nullopt;
  ULONG needed = 0;
  // This call is expected to fail; only the byte count it leaves in needed matters.
  query(nullptr, 0, &needed, GetCurrentProcess(), 0);
  if (needed == 0) return std::nullopt;
  std::vector<std::uint8_t> buf(needed, 0);
  // If the records have outgrown the buffer since the first call, this fails and the result is
  // nullopt.
  if (!query(buf.data(), needed, &needed, GetCurrentProcess(), 0)) return std::nullopt;
  // Drops any tail the second call did not fill; min keeps the resize from ever growing the
  // buffer.
  buf.resize(std::min<std::size_t>(buf.size(), needed));
  return buf;
}

}  // namespace norvane
