// Facts on Linux: one file per scope, mode 0600, in a state folder of mode 0700 that belongs to the
// running user. The folder is opened once per call without following a link at its name and
// checked; the files are reached from it with O_NOFOLLOW, so nothing can be swapped in between.
// A hold is an flock of an owner-only file beside them, which no other account can open: the
// kernel lets go of it when the process ends. Within the process each hold file has one entry
// (a recursive lock and the open file), since two opens of one file exclude each other even in
// one process.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "norvane-core/files/adminfacts.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/fd_posix.h"
#include "norvane-core/files/safefile.h"
#include "norvane-core/process/command.h"
#include "norvane-core/text/text.h"

namespace norvane {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxFileBytes = 1 << 16;

std::unexpected<std::string> failure(int err) { return std::unexpected(system_error_text(err)); }

// Owned by this user and closed to everyone else.
bool private_to_user(const struct stat& st) { return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0; }

// This process's side of one hold file: who of its threads holds it, how deep, and the open file
// that carries the kernel's lock while any does.
struct HoldEntry {
  std::recursive_mutex lock;
  int depth = 0;
  Fd file;
};

HoldEntry& hold_entry(const std::string& path) {
  static std::mutex* table_lock = new std::mutex;
  static auto* entries = new std::map<std::string, std::unique_ptr<HoldEntry>>;  // used until the process ends
  std::lock_guard hold(*table_lock);
  auto& e = (*entries)[path];
  if (!e) e = std::make_unique<HoldEntry>();
  return *e;
}

class StateFolderFacts final : public AdminFacts {
 public:
  explicit StateFolderFacts(FactsPlace place) : place_(std::move(place)) {}

  std::expected<Facts, std::string> read(std::string_view scope) override {
    if (!valid_facts_scope(scope)) return std::unexpected(std::string("ámbito no válido"));
    std::lock_guard guard(lock_);
    auto dir = open_folder(false);
    if (!dir) return std::unexpected(dir.error());
    if (dir->get() < 0) return Facts{};
    return read_locked(dir->get(), scope);
  }

  std::expected<void, std::string> write(std::string_view scope, const Facts& changes) override {
    if (!valid_facts_scope(scope) || !valid_facts(changes)) return std::unexpected(std::string("datos no válidos"));
    // Another process may write the scope's file at the same moment: read, merged and replaced
    // under the scope's hold, so neither loses what the other noted.
    auto sequence = hold(scope, HoldUse::Writes, true);
    if (!sequence) return std::unexpected(sequence.error());
    std::lock_guard guard(lock_);
    auto dir = open_folder(true);
    if (!dir) return std::unexpected(dir.error());
    auto facts = read_locked(dir->get(), scope);
    if (!facts) return std::unexpected(facts.error());
    for (const auto& [name, value] : changes) (*facts)[name] = value;
    return replace(dir->get(), scope, facts_text(*facts));
  }

  std::expected<void, std::string> remove(std::string_view scope) override {
    if (!valid_facts_scope(scope)) return std::unexpected(std::string("ámbito no válido"));
    auto sequence = hold(scope, HoldUse::Writes, true);
    if (!sequence) return std::unexpected(sequence.error());
    std::lock_guard guard(lock_);
    auto dir = open_folder(false);
    if (!dir) return std::unexpected(dir.error());
    if (dir->get() < 0) return {};
    if (::unlinkat(dir->get(), file_name(scope).c_str(), 0) != 0 && errno != ENOENT) return failure(errno);
    ::fsync(dir->get());
    return {};
  }

  std::expected<FactsHold, std::string> hold(std::string_view scope, HoldUse use, bool wait) override {
    if (!valid_facts_scope(scope)) return std::unexpected(std::string("ámbito no válido"));
    const auto path = folder();
    if (!path) return std::unexpected(path.error());
    const std::string name = std::string(scope) + "." + std::string(hold_use_name(use)) + ".lock";
    HoldEntry& entry = hold_entry(path_to_utf8(*path / name));
    if (wait) entry.lock.lock();
    else if (!entry.lock.try_lock()) return FactsHold{};
    if (entry.depth == 0) {
      auto file = lock_file(name, wait);
      if (!file || file->get() < 0) {
        entry.lock.unlock();
        if (!file) return std::unexpected(file.error());
        return FactsHold{};
      }
      entry.file = std::move(*file);
    }
    ++entry.depth;
    return FactsHold([&entry] {
      if (--entry.depth == 0) entry.file.close();
      entry.lock.unlock();
    });
  }

 private:
  static std::string file_name(std::string_view scope) { return std::string(scope) + ".json"; }

  // The state folder's file `name` opened with `flags`, never through a link, and refused unless
  // it is this user's private file; an empty Fd when it does not exist (and `flags` make none).
  std::expected<Fd, std::string> open_private(int dir, const std::string& name, int flags) const {
    Fd f(::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (f.get() < 0) {
      if (errno == ENOENT) return Fd();
      if (errno == ELOOP) return std::unexpected(fill_placeholders("el archivo de datos protegidos {} es un enlace", {name}));
      return failure(errno);
    }
    struct stat st {};
    if (::fstat(f.get(), &st) != 0) return failure(errno);
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || !private_to_user(st))
      return std::unexpected(fill_placeholders("el archivo de datos protegidos {} no es privado de este usuario", {name}));
    return f;
  }

