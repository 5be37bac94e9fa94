// The walk of the narrowing, the same on every system (its calls are the system's or a test's).
#include "norvane-core/files/folderlock.h"

#include "norvane-core/text/text.h"

namespace norvane {

namespace fs = std::filesystem;

namespace {

using Entry = FolderLockCalls::Entry;
using Kind = FolderLockCalls::Kind;

struct Walk {
  FolderLockCalls& calls;
  fs::path top;
  FolderNarrowing out;
  bool changed = false;

  // The first failure is kept, naming the entry when it is not the top (which the caller names).
  void failed(const fs::path& at, const std::string& error) {
    if (out.failures++ == 0) out.error = at == top ? error : path_to_utf8(at) + ": " + error;
    if (at != top) out.failed.push_back(at);
  }

  // The entries of a folder already judged (and given the list when it needed it).
  void entries_of(Entry folder, const fs::path& path) {
    const auto names = calls.names(folder);
    if (!names) return failed(path, names.error());
    for (const std::string& name : *names) {
      const fs::path at = path / path_from_utf8(name);
      const auto entry = calls.open_entry(folder, at);
      if (!entry) {
        failed(at, entry.error());
        continue;
      }
      visit(*entry, at);
      calls.close(*entry);
    }
  }

  void visit(Entry entry, const fs::path& at) {
    const Kind kind = calls.kind(entry);
    if (kind == Kind::Link) {
      out.links.push_back(at);
      return;
    }
    const auto wide = calls.wide(entry);
    if (!wide) {
      failed(at, wide.error());
    } else if (*wide) {
      if (const auto set = calls.reset(entry, kind); !set) failed(at, set.error());
      else changed = true;
    }
    if (kind == Kind::Folder) entries_of(entry, at);
  }
};

FolderNarrowing failure(std::string error) {
  FolderNarrowing out;
  out.guard = FolderGuard::Failed;
  out.error = std::move(error);
  out.failures = 1;
  return out;
}

}  // namespace

FolderNarrowing narrow_folder_tree(const fs::path& folder, FolderLockCalls& calls) {
  const auto top = calls.open_top(folder);
  if (!top) return failure(top.error());
  const Kind kind = calls.kind(*top);
  if (kind != Kind::Folder) {
    calls.close(*top);
    return failure(kind == Kind::Link ? "es un enlace o una unión a otro lugar" : "no es una carpeta");
  }
  Walk walk{calls, folder, {}};
  const auto wide = calls.wide(*top);
  if (!wide) {
    calls.close(*top);
    return failure(wide.error());
  }
  if (*wide) {
    // Nothing below is looked at before nobody else may add, remove or rename anything in the top.
    if (const auto locked = calls.lock_top(*top); !locked) {
      calls.close(*top);
      return failure(locked.error());
    }
    walk.changed = true;
  }
  walk.entries_of(*top, folder);
  // A file system that keeps no list of its own answers with one made from its modes: the list
  // asked for is not there, and saying so is the truth.
  if (walk.changed)
    if (const auto still = calls.wide(*top); !still || *still) walk.failed(folder, "el sistema de archivos no conservó la lista de acceso");
  calls.close(*top);
  walk.out.guard = walk.out.failures > 0 ? FolderGuard::Failed
                   : walk.changed        ? FolderGuard::Tightened
                                         : FolderGuard::AlreadyTight;
  return walk.out;
}

}  // namespace norvane
