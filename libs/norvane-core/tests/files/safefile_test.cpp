#include "norvane-core/files/safefile.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "norvane-core/files/datadir.h"
#include "norvane-core/files/filecopy.h"
#include "norvane-core/files/files.h"
#include "safefile_support.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace norvane {
namespace TVN_TEST_NS {

using testing::ScratchDir;
using testing::write_file;

using testing::kLinkAtTheFile;
using testing::kLinkOnThePath;
using testing::kNotAFile;
using testing::kSecondName;
using testing::refusal;

// A plain file is rewritten where it is: the same file (its number on the volume), the new bytes,
// the times asked for; a missing one is made; reading gives the bytes and times back.
TEST(SafeFile, APlainFileIsRewrittenInPlace) {
  ScratchDir dir;
  const fs::path file = dir.path() / "ajustes.cfg";
  write_file(file, "old and longer");
  const auto before = file_stamp(file);
  FileTimes times;
  ASSERT_TRUE(read_plain_file(file, &times));
  times.written -= 3600LL * 1000 * 1000 * 10;  // an hour earlier, in either system's units
  ASSERT_TRUE(write_file_durably(file, "new", &times));
  EXPECT_EQ(read_file_bytes(file), "new");
  const auto after = file_stamp(file);
  ASSERT_TRUE(before && after);
  EXPECT_EQ(after->file, before->file);
  FileTimes read_back;
  EXPECT_EQ(read_plain_file(file, &read_back), "new");
  EXPECT_EQ(read_back.written, times.written);
  ASSERT_TRUE(write_file_durably(dir.path() / "nuevo.cfg", "made"));
  EXPECT_EQ(read_file_bytes(dir.path() / "nuevo.cfg"), "made");
  EXPECT_TRUE(check_plain_file(file));
}

// Whatever already has the name of a new file, a file or a folder, is left as it is.
TEST(SafeFile, ANewFileNeverReplacesAnything) {
  ScratchDir dir;
  write_file(dir.path() / "hay.txt", "kept");
  fs::create_directories(dir.path() / "carpeta");
  EXPECT_FALSE(create_file_durably(dir.path() / "hay.txt", "new"));
  EXPECT_FALSE(create_file_durably(dir.path() / "carpeta", "new"));
  EXPECT_EQ(read_file_bytes(dir.path() / "hay.txt"), "kept");
  ASSERT_TRUE(create_file_durably(dir.path() / "libre.txt", "new"));
  EXPECT_EQ(read_file_bytes(dir.path() / "libre.txt"), "new");

  const auto taken = write_new_then_rename(dir.path() / "hay.txt", dir.path() / "estado.json", "{}");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().step, ReplaceStep::NameTaken);
  EXPECT_EQ(read_file_bytes(dir.path() / "hay.txt"), "kept");
  EXPECT_FALSE(fs::exists(dir.path() / "estado.json"));
}

TEST(SafeFile, AFolderWhereAFileShouldBeIsRefused) {
  ScratchDir dir;
  fs::create_directories(dir.path() / "carpeta");
  EXPECT_EQ(write_file_durably(dir.path() / "carpeta", "x").error(), refusal(dir.path() / "carpeta", kNotAFile));
  EXPECT_EQ(check_plain_file(dir.path() / "carpeta").error(), refusal(dir.path() / "carpeta", kNotAFile));
}

// The player reads a refusal in the application's words: they get the refusal's kind and the
// file, and what they make is the failure and the log line.
std::string words_seen(FileRefusal why, std::string_view file) {
  return "palabras " + std::to_string(static_cast<int>(why)) + " " + std::string(file);
}

TEST(SafeFile, ARefusalReadsInTheApplicationsWords) {
  ScratchDir dir;
  set_app_dir_for_tests(dir.path());
  fs::create_directories(dir.path() / "carpeta");
  set_file_refusal_words(words_seen);
  const auto refused = write_file_durably(dir.path() / "carpeta", "x");
  set_file_refusal_words(nullptr);
  const std::string expected =
      "palabras " + std::to_string(static_cast<int>(FileRefusal::NotAFile)) + " " + path_to_utf8(dir.path() / "carpeta");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), expected);
  EXPECT_NE(read_file_bytes(log_path()).value_or("").find(" " + expected + "\n"), std::string::npos);
  EXPECT_EQ(check_plain_file(dir.path() / "carpeta").error(), refusal(dir.path() / "carpeta", kNotAFile))
      << "the plain text again without words";
}

