/*
 * Checks the computer's inventory: how disks, monitors and network adapters are graded, how game
 * folders are found and measured, and how the result is cached and served. The early groups call
 * the builders directly with Json or with folders made on the spot. The InventoryCache tests go
 * through the api_sysinfo routes with a scripted command runner whose PowerShell answer waits at a
 * gate, so that a test can look at the state in the middle of a collection. A request then runs
 * from saved file to memory, background refresh and a one-time report of changes. Inventory,
 * reviews and settings are shared by the whole process, which is why the fixture clears them
 * around each test.
 */
#include "hardware/sysinfo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/backend.h"
#include "base/engine.h"
#include "checks/checkrun.h"
#include "checks/snapshot.h"
#include "devices/panel.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/dirwalk.h"
#include "norvane-core/process/command.h"
#include "norvane-core/system/clock.h"
#include "scripted_runner.h"
#include "seam_reset.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;
using norvane::testing::ScratchDir;
using norvane::testing::write_file;

// ---- Disk test results -----------------------------------------------------------------------

TEST(DiskGrade, FromReadSpeedElseBusAndMedia) {
  // `score` is Json rather than a number so that null can mean "not graded", which differs from a
  // grade of 0.
  struct Case {
    Json disk, bench;
    Json score;
    const char* note;
  };
  const Json nvme{{"bus", "nvme"}, {"media", "SSD"}};
  // The limits belong to the upper grade: 5000 scores 10.0 and 4999.9 scores 9.3; 1500 scores 8.5
  // and 1499.9 only 7.0. A measured speed outranks the bus, so an NVMe disk at 449.9 gets 3.0,
  // while the same disk with a speed of 0 counts as unmeasured and gets 9.0.
  const Case cases[] = {
      {nvme, {{"seq_read", 5000}}, 10.0, "NVMe muy rápido"},
      {nvme, {{"seq_read", 4999.9}}, 9.3, "NVMe rápido"},
      {nvme, {{"seq_read", 1500}}, 8.5, "NVMe rápido"},
      {Json::object(), {{"seq_read", 1499.9}}, 7.0, "SSD SATA"},
      {nvme, {{"seq_read", 449.9}}, 3.0, "Lento: texturas tardías y tirones al cargar"},
      // No figure (none, zero, or not a number): the bus, then the media decide.
      {nvme, {{"seq_read", 0}}, 9.0, "NVMe"},
      {{{"bus", "SATA"}, {"media", "ssd"}}, nullptr, 7.0, "SSD SATA"},
      {{{"bus", "SATA"}, {"media", "HDD"}}, {{"seq_read", "fast"}}, 3.0,
       "Disco mecánico: tirones y texturas tardías en KQ"},
      {{{"bus", 17}, {"media", "Unspecified"}}, nullptr, nullptr, ""},
      {Json::object(), Json::object(), nullptr, ""},
  };
  for (const Case& c : cases) {
    const auto [score, note] = disk_class_text(c.disk, c.bench);
    EXPECT_EQ(score, c.score) << c.disk.dump() << c.bench.dump();
    EXPECT_EQ(note, c.note) << c.disk.dump() << c.bench.dump();
  }
}

// Points the application folder at a scratch folder, so that data_dir() and the files under it are
// a test's own. GoogleTest builds a new fixture object for each test, so each one begins with an
// empty folder.
class DataFolder : public ::testing::Test {
 protected:
  void SetUp() override { norvane::set_app_dir_for_tests(dir_.path()); }
  fs::path bench_file() const { return norvane::data_dir() / "prueba_discos.json"; }
  ScratchDir dir_;
};

TEST_F(DataFolder, BenchStoreReadsOnlyAnObject) {
  // No file has been written yet: a missing store reads as an empty object, not as an error.
  EXPECT_EQ(disk_bench_store(), Json::object());
  // An array, broken text and a lone string: two of the three are valid JSON, but results are kept
  // by drive letter, so anything other than an object is useless as a store.
  for (const char* text : {"[1, 2]", "{broken", "\"C\""}) {
    write_file(bench_file(), text);
    EXPECT_EQ(disk_bench_store(), Json::object()) << text;
  }
  write_file(bench_file(), R"({"D": {"seq_read": 512.0}})");
  EXPECT_EQ(disk_bench_store(), Json::parse(R"({"D": {"seq_read": 512.0}})"));
}

