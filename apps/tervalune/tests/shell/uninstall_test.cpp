/*
 * Drives the uninstall from its first question to its final message, with fakes in place of
 * processes, message boxes, questions and commands. The fixture builds a program folder in one
 * scratch directory and points the temporary folder at another. Its run() queues the answers and
 * calls uninstall_steps, and the tests then read the outcome along with what the fakes recorded.
 * Runs that stop early must leave no kills or commands behind, while finished ones must end the
 * right processes and leave a removal script. The last test calls the path check directly, without
 * the fixture.
 */
#include "shell/uninstall.h"

#include <gtest/gtest.h>

#include <mutex>

#include "base/backend.h"
#include "base/history.h"
#include "base/records.h"
#include "frames/recorder.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/files.h"
#include "norvane-core/process/processes.h"
#include "scripted_runner.h"
#include "norvane-core/files/selfremove.h"
#include "test_support.h"
#include "norvane-core/desktop/win.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;
using norvane::Answer;
using norvane::testing::ScopedRunner;
using norvane::testing::ScriptedRunner;
using norvane::testing::write_file;

// The process list and the image paths are separate, so a test can give a process an image without
// listing it, as with 4242, which the uninstall learns of from the instance file. A kill is
// recorded and reported as successful, but the entry stays in the list.
struct FakeProcesses final : norvane::ProcessSystem {
  std::vector<norvane::ProcessEntry> running;
  std::map<std::uint32_t, std::string> images;
  std::vector<std::uint32_t> killed;
  std::vector<norvane::ProcessInfo> list_nt(std::optional<std::uint32_t>, norvane::ProcessCounters) override { return {}; }
  std::vector<norvane::ProcessEntry> list_toolhelp() override { return running; }
  std::optional<std::string> command_line(std::uint32_t) override { return std::nullopt; }
  std::optional<std::string> image_path(std::uint32_t pid) override {
    auto it = images.find(pid);
    // An id without an entry stands for a process whose image cannot be read.
    return it == images.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  bool kill(std::uint32_t pid) override {
    killed.push_back(pid);
    return true;
  }
  bool is_elevated() override { return elevated; }
  bool elevated = true;
};

struct Boxes final : norvane::WindowSystem {
  std::vector<std::string> shown;
  void message_box(const std::string& text, const std::string& caption) override {
    EXPECT_EQ(caption, "Desinstalar Tervalune");
    shown.push_back(text);
  }
};

class Uninstall : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = dir_.path() / "Tervalune";
    // Must come before the data_dir() calls below, which depend on the app directory.
    norvane::set_app_dir_for_tests(folder_);
    fs::create_directories(norvane::data_dir());
    // Without this executable the uninstall stops before asking anything.
    write_file(folder_ / norvane::executable_file_name("tervalune"), "exe");
    write_file(folder_ / "config.json", "{}");
    // POSIX looks at TMPDIR, Windows at TMP and TEMP. Setting all three sends the temporary files
    // to the scratch directory on either platform.
    norvane::testing::set_env("TMPDIR", temp_.path().string().c_str());
    norvane::testing::set_env("TMP", temp_.path().string().c_str());
    norvane::testing::set_env("TEMP", temp_.path().string().c_str());
    norvane::set_process_system_for_tests(&processes_);
    norvane::set_window_system_for_tests(&boxes_);
    // Answers are taken from the front of the queue. Once it is empty the reply is Cancel, so a
    // question the test did not expect cannot read past the end. The text is recorded before the
    // check, which is why a size of 1 identifies the first question.
    norvane::set_question_for_tests([this](const std::string& text, bool with_cancel) {
      questions_.push_back(text);
      EXPECT_EQ(with_cancel, questions_.size() == 1) << "the first question alone offers Cancel";
      if (answers_.empty()) return Answer::Cancel;
      const Answer a = answers_.front();
      answers_.erase(answers_.begin());
      return a;
    });
    // The service query answers "no such service": no PawnIO unless a test says so.
    runner_.rules.push_back({[](const norvane::CommandSpec& s) { return s.program == norvane::system_tool("sc"); }, {1060, ""}});
  }
  // The hooks point at members of this fixture, and the question hook captures this, so they are
  // cleared before the fixture is destroyed.
  void TearDown() override {
    norvane::set_question_for_tests({});
    norvane::set_window_system_for_tests(nullptr);
    norvane::set_process_system_for_tests(nullptr);
    for (const char* v : {"TMPDIR", "TMP", "TEMP"}) norvane::testing::set_env(v, nullptr);
    // Run elevated on Windows the scripts' folders are in the system's temporary folder.
    std::error_code ec;
    // The error_code overload does not throw, and a folder that is already gone is not an error.
    for (const fs::path& folder : script_folders_) fs::remove_all(folder, ec);
  }
  // Runs the uninstall with these answers in order. The answers and questions start afresh on each
  // call, but shown boxes, kills and commands add up over the runs of one test, so a test that
  // runs twice must allow for that or clear them. If uninstall_steps returns nothing, the
  // expectation fails and the caller gets a default outcome.
  UninstallOutcome run(std::vector<Answer> answers) {
    answers_ = std::move(answers);
    questions_.clear();
    StartOptions options;
    options.no_elevate = true;
    auto out = uninstall_steps(options, Json::object());
    EXPECT_TRUE(out.has_value());
    // The script lies in a folder of its own, so its parent is what TearDown removes.
    if (out && out->script) script_folders_.push_back(out->script->parent_path());
    return out.value_or(UninstallOutcome{});
  }
  // Compares the whole program string, so callers pass the result of system_tool() and not a bare
  // name.
  bool ran(std::string_view program) {
    for (const auto& s : runner_.seen)
      if (s.program == program) return true;
    return false;
  }

  norvane::testing::ScratchDir dir_, temp_;
  fs::path folder_;
  FakeProcesses processes_;
  Boxes boxes_;
  ScriptedRunner runner_;
  // Declared after runner_ because it takes its address: members are built in this order and
  // destroyed in reverse, so the runner outlives its registration.
  ScopedRunner scoped_{&runner_};
  norvane::testing::ScopedFakeClock clock_;
  std::vector<Answer> answers_;
  std::vector<std::string> questions_;
  std::vector<fs::path> script_folders_;
};

