// The capture library: the capture files of the captures folder, the ids clients send, the
// capture index "indice.json" with one summary entry per capture, and the replies that hand a
// capture to the pages (its view with the analyses, its frames as a CSV download).
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

struct Recorder;
struct HttpReply;
struct RouteCall;

// Keeps letters, digits (Unicode), "-" and "_" of a client's id.
std::string sanitize_capture_id(std::string_view id);
// True for a cleaned id that names a device on Windows (CON, PRN, AUX, NUL, COM0–9/¹²³,
// LPT0–9/¹²³ in any case) or is empty: no capture has such an id.
bool capture_id_is_device(std::string_view clean);
// Capture id → file, ascending by id; a ".json.gz" file wins over a ".json" file of the same id.
std::map<std::string, std::filesystem::path> scan_capture_files(const std::filesystem::path& folder);
// The index, or an empty object when the file is missing, broken or not an object.
Json load_capture_index(const std::filesystem::path& index_path);
// Writes the index as Python's json.dumps text through "indice.json.tmp".
std::expected<void, std::string> save_capture_index(Recorder& rec, const Json& index);
// The index entry of a capture record.
Json capture_index_entry(const Json& record);
// Removes the key; the last entry moves into its place.
void remove_index_entry(Json& index, const std::string& id);
// The index step of a capture write: under index_lock, sets the entry in place or last.
void update_capture_index(Recorder& rec, const std::string& id, const Json& record);
// Recomputes out-of-date statistics (and rewrites the capture, turning a plain ".json" into
// ".json.gz"); an up-to-date ".json.gz" capture comes back unchanged.
Json upgrade_capture_stats(Recorder& rec, Json record, const std::filesystem::path& path);
// The file of a client's id: the listed capture file of its cleaned id (either extension), else
// "<folder>/<clean>.json.gz", which may not exist.
std::filesystem::path capture_file_path(Recorder& rec, std::string_view client_id);
// The capture a client's id names, or nothing.
std::optional<Json> load_capture(Recorder& rec, std::string_view client_id);
// The index reconciled with the folder, newest first.
Json list_captures(Recorder& rec);
// The capture's frames as CSV text (header line, one line per frame, no final line feed), or
// nothing when there is no such capture.
std::optional<std::string> export_capture_csv(Recorder& rec, std::string_view client_id);
// The replies {ok, msg} of deleting one capture, renaming one (any JSON name value) and deleting
// every capture of the folder.
Json delete_capture(Recorder& rec, std::string_view client_id);
Json rename_capture(Recorder& rec, std::string_view client_id, const Json& name);
Json delete_all_captures(Recorder& rec);
// Deletes the oldest captures (never `keep`, never below keep_min) while the folder is over
// max_mb; gives the number deleted.
int trim_captures(Recorder& rec, const std::string& keep);
// The folder limit in bytes: max_mb × 1048576, saturating, below 1 counting as 0.
unsigned long long capture_limit_bytes(long long max_mb);

// ---- Replies -------------------------------------------------------------------------------------

// Whether the deep analysis reads the capture's verdict (then it runs after it) or not (then both
// run at once, on the capture as it was read).
enum class DeepAnalysis { SeesVerdict, Apart };
// GET /api/capture: 404 {"error": "no existe"} when the capture is missing; otherwise the
// capture with its `verdict`, then its `deep` analysis set. The reply's text is shared bytes;
// the capture's long lists are written while the analyses run.
HttpReply capture_view_reply(const RouteCall& c, std::optional<Json> capture,
                             const std::function<Json(const Json&)>& verdict,
                             const std::function<Json(const Json&)>& deep,
                             DeepAnalysis order = DeepAnalysis::SeesVerdict);
// GET /api/capture.csv: the CSV as a download named after the capture, or the 404.
HttpReply capture_csv_reply(const RouteCall& c, const std::string& id, std::optional<std::string> csv);
// Letters and digits of any script and "-", "_", ".", " "; everything else is dropped.
std::string file_name_safe(std::string_view text);

}  // namespace tervalune
