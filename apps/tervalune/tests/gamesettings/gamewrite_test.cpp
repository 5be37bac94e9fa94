/*
 * Follows a settings change through its whole life: choosing the target value, planning the list
 * of changes, writing them to the game's files, and putting the files back. The first tests feed
 * option lists and JSON entries to the choosing functions and touch no file. The later ones write
 * real files in a scratch folder and compare bytes, times and backups afterwards. A write returns
 * path and backup pairs, and the restore functions take pairs of that same shape. The app folder,
 * the clock and the neighbour hooks are shared state, which the fixtures and tests set up for
 * themselves.
 */
#include "gamesettings/gamewrite.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <tuple>

#include "base/history.h"
#include "gamesettings/gameanalysis.h"
#include "gamesettings/gameconfig.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/folders.h"
#include "norvane-core/system/clock.h"
#include "seam_reset.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;

// Matching ignores case, but the result is the option exactly as listed, because that text is what
// the game's file has to hold. Some finders accept a part of the option ("CNN_Model" for cnn),
// while option_equal_to and option_maximum want the whole: "Maximum (all threads)" is no match for
// maximum.
TEST(GameWriteOptions, FindersPickTheFilesOwnSpelling) {
  struct Case {
    const char* what;
    std::optional<std::string> got, want;
  };
  // The two lists separate the first choice from its fallback: fsr31 has a 3.1 entry, while fsr3
  // has none and so must fall through to "FSR3".
  const Options fsr31 = {"FSR 2", "FSR 3.1"}, fsr3 = {"FSR 2", "FSR3"};
  const Case cases[] = {
      {"boost", option_containing_boost({"Off", "On", "On + Boost"}), "On + Boost"},
      {"boost lower-cased only", option_containing_boost({"ÉBOOST_X"}), "ÉBOOST_X"},
      {"no boost", option_containing_boost({"Off", "On"}), std::nullopt},
      {"exclusive", option_exclusive_fullscreen({"Windowed", "Fullscreen Borderless", "Fullscreen Exclusive"}),
       "Fullscreen Exclusive"},
      {"borderless never", option_exclusive_fullscreen({"Windowed", "Fullscreen Borderless"}), std::nullopt},
      {"exclusive first", option_exclusive_fullscreen({"Windowed", "EXCLUSIVE_FULLSCREEN"}), "EXCLUSIVE_FULLSCREEN"},
      {"8x", or_option_containing_16x(option_containing_8x({"2x", "4x", "8x", "16x"}), {"2x", "4x", "8x", "16x"}), "8x"},
      {"else 16x", or_option_containing_16x(option_containing_8x({"2x", "4x", "16x"}), {"2x", "4x", "16x"}), "16x"},
      {"3.1", or_option_containing_fsr3(option_containing_3_1(fsr31), fsr31), "FSR 3.1"},
      {"else FSR3", or_option_containing_fsr3(option_containing_3_1(fsr3), fsr3), "FSR3"},
      {"equal", option_equal_to({"Ultra Performance Mode", "Ultra_Performance"}, default_upscaler_mode()), "Ultra_Performance"},
      {"not contained", option_equal_to({"Ultra Performance Mode"}, "ultra performance"), std::nullopt},
      {"maximum", option_maximum({"Maximum (all threads)", "Maximum"}), "Maximum"},
      {"maximum exact", option_maximum({"Maximum (all threads)"}), std::nullopt},
      {"cnn", option_containing_cnn({"Transformer", "CNN_Model"}), "CNN_Model"},
      {"empty list", option_containing_cnn({}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// Ranks order the words for low quality, and text around the word does not hide it: "2 disabled"
// is still 6. In the plan test further down, "Off" (5) is chosen over "Very_Low" (3). An option
// without such a word has no rank, which is different from rank 0, the one "TINY" gets.
TEST(GameWriteOptions, QualityWordRanks) {
  struct Case {
    const char* option;
    std::optional<int> rank;
  };
  const Case cases[] = {{"QUALITY_VERY_LOW", 3}, {"lowest", 2},   {"off (default)", 5}, {"Ultra", std::nullopt},
                        {"very low shadows", 3}, {"TINY", 0},     {"none", 7},          {"", std::nullopt},
                        {"2 disabled", 6},       {"Minimum", 4}};
  for (const auto& c : cases) EXPECT_EQ(quality_word_rank(normalize_setting_value(c.option)), c.rank) << c.option;
}

class GameWriteRestore : public ::testing::Test {
 protected:
  // The app folder is process-wide, so each test points it at its own scratch folder before
  // anything is written or logged.
  void SetUp() override { norvane::set_app_dir_for_tests(dir.path()); }
  fs::path write(const char* name, const char* text, std::optional<int> age_hours = std::nullopt) {
    auto p = dir.path() / name;
    norvane::testing::write_file(p, text);
    // An age moves the file's time into the past. Without it a backup and a file written just now
    // could have nearly equal times, and the check that times are restored would prove little.
    if (age_hours) fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(*age_hours));
    return p;
  }
  static Json entry(const fs::path& path, const fs::path& backup) {
    return {{"path", norvane::path_to_utf8(path)}, {"backup", norvane::path_to_utf8(backup)}};
  }
  norvane::testing::ScratchDir dir;
};

TEST_F(GameWriteRestore, RestoresEachEntryWithItsTimesAndReportsTheMissingBackup) {
  const auto a = write("s.1.txt", "written A"), a_bak = write("s.1.bak", "original A", 30);
  const auto b = write("s.2.txt", "written B");
  const auto c = write("s.3.txt", "written C"), c_bak = write("s.3.bak", "original C", 50);
  // The bad entries stand between and after good ones on purpose: b has no backup file, c must
  // still be restored after that failure, and the last entry has a number for its path and no
  // backup at all.
  const Json entries = {entry(a, a_bak), entry(b, dir.path() / "missing.bak"), entry(c, c_bak), Json{{"path", 5}}};
  const auto failures = restore_written_files(entries);

  EXPECT_EQ(norvane::read_file_bytes(a), "original A");
  EXPECT_EQ(norvane::read_file_bytes(c), "original C");
  EXPECT_EQ(norvane::read_file_bytes(b), "written B");
  // The backup was dated 30 hours ago and the file was written just now, so equal times mean the
  // restore carried the backup's time over along with its bytes.
  EXPECT_EQ(fs::last_write_time(a), fs::last_write_time(a_bak));
  EXPECT_EQ(fs::last_write_time(c), fs::last_write_time(c_bak));

  // Failures keep the order of the entries. The indexing below relies on this count, so the test
  // has to stop here if it is wrong. The malformed entry is reported with an empty path because it
  // has none to name.
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].path, norvane::path_to_utf8(b));
  EXPECT_FALSE(failures[0].error.empty());
  EXPECT_EQ(failures[1].path, "");
  const auto log = norvane::read_file_bytes(norvane::data_dir() / "tervalune.log").value_or("");
  EXPECT_NE(log.find("No se pudo restaurar " + norvane::path_to_utf8(b) + " desde " +
                     norvane::path_to_utf8(dir.path() / "missing.bak") + ": " + failures[0].error),
            std::string::npos)
      << log;
}

// ---- The plan ---------------------------------------------------------------------------------------

Json entry_of(const Json& value, const Json& options = nullptr, const Json& range = nullptr) {
  // A null for options or range stands for an entry that lists none, so a rule then has only the
  // current value and the context to go by.
  return {{"uid", "K"}, {"key", "K"}, {"value", value}, {"options", options}, {"range", range}};
}

// An empty target means that nothing should be changed, either because the value is already there
// or because no allowed value fits. The target also has to be in the file's own form: "True"
// becomes "False", but "0" becomes "1".
TEST(GameWritePlan, TargetValuesOfTheRules) {
  struct Case {
    const char* rule;
    Json entry;
    Json context;
    std::optional<std::string> target;
  };
  // The vram rule depends on the measured peak: 95 leads to 0.75, while 50 or no measurement leads
  // to 0.80. The scale and decimals follow the current value, so "0.90" gives "0.80", "0.9" gives
  // "0.8" and "90" gives "80". "0.9" still becomes "0.75" at a high peak, since one decimal could
  // not hold it.
  const Json high = {{"vram_peak_pct", 95}}, low = {{"vram_peak_pct", 50}}, none = Json::object();
  // With a numeric range the target must lie inside it: 80 does not fit {0, 70} and 4 workers do
  // not fit {1, 3}, so neither gives a target. Rules that want the least take the lower bound, as
  // corpses does with 2 from {2, 10}. A bound of -1e30 is far below what a 64-bit integer holds
  // and is clamped to the smallest one instead of overflowing.
  const Case cases[] = {
      {"vram", entry_of("0.90"), high, "0.75"},
      {"vram", entry_of("0.90"), low, "0.80"},
      {"vram", entry_of("90"), low, "80"},
      {"vram", entry_of("0.9"), high, "0.75"},
      {"vram", entry_of("0.9"), none, "0.8"},
      {"vram", entry_of("90", nullptr, {0, 70}), low, std::nullopt},
      {"vram", entry_of("auto"), low, std::nullopt},
      {"shadow", entry_of("Low", {"Low", "Very_Low", "Off"}), none, "Off"},
      {"shadow", entry_of("Low", {"Low", "Very_Low"}), none, "Very_Low"},
      {"shadow", entry_of("High", {"High", "Ultra"}), none, std::nullopt},
      {"shadow", entry_of("2", nullptr, {0, 3}), none, "0"},
      {"shadow", entry_of("0", nullptr, {0, 3}), none, std::nullopt},
      {"ao", entry_of("2", nullptr, {-1e30, 3}), none, "-9223372036854775808"},
      {"corpses", entry_of("Small", {"Small", "Tiny"}), none, "Tiny"},
      {"corpses", entry_of("8", nullptr, {2, 10}), none, "2"},
      {"sunclip", entry_of("2048", nullptr, {256, 4096}), none, "512"},
      {"sunclip", entry_of("512", nullptr, {256, 4096}), none, std::nullopt},
      {"stlod", entry_of("0", nullptr, {0, 2}), none, "1"},
      {"corpsecull", entry_of("1", nullptr, {0, 1}), none, "0.5"},
      {"corpsecull", entry_of("0.90", nullptr, {0, 1}), none, "0.50"},
      {"corpsecull", entry_of("0.5", nullptr, {0, 1}), none, std::nullopt},
      {"framegen", entry_of("On", {"On", "0_Off"}), none, "0_Off"},
      {"framegen", entry_of("True"), none, "False"},
      {"antilag", entry_of("0"), none, "1"},
      {"reflex", entry_of("Enabled", {"Disabled", "Enabled", "Enabled + Boost"}), none, "Enabled + Boost"},
      {"upmode", entry_of("Quality", {"Quality", "Ultra_Performance"}), none, "Ultra_Performance"},
      {"upmode", entry_of("Quality", {"Quality", "Balanced"}), none, std::nullopt},
      {"worker", entry_of("6", nullptr, {1, 16}), {{"worker_rec", 4}}, "4"},
      {"worker", entry_of("6", nullptr, {1, 3}), {{"worker_rec", 4}}, std::nullopt},
      {"worker", entry_of("6"), {{"worker_rec", 0}}, std::nullopt},
      {"shaderusage", entry_of("Low", {"Low", "Maximum"}), none, "Maximum"},
      {"refresh", entry_of("60", {"60", "144"}), none, std::nullopt},
  };
  // Several cases share a rule name, so the entry is printed too in order to tell which one
  // failed.
  for (const auto& c : cases)
    EXPECT_EQ(recommended_game_value(c.rule, c.entry, c.context), c.target) << c.rule << " " << c.entry.dump();
}

// The upscaler mode's target is the DLSS advisor's limit when its cell gives one; a limit no
// option spells gives none.
TEST(GameWritePlan, UpscalerTargetFollowsTheAdvisorsLimit) {
  struct Case {
    const char* name;
    std::optional<std::string> limit;
    Json entry;
    std::optional<std::string> target;
  };
  const Case cases[] = {
      {"the limit's option", "Balanced", entry_of("Quality", {"Quality", "Balanced", "Ultra_Performance"}), "Balanced"},
      {"no option for it", "Balanced", entry_of("Quality", {"Quality", "Ultra_Performance"}), std::nullopt},
      {"no limit", std::nullopt, entry_of("Quality", {"Quality", "Balanced", "Ultra_Performance"}), "Ultra_Performance"},
  };
  for (const auto& c : cases) {
    // The hook keeps its own copy of the limit, so it does not depend on the loop variable.
    // Assigning it again on each pass replaces the previous case's answer.
    game_settings_neighbours().upscaler_mode_limit = [limit = c.limit] { return limit; };
    EXPECT_EQ(recommended_game_value("upmode", c.entry, Json::object()), c.target) << c.name;
  }
  // The hooks outlive this test, so they are reset here, or later tests would get the last limit.
  // A failed EXPECT does not leave the function, so this line is still reached.
  game_settings_neighbours() = {};
}

// The answer keeps both the word pair and the letter case of the current value: "NO" turns into
// "YES" and "TRUE" into "FALSE". Blanks around it are ignored, so " 0 " gives "1". A text that is
// neither on nor off, such as "2" or an empty one, gives no answer, because there is no style to
// copy.
TEST(GameWritePlan, OnAndOffInTheFilesOwnStyle) {
  struct Case {
    const char* current;
    bool on;
    std::optional<std::string> out;
  };
  const Case cases[] = {{"NO", true, "YES"},      {"Enabled", false, "Disabled"}, {"TRUE", false, "FALSE"},
                        {"Off", true, "On"},      {" 0 ", true, "1"},              {"true", false, "false"},
                        {"2", true, std::nullopt}, {"", false, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(bool_value_text(c.current, c.on), c.out) << c.current;
}

// Unlike entry_of, each entry gets its own uid, since the check rows refer to entries by "cfg_"
// followed by that uid.
Json setting(const char* uid, const Json& value, const Json& options = nullptr, const Json& range = nullptr) {
  return {{"uid", uid}, {"key", uid}, {"value", value}, {"options", options}, {"range", range}};
}

TEST(GameWritePlan, ChangesFromRowsCapAndWorkers) {
  // Only some of these rows lead to a change. ShadowQuality goes from Low to Off, MotionBlur is
  // already Off, cfg_Missing has no entry behind it, and the bare string must be skipped without
  // an error. CapFps is switched off because fps_cap holds a value, and the worker count has a
  // green status, so it depends on the flag passed below.
  const Json analysis = {
      {"entries",
       {setting("ShadowQuality", "Low", {"Low", "Very_Low", "Off"}), setting("DLSSModel", "CNN", {"CNN", "Transformer"}),
        setting("MotionBlur", "Off", {"On", "Off"}), setting("RendererWorkerCount", "6", nullptr, {1, 16}),
        setting("CapFps", "True")}},
      {"checks",
       {{{"id", "cfg_ShadowQuality"}, {"rule", "shadow"}, {"status", "red"}, {"name", "Sombras"}},
        {{"id", "cfg_DLSSModel"}, {"rule", "dlssmodel"}, {"status", "red"}, {"name", "Modelo"}},
        {{"id", "cfg_MotionBlur"}, {"rule", "motionblur"}, {"status", "yellow"}, {"name", "Desenfoque"}},
        {{"id", "cfg_Missing"}, {"rule", "shadow"}, {"status", "red"}},
        "not a row"}},
      {"fps_cap", 141},
      {"worker", {{"key", "RendererWorkerCount"}, {"status", "green"}}}};
  // The order is part of the contract: changes from check rows come first, then the frame cap,
  // then the workers. Only changes that come from a row carry "rule" and "key".
  const Json want = Json::parse(R"json([
    {"uid":"ShadowQuality","label":"Sombras","from":"Low","to":"Off","from_text":"Bajo","to_text":"Desactivado",
     "rule":"shadow","key":"ShadowQuality"},
    {"uid":"CapFps","label":"Límite de FPS en partida (CapFps)","from":"True","to":"False","from_text":"Activado",
     "to_text":"Desactivado"},
    {"uid":"RendererWorkerCount","label":"Hilos de render (RendererWorkerCount)","from":"6","to":"4","from_text":"6",
     "to_text":"4"}])json");
  EXPECT_EQ(plan_game_config_changes(analysis, {{"worker_rec", 4}, {"worker_always", true}}), want);
  // Without the "always" flag a green advice plans no worker change.
  const Json plan = plan_game_config_changes(analysis, {{"worker_rec", 4}});
  // The next line indexes the plan, and reading past the end of a const JSON array is undefined,
  // so a wrong size has to stop the test here.
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[1]["uid"], "CapFps");
  // Input of the wrong type gives an empty list, not null, so callers can loop over the result
  // without checking it.
  EXPECT_EQ(plan_game_config_changes("not an analysis", nullptr), Json::array());
}

// Every limit is raised to the upper end of its own range, as whole numbers: 250.9 becomes "250",
// which stays inside the range where 251 would not. MaxFps already stands at 0 and is left out of
// the plan.
TEST(GameWritePlan, WithoutCapFpsTheLimitIsRaisedToTheTopOfItsRange) {
  const Json analysis = {{"entries", {setting("MaxFpsInGame", "144", nullptr, {0, 300}), setting("MaxFps", "0", nullptr, {0, 300}),
                                      setting("FrameRateLimitMenu", "60", nullptr, {0, 250.9})}},
                         {"fps_cap", true}};
  const Json want = Json::parse(R"json([
    {"uid":"MaxFpsInGame","label":"Límite de FPS en partida","from":"144","to":"300","from_text":"144","to_text":"300"},
    {"uid":"FrameRateLimitMenu","label":"Límite de FPS en partida","from":"60","to":"250","from_text":"60",
     "to_text":"250"}])json");
  EXPECT_EQ(plan_game_config_changes(analysis, Json::object()), want);
  // The same entries with a null fps_cap plan nothing, which shows that the cap, and not the
  // values of the limits, sets off these changes.
  Json uncapped = analysis;
  uncapped["fps_cap"] = nullptr;
  EXPECT_EQ(plan_game_config_changes(uncapped, Json::object()), Json::array());
}

