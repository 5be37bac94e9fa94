// Tests of what the executable vouches for in its program folder: a release list made from the
// files a test put into a folder (their digests as they are now), installed through the seam the
// shipped executable's entry point fills with the build's list (base/release.h).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/release.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/text/text.h"
#include "norvane-update/sha.h"

namespace tervalune::testing {

inline std::string sha256_text(std::string_view bytes) {
  auto hasher = norvane::sha256_new();
  norvane::sha256_update(hasher, bytes);
  return norvane::sha256_hex(norvane::sha256_finish(std::move(hasher)));
}

// The release's config.json of the tests: a few plain settings and an address, as the tree's has.
inline constexpr const char* kReleaseConfig =
    "{\n  \"_comment\": \"Ajustes de la instalación\",\n  \"port\": 8765,\n  \"platform\": \"auto\",\n"
    "  \"lhm_url\": \"http://127.0.0.1:8085/data.json\",\n  \"tray\": true\n}\n";

// The list that vouches for `paths` (inside `folder`, "/" between names) as their files are now;
// a path ending in ".exe" is a program.
inline ReleaseFiles release_listing(const std::filesystem::path& folder, const std::vector<std::string>& paths,
                                    std::string default_config = kReleaseConfig) {
  ReleaseFiles release;
  release.default_config = std::move(default_config);
  for (const std::string& path : paths) {
    const auto bytes = norvane::read_file_bytes(folder / norvane::path_from_utf8(path));
    release.files.push_back(ReleaseFile{path, sha256_text(bytes.value_or("")), path.ends_with(".exe")});
  }
  return release;
}

// Installs that list for the rest of the test.
inline void vouch_for(const std::filesystem::path& folder, const std::vector<std::string>& paths,
                      std::string default_config = kReleaseConfig) {
  set_release_files_for_tests(release_listing(folder, paths, std::move(default_config)));
}

}  // namespace tervalune::testing
