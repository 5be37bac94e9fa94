// The program's own processes.
#include "norvane-core/process/ownprocs.h"

#include <optional>

#include "norvane-core/files/datadir.h"
#include "norvane-core/files/selfremove.h"
#include "norvane-core/system/productnames.h"
#include "norvane-core/text/text.h"

namespace norvane {

namespace {

bool listed(const std::vector<std::string>& names, std::string_view name) {
  for (const auto& n : names)
    if (n == name) return true;
  return false;
}

// Whether `low` is the lower-case stem of one of the suite's programs: the product's own or a sibling's.
bool is_suite_stem(std::string_view low) {
  const ProductNames& names = product_names();
  if (low == ascii_lower(names.stem)) return true;
  for (const SuiteTool& t : names.siblings)
    if (low == ascii_lower(t.stem)) return true;
  return false;
}

// The suite executables, with or without ".exe" (Linux programs have no ending).
bool is_suite_exe(std::string_view low) {
  std::string_view stem = low;
  while (stem.ends_with(".exe")) stem.remove_suffix(4);
  return is_suite_stem(stem);
}

// The first folder on the lower-cased path `dir`, between two separators, named like one of the
// suite's programs.
std::optional<std::string> suite_folder(std::string_view dir) {
  for (size_t at = dir.find_first_of("\\/"); at != std::string_view::npos;) {
    const size_t end = dir.find_first_of("\\/", at + 1);
    if (end == std::string_view::npos) break;
    const std::string_view name = dir.substr(at + 1, end - at - 1);
    if (!name.empty() && is_suite_stem(name)) return std::string(name);
    at = end;
  }
  return std::nullopt;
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
  const size_t end = rest.find(" --");
  return trim_space(rest.substr(0, end));
}

std::optional<std::string> browser_owner(std::uint32_t pid, const std::string& needle) {
  const auto cmd = process_command_line(pid);
  if (!cmd) return std::nullopt;
  const std::string low = ascii_lower(*cmd);
  std::string slashed = low;
  replace_all(slashed, "/", "\\");
  if (slashed.find(needle) != std::string::npos) return product_names().display;
  const auto dir = user_data_dir(low);
  if (!dir) return std::nullopt;
  const auto tool = suite_folder(*dir);
  if (!tool) return std::nullopt;
  return suite_display_name(*tool);
}

}  // namespace

std::string suite_display_name(std::string_view tool) {
  const std::string key = ascii_lower(tool);
  const ProductNames& names = product_names();
  for (const SuiteTool& t : names.siblings)
    if (key == ascii_lower(t.stem)) return t.display;
  return names.display;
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
  for (int pass = 0; pass < 4 && !processes.empty() && !owners.empty(); ++pass) {
    std::vector<ProcessSnapshotEntry> found;
    for (const auto& p : processes) {
      if (owners.contains(p.pid)) continue;
      if (auto parent = owners.find(p.parent_pid); parent != owners.end()) found.emplace_back(p.pid, parent->second);
    }
    if (found.empty()) break;
    for (auto& f : found) owners.insert(std::move(f));
  }
  return owners;
}

}  // namespace norvane