// ---- Text files in their own encoding ---------------------------------------------------------------

class GameWriteFiles : public ::testing::Test {
 protected:
  // The clock is frozen so that the test and the writer compute the same backup name. The backup
  // folder is only named here, not created, so a test can also check that a refused write left
  // nothing in it.
  void SetUp() override {
    norvane::set_app_dir_for_tests(dir.path());
    clock->set_unix(1'767'225'600.0);  // a fixed second for the backup names
    root = norvane::path_to_utf8(dir.path());
    backups = join_path(root, "respaldos_juego");
  }
  // Files are dated 100 seconds back unless told otherwise, so a file that was rewritten and not
  // given its old time back can be told apart.
  std::string file(const std::string& name, const std::string& bytes, int age_secs = 100) {
    const std::string path = join_path(root, name);
    norvane::testing::write_file(norvane::native_path(path), bytes);
    std::filesystem::last_write_time(norvane::native_path(path),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::seconds(age_secs));
    return path;
  }
  // An unreadable file gives a marker text instead of an empty one, so it cannot pass for a file
  // that exists but is empty.
  static std::string bytes_of(const std::string& path) {
    return norvane::read_file_bytes(norvane::native_path(path)).value_or("<missing>");
  }
  // Folder listings come in no fixed order, so the names are sorted before a test compares them.
  std::vector<std::string> backup_names() const {
    std::vector<std::string> names = folder_entry_names(backups, false);
    std::sort(names.begin(), names.end());
    return names;
  }
  // The stamp is in local time and therefore depends on the machine's time zone, which is why it
  // is computed and not written out as a constant.
  std::string stamp() const { return norvane::format_local_time(norvane::now_unix_secs(), "%Y%m%d_%H%M%S"); }
  // A caller with a single change wraps it in Json::array, because plain braces around one JSON
  // value may copy the object instead of making a list of one.
  static Json change(const char* uid, const char* to) { return {{"uid", uid}, {"to", to}}; }

  norvane::testing::ScratchDir dir;
  norvane::testing::ScopedFakeClock clock;
  std::string root, backups;
};

TEST_F(GameWriteFiles, EncodingsAreReadAndWrittenBack) {
  struct Case {
    const char* what;
    std::string bytes;
    TextEncoding encoding;
    std::string written;  // "A = ñ" written back
  };
  // The length is given because the text contains zero bytes, and without it the string would end
  // after "A". In UTF-16 little-endian ñ is F1 00, while in UTF-8 it is C3 B1.
  const std::string a_n_le = std::string("A\0 \0=\0 \0\xF1\0", 10);
  // The text is the same in each case and only its bytes differ. The encoding value records that
  // there was a mark but not the byte order, so a big-endian file is written back little-endian
  // with the matching FF FE. Some literals are split after the mark because a hex escape would
  // otherwise swallow the "A" that follows.
  const Case cases[] = {
      {"utf-8", "A = \xC3\xB1", TextEncoding::utf8, "A = \xC3\xB1"},
      {"utf-8 with a mark", "\xEF\xBB\xBF" "A = \xC3\xB1", TextEncoding::utf8_bom, "\xEF\xBB\xBF" "A = \xC3\xB1"},
      {"utf-16 FF FE", "\xFF\xFE" + a_n_le, TextEncoding::utf16_bom, "\xFF\xFE" + a_n_le},
      {"utf-16 FE FF goes back little-endian", std::string("\xFE\xFF\0A\0 \0=\0 \0\xF1", 12), TextEncoding::utf16_bom,
       "\xFF\xFE" + a_n_le},
      {"utf-16 without a mark", a_n_le, TextEncoding::utf16le, a_n_le},
  };
  for (const auto& c : cases) {
    const auto read = read_text_keep_encoding(file("s.txt", c.bytes));
    ASSERT_TRUE(read) << c.what << ": " << read.error();
    EXPECT_EQ(read->text, "A = \xC3\xB1") << c.what;
    EXPECT_EQ(read->encoding, c.encoding) << c.what;
    EXPECT_EQ(encode_text(read->text, read->encoding), c.written) << c.what;
  }
}

TEST_F(GameWriteFiles, BrokenUtf16IsAnError) {
  struct Case {
    std::string bytes;
    std::string error;
  };
  // UTF-16 needs two bytes per unit, so an odd length leaves one over: in the first case bytes 0
  // to 9 form five units and byte 10 stands alone. With a mark the position is counted after it,
  // so byte 4 of the second file is reported as 2. The last two hold half a surrogate pair: a low
  // half with no high one before it, and a high half at the end of the text.
  const Case cases[] = {
      {std::string("A\0B\0C\0D\0E\0\x0A", 11), "'utf-16-le' codec can't decode byte 0x0a in position 10: truncated data"},
      {std::string("\xFF\xFE" "A\0\x7F", 5), "'utf-16' codec can't decode byte 0x7f in position 2: truncated data"},
      {std::string("\xFF\xFE\x00\xDC" "A\0", 6), "'utf-16' codec can't decode bytes: illegal UTF-16 surrogate"},
      {std::string("A\0\x00\xD8", 4), "'utf-16-le' codec can't decode bytes: illegal UTF-16 surrogate"},
  };
  for (const auto& c : cases) {
    const auto read = read_text_keep_encoding(file("s.txt", c.bytes));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error);
  }
  // A file that does not exist comes back as an error in the result too, so callers handle it in
  // the same way as broken text.
  EXPECT_FALSE(read_text_keep_encoding(join_path(root, "missing.txt")));
}

