// The release's own files.
#include "base/release.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "norvane-core/files/datadir.h"
#include "norvane-core/files/files.h"
#include "norvane-core/system/setonce.h"
#include "norvane-core/text/text.h"
#include "norvane-update/sha.h"

namespace tervalune {

namespace fs = std::filesystem;

namespace {

// The cell holds a shared pointer to a const list, so a caller still reading one list keeps it
// alive when another is registered.
norvane::LatestCell<std::shared_ptr<const ReleaseFiles>>& list_cell() {
  static auto* cell = new norvane::LatestCell<std::shared_ptr<const ReleaseFiles>>;  // read by threads until the end
  return *cell;
}

norvane::LatestCell<std::vector<HelperPin>>& test_pins() {
  static auto* cell = new norvane::LatestCell<std::vector<HelperPin>>;
  return *cell;
}

// An answer together with the stamp the file had when it was hashed; it holds only while the file
// still shows an equal stamp.
struct Reading {
  norvane::FileStamp stamp;
  Vouch vouch = Vouch::Unknown;
};

struct Readings {
  // Guards `by_path`. It is not held while a file is hashed, so two threads may hash the same file
  // at once and each store its answer.
  std::mutex lock;
  std::map<std::string, Reading> by_path;
};

Readings& readings() {
  static auto* cell = new Readings;  // read by threads until the end
  return *cell;
}

std::string digest_of(std::string_view bytes) {
  auto hasher = norvane::sha256_new();
  norvane::sha256_update(hasher, bytes);
  return norvane::sha256_hex(norvane::sha256_finish(std::move(hasher)));
}

// What the executable says of a file at `relative` whose bytes have the SHA-256 `digest`.
Vouch vouch_digest(std::string_view relative, const std::string& digest) {
  const std::string wanted = norvane::ascii_lower(relative);
  // The search goes on after a digest that differs, because a path can be listed twice, by the
  // release and by a pin, and either digest is enough. With digests A and B listed for one path,
  // bytes hashing to B are Vouched and bytes hashing to C are Changed.
  bool named = false;
  for (const ReleaseFile& file : vouched_files()) {
    if (norvane::ascii_lower(file.path) != wanted) continue;
    named = true;
    if (digest == norvane::ascii_lower(file.sha256)) return Vouch::Vouched;
  }
  return named ? Vouch::Changed : Vouch::Unknown;
}

}  // namespace

// Leaves the readings kept by vouch_file alone, so the list has to be registered before the first
// file is judged.
void register_release_files(ReleaseFiles files) {
  list_cell().set(std::make_shared<const ReleaseFiles>(std::move(files)));
}

std::shared_ptr<const ReleaseFiles> release_files() {
  if (auto list = list_cell().get(); list && *list) return *list;
  // Callers dereference the result without a check, as vouched_files does, so an empty list stands
  // in for a missing one.
  static const auto empty = std::make_shared<const ReleaseFiles>();
  return empty;
}

void set_release_files_for_tests(std::optional<ReleaseFiles> files) {
  if (files) register_release_files(std::move(*files));
  else list_cell().clear_for_tests();
  // A kept answer depends on the list as well as on the file, and a file's stamp does not show
  // that the list changed.
  release_readings_reset_for_tests();
}

std::vector<HelperPin> helper_pins() {
  if (auto pins = test_pins().get()) return *pins;
  return compiled_helper_pins();
}

void set_helper_pins_for_tests(std::optional<std::vector<HelperPin>> pins) {
  // An empty vector means no pins at all, while nullopt brings the compiled ones back.
  if (pins) test_pins().set(std::move(*pins));
  else test_pins().clear_for_tests();
  release_readings_reset_for_tests();
}

std::vector<ReleaseFile> vouched_files() {
  std::vector<ReleaseFile> out = release_files()->files;
  for (const HelperPin& pin : helper_pins()) out.push_back(ReleaseFile{pin.path, pin.sha256, true});
  return out;
}

Vouch vouch_bytes(std::string_view relative, std::string_view bytes) { return vouch_digest(relative, digest_of(bytes)); }

Vouch vouch_file(const fs::path& folder, const fs::path& file) {
  const auto relative = path_in_folder(folder, file);
  if (!relative) return Vouch::Unknown;
  // The answer depends on the path inside the folder too: "/a/b/x" is "b/x" in "/a" but "x" in
  // "/a/b", so each pair has its own entry.
  const std::string key = *relative + '\n' + norvane::path_to_utf8(file);
  // Taken before the reading, to be compared with a second stamp after it. Without a stamp the
  // file is hashed on every call and nothing is kept.
  const auto stamp = norvane::file_stamp(file);
  Readings& kept = readings();
  if (stamp) {
    std::lock_guard hold(kept.lock);
    if (const auto it = kept.by_path.find(key); it != kept.by_path.end() && it->second.stamp == *stamp) return it->second.vouch;
  }
  // Read piece by piece: a helper's megabytes are hashed, never held.
  auto hasher = norvane::sha256_new();
  const bool read = norvane::read_file_pieces(file, [&](std::string_view piece) { norvane::sha256_update(hasher, piece); });
  if (!read) {
    // Unreadable: no bytes of the release's, whatever the list says of the path.
    const std::string wanted = norvane::ascii_lower(*relative);
    const auto files = vouched_files();
    return std::any_of(files.begin(), files.end(), [&](const ReleaseFile& f) { return norvane::ascii_lower(f.path) == wanted; })
               ? Vouch::Changed
               : Vouch::Unknown;
  }
  const Vouch vouch = vouch_digest(*relative, norvane::sha256_hex(norvane::sha256_finish(std::move(hasher))));
  // Kept only when the file is what it was before the reading: one rewritten meanwhile is read again next time.
  if (stamp && norvane::file_stamp(file) == stamp) {
    std::lock_guard hold(kept.lock);
    kept.by_path[key] = Reading{*stamp, vouch};
  }
  return vouch;
}

std::optional<std::string> path_in_folder(const fs::path& folder, const fs::path& file) {
  // Normalises the text of both paths, folding "." and "..", so that they can be compared name by
  // name. If the absolute form cannot be had, the path is used as given.
  const auto absolute = [](const fs::path& p) {
    std::error_code ec;
    const fs::path full = fs::absolute(p, ec);
    return (ec ? p : full).lexically_normal();
  };
  const fs::path relative = absolute(file).lexically_relative(absolute(folder));
  if (relative.empty() || relative == ".") return std::nullopt;
  std::string out;
  for (const fs::path& part : relative) {
    const std::string name = norvane::path_to_utf8(part);
    // A ".." means the file lies outside: "/other/x" seen from "/app" is "../other/x". An empty
    // name comes from a trailing separator and is refused as well.
    if (name == ".." || name.empty()) return std::nullopt;
    if (name == ".") continue;
    if (!out.empty()) out += '/';
    out += name;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

void release_readings_reset_for_tests() {
  Readings& kept = readings();
  std::lock_guard hold(kept.lock);
  kept.by_path.clear();
}

}  // namespace tervalune
