// The canonical manifest text and display texts (against Python's json.dumps and repr on Linux),
// and the package reader: archives made here byte by byte for every rule and error, and packages
// made by Python's zipfile and by the zip tool (Linux).
#include "lib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "hex_support.h"
#include "test_support.h"
#include "text.h"
#include "zip.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using testing::hex_of;
using testing::ScratchDir;
using testing::write_file;

// ---- Canonical JSON text ----

Json parse(std::string_view text) {
  auto v = parse_json_text(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Json();
}

TEST(CanonicalJson, Examples) {
  Json manifest = Json::object();
  manifest["version"] = "2.4.0";
  manifest["app"] = "tervalune";
  manifest["size"] = 1048576;
  EXPECT_EQ(canonical_json_dump(manifest), R"({"app":"tervalune","size":1048576,"version":"2.4.0"})");

  struct Case { const char* name; std::string json; std::string canonical; };
  const Case cases[] = {
      {"keys by code point", R"({"b":1,"a":2,"A":3,"é":4,"aa":5})", R"({"A":3,"a":2,"aa":5,"b":1,"é":4})"},
      {"nested containers", R"([{},[]])", "[{},[]]"},
      {"sorted at every level", R"({"z":{"y":[{"b":1,"a":2}],"x":null},"a":true})",
       R"({"a":true,"z":{"x":null,"y":[{"a":2,"b":1}]}})"},
      {"code points, not UTF-16 units", "{\"\xf0\x9f\x98\x80\":1,\"\xef\xbf\xbf\":2}", "{\"\xef\xbf\xbf\":2,\"\xf0\x9f\x98\x80\":1}"},
      {"negative integer", "-5", "-5"},
      {"largest unsigned", "18446744073709551615", "18446744073709551615"},
      {"zero", "0", "0"},
      {"float one", "1.0", "1.0"},
      {"exponent literal is a double", "1e2", "100.0"},
      {"false", "false", "false"},
  };
  for (const Case& c : cases) EXPECT_EQ(canonical_json_dump(parse(c.json)), c.canonical) << c.name;

  const Json text = std::string("\t\"\x01\x7f\xc3\xa9/");
  EXPECT_EQ(canonical_json_dump(text), std::string("\"\\t\\\"\\u0001\x7f\xc3\xa9/\""));
  std::string out = "x";
  json_dump_string(std::string("\b\f\n\r\\\x1f", 6), out);
  EXPECT_EQ(out, R"(x"\b\f\n\r\\\u001f")");
}

TEST(CanonicalJson, FloatTexts) {
  struct Case { double value; const char* text; };
  const Case cases[] = {
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {123456789012345678.0, "1.2345678901234568e+17"},
      {100.0, "100.0"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {-0.00001, "-1e-05"},
      {0.00000015, "1.5e-07"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e100, "1e+100"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
  };
  for (const Case& c : cases) EXPECT_EQ(py_float_text(c.value), c.text) << c.text;
}

TEST(CanonicalJson, DisplayTexts) {
  struct Case { std::string json; const char* text; };
  const Case cases[] = {
      {R"("2.4.0")", "2.4.0"}, {"2.4", "2.4"},      {"3", "3"},        {"null", "None"},
      {"true", "True"},        {"false", "False"}, {R"([1,"a"])", R"([1,"a"])"},
      {R"({"b":1,"a":2})", R"({"b":1,"a":2})"},    {"1e2", "100.0"},  {"-7", "-7"},
  };
  for (const Case& c : cases) EXPECT_EQ(py_str_of_value(parse(c.json)), c.text) << c.json;
}

std::string utf8_of(char32_t cp) {
  std::u16string wide;
  if (cp < 0x10000) {
    wide += static_cast<char16_t>(cp);
  } else {
    wide += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
    wide += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
  }
  return from_wide(wide);
}

struct DocGenerator {
  std::mt19937_64 rng{31337};

  std::string text() {
    std::string s;
    const int n = static_cast<int>(rng() % 8);
    for (int i = 0; i < n; ++i) {
      switch (rng() % 6) {
        case 0: s += static_cast<char>(rng() % 0x20); break;                      // controls
        case 1: s += "\"\\/\x7f"[rng() % 4]; break;
        case 2: s += static_cast<char>('A' + rng() % 58); break;
        case 3: s += utf8_of(0x80 + static_cast<char32_t>(rng() % 0x780)); break;
        case 4: {
          char32_t cp = 0x800 + static_cast<char32_t>(rng() % 0xF7FF);
          if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFF;
          s += utf8_of(cp);
          break;
        }
        default: s += utf8_of(0x10000 + static_cast<char32_t>(rng() % 0xFFFFF)); break;
      }
    }
    return s;
  }

  double number() {
    switch (rng() % 5) {
      case 0: return std::bit_cast<double>(rng() & 0x7FEFFFFFFFFFFFFFULL) * (rng() % 2 ? 1 : -1);
      case 1: return static_cast<double>(static_cast<std::int64_t>(rng() % 2000000) - 1000000) / 1000.0;
      case 2: return std::pow(10.0, static_cast<double>(static_cast<int>(rng() % 50) - 25));
      case 3: return static_cast<double>(rng() % 100000000000000000ULL);
      default: return (rng() % 2 ? 1 : -1) * static_cast<double>(rng() % 100) * 1e-5;
    }
  }

  Json value(int depth) {
    switch (rng() % (depth > 3 ? 7 : 9)) {
      case 0: return nullptr;
      case 1: return rng() % 2 == 0;
      case 2: return static_cast<std::int64_t>(rng()) >> (rng() % 64);
      case 3: return rng();
      case 4: return number();
      case 5:
      case 6: return text();
      case 7: {
        Json a = Json::array();
        for (int i = static_cast<int>(rng() % 5); i > 0; --i) a.push_back(value(depth + 1));
        return a;
      }
      default: {
        Json o = Json::object();
        for (int i = static_cast<int>(rng() % 6); i > 0; --i) o[text()] = value(depth + 1);
        return o;
      }
    }
  }
};

// Generated documents through json.dumps(sort_keys=True, separators=(",", ":"), ensure_ascii=False).
TEST(CanonicalJson, AgreesWithPythonJsonDumps) {
#ifdef _WIN32
  GTEST_SKIP() << "python3 is the oracle on Linux only";
#else
  DocGenerator gen;
  std::vector<Json> docs;
  for (int i = 0; i < 400; ++i) docs.push_back(gen.value(0));
  std::vector<double> floats;
  for (int i = 0; i < 2000; ++i) floats.push_back(gen.number());
  for (int e = -30; e <= 30; ++e) floats.push_back(std::pow(10.0, e));
  floats.push_back(std::nextafter(1e16, 0.0));
  floats.push_back(std::nextafter(1e-4, 0.0));
  floats.push_back(std::numeric_limits<double>::max());
  floats.push_back(std::numeric_limits<double>::min());

  std::ostringstream program;
  program << "import json, struct, sys\n"
          << "docs = [\n";
  for (const Json& d : docs) program << "'" << hex_of(dump_compact(d)) << "',\n";
  program << "]\nfloats = [\n";
  for (double f : floats) program << "'" << hex_of(std::string(reinterpret_cast<const char*>(&f), 8)) << "',\n";
  program << "]\n"
          << "out = sys.stdout.buffer\n"
          << "for d in docs:\n"
          << "    v = json.loads(bytes.fromhex(d).decode('utf-8'))\n"
          << "    out.write(json.dumps(v, sort_keys=True, separators=(',', ':'), ensure_ascii=False).encode('utf-8').hex().encode() + b'\\n')\n"
          << "for f in floats:\n"
          << "    out.write(repr(struct.unpack('<d', bytes.fromhex(f))[0]).encode() + b'\\n')\n";
  const auto answer = testing::run_python(program.str());
  ASSERT_TRUE(answer);
  std::istringstream lines(*answer);
  std::string line;
  for (const Json& d : docs) {
    std::getline(lines, line);
    EXPECT_EQ(hex_of(canonical_json_dump(d)), line) << dump_compact(d);
  }
  for (double f : floats) {
    std::getline(lines, line);
    EXPECT_EQ(py_float_text(f), line);
  }
#endif
}

// ---- Package reader ----

struct TestEntry {
  std::string name;
  std::string content;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::optional<std::string> data = std::nullopt;  // the stored bytes when they are not the content
  std::optional<std::uint32_t> crc = std::nullopt;
  std::optional<std::uint32_t> csize = std::nullopt, usize = std::nullopt, local_offset = std::nullopt;
};

struct TestArchive {
  std::vector<TestEntry> entries;
  std::string comment = "";
  std::optional<std::uint16_t> count = std::nullopt;
  std::optional<std::uint32_t> cd_offset = std::nullopt;
};

void put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// A zip archive written field by field, so that each test can bend one field.
std::string build_zip(const TestArchive& a) {
  std::string out, central;
  for (const TestEntry& e : a.entries) {
    const std::string data = e.data.value_or(e.content);
    const std::uint32_t crc = e.crc.value_or(crc32(e.content));
    const std::uint32_t offset = e.local_offset.value_or(static_cast<std::uint32_t>(out.size()));
    const std::uint32_t csize = e.csize.value_or(static_cast<std::uint32_t>(data.size()));
    const std::uint32_t usize = e.usize.value_or(static_cast<std::uint32_t>(e.content.size()));
    put32(out, 0x04034b50);
    put16(out, 20); put16(out, e.flags); put16(out, e.method); put16(out, 0); put16(out, 0x21);
    put32(out, crc); put32(out, static_cast<std::uint32_t>(data.size())); put32(out, static_cast<std::uint32_t>(e.content.size()));
    put16(out, static_cast<std::uint32_t>(e.name.size())); put16(out, 4);
    out += e.name;
    out += "XYZW";  // a local extra field, skipped by its length
    out += data;

    put32(central, 0x02014b50);
    put16(central, 20); put16(central, 20); put16(central, e.flags); put16(central, e.method);
    put16(central, 0); put16(central, 0x21);
    put32(central, crc); put32(central, csize); put32(central, usize);
    put16(central, static_cast<std::uint32_t>(e.name.size())); put16(central, 2); put16(central, 3);
    put16(central, 0); put16(central, 0); put32(central, 0); put32(central, offset);
    central += e.name;
    central += "ex";
    central += "cmt";
  }
  const std::uint32_t cd_offset = a.cd_offset.value_or(static_cast<std::uint32_t>(out.size()));
  out += central;
  const std::uint16_t count = a.count.value_or(static_cast<std::uint16_t>(a.entries.size()));
  put32(out, 0x06054b50);
  put16(out, 0); put16(out, 0); put16(out, count); put16(out, count);
  put32(out, static_cast<std::uint32_t>(central.size())); put32(out, cd_offset);
  put16(out, static_cast<std::uint32_t>(a.comment.size()));
  out += a.comment;
  return out;
}

// A deflate stream of one stored block, so method 8 can be tested without an encoder.
std::string stored_deflate(std::string_view content) {
  std::string s = "\x01";
  put16(s, static_cast<std::uint32_t>(content.size()));
  put16(s, static_cast<std::uint32_t>(content.size()) ^ 0xFFFF);
  s += content;
  return s;
}

// Every regular file below `root`, by relative path with slashes, with its content.
std::map<std::string, std::string> tree_files(const fs::path& root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::string rel = path_to_utf8(fs::relative(e.path(), root));
    std::replace(rel.begin(), rel.end(), '\\', '/');
    files[rel] = read_file_bytes(e.path()).value_or("<unreadable>");
  }
  return files;
}

struct Extraction {
  std::expected<std::size_t, std::string> result;
  std::map<std::string, std::string> files;
};

Extraction extract_bytes(const std::string& archive, bool with_old_content = false) {
  ScratchDir dir;
  write_file(dir.path() / "pkg.zip", archive);
  const fs::path dest = dir.path() / "nuevo";
  if (with_old_content) write_file(dest / "old.txt", "old");
  Extraction x{zip_extract(dir.path() / "pkg.zip", dest), {}};
  x.files = tree_files(dest);
  return x;
}

std::string result_text(const std::expected<std::size_t, std::string>& r) {
  return r ? "ok:" + std::to_string(*r) : r.error();
}

TEST(ZipExtract, WritesTheFilesToInstall) {
  TestArchive a;
  a.entries = {
      {.name = "Tervalune/", .content = ""},
      {.name = "Tervalune/tervalune.exe", .content = "MZ program"},
      {.name = "Tervalune/ui/index.html", .content = "<html>", .method = 8, .data = stored_deflate("<html>")},
      {.name = "Tervalune/tools/x.exe", .content = "tool"},
      {.name = "Tervalune/Data/y.json", .content = "{}"},
      {.name = "Tervalune/sub/tools/z.txt", .content = "kept"},
      {.name = "Tervalune\\app.exe", .content = "backslash"},
      {.name = "Other/readme.txt", .content = "outside"},
      {.name = "tervalune/x.exe", .content = "other case"},
      {.name = "Tervalune/empty.txt", .content = ""},
      {.name = "Tervalune/dup.txt", .content = "first"},
      {.name = "Tervalune/dup.txt", .content = "second"},
      {.name = std::string("Tervalune/cut.txt\0junk", 22), .content = "cut"},
      {.name = "Tervalune/caf\x82.txt", .content = "cp437"},
      {.name = "Tervalune/ni\xc3\xb1o.txt", .content = "utf8", .flags = 0x800},
  };
  const Extraction x = extract_bytes(build_zip(a), true);
  EXPECT_EQ(result_text(x.result), "ok:10");
  const std::map<std::string, std::string> expected = {
      {"tervalune.exe", "MZ program"}, {"ui/index.html", "<html>"}, {"sub/tools/z.txt", "kept"},
      {"app.exe", "backslash"},        {"empty.txt", ""},           {"dup.txt", "second"},
      {"cut.txt", "cut"},              {"café.txt", "cp437"},       {"niño.txt", "utf8"},
  };
  EXPECT_EQ(x.files, expected);  // the old content is gone, the skipped entries never written
}

TEST(ZipExtract, RefusesUnsafePathsBeforeWritingAnything) {
  const char* names[] = {"Tervalune/../x", "Tervalune/a/./b", "Tervalune/c:/x", "Tervalune//x",
                         "Tervalune/tools/../../x", "Tervalune/CON", "Tervalune/sub/nul.txt",
                         "Tervalune/com1.log", "Tervalune/x.", "Tervalune/.. /x"};
  for (const char* name : names) {
    TestArchive a;
    a.entries = {{.name = "Tervalune/good.txt", .content = "good"}, {.name = name, .content = "bad"}};
    const Extraction x = extract_bytes(build_zip(a), true);
    EXPECT_EQ(result_text(x.result), std::string("ruta no permitida en el paquete: ") + name);
    const std::map<std::string, std::string> untouched = {{"old.txt", "old"}};
    EXPECT_EQ(x.files, untouched) << name;
  }
  // Names that only look alike are fine.
  TestArchive a;
  a.entries = {{.name = "Tervalune/console.txt", .content = "1"}, {.name = "Tervalune/a..b/com10", .content = "2"},
               {.name = "Tervalune/x//y.txt", .content = "3"}};
  EXPECT_EQ(result_text(extract_bytes(build_zip(a)).result), "ok:3");
}

TEST(ZipExtract, PackageWithoutTheTopFolder) {
  const std::string message = "el paquete no trae la carpeta Tervalune";
  TestArchive other_case;
  other_case.entries = {{.name = "tervalune/x.exe", .content = "x"}};
  TestArchive only_dirs;
  only_dirs.entries = {{.name = "Tervalune/", .content = ""}, {.name = "Tervalune/ui/", .content = ""},
                       {.name = std::string("Tervalune/d/\0x", 14), .content = ""}};
  TestArchive only_skipped;
  only_skipped.entries = {{.name = "Tervalune/TOOLS/a.exe", .content = "a"}};
  TestArchive no_entries;
  for (const TestArchive* a : {&other_case, &only_dirs, &only_skipped, &no_entries}) {
    const Extraction x = extract_bytes(build_zip(*a), true);
    EXPECT_EQ(result_text(x.result), message);
    EXPECT_EQ(x.files.count("old.txt"), 1u);
  }
}

TEST(ZipExtract, ArchiveFormatErrors) {
  const std::string one = build_zip({.entries = {{.name = "Tervalune/a.txt", .content = "abc"}}});
  const auto with_entry = [](TestEntry e) { return build_zip({.entries = {std::move(e)}}); };
  const auto reshape = [&](std::function<void(TestArchive&)> f) {
    TestArchive a{.entries = {{.name = "Tervalune/a.txt", .content = "abc"}}};
    f(a);
    return build_zip(a);
  };
  struct Case { const char* name; std::string archive; std::string result; };
  const Case cases[] = {
      {"valid", one, "ok:1"},
      {"shorter than the end record", "PK\x05\x06", "File is not a zip file"},
      {"no end record", std::string(500, 'x'), "File is not a zip file"},
      {"longest comment", reshape([](TestArchive& a) { a.comment = std::string(65535, 'c'); }), "ok:1"},
      {"end record behind 65,535 trailing bytes", one + std::string(65535, 't'), "ok:1"},
      {"end record behind 65,536 trailing bytes", one + std::string(65536, 't'), "File is not a zip file"},
      {"data in front of the archive", std::string(1000, 's') + one, "ok:1"},
      {"directory offset past its place", reshape([](TestArchive& a) { a.cd_offset = 5000; }), "File is not a zip file"},
      {"entry count marker", reshape([](TestArchive& a) { a.count = 0xFFFF; }), "zip64 no soportado"},
      {"directory offset marker", reshape([](TestArchive& a) { a.cd_offset = 0xFFFFFFFF; }), "zip64 no soportado"},
      {"compressed size marker", reshape([](TestArchive& a) { a.entries[0].csize = 0xFFFFFFFF; }), "zip64 no soportado"},
      {"uncompressed size marker", reshape([](TestArchive& a) { a.entries[0].usize = 0xFFFFFFFF; }), "zip64 no soportado"},
      {"local offset marker", reshape([](TestArchive& a) { a.entries[0].local_offset = 0xFFFFFFFF; }), "zip64 no soportado"},
      {"more entries stated than present", reshape([](TestArchive& a) { a.count = 2; }), "Bad magic number for central directory"},
      {"local header missing", reshape([](TestArchive& a) { a.entries[0].local_offset = 3; }), "Bad magic number for file header"},
      {"local header past the end", reshape([](TestArchive& a) { a.entries[0].local_offset = 4000; }), "Bad magic number for file header"},
      {"data past the end", reshape([](TestArchive& a) { a.entries[0].csize = 4000; }), "File is not a zip file"},
      {"encrypted stored entry", with_entry({.name = "Tervalune/a.txt", .content = "abc", .flags = 1}),
       "File 'Tervalune/a.txt' is encrypted, password required for extraction"},
      {"method 12", with_entry({.name = "Tervalune/a.txt", .content = "abc", .method = 12}), "compression type 12"},
      {"bad CRC-32", with_entry({.name = "Tervalune/a.txt", .content = "abc", .crc = 1}), "Bad CRC-32 for file 'Tervalune/a.txt'"},
      {"damaged deflate data", with_entry({.name = "Tervalune/a.txt", .content = "abc", .method = 8, .data = "\x07"}),
       "Error -3 while decompressing data: invalid block type"},
      {"zero-length stored file", with_entry({.name = "Tervalune/e", .content = "", .crc = 0}), "ok:1"},
  };
  for (const Case& c : cases) EXPECT_EQ(result_text(extract_bytes(c.archive).result), c.result) << c.name;
}

TEST(ZipExtract, SystemErrors) {
  ScratchDir dir;
  const auto missing = zip_extract(dir.path() / "missing.zip", dir.path() / "nuevo");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().ends_with(" (os error 2)")) << missing.error();

  // A file and a folder of the same name: the folder cannot be created.
  TestArchive a;
  a.entries = {{.name = "Tervalune/a", .content = "file"}, {.name = "Tervalune/a/b", .content = "inside"}};
  const Extraction x = extract_bytes(build_zip(a));
  ASSERT_FALSE(x.result);
  EXPECT_NE(x.result.error().find(" (os error "), std::string::npos) << x.result.error();
  EXPECT_EQ(x.files.at("a"), "file");  // what was written before the error stays for the caller
}

TEST(ZipExtract, EntryPathTurnsBackslashes) {
  EXPECT_EQ(zip_entry_path("Tervalune\\ui\\a.html"), "Tervalune/ui/a.html");
  EXPECT_EQ(zip_entry_path("plain/name"), "plain/name");
}

// Packages made by Python's zipfile (stored and deflated) and by the zip tool extract byte-exact.
TEST(ZipExtract, PackagesFromPythonAndTheZipTool) {
#ifdef _WIN32
  GTEST_SKIP() << "python3 and the zip tool are the oracles on Linux only";
#else
  ScratchDir dir;
  std::mt19937_64 rng(77);
  const auto random_text = [&](std::size_t n, bool compressible) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = compressible ? "tervalune \n{}:,0123"[rng() % 20] : static_cast<char>(rng());
    return s;
  };
  const std::map<std::string, std::string> installed = {
      {"tervalune.exe", random_text(200000, false)},
      {"ui/index.html", random_text(50000, true)},
      {"ui/empty.txt", ""},
      {"scripts/a b.ps1", random_text(3000, true)},
      {"docs/tools/readme.txt", random_text(100, true)},
      {"big.bin", random_text(1500000, true) + random_text(100000, false)},
  };
  const std::map<std::string, std::string> skipped = {{"tools/helper.exe", "tool"}, {"data/state.json", "{}"},
                                                     {"Data/other.json", "[]"}};
  const fs::path src = dir.path() / "src";
  for (const auto& [rel, content] : installed) write_file(src / "Tervalune" / rel, content);
  for (const auto& [rel, content] : skipped) write_file(src / "Tervalune" / rel, content);
  write_file(src / "Outside" / "ignored.txt", "outside");

  std::ostringstream py;
  py << "import os, subprocess, zipfile\n"
     << "src = " << "bytes.fromhex('" << hex_of(path_to_utf8(src)) << "').decode()\n"
     << "out = " << "bytes.fromhex('" << hex_of(path_to_utf8(dir.path())) << "').decode()\n"
     << "files = []\n"
     << "for root, dirs, names in os.walk(src):\n"
     << "    dirs.sort()\n"
     << "    for n in sorted(names):\n"
     << "        files.append(os.path.relpath(os.path.join(root, n), src))\n"
     << "for name, method, level in [('py_stored', zipfile.ZIP_STORED, None), ('py_fast', zipfile.ZIP_DEFLATED, 1),\n"
     << "                            ('py_best', zipfile.ZIP_DEFLATED, 9)]:\n"
     << "    with zipfile.ZipFile(os.path.join(out, name + '.zip'), 'w', method, compresslevel=level) as z:\n"
     << "        z.writestr('Tervalune/', '')\n"
     << "        for f in files:\n"
     << "            z.write(os.path.join(src, f), f)\n"
     << "        z.writestr('Tervalune/ui/canci\\u00f3n.txt', 'acentos \\u00e1\\u00e9')\n"
     << "for name, level in [('zip_0', '-0'), ('zip_6', '-6'), ('zip_9', '-9')]:\n"
     << "    subprocess.run(['zip', '-q', '-r', '-X', level, os.path.join(out, name + '.zip'), 'Tervalune', 'Outside'],\n"
     << "                   cwd=src, check=True)\n"
     << "print('done')\n";
  const auto answer = testing::run_python(py.str());
  ASSERT_TRUE(answer && answer->starts_with("done"));

  for (const char* name : {"py_stored", "py_fast", "py_best", "zip_0", "zip_6", "zip_9"}) {
    const fs::path dest = dir.path() / (std::string(name) + "_out");
    const auto r = zip_extract(dir.path() / (std::string(name) + ".zip"), dest);
    std::map<std::string, std::string> expected = installed;
    if (std::string(name).starts_with("py")) expected["ui/canción.txt"] = "acentos áé";
    ASSERT_TRUE(r) << name << ": " << r.error();
    EXPECT_EQ(*r, expected.size()) << name;
    const auto got = tree_files(dest);
    EXPECT_EQ(got.size(), expected.size()) << name;
    for (const auto& [rel, content] : expected) {
      ASSERT_TRUE(got.count(rel)) << name << " lacks " << rel;
      EXPECT_TRUE(got.at(rel) == content) << name << " differs in " << rel;
    }
  }
#endif
}

}  // namespace
}  // namespace norvane
