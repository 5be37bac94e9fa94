/*
 * Checks how one capture is written to and read from a folder on disk. Each test works in its own
 * scratch folder, calls the writer or the reader, then looks at the result, the files left behind
 * and whether the index callback ran. The writer builds a temporary file and renames it onto the
 * target, and the callback follows only a save that worked, so the index never names a capture
 * that was not stored.
 */
#include "frames/capgz.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "norvane-core/text/pyfmt.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

using norvane::gzip_compress;
using norvane::py_json_dumps;

namespace fs = std::filesystem;
using norvane::testing::ScratchDir;
using norvane::testing::write_file;

// The non-ASCII id tests file names as well as text, and "ft" mixes a fraction, an integer and a
// null so that a change in how any of them is written shows up.
Json sample_record() {
  return Json::parse(R"({"id":"20250101_120000_Ñu","name":"Ñu","ft":[16.667,17,null],"stats":{"fps_avg":60.0}})");
}

TEST(WriteCaptureGz, StoresCompactJsonInGzipAndRunsTheIndexStep) {
  ScratchDir dir;
  const std::string id = "20250101_120000_Ñu";
  std::vector<std::pair<std::string, Json>> index_calls;
  auto saved = write_capture_gz(dir.path(), id, sample_record(),
                                [&](const std::string& i, const Json& r) { index_calls.emplace_back(i, r); });
  ASSERT_TRUE(saved) << saved.error();

  const auto file = dir.path() / norvane::path_from_utf8(id + ".json.gz");
  const auto bytes = norvane::read_file_bytes(file);
  ASSERT_TRUE(bytes);
  // Equal bytes require gzip_compress to be repeatable: a header that held the current time would
  // break this.
  EXPECT_EQ(*bytes, gzip_compress(py_json_dumps(sample_record(), ",", ":")));
  EXPECT_FALSE(fs::exists(dir.path() / norvane::path_from_utf8(id + ".json.gz.tmp")));
  ASSERT_EQ(index_calls.size(), 1u);
  EXPECT_EQ(index_calls[0].first, id);
  EXPECT_EQ(index_calls[0].second, sample_record());

  auto back = read_capture_gz(file);
  ASSERT_TRUE(back);
  // Text is compared because it tells 17 from 17.0, which a comparison by value may treat as
  // equal.
  EXPECT_EQ(py_json_dumps(*back, ",", ":"), py_json_dumps(sample_record(), ",", ":"));
}

TEST(WriteCaptureGz, ReplacesTheOldPlainJsonFile) {
  ScratchDir dir;
  write_file(dir.path() / "old.json", R"({"id":"old"})");
  // These bytes are not gzip, so the read below can succeed only if the file was replaced.
  write_file(dir.path() / "old.json.gz", "stale bytes");
  ASSERT_TRUE(write_capture_gz(dir.path(), "old", Json::parse(R"({"id":"old","v":2})"), nullptr));
  EXPECT_FALSE(fs::exists(dir.path() / "old.json"));
  auto back = read_capture_gz(dir.path() / "old.json.gz");
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)["v"], 2);
}

TEST(WriteCaptureGz, FailedRenameReturnsTheErrorAndKeepsTheTemporaryFile) {
  ScratchDir dir;
  // A folder in the way of the target makes the rename fail.
  fs::create_directories(dir.path() / "x.json.gz" / "inside");
  bool indexed = false;
  auto saved = write_capture_gz(dir.path(), "x", sample_record(),
                                [&](const std::string&, const Json&) { indexed = true; });
  EXPECT_FALSE(saved);
  EXPECT_FALSE(indexed);
  // The writer's own temporary name: "x.json.gz.<pid>-<n>.tmp".
  bool kept = false;
  const auto names = norvane::list_dir_names(dir.path());
  ASSERT_TRUE(names);
  // The dot that ends the prefix keeps the blocking folder "x.json.gz" itself from matching.
  for (const auto& name : *names)
    kept = kept || (name.starts_with("x.json.gz.") && name.ends_with(".tmp"));
  EXPECT_TRUE(kept);
}

TEST(WriteCaptureGz, FailedWriteChangesNothing) {
  ScratchDir dir;
  // A regular file stands where the parent folder should be, so not even the temporary file can be
  // created.
  write_file(dir.path() / "blocked", "a file where the folder should be");
  bool indexed = false;
  auto saved = write_capture_gz(dir.path() / "blocked", "x", sample_record(),
                                [&](const std::string&, const Json&) { indexed = true; });
  EXPECT_FALSE(saved);
  EXPECT_FALSE(indexed);
}

TEST(WriteCaptureGz, RefusesIdsThatLeaveTheFolderOrNameADevice) {
  ScratchDir dir;
  fs::create_directories(dir.path() / "sub");
  for (std::string_view id : {"../x", "a/b", "a\\b", "c:x", "..", "CON", "nul", "com1", "LPT9"}) {
    EXPECT_FALSE(write_capture_gz(dir.path() / "sub", id, sample_record(), nullptr)) << id;
  }
  EXPECT_TRUE(fs::is_empty(dir.path() / "sub"));
  // From "sub", the id "../x" would have landed here, one level up.
  EXPECT_FALSE(fs::exists(dir.path() / "x.json.gz"));
  // Only a whole device name is refused: this id merely starts with "CON".
  EXPECT_TRUE(write_capture_gz(dir.path() / "sub", "console_20250101", sample_record(), nullptr));
}

TEST(ReadCaptureGz, FormsAndFailures) {
  ScratchDir dir;
  const auto& d = dir.path();
  write_file(d / "plain.json", R"({"a":[1,NaN,-Infinity]})");
  write_file(d / "plain.json.gz", R"({"a":1})");
  // The gzip layer is valid here. A lone 0xE9 followed by a quote is broken UTF-8, so the failure
  // comes from the text check.
  write_file(d / "latin1.json.gz", gzip_compress("{\"a\":\"\xe9\"}"));
  write_file(d / "notjson.json.gz", gzip_compress("{\"a\":"));
  write_file(d / "good.json.gz", gzip_compress(R"({"a":[1.5,"x"]})"));

  auto plain = read_capture_gz(d / "plain.json");
  ASSERT_TRUE(plain);
  // NaN and -Infinity are accepted on reading and become null.
  EXPECT_EQ(py_json_dumps(*plain, ",", ":"), R"({"a":[1,null,null]})");
  auto good = read_capture_gz(d / "good.json.gz");
  ASSERT_TRUE(good);
  EXPECT_EQ(py_json_dumps(*good, ",", ":"), R"({"a":[1.5,"x"]})");

  // Plain JSON under a ".gz" name has no gzip header; bytes that are not UTF-8; broken JSON; none.
  EXPECT_FALSE(read_capture_gz(d / "plain.json.gz"));
  EXPECT_FALSE(read_capture_gz(d / "latin1.json.gz"));
  EXPECT_FALSE(read_capture_gz(d / "notjson.json.gz"));
  EXPECT_FALSE(read_capture_gz(d / "missing.json.gz"));
}

}  // namespace
}  // namespace tervalune