TEST_F(DataFolder, StoredResultsReplaceTheirLetterInPlaceAndStayReadable) {
  write_file(bench_file(), "[]");  // a broken file is rewritten with the first result
  // The arguments are the write seconds, the read seconds, the number of small reads, their
  // seconds and the time of the test. The sequential part covers 512 MiB: 512 / 1.0 gives the
  // write speed, 512 / 0.5 = 1024 the read speed, and 4000 / 2 = 2000 the iops.
  const Json c1 = disk_bench_result(1.0, 0.5, 4000, 2.0, 0);
  EXPECT_EQ(c1["seq_write"], 512.0);
  EXPECT_EQ(c1["seq_read"], 1024.0);
  EXPECT_EQ(c1["iops"], 2000.0);
  EXPECT_EQ(c1["rand4k"], 7.8);  // 4000 × 4096 / 2 / 1 MiB = 7.8125
  store_disk_bench("C", c1);
  store_disk_bench("D", Json{{"seq_read", 3}});
  // The second result for "C" replaces the first one whole, so its write speed and iops disappear,
  // yet "C" stays ahead of "D".
  store_disk_bench("C", Json{{"seq_read", 2}});
  EXPECT_EQ(norvane::read_file_bytes(bench_file()).value_or(""),
            "{\n  \"C\": {\n    \"seq_read\": 2\n  },\n  \"D\": {\n    \"seq_read\": 3\n  }\n}");
  // Halves round away from zero: 512 / 3.2 = 160 exactly, 0.25 → 0.3.
  EXPECT_EQ(disk_bench_result(3.2, 3.2, 0.25, 1, 0)["seq_read"], 160.0);
  EXPECT_EQ(disk_bench_result(3.2, 3.2, 0.25, 1, 0)["iops"], 0.3);
  // The date is in local time, so the expected text is made with the same formatter; a literal
  // would hold in a single time zone.
  EXPECT_EQ(disk_bench_result(1, 1, 1, 1, 1740830400)["date"], norvane::format_local_time(1740830400, "%Y-%m-%d %H:%M"));
}

// ---- Disks -----------------------------------------------------------------------------------

TEST(InventoryDisks, LettersBenchVolumesAndGrade) {
  // The second disk gives its letter as bare text instead of a list and a number as its name; the
  // string among the disks has to be dropped without upsetting its neighbours.
  const Json raw = Json::parse(R"([
    {"Id": "0", "Name": "  Samsung SSD 990 PRO 2TB ", "Media": "SSD", "Bus": "NVMe", "Size": 2000398934016,
     "Health": "Healthy", "Fw": "4B2QJXD7", "Temp": 41, "Wear": 2, "Hours": 1200, "Letters": ["C", "", "D"]},
    {"Id": "1", "Name": 5, "Media": "HDD", "Bus": "SATA", "Letters": "E"},
    "not a disk",
    {"Id": "2", "Media": "Unspecified", "Letters": null}
  ])");
  // The volume without a letter cannot belong to a disk. "E" appears twice to show which row
  // counts.
  const Json vols = Json::parse(R"([
    {"L": "C", "Size": 100, "Free": 50, "Label": "Windows", "FS": "NTFS"},
    {"L": "", "Size": 1},
    {"L": "E", "Size": 1, "Free": 1, "Label": "old", "FS": "FAT32"},
    {"L": "E", "Size": 2, "Free": 2, "Label": "Datos"}
  ])");
  // "C" has an empty result, so the first disk has to go on to its next letter, "D", to find a
  // usable one.
  const Json bench = Json::parse(R"({"C": {}, "D": {"seq_read": 6500.0, "date": "2025-03-01 21:07"}})");
  const Json disks = build_inventory_disks(raw, vols, bench);
  ASSERT_EQ(disks.size(), 3u);
  // "D" has a test result but no volume row, so the disk takes its `bench` from "D" while `vols`
  // lists "C" alone. The empty letter between them is ignored, and 6500 MiB/s earns the 10.0.
  EXPECT_EQ(disks[0], Json::parse(R"({"id": "0", "name": "Samsung SSD 990 PRO 2TB", "media": "SSD", "bus": "NVMe",
    "size": 2000398934016, "health": "Healthy", "fw": "4B2QJXD7", "temp": 41, "wear": 2, "hours": 1200,
    "bench": {"seq_read": 6500.0, "date": "2025-03-01 21:07"},
    "vols": [{"letter": "C", "Size": 100, "Free": 50, "Label": "Windows", "FS": "NTFS"}],
    "score": 10.0, "note": "NVMe muy rápido"})"));
  EXPECT_EQ(disks[1]["name"], "");
  EXPECT_EQ(disks[1]["bench"], nullptr);
  // The later row for "E" wins entirely: its missing FS becomes null and is not filled with the
  // FAT32 of the earlier row.
  EXPECT_EQ(disks[1]["vols"], Json::parse(R"([{"letter": "E", "Size": 2, "Free": 2, "Label": "Datos", "FS": null}])"));
  EXPECT_EQ(disks[1]["score"], 3.0);
  EXPECT_EQ(disks[2]["vols"], Json::array());
  EXPECT_EQ(disks[2]["score"], nullptr);

  // No results object, no volume group, no disk group: empty parts, never a failure.
  EXPECT_EQ(build_inventory_disks(raw, nullptr, Json::array())[0]["bench"], nullptr);
  EXPECT_EQ(build_inventory_disks(raw, nullptr, Json::array())[0]["vols"], Json::array());
  EXPECT_EQ(build_inventory_disks(nullptr, vols, bench), Json::array());
  // "Z" has no volume, so it is skipped rather than listed as an empty entry.
  EXPECT_EQ(list_volumes({"Z", "C"}, {vols[0]}).size(), 1u);
}

