// Stream programs on efficiency cores: the affinity masks that a game session took from streaming
// and companion programs, kept in "stream_afinidad.json" while they are restricted, and put back
// on exactly the same process instances. The start-up restore gives back what a session of an
// earlier run left restricted. Never restricts anything at start and never trusts a process id
// alone: id, name and creation time must all match.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

struct StreamAffinityRecord {
  std::uint32_t pid = 0;
  std::string name;          // executable name as the process list gives it
  std::int64_t create = 0;   // creation time as the process list gives it
  std::uint64_t orig = 0;    // the affinity mask before the first restriction
};

// One element of the file; nothing when a field is missing or of the wrong kind.
std::optional<StreamAffinityRecord> parse_stream_affinity_record(const Json& element);
// Puts each record's mask back on the live process with the same id, name and creation time;
// returns how many were put back. Lists the processes only when there are records.
std::size_t restore_affinity_masks(const std::vector<StreamAffinityRecord>& records);
// Whether the affinity pass can have changed a process of that image name: the sibling tool
// "Gardvik", an apps-table program, a program of a session category (ASCII case ignored).
bool stream_affinity_name_handled(std::string_view name);
// Start step: the masks an interrupted session left, from "stream_afinidad.json" of the data
// folder; the file is deleted once read (a file that is not a list stays). A row naming a process
// the pass does not handle is not acted on: it stays in the file and is logged once.
void restore_stream_affinity_leftovers();

// ---- While a game runs: the sibling tool "Gardvik", the apps-table programs marked for the
// efficiency cores alone and the session categories chosen for them are pinned to the efficiency
// cores; each process's earlier mask is recorded (memory and file) and put back when it is no
// longer wanted, when the game ends and at quit.

struct StreamAffinityState {
  std::mutex lock;
  std::map<std::uint32_t, StreamAffinityRecord> records;  // by pid
  std::optional<double> last_run;                         // monotonic seconds of the last pass
};
StreamAffinityState& stream_affinity_state();

// One pass; the caller holds the state's lock and has stamped `last_run`.
void apply_stream_affinity(StreamAffinityState& st);
// Takes the lock, stamps `last_run` with now and runs a pass.
void reapply_stream_affinity();
// The engine's call while a game runs: a pass when none ran in the last 5 seconds.
void stream_affinity_tick();
// Puts every recorded mask back, forgets the records and deletes the file.
void restore_stream_affinity();
// Whether records are held (the engine restores them when no game runs).
bool stream_affinity_held();
// The number of processes held on the efficiency cores now (read under the lock).
std::size_t stream_affinity_count();

// The efficiency cores' affinity mask in processor group 0, nothing without them.
std::optional<std::uint64_t> stream_ecore_mask();
void set_ecore_mask_for_tests(std::optional<std::uint64_t> mask);
void stream_affinity_reset_for_tests();

}  // namespace tervalune
