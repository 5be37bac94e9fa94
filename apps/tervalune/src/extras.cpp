/*
 * Measures and empties folder trees through the shared folder walker, and keeps a process-wide
 * OneDrive pause flag behind a mutex. Both tree functions recurse depth first and treat a folder
 * that cannot be listed as empty, so totals may fall short without an error. The flag lives in
 * memory only and starts false in each process.
 */
#include "extras.h"

#include <mutex>

#include "dirwalk.h"
#include "folders.h"
#include "numtext.h"

namespace tervalune {

// Adds to both counters without resetting them, so one pair can span several folders. `folder`
// itself stays; only its contents are deleted.
void delete_folder_tree_counting(std::string_view folder, std::uint64_t& freed, std::uint64_t& failed) {
  norvane::FolderWalker& walker = norvane::folder_walker();
  const auto entries = walker.list(folder);
  if (!entries) return;
  for (const norvane::WalkEntry& e : *entries) {
    const std::string path = norvane::walk_child_path(folder, e.name);
    if (e.folder) {
      delete_folder_tree_counting(path, freed, failed);
      // A folder where something stayed cannot be removed; what stayed is already counted.
      walker.remove_folder(path);
    } else if (walker.delete_entry(path, e)) {
      freed += e.size;
    } else {
      ++failed;
    }
  }
}

std::uint64_t dir_size_recursive(std::string_view folder) {
  const auto entries = norvane::folder_walker().list(folder);
  if (!entries) return 0;
  std::uint64_t total = 0;
  for (const norvane::WalkEntry& e : *entries)
    total += e.folder ? dir_size_recursive(norvane::walk_child_path(folder, e.name)) : e.size;
  return total;
}

void shader_cache_row(std::span<const ShaderCacheSource> sources, const std::function<void(Json row)>& yield) {
  for (const ShaderCacheSource& s : sources) {
    // A cache folder moved elsewhere through a link still counts: its metadata is the target's.
    if (!norvane::target_info(s.folder)) continue;
    // 1572864 bytes gives 1.5 before rounding; an existing but empty folder still yields a row,
    // with 0.
    const double mib = static_cast<double>(dir_size_recursive(s.folder)) / 1048576.0;
    yield(Json{{"name", s.label}, {"mb", norvane::round_half_away(mib)}});
  }
}

namespace {
std::mutex g_onedrive_lock;
bool g_onedrive_paused = false;
}  // namespace

bool onedrive_paused_flag() {
  std::lock_guard lock(g_onedrive_lock);
  return g_onedrive_paused;
}

// Records the state only; repeated calls change nothing.
void set_onedrive_paused_flag() {
  std::lock_guard lock(g_onedrive_lock);
  g_onedrive_paused = true;
}

void clear_onedrive_paused_flag() {
  std::lock_guard lock(g_onedrive_lock);
  g_onedrive_paused = false;
}

}  // namespace tervalune