  // The hold file `name` of the state folder, locked: made owner-only when missing, refused when
  // it is a link or not this user's private file; an empty Fd when, without `wait`, another
  // process holds it.
  std::expected<Fd, std::string> lock_file(const std::string& name, bool wait) const {
    auto dir = open_folder(true);
    if (!dir) return std::unexpected(dir.error());
    auto f = open_private(dir->get(), name, O_RDWR | O_CREAT);
    if (!f) return f;
    for (;;) {
      if (::flock(f->get(), LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) return f;
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK) return Fd();
      return failure(errno);
    }
  }

  std::expected<fs::path, std::string> folder() const {
    if (!valid_facts_product(place_.product)) return std::unexpected(std::string("producto no válido"));
    if (!place_.folder_variable.empty())
      if (const auto named = env_var(place_.folder_variable); named && !named->empty()) {
        const fs::path p(*named);
        if (!p.is_absolute())
          return std::unexpected(fill_placeholders("la carpeta de estado no es una ruta completa: {}", {*named}));
        return p.lexically_normal();
      }
    const std::string name = ascii_lower(place_.product);
    if (const auto xdg = env_var("XDG_STATE_HOME"); xdg && !xdg->empty() && fs::path(*xdg).is_absolute())
      return (fs::path(*xdg) / name).lexically_normal();
    if (const auto home = env_var("HOME"); home && !home->empty() && fs::path(*home).is_absolute())
      return (fs::path(*home) / ".local" / "state" / name).lexically_normal();
    return std::unexpected(std::string("no hay carpeta de estado: HOME no está definido"));
  }

  // The state folder, opened and checked; with `create` made first when missing (its parents are
  // the user's own folders). Without `create`, a folder that is not there is no folder (-1).
  std::expected<Fd, std::string> open_folder(bool create) const {
    const auto path = folder();
    if (!path) return std::unexpected(path.error());
    if (create) {
      std::error_code ec;
      fs::create_directories(path->parent_path(), ec);
      // mkdir never follows a link at the name: one there makes it fail with EEXIST, and the
      // open below refuses it.
      if (::mkdir(path->c_str(), 0700) != 0 && errno != EEXIST) return failure(errno);
    }
    Fd dir(::open(path->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) {
      if (errno == ENOENT && !create) return Fd();
      if (errno == ELOOP || errno == ENOTDIR)
        return std::unexpected(fill_placeholders("la carpeta de estado es un enlace o no es una carpeta: {}",
                                                 {path_to_utf8(*path)}));
      return failure(errno);
    }
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0) return failure(errno);
    if (!S_ISDIR(st.st_mode) || !private_to_user(st))
      return std::unexpected(
          fill_placeholders("la carpeta de estado no es privada de este usuario: {}", {path_to_utf8(*path)}));
    return dir;
  }

  std::expected<Facts, std::string> read_locked(int dir, std::string_view scope) const {
    const std::string name = file_name(scope);
    auto opened = open_private(dir, name, O_RDONLY);
    if (!opened) return std::unexpected(opened.error());
    Fd f = std::move(*opened);
    if (f.get() < 0) return Facts{};
    std::string bytes;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(f.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return failure(errno);
      if (n == 0) break;
      bytes.append(buf, static_cast<std::size_t>(n));
      if (bytes.size() > kMaxFileBytes) return std::unexpected(fill_placeholders("el archivo de datos protegidos {} es demasiado grande", {name}));
    }
    auto facts = facts_of_text(bytes);
    if (!facts) return std::unexpected(fill_placeholders("el archivo de datos protegidos {} no se puede leer", {name}));
    return *facts;
  }

  // A new file of its own beside the old one, flushed, renamed over it, and the folder flushed.
  static std::expected<void, std::string> replace(int dir, std::string_view scope, std::string_view text) {
    const std::string target = file_name(scope);
    const std::string temp = std::string(scope) + "." + random_name_part() + ".tmp";
    Fd f(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (f.get() < 0) return failure(errno);
    auto fail = [&](int err) {
      f.close();
      ::unlinkat(dir, temp.c_str(), 0);
      return failure(err);
    };
    // The mode asked for passed through the umask, which can only take bits away.
    if (::fchmod(f.get(), 0600) != 0) return fail(errno);
    while (!text.empty()) {
      const ssize_t n = ::write(f.get(), text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(errno);
      text.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(f.get()) != 0) return fail(errno);
    if (const int err = f.close(); err != 0) {
      ::unlinkat(dir, temp.c_str(), 0);
      return failure(err);
    }
    if (::renameat(dir, temp.c_str(), dir, target.c_str()) != 0) {
      const int err = errno;
      ::unlinkat(dir, temp.c_str(), 0);
      return failure(err);
    }
    if (::fsync(dir) != 0) return failure(errno);
    return {};
  }

  FactsPlace place_;
  std::mutex lock_;
};

}  // namespace

std::unique_ptr<AdminFacts> open_admin_facts(FactsPlace place) {
  return std::make_unique<StateFolderFacts>(std::move(place));
}

std::string folder_identity(const std::filesystem::path& folder) { return path_to_utf8(absolute_location(folder)); }

}  // namespace norvane
