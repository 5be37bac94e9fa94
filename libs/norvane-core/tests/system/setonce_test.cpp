/*
 * Checks that the cell takes one value only: expect fails with the caller's text while it is
 * empty, and neither null nor a second value is accepted.
 */
#include "norvane-core/system/setonce.h"

#include <gtest/gtest.h>

#include <memory>

namespace norvane {
namespace TVN_TEST_NS {

TEST(SetOnceCell, TheFirstValueStays) {
  SetOnceCell<int> cell;
  EXPECT_EQ(cell.expect("sin iniciar").error(), "sin iniciar");
  EXPECT_FALSE(cell.set(nullptr)) << "nothing is no value";
  EXPECT_EQ(cell.get(), nullptr);
  EXPECT_TRUE(cell.set(std::make_shared<int>(1)));
  EXPECT_FALSE(cell.set(std::make_shared<int>(2)));
  EXPECT_EQ(**cell.expect("sin iniciar"), 1);
}

}  // namespace TVN_TEST_NS
}  // namespace norvane
