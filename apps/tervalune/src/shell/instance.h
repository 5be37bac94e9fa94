// Single instance: the instance file "instancia.json" that a running copy writes once its server
// listens, and the check a second start makes through a loopback probe before it asks for
// administrator rights. Called by the start-up sequence and the quit sequence.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "shell/main.h"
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

}  // namespace tervalune