// A disk Windows gives no friendly name is named by its model; with neither, its name stays empty
// for the page to name it by its place.
TEST(InventoryDisks, ANamelessDiskTakesItsModel) {
  const Json raw = Json::parse(R"([
    {"Id": "0", "Name": "Samsung SSD 990 PRO 2TB", "Model": "MZ-V9P2T0", "Bus": "NVMe"},
    {"Id": "1", "Name": "  ", "Model": " WDC WD10EZEX-00BBHA0 ", "Bus": "SATA"},
    {"Id": "2", "Name": null, "Model": "", "Bus": "USB"},
    {"Id": "3"}
  ])");
  std::vector<std::string> names;
  // Reading each name as a string throws on null, so this also proves that a disk without a name
  // gets empty text.
  for (const Json& d : build_inventory_disks(raw, nullptr, nullptr)) names.push_back(d["name"].get<std::string>());
  // The model counts only when the name is blank: the first disk keeps its name although it has a
  // model. A name made of spaces counts as blank, and the model is trimmed too.
  EXPECT_EQ(names, (std::vector<std::string>{"Samsung SSD 990 PRO 2TB", "WDC WD10EZEX-00BBHA0", "", ""}));
}

// ---- Monitors --------------------------------------------------------------------------------

TEST(InventoryMonitors, MatchedByDeviceNameAndGradedByRefreshCeiling) {
  // The literals are raw, so the JSON parser is what halves the backslashes: the first name
  // becomes \\.\DISPLAY1. The third is in lower case on purpose, to miss its device below.
  const Json modes = Json::parse(R"([
    {"name": "\\\\.\\DISPLAY1", "adapter": "NVIDIA GeForce RTX 4070", "primary": true, "width": 2560, "height": 1440,
     "hz": 144, "max_hz": 144},
    {"name": "\\\\.\\DISPLAY2", "adapter": "", "primary": false, "width": 1920.0, "height": 1080, "hz": 60,
     "max_hz": 100},
    {"name": "\\\\.\\display3", "adapter": "Intel UHD", "primary": false, "width": 1280, "hz": 60}
  ])");
  // DISPLAY1 is listed twice, and the expected result takes its name and range from the later
  // item.
  const Json devices = Json::parse(R"({"items": [
    {"device": "\\\\.\\DISPLAY1", "name": "old", "vrr": true},
    {"device": "\\\\.\\DISPLAY1", "name": "LG 27GP850", "vrr": true, "vrr_range": "48-165 Hz", "hdr": false},
    {"device": "\\\\.\\DISPLAY3", "name": "Other"}
  ]})");
  const Json monitors = build_inventory_monitors(modes, devices);
  ASSERT_EQ(monitors.size(), 3u);
  EXPECT_EQ(monitors[0], Json::parse(R"({"name": "LG 27GP850", "device": "\\\\.\\DISPLAY1", "primary": true,
    "res": "2560×1440", "hz": 144, "max_hz": 144, "vrr": true, "vrr_range": "48-165 Hz", "hdr": false,
    "score": 8.0, "note": "Alta frecuencia: ideal para competitivo"})"));
  EXPECT_EQ(monitors[1]["name"], "\\\\.\\DISPLAY2");  // no item, no adapter text: the display's own name
  // The size is put together from the Json values as they are written, so a width given as 1920.0
  // keeps its decimal and a missing height reads "null".
  EXPECT_EQ(monitors[1]["res"], "1920.0×1080");
  EXPECT_EQ(monitors[1]["vrr"], nullptr);
  // The grade follows max_hz, here 100, which falls in the lowest group.
  EXPECT_EQ(monitors[1]["score"], 4.0);
  EXPECT_EQ(monitors[1]["note"], "60 Hz: un monitor de 144 Hz o más se nota muchísimo en un shooter");
  // The device names are matched exactly, case included.
  EXPECT_EQ(monitors[2]["name"], "Intel UHD");
  EXPECT_EQ(monitors[2]["res"], "1280×null");
  // The current 60 Hz does not stand in for a missing maximum: without max_hz there is no grade
  // and no note.
  EXPECT_EQ(monitors[2]["score"], nullptr);
  EXPECT_EQ(monitors[2]["note"], "");

  // The limits 240, 165, 144 and 120 belong to the higher grade, so 239.9 drops from 10.0 to 9.0.
  // Even a negative figure is a number and gets the lowest grade rather than none.
  const struct {
    double max_hz;
    double score;
  } grades[] = {{360, 10.0}, {240, 10.0}, {239.9, 9.0}, {165, 9.0}, {144, 8.0}, {120, 6.5}, {119.9, 4.0}, {-5, 4.0}};
  for (const auto& g : grades) {
    const Json m = build_inventory_monitors(Json::array({{{"name", "d"}, {"max_hz", g.max_hz}}}), Json::object());
    EXPECT_EQ(m[0]["score"], g.score) << g.max_hz;
  }
  // The display modes decide which monitors exist; device items only add details, so without modes
  // the list is empty.
  EXPECT_EQ(build_inventory_monitors(Json::array(), devices), Json::array());
}

// ---- Network adapters ------------------------------------------------------------------------

