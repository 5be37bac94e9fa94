// The memory lists and the timer resolution through ntdll, resolved by name at each use.
#include <windows.h>

#include "sysboost.h"

namespace norvane {

namespace {

using NtQuerySystemInformationFn = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
using NtSetTimerResolutionFn = LONG(WINAPI*)(ULONG, BOOLEAN, PULONG);

template <typename Fn>
Fn ntdll_entry(const char* name) {
  // The handle is borrowed, not counted, so no FreeLibrary may follow.
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  if (!ntdll) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(ntdll, name)));
}

}  // namespace

std::optional<MemoryLists> BoostSystem::memory_lists() {
  const auto query = ntdll_entry<NtQuerySystemInformationFn>("NtQuerySystemInformation");
  // Without the entry point the caller gets no lists, the same answer as for a failed query.
  if (!query) return std::nullopt;
  alignas(8) std::uint8_t buf[kMemoryListRecord] = {};
  ULONG returned = 0;
  // Negative statuses end here, so the parser sees the buffer only after the query succeeded.
  if (query(kMemoryListClass, buf, static_cast<ULONG>(sizeof buf), &returned) < 0) return std::nullopt;
  return parse_memory_lists(buf, sizeof buf);
}

// The raw status is returned even when negative; empty means the function was not found. The
// resolution reported through current is dropped.
std::optional<std::int32_t> BoostSystem::set_timer_resolution(std::uint32_t units, bool set) {
  const auto call = ntdll_entry<NtSetTimerResolutionFn>("NtSetTimerResolution");
  if (!call) return std::nullopt;
  ULONG current = 0;
  return static_cast<std::int32_t>(call(units, set ? TRUE : FALSE, &current));
}

}  // namespace norvane