// ---- The writer ------------------------------------------------------------------------------------

TEST_F(GameWriteFiles, RewritesOnlyTheValuePartAndBacksTheFileUp) {
  // Each line has something around the value that must survive: an "@0" or ":0.1" suffix on the
  // key, a trailing comment, or quotes. Quotes stay where they were and are not added where there
  // were none.
  const std::string original =
      "// Render threads\n"
      "RendererWorkerCount@0 = 6 // comment\n"
      "ShadowQuality:0.1 = \"Low\"\n"
      "TextureQuality@1 = High\n"
      "Unrelated = 1\n";
  const std::string path = file("s.1.0.cod25.txt", original);
  // The worker count is asked for twice and the later request wins, so the file gets 4 and changed
  // counts it once: three settings from four requests. A uid may be given with its "@1" suffix or
  // without one.
  const auto r = write_game_config_changes(
      path,
      {change("RendererWorkerCount", "5"), change("ShadowQuality", "Off"), change("TextureQuality@1", "Low"),
       change("RendererWorkerCount", "4")},
      backups);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->changed, 3);
  EXPECT_EQ(bytes_of(path),
            "// Render threads\n"
            "RendererWorkerCount@0 = 4 // comment\n"
            "ShadowQuality:0.1 = \"Off\"\n"
            "TextureQuality@1 = Low\n"
            "Unrelated = 1\n");
  const std::string backup = join_path(backups, "s.1.0.cod25.txt." + stamp());
  EXPECT_EQ(r->items, (Json::array({{{"path", path}, {"backup", backup}}})));
  EXPECT_EQ(bytes_of(backup), original);
}

