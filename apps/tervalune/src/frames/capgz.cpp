// Capture file reading and writing.
#include "frames/capgz.h"

#include <array>
#include <system_error>

#include "norvane-core/files/datadir.h"
#include "norvane-core/text/pyfmt.h"
#include "norvane-core/text/text.h"

namespace tervalune {

using norvane::gzip_compress;
using norvane::gzip_decompress;
using norvane::py_json_dumps;
using norvane::py_json_loads;

namespace {

// Callers pass cleaned ids; a record read from a hand-edited file may still carry anything, and
// its id must not lead the write out of the folder or onto a Windows device.
bool capture_id_usable(std::string_view id) {
  if (id.find_first_of("/\\:") != std::string_view::npos || id.find('\0') != std::string_view::npos)
    return false;
  return id.find("..") == std::string_view::npos && !norvane::is_reserved_file_name(id);
}

}  // namespace

std::expected<void, std::string> write_capture_gz(const std::filesystem::path& folder, std::string_view id,
                                                  const Json& record, const CaptureIndexUpdate& update_index) {
  if (!capture_id_usable(id)) return std::unexpected(std::string("nombre de captura no válido"));
  const std::string name(id);
  const auto target = folder / norvane::path_from_utf8(name + ".json.gz");
  const auto temp = folder / norvane::path_from_utf8(name + ".json.gz.tmp");

  std::string text;
  py_json_dumps(record, ",", ":", text);
  const std::string bytes = gzip_compress(text);
  text.clear();
  text.shrink_to_fit();

  if (auto saved = norvane::save_text_atomic(target, bytes, temp); !saved) return saved;

  // An older plain-JSON copy of the same capture is replaced by this file.
  std::error_code ec;
  std::filesystem::remove(folder / norvane::path_from_utf8(name + ".json"), ec);

  if (update_index) update_index(name, record);
  return {};
}

std::optional<Json> read_capture_gz(const std::filesystem::path& path) {
  auto bytes = norvane::read_file_bytes(path);
  if (!bytes) return std::nullopt;
  if (norvane::path_to_utf8(path).ends_with(".gz")) {
    auto plain = gzip_decompress(*bytes);
    if (!plain) return std::nullopt;
    *bytes = std::move(*plain);
  }
  if (!norvane::is_valid_utf8(*bytes)) return std::nullopt;
  return py_json_loads(*bytes);
}

}  // namespace tervalune