TEST_F(Uninstall, CancelOrARunningGameChangesNothing) {
  write_file(norvane::data_dir() / "instancia.json", R"({"pid":4242})");
  auto out = run({Answer::Cancel});
  EXPECT_FALSE(out.finished);
  ASSERT_EQ(questions_.size(), 1u);
  const std::string first_question = questions_[0];
  EXPECT_NE(first_question.find("Carpeta: " + norvane::path_to_utf8(folder_) + "\n"), std::string::npos);

  // A Yes is waiting, yet the open game stops the run. The box names cod.exe and not explorer.exe,
  // so only the game counts.
  processes_.running = {{"explorer.exe", 10}, {"cod.exe", 11}};
  out = run({Answer::Yes});
  EXPECT_FALSE(out.finished);
  EXPECT_EQ(boxes_.shown,
            std::vector<std::string>{"El juego está abierto (cod.exe). Ciérralo por completo y vuelve a abrir el desinstalador."});
  EXPECT_TRUE(processes_.killed.empty());
  // Not even the service query may have been sent by either run.
  EXPECT_TRUE(runner_.seen.empty());
  EXPECT_FALSE(fs::exists(temp_.path() / norvane::removal_script_name()));
}

TEST_F(Uninstall, TheExecutableMustBeInTheProgramFolder) {
  // Undoes part of SetUp. The folder check comes before the first question, so the queued Yes is
  // never used.
  fs::remove(folder_ / norvane::executable_file_name("tervalune"));
  EXPECT_FALSE(run({Answer::Yes}).finished);
  EXPECT_TRUE(questions_.empty());
  EXPECT_EQ(boxes_.shown, std::vector<std::string>{"No encontré tervalune.exe en esta carpeta. Abre el desinstalador "
                                                   "desde la carpeta de Tervalune."});
}

