// The quality tables and the bank record.
#include "control/quality_level.h"

#include <gtest/gtest.h>


#include "sim/video/scan_encoder.h"

namespace {

TEST(QualityLevel, TablesAreTheBaseTablesTimesPowersOfOnePointOne) {
  for (int level = 0; level <= 29; ++level) {
    const sim::QuantTables model = sim::LevelQuantTables(level);
    for (int k = 0; k < 64; ++k) {
      ASSERT_EQ(QualityLumaTable(level)[k], model.luma[k]) << "level " << level << " k " << k;
      ASSERT_EQ(QualityChromaTable(level)[k], model.chroma[k]) << "level " << level << " k " << k;
    }
  }
}

// Pins entries without the model: the first eight of level 0 in each table and the last of levels
// 0 and 29. Lookups return null outside 0 to 29, checked at -1 and 30 for luma and at 30 for
// chroma.
TEST(QualityLevel, KnownEntries) {
  const UCHAR luma0[8] = {3, 2, 2, 3, 2, 2, 3, 3}, chroma0[8] = {3, 4, 4, 5, 4, 5, 9, 5};
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(QualityLumaTable(0)[k], luma0[k]);
    EXPECT_EQ(QualityChromaTable(0)[k], chroma0[k]);
  }
  EXPECT_EQ(QualityLumaTable(0)[63], 20);
  EXPECT_EQ(QualityChromaTable(0)[63], 20);
  EXPECT_EQ(QualityLumaTable(29)[63], 255);  // 20 x 1.1^29 is limited to 255
  EXPECT_EQ(QualityLumaTable(-1), nullptr);
  EXPECT_EQ(QualityLumaTable(30), nullptr);
  EXPECT_EQ(QualityChromaTable(30), nullptr);
}

// After Reset both banks report kQualityLevelNone and give null tables. Record(1, 7) stores level
// 7's luma table in tables[1] and its chroma table in tables[3], two places further on. Record
// returns false for level 30 and for bank 2, and the empty banks still give null.
TEST(QuantTableBank, BanksHoldNoTablesUntilALevelIsRecorded) {
  QuantTableBank bank;
  bank.Reset();
  EXPECT_EQ(bank.level[0], kQualityLevelNone);
  EXPECT_EQ(bank.level[1], kQualityLevelNone);
  EXPECT_EQ(bank.LumaTable(0), nullptr);
  EXPECT_EQ(bank.ChromaTable(1), nullptr);
  EXPECT_FALSE(bank.confirmed);

  EXPECT_TRUE(bank.Record(1, 7));
  EXPECT_EQ(bank.tables[1], QualityLumaTable(7));
  EXPECT_EQ(bank.tables[3], QualityChromaTable(7));
  EXPECT_EQ(bank.LumaTable(1), QualityLumaTable(7));
  EXPECT_EQ(bank.ChromaTable(1), QualityChromaTable(7));
  EXPECT_EQ(bank.LumaTable(0), nullptr);

  EXPECT_FALSE(bank.Record(0, 30));
  EXPECT_FALSE(bank.Record(2, 7));
  EXPECT_EQ(bank.LumaTable(0), nullptr);
  EXPECT_EQ(bank.LumaTable(2), nullptr);
}

}  // namespace
