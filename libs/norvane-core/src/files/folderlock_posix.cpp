// Who may write the program folder, on Linux: the program keeps no access lists there (and is not
// started elevated), so the folder keeps its mode and owner.
#include "norvane-core/files/folderlock.h"

namespace norvane {

FolderNarrowing narrow_folder_writers(const std::filesystem::path&) { return FolderNarrowing{}; }

}  // namespace norvane
