/*
 * Checks the two housekeeping jobs of a start: refreshing the shortcuts through a script, and
 * clearing away what the Python version left behind. The tests call the thread functions directly,
 * so each job has finished when the next line looks at the disk. Files in a scratch program folder
 * are the input. What comes out is read from the scripted runner's record, the marker file, the
 * log and the files that remain.
 */
#include "shell/maintenance.h"

#include <gtest/gtest.h>

#include "base/foldergate.h"
#include "folder_gate_support.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/files.h"
#include "release_support.h"
#include "scripted_runner.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;
using norvane::testing::ScopedRunner;
using norvane::testing::ScriptedRunner;
using norvane::testing::write_file;

class Maintenance : public ::testing::Test {
 protected:
  // The program folder has to be set first, because data_dir() is asked for right after it and the
  // paths below build on both.
  void SetUp() override {
    norvane::set_app_dir_for_tests(dir_.path());
    fs::create_directories(norvane::data_dir());
  }
  fs::path app() const { return dir_.path(); }
  fs::path data() const { return norvane::data_dir(); }
  fs::path marker() const { return data() / "accesos_icono.txt"; }
  std::vector<std::string> log_lines() const {
    std::vector<std::string> out;
    const std::string log = norvane::read_file_bytes(data() / "tervalune.log").value_or("");
    std::size_t pos = 0;
    // Each match starts at the message text, so whatever the log writes before it on that line is
    // left out. Without a final line end, end is npos: substr then takes the rest and the next
    // find stops the loop.
    while ((pos = log.find("Limpieza de la versión en Python: se quitó ", pos)) != std::string::npos) {
      const std::size_t end = log.find('\n', pos);
      out.push_back(log.substr(pos, end - pos));
      pos = end;
    }
    return out;
  }

  norvane::testing::ScratchDir dir_;
  // Declared before scoped_, which takes its address; members are destroyed in reverse order, so
  // the runner outlives its registration.
  ScriptedRunner runner_;
  ScopedRunner scoped_{&runner_};
};

TEST_F(Maintenance, TheShortcutScriptRunsOncePerIconVersion) {
  // No script: nothing runs and the marker stays unwritten for the next start.
  shortcuts_thread();
  EXPECT_TRUE(runner_.seen.empty());
  EXPECT_FALSE(fs::exists(marker()));

  const fs::path script = app() / "scripts" / "descargar_herramientas.ps1";
  write_file(script, "# refresh");
  testing::vouch_for(app(), {"scripts/descargar_herramientas.ps1"});
  // A marker naming v1 is out of date against v2, so this start has to run the script.
  write_file(marker(), "tervalune_v1.ico|exe");
  runner_.answer = [](const norvane::CommandSpec&) { return norvane::CommandOutput{1, "failed"}; };
  shortcuts_thread();
  ASSERT_EQ(runner_.lines().size(), 1u);
  EXPECT_TRUE(runner_.lines()[0].ends_with("-File " + norvane::path_to_utf8(script) + " -Accesos -SoloExistentes"));
  EXPECT_EQ(norvane::read_file_bytes(marker()), "tervalune_v2.ico|exe") << "a failing script still gets its marker";

  write_file(marker(), "tervalune_v2.ico|exe\r\n");
  // lines() keeps adding up over the whole test, so a count still at 1 means that this second
  // start ran nothing.
  shortcuts_thread();
  EXPECT_EQ(runner_.lines().size(), 1u) << "a marker with a line end counts as current";
}

#ifndef _WIN32
// The marker is a state file like the others: a link planted at its name is replaced by the
// marker, never written through.
// Elevated from a folder another account could change, the folder's script never runs: the log
// says why once, and the marker stays unwritten so that a start from a protected folder runs it.
TEST_F(Maintenance, TheShortcutScriptNeverRunsElevatedFromAnOpenFolder) {
  write_file(app() / "scripts" / "descargar_herramientas.ps1", "# refresh");
  testing::ElevatedFromAnOpenFolder gate;
  // Two starts in a row, so that the single log entry expected below shows the refusal is not
  // repeated.
  shortcuts_thread();
  shortcuts_thread();
  EXPECT_TRUE(runner_.seen.empty());
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_EQ(gate.times_logged(gate.refusal(kGateShortcuts), data() / "tervalune.log"), 1u);
}

