// The narrowing's walk on a tree of its own: the order of its steps (nothing looked at below a
// folder before that folder is locked), links planted between two steps named and never set
// through, a denied step failing without stopping the rest and tried again at the next walk, and
// the outcome told as it is. The same on every system: the tree and its calls are the test's.
#include "norvane-core/files/folderlock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "norvane-core/text/text.h"

namespace norvane {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;
using Kind = FolderLockCalls::Kind;
using Entry = FolderLockCalls::Entry;

struct Node {
  Kind kind = Kind::File;
  bool wide = true;
  bool deny = false;  // its list cannot be set
};

// A tree of entries by full name, the calls in the order they came ("lock /p", "names /p",
// "open /p/a", "reset /p/a"), and steps to take right after a given call (a link planted, a folder
// swapped for one).
struct Tree final : FolderLockCalls {
  std::map<fs::path, Node> nodes;
  std::vector<std::string> calls;
  std::map<std::string, std::function<void()>> then;
  bool keeps_lists = true;  // false: a file system that answers with a list made from its modes
  std::map<Entry, fs::path> held;
  Entry next = 1;

  void add(const fs::path& path, Kind kind, bool wide = true) { nodes[path] = Node{kind, wide, false}; }
  void note(const std::string& what, const fs::path& path) {
    const std::string call = what + " " + path.generic_string();
    calls.push_back(call);
    if (auto step = then.find(call); step != then.end()) step->second();
  }
  bool called(const std::string& call) const { return std::find(calls.begin(), calls.end(), call) != calls.end(); }
  std::ptrdiff_t at(const std::string& call) const {
    return std::find(calls.begin(), calls.end(), call) - calls.begin();
  }
  std::size_t count(const std::string& prefix) const {
    return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.starts_with(prefix); }));
  }
  Entry hold(const fs::path& path) {
    held[next] = path;
    return next++;
  }

  std::expected<Entry, std::string> open_top(const fs::path& folder) override {
    note("open", folder);
    if (!nodes.contains(folder)) return std::unexpected(std::string("No se encuentra la ruta."));
    return hold(folder);
  }
  std::expected<Entry, std::string> open_entry(Entry parent, const fs::path& path) override {
    EXPECT_EQ(held.at(parent), path.parent_path()) << "an entry is opened from its own folder";
    note("open", path);
    if (!nodes.contains(path)) return std::unexpected(std::string("No se encuentra el archivo."));
    return hold(path);
  }
  Kind kind(Entry e) override { return nodes.at(held.at(e)).kind; }
  std::expected<bool, std::string> wide(Entry e) override { return nodes.at(held.at(e)).wide; }
  std::expected<void, std::string> lock_top(Entry e) override {
    note("lock", held.at(e));
    Node& n = nodes.at(held.at(e));
    if (n.deny) return std::unexpected(std::string("Acceso denegado."));
    n.wide = !keeps_lists;
    return {};
  }
  std::expected<void, std::string> reset(Entry e, Kind kind) override {
    note("reset", held.at(e));
    Node& n = nodes.at(held.at(e));
    EXPECT_EQ(kind, n.kind);
    if (n.deny) return std::unexpected(std::string("Acceso denegado."));
    n.wide = !keeps_lists;
    return {};
  }
  std::expected<std::vector<std::string>, std::string> names(Entry e) override {
    const fs::path folder = held.at(e);
    note("names", folder);
    EXPECT_NE(nodes.at(folder).kind, Kind::Link) << "never listed through a link";
    std::vector<std::string> out;
    for (const auto& [path, node] : nodes)
      if (path.parent_path() == folder && path != folder) out.push_back(path_to_utf8(path.filename()));
    return out;
  }
  void close(Entry e) override { held.erase(e); }
};

// The program folder as a first elevated start finds it: every entry open to the player's account
// but one folder (a tight one left from an earlier start, with a file put in since).
void program_tree(Tree& t) {
  t.add("/p", Kind::Folder);
  t.add("/p/config.json", Kind::File);
  t.add("/p/tools", Kind::Folder);
  t.add("/p/tools/presentmon.exe", Kind::File);
  t.add("/p/tools/LibreHardwareMonitor", Kind::Folder);
  t.add("/p/tools/LibreHardwareMonitor/LibreHardwareMonitor.exe", Kind::File);
  t.add("/p/ui", Kind::Folder, false);
  t.add("/p/ui/index.html", Kind::File);
}

TEST(FolderNarrowingWalk, TheTopIsLockedFirstAndEachFolderBeforeItsEntriesAreListed) {
  Tree t;
  program_tree(t);
  const FolderNarrowing first = narrow_folder_tree("/p", t);
  EXPECT_EQ(first.guard, FolderGuard::Tightened) << first.error;
  EXPECT_EQ(first.failures, 0u);
  EXPECT_TRUE(first.links.empty());
  EXPECT_LT(t.at("lock /p"), t.at("names /p"));
  for (const char* folder : {"/p/tools", "/p/tools/LibreHardwareMonitor"})
    EXPECT_LT(t.at(std::string("reset ") + folder), t.at(std::string("names ") + folder)) << folder;
  EXPECT_FALSE(t.called("reset /p/ui")) << "a tight folder keeps its list";
  EXPECT_TRUE(t.called("reset /p/ui/index.html")) << "and what was put in it since is narrowed";
  EXPECT_EQ(t.count("reset "), 6u);
  for (const auto& [path, node] : t.nodes) EXPECT_FALSE(node.wide) << path;

  // The next start judges every entry again and finds nothing to change.
  t.calls.clear();
  const FolderNarrowing again = narrow_folder_tree("/p", t);
  EXPECT_EQ(again.guard, FolderGuard::AlreadyTight);
  EXPECT_EQ(t.count("lock "), 0u);
  EXPECT_EQ(t.count("reset "), 0u);
  EXPECT_EQ(t.count("open "), t.nodes.size()) << "each entry is looked at";
}

