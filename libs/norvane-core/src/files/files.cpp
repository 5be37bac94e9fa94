// The file-operation seam, the same on every target.
#include "norvane-core/files/files.h"

#include <atomic>

namespace norvane {

namespace {
// Null selects the real mover. The pointer is not owned, so a fake must stay alive while it is
// set.
std::atomic<FileMover*> g_fake{nullptr};
}  // namespace

std::error_code FileMover::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  return rename_replacing(from, to);
}

std::error_code FileMover::remove(const std::filesystem::path& path) { return remove_tree(path); }

FileMover& file_mover() {
  static FileMover real;
  // Loaded once, so the null test and the dereference see the same pointer even if another thread
  // swaps it.
  FileMover* fake = g_fake.load();
  return fake ? *fake : real;
}

void set_file_mover_for_tests(FileMover* fake) { g_fake.store(fake); }

}  // namespace norvane