TEST_F(Maintenance, TheMarkerNeverGoesThroughALinkAtItsName) {
  write_file(app() / "scripts" / "descargar_herramientas.ps1", "# refresh");
  testing::vouch_for(app(), {"scripts/descargar_herramientas.ps1"});
  write_file(dir_.path() / "ajeno.txt", "someone else's");
  fs::create_symlink(dir_.path() / "ajeno.txt", marker());
  shortcuts_thread();
  EXPECT_EQ(norvane::read_file_bytes(dir_.path() / "ajeno.txt"), "someone else's");
  // symlink_status looks at the name itself. A plain status would follow a link and also report a
  // regular file if the marker were still one.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(marker())));
  EXPECT_EQ(norvane::read_file_bytes(marker()), "tervalune_v2.ico|exe");
}
#endif

// The fixture writes no executable here, and that alone holds the cleanup back: app.py goes in the
// next test, where the executable exists.
TEST_F(Maintenance, WithoutTheInstalledExecutableNothingIsRemoved) {
  write_file(app() / "app.py", "x");
  write_file(data() / "actualizacion" / "old.py", "x");
  legacy_cleanup_thread();
  EXPECT_TRUE(fs::exists(app() / "app.py"));
  EXPECT_TRUE(fs::exists(data() / "actualizacion" / "old.py"));
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(Maintenance, TheEarlierVersionsFilesGoOneLogLineEach) {
  write_file(app() / norvane::executable_file_name("tervalune"), "exe");
  write_file(app() / "app.py", "x");
  write_file(app() / "__pycache__" / "a.pyc", "x");
  write_file(data() / "ventana_dash" / "Default" / "prefs", "x");
  write_file(data() / "dlss.json", "keep");
  const fs::path updates = data() / "actualizacion";
  // The upper-case ending shows that the file type is matched without regard to case, while
  // setup.py.bak stays because .py is not its last ending.
  write_file(updates / "Nuevo.ZIP", "x");
  write_file(updates / "notas.txt", "keep");
  write_file(updates / "__pycache__" / "m.pyc", "x");
  write_file(updates / "setup.py.bak", "keep");

  legacy_cleanup_thread();

  for (const fs::path& gone : {app() / "app.py", app() / "__pycache__", data() / "ventana_dash", updates / "Nuevo.ZIP",
                               updates / "__pycache__"})
    EXPECT_FALSE(fs::exists(gone)) << gone;
  for (const fs::path& kept : {data() / "dlss.json", updates / "notas.txt", updates / "setup.py.bak"})
    EXPECT_TRUE(fs::exists(kept)) << kept;
  auto lines = log_lines();
  // Five entries for five removals: app.py, two __pycache__ folders, ventana_dash and Nuevo.ZIP. A
  // folder counts once, whatever number of files it held.
  EXPECT_EQ(lines.size(), 5u);
  const std::string prefix = "Limpieza de la versión en Python: se quitó ";
  EXPECT_EQ(lines[0], prefix + norvane::path_to_utf8(app() / "app.py"));
  // Only app.py is tied to a position, the first; these entries may stand anywhere in the log.
  EXPECT_NE(std::find(lines.begin(), lines.end(), prefix + norvane::path_to_utf8(updates / "Nuevo.ZIP")), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), prefix + norvane::path_to_utf8(updates / "__pycache__")), lines.end());

  legacy_cleanup_thread();
  // The log is added to and not rewritten, so a second removal would raise the count above 5.
  EXPECT_EQ(log_lines().size(), 5u) << "a second run finds nothing to remove";
}

}  // namespace
}  // namespace tervalune
