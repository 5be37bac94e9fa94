// A FIFO at a settings file's name in a folder of the player's: the read returns at once with an
// error instead of waiting for a writer that never comes.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "norvane-core/files/folders.h"
#include "norvane-core/text/text.h"
#include "returns_in_child.h"
#include "test_support.h"

namespace norvane {
namespace TVN_TEST_NS {

TEST(ReadWholeFile, AFifoIsRefusedWithoutWaiting) {
  testing::ScratchDir dir;
  const auto fifo = dir.path() / "options.3.cod25.cst";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto code = testing::exit_code_in_child([&] { return read_whole_file(path_to_utf8(fifo)) ? 1 : 0; });
  ASSERT_TRUE(code) << "the read waited on the FIFO";
  EXPECT_EQ(*code, 0) << "a FIFO is no settings file";
}

}  // namespace TVN_TEST_NS
}  // namespace norvane