#ifndef _WIN32
// The game's folders are the player's to change: a copy that is a link to a file elsewhere, a
// folder of its path that is a link, or a copy with a second name is refused with its message
// before any backup, and neither the game's file nor the outside one changes. Its restore is
// refused the same way.
TEST_F(GameWriteFiles, ALinkOrASecondNameWhereTheGamesFileShouldBeIsRefused) {
  const std::string original = "A = 1\n";
  const fs::path outside = dir.path() / "fuera";
  struct Case {
    const char* what;
    // The links are made by a function and not while the table is built, because start_over
    // empties the scratch folder before each case and would delete them.
    std::function<std::string()> plant;  // gives the path the writer is handed
    const char* refused;                 // the file the refusal names, under the scratch folder
    const char* why;
  };
  // In the first case the writer is handed an ordinary file, yet the refusal names its twin ending
  // in 0. All copies therefore have to be checked before any of them is backed up or written.
  const Case cases[] = {
      {"a twin that is a link",
       [&] {
         fs::create_symlink(outside / "s.1.0.cod25.txt", dir.path() / "s.1.0.cod25.txt0");
         return file("s.1.0.cod25.txt", original);
       },
       "s.1.0.cod25.txt0", "en su lugar hay un enlace a otro archivo."},
      {"the game's folder is a link",
       [&] {
         fs::create_directory_symlink(outside, dir.path() / "players");
         return join_path(join_path(root, "players"), "s.1.0.cod25.txt");
       },
       "players/s.1.0.cod25.txt", "una carpeta de su ruta es un enlace o una unión a otro lugar."},
      {"a second name of a file elsewhere",
       [&] {
         fs::create_hard_link(outside / "s.1.0.cod25.txt", dir.path() / "s.1.0.cod25.txt");
         return join_path(root, "s.1.0.cod25.txt");
       },
       "s.1.0.cod25.txt", "el archivo tiene más de un nombre (vínculo físico)."},
  };
  // The outside folder lies in the same scratch folder, so it is wiped as well and its file
  // written anew. Each case thus starts from known bytes, and remove_all on a link removes the
  // link and not what it points to.
  const auto start_over = [&] {
    for (const auto& e : fs::directory_iterator(dir.path())) fs::remove_all(e.path());
    norvane::testing::write_file(outside / "s.1.0.cod25.txt", original);
  };
  for (const Case& c : cases) {
    start_over();
    const std::string path = c.plant();
    const auto r = write_game_config_changes(path, Json::array({change("A", "2")}), backups);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), "Tervalune no tocó " + norvane::path_to_utf8(dir.path() / c.refused) + ": " + c.why) << c.what;
    EXPECT_EQ(norvane::read_file_bytes(outside / "s.1.0.cod25.txt"), original) << c.what;
    EXPECT_TRUE(backup_names().empty()) << c.what;
  }
  start_over();
  fs::create_directory_symlink(outside, dir.path() / "players");
  // The backup holds other bytes than the outside file, so a restore that went through the linked
  // folder would show up in the comparison below.
  const std::string backup = file("s.1.0.cod25.txt.bak", "A = 0\n");
  const auto failures =
      restore_written_files(Json::array({{{"path", join_path(join_path(root, "players"), "s.1.0.cod25.txt")}, {"backup", backup}}}));
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(norvane::read_file_bytes(outside / "s.1.0.cod25.txt"), original);
}
#endif