// A junction made at any moment lies in a folder that is already locked, or is seen as itself:
// the walk names it and leaves it, never lists or sets anything behind it, and narrows the rest.
TEST(FolderNarrowingWalk, LinksPlantedBetweenTwoStepsAreNamedAndNeverSetThrough) {
  Tree t;
  program_tree(t);
  // Right after the top is locked (and before it is listed): a junction to a folder elsewhere.
  t.then["lock /p"] = [&] {
    t.add("/p/data", Kind::Link);
    t.add("/p/data/system32.dll", Kind::File);  // what lies behind it, as a walk through it would see
  };
  // Between the listing of tools/ and the opening of its entries: a folder swapped for a junction.
  t.then["names /p/tools"] = [&] { t.nodes["/p/tools/LibreHardwareMonitor"].kind = Kind::Link; };
  const FolderNarrowing out = narrow_folder_tree("/p", t);
  EXPECT_EQ(out.guard, FolderGuard::Tightened) << out.error;
  EXPECT_EQ(out.links, (std::vector<fs::path>{"/p/data", "/p/tools/LibreHardwareMonitor"}));
  for (const char* never : {"names /p/data", "open /p/data/system32.dll", "reset /p/data", "reset /p/data/system32.dll",
                            "reset /p/tools/LibreHardwareMonitor", "names /p/tools/LibreHardwareMonitor",
                            "open /p/tools/LibreHardwareMonitor/LibreHardwareMonitor.exe"})
    EXPECT_FALSE(t.called(never)) << never;
  EXPECT_TRUE(t.nodes["/p/data/system32.dll"].wide) << "nothing behind a link is touched";
  for (const char* narrowed : {"/p/config.json", "/p/tools", "/p/tools/presentmon.exe", "/p/ui/index.html"})
    EXPECT_FALSE(t.nodes[narrowed].wide) << narrowed;
}

// A list that cannot be set fails the narrowing (never told as narrowed), the rest is narrowed
// all the same, and the next walk tries that entry again.
TEST(FolderNarrowingWalk, ADeniedResetFailsAndIsTriedAgainAtTheNextWalk) {
  Tree t;
  program_tree(t);
  t.nodes["/p/tools/presentmon.exe"].deny = true;
  const FolderNarrowing first = narrow_folder_tree("/p", t);
  EXPECT_EQ(first.guard, FolderGuard::Failed);
  EXPECT_EQ(first.failures, 1u);
  EXPECT_EQ(first.error, path_to_utf8(fs::path("/p") / "tools" / "presentmon.exe") + ": Acceso denegado.");
  EXPECT_EQ(first.failed, std::vector<fs::path>{fs::path("/p") / "tools" / "presentmon.exe"})
      << "the entry below the top that failed is named, for the start's gate";
  EXPECT_FALSE(t.nodes["/p/tools/LibreHardwareMonitor/LibreHardwareMonitor.exe"].wide) << "the rest is narrowed";

  t.calls.clear();
  EXPECT_EQ(narrow_folder_tree("/p", t).guard, FolderGuard::Failed);
  EXPECT_EQ(t.count("reset "), 1u);
  EXPECT_TRUE(t.called("reset /p/tools/presentmon.exe")) << "tried again";

  t.nodes["/p/tools/presentmon.exe"].deny = false;
  t.calls.clear();
  EXPECT_EQ(narrow_folder_tree("/p", t).guard, FolderGuard::Tightened);
  EXPECT_EQ(t.calls.size(), t.count("open ") + t.count("names ") + 1) << "only that entry is set";
}

TEST(FolderNarrowingWalk, TheTopItself) {
  struct Case {
    const char* name;
    std::function<void(Tree&)> make;
    std::string error;
    std::vector<std::string> never;
  };
  const Case cases[] = {
      {"the top is a junction", [](Tree& t) { t.nodes["/p"].kind = Kind::Link; }, "es un enlace o una unión a otro lugar",
       {"lock /p", "names /p"}},
      {"a file stands at its name", [](Tree& t) { t.nodes["/p"].kind = Kind::File; }, "no es una carpeta", {"lock /p", "names /p"}},
      {"its list cannot be set", [](Tree& t) { t.nodes["/p"].deny = true; }, "Acceso denegado.", {"names /p", "open /p/config.json"}},
      {"missing", [](Tree& t) { t.nodes.clear(); }, "No se encuentra la ruta.", {"lock /p"}},
      {"a file system that keeps no lists", [](Tree& t) { t.keeps_lists = false; },
       "el sistema de archivos no conservó la lista de acceso", {}},
  };
  for (const Case& c : cases) {
    Tree t;
    program_tree(t);
    c.make(t);
    const FolderNarrowing out = narrow_folder_tree("/p", t);
    EXPECT_EQ(out.guard, FolderGuard::Failed) << c.name;
    EXPECT_EQ(out.error, c.error) << c.name;
    for (const std::string& call : c.never) EXPECT_FALSE(t.called(call)) << c.name << ": " << call;
    EXPECT_TRUE(t.held.empty()) << c.name << ": every entry held is closed";
  }
}

}  // namespace
}  // namespace norvane
