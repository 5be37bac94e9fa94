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
#include <regex>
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
  if (parts.size() > 3 && parts[0] == "libs" && parts[2] == "include") return "#include \"" + tail(3) + "\"";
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
      {"libs/norvane-sys/src/display.cpp", "../../norvane-core/include/norvane-core/text/json.h", "#include \"norvane-core/text/json.h\""},
      {"apps/tervalune/src/network/netgame.cpp", "../gone.h",
       "no header at apps/tervalune/src/gone.h; name the header from the top of its include folder"},
  };
  for (const auto& c : cases) EXPECT_EQ(corrected_include(root, root / c.file, c.path), c.line) << c.file << " " << c.path;
}

// ---- Neighbour cells ----
// A bundle of neighbour cells is a struct of src/ with a cell visitor (`visit_cells`); a cell
// carries a call that goes up, so the folder that fills it must sit above every folder that calls
// it (where the struct is declared, and each file that names "Struct.cell" to base/cellcall.h).
// A struct named "…Seams" or "…Views" is a bundle of seams: its caller's own folder fills it and
// tests replace it, so it is no cell and none of this applies.

struct SourceFile {
  std::string folder;
  std::string name;
  std::string text;
};

struct CellBundle {
  std::string name;
  std::string folder;  // where it is declared
  std::vector<std::string> cells;
  std::vector<std::string> accessors;  // the functions that hand it out or take it
};

bool is_seam_bundle(const std::string& name) { return name.ends_with("Seams") || name.ends_with("Views"); }

std::vector<CellBundle> cell_bundles(const std::vector<SourceFile>& files) {
  static const std::regex open_struct(R"(^\s*struct\s+(\w+)\s*(final\s*)?\{)");
  static const std::regex visited(R"re(^\s*f\("(\w+)",)re");
  std::vector<CellBundle> bundles;
  for (const SourceFile& file : files) {
    if (!file.name.ends_with(".h")) continue;
    const std::size_t first = bundles.size();
    std::istringstream lines(file.text);
    std::string line, current;
    std::smatch m;
    while (std::getline(lines, line)) {
      if (std::regex_search(line, m, open_struct)) {
        current = m[1];
      } else if (!current.empty() && std::regex_search(line, m, visited)) {
        if (bundles.empty() || bundles.back().name != current || bundles.back().folder != file.folder)
          bundles.push_back({current, file.folder, {}, {}});
        bundles.back().cells.push_back(m[1]);
      }
    }
    for (std::size_t i = first; i < bundles.size(); ++i) {
      CellBundle& b = bundles[i];
      // `Struct& name();`, `Struct name();` and `void name(Struct …)` after the struct.
      const std::regex gives("\\b" + b.name + R"(\s*&?\s+(\w+)\s*\(\s*\))");
      const std::regex takes(R"((\w+)\s*\(\s*(const\s+)?)" + b.name + "\\b");
      for (const std::regex* r : {&gives, &takes})
        for (std::sregex_iterator it(file.text.begin(), file.text.end(), *r), end; it != end; ++it)
          if ((*it)[1] != "sizeof") b.accessors.push_back((*it)[1]);
    }
  }
  std::erase_if(bundles, [](const CellBundle& b) { return is_seam_bundle(b.name); });
  return bundles;
}

// The names `text` binds to a `type` ("type& n = …", "type n;", "type n{…}").
std::vector<std::string> bound_names(const std::string& text, const std::string& type) {
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  std::vector<std::string> names;
  for (std::size_t at = text.find(type); at != std::string::npos; at = text.find(type, at + 1)) {
    if ((at > 0 && word(text[at - 1])) || (at + type.size() < text.size() && word(text[at + type.size()]))) continue;
    std::size_t i = at + type.size();
    while (i < text.size() && (text[i] == '&' || std::isspace(static_cast<unsigned char>(text[i])))) ++i;
    std::size_t end = i;
    while (end < text.size() && word(text[end])) ++end;
    std::size_t next = end;
    while (next < text.size() && std::isspace(static_cast<unsigned char>(text[next]))) ++next;
    if (end > i && next < text.size() && std::string_view("=;{").find(text[next]) != std::string_view::npos)
      names.push_back(text.substr(i, end - i));
  }
  return names;
}

// Whether `text` assigns `cell` of `holder` ("holder.cell = …", "holder->cell = …").
bool assigns(const std::string& text, const std::string& holder, const std::string& cell) {
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  auto spaces = [&](std::size_t i) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    return i;
  };
  for (std::size_t at = text.find(holder); at != std::string::npos; at = text.find(holder, at + 1)) {
    if (at > 0 && word(text[at - 1]) && word(holder.front())) continue;
    std::size_t i = spaces(at + holder.size());
    if (text.compare(i, 1, ".") == 0) ++i;
    else if (text.compare(i, 2, "->") == 0) i += 2;
    else continue;
    i = spaces(i);
    if (text.compare(i, cell.size(), cell) != 0 || (i + cell.size() < text.size() && word(text[i + cell.size()]))) continue;
    i = spaces(i + cell.size());
    if (text.compare(i, 1, "=") == 0 && text.compare(i + 1, 1, "=") != 0) return true;
  }
  return false;
}

