// The program's own processes.
#include "norvane-core/ownprocs.h"

#include <optional>
#include <regex>

#include "norvane-core/datadir.h"
#include "norvane-core/selfremove.h"
#include "norvane-core/text.h"

namespace norvane {

namespace {

// Maps running processes to the suite program they belong to. Suite executables are recognised by
// name, and browsers by a command line that points into a suite folder. Ownership then spreads
// from parent to child, so helper processes with unrelated names are found too. The result is
// keyed by process id and holds display names; processes with no link to the suite are left out.
bool listed(const std::vector<std::string>& names, std::string_view name) {
  for (const auto& n : names)
    if (n == name) return true;
  return false;
}

// The five suite executables, with or without ".exe" (Linux programs have no ending).
bool is_suite_exe(std::string_view low) {
  static const char* const kTools[] = {"tervalune", "sonmira", "gardvik", "lumfor", "helvano"};
  std::string_view stem = low;
  while (stem.ends_with(".exe")) stem.remove_suffix(4);
  for (const char* t : kTools)
    if (stem == t) return true;
  return false;
}

// Needs a separator on both sides: "/home/a/lumfor/profile" yields "lumfor", but a path that ends
// in "/lumfor" does not match. The captured name becomes the owner.
const std::regex& suite_folder_pattern() {
  static const std::regex pattern(R"([\\/](tervalune|sonmira|gardvik|lumfor|helvano)[\\/])",
                                  std::regex::icase | std::regex::optimize);
  return pattern;
}

// The value of the first "--user-data-dir=" of a lower-cased command line.
std::optional<std::string> user_data_dir(const std::string& cmd) {
  constexpr std::string_view kOption = "--user-data-dir=";
  const size_t at = cmd.find(kOption);
  if (at == std::string::npos) return std::nullopt;
  const std::string_view rest = std::string_view(cmd).substr(at + kOption.size());
  if (rest.starts_with('"')) {
    const size_t close = rest.find('"', 1);
    return std::string(rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  // An unquoted value runs to the next " --", not the next space, so "--user-data-dir=/a b/c --x"
  // gives "/a b/c".
  const size_t end = rest.find(" --");
  return trim_space(rest.substr(0, end));
}

std::optional<std::string> browser_owner(std::uint32_t pid, const std::string& needle) {
  const auto cmd = process_command_line(pid);
  // An unreadable command line leaves the browser without an owner here, though it can still
  // inherit one from its parent later.
  if (!cmd) return std::nullopt;
  const std::string low = ascii_lower(*cmd);
  std::string slashed = low;
  replace_all(slashed, "/", "\\");
  // The comparison uses the copy with backslashes only, in the same form as the needle; a match
  // settles the owner before the profile folder is looked at.
  if (slashed.find(needle) != std::string::npos) return "Tervalune";
  const auto dir = user_data_dir(low);
  if (!dir) return std::nullopt;
  std::smatch m;
  if (!std::regex_search(*dir, m, suite_folder_pattern())) return std::nullopt;
  return suite_display_name(m[1].str());
}

}  // namespace

std::string suite_display_name(std::string_view tool) {
  const std::string key = ascii_lower(tool);
  if (key == "sonmira") return "Sonmira";
  if (key == "lumfor") return "Lumfor";
  if (key == "helvano") return "Helvano";
  if (key == "gardvik") return "Gardvik";
  // Any name not matched above, "tervalune" included, ends up here.
  return "Tervalune";
}

ProcessSnapshot snapshot_processes(const std::vector<ProcessInfo>& processes) {
  static const std::vector<std::string> browsers = removal_browser_names();
  // Slashes become backslashes here as in the command line, so the data folder matches on Linux.
  std::string needle = ascii_lower(path_to_utf8(data_dir() / "ventana"));
  replace_all(needle, "/", "\\");
  ProcessSnapshot owners;
  for (const auto& p : processes) {
    const std::string low = ascii_lower(p.name);
    if (listed(browsers, low)) {
      if (auto owner = browser_owner(p.pid, needle)) owners.emplace(p.pid, std::move(*owner));
    } else if (is_suite_exe(low)) {
      std::string_view stem = low;
      while (stem.ends_with(".exe")) stem.remove_suffix(4);
      owners.emplace(p.pid, suite_display_name(stem));
    }
  }
  // Each pass adds one generation: if 10 is owned, 20 is its child and 30 the child of 20, the
  // first pass adds 20 and the second 30. Four passes reach four generations below the processes
  // found by name or command line.
  for (int pass = 0; pass < 4 && !processes.empty() && !owners.empty(); ++pass) {
    std::vector<ProcessSnapshotEntry> found;
    for (const auto& p : processes) {
      if (owners.contains(p.pid)) continue;
      if (auto parent = owners.find(p.parent_pid); parent != owners.end()) found.emplace_back(p.pid, parent->second);
    }
    if (found.empty()) break;
    // Inserted only after the scan, so the order of the process list doesn't affect how far one
    // pass reaches.
    for (auto& f : found) owners.insert(std::move(f));
  }
  return owners;
}

}  // namespace norvane
