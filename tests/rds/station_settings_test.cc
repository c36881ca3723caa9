#include "rds/station_settings.h"

#include <gtest/gtest.h>

namespace k58 {
namespace {

TEST(FillPtyList, UpperCasedNamesOfTheModesTable) {
  const auto rds = FillPtyList(false);
  const auto rbds = FillPtyList(true);
  ASSERT_EQ(rds.size(), 32u);
  ASSERT_EQ(rbds.size(), 32u);
  EXPECT_EQ(rds[2], "CURRENT AFFAIRS");
  EXPECT_EQ(rbds[2], "INFORMATION");
  EXPECT_EQ(rds[18], "CHILDREN'S PROGS");
  EXPECT_EQ(rbds[17], "SOFT R & B");
  for (int code = 24; code <= 28; ++code) EXPECT_EQ(rbds[code], "UNASSIGNED");
  EXPECT_EQ(rds[31], "ALARM");
  EXPECT_EQ(rbds[31], "EMERGENCY");
}

TEST(FillAfList, NoAfThenTwoHundredFourFrequencies) {
  const auto items = FillAfList();
  ASSERT_EQ(items.size(), 205u);
  EXPECT_EQ(items[0], "NO AF");
  EXPECT_EQ(items[1], "87.60 MHz");
  EXPECT_EQ(items[125], "100.00 MHz");
  EXPECT_EQ(items[204], "107.90 MHz");
}

TEST(StationSettings, Defaults) {
  const StationSettings s;
  EXPECT_EQ(s.PI, "FFFF");
  EXPECT_TRUE(s.DPS.empty());
  EXPECT_TRUE(s.TEXT.empty());
  for (int index : {s.PTY, s.MS, s.TA, s.DPSS, s.TP, s.DI, s.Parse}) EXPECT_EQ(index, 0);
  for (int af : s.AF) EXPECT_EQ(af, 0);
  EXPECT_FALSE(s.RbdsMode);
}

}  // namespace
}  // namespace k58