TEST(InventoryNet, LinkVerdicts) {
  struct Case {
    Json adapter;
    Json score;
    const char* note;
  };
  const char* const wifi = "Wi-Fi: para jugar es mejor cable (menos jitter y pérdida)";
  const char* const cable = "Negoció a 100 Mbps: revisa el cable (Cat5e o mejor)";
  // Wireless is decided first, from the description or the Ndis text, and a fast link does not
  // change that verdict. For cable the unit is converted: 1000 Mbps equals 1 Gbps, and 9000000
  // Kbps is 9000 Mbps. Without a unit, a number or text there is no grade, because a bare "1000"
  // could mean any of them.
  const Case cases[] = {
      {{{"Desc", "Intel(R) Wi-Fi 6E AX211 160MHz"}, {"Speed", "2.4 Gbps"}}, 5.0, wifi},
      {{{"Desc", "Killer Wireless"}, {"Speed", "1 Gbps"}}, 5.0, wifi},
      {{{"Desc", "Adapter"}, {"Ndis", "Native 802.11"}, {"Speed", "866.7 Mbps"}}, 5.0, wifi},
      {{{"Desc", "Realtek PCIe 2.5GbE"}, {"Speed", "2.5 Gbps"}}, 10.0, "Ethernet"},
      {{{"Desc", "Intel I219-V"}, {"Speed", "1 Gbps"}}, 10.0, "Ethernet"},
      {{{"Desc", "Intel I219-V"}, {"Speed", "1000 Mbps"}}, 10.0, "Ethernet"},
      {{{"Desc", "Intel I219-V"}, {"Speed", "100 Mbps"}}, 6.0, cable},
      {{{"Desc", "Intel I219-V"}, {"Speed", "10 Mbps"}}, 6.0, cable},
      {{{"Desc", "Intel I219-V"}, {"Speed", "9000000 Kbps"}}, 10.0, "Ethernet"},
      {{{"Desc", "Intel I219-V"}, {"Speed", "1000"}}, nullptr, ""},
      {{{"Desc", "Intel I219-V"}, {"Speed", "fast Gbps"}}, nullptr, ""},
      {{{"Desc", "Intel I219-V"}, {"Speed", 1000}}, nullptr, ""},
  };
  for (const Case& c : cases) {
    const Json net = build_inventory_net(Json::array({c.adapter}));
    ASSERT_EQ(net.size(), 1u);
    EXPECT_EQ(net[0]["score"], c.score) << c.adapter.dump();
    EXPECT_EQ(net[0]["note"], c.note) << c.adapter.dump();
  }
  // A lone adapter given as an object, not inside an array, is treated as a list of one.
  const Json one = build_inventory_net(Json{{"Name", "Ethernet"}, {"Desc", "x"}, {"Speed", "1 Gbps"}, {"Ndis", "802.3"}});
  EXPECT_EQ(one, Json::parse(R"([{"name": "Ethernet", "desc": "x", "speed": "1 Gbps", "ndis": "802.3",
    "score": 10.0, "note": "Ethernet"}])"));
  EXPECT_EQ(build_inventory_net(nullptr), Json::array());
}

// ---- Game folders ----------------------------------------------------------------------------

void touch(const fs::path& p, std::string bytes = "x") { write_file(p, std::move(bytes)); }

// Maps an executable to its game title. "COD.EXE" is left out of it so that the tests can see the
// general title as well.
const Json kConfig{{"games", Json::array({Json{{"name", "Black Ops 7"}, {"exe", "cod25-cod.exe"}}})}};

// Cuts the root and one separator from each path and turns backslashes into slashes, so the
// expected lists read the same on every platform. Each path must lie under `root`, because the cut
// goes by length and compares nothing.
std::vector<std::string> exe_paths(const Json& install, const fs::path& root) {
  std::vector<std::string> out;
  const std::string prefix = norvane::path_to_utf8(root);
  for (const Json& e : install["exes"]) {
    std::string p = e["path"].get<std::string>().substr(prefix.size() + 1);
    std::replace(p.begin(), p.end(), '\\', '/');
    out.push_back(p);
  }
  return out;
}

TEST(GameFolders, ExecutablesTitlesDepthAndOrder) {
  ScratchDir dir;
  const fs::path game = dir.path() / "Call of Duty";
  touch(game / "cod25-cod.exe");
  touch(game / "COD.EXE");
  // Not one of the game's executables, so it is missing from the list below, but its byte still
  // counts in the size: six files of one byte make 6.
  touch(game / "launcher.exe");
  touch(game / "b" / "cod24-cod.exe");
  touch(game / "a" / "x" / "y" / "cod.exe");      // three levels below: searched
  touch(game / "a" / "x" / "y" / "z" / "cod.exe");  // four: not
  // The installed list is empty, so the folder comes from game_dir alone. That is why the launcher
  // is a dash: nothing tells who installed it.
  const Json found = find_games_in(Json::array(), Json{{"games", kConfig["games"]}, {"game_dir", norvane::path_to_utf8(game)}});
  ASSERT_EQ(found.size(), 1u);
  const Json& install = found[0];
  EXPECT_EQ(install["name"], "Call of Duty");
  EXPECT_EQ(install["launcher"], "—");
  // Files of a folder in byte order ("COD.EXE" before "cod25…"), then subfolders, greatest first.
  EXPECT_EQ(exe_paths(install, game),
            (std::vector<std::string>{"COD.EXE", "cod25-cod.exe", "b/cod24-cod.exe", "a/x/y/cod.exe"}));
  EXPECT_EQ(install["exes"][0]["exe"], "COD.EXE");
  EXPECT_EQ(install["exes"][0]["title"], "Call of Duty");
  EXPECT_EQ(install["exes"][1]["title"], "Black Ops 7");
  // The file holds a single "x", so there is no version resource to read; the executable is listed
  // all the same, with a null version.
  EXPECT_EQ(install["exes"][0]["version"], nullptr);
  EXPECT_EQ(install["size"], 6u);  // every file, however deep
}

