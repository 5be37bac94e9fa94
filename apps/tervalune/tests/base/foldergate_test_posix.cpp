// The gate on Linux with the kernel's own facts, where root stands for an elevated run: a program
// folder of root's with the usual modes passes, but a helper below a tools/ folder every account
// may write, or one another account owns, is refused at the moment it would start.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/foldergate.h"
#include "frames/presentmon.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/folderjudge.h"
#include "norvane-core/text/text.h"
#include "standin_support.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;

TEST(FolderGateOnDisk, AHelperBelowAnOpenToolsFolderOrOfAnotherAccountNeverStarts) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root stands for an elevated run here";
  testing::StandIn standin(norvane::Json{{"pace", "max"}});
  const fs::path folder = standin.dir.path();
  // A copy of its own (not a second name of the build's file), so that its owner can change.
  fs::remove(standin.exe());
  fs::copy_file(testing::standin_exe(), standin.exe());
  testing::vouch_for(folder, {"tools/presentmon.exe"});
  for (const fs::path& p : {folder, folder / "tools", standin.exe()}) ::chmod(p.c_str(), 0755);
  const norvane::FolderVerdict verdict = norvane::judge_folder(folder);
  if (!verdict.ok()) GTEST_SKIP() << "the temporary folder is open to others here: " << verdict.at;
  norvane::set_program_folder_verdict(verdict);
  EXPECT_EQ(program_file_refusal_text(kGatePresentMon, standin.exe()), std::nullopt) << "root's folder with the usual modes";

  const auto refused_at_start = [&](const std::string& why) {
    PresentMonSessionHandle session = new_presentmon_session();
    FrameHubHandle hub = new_frame_hub();
    std::atomic<bool> stop{false};
    PresentMonChildSlot slot;
    EXPECT_FALSE(read_presentmon_csv(standin.exe(), {"--process_name", "x.exe", "--output_stdout", "--session_name", "TervalunePM_x"},
                                     *hub, standin.log(), *session, stop, slot))
        << why;
    EXPECT_EQ(capture_session_status_text(*session), program_file_refusal_text(kGatePresentMon, standin.exe()).value_or(""))
        << why;
    EXPECT_FALSE(capture_session_child_pid(*session)) << why << ": nothing started";
    EXPECT_EQ(norvane::read_file_bytes(standin.log()).value_or("").find("--- "), std::string::npos) << why;
  };

  ::chmod((folder / "tools").c_str(), 0777);
  EXPECT_EQ(program_file_refusal_text(kGatePresentMon, standin.exe()),
            "PresentMon (los FPS) no se inicia: Tervalune corre como administrador y otra cuenta de este equipo puede "
            "cambiar " + norvane::path_to_utf8(folder / "tools") + ". Solo los administradores deben poder cambiarlo.");
  refused_at_start("tools/ open to every account");
  ::chmod((folder / "tools").c_str(), 0755);

  ASSERT_EQ(::chown(standin.exe().c_str(), 65534, 65534), 0);
  EXPECT_EQ(program_file_refusal_text(kGatePresentMon, standin.exe()),
            "PresentMon (los FPS) no se inicia: Tervalune corre como administrador y " + norvane::path_to_utf8(standin.exe()) +
                " pertenece a una cuenta que no es de administrador, que puede cambiarla. Solo los administradores deben "
                "poder cambiarlo.");
  refused_at_start("a helper owned by nobody");
}

}  // namespace TVN_TEST_NS
}  // namespace tervalune
