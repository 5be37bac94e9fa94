// Where the program runs from: the verdict on its folder, what the start did about it (the copy it
// installed into a folder only administrators can change, or why there is none), and the player's
// words for both. Set once by the start; read by the settings page's view (GET /api/program_folder),
// the autostart task and the log. Never judges or installs anything itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/foldergate.h"  // folder_verdict_words
#include "norvane-core/files/folderjudge.h"
#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

// What the program left out of a folder it protects, and why: a file the install did not copy (or
// a member of config.json it did not take), or one the narrowing in place removed.
enum class LeftWhy {
  Foreign,     // no file of this release nor a pinned helper
  Changed,     // a file of the release (or a pin's path) with other bytes
  Link,        // a link or a junction
  Unreadable,  // not readable without following a link (removed: could not be removed)
  Setting,     // a member of config.json that is no plain setting
};
struct LeftOut {
  std::string path;      // inside the program folder, "/" between names; "config.json: <member>"
  LeftWhy why = LeftWhy::Foreign;
  bool removed = false;  // the narrowing removed it (else the install did not copy it)
};
// The player's words for one ("No se copió tools/presentmon.real: …").
std::string left_out_words(const LeftOut& left);
// The record's words for a reason, and back (nothing for an unknown one).
std::string left_why_code(LeftWhy why);
std::optional<LeftWhy> left_why_from_code(std::string_view code);
// The install's record of what it left out, in the new copy's data folder.
inline constexpr const char* kLeftOutFile = "instalacion_omitidos.json";
// What that record holds (nothing when there is none, or it is no such record).
std::vector<LeftOut> read_left_out(const std::filesystem::path& data_dir);

struct Placement {
  std::filesystem::path folder;  // the program folder this process runs from
  norvane::FolderVerdict verdict;
  bool elevated = false;         // elevated above the other accounts of the machine
  // Why no copy runs from a protected folder, in the player's words ("" when one does, or when
  // nothing was tried: the process is not elevated).
  std::string install_note;
  // What the install that made this copy, or this start's narrowing, left out of the folder.
  std::vector<LeftOut> left_out;
};

void set_placement(const Placement& placement);
// The start's placement; before the start set it, the program folder judged now.
Placement current_placement();

// {"folder", "protected", "elevated", "reason", "note", "limited", "costs", "autostart_limited",
// "autostart_note", "narrowing", "helpers", "left_out", "records_left", "records_note"}:
// `limited` is true when the process is elevated and its folder is not protected, so that nothing
// of the folder runs with its rights; `costs` then says what that leaves out, in the player's words
// (empty otherwise). `autostart_limited` tells that the logon task of this executable runs without
// the highest level, `autostart_note` why; `narrowing` the words of a narrowing of the folder that
// failed at this start ("" otherwise). From a protected folder, `helpers` holds the gate's words
// for each helper of the folder that does not start with this process's rights (one missing,
// changed or open to others, with what to do), and `left_out` the words for what the install or
// the narrowing left out of the folder. `records_left` names the records of the data folder that
// this run did not take in, because another account could change the folder (base/records.h), and
// `records_note` gives the player's words for them ("" when none).
Json placement_view();

// Tests: forget the start's placement.
void placement_reset_for_tests();

struct AppContext;
void attach_placement(AppContext& app);

}  // namespace tervalune
