// The capture library: ids from clients, the folder listing, the index text and its entries, and
// the size trim after a new capture.
#include "caplib.h"

#include <gtest/gtest.h>

#include "capgz.h"
#include "datadir.h"
#include "recorder.h"
#include "test_support.h"

namespace tervalune {
namespace {

using norvane::testing::write_file;

// A recorder over a scratch folder, with a way to add captures. dir is declared before rec because
// members are initialized in that order and rec needs its path.
struct Lib {
  norvane::testing::ScratchDir dir;
  RecorderHandle rec = recorder_new(dir.path(), 300);
  void capture(const std::string& id, std::size_t bytes = 100) {
    Json r = Json{{"id", id}, {"name", id}, {"pad", std::string(bytes, 'x')}};
    // The callback puts the entry into the index as the file is written, so folder and index agree
    // from the start. A failed ASSERT_TRUE here leaves only this helper, not the calling test.
    ASSERT_TRUE(write_capture_gz(rec->folder, id, r, [this](const std::string& k, const Json& v) {
                  update_capture_index(*rec, k, v);
                }).has_value());
  }
};

TEST(CaptureLibrary, ClientIdsAndDeviceNames) {
  EXPECT_EQ(sanitize_capture_id("..\\x"), "x");
  EXPECT_EQ(sanitize_capture_id("año_2-ü!"), "año_2-ü");
  // Windows device names match in either case, and the superscript two counts as the digit in
  // LPT2. An empty id is refused along with them.
  for (const char* id : {"NUL", "con", "Com1", "LPT\u00b2", "aux", ""}) EXPECT_TRUE(capture_id_is_device(id)) << id;
  for (const char* id : {"NULL", "COM", "COM10", "20250101_120000"}) EXPECT_FALSE(capture_id_is_device(id)) << id;
}

TEST(CaptureLibrary, ScanPrefersGzipAndSkipsDevices) {
  Lib l;
  const auto& f = l.rec->folder;
  // b exists in both forms and the gzip file wins, even though its content is a bare x.
  write_file(f / "b.json", "{}");
  write_file(f / "b.json.gz", "x");
  write_file(f / "a.json", "{}");
  write_file(f / "NUL.json.gz", "x");
  write_file(f / "indice.json", "{}");
  write_file(f / "c.txt", "x");
  const auto files = scan_capture_files(f);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files.at("a").filename(), "a.json");
  EXPECT_EQ(files.at("b").filename(), "b.json.gz");
}

TEST(CaptureLibrary, IndexEntryAndRemoval) {
  // The entry's cap is the lowest limit above zero: 0 is passed over, 60 beats 144, and the equal
  // 60.0 does not replace the earlier 60. A render scale of 0 is reported as 100, and events
  // become their count, 2.
  const Json record = Json::parse(R"({"id":"x","name":"n","date":"d","duration":60.0,
    "stats":{"fps_avg":100.5,"frames":12,"gpu_bound_pct":80.0},"events":[1,2],
    "context":{"cpu":"c","gpu":"g","display":{"w":2560,"h":1440},"render":{"scale":0},"fps_caps":{"a":0,"b":144,"c":60,"d":60.0}}})");
  EXPECT_EQ(capture_index_entry(record).dump(),
            R"({"id":"x","name":"n","date":"d","duration":60.0,"fps_avg":100.5,"fps_low1":null,"fps_low01":null,)"
            R"("frames":12,"events":2,"cal":{"cpu":"c","gpu":"g","w":2560,"h":1440,"scale":100,"gpu_bound":80.0,"cap":60}})");
  EXPECT_EQ(capture_index_entry(Json::object()).dump(),
            R"({"id":null,"name":null,"date":null,"duration":null,"fps_avg":null,"fps_low1":null,"fps_low01":null,"frames":0,"events":0})");
  Json index = Json::parse(R"({"a":1,"b":2,"c":3,"d":4})");
  remove_index_entry(index, "b");
  // The last entry moves into the freed slot, so d takes the place of b instead of c moving up.
  EXPECT_EQ(index.dump(), R"({"a":1,"d":4,"c":3})");
  remove_index_entry(index, "c");
  EXPECT_EQ(index.dump(), R"({"a":1,"d":4})");
}

TEST(CaptureLibrary, IndexTextIsPythonDefaultDump) {
  Lib l;
  l.capture("20250101_120000_Ñu");
  const auto text = norvane::read_file_bytes(l.rec->index_path);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("Ñu"), std::string::npos);  // non-ASCII kept as UTF-8
  // Python parses the index and dumps it again, so a difference in spacing or escaping makes the
  // texts unequal. The comparison is skipped when run_python gives no result.
  auto py = norvane::testing::run_python("import json\ni=open(r'" + l.rec->index_path.string() +
                                         "',encoding='utf-8').read()\nprint(i==json.dumps(json.loads(i),ensure_ascii=False))\n");
  if (py) EXPECT_EQ(*py, "True\n");
}

