// File copies that keep the source's times, through the reads and writes that never follow a link.
#include "norvane-core/files/filecopy.h"

#include "norvane-core/files/safefile.h"
#include "norvane-core/text/text.h"

namespace norvane {

namespace {
// A time of nothing or of every bit set is one the system could not give.
bool usable(std::int64_t t) { return t != 0 && t != -1; }
}  // namespace

std::expected<void, std::string> copy_file_keep_times(std::string_view from, std::string_view to) {
  FileTimes times;
  auto bytes = read_plain_file(path_from_utf8(from), &times);
  if (!bytes) return std::unexpected(bytes.error());
  if (!usable(times.accessed) || !usable(times.written))
    return std::unexpected(std::string("el archivo de origen no tiene fechas válidas: ") + std::string(from));
  return write_file_durably(path_from_utf8(to), *bytes, &times);
}

}  // namespace norvane
