// A link to a folder for the walk tests: a symbolic link on Linux.
#include <filesystem>

namespace norvane::testing {

bool make_folder_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::error_code ec;
  std::filesystem::create_directory_symlink(target, link, ec);
  return !ec;
}

}  // namespace norvane::testing