TEST_F(Uninstall, NoRevertsNothingAndEndsTheProgramsProcesses) {
  // A recorded event that a revert would undo.
  history_begin_event("Prueba", "test");
  history_add_item(Json{{"k", "demo"}});
  history_end_event();
  // Taken after the event is recorded and before the run, so a revert would show up as a
  // difference.
  const Json history_before = history_document();
  write_file(norvane::data_dir() / "instancia.json", R"({"pid":4242})");
  const std::string sep(1, static_cast<char>(fs::path::preferred_separator));
  const std::string inside = norvane::path_to_utf8(folder_) + sep + "tools" + sep + "presentmon.exe";
  // This path begins with the full text of the program folder, as in Tervalune and TervaluneBeta,
  // so a plain prefix comparison would match it. Only a separator right after the folder name
  // makes a path inside.
  const std::string beside = norvane::path_to_utf8(folder_) + "Beta" + sep + "tervalune.exe";
  processes_.running = {{"presentmon.exe", 20}, {"tervalune.exe", 21}, {"tervalune.exe", norvane::current_process_id()}};
  // Process 20 has a lower-cased path, so the match must ignore case. The test's own process also
  // has an image inside the folder, but the uninstall must not end itself. Process 4242 is not in
  // the running list: it can be reached only through the instance file, and it qualifies because
  // its image is this executable.
  processes_.images = {{20, norvane::ascii_lower(inside)}, {21, beside},
                       {norvane::current_process_id(), norvane::path_to_utf8(folder_ / "tervalune.exe")},
                       {4242, norvane::path_to_utf8(*norvane::executable_path())}};

  const auto out = run({Answer::No});
  ASSERT_TRUE(out.finished);
  EXPECT_EQ(processes_.killed, (std::vector<std::uint32_t>{4242, 20}))
      << "the running copy, then what runs from the folder; not a folder that merely begins like it";
  EXPECT_EQ(history_document(), history_before) << "No keeps every change";
  // No revert was asked for and the service query answers 1060, so neither step has anything to
  // report.
  EXPECT_TRUE(out.notes.empty()) << ::testing::PrintToString(out.notes);
  EXPECT_EQ(out.final_message,
            "Tervalune se desinstaló.\n\nNo se quitó .NET (es de Microsoft y lo usan otras apps). Gracias por usar Tervalune.");
  EXPECT_EQ(boxes_.shown, std::vector<std::string>{out.final_message});
  // The fake clock starts at 1000, so 1001.5 is exactly one wait of 1.5 s. No real time passes.
  EXPECT_EQ(clock_->monotonic_secs(), 1001.5) << "the processes get 1.5 s to end";
  for (const char* tool : {"logman"}) EXPECT_TRUE(ran(norvane::system_tool(tool))) << tool;
  ASSERT_TRUE(out.script);
  EXPECT_EQ(out.script->filename(), norvane::removal_script_name());
  // The path goes script, own folder, common parent. equivalent() compares the directories
  // themselves, so another spelling of the temporary path, through a link for instance, still
  // matches.
  EXPECT_TRUE(fs::equivalent(out.script->parent_path().parent_path(), norvane::removal_script_parent()))
      << "in a folder of its own";
  EXPECT_TRUE(fs::exists(*out.script));
}

// What the administrators' place keeps of the installation goes with it: a copy put back in the
// same folder later starts as a new installation, taking in what it finds as an earlier version's.
TEST_F(Uninstall, TheInstallationsFactsGoWithIt) {
  const fs::path record = norvane::data_dir() / "bf6_ruta.json";
  ASSERT_TRUE(save_record_json(record, Json{{"exe", "C:\\Juegos\\bf6.exe"}}));
  // The starting point: unless the record reads as Own here, reading Earlier at the end would show
  // no change.
  ASSERT_EQ(read_record(record).trust, RecordTrust::Own);
  ASSERT_TRUE(run({Answer::No}).finished);
  records_reset_for_tests();
  EXPECT_EQ(read_record(record).trust, RecordTrust::Earlier);
}

