// Defect-table upload of the HV7131R class: batches of sixteen, the read passes, coordinates
// in the bridge's picture, and the entries past the end of the list.
#include <gtest/gtest.h>

#include "sim/eeprom/serial_eeprom.h"
#include "tests/sensors/sensor_rig.h"

namespace {

using orbcam::test::Hv7131rRig;
using Pixels = std::vector<std::pair<uint16_t, uint16_t>>;

class DefectUploadTest : public testing::Test {
 protected:
  // Loads the list from the simulated EEPROM, then sets the window origins.
  void Prepare(const Pixels& pixels, bool eepromEnabled = true) {
    rig.camera.SetEeprom(sim::SerialEepromModel::Image(pixels));
    rig.sensor->InitBridge();
    rig.bridge->SetEepromEnabled(true);
    rig.eeprom->Load();
    rig.bridge->SetEepromEnabled(eepromEnabled);
    rig.sensor->WriteField(20, 0, 0);  // column origin 0x0 08
    rig.sensor->WriteField(21, 8, 0);
    rig.sensor->WriteField(18, 1, 0);  // row origin 0x1 02
    rig.sensor->WriteField(19, 2, 0);
    rig.bridge->SetCaptureWindow(640, 480, 0, 1, 0);  // bridge x start 0, y start 1
    rig.camera.ClearLogs();
  }
  size_t SingleReads() const {
    size_t n = 0;
    for (const auto& r : rig.camera.Requests()) {
      if (!r.write && r.bytes.size() == 1 && r.first >= 0x40 && r.first <= 0x7F) ++n;
    }
    return n;
  }
  size_t TableWrites() const {
    size_t n = 0;
    for (const auto& w : rig.camera.Writes()) {
      if (w.first == 0x40 && w.bytes.size() == 64) ++n;
    }
    return n;
  }
  static Pixels Ramp(int n) {
    Pixels p;
    for (int i = 0; i < n; ++i) p.emplace_back(static_cast<uint16_t>(100 + i), static_cast<uint16_t>(300 + 2 * i));
    return p;
  }
  // Where the bridge sees pixel (x, y): minus the sensor origin (8, 258), minus the bridge start,
  // plus one.
  static Pixels Converted(const Pixels& p) {
    Pixels out;
    for (const auto& [x, y] : p) {
      out.emplace_back(static_cast<uint16_t>((x - 8 - 0 + 1) & 0x7FF), static_cast<uint16_t>((y - 258 - 1 + 1) & 0x7FF));
    }
    return out;
  }
  Hv7131rRig rig;
};

TEST_F(DefectUploadTest, NothingToDoMeansNoRequest) {
  Prepare({});
  EXPECT_TRUE(rig.sensor->LoadDefectTable());
  EXPECT_TRUE(rig.camera.Requests().empty());
  Prepare(Ramp(3), false);
  EXPECT_TRUE(rig.sensor->LoadDefectTable());
  EXPECT_TRUE(rig.camera.Requests().empty());
}

TEST_F(DefectUploadTest, BatchesOfSixteenWithReadPasses) {
  const struct { int pixels; size_t batches; } cases[] = {{1, 1}, {16, 1}, {17, 2}, {40, 3}, {127, 8}};
  for (const auto& c : cases) {
    Prepare(Ramp(c.pixels));
    ASSERT_EQ(rig.eeprom->DefectList().count, c.pixels);
    EXPECT_TRUE(rig.sensor->LoadDefectTable());
    EXPECT_EQ(SingleReads(), 2 * 64 * c.batches) << c.pixels;
    EXPECT_EQ(TableWrites(), c.batches) << c.pixels;
    EXPECT_EQ(rig.camera.Writes().size(), c.batches + 7) << c.pixels;
    EXPECT_EQ(rig.camera.DefectTable(), Converted(Ramp(c.pixels))) << c.pixels;
    EXPECT_EQ(rig.camera.BridgeRegister(0x17) & 0x80, 0x80);  // EEPROM enable back on
    EXPECT_EQ(rig.camera.BridgeRegister(0x01) & 0x04, 0);     // capture field back off
  }
}

TEST_F(DefectUploadTest, EntriesPastTheListAreTheEmptyEntry) {
  Prepare(Ramp(17));
  rig.sensor->LoadDefectTable();
  std::vector<std::vector<uint8_t>> tables;
  for (const auto& w : rig.camera.Writes()) {
    if (w.first == 0x40) tables.push_back(w.bytes);
  }
  ASSERT_EQ(tables.size(), 2u);
  for (int k = 1; k < 16; ++k) {
    const std::vector<uint8_t> entry(tables[1].begin() + 4 * k, tables[1].begin() + 4 * k + 4);
    EXPECT_EQ(entry, (std::vector<uint8_t>{0xFF, 0x07, 0xFF, 0x07})) << k;
  }
  const std::vector<uint8_t> first(tables[1].begin(), tables[1].begin() + 4);
  EXPECT_EQ(first, (std::vector<uint8_t>{109, 0, 74, 0}));  // pixel 16: (116, 332)
}

TEST_F(DefectUploadTest, PixelsLeftOfTheOriginWrapAround) {
  Prepare({{5, 300}});
  rig.sensor->LoadDefectTable();
  std::vector<uint8_t> table;
  for (const auto& w : rig.camera.Writes()) {
    if (w.first == 0x40) table = w.bytes;
  }
  ASSERT_EQ(table.size(), 64u);
  EXPECT_EQ(table[0], 0xFE);  // 5 - 8 + 1 = 0xFFFE
  EXPECT_EQ(table[1], 0x07);
  EXPECT_EQ(table[2], 42);    // 300 - 258 - 1 + 1
}

}  // namespace
