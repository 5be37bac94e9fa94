/*
 * Checks how the Battlefield 6 settings file and user.cfg are found, read, described and
 * rewritten. The first tests need no files: they look at the rule table, the line parser, the
 * value texts and the row builder. The Bf6Machine tests place files in scratch folders and then
 * call the finders or the writers, comparing bytes afterwards, because line endings, number
 * formats and untouched lines must survive. The fixture redirects environment variables, a
 * registry value and the clock, and TearDown puts the variables and the registry value back.
 */
#include "gamesettings/bf6cfg.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "gamesettings/gameconfig.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/fileattrs.h"
#include "norvane-core/files/folders.h"
#include "norvane-core/process/command.h"
#include "norvane-core/system/clock.h"
#include "game_files_support.h"
#include "norvane-core/system/registry.h"
#include "seam_reset.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

// The row positions are fixed points, so a shift in the table's order shows up here even when the
// total stays 34.
TEST(Bf6Rules, TheTableOfThirtyFourSettings) {
  const auto rules = bf6_rules();
  ASSERT_EQ(rules.size(), 34u);
  EXPECT_EQ(rules[0].key, "GstRender.FutureFrameRendering");
  EXPECT_EQ(rules[1].vendor, "nvidia");
  EXPECT_EQ(rules[1].rec, 1);
  EXPECT_TRUE(rules[17].level);
  EXPECT_FALSE(rules[16].level);
  EXPECT_EQ(rules[33].key, "GstAudio.Volume_Tinnitus");
  int levels = 0, vendored = 0;
  for (const auto& r : rules) {
    levels += r.level;
    vendored += !r.vendor.empty();
    EXPECT_FALSE(r.pros.empty()) << r.key;
  }
  EXPECT_EQ(levels, 16);
  EXPECT_EQ(vendored, 6);
}

// A line splits at its first blank, a no-break space included, and the rest is trimmed as the
// value. Comment and blank lines yield nothing, a lone key gets an empty value, and a repeated key
// stays twice in file order, so the parser itself does not decide which one counts.
TEST(Bf6Lines, KeysValuesAndSkippedLines) {
  const std::string text =
      "GstRender.MotionBlurWorld 0\r\n"
      "   // comentario\n"
      "\t# otro\n"
      "   \n"
      "GstRender.ShadowQuality   2   \n"
      "SoloClave\n"
      "Clave\u00A0con espacio duro\n"
      "GstRender.ShadowQuality 3";
  const std::vector<Bf6Line> want = {{"GstRender.MotionBlurWorld", "0"},
                                     {"GstRender.ShadowQuality", "2"},
                                     {"SoloClave", ""},
                                     {"Clave", "con espacio duro"},
                                     {"GstRender.ShadowQuality", "3"}};
  EXPECT_EQ(parse_bf6_cfg_lines(text), want);
  EXPECT_TRUE(parse_bf6_cfg_lines("").empty());
}