TEST(GameFolders, VersionAndDateOfAnExecutable) {
  ScratchDir dir;
  const fs::path game = dir.path() / "game";
  // copy_file does not create missing folders, so the target has to exist first.
  fs::create_directories(game);
  fs::copy_file(TERVALUNE_VERSIONED_EXE, game / "cod.exe");
  // Noon UTC: the same day in every time zone the tests run in.
  const auto noon = std::chrono::sys_seconds(std::chrono::seconds(1740830400));  // 2025-03-01 12:00 UTC
  // The time is set after the copy, since writing the file would replace it. File times use their
  // own clock, so the system time is converted with from_sys.
  fs::last_write_time(game / "cod.exe", std::chrono::file_clock::from_sys(noon));
  const Json found = find_games_in(Json::array(), Json{{"game_dir", norvane::path_to_utf8(game)}});
  ASSERT_EQ(found.size(), 1u);
  ASSERT_EQ(found[0]["exes"].size(), 1u);
  EXPECT_EQ(found[0]["exes"][0]["version"], "3.0.45.1893");
  EXPECT_EQ(found[0]["exes"][0]["mtime"], "2025-03-01");
  EXPECT_EQ(found[0]["size"], fs::file_size(game / "cod.exe"));
}

TEST(GameFolders, InstallationsAreDeduplicatedIgnoringCase) {
  ScratchDir dir;
  // On a file system that respects case these are two real folders, so "GAME" is dropped as a
  // duplicate and not because it is missing. Where case is ignored, the second call finds the
  // folder and does nothing.
  fs::create_directories(dir.path() / "Game");
  fs::create_directories(dir.path() / "GAME");
  touch(dir.path() / "notes.txt");
  const std::string game = norvane::path_to_utf8(dir.path() / "Game");
  const std::string upper = norvane::path_to_utf8(dir.path() / "GAME");
  // One entry survives out of six: the second repeats the first path in another case, the third
  // does not exist, the fourth is a file, the fifth has an empty path and the last is not an
  // object.
  const Json installed = Json::array({
      Json{{"name", "Call of Duty®"}, {"path", game}, {"steam", true}},
      Json{{"name", "Call of Duty"}, {"path", upper}},
      Json{{"name", "Missing"}, {"path", norvane::path_to_utf8(dir.path() / "missing")}},
      Json{{"name", "A file"}, {"path", norvane::path_to_utf8(dir.path() / "notes.txt")}},
      Json{{"name", 3}, {"path", ""}},
      Json("not a program"),
  });
  // The configured folder repeats the same path once more. The first entry wins, so its name, its
  // spelling of the path and its launcher are kept.
  const Json found = find_games_in(installed, Json{{"game_dir", upper}});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["name"], "Call of Duty®");
  EXPECT_EQ(found[0]["path"], game);
  EXPECT_EQ(found[0]["launcher"], "Steam");
  EXPECT_EQ(found[0]["exes"], Json::array());
  EXPECT_EQ(found[0]["size"], 0u);

  // One installation given on its own, without `steam`: Battle.net.
  const Json single = find_games_in(Json{{"name", "Call of Duty"}, {"path", upper}}, Json::object());
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0]["launcher"], "Battle.net");
  // Until the installed programs are read, only the configured folder is found.
  EXPECT_EQ(find_games_and_launchers(Json::object()), Json::array());
}

TEST(GameFolders, DriveLetter) {
  // A drive is exactly one character before the first colon, returned in its own case. "É" takes
  // two bytes in UTF-8 and still counts as one character, while "DD:" and network paths give an
  // empty text.
  const struct {
    const char* path;
    const char* drive;
  } cases[] = {{"D:\\Games", "D"}, {"\\\\server\\share\\game", ""}, {"d:", "d"}, {"É:\\x", "É"},
               {"DD:\\x", ""}, {":x", ""}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(game_drive(c.path), c.drive) << c.path;
}

TEST(GameFolders, SizeWalkCountsAtMostTheCap) {
  // An invented tree: the top folder holds a subfolder, a link of 1000000 bytes and five files of
  // 1 byte, and the subfolder holds three files of 100. The fields of an entry are name, folder,
  // link and size.
  struct ManyFiles final : norvane::FolderWalker {
    std::optional<std::vector<norvane::WalkEntry>> list(std::string_view folder) override {
      std::vector<norvane::WalkEntry> out;
      if (folder.ends_with("sub")) {
        for (int i = 0; i < 3; ++i) out.push_back({"f" + std::to_string(i), false, false, 100});
        return out;
      }
      out.push_back({"sub", true, false, 0});
      out.push_back({"link", false, true, 1000000});  // a link counts as an entry, never walked
      for (int i = 0; i < 5; ++i) out.push_back({"g" + std::to_string(i), false, false, 1});
      return out;
    }
    bool delete_entry(std::string_view, const norvane::WalkEntry&) override { return false; }
    bool remove_folder(std::string_view) override { return false; }
  } walker;
  // The walker is a local object held by pointer in global state, so it must be taken out again
  // before this function ends.
  norvane::set_folder_walker_for_tests(&walker);
  EXPECT_EQ(folder_size_capped("root", 100), 1000000u + 5 + 300);
  // The link and the five files use up the cap of 6, and the subfolder itself takes no place in
  // it, so nothing is left for the three files inside: 1000000 + 5.
  EXPECT_EQ(folder_size_capped("root", 6), 1000000u + 5);  // the top folder first, then "sub"
  EXPECT_EQ(folder_size_capped("root", 0), 0u);
  norvane::set_folder_walker_for_tests(nullptr);
}

TEST(GameFolders, AGameFolderCountsItsFirst400000Files) {
  struct Crowded final : norvane::FolderWalker {
    std::optional<std::vector<norvane::WalkEntry>> list(std::string_view) override {
      // One more entry than the limit, each of one byte, so the total equals the number of files
      // counted. No entry is a folder, so the walk ends after this list.
      return std::vector<norvane::WalkEntry>(400001, norvane::WalkEntry{"f", false, false, 1});
    }
    bool delete_entry(std::string_view, const norvane::WalkEntry&) override { return false; }
    bool remove_folder(std::string_view) override { return false; }
  } walker;
  ScratchDir dir;
  norvane::set_folder_walker_for_tests(&walker);
  const Json found = find_games_in(Json::array(), Json{{"game_dir", norvane::path_to_utf8(dir.path())}});
  // Restored before the assertions: a failed ASSERT leaves the function at once and would leave
  // the global pointer aimed at a dead object.
  norvane::set_folder_walker_for_tests(nullptr);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["size"], 400000u);
}

