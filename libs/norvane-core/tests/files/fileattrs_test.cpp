/*
 * Sets and clears the read-only mark of a real file and reads it back after each step, then
 * expects no value from either call for a missing file.
 */
#include "norvane-core/files/fileattrs.h"

#include <gtest/gtest.h>

#include "norvane-core/files/folders.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace norvane {
namespace TVN_TEST_NS {

TEST(FileReadOnly, SetClearAndMissingFile) {
  testing::ScratchDir dir;
  const auto file = dir.path() / "PROFSAVE_profile";
  testing::write_file(file, "x");
  const std::string path = path_to_utf8(file);
  // The result is optional, so a failed read does not pass for false here.
  EXPECT_EQ(file_read_only(path), false);
  ASSERT_TRUE(set_file_read_only(path, true));
  EXPECT_EQ(file_read_only(path), true);
  ASSERT_TRUE(set_file_read_only(path, false));
  EXPECT_EQ(file_read_only(path), false);

  const std::string missing = path_to_utf8(dir.path() / "missing");
  EXPECT_FALSE(file_read_only(missing).has_value());
  EXPECT_FALSE(set_file_read_only(missing, true).has_value());
}

}  // namespace
}  // namespace norvane