// The copy with the most settings supplies the lines for all copies, even when it is older: here
// the twin has three settings and is 200 seconds old, while the file handed over has two and is 50
// seconds old. That is why C and the spacing of "A=1" appear in both afterwards.
TEST_F(GameWriteFiles, TwinsGetTheFullestCopysLinesInTheirOwnEndingsAndEncodings) {
  const std::string path = file("s.1.0.cod25.txt0", "A = 1\r\nB = 2\r\n", 50);
  // Zero bytes are followed by a split in the literal because "\0" directly before a digit would
  // be read as one longer octal escape. The explicit lengths keep the zeros in the string.
  const std::string txt1 = file("s.1.0.cod25.txt1", std::string("\xFF\xFE", 2) + std::string("A\0=\0""1\0\n\0", 8) +
                                                         std::string("B\0=\0""2\0\n\0", 8) + std::string("C\0=\0""3\0\n\0", 8),
                                200);
  const auto r = write_game_config_changes(path, Json::array({change("B", "9")}), backups);
  ASSERT_TRUE(r) << r.error();
  // One setting changed, although two files were written: the count is of settings, while items
  // has one entry for each file so that both can be restored.
  EXPECT_EQ(r->changed, 1);
  EXPECT_EQ(bytes_of(path), "A=1\r\nB=9\r\nC=3\r\n");
  EXPECT_EQ(read_text_keep_encoding(txt1)->text, "A=1\nB=9\nC=3\n");
  EXPECT_EQ(read_text_keep_encoding(txt1)->encoding, TextEncoding::utf16_bom);
  ASSERT_EQ(r->items.size(), 2u);
  EXPECT_EQ(r->items[1]["path"], txt1);
}