TEST(Bf6ValueText, Table) {
  struct Case {
    const char* key;
    bool level;
    double value;
    const char* text;
  };
  // With level set, the value is cut to a whole step, so 2.7 is step 2, Alto; -1 reads as step 0,
  // and 5, above the scale, as the bare number. Some keys use Apagado for step 0, and
  // TransparentShadows also Activado for step 1. Without level, volume and motion blur are shares,
  // so 0.125 is 12.5 % and prints as 12 %, and VSyncMode 1.0000001 is near enough to 1 to pass as
  // plain Activado.
  const Case cases[] = {
      {"GstRender.ShadowQuality", true, 0, "Bajo"},
      {"GstRender.ShadowQuality", true, 2.7, "Alto"},
      {"GstRender.ShadowQuality", true, 4, "Overkill"},
      {"GstRender.ShadowQuality", true, 5, "5"},
      {"GstRender.ShadowQuality", true, -1, "Bajo"},
      {"GstRender.TransparentShadows", true, 1, "Activado"},
      {"GstRender.TransparentShadows", true, 0, "Apagado"},
      {"GstRender.TransparentShadows", true, 2, "Alto"},
      {"GstRender.ShadowFiltering", true, 3, "Ultra"},
      {"GstRender.RaytracingAmbientOcclusion", true, 0, "Apagado"},
      {"GstRender.RaytracingAmbientOcclusion", true, 2, "Alto"},
      {"GstRender.AmbientOcclusion", true, 0, "Apagado"},
      {"GstRender.AmbientOcclusion", true, 3, "Ultra"},
      {"GstRender.ScreenSpaceReflections", true, 0.0000001, "Apagado"},
      {"GstRender.MotionBlurWorld", false, 0.5, "50 %"},
      {"GstRender.MotionBlurWorld", false, 0.125, "12 %"},
      {"GstAudio.Volume_Tinnitus", false, 0, "Apagado (0 %)"},
      {"GstRender.VSyncMode", false, 2, "Activado (2)"},
      {"GstRender.VSyncMode", false, 1.0000001, "Activado"},
      {"GstRender.VSyncMode", false, 0, "Apagado"},
      {"GstRender.VSyncMode", false, 0.5, "Activado (0.5)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classify_bf6_quality_keys(c.key, c.level, c.value), c.text) << c.key << " " << c.value;
}

// One filled list brings both keys, the other as an empty array; with both empty the keys are left
// out altogether.
TEST(Bf6CheckRow, ProsAndConsOnlyWhenThereAreAny) {
  const std::string_view pros[] = {"↑ FPS"};
  const Json with = bf6_cfg_check("bf6:x", "X", "yellow", "Alto", "Bajo", "d", nullptr, pros, {});
  EXPECT_EQ(norvane::dump_compact(with),
            R"({"id":"bf6:x","cat":"Battlefield 6 / REDSEC: archivo de configuración","name":"X","status":"yellow",)"
            R"("value":"Alto","rec":"Bajo","detail":"d","action":null,"pros":["↑ FPS"],"cons":[]})");
  const Json without = bf6_cfg_check("bf6:x", "X", "green", "Bajo", "Bajo", "d", nullptr, {}, {});
  EXPECT_FALSE(without.contains("pros"));
  EXPECT_FALSE(without.contains("cons"));
}

// A scratch machine: the user's profile, the program folders and the data folder are scratch
// folders, and the clock stands at a fixed second.
class Bf6Machine : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each variable's old value is kept before it is cleared, so that the real profile and program
    // folders stay out of the searches until a test sets its own.
    for (const char* name : kVariables) {
      saved_.emplace_back(name, norvane::env_var(name));
      norvane::testing::set_env(name, nullptr);
    }
    norvane::set_app_dir_for_tests(dir_.path() / "program");
    root_ = norvane::path_to_utf8(dir_.path());
    home_ = join_path(root_, "home");
    std::filesystem::create_directories(norvane::native_path(home_));
    norvane::testing::set_env("USERPROFILE", home_.c_str());
    // The Documents folder follows the profile whatever the machine's shell folders say.
    saved_personal_ = norvane::reg_get_value("HKCU", kShellFolders, "Personal");
    (void)norvane::reg_set_value("HKCU", kShellFolders, "Personal", norvane::RegExpandSz{"%USERPROFILE%\\Documents"});
    // With the clock standing still, the stamp a test computes equals the one in a backup's name,
    // and two backups fall into the same second.
    clock_->set_unix(1'767'225'600.0);
  }
  void TearDown() override {
    // A registry value that did not exist before is deleted again rather than left with the
    // scratch text.
    if (saved_personal_)
      (void)norvane::reg_set_value("HKCU", kShellFolders, "Personal", *saved_personal_);
    else
      norvane::reg_delete_value("HKCU", kShellFolders, "Personal");
    for (const auto& [name, value] : saved_) norvane::testing::set_env(name.c_str(), value ? value->c_str() : nullptr);
  }
  std::string file(const std::string& folder, const std::string& name, const std::string& bytes, int secs = 0) {
    return testing::make_game_file(folder, name, secs, bytes);
  }
  std::string settings_folder(const char* game = "Battlefield 6") const {
    return join_path(join_path(join_path(home_, "Documents"), game), "settings");
  }
  // An unreadable file gives a marker text, so a comparison fails with a visible reason and a
  // backup that was not made cannot pass as an empty file.
  static std::string bytes_of(const std::string& path) {
    return norvane::read_file_bytes(norvane::native_path(path)).value_or("<missing>");
  }
  std::string backups() const { return norvane::path_to_utf8(norvane::data_dir() / "respaldos_juego"); }
  std::string stamp() const { return norvane::format_local_time(norvane::now_unix_secs(), "%Y%m%d-%H%M%S"); }

  static constexpr const char* kShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  static constexpr const char* kVariables[] = {"USERPROFILE", "HOMEDRIVE", "HOMEPATH", "ProgramFiles", "ProgramFiles(x86)"};
  norvane::testing::ScratchDir dir_;
  norvane::testing::ScopedFakeClock clock_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::optional<norvane::RegValue> saved_personal_;
  std::string root_, home_;
};

// The search ignores case in the file name and looks into subfolders, as steam shows, but not
// three levels down, so the file of age 40 loses although it is newer. The .bak file of age 30
// does not count either. The OneDrive copy in Documentos wins at 50.
TEST_F(Bf6Machine, TheNewestSettingsFileOfEitherGameWins) {
  EXPECT_EQ(find_bf6_profsave_files(), std::nullopt);
  const std::string bf6 = file(settings_folder(), "PROFSAVE_profile", "a", 10);
  EXPECT_EQ(find_bf6_profsave_files(), bf6);
  const std::string redsec = file(join_path(settings_folder("Battlefield REDSEC"), "steam"), "profsave_PROFILE", "b", 20);
  file(settings_folder(), "PROFSAVE_profile.bak", "c", 30);
  file(join_path(join_path(join_path(settings_folder(), "a"), "b"), "c"), "PROFSAVE_profile", "too deep", 40);
  EXPECT_EQ(find_bf6_profsave_files(), redsec);
  const std::string onedrive =
      file(join_path(join_path(join_path(join_path(home_, "OneDrive"), "Documentos"), "Battlefield 6"), "settings"),
           "PROFSAVE_profile", "d", 50);
  EXPECT_EQ(find_bf6_profsave_files(), onedrive);
}

TEST_F(Bf6Machine, InstallFoldersHoldTheGameOrItsUserCfg) {
  EXPECT_TRUE(find_bf6_install().empty());
  const std::string seen = join_path(root_, "Games\\BF6");
  file(seen, "user.cfg", "");
  // The saved path counts by its folder: bf6.exe is not there, but user.cfg is.
  ASSERT_TRUE(norvane::save_json_atomic(norvane::data_dir() / "bf6_ruta.json", Json{{"exe", join_path(seen, "bf6.exe")}}));
  const std::string x86 = join_path(root_, "pf86"), pf = join_path(root_, "pf");
  norvane::testing::set_env("ProgramFiles(x86)", x86.c_str());
  norvane::testing::set_env("ProgramFiles", pf.c_str());
  const std::string steam = join_path(x86, "Steam\\steamapps\\common\\Battlefield REDSEC");
  file(steam, "bf6.exe", "");
  // This folder is left empty and is missing from the result, since a folder needs bf6.exe or
  // user.cfg to count.
  std::filesystem::create_directories(norvane::native_path(join_path(pf, "EA Games\\Battlefield 6")));
  const std::string ea = join_path(pf, "Electronic Arts\\EA Desktop\\Battlefield 6");
  file(ea, "user.cfg", "");
  EXPECT_EQ(find_bf6_install(), (std::vector<std::string>{seen, steam, ea}));
}

// backup_bf6_file keeps a copy of the old bytes and writes the new text in the given encoding. The
// second call falls into the same second, so its copy gets -1 in its name and holds the UTF-16
// bytes the first call wrote. The file is written although it is marked read-only, and the mark is
// still there at the end.
TEST_F(Bf6Machine, BackupsAreDatedAndAReadOnlyFileStaysReadOnly) {
  const std::string path = file(settings_folder(), "PROFSAVE_profile", "GstRender.VSyncMode 1\n");
  ASSERT_TRUE(norvane::set_file_read_only(path, true));
  const auto first = backup_bf6_file(path, "GstRender.VSyncMode 0\n", TextEncoding::utf16_bom);
  ASSERT_TRUE(first) << first.error();
  const auto second = backup_bf6_file(path, "GstRender.VSyncMode 2\n", TextEncoding::utf8);
  ASSERT_TRUE(second) << second.error();
  const std::string name = join_path(backups(), "bf6_PROFSAVE_profile." + stamp());
  EXPECT_EQ(*first, (Json{{"path", path}, {"backup", name + ".bak"}}));
  EXPECT_EQ((*second)["backup"], name + "-1.bak");
  EXPECT_EQ(bytes_of(name + ".bak"), "GstRender.VSyncMode 1\n");
  EXPECT_EQ(bytes_of(name + "-1.bak"), encode_text("GstRender.VSyncMode 0\n", TextEncoding::utf16_bom));
  EXPECT_EQ(bytes_of(path), "GstRender.VSyncMode 2\n");
  EXPECT_EQ(norvane::file_read_only(path), true);
  (void)norvane::set_file_read_only(path, false);
}

TEST_F(Bf6Machine, SettingsFixesWriteTheRecommendedValues) {
  // The profile mixes line endings, indents one line and ends without a line break, so the byte
  // comparison shows that an edit replaces just the number.
  const std::string profile =
      "GstRender.FutureFrameRendering 1\r\n"
      "GstRender.VSyncMode 1.000000\r\n"
      "GstRender.MotionBlurWorld 0\r\n"
      "GstRender.ShadowQuality 3\r\n"
      "GstRender.OverallGraphicsQuality 3\r\n"
      "  GstRender.DRSEnabled 1\r\n"
      "GstRender.FilmGrain on\n"
      "GstRender.WeaponDOF 1";
  struct Case {
    std::vector<std::string> ids;
    int changed;
    std::vector<std::pair<std::string, std::string>> edits;  // lines as they were and as they become
  };
  // Case is ignored in the key but not in the bf6: prefix. VSyncMode keeps its six decimals, and
  // MotionBlurWorld already stands at 0, so that pair counts one change. Lowering ShadowQuality
  // also moves OverallGraphicsQuality from 3 to 6, hence two. The indented DRSEnabled line,
  // FilmGrain with a word as value and an id outside the table leave the file alone.
  const Case cases[] = {
      {{"bf6:gstrender.futureframerendering"}, 1,
       {{"GstRender.FutureFrameRendering 1\r\n", "GstRender.FutureFrameRendering 0\r\n"}}},
      {{"BF6:GstRender.FutureFrameRendering"}, 0, {}},
      {{"bf6:GstRender.VSyncMode", "bf6:GstRender.MotionBlurWorld"}, 1,
       {{"GstRender.VSyncMode 1.000000\r\n", "GstRender.VSyncMode 0.000000\r\n"}}},
      {{"bf6:GstRender.ShadowQuality"}, 2,
       {{"GstRender.ShadowQuality 3\r\n", "GstRender.ShadowQuality 0\r\n"},
        {"GstRender.OverallGraphicsQuality 3\r\n", "GstRender.OverallGraphicsQuality 6\r\n"}}},
      {{"bf6:GstRender.DRSEnabled", "bf6:GstRender.FilmGrain", "bf6:NotInTheTable"}, 0, {}},
      {{"bf6:GstRender.WeaponDOF"}, 1, {{"GstRender.WeaponDOF 1", "GstRender.WeaponDOF 0"}}},
  };
  for (const auto& c : cases) {
    // Written afresh for each case, so no case builds on the edits of the one before.
    const std::string path = file(settings_folder(), "PROFSAVE_profile", profile);
    const auto r = write_bf6_user_cfg(c.ids);
    ASSERT_TRUE(r) << c.ids[0] << ": " << r.error();
    EXPECT_EQ(r->changed, c.changed) << c.ids[0];
    std::string want = profile;
    for (const auto& [from, to] : c.edits) norvane::replace_all(want, from, to);
    EXPECT_EQ(bytes_of(path), want) << c.ids[0];
    // An unchanged file is not listed; a changed one carries the path of a backup with the earlier
    // bytes.
    if (c.changed == 0) {
      EXPECT_EQ(r->items, Json::array()) << c.ids[0];
    } else {
      ASSERT_EQ(r->items.size(), 1u);
      EXPECT_EQ(bytes_of(r->items[0]["backup"].get<std::string>()), profile);
    }
  }
}

// An overall quality of 5 stays, unlike the 3 in the test before. In user.cfg a line is turned
// into a comment when its key, in whatever case, is followed by a blank or tab; the form with an
// equals sign, the line already commented and RenderAheadLimit stay. That makes one edit in the
// settings file and two in user.cfg, three together.
TEST_F(Bf6Machine, OverallQualityAboveFourStaysAndUserCfgLinesBecomeComments) {
  const std::string path = file(settings_folder(), "PROFSAVE_profile",
                                "GstRender.OverallGraphicsQuality 5\nGstRender.ShadowQuality 2\n");
  const std::string install = join_path(root_, "pf86\\Steam\\steamapps\\common\\Battlefield 6");
  norvane::testing::set_env("ProgramFiles(x86)", join_path(root_, "pf86").c_str());
  const std::string cfg = file(install, "user.cfg",
                               "thread.processorcount 8\r\n"
                               "Thread.ProcessorCount=8\r\n"
                               "GstRender.Thread.MaxProcessorCount\t6\n"
                               "# Thread.JobThreadPriority 1\n"
                               "RenderDevice.RenderAheadLimit 1");
  const auto r = write_bf6_user_cfg({"bf6:GstRender.ShadowQuality", "bf6_usercfg"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->changed, 3);
  EXPECT_EQ(bytes_of(path), "GstRender.OverallGraphicsQuality 5\nGstRender.ShadowQuality 0\n");
  EXPECT_EQ(bytes_of(cfg),
            "# (desactivado por Tervalune) thread.processorcount 8\r\n"
            "Thread.ProcessorCount=8\r\n"
            "# (desactivado por Tervalune) GstRender.Thread.MaxProcessorCount\t6\n"
            "# Thread.JobThreadPriority 1\n"
            "RenderDevice.RenderAheadLimit 1");
  ASSERT_EQ(r->items.size(), 2u);
  EXPECT_EQ(r->items[0]["path"], path);
  EXPECT_EQ(r->items[1]["path"], cfg);
  // Running the same fixes again changes nothing.
  const auto again = write_bf6_user_cfg({"bf6:GstRender.ShadowQuality", "bf6_usercfg"});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->changed, 0);
}

#ifndef _WIN32
// The settings file lies in the player's Documents: a link there to a file elsewhere is refused
// with its message before the read-only mark or a byte is touched.
TEST_F(Bf6Machine, ALinkWhereTheSettingsFileShouldBeIsRefused) {
  const std::string elsewhere = file(join_path(root_, "fuera"), "perfil", "GstRender.VSyncMode 1\n");
  std::filesystem::create_directories(norvane::native_path(settings_folder()));
  const std::string path = join_path(settings_folder(), "PROFSAVE_profile");
  // The link sits at the very path where the search expects the settings file, and the write is
  // refused at the backup step.
  std::filesystem::create_symlink(norvane::native_path(elsewhere), norvane::native_path(path));
  const auto r = write_bf6_user_cfg({"bf6:GstRender.VSyncMode"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no se pudo respaldar: Tervalune no tocó " + norvane::path_to_utf8(norvane::native_path(path)) +
                           ": en su lugar hay un enlace a otro archivo.");
  EXPECT_EQ(bytes_of(elsewhere), "GstRender.VSyncMode 1\n");
}
#endif

TEST_F(Bf6Machine, FailuresAndTheSettingsFilePutBack) {
  // A missing settings file is an error when a settings fix is asked for, but bf6_usercfg alone
  // with no user.cfg found succeeds with no change.
  const auto missing = write_bf6_user_cfg({"bf6:GstRender.VSyncMode"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no se encontró el archivo de configuración de Battlefield 6");
  const auto nothing = write_bf6_user_cfg({"bf6_usercfg"});
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->changed, 0);

  // A user.cfg that cannot be decoded after the settings file was written: the settings file goes
  // back to what it was, so no change is left unrecorded.
  const std::string path = file(settings_folder(), "PROFSAVE_profile", "GstRender.VSyncMode 1\n");
  norvane::testing::set_env("ProgramFiles", join_path(root_, "pf").c_str());
  // The length is given because the text holds a zero byte that would end a plain literal. T and
  // the zero byte make one UTF-16 unit; X, byte 0x58 at position 2, is half of another, which is
  // the error expected below.
  file(join_path(root_, "pf\\EA Games\\Battlefield 6"), "user.cfg", std::string("T\0X", 3));
  const auto r = write_bf6_user_cfg({"bf6:GstRender.VSyncMode", "bf6_usercfg"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "'utf-16-le' codec can't decode byte 0x58 in position 2: truncated data");
  EXPECT_EQ(bytes_of(path), "GstRender.VSyncMode 1\n");
}

}  // namespace
}  // namespace tervalune

// What this module keeps for the whole process is forgotten after every test of the program.
namespace TVN_TEST_NS {
// Initialising this constant is what registers the reset, so it needs no call from a test.
const bool kModuleReset = norvane::testing::register_test_reset([] {
  tervalune::set_bf6_files_for_tests(nullptr);
});
}  // namespace