TEST(SafeFile, PrivateFoldersAreNewEachTime) {
  ScratchDir dir;
  const auto a = make_private_folder(dir.path(), "tervalune-");
  const auto b = make_private_folder(dir.path(), "tervalune-");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->parent_path(), dir.path());
  EXPECT_TRUE(a->filename().string().starts_with("tervalune-"));
  EXPECT_TRUE(fs::is_directory(*a));
  EXPECT_TRUE(folder_takes_new_files(*a));
  EXPECT_TRUE(fs::is_empty(*a)) << "the probe goes again";
  EXPECT_FALSE(folder_takes_new_files(dir.path() / "falta"));
}

// A new file written piece by piece stays only once kept; whatever already has its name is left as
// it is and said to be taken.
TEST(SafeFile, ANewFileWrittenInPiecesIsKeptOrGoesAgain) {
  ScratchDir dir;
  {
    auto file = NewFile::create(dir.path() / "descarga.zip.part");
    ASSERT_TRUE(file) << file.error().error;
    ASSERT_TRUE(file->write("one "));
    ASSERT_TRUE(file->write("two"));
    ASSERT_TRUE(file->keep());
  }
  EXPECT_EQ(read_file_bytes(dir.path() / "descarga.zip.part"), "one two");
  {
    auto file = NewFile::create(dir.path() / "a medias.part");
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("half"));
  }
  EXPECT_FALSE(fs::exists(dir.path() / "a medias.part")) << "dropped before it was kept";
  {
    auto file = NewFile::create(dir.path() / "descartado.part");
    ASSERT_TRUE(file);
    file->discard();
    EXPECT_FALSE(fs::exists(dir.path() / "descartado.part"));
    EXPECT_FALSE(file->write("x"));
  }
  write_file(dir.path() / "hay.pdf", "kept");
  fs::create_directories(dir.path() / "carpeta.pdf");
  for (const char* name : {"hay.pdf", "carpeta.pdf", "descarga.zip.part"}) {
    const auto taken = NewFile::create(dir.path() / name);
    ASSERT_FALSE(taken) << name;
    EXPECT_TRUE(taken.error().name_taken) << name;
  }
  EXPECT_EQ(read_file_bytes(dir.path() / "hay.pdf"), "kept");
  EXPECT_TRUE(fs::is_directory(dir.path() / "carpeta.pdf"));
  const auto nowhere = NewFile::create(dir.path() / "falta" / "x.pdf");
  ASSERT_FALSE(nowhere);
  EXPECT_FALSE(nowhere.error().name_taken);
}

// The folder checked, then swapped for another before the file is reached (renamed away, and a
// folder of the same name put in its place): the file is reached in the folder that was checked or
// not at all, and the folder put in its place is neither read nor written.
TEST(SafeFile, AFolderSwappedAfterItsCheckIsNeverReadNorWritten) {
  struct Case {
    const char* what;
    std::function<bool(const fs::path& file)> step;  // true when it succeeded
    bool reads = false;
  };
  std::optional<std::string> read_back;
  const Case cases[] = {
      {"a rewrite", [](const fs::path& f) { return write_file_durably(f, "written").has_value(); }},
      {"a new file", [](const fs::path& f) { return create_file_durably(f.parent_path() / "nuevo.cfg", "written").has_value(); }},
      {"a state file's save", [](const fs::path& f) { return save_text_atomic(f, "written", temp_path_for(f)).has_value(); }},
      {"a new file in pieces",
       [](const fs::path& f) {
         auto made = NewFile::create(f.parent_path() / "nuevo.cfg");
         return made && made->write("written") && made->keep();
       }},
      {"a read",
       [&read_back](const fs::path& f) {
         auto text = read_plain_file(f);
         read_back = text ? std::optional(*text) : std::nullopt;
         return text.has_value();
       },
       true},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    set_app_dir_for_tests(dir.path() / "programa");
    const fs::path folder = dir.path() / "juego", moved = dir.path() / "apartada";
    write_file(folder / "ajustes.cfg", "mine");
    bool swapped = false;
    set_after_folder_check_for_tests([&](const fs::path& checked) {
      if (swapped || absolute_location(checked) != absolute_location(folder)) return;
      swapped = true;
      fs::rename(folder, moved);
      write_file(folder / "ajustes.cfg", "swapped in");
    });
    read_back.reset();
    (void)c.step(folder / "ajustes.cfg");
    set_after_folder_check_for_tests(nullptr);
    ASSERT_TRUE(swapped) << c.what;
    std::vector<std::string> there;
    for (const auto& e : fs::directory_iterator(folder)) there.push_back(path_to_utf8(e.path().filename()));
    EXPECT_EQ(there, std::vector<std::string>{"ajustes.cfg"}) << c.what;
    EXPECT_EQ(read_file_bytes(folder / "ajustes.cfg"), "swapped in") << c.what;
    if (c.reads) {
      EXPECT_NE(read_back, "swapped in") << c.what;
    }
  }
}

