// Serial EEPROM: the defect-list load, its I2C transactions, and the two views of the chip.
#include <gtest/gtest.h>

#include "control/serial_eeprom.h"
#include "sim/eeprom/serial_eeprom.h"
#include "tests/control/test_camera.h"
#include "tests/control/bridge_fields.h"

namespace {

using orbcam::test::TestCamera;
using Pixels = std::vector<std::pair<uint16_t, uint16_t>>;

class EepromTest : public testing::Test {
 protected:
  EepromTest() : bridge(new BridgeChip(camera.Device())), eeprom(new SerialEeprom(bridge)) {
    bridge->SetEepromEnabled(true);
    bridge->WriteField(bridge_field::kI2cDevice, 0x11);  // the sensor's address, kept across the load
    camera.ClearLogs();
  }
  ~EepromTest() override {
    delete eeprom;
    delete bridge;
  }
  Pixels Loaded() const {
    Pixels p;
    const DefectPixelList& list = eeprom->DefectList();
    for (int i = 0; i < list.count; ++i) p.emplace_back(list.x[i], list.y[i]);
    return p;
  }
  // Register addresses of the address phases sent to the EEPROM (device, address).
  std::vector<std::pair<uint8_t, uint8_t>> AddressPhases() const {
    std::vector<std::pair<uint8_t, uint8_t>> phases;
    for (const auto& t : camera.I2c()) {
      if (!t.read && t.data.empty()) phases.emplace_back(t.device, t.reg);
    }
    return phases;
  }
  TestCamera camera;
  BridgeChip* bridge;
  SerialEeprom* eeprom;
};

TEST_F(EepromTest, ValidImageGivesTheDefectList) {
  std::vector<uint8_t> image = sim::SerialEepromModel::Image({{0x1234, 0x5678}, {5, 6}, {639, 479}});
  image[9] = 0x07;  // bit 0 is not part of the count
  camera.SetEeprom(image);
  eeprom->Load();
  EXPECT_EQ(Loaded(), (Pixels{{0x1234, 0x5678}, {5, 6}, {639, 479}}));
  const auto phases = AddressPhases();
  ASSERT_EQ(phases.size(), 8u + 1 + 3);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(phases[i], std::make_pair(uint8_t{0x50}, static_cast<uint8_t>(i)));
  EXPECT_EQ(phases[8].second, 9);
  EXPECT_EQ(phases[9].second, 12);
  EXPECT_EQ(phases[11].second, 20);
  EXPECT_EQ(bridge->CachedField(bridge_field::kI2cDevice), 0x11);
  EXPECT_EQ(camera.BridgeRegister(0x09), 0x11);
}

TEST_F(EepromTest, LargestListReachesTheThirdPage) {
  Pixels pixels;
  for (uint16_t i = 0; i < 127; ++i) pixels.emplace_back(i, static_cast<uint16_t>(1000 + i));
  std::vector<uint8_t> image = sim::SerialEepromModel::Image(pixels);
  image[9] = 0xFF;
  camera.SetEeprom(image);
  eeprom->Load();
  EXPECT_EQ(Loaded(), pixels);
  EXPECT_EQ(AddressPhases().back(), std::make_pair(uint8_t{0x52}, uint8_t{0x04}));  // byte 516
}

TEST_F(EepromTest, AnyWrongSignatureByteGivesAnEmptyList) {
  for (int wrong = 0; wrong < 4; ++wrong) {
    std::vector<uint8_t> image = sim::SerialEepromModel::Image({{1, 2}});
    image[wrong] ^= 0x40;
    camera.SetEeprom(image);
    camera.ClearLogs();
    eeprom->Load();
    EXPECT_TRUE(Loaded().empty()) << wrong;
    EXPECT_EQ(AddressPhases().size(), 8u) << wrong;  // bytes 0-7 and nothing after
  }
}

TEST_F(EepromTest, DisabledEepromIsNotTouched) {
  bridge->SetEepromEnabled(false);
  camera.ClearLogs();
  eeprom->Load();
  EXPECT_TRUE(camera.Requests().empty());
  EXPECT_TRUE(Loaded().empty());
}

TEST_F(EepromTest, MissingChipGivesAnEmptyList) {
  camera.RemoveEeprom();
  eeprom->Load();
  EXPECT_TRUE(Loaded().empty());
  EXPECT_EQ(camera.BridgeRegister(0x09), 0x11);
}

// The address to restore is the one the bridge holds: a failed read of it keeps the cached
// value, never a zero the bridge did not have.
TEST_F(EepromTest, FailedReadOfTheDeviceAddressRestoresTheCachedOne) {
  camera.SetEeprom(sim::SerialEepromModel::Image({{10, 11}}));
  camera.FailRequestsAfter(0, 1);  // the read of register 0x09
  eeprom->Load();
  EXPECT_EQ(camera.BridgeRegister(0x09), 0x11);
  EXPECT_EQ(bridge->CachedField(bridge_field::kI2cDevice), 0x11);
  EXPECT_EQ(Loaded(), (Pixels{{10, 11}}));
}

TEST_F(EepromTest, ListEndsAtARecordThatCannotBeRead) {
  camera.SetEeprom(sim::SerialEepromModel::Image({{10, 11}, {20, 21}, {30, 31}, {40, 41}}));
  // Each byte read is three requests: address phase, read phase, data registers. The load
  // makes 2 requests first (keep and set the device address), reads 9 single bytes, then
  // the records; the third record's read phase fails.
  const size_t before = 2 + 9 * 3 + 2 * 3;
  camera.FailRequestsAfter(before + 1, 1);
  eeprom->Load();
  EXPECT_EQ(Loaded(), (Pixels{{10, 11}, {20, 21}}));
  EXPECT_EQ(camera.BridgeRegister(0x09), 0x11);
}

TEST_F(EepromTest, OneChipServesBothViews) {
  std::vector<uint8_t> image(524);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
  camera.SetEeprom(image);
  bridge->WriteField(bridge_field::kI2cDevice, 0x50);
  // The whole-image view: bytes 254 to 258 cross from device 0x50 into 0x51.
  USHORT bytes[5];
  ASSERT_TRUE(eeprom->ReadBytes(254, bytes, 5, true));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(bytes[i], image[254 + i]) << i;
  // The 256-byte view of raw commands at device 0x50: addresses wrap at 256.
  UCHAR address[8] = {0x90, 0x50, 0xFE, 0, 0, 0, 0, 0x10};
  UCHAR read[8] = {0xD2, 0x50, 0, 0, 0, 0, 0, 0x10};
  UCHAR data[5] = {};
  ASSERT_TRUE(camera.Device()->AccessRegister(true, 9, 0x08, address));
  ASSERT_TRUE(camera.Device()->AccessRegister(true, 9, 0x08, read));
  ASSERT_TRUE(camera.Device()->AccessRegister(false, 6, 0x0A, data));
  const uint8_t expected[5] = {image[254], image[255], image[0], image[1], image[2]};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(data[i], expected[i]) << i;
}

}  // namespace
