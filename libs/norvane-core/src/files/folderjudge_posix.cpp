// The folder facts on Linux: owner and mode of a folder or a file, read without following a link.
#include <sys/stat.h>
#include <unistd.h>


#include "norvane-core/files/folderjudge.h"

namespace norvane {

namespace {

struct SystemReader final : FolderFactsReader {
  std::optional<FolderFacts> read(const std::filesystem::path& folder) override {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return std::nullopt;
    FolderFacts f;
    f.link = S_ISLNK(st.st_mode);
    f.folder = S_ISDIR(st.st_mode);
    f.uid = st.st_uid;
    f.mode = st.st_mode & 07777;
    return f;
  }
};

}  // namespace

FolderFactsReader& system_folder_facts_reader() {
  static SystemReader system;
  return system;
}

FolderVerdict judge_by_system_rule(const std::filesystem::path& folder, FolderFactsReader& reader) {
  return judge_posix_folder(folder, reader, static_cast<std::uint32_t>(::geteuid()));
}

FolderVerdict judge_entries_by_system_rule(const std::filesystem::path& folder, const std::filesystem::path& entry,
                                           FolderFactsReader& reader) {
  return judge_posix_entries_below(folder, entry, reader, static_cast<std::uint32_t>(::geteuid()));
}

}  // namespace norvane
