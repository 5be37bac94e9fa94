// The judge of who could change a folder: the rules of both systems (tested on both), the folders
// on the way up, and the verdict on the program folder.
#include "norvane-core/files/folderjudge.h"

#include <algorithm>

#include "norvane-core/process/processes.h"
#include "norvane-core/system/setonce.h"
#include "norvane-core/text/text.h"

namespace norvane {

namespace fs = std::filesystem;

namespace {

// Windows access rights, as the lists hold them.
constexpr std::uint32_t kWriteData = 0x2;        // add a file, in a folder
constexpr std::uint32_t kAppendData = 0x4;       // add a folder, in a folder
constexpr std::uint32_t kWriteEa = 0x10;
constexpr std::uint32_t kDeleteChild = 0x40;     // remove or rename what lies in the folder
constexpr std::uint32_t kWriteAttributes = 0x100;
constexpr std::uint32_t kDelete = 0x10000;       // remove or rename the folder itself
constexpr std::uint32_t kWriteDac = 0x40000;
constexpr std::uint32_t kWriteOwner = 0x80000;
constexpr std::uint32_t kGenericAll = 0x10000000;
constexpr std::uint32_t kGenericWrite = 0x40000000;

// What nobody else may do to the folder itself, and to a folder above it.
constexpr std::uint32_t kChangesTheFolder =
    kWriteData | kAppendData | kWriteEa | kDeleteChild | kWriteAttributes | kDelete | kWriteDac | kWriteOwner;
constexpr std::uint32_t kChangesTheWay = kDeleteChild | kDelete | kWriteDac | kWriteOwner;

// The rights an entry gives, generic ones mapped as the file system maps them.
std::uint32_t file_rights(std::uint32_t mask) {
  if (mask & kGenericAll) mask |= kChangesTheFolder;
  if (mask & kGenericWrite) mask |= kWriteData | kAppendData | kWriteEa | kWriteAttributes;
  return mask;
}

constexpr const char* kAdministrators = "S-1-5-32-544";
constexpr const char* kSystem = "S-1-5-18";
constexpr const char* kTrustedInstaller = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

bool administrators_account(const std::string& sid) {
  return sid == kAdministrators || sid == kSystem || sid == kTrustedInstaller;
}

// Entries that name nobody a process runs as: CREATOR OWNER and CREATOR GROUP only mean something
// when passed down; OWNER RIGHTS is the owner, already found to be the administrators'.
bool names_nobody_else(const std::string& sid) { return sid == "S-1-3-0" || sid == "S-1-3-1" || sid == "S-1-3-4"; }

bool separator(char c) { return c == '/' || c == '\\'; }

// The folder and each folder above it, the root last, taken from the text so that one walk serves
// both systems' paths (C:\a\b, \\server\share\a, /a/b).
std::vector<std::string> folders_up(std::string text) {
  // The long-path forms name the same folders: \\?\C:\a is C:\a, \\?\UNC\server\share is a share.
  if (text.starts_with("\\\\?\\UNC\\")) text = "\\\\" + text.substr(8);
  else if (text.starts_with("\\\\?\\")) text = text.substr(4);
  std::size_t root = 0;  // the part no walk goes above
  if (text.size() >= 2 && text[1] == ':') {
    root = text.size() >= 3 && separator(text[2]) ? 3 : 2;
  } else if (text.size() >= 2 && separator(text[0]) && separator(text[1])) {
    // \\server\share: the share is the root.
    const std::size_t server_end = text.find_first_of("/\\", 2);
    const std::size_t share_end = server_end == std::string::npos ? std::string::npos : text.find_first_of("/\\", server_end + 1);
    root = share_end == std::string::npos ? text.size() : share_end;
  } else if (!text.empty() && separator(text[0])) {
    root = 1;
  }
  const auto trim = [root](std::string& t) {
    while (t.size() > root && separator(t.back())) t.pop_back();
  };
  trim(text);
  std::vector<std::string> out;
  for (;;) {
    out.push_back(text);
    if (text.size() <= root) break;
    const std::size_t cut = text.find_last_of("/\\");
    if (cut == std::string::npos) break;  // a relative name: nothing above it is known
    std::string up = text.substr(0, std::max(cut, root));
    trim(up);
    if (up.empty() || up == text) break;
    text = std::move(up);
  }
  return out;
}

// The entries from below `folder` down to `entry`, the entry last, as texts of the entry's own
// path; nothing when `entry` does not lie inside `folder` (or climbs out of it with "..").
std::optional<std::vector<std::string>> entries_below(std::string folder, std::string entry) {
  const auto plain = [](std::string& t) {
    if (t.starts_with("\\\\?\\UNC\\")) t = "\\\\" + t.substr(8);
    else if (t.starts_with("\\\\?\\")) t = t.substr(4);
    while (t.size() > 1 && separator(t.back())) t.pop_back();
  };
  plain(folder);
  plain(entry);
  if (folder.empty() || entry.size() <= folder.size() || !entry.starts_with(folder)) return std::nullopt;
  // A root ("/", "C:\\") already ends with its separator.
  std::size_t at = separator(folder.back()) ? folder.size() : folder.size() + 1;
  if (!separator(folder.back()) && !separator(entry[folder.size()])) return std::nullopt;
  std::vector<std::string> out;
  while (at < entry.size()) {
    while (at < entry.size() && separator(entry[at])) ++at;
    const std::size_t end = std::min(entry.find_first_of("/\\", at), entry.size());
    const std::string part = entry.substr(at, end - at);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out.push_back(entry.substr(0, end));
    at = end;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

FolderVerdict failing(FolderTrust trust, const std::string& at, std::string who = {}) {
  return FolderVerdict{trust, path_from_utf8(at), std::move(who)};
}

// What every rule asks first of one folder's facts.
std::optional<FolderVerdict> first_looks(const std::string& at, const std::optional<FolderFacts>& facts) {
  if (!facts) return failing(FolderTrust::Unreadable, at);
  if (facts->link) return failing(FolderTrust::Link, at);
  if (!facts->folder) return failing(FolderTrust::NotAFolder, at);
  if (facts->remote) return failing(FolderTrust::Remote, at);
  return std::nullopt;
}

}  // namespace

FolderVerdict judge_windows_folder(const fs::path& folder, FolderFactsReader& reader) {
  const std::vector<std::string> way = folders_up(path_to_utf8(folder));
  for (std::size_t i = 0; i < way.size(); ++i) {
    const std::string& at = way[i];
    const auto facts = reader.read(path_from_utf8(at));
    if (auto bad = first_looks(at, facts)) return *bad;
    if (!facts->entries) return failing(FolderTrust::NoList, at);
    // Whoever owns a folder may always rewrite its list.
    if (!administrators_account(facts->owner_sid)) return failing(FolderTrust::OwnerMayChange, at, facts->owner_sid);
    const std::uint32_t forbidden = i == 0 ? kChangesTheFolder : kChangesTheWay;
    for (const AccessEntry& e : *facts->entries) {
      if (!e.allow || e.inherit_only || administrators_account(e.sid) || names_nobody_else(e.sid)) continue;
      if (file_rights(e.mask) & forbidden) return failing(FolderTrust::OthersMayChange, at, e.sid);
    }
  }
  return FolderVerdict{FolderTrust::Protected, folder, {}};
}

FolderVerdict judge_posix_folder(const fs::path& folder, FolderFactsReader& reader, std::uint32_t own_uid) {
  constexpr std::uint32_t kGroupWrite = 020, kOthersWrite = 02, kSticky = 01000;
  const std::vector<std::string> way = folders_up(path_to_utf8(folder));
  for (std::size_t i = 0; i < way.size(); ++i) {
    const std::string& at = way[i];
    const auto facts = reader.read(path_from_utf8(at));
    if (auto bad = first_looks(at, facts)) return *bad;
    if (facts->uid != 0 && facts->uid != own_uid)
      return failing(FolderTrust::OwnerMayChange, at, "uid " + std::to_string(facts->uid));
    if (!(facts->mode & (kGroupWrite | kOthersWrite))) continue;
    // In a sticky folder only an entry's owner renames or removes it: the next folder down, whose
    // owner was judged, stays. The folder itself must let nobody add anything either.
    if (i > 0 && (facts->mode & kSticky)) continue;
    return failing(FolderTrust::OthersMayChange, at, (facts->mode & kOthersWrite) ? "others" : "group");
  }
  return FolderVerdict{FolderTrust::Protected, folder, {}};
}

namespace {

// What both rules ask of one entry below the judged folder: a folder on the way, the entry itself
// a file or a folder, none of them a link.
std::optional<FolderVerdict> entry_looks(const std::string& at, const std::optional<FolderFacts>& facts, bool last) {
  if (!facts) return failing(FolderTrust::Unreadable, at);
  if (facts->link) return failing(FolderTrust::Link, at);
  if (!facts->folder && !last) return failing(FolderTrust::NotAFolder, at);
  if (facts->remote) return failing(FolderTrust::Remote, at);
  return std::nullopt;
}

}  // namespace

FolderVerdict judge_windows_entries_below(const fs::path& folder, const fs::path& entry, FolderFactsReader& reader) {
  const auto way = entries_below(path_to_utf8(folder), path_to_utf8(entry));
  if (!way) return failing(FolderTrust::Unreadable, path_to_utf8(entry));
  for (std::size_t i = 0; i < way->size(); ++i) {
    const std::string& at = (*way)[i];
    const auto facts = reader.read(path_from_utf8(at));
    if (auto bad = entry_looks(at, facts, i + 1 == way->size())) return *bad;
    if (!facts->entries) return failing(FolderTrust::NoList, at);
    if (!administrators_account(facts->owner_sid)) return failing(FolderTrust::OwnerMayChange, at, facts->owner_sid);
    // A folder on the way is the program's as much as the file: nobody else adds to it either.
    for (const AccessEntry& e : *facts->entries) {
      if (!e.allow || e.inherit_only || administrators_account(e.sid) || names_nobody_else(e.sid)) continue;
      if (file_rights(e.mask) & kChangesTheFolder) return failing(FolderTrust::OthersMayChange, at, e.sid);
    }
  }
  return FolderVerdict{FolderTrust::Protected, entry, {}};
}

FolderVerdict judge_posix_entries_below(const fs::path& folder, const fs::path& entry, FolderFactsReader& reader,
                                        std::uint32_t own_uid) {
  constexpr std::uint32_t kGroupWrite = 020, kOthersWrite = 02;
  const auto way = entries_below(path_to_utf8(folder), path_to_utf8(entry));
  if (!way) return failing(FolderTrust::Unreadable, path_to_utf8(entry));
  for (std::size_t i = 0; i < way->size(); ++i) {
    const std::string& at = (*way)[i];
    const auto facts = reader.read(path_from_utf8(at));
    if (auto bad = entry_looks(at, facts, i + 1 == way->size())) return *bad;
    if (facts->uid != 0 && facts->uid != own_uid)
      return failing(FolderTrust::OwnerMayChange, at, "uid " + std::to_string(facts->uid));
    // No sticky folder is fine here: whoever may add an entry beside a helper may put one of their
    // own at a name the program looks for.
    if (facts->mode & (kGroupWrite | kOthersWrite))
      return failing(FolderTrust::OthersMayChange, at, (facts->mode & kOthersWrite) ? "others" : "group");
  }
  return FolderVerdict{FolderTrust::Protected, entry, {}};
}

// ---- The reader.

namespace {

FolderFactsReader*& installed_reader() {
  static FolderFactsReader* fake = nullptr;
  return fake;
}

}  // namespace

FolderFactsReader& folder_facts_reader() {
  FolderFactsReader* fake = installed_reader();
  return fake ? *fake : system_folder_facts_reader();
}

void set_folder_facts_reader_for_tests(FolderFactsReader* fake) { installed_reader() = fake; }

FolderVerdict judge_folder(const fs::path& folder) {
  std::error_code ec;
  fs::path absolute = fs::absolute(folder, ec);
  if (ec) absolute = folder;
  return judge_by_system_rule(absolute.lexically_normal(), folder_facts_reader());
}

FolderVerdict judge_entries_below(const fs::path& folder, const fs::path& entry) {
  const auto absolute = [](const fs::path& p) {
    std::error_code ec;
    fs::path full = fs::absolute(p, ec);
    return (ec ? p : full).lexically_normal();
  };
  return judge_entries_by_system_rule(absolute(folder), absolute(entry), folder_facts_reader());
}

// ---- The verdict on the program folder.

namespace {

LatestCell<FolderVerdict>& verdict_cell() {
  static auto* cell = new LatestCell<FolderVerdict>;  // read by threads until the process ends
  return *cell;
}

}  // namespace

void set_program_folder_verdict(const FolderVerdict& verdict) { verdict_cell().set(verdict); }

std::optional<FolderVerdict> program_folder_verdict() { return verdict_cell().get(); }

bool may_run_from_program_folder() {
  if (!process_is_elevated() || !system_separates_accounts()) return true;
  const auto verdict = program_folder_verdict();
  return verdict && verdict->ok();
}

void reset_program_folder_verdict_for_tests() { verdict_cell().clear_for_tests(); }

}  // namespace norvane