// The write tells what each setting held and holds now, and the history names it from the rule
// table with those values in words; an older record without them is named by its file.
TEST_F(GameWriteFiles, EachSettingBeforeAndAfterForTheHistory) {
  const std::string path = file("s.1.0.cod25.txt",
                                "RendererWorkerCount@0 = 2 // 0 to 16\nShadowQuality = \"Very_Low\"\nMaxFpsInGame = 60.000000\n"
                                "MysterySetting = 1\n");
  const auto r = write_game_config_changes(
      path, Json::array({change("RendererWorkerCount", "7"), change("ShadowQuality", "High"), change("MaxFpsInGame", "0"),
                         change("MysterySetting", "2")}),
      backups);
  ASSERT_TRUE(r) << r.error();
  // The record keeps the values as the file writes them, apart from the quotes, so "60.000000"
  // stays in full here and is shortened only when it is described.
  EXPECT_EQ(r->settings, Json::parse(R"([{"uid":"RendererWorkerCount","from":"2","to":"7"},)"
                                     R"({"uid":"ShadowQuality","from":"Very_Low","to":"High"},)"
                                     R"({"uid":"MaxFpsInGame","from":"60.000000","to":"0"},)"
                                     R"({"uid":"MysterySetting","from":"1","to":"2"}])"));
  Json item{{"k", "gamecfg"}, {"path", path}, {"backup", "b"}, {"settings", r->settings}};
  std::vector<std::tuple<std::string, std::string, std::string>> named;
  for (const auto& w : describe_game_config_record(item)) named.emplace_back(w.label, w.old_value, w.new_value);
  using T = std::tuple<std::string, std::string, std::string>;
  // Labels and words are made when the record is read: "Very_Low" shows as "Muy bajo" and
  // "60.000000" as "60". A setting that the rules do not know keeps its uid as its label.
  EXPECT_EQ(named, (std::vector<T>{T{"Hilos de render (RendererWorkerCount)", "2", "7"}, T{"Sombras", "Muy bajo", "Alto"},
                                   T{"Límite de FPS en partida", "60", "0"}, T{"MysterySetting", "1", "2"}}));
  item.erase("settings");
  const auto older = describe_game_config_record(item);
  ASSERT_EQ(older.size(), 1u);
  EXPECT_EQ(older[0].label, "Archivo de configuración del juego (s.1.0.cod25.txt)");
  EXPECT_TRUE(older[0].old_value.empty() && older[0].new_value.empty());
  EXPECT_TRUE(describe_game_config_record(Json::array()).empty());
}

