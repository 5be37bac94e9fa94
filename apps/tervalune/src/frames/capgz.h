// Capture files: one capture record per file, compact JSON compressed by the program's own gzip
// coder, written under a temporary name and renamed over the target. Called by the recorder and
// the capture library; it never takes the recorder's locks itself: the index step it is handed
// does that.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

// The capture-index step of a successful write: the capture library's updater, which holds the
// recorder's index_lock while it loads the index, sets the entry of `id` from the record and
// saves it. Its failures are its own; the write has already succeeded.
using CaptureIndexUpdate = std::function<void(const std::string& id, const Json& record)>;

// Stores the record as <folder>/<id>.json.gz through <id>.json.gz.tmp, deletes an older
// <id>.json, then runs the index step. Returns the file-system error of the write or the rename
// (a failed rename leaves the temporary file); the index step is not run after a failure.
std::expected<void, std::string> write_capture_gz(const std::filesystem::path& folder, std::string_view id,
                                                  const Json& record, const CaptureIndexUpdate& update_index);

// The JSON value of a capture file: ".gz" names are decompressed, others taken as they are; the
// text must be UTF-8 and JSON (bare NaN/Infinity read as null). Nothing on any failure.
std::optional<Json> read_capture_gz(const std::filesystem::path& path);

}  // namespace tervalune
