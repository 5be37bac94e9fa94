// The release's own files: what the executable vouches for in its program folder. The shipped
// executable carries, from its build, the list of every other file the build puts there (its path,
// SHA-256 and whether it is a program) and the text of the default config.json, and hands them
// over at its start; a helper that comes from elsewhere (downloaded on Windows) is vouched for only
// by a digest pinned in the program (helperpins.cpp). Read by the gate of what runs from the
// program folder, the install road, the narrowing and the pages. Never judges who may change a
// file: that is the folder judge's.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tervalune {

struct ReleaseFile {
  std::string path;      // inside the program folder, "/" between names ("ui/img/logo_360.webp")
  std::string sha256;    // 64 lower-case hexadecimal digits
  bool program = false;  // started as a program: given the executable mode where one exists
};

struct ReleaseFiles {
  std::vector<ReleaseFile> files;
  std::string default_config;  // the release's config.json, as the build put it beside the program
};

// The list the build wrote for the shipped executable (a generated source linked into it alone):
// its entry point registers it before the program starts.
ReleaseFiles shipped_release_files();
void register_release_files(ReleaseFiles files);
// What is registered: an empty list when nothing was, so that nothing is vouched for (an elevated
// program then starts nothing of its folder).
std::shared_ptr<const ReleaseFiles> release_files();
// Tests install a list of their own; nothing forgets it but the reset after every test.
void set_release_files_for_tests(std::optional<ReleaseFiles> files);

// A helper from elsewhere that the program accepts: its path in the program folder and digest.
struct HelperPin {
  std::string path;
  std::string sha256;
};
// The pins compiled into the program (helperpins.cpp), and those in force: the compiled ones or a test's.
std::vector<HelperPin> compiled_helper_pins();
std::vector<HelperPin> helper_pins();
void set_helper_pins_for_tests(std::optional<std::vector<HelperPin>> pins);

// Every file the executable vouches for: the release's list, then the pinned helpers (programs).
std::vector<ReleaseFile> vouched_files();

enum class Vouch {
  Vouched,  // the bytes are the release's (or a pinned helper's) for that path
  Changed,  // the path is the release's or a pin's, the bytes are not
  Unknown,  // no file of the release or pin has that path
};
// What the executable says of `bytes` found at `relative` (as ReleaseFile::path; letter case is
// not told apart, as Windows does not).
Vouch vouch_bytes(std::string_view relative, std::string_view bytes);
// The same for the file at `file`, read now, inside `folder`; Unknown outside it. A file whose
// stamp (norvane::file_stamp) is what it was at its last reading keeps that reading's answer:
// the callers judge first that no other account can change it.
Vouch vouch_file(const std::filesystem::path& folder, const std::filesystem::path& file);

// `file`'s path inside `folder` in the list's form ("tools/presentmon.exe"); nothing when it does
// not lie inside it.
std::optional<std::string> path_in_folder(const std::filesystem::path& folder, const std::filesystem::path& file);

// Tests: forget the readings kept by vouch_file.
void release_readings_reset_for_tests();

}  // namespace tervalune
