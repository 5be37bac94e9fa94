// What the targets share of the writes that never follow a link: the refusals' words, the folders
// whose own path may hold links, and the random part of a new name.
#include "norvane-core/files/safefile.h"

#include <atomic>
#include <map>
#include <mutex>

#include "norvane-core/files/datadir.h"
#include "norvane-core/text/json.h"
#include "norvane-core/text/text.h"

namespace norvane {

namespace {

// The program and data folders as the system resolved them, by the path they were asked by: the
// first answer stays, so a link put in their place later is seen as one.
std::optional<fs::path> pinned_resolution(const fs::path& folder) {
  static std::mutex lock;
  static auto& pinned = *new std::map<fs::path, std::optional<fs::path>>;
  std::lock_guard g(lock);
  auto it = pinned.find(folder);
  if (it != pinned.end() && it->second) return it->second;
  // A folder that does not exist yet is asked again once it does.
  auto resolved = resolved_location(folder);
  pinned[folder] = resolved;
  return resolved;
}

// `full` below (or at) `base`, both absolute: the part of `full` after `base`, else nothing.
std::optional<fs::path> part_below(const fs::path& full, const fs::path& base) {
  fs::path prefix;
  auto f = full.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++f) {
    if (f == full.end()) return std::nullopt;
    prefix /= *f;
  }
  if (!same_location(prefix, base)) return std::nullopt;
  fs::path rest;
  for (; f != full.end(); ++f) rest /= *f;
  return rest;
}

std::atomic<FileRefusalWords> g_refusal_words{nullptr};

std::string plain_refusal(FileRefusal why, std::string_view file) {
  const char* what = "not a regular file";
  switch (why) {
    case FileRefusal::LinkAtTheFile: what = "a link at the file"; break;
    case FileRefusal::LinkOnThePath: what = "a link on the path"; break;
    case FileRefusal::SecondName: what = "a second name"; break;
    case FileRefusal::NotAFile: break;
  }
  std::string out = "refused ";
  out += file;
  out += ": ";
  out += what;
  return out;
}

std::mutex g_step_lock;
std::function<void(const fs::path&)>& g_step = *new std::function<void(const fs::path&)>;

}  // namespace

void set_after_folder_check_for_tests(std::function<void(const fs::path& folder)> step) {
  std::lock_guard g(g_step_lock);
  g_step = std::move(step);
}

void after_folder_check(const fs::path& folder) {
  std::function<void(const fs::path&)> step;
  {
    std::lock_guard g(g_step_lock);
    step = g_step;
  }
  if (step) step(folder);
}

void set_file_refusal_words(FileRefusalWords words) { g_refusal_words.store(words); }

std::string refuse_file(FileRefusal why, const fs::path& file) {
  const std::string name = path_to_utf8(file);
  const FileRefusalWords words = g_refusal_words.load();
  const std::string text = words ? words(why, name) : plain_refusal(why, name);
  log_line(text);
  return text;
}

fs::path expected_location(const fs::path& full) {
  // The data folder first: it may be a link of its own inside the program folder.
  for (const fs::path& folder : {data_dir(), app_dir()}) {
    const fs::path base = absolute_location(folder);
    const auto rest = part_below(full, base);
    if (!rest) continue;
    const auto resolved = pinned_resolution(base);
    if (!resolved) continue;
    return rest->empty() ? *resolved : *resolved / *rest;
  }
  return full;
}

std::string random_name_part() {
  unsigned char bytes[8] = {};
  if (!os_random_bytes(bytes, sizeof bytes)) return random_u64().substr(0, 16);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

bool folder_takes_new_files(const fs::path& folder) {
  std::string name = ".";
  name += random_name_part();
  name += ".tmp";
  const fs::path probe = folder / name;
  if (!create_file_durably(probe, "")) return false;
  std::error_code ec;
  fs::remove(probe, ec);
  return true;
}

NewFile::NewFile(NewFile&& other) noexcept
    : path_(std::move(other.path_)), name_(std::move(other.name_)), folder_(other.folder_), file_(other.file_) {
  other.folder_ = -1;
  other.file_ = -1;
}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  std::swap(path_, other.path_);
  std::swap(name_, other.name_);
  std::swap(folder_, other.folder_);
  std::swap(file_, other.file_);
  return *this;
}

}  // namespace norvane