// When none of the uids is in the file, the write succeeds with zero changes and makes no backup.
// This differs from a list where only some are unknown: there the file does get written, and the
// unknown one then fails the verification, as in the next test.
TEST_F(GameWriteFiles, UnknownUidsTouchNothing) {
  const std::string path = file("s.txt", "A = 1\n");
  const auto r = write_game_config_changes(path, Json::array({change("Z", "2")}), backups);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->changed, 0);
  EXPECT_EQ(r->items, Json::array());
  EXPECT_EQ(bytes_of(path), "A = 1\n");
  EXPECT_TRUE(backup_names().empty());
}

TEST_F(GameWriteFiles, AFailedProofPutsEveryCopyBack) {
  struct Case {
    const char* what;
    std::string text;
    Json changes;
    std::string error;
  };
  // In the first case everything after "//" is read back as a comment, so the file yields "4" and
  // not the "4 // x" that was asked for. In the last one the broken range note belongs to A, but
  // it only matters once the file is parsed again after B was written.
  const Case cases[] = {
      {"value that reads back different", "RendererWorkerCount@0 = 6\nB = 1\n",
       {change("RendererWorkerCount", "4 // x"), change("B", "2")},
       "La verificación falló en RendererWorkerCount; se restauró el archivo."},
      {"uid the file does not carry", "A = 1\nB = 1\n", {change("A", "2"), change("Missing", "3")},
       "La verificación falló en Missing; se restauró el archivo."},
      // The file read back does not parse: the change is undone, not left unrecorded.
      {"read back does not parse", "A = 1 // 1.2.3 to 5\nB = 1\n", Json::array({change("B", "2")}),
       "could not convert string to float: '1.2.3'"},
  };
  for (const auto& c : cases) {
    const std::string path = file("s.txt0", c.text);
    // The twin has one line more, so a write changes both files, and undoing only the one that was
    // handed over would not be enough.
    const std::string twin = file("s.txt1", c.text + "C = 1\n");
    // The time is taken before the write and compared afterwards: putting back the right bytes
    // with a new time would still fail.
    const auto twin_time = std::filesystem::last_write_time(norvane::native_path(twin));
    const auto r = write_game_config_changes(path, c.changes, backups);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
    EXPECT_EQ(bytes_of(path), c.text) << c.what;
    EXPECT_EQ(bytes_of(twin), c.text + "C = 1\n") << c.what;
    EXPECT_EQ(std::filesystem::last_write_time(norvane::native_path(twin)), twin_time) << c.what;
  }
}

