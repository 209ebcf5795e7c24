/*
 * Pins the version texts, so raising either changes this test too.
 */
#include <gtest/gtest.h>

#include <string>

#include "Core/Version.h"

TEST(Version, Texts) {
  EXPECT_EQ(std::string(vexon::kVersion), "0.9.11");
  EXPECT_EQ(std::string(vexon::kBuildNo), "728");
}
