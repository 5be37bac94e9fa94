// Data folder, state files and the log.
#include "norvane-core/files/datadir.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "norvane-core/files/folders.h"
#include "norvane-core/files/safefile.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/system/gcc_warning.h"
#include "norvane-core/system/productnames.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

namespace norvane {

namespace {
std::once_flag g_app_dir_once;
// Never destroyed: a thread that outlives main (a window still painting at exit) may still ask.
fs::path& g_app_dir = *new fs::path;
std::optional<fs::path>& g_test_app_dir = *new std::optional<fs::path>;
std::mutex g_test_app_dir_lock;

void base_dir_init() {
  auto exe = executable_path();
  if (!exe) {
    g_app_dir = ".";
    return;
  }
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

fs::path temp_path_for(const fs::path& target) {
  fs::path tmp = target;
  // fs::path::extension treats a leading dot alone as no extension, as wanted (".x" → ".x.tmp").
  tmp.replace_extension(".tmp");
  return tmp;
}

namespace {

// One per file ever saved by this process: saves of that file run one at a time under its lock,
// and `newest` is the ticket of the copy on disk.
struct SaveSlot {
  std::mutex lock;
  std::uint64_t newest = 0;
};

SaveSlot& save_slot(const fs::path& path) {
  static std::mutex slots_lock;
  static std::map<fs::path, std::unique_ptr<SaveSlot>> slots;
  std::error_code ec;
  fs::path key = fs::absolute(path, ec).lexically_normal();
  if (ec) key = path.lexically_normal();
  std::lock_guard g(slots_lock);
  auto& slot = slots[key];
  if (!slot) slot = std::make_unique<SaveSlot>();
  return *slot;
}

std::atomic<std::uint64_t> g_save_tickets{0};
std::atomic<std::uint64_t> g_temp_names{0};

}  // namespace

std::uint64_t save_ticket() { return ++g_save_tickets; }

fs::path writer_temp_path(const fs::path& temp) {
  fs::path own = temp;
  const fs::path ext = own.extension();
  own.replace_extension();
  // The process id and counter keep two writers apart; the random part keeps anyone from
  // planting something at the name before the writer makes it.
  // GCC 12 false positive inside std::string (a text put before or over a string).
  NORVANE_GCC_WARNING_OFF("-Wrestrict")
  own += "." + format_int(static_cast<long long>(current_process_id())) + "-" +
         format_int(static_cast<long long>(++g_temp_names)) + "-" + random_name_part();
  NORVANE_GCC_WARNING_ON
  own += ext;
  return own;
}

std::optional<std::uint32_t> writer_temp_owner(std::string_view name) {
  if (!name.ends_with(".tmp")) return std::nullopt;
  name.remove_suffix(4);
  // Names from this version end in "-<16 hexadecimal digits>"; those of earlier ones do not.
  constexpr std::size_t kRandom = 16;
  if (name.size() > kRandom + 1 && name[name.size() - kRandom - 1] == '-' &&
      name.substr(name.size() - kRandom).find_first_not_of("0123456789abcdef") == std::string_view::npos)
    name.remove_suffix(kRandom + 1);
  const auto digits_back = [&name] {
    size_t n = 0;
    while (n < name.size() && name[name.size() - 1 - n] >= '0' && name[name.size() - 1 - n] <= '9') ++n;
    return n;
  };
  const size_t counter = digits_back();
  if (counter == 0 || counter == name.size() || name[name.size() - 1 - counter] != '-') return std::nullopt;
  name.remove_suffix(counter + 1);
  const size_t pid = digits_back();
  if (pid == 0 || pid > 10 || pid == name.size() || name[name.size() - 1 - pid] != '.') return std::nullopt;
  const std::string_view pid_text = name.substr(name.size() - pid);
  std::uint64_t value = 0;
  for (char c : pid_text) value = value * 10 + static_cast<unsigned>(c - '0');
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::size_t remove_stale_writer_temps(const fs::path& folder, fs::file_time_type before) {
  std::size_t removed = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code status_ec;
    if (!it->is_regular_file(status_ec) || it->is_symlink(status_ec)) continue;
    // The process id in the name is not asked about: an earlier run may have had this run's id
    // (in a PID namespace of its own the program is always 2). Its age tells an earlier run's
    // file, which was last written before `before`, from this run's, written after.
    if (!writer_temp_owner(path_to_utf8(it->path().filename()))) continue;
    const auto written = it->last_write_time(status_ec);
    if (status_ec || written >= before) continue;
    if (fs::remove(it->path(), status_ec) && !status_ec) ++removed;
  }
  return removed;
}

std::expected<void, std::string> save_text_atomic(const fs::path& path, std::string_view text,
                                                  const fs::path& temp, std::uint64_t ticket) {
  if (ticket == 0) ticket = save_ticket();
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
  }
  SaveSlot& slot = save_slot(path);
  std::lock_guard g(slot.lock);
  if (ticket < slot.newest) return {};  // a newer copy of the document is already on disk
  // A taken name is someone else's entry, left alone: the writer draws another.
  for (int attempt = 1;; ++attempt) {
    const auto written = write_new_then_rename(writer_temp_path(temp), path, text);
    if (written) break;
    if (written.error().step != ReplaceStep::NameTaken || attempt == 8) return std::unexpected(written.error().error);
  }
  slot.newest = ticket;
  return {};
}

std::expected<void, std::string> save_json_atomic(const fs::path& path, const Json& value, std::uint64_t ticket) {
  return save_text_atomic(path, dump_compact(value), temp_path_for(path), ticket);
}

std::optional<std::string> read_file_bytes(const fs::path& path) {
  std::string data;
  if (!read_file_pieces(path, [&](std::string_view piece) { data.append(piece); })) return std::nullopt;
  return data;
}

std::optional<Json> read_json_file(const fs::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  return parse_json_text(*bytes);
}

std::string log_escape(std::string_view message) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(message.size());
  for (const char ch : message) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x20 && b != 0x7F) {
      out += ch;
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\r') {
      out += "\\r";
    } else if (ch == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

bool append_log_line(const fs::path& file, std::string_view message) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  // Whole seconds, ties to even.
  std::string line = format_fixed(round_half_even(now_unix_secs()), 0);
  line += ' ';
  line += log_escape(message);
  line += '\n';
  return append_to_file(file, line);
}

namespace {

// The size is looked at again under the lock: of two threads that both saw a full log only the
// first moves it, and the second never moves the fresh one over the kept previous file.
void rotate_log_when_full(const fs::path& file) {
  std::error_code ec;
  if (const auto size = fs::file_size(file, ec); ec || size <= kLogRotateBytes) return;
  static std::mutex rotate_lock;
  std::lock_guard g(rotate_lock);
  if (const auto size = fs::file_size(file, ec); ec || size <= kLogRotateBytes) return;
  fs::path previous = file;
  previous += ".1";
  (void)replace_file(file, previous);
}

}  // namespace

fs::path log_path() { return data_dir() / path_from_utf8(product_names().log_file); }

bool log_line(std::string_view message) {
  const fs::path file = log_path();
  rotate_log_when_full(file);
  return append_log_line(file, message);
}

bool plain_file_in_data_subfolder(std::string_view path, std::string_view subfolder) {
  if (path.empty() || subfolder.empty()) return false;
  const fs::path file = native_path(path);
  const fs::path folder = data_dir() / native_path(subfolder);
  std::error_code ec;
  const auto status = fs::symlink_status(file, ec);
  if (ec || !fs::is_regular_file(status)) return false;
  const fs::path name = file.filename();
  if (name.empty() || name == "." || name == "..") return false;
  // The same folder however it is spelt (letter case, "." and ".." parts): the file system says.
  const bool same = fs::equivalent(file.parent_path(), folder, ec);
  return !ec && same;
}

}  // namespace norvane