#ifndef _WIN32
// What another account can plant where the program writes, and what each plant gives: the
// refusal naming the file, nothing written through it, the outside file as it was, and the
// refusal in the log.
TEST(SafeFile, LinksAndSecondNamesAreRefusedAndNothingOutsideChanges) {
  struct Case {
    const char* what;
    // Plants in `inside` what makes `inside/cfg/ajustes.cfg` reach `outside/ajustes.cfg`.
    std::function<void(const fs::path& inside, const fs::path& outside)> plant;
    std::string_view why;
  };
  const Case cases[] = {
      {"a link at the file",
       [](const fs::path& in, const fs::path& out) {
         fs::create_directories(in / "cfg");
         fs::create_symlink(out / "ajustes.cfg", in / "cfg" / "ajustes.cfg");
       },
       kLinkAtTheFile},
      {"a link at the file that leads nowhere yet",
       [](const fs::path& in, const fs::path& out) {
         fs::create_directories(in / "cfg");
         fs::create_symlink(out / "nuevo.cfg", in / "cfg" / "ajustes.cfg");
       },
       kLinkAtTheFile},
      {"a folder of the path that is a link",
       [](const fs::path& in, const fs::path& out) { fs::create_directory_symlink(out, in / "cfg"); }, kLinkOnThePath},
      {"a folder higher up that is a link",
       [](const fs::path& in, const fs::path& out) {
         fs::create_directories(out / "arriba" / "cfg");
         fs::copy_file(out / "ajustes.cfg", out / "arriba" / "cfg" / "ajustes.cfg");
         fs::remove_all(in);
         fs::create_directory_symlink(out / "arriba", in);
       },
       kLinkOnThePath},
      {"a second name of the outside file",
       [](const fs::path& in, const fs::path& out) {
         fs::create_directories(in / "cfg");
         fs::create_hard_link(out / "ajustes.cfg", in / "cfg" / "ajustes.cfg");
       },
       kSecondName},
      {"a pipe",
       [](const fs::path& in, const fs::path&) {
         fs::create_directories(in / "cfg");
         ASSERT_EQ(::mkfifo((in / "cfg" / "ajustes.cfg").c_str(), 0600), 0);
       },
       kNotAFile},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    set_app_dir_for_tests(dir.path() / "programa");
    const fs::path inside = dir.path() / "juego", outside = dir.path() / "fuera";
    write_file(outside / "ajustes.cfg", "someone else's");
    fs::create_directories(inside);
    c.plant(inside, outside);
    const fs::path file = inside / "cfg" / "ajustes.cfg";
    const std::string expected = refusal(file, c.why);

    const auto rewritten = write_file_durably(file, "written through");
    ASSERT_FALSE(rewritten) << c.what;
    EXPECT_EQ(rewritten.error(), expected) << c.what;
    const auto read = read_plain_file(file);
    ASSERT_FALSE(read) << c.what;
    EXPECT_EQ(read.error(), expected) << c.what;
    EXPECT_FALSE(copy_file_keep_times(path_to_utf8(outside / "ajustes.cfg"), path_to_utf8(file))) << c.what;
    EXPECT_EQ(read_file_bytes(outside / "ajustes.cfg"), "someone else's") << c.what;
    EXPECT_EQ(read_file_bytes(outside / "arriba" / "cfg" / "ajustes.cfg").value_or("someone else's"), "someone else's")
        << c.what;
    EXPECT_FALSE(fs::exists(outside / "nuevo.cfg")) << c.what;
    EXPECT_NE(read_file_bytes(log_path()).value_or("").find(expected), std::string::npos) << c.what;
  }
}