// Each cell whose filler does not sit above all of its callers, or that no source fills, with the
// files that make it so.
std::vector<std::string> cell_floor_faults(const std::vector<SourceFile>& files, const std::vector<std::string>& folders) {
  std::map<std::string, std::size_t> floor_of;
  for (std::size_t i = 0; i < folders.size(); ++i) floor_of[folders[i]] = i;
  std::vector<std::string> faults;
  for (const CellBundle& b : cell_bundles(files)) {
    for (const std::string& cell : b.cells) {
      const std::string full = b.name + "." + cell;
      std::vector<std::pair<std::string, std::string>> callers{{b.folder, "declared there"}}, fillers;
      for (const SourceFile& file : files) {
        if (file.text.find("\"" + full + "\"") != std::string::npos) callers.push_back({file.folder, file.name});
        // A fill builds the whole struct for an accessor that takes it, or assigns the cell
        // through an accessor's result or a name bound to the struct.
        bool fills = file.text.find("(" + b.name + "{") != std::string::npos;
        if (!fills && file.text.find(cell) == std::string::npos) continue;
        for (const std::string& a : b.accessors) fills = fills || assigns(file.text, a + "()", cell);
        for (const std::string& name : bound_names(file.text, b.name)) fills = fills || assigns(file.text, name, cell);
        if (fills) fillers.push_back({file.folder, file.name});
      }
      if (fillers.empty()) faults.push_back(full + ": no source of src/ fills it");
      for (const auto& [filler, filled_in] : fillers)
        for (const auto& [caller, called_in] : callers)
          if (floor_of[filler] <= floor_of[caller])
            faults.push_back(full + ": filled in " + filler + "/" + filled_in + ", called from " + caller + "/ (" +
                             called_in + ")");
    }
  }
  std::sort(faults.begin(), faults.end());
  faults.erase(std::unique(faults.begin(), faults.end()), faults.end());
  return faults;
}

std::vector<SourceFile> app_sources(const std::vector<std::string>& folders) {
  std::vector<SourceFile> files;
  for (const std::string& folder : folders)
    for (const auto& entry : fs::directory_iterator(app_dir() / "src" / folder)) {
      const std::string ext = entry.path().extension().string();
      if (ext == ".h" || ext == ".cpp") files.push_back({folder, entry.path().filename().string(), read_text(entry.path())});
    }
  return files;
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
      for (const char* part : {"include", "src", "tests", "bench"})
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

// The judge of the cells on small sources: the floors are base < api < hardware < optimize.
TEST(FolderGraph, ACellFilledOnItsCallersFloorOrBelowIsFound) {
  const std::vector<std::string> floors = {"base", "api", "hardware", "optimize"};
  const SourceFile bundle{"base", "backend.h",
                          "struct ReviewNeighbours {\n  std::function<void()> build;\n  std::function<int()> score;\n"
                          "  template <class F>\n  void visit_cells(F&& f) const {\n    f(\"build\", build);\n"
                          "    f(\"score\", score);\n  }\n};\nReviewNeighbours& review_neighbours();\n"};
  const SourceFile seams{"optimize", "review.h",
                         "struct ReviewSeams {\n  std::function<int()> score;\n  template <class F>\n"
                         "  void visit_cells(F&& f) const {\n    f(\"score\", score);\n  }\n};\n"};
  const SourceFile up_fill{"optimize", "review.cpp", "void attach() { review_neighbours().build = run; }\n"};
  const SourceFile bound_fill{"hardware", "balance.cpp",
                              "void attach() {\n  ReviewNeighbours& n = review_neighbours();\n  n.score = [] { return 1; };\n}\n"};
  const SourceFile read_above{"optimize", "review.cpp",
                              "void attach() { review_neighbours().build = run; }\n"
                              "int f() { return call_cell_or(\"ReviewNeighbours.score\", review_neighbours().score, 0); }\n"};
  const SourceFile compare_only{"hardware", "balance.cpp",
                                "bool g() { return review_neighbours().score == nullptr; }\n"};
  const struct {
    const char* name;
    std::vector<SourceFile> files;
    std::vector<std::string> faults;
  } cases[] = {
      {"both filled from above their caller", {bundle, up_fill, bound_fill}, {}},
      {"a cell called from above its filler",
       {bundle, bound_fill, read_above},
       {"ReviewNeighbours.score: filled in hardware/balance.cpp, called from optimize/ (review.cpp)"}},
      {"a cell filled on the floor that declares it",
       {bundle, up_fill, {"base", "backend.cpp", "void attach() { review_neighbours().score = [] { return 2; }; }\n"}},
       {"ReviewNeighbours.score: filled in base/backend.cpp, called from base/ (declared there)"}},
      {"a comparison fills nothing",
       {bundle, up_fill, compare_only},
       {"ReviewNeighbours.score: no source of src/ fills it"}},
      {"a seam bundle is filled by its caller's own folder",
       {bundle, up_fill, bound_fill, seams, {"optimize", "review.cpp", "void set() { review_seams().score = f; }\n"}},
       {}},
  };
  for (const auto& c : cases) EXPECT_EQ(cell_floor_faults(c.files, floors), c.faults) << c.name;
}

// A cell carries a call that goes up: a folder that can include the one that fills a cell calls
// that folder's function directly (README, Layout).
TEST(FolderGraph, EveryNeighbourCellIsFilledAboveItsCallers) {
  const auto folders = floors();
  const auto files = app_sources(folders);
  const auto bundles = cell_bundles(files);
  EXPECT_GE(bundles.size(), 8u) << "the bundles of cells are found";
  const std::vector<std::string> faults = cell_floor_faults(files, folders);
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults:\n" << [&] {
    std::string all;
    for (const std::string& f : faults) all += "  " + f + "\n";
    return all;
  }();
}

}  // namespace TVN_TEST_NS
