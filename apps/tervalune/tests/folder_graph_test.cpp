// The folders of the program are floors: each includes only folders below it, as its own
// CMakeLists.txt lists them (INCLUDES), and reaches one above only through a registration. The
// build gives a folder's sources only the folders they can reach and, before they compile, stops
// on the two faults its views let through (cmake/folder_includes_check.cmake); these tests hold
// every file, headers included, to its folder's exact list, keep the graph free of folders that
// include each other, and refuse an include that climbs with "..", which the quoted form would
// resolve from the file's own folder, past the build's view.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace TVN_TEST_NS {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

fs::path app_dir() { return fs::path(TERVALUNE_SOURCE_DIR) / "apps" / "tervalune"; }

// The text of a CMake file without its comments (a '#' inside a quoted reason is kept).
std::string without_comments(const std::string& text) {
  std::string out;
  bool quoted = false, comment = false;
  for (char c : text) {
    if (c == '\n') comment = false;
    if (comment) continue;
    if (c == '"') quoted = !quoted;
    if (c == '#' && !quoted) {
      comment = true;
      continue;
    }
    out += c;
  }
  return out;
}

// The words (or quoted texts) of a CMake call's arguments, from `start` to its closing bracket.
std::vector<std::string> call_words(const std::string& text, std::size_t start) {
  std::vector<std::string> words;
  std::size_t i = text.find('(', start) + 1;
  while (i < text.size() && text[i] != ')') {
    if (std::isspace(static_cast<unsigned char>(text[i]))) {
      ++i;
    } else if (text[i] == '"') {
      const std::size_t end = text.find('"', i + 1);
      words.push_back(text.substr(i, end - i + 1));
      i = end + 1;
    } else {
      std::size_t end = i;
      while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) && text[end] != ')') ++end;
      words.push_back(text.substr(i, end - i));
      i = end;
    }
  }
  return words;
}

std::vector<std::string> floors() {
  const std::string text = without_comments(read_text(app_dir() / "CMakeLists.txt"));
  const std::size_t at = text.find("set(TERVALUNE_APP_FOLDERS");
  if (at == std::string::npos) return {};
  auto words = call_words(text, at);
  words.erase(words.begin());  // the variable's name
  return words;
}

// The folders a folder's list names under INCLUDES.
std::set<std::string> folder_list(const std::string& folder) {
  std::set<std::string> includes;
  const std::string text = without_comments(read_text(app_dir() / "src" / folder / "CMakeLists.txt"));
  const std::size_t at = text.find("tervalune_folder_sources(");
  if (at == std::string::npos) return includes;
  std::string mode;
  for (const std::string& w : call_words(text, at)) {
    if (w == "INCLUDES" || w == "ELSEWHERE") {
      mode = w;
    } else if (mode == "INCLUDES") {
      includes.insert(w);
    }
  }
  return includes;
}

// Folder → folder it includes → the files whose include lines make that edge.
using Graph = std::map<std::string, std::map<std::string, std::vector<std::string>>>;

Graph include_graph(const std::vector<std::string>& folders) {
  const std::set<std::string> known(folders.begin(), folders.end());
  Graph graph;
  for (const std::string& folder : folders) {
    for (const auto& entry : fs::directory_iterator(app_dir() / "src" / folder)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".h" && ext != ".cpp") continue;
      std::istringstream lines(read_text(entry.path()));
      std::string line;
      while (std::getline(lines, line)) {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, 10, "#include \"") != 0) continue;
        const std::string target = line.substr(start + 10, line.find('"', start + 10) - start - 10);
        const std::size_t slash = target.find('/');
        if (slash == std::string::npos) continue;
        const std::string reached = target.substr(0, slash);
        if (reached == folder || !known.contains(reached)) continue;
        graph[folder][reached].push_back(entry.path().filename().string() + " → " + target);
      }
    }
  }
  return graph;
}

