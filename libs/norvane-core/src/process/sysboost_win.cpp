// The memory lists and the timer resolution through ntdll, resolved by name at each use.
#include <windows.h>

#include "norvane-core/process/sysboost.h"
#include "norvane-core/system/uniquehandle_win.h"

namespace norvane {

namespace {

using NtQuerySystemInformationFn = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
using NtSetTimerResolutionFn = LONG(WINAPI*)(ULONG, BOOLEAN, PULONG);
using NtQueryTimerResolutionFn = LONG(WINAPI*)(PULONG, PULONG, PULONG);
using NtSetSystemInformationFn = LONG(WINAPI*)(ULONG, PVOID, ULONG);

constexpr ULONG kPurgeStandbyCommand = 4;

// True means the adjust call succeeded, not that the privilege is now held. The token handle is
// released by UniqueHandle on each return path.
bool enable_profile_privilege() {
  UniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.put())) return false;
  TOKEN_PRIVILEGES tp{};
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  // A privilege's LUID is local to the running system, so it is looked up by name and written
  // straight into tp.
  bool ok = LookupPrivilegeValueA(nullptr, "SeProfileSingleProcessPrivilege", &tp.Privileges[0].Luid) != 0;
  // Whether the privilege was really granted is not asked: a refused purge shows in its status.
  if (ok) ok = AdjustTokenPrivileges(token.get(), FALSE, &tp, sizeof tp, nullptr, nullptr) != 0;
  return ok;
}

template <typename Fn>
Fn ntdll_entry(const char* name) {
  // GetModuleHandleA takes no reference on the module, so there is nothing to free afterwards.
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  if (!ntdll) return nullptr;
  // A name that ntdll does not export gives null here, and callers must test for it before
  // calling.
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(ntdll, name)));
}

}  // namespace

std::optional<MemoryLists> BoostSystem::memory_lists() {
  const auto query = ntdll_entry<NtQuerySystemInformationFn>("NtQuerySystemInformation");
  if (!query) return std::nullopt;
  // The record is read as 64-bit counts, hence the 8-byte alignment.
  alignas(8) std::uint8_t buf[kMemoryListRecord] = {};
  ULONG returned = 0;
  // An NTSTATUS below zero is an error or a warning; success and informational codes are zero or
  // above.
  if (query(kMemoryListClass, buf, static_cast<ULONG>(sizeof buf), &returned) < 0) return std::nullopt;
  return parse_memory_lists(buf, sizeof buf);
}

// An empty result means only that the entry point is missing. A refusal by the system still comes
// back as a value, the negative status, so callers must look at both.
std::optional<std::int32_t> BoostSystem::set_timer_resolution(std::uint32_t units, bool set) {
  const auto call = ntdll_entry<NtSetTimerResolutionFn>("NtSetTimerResolution");
  if (!call) return std::nullopt;
  ULONG current = 0;
  return static_cast<std::int32_t>(call(units, set ? TRUE : FALSE, &current));
}

std::optional<std::uint32_t> BoostSystem::timer_resolution() {
  const auto call = ntdll_entry<NtQueryTimerResolutionFn>("NtQueryTimerResolution");
  if (!call) return std::nullopt;
  ULONG maximum = 0, minimum = 0, current = 0;
  // All three outputs are required by the call, but only the current value is passed on. It counts
  // 100 ns units, so 156250 means 15.625 ms.
  if (call(&maximum, &minimum, &current) < 0) return std::nullopt;
  return static_cast<std::uint32_t>(current);
}

// The privilege is enabled first because the system checks it during the purge call. The error
// side covers only steps before that call; a purge the system turns down is returned as its
// negative status.
std::expected<std::int32_t, PurgeRefusal> BoostSystem::purge_standby() {
  if (!enable_profile_privilege()) return std::unexpected(PurgeRefusal::NoPrivilege);
  const auto call = ntdll_entry<NtSetSystemInformationFn>("NtSetSystemInformation");
  if (!call) return std::unexpected(PurgeRefusal::NoEntry);
  // The call takes a non-const pointer to the command, so the constant is copied into a local.
  ULONG command = kPurgeStandbyCommand;
  return static_cast<std::int32_t>(call(kMemoryListClass, &command, static_cast<ULONG>(sizeof command)));
}

}  // namespace norvane
