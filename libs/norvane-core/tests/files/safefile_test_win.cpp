// What a standard account can plant on Windows where the program writes: a second name (a hard
// link, which needs no privilege), a symbolic link and a junction. Wine makes hard links; its
// CreateSymbolicLinkW makes nothing and it refuses junctions, so those two cases are skipped there.
#include <windows.h>

#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "norvane-core/files/datadir.h"
#include "norvane-core/files/safefile.h"
#include "safefile_support.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace norvane {
namespace TVN_TEST_NS {

using testing::ScratchDir;
using testing::write_file;

using testing::kLinkAtTheFile;
using testing::kLinkOnThePath;
using testing::kSecondName;
using testing::refusal;

// A junction at `at` leading to `to` (an existing folder), the way any user can make one.
bool make_junction(const fs::path& at, const fs::path& to) {
  // This fails when the name is already taken, so a folder that exists is never turned into a
  // junction. It also gives the empty folder that a mount point has to be set on.
  if (!CreateDirectoryW(at.c_str(), nullptr)) return false;
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened at all. Share mode 0 keeps others
  // out until the handle is closed.
  HANDLE h = CreateFileW(at.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // The junction stores its target in the NT form, so `to` has to be an absolute path.
  const std::wstring target = L"\\??\\" + to.wstring();
  const std::size_t bytes = target.size() * sizeof(wchar_t);
  // Eight header bytes, eight for the four name fields, the target, then two wide zeros: one ends
  // the target, the other is the empty print name. A target of 20 characters takes 40 bytes, so
  // the buffer has 60 and ReparseDataLength is 52.
  std::vector<unsigned char> buf(8 + 8 + bytes + 2 * sizeof(wchar_t), 0);
  // Stores the low byte first: 300 becomes 44, then 1.
  auto put16 = [&](std::size_t at_byte, std::size_t v) {
    buf[at_byte] = static_cast<unsigned char>(v & 0xFF);
    buf[at_byte + 1] = static_cast<unsigned char>(v >> 8);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buf.data(), &tag, 4);
  put16(4, buf.size() - 8);          // ReparseDataLength
  put16(8, 0);                       // SubstituteNameOffset
  put16(10, bytes);                  // SubstituteNameLength
  // Name offsets count from byte 16, where the names begin. The print name starts after the
  // target's closing zero, at 42 for a target of 40 bytes.
  put16(12, bytes + sizeof(wchar_t));  // PrintNameOffset
  put16(14, 0);                      // PrintNameLength
  std::memcpy(buf.data() + 16, target.data(), bytes);
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(), static_cast<DWORD>(buf.size()), nullptr, 0,
                                  &returned, nullptr);
  CloseHandle(h);
  // Comes after CloseHandle, because the unshared handle would block the removal. A failed call
  // leaves no plain folder behind at `at`.
  if (!ok) RemoveDirectoryW(at.c_str());
  return ok != 0;
}

TEST(SafeFileWin, ASecondNameOfAnotherFileIsRefused) {
  ScratchDir dir;
  set_app_dir_for_tests(dir.path() / "programa");
  write_file(dir.path() / "fuera" / "ajeno.cfg", "someone else's");
  fs::create_directories(dir.path() / "juego");
  const fs::path file = dir.path() / "juego" / "ajustes.cfg";
  // Both names now lead to the same data, so a write through `file` would show up in ajeno.cfg.
  if (!CreateHardLinkW(file.c_str(), (dir.path() / "fuera" / "ajeno.cfg").c_str(), nullptr))
    GTEST_SKIP() << "no hard links here";
  const std::string expected = refusal(file, kSecondName);
  EXPECT_EQ(write_file_durably(file, "written through").error(), expected);
  EXPECT_EQ(read_plain_file(file).error(), expected);
  EXPECT_EQ(read_file_bytes(dir.path() / "fuera" / "ajeno.cfg"), "someone else's");
}

TEST(SafeFileWin, ASymbolicLinkAtTheFileIsRefused) {
  ScratchDir dir;
  set_app_dir_for_tests(dir.path() / "programa");
  write_file(dir.path() / "fuera" / "ajeno.cfg", "someone else's");
  fs::create_directories(dir.path() / "juego");
  const fs::path file = dir.path() / "juego" / "ajustes.cfg";
  const BOOL made = CreateSymbolicLinkW(file.c_str(), (dir.path() / "fuera" / "ajeno.cfg").c_str(),
                                        SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  std::error_code ec;
  // The return value alone is not enough where the call makes nothing. symlink_status looks at the
  // link itself, not at what it leads to.
  if (!made || !fs::exists(fs::symlink_status(file, ec))) GTEST_SKIP() << "no symbolic links made here";
  EXPECT_EQ(write_file_durably(file, "written through").error(), refusal(file, kLinkAtTheFile));
  EXPECT_EQ(read_file_bytes(dir.path() / "fuera" / "ajeno.cfg"), "someone else's");
}

TEST(SafeFileWin, AJunctionOnThePathIsRefused) {
  ScratchDir dir;
  set_app_dir_for_tests(dir.path() / "programa");
  write_file(dir.path() / "fuera" / "ajustes.cfg", "someone else's");
  if (!make_junction(dir.path() / "juego", dir.path() / "fuera")) GTEST_SKIP() << "no junctions here";
  const fs::path file = dir.path() / "juego" / "ajustes.cfg";
  // ajustes.cfg is itself a plain file with one name; only its parent is a link. The refusal still
  // names the path as it was asked for.
  const std::string expected = refusal(file, kLinkOnThePath);
  EXPECT_EQ(write_file_durably(file, "written through").error(), expected);
  // The JSON writer has to refuse with the same text as the direct write.
  EXPECT_EQ(save_json_atomic(file, Json::object()).error(), expected);
  EXPECT_EQ(read_file_bytes(dir.path() / "fuera" / "ajustes.cfg"), "someone else's");
  // Removes the junction only, not the folder it leads to, and does so before `dir` goes out of
  // scope.
  RemoveDirectoryW((dir.path() / "juego").c_str());
}

}  // namespace
}  // namespace norvane
