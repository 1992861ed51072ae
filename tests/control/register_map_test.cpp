// Field maps and write lists: composition into the shadow, refresh rules, rebuild, list limits.
#include <gtest/gtest.h>

#include "control/register_field.h"
#include "control/register_write_list.h"

namespace {

class FieldMapTest : public testing::Test {
 protected:
  void SetUp() override {
    // Six rows for five specs leave row 5 unused, and register 3 of the four-register shadow has
    // no field, so both stay empty after Define.
    map.Attach(rows, 6, shadow, 4);
    const FieldSpec specs[] = {
        Field(0, 0, 7, 0, FieldReadWrite),      // whole register 0
        Field(1, 1, 0, 0, FieldReadWrite),      // bit 0 of register 1
        Field(2, 1, 7, 4, FieldReadWrite, 5),   // bits 7:4 of register 1, default 5
        Field(3, 2, 3, 0, FieldWriteOnly),
        Field(4, 2, 7, 4, FieldReadOnly),
    };
    map.Define(specs, 5);
  }
  RegisterField rows[6];
  USHORT shadow[4];
  FieldMap map;
};

TEST_F(FieldMapTest, DefaultsAreComposedAndUnusedRegistersAreZero) {
  // 0x50 is field 2's default 5 placed at bits 7:4, with field 1's bit 0 at its zero default.
  EXPECT_EQ(shadow[1], 0x50);
  EXPECT_EQ(shadow[3], 0);
  EXPECT_FALSE(map.IsField(5));
  EXPECT_EQ(rows[5].reg, 0xFFFF);  // an empty row
}

TEST_F(FieldMapTest, ComposeMasksAndKeepsNeighbours) {
  // 0x1FF is masked to the 8-bit width of field 0, so 0xFF lands in both the value and the shadow.
  map.Compose(0, 0x1FF);
  EXPECT_EQ(map.Value(0), 0xFF);
  EXPECT_EQ(shadow[0], 0xFF);
  map.Compose(1, 1);
  EXPECT_EQ(shadow[1], 0x51);
  // 0xA goes to bits 7:4 and bit 0 keeps the 1 written before, giving 0xA1.
  map.Compose(2, 0xA);
  EXPECT_EQ(shadow[1], 0xA1);
  map.Compose(1, 0);
  EXPECT_EQ(shadow[1], 0xA0);
}

TEST_F(FieldMapTest, RefreshSkipsWriteOnlyRowsAndRegistersOutsideTheRange) {
  const UCHAR contents[3] = {0x12, 0x34, 0xAB};
  // The pointer is offset so contents[1] pairs with register 1 and 0xAB with register 2; register
  // 2's low nibble 0xB belongs to a write-only row and is ignored.
  map.Refresh(1, 2, contents + 1);
  EXPECT_EQ(map.Value(0), 0);     // register 0 outside the range
  EXPECT_EQ(map.Value(2), 3);     // 0x34 bits 7:4
  EXPECT_EQ(map.Value(1), 0);
  EXPECT_EQ(map.Value(4), 0xA);   // read-only refreshed
  EXPECT_EQ(map.Value(3), 0);     // write-only not
}

TEST_F(FieldMapTest, ComposeRangeChangesOnlyWritableRows) {
  const USHORT values[3] = {0x77, 0xFF, 0xFF};
  // The values are indexed by register: 0xFF for register 2 gives field 3 its 0xF, while read-only
  // field 4 keeps 0.
  map.ComposeRange(0, 3, values);
  EXPECT_EQ(map.Value(0), 0x77);
  EXPECT_EQ(map.Value(3), 0xF);
  EXPECT_EQ(map.Value(4), 0);  // read-only untouched
}

TEST_F(FieldMapTest, RebuildClearsBitsOfNoRow) {
  shadow[3] = 0x99;
  shadow[2] = 0xFF;
  // The shadow is recomposed only from row values, so register 2 returns to field 3 and 4 values
  // of 0, and register 3, which has no row, is cleared.
  map.Rebuild();
  EXPECT_EQ(shadow[3], 0);
  EXPECT_EQ(shadow[2], 0);
}

TEST(RegisterWriteList, HoldsAtMost512Entries) {
  RegisterWriteList list;
  for (ULONG i = 0; i < 511; ++i) ASSERT_TRUE(list.Add(i, 1));
  // The 512th entry is accepted and its value is kept as given, without masking.
  EXPECT_TRUE(list.Add(511, 0x1FF));
  EXPECT_FALSE(list.Add(512, 1));
  EXPECT_EQ(list.count, 512u);
  EXPECT_EQ(list.entries[511].value, 0x1FF);  // stored unmasked
  list.Reset();
  EXPECT_EQ(list.count, 0u);
}

TEST(RegisterWriteList, AddsFieldValueRunsInOrder) {
  RegisterWriteList list;
  // The middle run writes value 0 to three consecutive fields, 63 to 65, so three runs expand to
  // five entries.
  const FieldValue runs[] = {{20, 1}, {63, 0, 3}, {26, 0x11}};
  ASSERT_TRUE(list.Add(runs, 3));
  ASSERT_EQ(list.count, 5u);
  const ULONG fields[] = {20, 63, 64, 65, 26};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(list.entries[i].field, fields[i]);
  EXPECT_EQ(list.entries[4].value, 0x11);
}

}  // namespace