TEST(CaptureLibrary, ListingNewestFirstAndPlainJsonConverted) {
  Lib l;
  l.capture("20250101_235959");
  l.capture("20250102_090000");
  Json odd = Json{{"id", nullptr}, {"name", "x"}};
  write_file(l.rec->folder / "zz.json", odd.dump());
  Json list = list_captures(*l.rec);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], "20250102_090000");
  EXPECT_EQ(list[1]["id"], "20250101_235959");
  EXPECT_EQ(list[2]["id"], nullptr);

  // Twelve frame times of 10, one of them raised to 25, make up a capture with version 5
  // statistics. Loading computes them again, hence version 6 and ft_max 25, and replaces the plain
  // JSON file with a gzip one.
  std::vector<int> ft(12, 10);
  ft[4] = 25;
  const Json old = Json{{"id", "20240101_000000"}, {"stats", {{"version", 5}}}, {"ft", ft}};
  write_file(l.rec->folder / "20240101_000000.json", old.dump());
  auto loaded = load_capture(*l.rec, "20240101_000000");
  ASSERT_TRUE(loaded);
  EXPECT_EQ((*loaded)["stats"]["version"], 6);
  EXPECT_EQ((*loaded)["stats"]["ft_max"].dump(), "25");
  EXPECT_FALSE(std::filesystem::exists(l.rec->folder / "20240101_000000.json"));
  EXPECT_TRUE(std::filesystem::exists(l.rec->folder / "20240101_000000.json.gz"));
  // Four captures exist by now; deleting one behind the index leaves three, and listing also drops
  // its stale index entry.
  std::filesystem::remove(l.rec->folder / "20250101_235959.json.gz");
  list = list_captures(*l.rec);
  EXPECT_EQ(list.size(), 3u);
  EXPECT_FALSE(load_capture_index(l.rec->index_path).contains("20250101_235959"));

  // The file is really there, so the refusal comes from the name, in either case.
  write_file(l.rec->folder / "NUL.json", old.dump());
  EXPECT_FALSE(load_capture(*l.rec, "NUL"));
  EXPECT_FALSE(load_capture(*l.rec, "nul"));
}

TEST(CaptureLibrary, SizeTrimKeepsTheNewestAndTheMinimum) {
  Lib l;
  // A limit of 0 MB is exceeded by anything stored, so the minimum count alone stops the trim.
  l.rec->max_mb = 0;
  for (const char* id : {"20250101_000001", "20250101_000002", "20250101_000003", "20250101_000004", "20250101_000005"})
    l.capture(id);
  // The newest is written last; the trim stops at three captures.
  EXPECT_EQ(trim_captures(*l.rec, "20250101_000005"), 2);
  const auto files = scan_capture_files(l.rec->folder);
  EXPECT_EQ(files.begin()->first, "20250101_000003");
  EXPECT_EQ(load_capture_index(l.rec->index_path).size(), 3u);

  l.rec->max_mb = 9223372036854775807LL;  // saturates instead of wrapping into a tiny limit
  l.rec->keep_min = 0;
  EXPECT_EQ(trim_captures(*l.rec, ""), 0);
  EXPECT_EQ(capture_limit_bytes(-3), 0u);
  EXPECT_EQ(capture_limit_bytes(2), 2097152u);
}

TEST(CaptureLibrary, FinishingReportsTheTrim) {
  Lib l;
  l.rec->max_mb = 0;
  for (const char* id : {"20000101_000001", "20000101_000002", "20000101_000003", "20000101_000004"}) l.capture(id);
  double now = 1'750'000'000.0;
  l.rec->clock = [&] { return now; };
  recorder_begin(*l.rec, nullptr, 0, "", Json::object(), true);
  // With four stored captures and the one that stopping writes there are five; a limit of 0 MB
  // trims them to three, which gives the 2 in the message.
  const Json reply = api_record_stop(*l.rec);
  EXPECT_TRUE(reply["msg"].get<std::string>().ends_with(
      " Se borraron 2 captura(s) antigua(s) para no pasar de 0 MB."))
      << reply["msg"];
  EXPECT_TRUE(scan_capture_files(l.rec->folder).contains(reply["id"].get<std::string>()));
  EXPECT_TRUE(load_capture_index(l.rec->index_path).contains(reply["id"].get<std::string>()));
}

}  // namespace
}  // namespace tervalune
