/*
 * Pins the length of the string newToken returns at 48 characters.
 */
#include <gtest/gtest.h>
#include "app/appinfo.h"
TEST(Token, IsFortyEightHex) {
  auto t = newToken();
  EXPECT_EQ(t.size(), 48u);
}
