// What may run from the program folder: the gate that each start of a program or script of the
// program folder, and of a command or program that its config.json names, passes at the moment of
// the start, with the player's words for a refusal (logged once for each refusal). Elevated, a file
// of the folder runs only when the folder passed the judge, the path from the folder down to the
// file passes it too, and the file's bytes are the release's (base/release.h). Called by the
// sensors, the frame capture, the shortcuts refresh, the launch, the updater and the placement's
// view. Never starts or changes anything: the start sets the verdict it reads.
#pragma once

#include <filesystem>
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

// Nothing when `what`, the file `file` of the program folder (a helper, a script), may run now with
// this process's rights; else the player's words for why it does not: the folder not protected,
// the file missing, its path one another account could change (norvane::judge_entries_below), or
// its bytes not the release's nor a pinned helper's. Not elevated, everything may run. The first
// refusal in each words is logged.
std::optional<std::string> program_file_refusal(std::string_view what, const std::filesystem::path& file);
// The same words for a view that only tells (nothing is logged).
std::optional<std::string> program_file_refusal_text(std::string_view what, const std::filesystem::path& file);
// The same for what is not the release's own but lies in the folder all the same: a command or
// program that `entry` (config.json) names, or the update's installer copy written into the folder
// `entry`: the folder judged, and the path down to `entry`; no bytes are compared.
std::optional<std::string> program_path_refusal(std::string_view what, const std::filesystem::path& entry);
std::optional<std::string> program_path_refusal_text(std::string_view what, const std::filesystem::path& entry);

// Nothing when a page of the program folder (`relative` as base/release.h writes paths, its
// `bytes` as read) may be served now; else the player's words, logged once. Elevated, only the
// release's own pages are: a planted page would get the run's token. Its bytes are those served,
// so no judge of its path is needed.
std::optional<std::string> program_page_refusal(std::string_view relative, std::string_view bytes);

// Tests: forget which refusals were logged.
void program_folder_refusals_reset_for_tests();

}  // namespace tervalune