// A state file's temporary is created exclusively and never through a link: one planted at its
// name is left alone (the writer draws another name), and a folder of the path that is a link
// is refused before anything is written.
TEST(SafeFile, TheAtomicWritersTemporaryNeverGoesThroughALink) {
  ScratchDir dir;
  set_app_dir_for_tests(dir.path() / "programa");
  write_file(dir.path() / "fuera" / "ajeno.json", "someone else's");
  fs::create_directories(dir.path() / "datos");
  fs::create_symlink(dir.path() / "fuera" / "ajeno.json", dir.path() / "datos" / "estado.tmp");
  const auto taken = write_new_then_rename(dir.path() / "datos" / "estado.tmp", dir.path() / "datos" / "estado.json", "{}");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().step, ReplaceStep::NameTaken);
  EXPECT_EQ(read_file_bytes(dir.path() / "fuera" / "ajeno.json"), "someone else's");

  fs::create_directory_symlink(dir.path() / "fuera", dir.path() / "enlace");
  const auto through = save_json_atomic(dir.path() / "enlace" / "ajeno.json", Json{{"a", 1}});
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error(), refusal(dir.path() / "enlace" / "ajeno.json", kLinkOnThePath));
  EXPECT_EQ(read_file_bytes(dir.path() / "fuera" / "ajeno.json"), "someone else's");
  EXPECT_EQ(*list_dir_names(dir.path() / "fuera"), std::vector<std::string>{"ajeno.json"});
}

// The program unpacked under a link (a linked home folder, a build folder reached through one):
// its program and data folders work through it, and the data folder itself may be a link the
// player made; a link that appears below them later is refused.
TEST(SafeFile, TheProgramAndDataFoldersMaySitBehindLinks) {
  ScratchDir dir;
  fs::create_directories(dir.path() / "real" / "Tervalune");
  fs::create_directories(dir.path() / "otro disco" / "datos");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "home");
  fs::create_directory_symlink(dir.path() / "otro disco" / "datos", dir.path() / "real" / "Tervalune" / "data");
  set_app_dir_for_tests(dir.path() / "home" / "Tervalune");
  ASSERT_TRUE(save_json_atomic(data_dir() / "estado.json", Json{{"a", 1}}));
  EXPECT_EQ(read_file_bytes(dir.path() / "otro disco" / "datos" / "estado.json"), "{\"a\":1}");
  ASSERT_TRUE(save_json_atomic(data_dir() / "capturas" / "c.json", Json::array()));
  fs::create_directories(app_dir() / "tools");
  EXPECT_TRUE(write_file_durably(app_dir() / "tools" / "x.config", "cfg"));

  write_file(dir.path() / "fuera" / "c.json", "someone else's");
  fs::remove_all(data_dir() / "capturas");
  fs::create_directory_symlink(dir.path() / "fuera", data_dir() / "capturas");
  EXPECT_EQ(save_json_atomic(data_dir() / "capturas" / "c.json", Json::array()).error(),
            refusal(data_dir() / "capturas" / "c.json", kLinkOnThePath));
  EXPECT_EQ(read_file_bytes(dir.path() / "fuera" / "c.json"), "someone else's");
}

TEST(SafeFile, PrivateFoldersAreTheOwnersAlone) {
  ScratchDir dir;
  const auto a = make_private_folder(dir.path(), "p-");
  ASSERT_TRUE(a);
  EXPECT_EQ(fs::status(*a).permissions() & fs::perms::all, fs::perms::owner_all);
}
#endif

}  // namespace
}  // namespace norvane
