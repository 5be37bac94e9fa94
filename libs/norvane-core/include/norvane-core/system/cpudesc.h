// The processor's description as the system gives it: its marketing name and its nominal clock.
// Read once at start for the monitoring engine. On Windows the registry's description of processor
// 0; on Linux the kernel's CPU description ("model name", "cpu MHz"). Never fails: an unreadable
// description gives an empty name and a clock of 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norvane {

struct ProcessorDescription {
  std::string name;       // runs of white space as one blank, ends trimmed; empty when unreadable
  std::uint64_t mhz = 0;  // 0 when unreadable
};
ProcessorDescription processor_description();

// Every run of Unicode white space becomes one blank, and the ends are trimmed.
std::string collapse_white_space(std::string_view text);

// The first processor's "model name" and "cpu MHz" (whole megahertz, fraction dropped) of a text
// in the kernel's /proc/cpuinfo form; pure, tested on every target.
ProcessorDescription parse_cpuinfo_text(std::string_view text);

// One implementation per target: the raw name and clock.
std::optional<std::string> platform_processor_name();
std::optional<std::uint64_t> platform_processor_mhz();

}  // namespace norvane
