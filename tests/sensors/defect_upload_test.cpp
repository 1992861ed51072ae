// Defect-table upload of the HV7131R class: batches of sixteen, the read passes, coordinates
// in the bridge's picture, and the entries past the end of the list.
#include <gtest/gtest.h>

#include <string>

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
  // The upload as the bridge receives it, one word a request: "R40" a single-register read,
  // "W40x64" a write of 64 registers from 0x40, "W01=04" a single-register write and its byte.
  std::vector<std::string> Steps() const {
    std::vector<std::string> steps;
    for (const auto& r : rig.camera.Requests()) {
      char word[32];
      if (!r.write)
        snprintf(word, sizeof word, "R%02X", r.first);
      else if (r.bytes.size() == 1)
        snprintf(word, sizeof word, "W%02X=%02X", r.first, r.bytes[0]);
      else
        snprintf(word, sizeof word, "W%02Xx%zu", r.first, r.bytes.size());
      steps.push_back(word);
    }
    return steps;
  }
  // The bridge's picture: entries past the end of the list must lie outside it, so that they
  // conceal no pixel the camera delivers.
  static bool OutsidePicture(const std::pair<uint16_t, uint16_t>& entry) {
    return entry.first > 640 || entry.second > 480;
  }
  Hv7131rRig rig;
};

// The order of the steps, for two batches: capture field on, EEPROM enable off, 0x3F, the
// pre-read pass (registers 0x40 to 0x7F once per batch), 0x3F, one table write per batch, 0x3F,
// the post-read pass, then capture field off and EEPROM enable on.
TEST_F(DefectUploadTest, StepsComeInTheirOrder) {
  Prepare(Ramp(17));
  const uint8_t capture = static_cast<uint8_t>(rig.camera.BridgeRegister(0x01));
  const uint8_t clock = static_cast<uint8_t>(rig.camera.BridgeRegister(0x17));
  ASSERT_TRUE(rig.sensor->LoadDefectTable());
  auto single = [](const char* reg, int value) {
    char word[16];
    snprintf(word, sizeof word, "W%s=%02X", reg, value);
    return std::string(word);
  };
  std::vector<std::string> readPass;
  for (int batch = 0; batch < 2; ++batch) {
    for (int reg = 0x40; reg <= 0x7F; ++reg) {
      char word[8];
      snprintf(word, sizeof word, "R%02X", reg);
      readPass.push_back(word);
    }
  }
  std::vector<std::string> want = {single("01", capture | 0x04), single("17", clock & 0x7F),
                                    single("3F", 0)};
  want.insert(want.end(), readPass.begin(), readPass.end());
  want.insert(want.end(), {single("3F", 0), "W40x64", "W40x64", single("3F", 0)});
  want.insert(want.end(), readPass.begin(), readPass.end());
  want.insert(want.end(), {single("01", capture & ~0x04), single("17", clock | 0x80)});
  EXPECT_EQ(Steps(), want);
}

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
    // Every batch carries sixteen entries: the list's pixels first, then entries that lie
    // outside the picture.
    const auto table = rig.camera.DefectTable();
    ASSERT_EQ(table.size(), 16 * c.batches) << c.pixels;
    const Pixels pixels(table.begin(), table.begin() + c.pixels);
    EXPECT_EQ(pixels, Converted(Ramp(c.pixels))) << c.pixels;
    for (size_t i = c.pixels; i < table.size(); ++i) EXPECT_TRUE(OutsidePicture(table[i])) << i;
    EXPECT_EQ(rig.camera.BridgeRegister(0x17) & 0x80, 0x80);  // EEPROM enable back on
    EXPECT_EQ(rig.camera.BridgeRegister(0x01) & 0x04, 0);     // capture field back off
  }
}

TEST_F(DefectUploadTest, EntriesPastTheListLieOutsideThePicture) {
  Prepare(Ramp(17));
  rig.sensor->LoadDefectTable();
  std::vector<std::vector<uint8_t>> tables;
  for (const auto& w : rig.camera.Writes()) {
    if (w.first == 0x40) tables.push_back(w.bytes);
  }
  ASSERT_EQ(tables.size(), 2u);
  for (int k = 1; k < 16; ++k) {
    const uint8_t* entry = &tables[1][4 * k];
    const std::pair<uint16_t, uint16_t> pixel(entry[0] | (entry[1] & 7) << 8, entry[2] | (entry[3] & 7) << 8);
    EXPECT_TRUE(OutsidePicture(pixel)) << k;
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
