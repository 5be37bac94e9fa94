// What may run from the program folder: the gate that each start of a program or script of the
// program folder, and of a command or program that its config.json names, passes at the moment of
// the start, with the player's words for a refusal (logged once for each thing refused). Called by
// the sensors, the frame capture, the shortcuts refresh, the launch, the updater and the placement's
// view. Never starts, judges or changes anything: the start sets the verdict it reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "norvane-core/files/folderjudge.h"

namespace tervalune {

// The things the gate refuses, as the player reads them.
inline constexpr const char* kGatePresentMon = "PresentMon (los FPS)";
inline constexpr const char* kGateSensors = "LibreHardwareMonitor (los sensores)";
inline constexpr const char* kGateShortcuts = "El script que renueva los accesos directos";
inline constexpr const char* kGateCustomCommand = "El comando personalizado de config.json";
inline constexpr const char* kGateLauncherPath = "El Battle.net que indica config.json";
inline constexpr const char* kGateUpdateInstaller = "El instalador de la actualización";

// The player's words for a verdict: why the folder is not protected ("" when it is).
std::string folder_verdict_words(const norvane::FolderVerdict& verdict);

// Why nothing of the program folder runs with this process's rights, in the player's words: the
// verdict's words, or that the start has not judged the folder yet ("" when things may run).
std::string program_folder_limit_reason();

// Nothing when `what` may run now (norvane::may_run_from_program_folder); else the player's words
// for why it does not. The first refusal of each `what` is logged with those words.
std::optional<std::string> program_folder_refusal(std::string_view what);
// The same words for a view that only tells (nothing is logged).
std::optional<std::string> program_folder_refusal_text(std::string_view what);

// Tests: forget which refusals were logged.
void program_folder_refusals_reset_for_tests();

}  // namespace tervalune
