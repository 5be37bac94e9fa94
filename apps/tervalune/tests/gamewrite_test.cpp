/*
 * Checks how a setting value is chosen from a game's own option list and how written files are put
 * back from their backups. The option tests pass lists straight to the finders and compare the
 * exact spelling that comes back. The restore tests write real files in a scratch directory, which
 * is also set as the application directory, so that the log left by restore_written_files can be
 * read back afterwards.
 */
#include "gamewrite.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "datadir.h"
#include "gameconfig.h"
#include "seam_reset.h"
#include "test_support.h"
#include "text.h"

namespace tervalune {
namespace {

namespace fs = std::filesystem;

TEST(GameWriteOptions, FindersPickTheFilesOwnSpelling) {
  struct Case {
    const char* what;
    std::optional<std::string> got, want;
  };
  // The or_ finders keep an earlier match and fall back to their own word when there is none:
  // fsr31 keeps "FSR 3.1", while fsr3 has no 3.1 and ends with "FSR3".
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

TEST(GameWriteOptions, QualityWordRanks) {
  struct Case {
    const char* option;
    std::optional<int> rank;
  };
  // The rank word may sit inside a longer text: "very low shadows" ranks 3, just like
  // "QUALITY_VERY_LOW". "Ultra" and "" have no rank at all, which must stay distinct from rank 0,
  // the one "TINY" gets.
  const Case cases[] = {{"QUALITY_VERY_LOW", 3}, {"lowest", 2},   {"off (default)", 5}, {"Ultra", std::nullopt},
                        {"very low shadows", 3}, {"TINY", 0},     {"none", 7},          {"", std::nullopt},
                        {"2 disabled", 6},       {"Minimum", 4}};
  for (const auto& c : cases) EXPECT_EQ(quality_word_rank(normalize_setting_value(c.option)), c.rank) << c.option;
}

class GameWriteRestore : public ::testing::Test {
 protected:
  void SetUp() override { norvane::set_app_dir_for_tests(dir.path()); }
  fs::path write(const char* name, const char* text, std::optional<int> age_hours = std::nullopt) {
    auto p = dir.path() / name;
    norvane::testing::write_file(p, text);
    // A backup dated hours back cannot share its time with a file written just now, so equal times
    // after the restore prove that the backup's time was carried over.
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
  // The missing backup stands between two good entries, so c is restored only if a failure does
  // not stop the loop. The last entry has a number for its path and no backup.
  const Json entries = {entry(a, a_bak), entry(b, dir.path() / "missing.bak"), entry(c, c_bak), Json{{"path", 5}}};
  const auto failures = restore_written_files(entries);

  EXPECT_EQ(norvane::read_file_bytes(a), "original A");
  EXPECT_EQ(norvane::read_file_bytes(c), "original C");
  EXPECT_EQ(norvane::read_file_bytes(b), "written B");
  EXPECT_EQ(fs::last_write_time(a), fs::last_write_time(a_bak));
  EXPECT_EQ(fs::last_write_time(c), fs::last_write_time(c_bak));

  // Asserted because the next lines index the list. Failures follow the order of the entries: b
  // first, then the malformed entry, whose path is reported as empty text.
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

}  // namespace
}  // namespace tervalune
