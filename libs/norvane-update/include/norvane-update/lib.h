// The updater's library: the canonical JSON text a manifest is signed over, the display text of
// manifest values, the manifest fetch with its signature check, the judgement of a manifest
// against the running version, the package reader, and the apply-update run that replaces the
// installation. Called by the update check, the install flow and the program's entry. The
// package reader writes only below the destination it is given, and only after every entry's
// path has passed; the apply-update run moves only the installation's own entries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "norvane-core/text/json.h"

namespace norvane {

// ---- Canonical JSON text ----

// Python's json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False), byte for
// byte: keys sorted by code point, no whitespace, doubles as Python's repr().
std::string canonical_json_dump(const Json& value);
// Appends `text` as a JSON string literal; only '"', '\\' and control characters are escaped.
void json_dump_string(std::string_view text, std::string& out);
// Python's repr() of a float: shortest round-trip digits, positional from 1e-4 to below 1e16.
std::string py_float_text(double value);
// Python's str() for scalars (None, True, 3, 2.4, bare strings); containers as compact JSON.
std::string py_str_of_value(const Json& value);

// ---- Manifest fetch and signature check ----

// The update site: its manifest, and the home page that stands in for a manifest without "page".
inline constexpr std::string_view kUpdateManifestUrl = "https://tervalune.app/version.json";
inline constexpr std::string_view kUpdateHomeUrl = "https://tervalune.app";
// The public key files looked at when the built-in key cannot be read.
inline constexpr std::string_view kUpdateKeyFileName = "clave_actualizaciones.pub";

using UpdatePublicKey = std::array<std::uint8_t, 32>;

// A manifest that was obtained: the envelope's "manifest" (an empty object when it has none) and
// whether its signature verified against the public key.
struct FetchedManifest {
  Json manifest;
  bool is_signed = false;
};
using ManifestFetch = std::expected<FetchedManifest, std::string>;

// The built-in key, else "clave_actualizaciones.pub" of the program folder, else the same name in
// its "kq" folder; nothing when none reads as a key.
std::optional<UpdatePublicKey> update_public_key(const std::filesystem::path& program_dir);
// 64 hexadecimal digits (blanks allowed around them and between pairs) as a key.
std::optional<UpdatePublicKey> parse_public_key(std::string_view text);
// Python's bytes.fromhex: pairs of hexadecimal digits, blank, tab, CR, LF and FF between pairs.
std::expected<std::string, std::string> bytes_fromhex(std::string_view text);
// `KQ_UPDATE_URL` when set and not empty, else the built-in manifest address.
std::string update_manifest_url();
// Fetches the envelope (10 s at most) and checks its signature with `key`. The error is the text
// shown after "No se pudo buscar actualizaciones: ".
ManifestFetch update_fetch_manifest(std::string_view running_version, const std::optional<UpdatePublicKey>& key);
// Python's type name of a JSON value ("NoneType", "bool", "int", "float", "str", "list", "dict").
std::string py_type_name(const Json& value);
// Tests sign with a key of their own: this replaces the built-in key text (nothing restores it).
void set_builtin_update_key_for_tests(std::optional<std::string> text);

// ---- Update evaluation and version order ----

// A judged manifest: `status` "uptodate", "available" or "error"; `latest` only without an error;
// `manifest_read` false only when the fetch itself failed.
struct UpdateInfo {
  std::string status;
  std::string msg;
  std::optional<Json> latest;
  bool manifest_read = false;
};

UpdateInfo update_evaluate(const ManifestFetch& fetched, std::string_view running_version);

// A version as its parts; a text that cannot be read is [0]. Compared part by part, a longer
// list beating its own beginning: the order of std::vector's comparison.
using VersionParts = std::vector<__int128>;
VersionParts version_parts(std::string_view text);
// Python's int() of one part: blanks around, a sign, single underscores between digits, the
// decimal digits of twenty-one scripts; at most 2^127 - 1 in magnitude.
std::optional<__int128> parse_version_component(std::string_view text);
bool version_newer(const VersionParts& candidate, const VersionParts& current);

// ---- Package reader ----

// The folder every installed file of a package lies under (case-sensitive).
inline constexpr std::string_view kPackageTopFolder = "Tervalune";

// One central-directory entry as the reader keeps it.
struct ZipEntry {
  std::string name;  // decoded, backslashes turned into slashes
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;  // only a size hint for the decoder
  std::uint64_t header_offset = 0;      // local header offset plus the archive shift
  std::uint32_t crc32 = 0;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
};

// Unpacks the files under "Tervalune/" (except a first folder "tools" or "data", in any letter
// case) into `destination`, which is deleted first. Gives the number of files written or one
// error text. Every path is judged before anything is deleted or written; after a failure while
// writing, the destination holds what was written so far and the caller clears it.
std::expected<std::size_t, std::string> zip_extract(const std::filesystem::path& package,
                                                    const std::filesystem::path& destination);
// The entry name with every backslash replaced by a slash.
std::string zip_entry_path(std::string_view name);

// ---- Apply-update run ----

// The developer notes file that an install never moves, like "tools" and "data".
inline constexpr std::string_view kDeveloperNotesName = "notas_dev.md";

// The apply-update command line: `--apply-update` NEW PROGRAM [PID] with `--version`,
// `--from-version`, `--quiet` and `--no-relaunch` anywhere.
struct ApplyUpdateArgs {
  std::string new_dir;      // the new version's folder, or a package file
  std::string program_dir;  // the program folder to update
  std::uint32_t wait_pid = 0;
  std::string version;
  std::string from_version;
  bool quiet = false;        // relaunch without a window (the game was running)
  bool no_relaunch = false;  // start nothing at the end
};

// The whole apply-update run: waits for the old process, moves the installation aside, moves the
// new version in (restoring the old one on any failure), logs every step to
// "data/actualizacion/actualizacion.log", writes "resultado.json" there, and relaunches the
// program. Never fails: the outcome is told by the log and the result file.
void apply_update(const ApplyUpdateArgs& args);
// Writes the running executable's image (never the file at its name) into "data/actualizacion" of
// the program folder as a new file and starts that copy detached with the apply-update command line
// naming this process; elevated, only where no other account could change the folder or the copy.
// The error is the system's text.
std::expected<void, std::string> start_update_helper(const std::filesystem::path& program_dir,
                                                     const std::filesystem::path& new_dir, std::string_view version,
                                                     std::string_view from_version, bool quiet);
// The same with the executable whose bytes are copied given, and the process the run waits for
// (this one when not given); tests hand in a stand-in program and a stand-in old process.
std::expected<void, std::string> start_update_helper_from(const std::filesystem::path& executable,
                                                          const std::filesystem::path& program_dir,
                                                          const std::filesystem::path& new_dir,
                                                          std::string_view version, std::string_view from_version,
                                                          bool quiet, std::optional<std::uint32_t> wait_pid = std::nullopt);

// One line "<local date and time> <message>" appended to the update log; a lost line is no error.
void update_log_timestamp(const std::filesystem::path& log, std::string_view message);
// Entries under a folder that are not folders, links followed; an unreadable entry counts one,
// a folder that cannot be listed none.
std::size_t count_files_recursive(const std::filesystem::path& folder);
// The names of a folder's direct entries in byte order, or the system's error text.
std::expected<std::vector<std::string>, std::string> sorted_entry_names(const std::filesystem::path& folder);
// Renames `from` to `to` (creating the target's parent first), trying again after 1 s while the
// system answers access denied, ten attempts in all. The error is the system's text.
std::expected<void, std::string> move_with_retry(const std::filesystem::path& from, const std::filesystem::path& to);

// An operating-system error as messages and result files show it: the system's text, then
// " (os error N)".
std::string os_error_text(const std::error_code& ec);

}  // namespace norvane
