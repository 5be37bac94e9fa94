// Single instance: one program per installation, decided by the start before it reads anything of
// the data folder (the installation's hold, base/records.h); the instance file "instancia.json"
// that a running copy writes once its server listens, and the check a second start makes through
// a loopback probe before it asks for administrator rights. Called by the start-up sequence and
// the quit sequence.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "shell/main.h"
#include "norvane-core/files/adminfacts.h"
#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

// {port, pid, version} of this process, written atomically; a failed write is ignored.
void write_instance_file(std::uint16_t port);
// Deletes "instancia.json" when its pid is this process's; a file of another copy stays.
void delete_own_instance_file();

// One HTTP/1.0 request to 127.0.0.1:port; everything read until the close (invalid UTF-8
// replaced). Nothing only when connecting or sending failed.
std::optional<std::string> probe_running_instance(std::uint16_t port, const std::string& path);

// The start check: true when a running copy was found and this start must end (exit code 0).
bool hand_over_to_running_copy(const StartOptions& options);

// How long a second start waits for the first to answer, and how often it looks again.
inline constexpr double kFirstStartAnswerSecs = 30.0;
inline constexpr double kFirstStartLookSecs = 0.25;

// The start's first step. `hold` is this program's hold of its installation, kept for the whole
// run; `end` tells the start to end (exit code 0) without reading anything more.
struct FirstStep {
  bool end = false;
  norvane::FactsHold hold;
};
// What the step needs; the start's are the system's, tests give their own.
struct OneProgram {
  // The installation's hold, taken without waiting (a hold of nothing while another has it).
  std::function<std::expected<norvane::FactsHold, std::string>()> take;
  // The check above: true once the running copy answered and was handed over to.
  std::function<bool()> hand_over;
};
// Takes the hold; while another start holds it, waits for that one to answer and hands over to it
// as hand_over_to_running_copy does, or takes the hold once it let go (the start that asked for
// administrator rights ends). When the first never answers within kFirstStartAnswerSecs, says so
// (a start with --startup only in the log) and ends: it never runs beside it. A hold that cannot be
// taken at all (the administrators' place refused) is logged and the start goes on: then no record
// is applied or saved either.
FirstStep settle_one_program(const StartOptions& options, const OneProgram& pieces);
FirstStep settle_one_program(const StartOptions& options);

}  // namespace tervalune
