// Stream programs on efficiency cores: the affinity masks that a game session took from streaming
// and companion programs, kept in "stream_afinidad.json" while they are restricted, and put back
// on exactly the same process instances. The start-up restore gives back what a session of an
// earlier run left restricted. Never restricts anything at start and never trusts a process id
// alone: id, name and creation time must all match.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json.h"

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
// Start step: the masks an interrupted session left, from "stream_afinidad.json" of the data
// folder; the file is deleted once read (a file that is not a list stays).
void restore_stream_affinity_leftovers();

}  // namespace tervalune
