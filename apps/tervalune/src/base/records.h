// Sealed records: the proof that this program wrote a state file it acts on.
// The elevated program undoes changes, restarts services, reopens programs and puts processes back
// from files in its data folder, and whoever can write that folder could plant one. So each
// record's writer seals what it writes with a key of this installation ("sellos.clave", which only
// Administrators and SYSTEM may read; the owner alone on Linux), the seal kept beside the record
// ("<record>.sello"), and its reader acts only on what a seal vouches for.
// Called by the modules that own records (the change history, the game session, the slimming, the
// settings …); never acts on a record itself.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "norvane-core/json.h"

namespace tervalune {

using norvane::Json;

// What the program says of a record, an entry or an item it does not act on for want of proof.
inline constexpr const char* kNotAppliedText = "no aplicado: cambiado fuera de Tervalune";

enum class RecordTrust {
  Missing,  // no file of that name
  Own,      // this program's writer sealed it
  Earlier,  // already there when this installation's key was made (an earlier version wrote it):
            // sealed as found, and judged by the checks of its kind before it is acted on
  Foreign,  // there, but no seal of this installation vouches for it: never acted on
};

struct Record {
  RecordTrust trust = RecordTrust::Missing;
  // The document as read: also for a foreign record, so its owner can name what it refuses. A
  // file that is not a JSON document has none.
  std::optional<Json> doc;
  bool trusted() const { return trust == RecordTrust::Own || trust == RecordTrust::Earlier; }
  // The document when a seal vouches for it, else nothing.
  std::optional<Json> trusted_doc() const { return trusted() ? doc : std::nullopt; }
};

// The record at `path` and what vouches for it. A foreign one is named in the log once per run
// and content ("<name>: no aplicado: cambiado fuera de Tervalune"); the file stays as it is.
Record read_record(const std::filesystem::path& path);

// Writes `text` over the record atomically and seals it as `as` (Own or Earlier: content a check
// of its kind must still judge, such as refused entries of an earlier version written back). A
// foreign file in its place is first set aside as "<record>.ajeno" and named in the log, so
// nothing planted is lost from sight nor ever sealed. The record and its seal stay consistent
// through a crash at any point. Saves of one record run one at a time; `ticket` orders copies of
// a document as save_text_atomic does.
std::expected<void, std::string> save_record_text(const std::filesystem::path& path, std::string_view text,
                                                  RecordTrust as = RecordTrust::Own, std::uint64_t ticket = 0);
// Compact JSON, as save_json_atomic writes it.
std::expected<void, std::string> save_record_json(const std::filesystem::path& path, const Json& doc,
                                                  RecordTrust as = RecordTrust::Own, std::uint64_t ticket = 0);
// Deletes the record and its seal.
void remove_record(const std::filesystem::path& path);

// Documents whose entries are sealed one by one, inside each entry, under the member
// kEntrySealKey (the change history's events: one planted event must not cost the others).
inline constexpr const char* kEntrySealKey = "sello";
// The seal of `entry` (its other members) as an entry of the record at `path`.
std::string entry_seal(const std::filesystem::path& path, const Json& entry, RecordTrust as);
// Own or Earlier when the entry's seal vouches for it, else Foreign.
RecordTrust entry_trust(const std::filesystem::path& path, const Json& entry);
// Whether the record's file as a whole was sealed as Earlier when the key was made: its unsealed
// entries are an earlier version's. Its owner seals them entry by entry at its next save and then
// drops the file's seal (forget_record_seal).
bool sealed_as_earlier(const std::filesystem::path& path, std::string_view bytes);
void forget_record_seal(const std::filesystem::path& path);

// The data folder's access list was just made tight: whoever could write it until now may have
// replaced the key or read it while its list was reset, so the next record read or written makes
// a new key, and the records there are judged as an earlier version's.
void renew_record_key(const std::filesystem::path& folder);

// The files the program acts on: each is sealed when the installation's key is made. A record
// module writes only these (a test holds the list to the writers).
bool is_record_file(std::string_view file_name);

// Tests: forget the keys read.
void records_reset_for_tests();
// Tests: runs after a save's seal is on disk and before its record is (where a crash would fall).
void set_record_sealed_hook_for_tests(std::function<void()> hook);

}  // namespace tervalune