// ---- Inventory cache and routes -------------------------------------------------------------

// Every test starts without an inventory and without warm-up threads.
const bool kModuleReset = (sysinfo_reset_for_tests(), norvane::testing::register_test_reset([] { sysinfo_reset_for_tests(); }));

// A script answer that the test lets through when it wants.
struct GatedScript {
  // Guards the gate and the counter. One condition variable serves both directions, the script
  // waiting for the gate and the test waiting for the script, hence notify_all rather than
  // notify_one.
  std::mutex lock;
  std::condition_variable cv;
  // Open from the start, so a test that does not care about timing gets its answer without
  // waiting.
  bool open = true;
  int entered = 0;
  std::string output;
  norvane::CommandOutput run() {
    std::unique_lock l(lock);
    // Counted before the wait, so wait_entered can see a run that is still held at the gate. The
    // wait releases the lock, which lets set_open get in.
    ++entered;
    cv.notify_all();
    // A generous bound: a test that forgets to open the gate still ends.
    cv.wait_for(l, std::chrono::seconds(60), [&] { return open; });
    return {0, output};
  }
  void set_open(bool o) {
    const std::lock_guard l(lock);
    open = o;
    cv.notify_all();
  }
  // `n` is the total number of runs since the fixture was built, not the runs now waiting. False
  // means that the minute passed first.
  bool wait_entered(int n) {
    std::unique_lock l(lock);
    return cv.wait_for(l, std::chrono::seconds(60), [&] { return entered >= n; });
  }
};

// Polls because the background refresh signals nothing a test could wait on. `done` runs many
// times and at least once before the limit, so whatever it reads on success must be kept by the
// caller.
bool wait_until(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Runs the inventory against a scratch data folder and a scripted command runner. Tests steer a
// collection through script_ and count its runs through the lines the runner recorded.
class InventoryCache : public ::testing::Test {
 protected:
  void SetUp() override {
    norvane::set_app_dir_for_tests(dir_.path());
    // The check run lends the inventory its registry reading and its comparison, as at start.
    inventory_neighbours() = {installed_programs, hardware_changes};
    (void)publish_backend(make_backend_state(Json::object(), std::make_shared<EngineShared>()));
    // The result of publishing is ignored and the published state is taken, whichever it is. It
    // may carry data from earlier tests, so it is emptied next.
    backend_ = *backend_state();
    clear_backend();
    // PowerShell alone goes through the gate; any other program gets an empty success at once, so
    // a held gate stops the collection at its script.
    runner_.answer = [this](const norvane::CommandSpec& cmd) {
      if (cmd.program == norvane::system_tool("powershell")) return script_.run();
      return norvane::CommandOutput{0, ""};
    };
    script_.output = R"({"cpu":{"Name":"AMD Ryzen 5 7600"},"disks":[{"Id":"0","Name":"990 PRO","Bus":"NVMe","Media":"SSD"}]})";
  }
  void TearDown() override {
    // Opened first, so that a collection still waiting does not sit there for up to a minute while
    // the fixture is being taken down.
    script_.set_open(true);
    clear_backend();
  }
  // Each part is cleared under its own lock in its own block, so no two locks are held together
  // and no order between them matters. Of the settings, just the panel choices are erased.
  void clear_backend() {
    { const std::lock_guard l(backend_->review_lock); backend_->review.reset(); }
    { const std::lock_guard l(backend_->saved_review_lock); backend_->saved_review.reset(); }
    { const std::lock_guard l(backend_->engine_shared->settings_lock); backend_->engine_shared->settings.erase("panel_types"); }
    { const std::lock_guard l(backend_->engine_shared->inventory_lock); backend_->engine_shared->inventory = Json::object(); }
  }
  // The count covers the whole test, so a test with several steps has to compare it with an
  // earlier value.
  int scripts_run() {
    int n = 0;
    for (const auto& line : runner_.lines()) n += line.starts_with("powershell ");
    return n;
  }
  fs::path saved_file() const { return norvane::data_dir() / "equipo_guardado.json"; }

  ScratchDir dir_;
  BackendHandle backend_;
  GatedScript script_;
  norvane::testing::ScriptedRunner runner_;
  // Declared last because it holds the address of runner_. Members are destroyed in reverse order,
  // so it goes before the runner it points to.
  norvane::testing::ScopedRunner scoped_{&runner_};
};

// Json keeps its keys in insertion order, so this lets a test fix the order of the fields in an
// answer as well as their names.
std::vector<std::string> key_list(const Json& obj) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : obj.items()) keys.push_back(k);
  return keys;
}