// The include lines of a source's text whose path climbs a folder with a ".." step, as
// "line: path". Both forms count: each resolves "..", the quoted one from the file's own folder.
std::vector<std::string> climbing_includes(const std::string& text) {
  std::vector<std::string> found;
  std::istringstream lines(text);
  std::string line;
  for (std::size_t number = 1; std::getline(lines, line); ++number) {
    std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] != '#') continue;
    at = line.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos || line.compare(at, 7, "include") != 0) continue;
    const std::size_t open = line.find_first_of("\"<", at + 7);
    if (open == std::string::npos) continue;
    const std::size_t close = line.find(line[open] == '"' ? '"' : '>', open + 1);
    const std::string path = line.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    std::size_t start = 0;
    while (start <= path.size()) {
      const std::size_t end = std::min(path.find_first_of("/\\", start), path.size());
      if (path.compare(start, end - start, "..") == 0) {
        found.push_back(std::to_string(number) + ": " + path);
        break;
      }
      start = end + 1;
    }
  }
  return found;
}

// The line to write in place of `path`, which `file` (a path below `root`) includes climbing with
// "..": the header it finds from the file's own folder, named from the top of the include folder
// that holds it; else the path without its climb where that climbs no higher than where it starts.
// The build's check (cmake/folder_includes_check.cmake) words the same line.
std::string corrected_include(const fs::path& root, const fs::path& file, std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  const fs::path target = (file.parent_path() / path).lexically_normal();
  const std::string inside = fs::path(path).lexically_normal().generic_string();
  const std::string rel = target.lexically_relative(root).generic_string();
  const bool climbs = inside == ".." || inside.starts_with("../");
  if (!fs::exists(target)) {
    if (!climbs) return "#include \"" + inside + "\"";
    return "no header at " + rel + "; name the header from the top of its include folder";
  }
  std::vector<std::string> parts;
  for (const auto& part : fs::path(rel)) parts.push_back(part.string());
  const auto tail = [&](std::size_t from) {
    fs::path out;
    for (std::size_t i = from; i < parts.size(); ++i) out /= parts[i];
    return out.generic_string();
  };
  const bool in_part = parts.size() > 3 && (parts[2] == "src" || parts[2] == "tests" || parts[2] == "bench");
  if (parts.size() > 3 && parts[0] == "libs" && parts[2] == "src") return "#include \"" + parts[1] + "/" + tail(3) + "\"";
  if (in_part && (parts[0] == "apps" || parts[0] == "libs")) return "#include \"" + tail(3) + "\"";
  if (parts.size() > 1 && parts[0] == "fuzz") return "#include \"" + tail(1) + "\"";
  return rel + " is in no include folder; move what it declares into one";
}

TEST(FolderGraph, AClimbingIncludeIsAnsweredWithTheLineToWrite) {
  const fs::path root(TERVALUNE_SOURCE_DIR);
  const struct {
    const char* file;
    const char* path;
    const char* line;
  } cases[] = {
      {"apps/tervalune/src/network/netgame.cpp", "../session/gamesession.h", "#include \"session/gamesession.h\""},
      {"apps/tervalune/src/network/netgame.cpp", "..\\base\\app.h", "#include \"base/app.h\""},
      {"apps/tervalune/src/network/netgame.cpp", "base/../session/gamesession.h", "#include \"session/gamesession.h\""},
      {"apps/tervalune/tests/frames/capgz_test.cpp", "../built_program.h", "#include \"built_program.h\""},
      {"libs/norvane-sys/src/display.cpp", "../../norvane-core/src/json.h", "#include \"norvane-core/json.h\""},
      {"apps/tervalune/src/network/netgame.cpp", "../gone.h",
       "no header at apps/tervalune/src/gone.h; name the header from the top of its include folder"},
  };
  for (const auto& c : cases) EXPECT_EQ(corrected_include(root, root / c.file, c.path), c.line) << c.file << " " << c.path;
}

TEST(FolderGraph, EveryFolderIsAFloorWithItsList) {
  const auto folders = floors();
  ASSERT_GE(folders.size(), 10u);
  for (const auto& entry : fs::directory_iterator(app_dir() / "src")) {
    if (!entry.is_directory()) continue;
    const std::string name = entry.path().filename().string();
    EXPECT_NE(std::find(folders.begin(), folders.end(), name), folders.end())
        << name << "/ is not listed among the floors";
  }
}