#ifndef _WIN32
// Unelevated (the system's prompt refused), a program folder that this process may not change
// could not be removed: the uninstall says so and changes nothing. A folder it may change is
// uninstalled as before.
TEST_F(Uninstall, UnelevatedItStopsBeforeAnyChangeWhenTheFolderIsOnlyAdministrators) {
  processes_.elevated = false;
  // The same unelevated process with a folder it can still write to. This run gets as far as the
  // question, so the later stop comes from the folder and not from the missing elevation alone.
  run({Answer::Cancel});
  EXPECT_EQ(questions_.size(), 1u) << "a folder this process may change: the uninstall asks";
  write_file(norvane::data_dir() / "instancia.json", R"({"pid":4242})");
  // Locked only after the instance file is written, so preparing the test does not run into the
  // refusal itself.
  norvane::testing::ScopedUnwritableFolder locked(folder_);
  // Permissions do not hold back every account, root on Linux for one, so the test is skipped
  // where the lock has no effect.
  if (!locked.held()) GTEST_SKIP() << "no way to make a folder refuse new files here";
  const auto out = run({Answer::No});
  EXPECT_FALSE(out.finished);
  // run() cleared the list, so this speaks of the second run alone: the refusal comes before any
  // question.
  EXPECT_TRUE(questions_.empty());
  EXPECT_EQ(boxes_.shown, std::vector<std::string>{"Para desinstalar Tervalune hace falta permiso de administrador: solo los "
                                                   "administradores pueden cambiar su carpeta. Abre el desinstalador otra "
                                                   "vez y acepta el permiso que pide Windows."});
  EXPECT_TRUE(processes_.killed.empty());
  EXPECT_TRUE(runner_.seen.empty());
  EXPECT_FALSE(out.script);
}
#endif

// Whatever stands at the name the script had in the temporary folder, a link to someone else's
// file among them, is neither written through nor kept as the script.
TEST_F(Uninstall, TheRemovalScriptNeverGoesThroughWhatStandsAtItsOldName) {
  write_file(dir_.path() / "ajeno.txt", "someone else's");
  const fs::path old_name = temp_.path() / norvane::removal_script_name();
  std::error_code ec;
  // With an error_code a refusal to create links is reported instead of thrown, which lets the
  // next line fall back to a plain file.
  fs::create_symlink(dir_.path() / "ajeno.txt", old_name, ec);
  if (ec) write_file(old_name, "planted");  // no links here: a planted file shows the same
  const auto out = run({Answer::No});
  ASSERT_TRUE(out.finished && out.script);
  EXPECT_NE(*out.script, old_name);
  EXPECT_EQ(norvane::read_file_bytes(dir_.path() / "ajeno.txt"), "someone else's");
  // The text must match in full, so nothing that stood at the old name can have ended up in the
  // script.
  EXPECT_EQ(norvane::read_file_bytes(*out.script), norvane::removal_script_text(folder_, program_entries()));
}

// The instance file names the running copy to end; a process it names that does not run this
// program's executable (the file's id reused by another process, or a planted file) is left alone.
TEST_F(Uninstall, TheInstanceFileEndsOnlyACopyOfThisProgram) {
  struct Case {
    const char* name;
    std::optional<std::string> image;
  };
  const std::string own = norvane::path_to_utf8(*norvane::executable_path());
  const std::string sep(1, static_cast<char>(fs::path::preferred_separator));
  const Case cases[] = {
      {"this program's executable", own},
      {"a program of the same name elsewhere", norvane::path_to_utf8(temp_.path()) + sep + norvane::path_to_utf8(norvane::executable_path()->filename())},
      {"another program", norvane::path_to_utf8(temp_.path()) + sep + "editor.exe"},
      {"a process whose image cannot be read", std::nullopt},
  };
  // Both files really exist, so a mismatch cannot come merely from a path that leads nowhere. The
  // first has the same file name as this executable but lies in another folder, so comparing names
  // alone would end the wrong process.
  write_file(temp_.path() / norvane::path_to_utf8(norvane::executable_path()->filename()), "exe");
  write_file(temp_.path() / "editor.exe", "exe");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    processes_.killed.clear();
    processes_.images.clear();
    // Without an image no entry is added, and the fake then answers nullopt for 4242. The running
    // list stays empty in this test, so a kill can come only from the instance file.
    if (c.image) processes_.images[4242] = *c.image;
    // Written again for each row, so every run starts from the same file whatever the one before
    // did with it.
    write_file(norvane::data_dir() / "instancia.json", R"({"port":8765,"pid":4242})");
    ASSERT_TRUE(run({Answer::No}).finished);
    // An empty optional never equals a string, so the unreadable image falls on the side that
    // expects no kill. Only the first row expects 4242.
    EXPECT_EQ(processes_.killed, c.image == own ? std::vector<std::uint32_t>{4242} : std::vector<std::uint32_t>{});
  }
}

