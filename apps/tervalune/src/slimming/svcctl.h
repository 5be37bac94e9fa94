// Windows service start types and stopping, for switching a service off for good and for pausing
// it while a game runs: read the start type, set it (sc.exe, else the registry directly), and stop
// a service and wait for it, a wait that a newer pause generation calls off. Runs sc.exe and reads
// and writes the service's registry key; reports no errors.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

namespace tervalune {

// The `Start` value of a service (2 automatic, 3 manual, 4 disabled) and its `DelayedAutostart`.
struct ServiceStart {
  bool found = false;  // `Start` exists as a number
  long long start = 0;
  long long delayed = 0;  // 0 when missing
};
ServiceStart service_read_start(std::string_view name);

// "sc.exe config <name> start= <mode>"; when that fails, `Start` (and for type 2 also
// `DelayedAutostart`) written to the registry. Errors are ignored.
void service_set_start(std::string_view name, long long start, bool delayed);

// Raised by every pause, resume and repair of paused services; a stop started under one value
// stops waiting once it holds another.
std::atomic<std::uint64_t>& pause_generation();

// "sc.exe stop", then up to five queries 500 ms apart until it reports STOPPED (a second stop in
// the third); with `check` the wait ends as soon as the pause generation differs from `generation`.
void service_stop(std::string_view name, bool check, std::uint64_t generation);

}  // namespace tervalune