// With the clock frozen both writes get the same stamp. The second backup takes "-1" instead of
// overwriting the first, so the original "A = 1" is still there next to the "A = 2" that the
// second write replaced.
TEST_F(GameWriteFiles, ASecondWriteInTheSameSecondKeepsTheFirstBackup) {
  const std::string path = file("s.txt", "A = 1\n");
  ASSERT_TRUE(write_game_config_changes(path, Json::array({change("A", "2")}), backups));
  ASSERT_TRUE(write_game_config_changes(path, Json::array({change("A", "3")}), backups));
  const std::string first = "s.txt." + stamp();
  EXPECT_EQ(backup_names(), (std::vector<std::string>{first, first + "-1"}));
  EXPECT_EQ(bytes_of(join_path(backups, first)), "A = 1\n");
  EXPECT_EQ(bytes_of(join_path(backups, first + "-1")), "A = 2\n");
}

// The message that is passed in stays in front and only the paths that could not be restored are
// added to it. The entry that can be restored is put back all the same, and with an empty list the
// message comes back unchanged.
TEST_F(GameWriteFiles, ARestoreThatFailsIsNamed) {
  const std::string path = file("s.txt", "written");
  const std::string ok = file("t.txt", "written"), ok_backup = file("t.bak", "original");
  const Json items = {{{"path", ok}, {"backup", ok_backup}}, {{"path", path}, {"backup", join_path(root, "gone.bak")}}};
  EXPECT_EQ(restored_with("Falló.", items), "Falló. No se pudo restaurar: " + path + ".");
  EXPECT_EQ(bytes_of(ok), "original");
  EXPECT_EQ(restored_with("Falló.", Json::array()), "Falló.");
}

}  // namespace
}  // namespace tervalune