TEST_F(Uninstall, YesWithAnEmptyHistoryNotesOnlyTheRevertsMessage) {
  // The backend record belongs to the whole process, and an earlier test may have published it
  // with its own folder. The recorder is therefore checked only when this run is the one that
  // published it.
  const bool published_before = backend_state().has_value();
  const auto out = run({Answer::Yes});
  if (!published_before) {
    auto backend = backend_state();
    ASSERT_TRUE(backend) << "the revert publishes the backend record";
    auto recorder = (*backend)->recorder_cell.get();
    ASSERT_TRUE(recorder) << "with its recorder";
    EXPECT_EQ(recorder->folder, norvane::data_dir() / "capturas");
    EXPECT_EQ(recorder->max_mb, 300);
  }
  ASSERT_TRUE(out.finished);
  ASSERT_EQ(out.notes.size(), 1u) << ::testing::PrintToString(out.notes);
  EXPECT_FALSE(out.notes[0].empty());
  // The order of the message is fixed: the headline, the note, then the sentence about .NET, with
  // a blank line between them.
  EXPECT_TRUE(out.final_message.starts_with("Tervalune se desinstaló.\n\n" + out.notes[0] + "\n\nNo se quitó .NET"));
}

TEST_F(Uninstall, PawnIoIsAskedAboutOnlyWhenPresent) {
  runner_.rules.clear();  // the service answers: PawnIO is there
  // Matches only the command whose last argument holds this fragment, and makes it exit with 3,
  // which the uninstall reports as a failed removal. The empty check comes first because back() on
  // an empty vector is undefined.
  runner_.rules.push_back({[](const norvane::CommandSpec& s) {
                             return !s.args.empty() && s.args.back().find("PawnIO' } | Select-Object") != std::string::npos;
                           },
                           {3, ""}});
  // No answers the question about reverting and Yes the one about PawnIO. With no revert, the
  // failed removal is the only note.
  const auto out = run({Answer::No, Answer::Yes});
  ASSERT_EQ(questions_.size(), 2u);
  EXPECT_TRUE(questions_[1].starts_with("¿Quitar también PawnIO?"));
  EXPECT_EQ(out.notes, std::vector<std::string>{"No se pudo quitar PawnIO: quítalo desde Configuración → Aplicaciones."});
}

TEST_F(Uninstall, OtherFilesInTheFolderAreLeftAndSaidSo) {
  // This name is not one of the program's own entries, so it has to be kept and mentioned at the
  // very end of the message.
  write_file(folder_ / "mis notas.txt", "mine");
  const auto out = run({Answer::No});
  EXPECT_TRUE(out.final_message.ends_with("\n\nLa carpeta " + norvane::path_to_utf8(folder_) +
                                          " tiene otros archivos: se dejaron en su lugar."))
      << out.final_message;
}

TEST(UninstallFolder, OnlyPathsInsideTheFolderMatch) {
  const fs::path folder = norvane::path_from_utf8("/opt/Tervalune");
  const std::string sep(1, static_cast<char>(fs::path::preferred_separator));
  struct Case {
    std::string image;
    bool inside;
  };
  // A path is inside only if a separator follows the folder name, whatever the case of the
  // letters. A backslash counts on every platform, as the third row shows. The folder itself and
  // its parent are not inside.
  const Case cases[] = {
      {"/opt/Tervalune" + sep + "tervalune", true},
      {"/OPT/TERVALUNE" + sep + "tools" + sep + "x.exe", true},
      {"/opt/Tervalune\\x.exe", true},
      {"/opt/TervaluneBeta" + sep + "tervalune", false},
      {"/opt/Tervalune", false},
      {"/opt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(inside_program_folder(c.image, folder), c.inside) << c.image;
}

}  // namespace
}  // namespace tervalune
