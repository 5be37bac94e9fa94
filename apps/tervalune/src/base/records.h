// Sealed records: the proof that this program wrote a state file it acts on.
// The elevated program undoes changes, restarts services, reopens programs and puts processes back
// from files in its data folder, and whoever can write that folder could plant one or put back an
// older copy. So each record's writer seals what it writes with a key of this installation
// ("sellos.clave", which only Administrators and SYSTEM may read; the owner alone on Linux), the
// seal kept beside the record ("<record>.sello"), and its reader acts only on what a seal vouches
// for. What the folder's writers must not decide lives outside it, where only administrators can
// write (norvane-core/files/adminfacts.h): the key's fingerprint, that an earlier version's records were
// taken in, and the latest generation of each record.
// Called by the modules that own records (the change history, the game session, the slimming, the
// settings …); never acts on a record itself.
//
// The seal file (format 2):
//   {"formato":2,"sellos":[{"c":"o","g":7,"mac":"<64 hex digits>"}, …]}
// each entry vouches for one content of the record: `c` is "o" (the program's own), "e" (an
// earlier version's, judged by the checks of its kind) or "v" (an earlier version's document whose
// entries its own seals vouch for one by one), `g` the generation, and `mac` the HMAC-SHA256 under
// the key of "tervalune-sello/2\n<c>\n<g>\n<file name in lower case>\n<bytes of the record>". An
// entry whose generation is below the record's latest vouches for nothing. An entry sealed inside a
// document is "<c>:<64 hex digits>" under the member kEntrySealKey, the HMAC of the same text with
// "entrada\n" and the entry's compact JSON (without that member) as its bytes and the document's
// generation (its member kDocumentGenerationKey) as `g`.
// The format before generations ({"own":[…],"earlier":[…]} of HMACs of
// "tervalune-sello/1\n<c>\n<name>\n<bytes>", and entry seals of that text) is read once, when an
// earlier version's records are taken in.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvane-core/files/adminfacts.h"
#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

// What the program says of a record, an entry or an item it does not act on for want of proof.
inline constexpr const char* kNotAppliedText = "no aplicado: cambiado fuera de Tervalune";