TEST_F(InventoryCache, SavedFileAnswersAtOnceAndTheRefreshReportsItsChangesOnce) {
  const Json saved = Json::parse(R"({"pc":{},"os":{},"cpu":{"name":"AMD Ryzen 5 7600"},"gpu":{},"ram":{"modules":0},"board":{},
      "disks":[{"name":"Old HDD","bus":"SATA","media":"HDD"}],"monitors":[],"net":[],"cod":[],"time":1.5})");
  // Written before the first request, because that request is the one that loads it.
  write_file(saved_file(), saved.dump());
  // Holds the refresh at its script, so "busy" and the old data can be checked without a race.
  script_.set_open(false);

  const Json first = api_sysinfo(false);
  // `panel_types`, `bench_running` and `bg` are not in the saved file; the route adds them to its
  // answer. The comparison with `saved` below shows that the stored inventory does not receive
  // them.
  EXPECT_EQ(key_list(first), (std::vector<std::string>{"pc", "os", "cpu", "gpu", "ram", "board", "disks", "monitors", "net", "cod",
                                                       "time", "panel_types", "bench_running", "bg"}));
  EXPECT_EQ(first["disks"][0]["name"], "Old HDD");
  EXPECT_EQ(first["bg"], true);
  EXPECT_EQ(first["bench_running"], nullptr);
  {
    // The engine's hardware summary holds the saved inventory meanwhile.
    const std::lock_guard l(backend_->engine_shared->inventory_lock);
    EXPECT_EQ(backend_->engine_shared->inventory, saved);
  }
  // Once the script has been entered the refresh is certainly under way, so the "busy" that
  // follows cannot depend on how fast its thread started.
  ASSERT_TRUE(script_.wait_entered(1));
  EXPECT_EQ(api_sysinfo_status(), (Json{{"busy", true}, {"changes", Json::array()}}));
  EXPECT_EQ(api_sysinfo(false)["bg"], true);  // answered from memory, no second collection

  script_.set_open(true);
  Json status;
  ASSERT_TRUE(wait_until([&] {
    // The status is kept outside the lambda because the call that first finds the refresh finished
    // also receives the changes, and asking again would give an empty list.
    status = api_sysinfo_status();
    return status["busy"] == false;
  }));
  // The displays are the machine's own: only the rest is compared.
  Json changes = Json::array();
  for (const Json& c : status["changes"])
    if (!c["what"].get<std::string>().starts_with("Monitor ")) changes.push_back(c);
  // The processor has the same name in both inventories, so it makes no row. A disk is known by
  // its name: the old one is reported as gone and the new one as added, not as one disk changed.
  EXPECT_EQ(changes, Json::parse(R"J([{"what":"Disco Old HDD","old":"SATA · HDD","new":"(ya no está)"},
                                              {"what":"Disco 990 PRO","old":"—","new":"NVMe · SSD"}])J"));
  EXPECT_EQ(api_sysinfo_status()["changes"], Json::array());
  // Two requests were answered while the refresh was running, yet the script ran once.
  EXPECT_EQ(scripts_run(), 1);

  // The new inventory replaced the cache and the file.
  const Json now = api_sysinfo(false);
  EXPECT_EQ(now["bg"], false);
  EXPECT_EQ(now["disks"][0]["name"], "990 PRO");
  EXPECT_EQ(norvane::read_json_file(saved_file()).value_or(Json())["disks"][0]["name"], "990 PRO");
}

TEST_F(InventoryCache, AnUnusableSavedFileIsCollectedAgain) {
  // Every empty form that the processor can take in JSON. A saved inventory without one is not
  // worth showing, so the file is set aside.
  for (const char* cpu : {"null", "false", "0", "\"\"", "[]", "{}"}) {
    // Each round leaves a good inventory in memory, which would answer the next request before the
    // file was looked at.
    sysinfo_reset_for_tests();
    write_file(saved_file(), std::string(R"({"cpu":)") + cpu + R"(,"disks":[]})");
    const int before = scripts_run();
    const Json answer = api_sysinfo(false);
    // False because the request itself waited for the collection; there was nothing older to show
    // in the meantime.
    EXPECT_EQ(answer["bg"], false) << cpu;
    EXPECT_EQ(answer["cpu"]["name"], "AMD Ryzen 5 7600") << cpu;
    EXPECT_EQ(scripts_run(), before + 1) << cpu;
  }
  write_file(saved_file(), "{broken");
  sysinfo_reset_for_tests();
  EXPECT_EQ(api_sysinfo(false)["bg"], false);
}

