// What the program's self-removal and its launch of outside commands need of the system: the
// Yes/No(/Cancel) question box, the player's own shell command, the restart into the firmware
// setup, and the small script that deletes the program's files once the program has ended (a
// ".cmd" on Windows, a shell script on Linux), started detached from a private folder of the
// temporary folder.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvane-core/process/command.h"

namespace norvane {

namespace fs = std::filesystem;

enum class Answer { Yes, No, Cancel };

// A question box with a question icon, topmost and in front: Yes and No, plus Cancel when asked
// (closing the box is Cancel then). On Linux the question goes to the log and standard error and
// one line of standard input answers it (`answer_from_line`).
Answer ask_question(const std::string& text, const std::string& title, bool with_cancel);
// "s…"/"y…" Yes, "n…" No (letter case ignored, leading blanks skipped); anything else or no line:
// Cancel, or No where Cancel is not offered.
Answer answer_from_line(const std::optional<std::string>& line, bool with_cancel);
// Tests answer the questions themselves; an empty function restores the real box.
void set_question_for_tests(std::function<Answer(const std::string& text, bool with_cancel)> fake);

// The player's own command line run by the system's shell: "cmd /C text" on Windows, "sh -c text"
// on Linux, meant to outlive the program.
CommandSpec user_shell_command(std::string_view text);

// Restarts into the firmware setup five seconds from now ("shutdown /r /fw /t 5", at most 20 s);
// Linux never restarts the machine from here and answers as a refused command.
CommandOutput restart_to_firmware();

// The removal script: its file name, its text, where it is written and its detached start. The
// script waits about three seconds, deletes the listed entries of the folder (folders with their
// content), then the folder itself only when nothing else is left in it, tries once more after
// another wait when the folder is still there, and deletes itself and then its own folder when
// that is empty. Its name is the product's removal_script with ".cmd" on Windows and ".sh"
// elsewhere, its folder's name begins with the product's private_folder_prefix (productnames.h).
std::string removal_script_name();
std::string removal_script_text(const fs::path& folder, const std::vector<std::string>& entries);
// The folder the script's own folder is made in: the temporary folder; run elevated on Windows,
// the system's (%SystemRoot%\Temp), where a standard account can neither rename nor replace a
// folder an administrator made, as it could in its own temporary folder before the elevated
// script runs.
fs::path removal_script_parent();
// The script for `folder` written as a new file in a new folder of its own under
// removal_script_parent() (safefile.h: a name nobody can guess, that no other account may write);
// its path, or nothing when it could not be written.
std::optional<fs::path> write_removal_script(const fs::path& folder, const std::vector<std::string>& entries);
bool start_removal_script(const fs::path& script, const fs::path& working_dir);

// The browsers whose program-owned profiles the removal ends ("msedge.exe", "chrome.exe",
// "brave.exe"; on Linux also "chromium").
std::vector<std::string> removal_browser_names();

}  // namespace norvane