enum class RecordTrust {
  Missing,  // no file of that name
  Own,      // this program's writer sealed it
  Earlier,  // taken in from an earlier version the first time this installation sealed: judged by
            // the checks of its kind before it is acted on
  Foreign,  // there, but no seal of this installation vouches for it (or only for an older
            // generation): never acted on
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
// of its kind must still judge, such as refused entries of an earlier version written back) under
// the record's next generation, which it then notes as the latest: older copies vouch for nothing
// from then on. A foreign file in its place is first set aside as "<record>.ajeno" and named in
// the log, so nothing planted is lost from sight nor ever sealed. A crash at any point leaves the
// old record or the new one, both vouched for (the seal vouches for both until the generation is
// noted). An error when the generation could not be noted: the caller must not act as though the
// old record were gone. Saves of one record run one at a time; `ticket` orders copies of a
// document as save_text_atomic does (an older copy is not written). Seals for the folder the
// path names.
std::expected<void, std::string> save_record_text(const std::filesystem::path& path, std::string_view text,
                                                  RecordTrust as = RecordTrust::Own, std::uint64_t ticket = 0);
// Compact JSON, as save_json_atomic writes it.
std::expected<void, std::string> save_record_json(const std::filesystem::path& path, const Json& doc,
                                                  RecordTrust as = RecordTrust::Own, std::uint64_t ticket = 0);
// Deletes the record and its seal, having first noted a generation above the record's: a copy put
// back afterwards vouches for nothing. An error (nothing deleted) when it could not be noted.
std::expected<void, std::string> remove_record(const std::filesystem::path& path);

// Documents whose entries are sealed one by one, inside each entry, under the member
// kEntrySealKey (the change history's events: one planted event must not cost the others). Each
// entry's seal is bound to the document's generation (the member kDocumentGenerationKey), which
// every save raises: an older copy of the document put back vouches for none of its entries.
inline constexpr const char* kEntrySealKey = "sello";
inline constexpr const char* kDocumentGenerationKey = "generacion";
// The generation a document holds (0 when it holds none).
std::uint64_t document_generation(const Json& doc);
// The seal of `entry` (its other members) as an entry of the record at `path`, in a document of
// that generation; empty without the installation's key.
std::string entry_seal(const std::filesystem::path& path, const Json& entry, RecordTrust as, std::uint64_t generation);
// Own or Earlier when the entry's seal vouches for it in a document of that generation and the
// generation is not below the record's latest, else Foreign.
RecordTrust entry_trust(const std::filesystem::path& path, const Json& entry, std::uint64_t generation);
// The latest generation noted of the record (0 when none, or without the installation's key).
std::uint64_t latest_generation(const std::filesystem::path& path);
// The generation the next copy of the document is saved with (above every one noted or handed
// out); 0 without the installation's key. Taken while the copy is made, so copies are numbered in
// the order of their tickets.
std::uint64_t next_document_generation(const std::filesystem::path& path);
// Writes a copy of such a document (its entries sealed for `generation`) atomically, as
// save_text_atomic does with `ticket`, then notes the generation as the latest, and drops the
// file seal of its take-in: its entries carry their own seals now.
std::expected<void, std::string> save_entry_document(const std::filesystem::path& path, std::string_view text,
                                                     std::uint64_t generation, std::uint64_t ticket);
// How an earlier version's document was taken in, when the seal of its take-in vouches for these
// bytes: the generation its entries are to be sealed for, and whether only the entries that
// version sealed itself count (else every entry found).
struct EarlierDocument {
  std::uint64_t generation = 0;
  bool by_entry_seals = false;
};
std::optional<EarlierDocument> taken_in_document(const std::filesystem::path& path, std::string_view bytes);
// Whether the earlier version's own seal of the entry (the format before generations) vouches for it.
bool earlier_entry_vouched(const std::filesystem::path& path, const Json& entry);

// One program per installation: the hold of the installation whose data folder is `folder`. The
// start takes it before it reads anything of the folder (a second start finds it taken and hands
// over), the install road before it changes an installed copy. With `wait`, once the holder lets
// go; without, a hold of nothing when another process has it. Kept where only administrators
// write (norvane-core/files/adminfacts.h), so that no other account can take it first or keep it.
std::expected<norvane::FactsHold, std::string> hold_installation(const std::filesystem::path& folder, bool wait);

// An earlier version's records are taken in only from a data folder that no other account could
// change (norvane-core/files/folderjudge.h), judged as it was before this start narrowed anything:
// the start judges the folder here first; a folder it did not is judged when its installation is
// first read. From any other folder nothing already there is vouched for, now or later, and it
// stays as it is; the log names what was left.
void judge_take_in_folder(const std::filesystem::path& folder);
// The records a refused take-in left as they were in `folder` during this run (empty when none).
std::vector<std::string> records_left_behind(const std::filesystem::path& folder);

// The reply words of a change the player asked for whose record could not be saved ("No se guardó
// el cambio: <why>"): a route answers them with "ok": false, never as done.
std::string unsaved_change_words(const std::string& why);

// The data folder's access list was just reset: the key file got the folder's list, which others
// may read. This process forgets its copy of the key, so the next record read or written judges
// the file again: a key others can read vouches for nothing already there (a new one is made).
void renew_record_key(const std::filesystem::path& folder);

// The files the program acts on: each is taken in when the installation first seals. A record
// module writes only these (a test holds the list to the writers).
bool is_record_file(std::string_view file_name);

// Tests: forget the keys read and the records named (what the administrators' place keeps stays,
// as for a later run).
void records_reset_for_tests();
// The uninstall, and tests: forget also what the administrators' place keeps of the folder's
// installation, as before its first start of a version that seals.
void forget_installation(const std::filesystem::path& folder);
// Tests: runs after a save's seal is on disk and before its record is (where a crash would fall).
void set_record_sealed_hook_for_tests(std::function<void()> hook);

}  // namespace tervalune
