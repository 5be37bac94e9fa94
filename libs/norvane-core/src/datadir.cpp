// Data folder, state files and the log.
#include "datadir.h"

#include <fstream>
#include <mutex>
#include <system_error>

#include "clock.h"
#include "numtext.h"
#include "text.h"

namespace norvane {

namespace {
// Finds the program's folder and keeps its files there. The folder is worked out once and then
// reused, while a folder set for tests is looked up first on each call, under its own lock. JSON
// is saved through a temporary file that then replaces the target, and read back only if its bytes
// are valid UTF-8.
std::once_flag g_app_dir_once;
fs::path g_app_dir;
std::optional<fs::path> g_test_app_dir;
std::mutex g_test_app_dir_lock;

void base_dir_init() {
  auto exe = executable_path();
  if (!exe) {
    g_app_dir = ".";
    return;
  }
  // A bare file name has no parent path, so the current folder stands in for an empty one.
  if (!exe->has_parent_path() && !exe->has_root_path()) {
    g_app_dir = ".";
    return;
  }
  g_app_dir = exe->parent_path();
}
}  // namespace

fs::path app_dir() {
  {
    std::lock_guard lock(g_test_app_dir_lock);
    if (g_test_app_dir) return *g_test_app_dir;
  }
  std::call_once(g_app_dir_once, base_dir_init);
  return g_app_dir;
}

void set_app_dir_for_tests(const fs::path& dir) {
  std::lock_guard lock(g_test_app_dir_lock);
  g_test_app_dir = dir;
}

fs::path data_dir() { return app_dir() / "data"; }

// The extension is replaced, not added to: "state.json" gives "state.tmp" in the same folder.
fs::path temp_path_for(const fs::path& target) {
  fs::path tmp = target;
  // fs::path::extension treats a leading dot alone as no extension, as wanted (".x" → ".x.tmp").
  tmp.replace_extension(".tmp");
  return tmp;
}

// The target is touched only by the last step, so a failed write leaves its old content in place.
std::expected<void, std::string> save_text_atomic(const fs::path& path, std::string_view text,
                                                  const fs::path& temp) {
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
  }
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected(system_error_text(errno));
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Flushing brings out write errors while they can still stop the replacement; the scope's end
    // then closes the file before it is moved.
    out.flush();
    if (!out) return std::unexpected(system_error_text(errno));
  }
  return replace_file(temp, path);
}

std::expected<void, std::string> save_json_atomic(const fs::path& path, const Json& value) {
  return save_text_atomic(path, dump_compact(value), temp_path_for(path));
}

std::optional<std::string> read_file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

std::optional<Json> read_json_file(const fs::path& path) {
  auto bytes = read_file_bytes(path);
  // A file that cannot be read and one with invalid UTF-8 give the same empty result.
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  return parse_json_text(*bytes);
}

void append_log_line(const fs::path& file, std::string_view message) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  // Whole seconds, ties to even.
  std::string line = format_fixed(round_half_even(now_unix_secs()), 0);
  line += ' ';
  line += message;
  line += '\n';
  append_to_file(file, line);
}

void log_line(std::string_view message) { append_log_line(data_dir() / "tervalune.log", message); }

}  // namespace norvane