// Each file includes only what its folder lists, and each list names only what its files include,
// so the lists read as the folder's real neighbours.
TEST(FolderGraph, TheIncludesMatchEachFoldersList) {
  const auto folders = floors();
  const Graph graph = include_graph(folders);
  for (std::size_t floor = 0; floor < folders.size(); ++floor) {
    const std::string& folder = folders[floor];
    const std::set<std::string> list = folder_list(folder);
    const auto it = graph.find(folder);
    const std::map<std::string, std::vector<std::string>> none;
    const auto& reached = it == graph.end() ? none : it->second;
    for (const auto& [target, files] : reached) {
      EXPECT_TRUE(list.contains(target))
          << folder << "/ includes " << target << "/ (" << files.front() << ") but its list does not name it";
    }
    for (const std::string& target : list)
      EXPECT_TRUE(reached.contains(target)) << folder << "/ lists " << target << "/ under INCLUDES but includes nothing of it";
  }
}

TEST(FolderGraph, NoTwoFoldersIncludeEachOtherAndOnlyAFewReachUp) {
  const auto folders = floors();
  const Graph graph = include_graph(folders);
  std::vector<std::string> mutual, up;
  std::map<std::string, std::size_t> floor_of;
  for (std::size_t i = 0; i < folders.size(); ++i) floor_of[folders[i]] = i;
  for (const auto& [from, targets] : graph) {
    for (const auto& [to, files] : targets) {
      if (from < to && graph.contains(to) && graph.at(to).contains(from)) mutual.push_back(from + " ⇄ " + to);
      if (floor_of[to] > floor_of[from]) up.push_back(from + " → " + to + " (" + files.front() + ")");
    }
  }
  EXPECT_TRUE(mutual.empty()) << ::testing::PrintToString(mutual);
  EXPECT_LE(up.size(), 5u) << ::testing::PrintToString(up);
}

TEST(FolderGraph, AnIncludeThatClimbsWithDotDotIsFound) {
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> found;
  } cases[] = {
      {"a folder above, from the file's own folder", "#include \"../session/gamesession.h\"\n", {"1: ../session/gamesession.h"}},
      {"down and back up", "// one\n  #  include \"base/../session/gamesession.h\"\n", {"2: base/../session/gamesession.h"}},
      {"the angle form", "#include <../session/gamesession.h>\n", {"1: ../session/gamesession.h"}},
      {"a backslash path", "#include \"..\\session\\gamesession.h\"\n", {"1: ..\\session\\gamesession.h"}},
      {"a folder named from the tree's top", "#include \"session/gamesession.h\"\n#include <vector>\n", {}},
      {"dots inside a name", "#include \"base/a..b.h\"\n#include \"./cellcall.h\"\n", {}},
      {"a comment that mentions one", "// #include \"../session/gamesession.h\"\nint x; // include \"../a.h\"\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(climbing_includes(c.text), c.found) << c.name;
}

// Every include of the program's and the libraries' sources, tests and benchmarks names what it
// reaches from the top of an include folder; a ".." would reach a folder above past the build's view of the tree, where
// the folder graph above never sees it.
TEST(FolderGraph, NoIncludeClimbsWithDotDot) {
  const fs::path root(TERVALUNE_SOURCE_DIR);
  std::vector<fs::path> trees;
  for (const char* top : {"apps", "libs"})
    for (const auto& entry : fs::directory_iterator(root / top))
      for (const char* part : {"src", "tests", "bench"})
        if (fs::is_directory(entry.path() / part)) trees.push_back(entry.path() / part);
  if (fs::is_directory(root / "fuzz")) trees.push_back(root / "fuzz");
  ASSERT_GE(trees.size(), 8u);
  std::size_t files = 0;
  for (const fs::path& tree : trees) {
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
      ++files;
      for (const std::string& hit : climbing_includes(read_text(entry.path()))) {
        const std::string path = hit.substr(hit.find(": ") + 2);
        ADD_FAILURE() << fs::relative(entry.path(), root).generic_string() << ":" << hit << " -> "
                      << corrected_include(root, entry.path(), path)
                      << ": an include may not climb with \"..\"; name the header from the top of its include folder, "
                         "which the floors' views and FolderGraph check (README, Layout)";
      }
    }
  }
  EXPECT_GT(files, 100u);
}

}  // namespace TVN_TEST_NS