TEST_F(InventoryCache, OneCollectionAtATimeForRequests) {
  script_.set_open(false);
  // The async policy forces a thread of its own. A deferred call would not start until get(), and
  // the wait below would run out.
  auto first = std::async(std::launch::async, [] { return api_sysinfo(true); });
  ASSERT_TRUE(script_.wait_entered(1));
  // While another request is collecting, both kinds of request come back at once with "pending"
  // instead of queueing behind it.
  EXPECT_EQ(api_sysinfo(true), (Json{{"pending", true}}));
  EXPECT_EQ(api_sysinfo(false), (Json{{"pending", true}}));
  script_.set_open(true);
  EXPECT_EQ(first.get()["cpu"]["name"], "AMD Ryzen 5 7600");
  // A refresh collects again even with an inventory in memory, and starts no background refresh.
  EXPECT_EQ(api_sysinfo(true)["bg"], false);
  // The first request and the last refresh ran the script; the two answered with "pending" did
  // not.
  EXPECT_EQ(scripts_run(), 2);
  EXPECT_EQ(api_sysinfo_status(), (Json{{"busy", false}, {"changes", Json::array()}}));
}

TEST_F(InventoryCache, MonitorsGetTheirPanelAndTheTable) {
  // Puts an inventory straight into memory, so no script runs. This one has no monitor list, and
  // so the table of panel types is left out of the answer.
  store_pc_inventory(Json{{"cpu", Json::object()}});
  const Json none = api_sysinfo(false);
  EXPECT_EQ(none["monitors"], nullptr);
  EXPECT_FALSE(none.contains("panel_types"));

  // An empty list is enough to bring the table in, placed after the inventory's own fields.
  store_pc_inventory(Json{{"monitors", Json::array()}, {"time", 1}});
  const Json empty = api_sysinfo(false);
  EXPECT_EQ(key_list(empty), (std::vector<std::string>{"monitors", "time", "panel_types", "bench_running", "bg"}));
  EXPECT_EQ(empty["panel_types"], Json::parse(R"({"oled":"OLED","ips":"IPS","va":"VA","tn":"TN","tv_oled":"TV OLED","tv_lcd":"TV LCD"})"));

  {
    const std::lock_guard l(backend_->engine_shared->settings_lock);
    // The user's choice is stored under the monitor's name. The 3 is not text, so that monitor has
    // to be classified as if no choice had been made.
    backend_->engine_shared->settings["panel_types"] = Json{{"LG 27GR95QE", "ips"}, {"MSI G27", 3}};
  }
  store_pc_inventory(Json{{"monitors", Json::parse(R"([{"name":"LG 27GR95QE","hz":0,"max_hz":240},
                                                        {"name":"MSI G27","hz":144,"max_hz":170},"not a monitor"])")}});
  const Json m = api_sysinfo(false)["monitors"];
  // The current rate of 0 is passed over for the maximum, 240. The second monitor has a usable
  // 144, so its maximum of 170 is not used.
  EXPECT_EQ(m[0]["panel"], classify_panel(Json("LG 27GR95QE"), Json(240), std::string("ips")));
  EXPECT_EQ(m[0]["panel"]["src"], "manual");
  EXPECT_EQ(m[1]["panel"], classify_panel(Json("MSI G27"), Json(144), std::nullopt));
  // An entry that is not an object passes through unchanged, so the positions of the list are
  // kept.
  EXPECT_EQ(m[2], "not a monitor");
}

TEST_F(InventoryCache, BiosCheckFromTheReviewElseTheSavedOne) {
  store_pc_inventory(Json{{"board", Json{{"maker", "MSI"}}}});
  // No review exists in memory or on disk, so the field is absent rather than null.
  EXPECT_FALSE(api_sysinfo(false)["board"].contains("check"));
  write_file(norvane::data_dir() / "analisis_guardado.json",
             R"({"checks":[],"info":{"bios_check":{"url":"https://msi.example/b650","status":"yellow","extra":1}}})");
  // Exactly three fields are copied, in a fixed order: the missing `latest` becomes null and
  // `extra` is dropped. The file is found although the request before it ran without one.
  EXPECT_EQ(api_sysinfo(false)["board"],
            Json::parse(R"({"maker":"MSI","check":{"status":"yellow","latest":null,"url":"https://msi.example/b650"}})"));
  {
    const std::lock_guard l(backend_->review_lock);
    // The file still holds its yellow result, so the green one below shows that the review in
    // memory comes first.
    backend_->review = Json::parse(R"({"info":{"bios_check":{"status":"green","latest":"7E26v1I","url":"u"}}})");
  }
  EXPECT_EQ(api_sysinfo(false)["board"]["check"], Json::parse(R"({"status":"green","latest":"7E26v1I","url":"u"})"));
}

TEST_F(InventoryCache, RunningDiskTestIsNamed) {
  // Even an empty inventory counts as present, so the request is answered from memory and starts
  // no collection.
  store_pc_inventory(Json::object());
  {
    auto st = inventory_state();
    // The block releases the lock before api_sysinfo reads the same field; a std::mutex must not
    // be locked twice by one thread.
    const std::lock_guard l(st->bench_lock);
    st->bench_running = "D";
  }
  EXPECT_EQ(api_sysinfo(false)["bench_running"], "D");
}

}  // namespace
}  // namespace tervalune
