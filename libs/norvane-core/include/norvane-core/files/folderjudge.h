// Whether another account could change a folder: an elevated program acts only from a folder that
// no account but the administrators' can change, the folder itself and every folder above it
// (whoever may rename a parent may put another folder in its place). Called by the start, for the
// program folder and for the place it installs into, and by what starts programs or scripts of the
// program folder. Reads what the system keeps through a seam; never changes a folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace norvane {

// One entry of a Windows access list, as the judge needs it.
struct AccessEntry {
  bool allow = true;          // denials never widen what others may do
  bool inherit_only = false;  // only passed down: it does not apply to the folder itself
  std::uint32_t mask = 0;     // the rights, generic ones included
  std::string sid;            // "S-1-5-32-544"
};

// What the system says of one folder on the way up.
struct FolderFacts {
  bool folder = true;   // false: a file, or nothing the system could open as a folder
  bool link = false;    // a symbolic link, a junction or a mount point: never looked through
  bool remote = false;  // on another machine: its lists are kept there
  // Windows: the owner and the list (nothing: no list, so anyone may do anything).
  std::string owner_sid;
  std::optional<std::vector<AccessEntry>> entries;
  // Linux: the owner and the mode bits.
  std::uint32_t uid = 0;
  std::uint32_t mode = 0;
};

// The system's facts; tests give their own.
struct FolderFactsReader {
  virtual ~FolderFactsReader() = default;
  // Nothing when the system does not answer (no such folder, no right to read its list).
  virtual std::optional<FolderFacts> read(const std::filesystem::path& folder) = 0;
};
FolderFactsReader& folder_facts_reader();
void set_folder_facts_reader_for_tests(FolderFactsReader* fake);  // nullptr restores the system's

enum class FolderTrust {
  Protected,        // only the administrators' accounts can change it or any folder above it
  Unreadable,       // the system did not tell (missing, or its list could not be read)
  NotAFolder,       // a file stands at the name
  Link,             // a link, junction or mount point on the way
  Remote,           // on a network share
  NoList,           // a folder without an access list: anyone may do anything
  OwnerMayChange,   // owned by an account that is not the administrators' (who may rewrite its list)
  OthersMayChange,  // its list or mode lets another account change it
  Replaced,         // the program's own executable there is not the running one (set by the start, never by the rules)
};

// What the judge found, and where: `at` is the folder on the way that fails, `who` the account
// that could change it (a SID on Windows, a user or group id on Linux), when one is named.
struct FolderVerdict {
  FolderTrust trust = FolderTrust::Unreadable;
  std::filesystem::path at;
  std::string who;
  bool ok() const { return trust == FolderTrust::Protected; }
};

// The Windows rule, on the facts of `folder` and of each folder above it up to its drive's root:
// owned by Administrators, SYSTEM or TrustedInstaller; the folder itself lets nobody else add,
// change or remove anything in it, nor rename it or change its list; a folder above lets nobody
// else rename or remove what lies in it, nor change its list (adding new entries beside the way,
// as users may in a drive's root, changes nothing on it).
FolderVerdict judge_windows_folder(const std::filesystem::path& folder, FolderFactsReader& reader);
// The Linux rule: each folder up to "/" owned by root or by `own_uid`, and not writable by its
// group or others; a folder above the given one may be writable by all when it is sticky, as /tmp
// is, since the kernel lets only an entry's owner (checked at the next step) rename or remove it.
FolderVerdict judge_posix_folder(const std::filesystem::path& folder, FolderFactsReader& reader, std::uint32_t own_uid);
// This system's rule through folder_facts_reader().
FolderVerdict judge_folder(const std::filesystem::path& folder);

// What lies below a folder the judge passed: each folder on the way from `folder` down to `entry`
// (a path inside it) and `entry` itself, a file or a folder. None may be a link or a junction, and
// each must be the administrators' alone: on Windows owned by Administrators, SYSTEM or
// TrustedInstaller with a list that lets nobody else change it (the folder rule, applied to a file
// too); on Linux owned by root or `own_uid` and writable by neither its group nor others, a sticky
// folder included, since whoever may add an entry beside a helper may put one of their own at a
// name the program looks for. An entry outside `folder` is Unreadable. Called before a file of the
// program folder is started with this process's rights.
FolderVerdict judge_windows_entries_below(const std::filesystem::path& folder, const std::filesystem::path& entry,
                                          FolderFactsReader& reader);
FolderVerdict judge_posix_entries_below(const std::filesystem::path& folder, const std::filesystem::path& entry,
                                        FolderFactsReader& reader, std::uint32_t own_uid);
// This system's rule through folder_facts_reader(), on both paths made absolute.
FolderVerdict judge_entries_below(const std::filesystem::path& folder, const std::filesystem::path& entry);

// The verdict on the folder this program runs from: set once by the start, after its judgement.
void set_program_folder_verdict(const FolderVerdict& verdict);
std::optional<FolderVerdict> program_folder_verdict();
// Whether programs and scripts of the program folder, and the commands its configuration names,
// may run with this process's rights: always when the process is not elevated (or the system
// keeps no accounts apart, see system_separates_accounts); elevated, only once the start found
// the program folder protected.
bool may_run_from_program_folder();
// Tests: forget the verdict.
void reset_program_folder_verdict_for_tests();

// Platform pieces (one implementation per target): the system's reader, and its rule.
FolderFactsReader& system_folder_facts_reader();
FolderVerdict judge_by_system_rule(const std::filesystem::path& folder, FolderFactsReader& reader);
FolderVerdict judge_entries_by_system_rule(const std::filesystem::path& folder, const std::filesystem::path& entry,
                                           FolderFactsReader& reader);

}  // namespace norvane
