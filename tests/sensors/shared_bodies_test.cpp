// Operation bodies that several sensor classes share, on a minimal class with one register.
#include <gtest/gtest.h>

#include <cmath>

#include "sensors/sensor_class.h"
#include "tests/control/test_camera.h"

namespace {

using orbcam::test::TestCamera;

const FieldSpec kOneRegister[] = {Field(0, 0x00, 7, 0, FieldReadWrite)};
const SensorClassInfo kInfo = {1, 1, kOneRegister, 1};

// Binds the shared bodies into a class's operations, as a sensor class does.
class SharedBodySensor : public SensorClass {
 public:
  SharedBodySensor(BridgeChip* bridge) : SensorClass(kInfo, bridge, nullptr) {}
  bool PowerOn() override { return StandardPowerOn(); }
  bool PowerOff() override { return StandardPowerOff(); }
  bool SetGain(double g, ULONG mode) override { return SetGainOv76xx(g, mode); }
  bool SetColorGains(double r, double g, double b, ULONG) override { return SetColorGainsOnBridge(r, g, b); }
  bool SetColorGainLimits(double a, double b, double c, double d, double e, double f) override {
    return SetColorGainLimitsNarrow(a, b, c, d, e, f);
  }
  bool Cached(double g) { return SetGainCached(g); }
  bool Max510(ULONG v) { return SetDefaultExposureMax510(v); }
  bool Max16383(ULONG v) { return SetDefaultExposureMax16383(v); }
  bool Wide(double a, double b, double c) { return SetColorGainScaleWide(a, b, c); }
  bool Narrow(double a, double b, double c) { return SetColorGainScaleNarrow(a, b, c); }
  bool LimitsWide(double a, double b, double c, double d, double e, double f) {
    return SetColorGainLimitsWide(a, b, c, d, e, f);
  }
};

class SharedBodiesTest : public testing::Test {
 protected:
  SharedBodiesTest() : bridge(new BridgeChip(camera.Device())), sensor(new SharedBodySensor(bridge)) {
    bridge->WriteField(kBridgeI2cDevice, 0x11);
    camera.ClearLogs();
  }
  ~SharedBodiesTest() override {
    delete sensor;
    delete bridge;
  }
  TestCamera camera;
  BridgeChip* bridge;
  SharedBodySensor* sensor;
};

TEST_F(SharedBodiesTest, Ov76xxGainCodes) {
  sensor->gainScale = 1.0;
  sensor->maxGain = 32.0;
  const struct { double asked; USHORT code; double achieved; } cases[] = {
      {1.0, 0x00, 1.0}, {2.0, 0x10, 2.0}, {1.96875, 0x10, 2.0}, {4.0, 0x30, 4.0},
      {31.0, 0xFF, 31.0}, {40.0, 0xFF, 31.0}, {0.5, 0x00, 1.0}, {10.0, 0x74, 10.0}};
  for (const auto& c : cases) {
    sensor->applying = true;
    EXPECT_TRUE(sensor->SetGain(c.asked, 0)) << c.asked;
    sensor->applying = false;
    EXPECT_EQ(sensor->CachedField(0), c.code) << c.asked;
    EXPECT_DOUBLE_EQ(sensor->gain, c.achieved) << c.asked;
  }
  camera.ClearLogs();
  EXPECT_FALSE(sensor->SetGain(10.0, 0));  // the code the shadow holds
  EXPECT_TRUE(camera.Requests().empty());
}

TEST_F(SharedBodiesTest, CachedGainAndDefaultExposures) {
  sensor->maxGain = 8.0;
  sensor->Cached(20.0);
  EXPECT_DOUBLE_EQ(sensor->gain, 8.0);
  sensor->Cached(0.2);
  EXPECT_DOUBLE_EQ(sensor->gain, 1.0);
  sensor->Max510(600);
  EXPECT_EQ(sensor->defaultExposure, 510u);
  EXPECT_FALSE(sensor->Max16383(16384));
  EXPECT_TRUE(sensor->Max16383(16383));
  EXPECT_EQ(sensor->defaultExposure, 16383u);
  EXPECT_TRUE(camera.Requests().empty());
}

TEST_F(SharedBodiesTest, ScaleAndLimitRanges) {
  EXPECT_TRUE(sensor->Narrow(0.3, 1.6, 1.0));
  EXPECT_FALSE(sensor->Narrow(0.29, 1.0, 1.0));
  EXPECT_TRUE(sensor->Wide(0.5, 2.48, 1.0));
  EXPECT_FALSE(sensor->Wide(0.5, 2.49, 1.0));
  EXPECT_FALSE(sensor->SetColorGainLimits(1.5, 0.5, 1.1, 1.0, 1.5, 0.5));  // green must be 1.0
  EXPECT_TRUE(sensor->SetColorGainLimits(1.6, 0.3, 1.0, 1.0, 1.5, 0.5));
  EXPECT_TRUE(sensor->LimitsWide(2.49, 0.5, 2.0, 1.0, 1.5, 0.5));
  EXPECT_FALSE(sensor->LimitsWide(2.5, 0.5, 2.0, 1.0, 1.5, 0.5));
  EXPECT_DOUBLE_EQ(sensor->redMax, 2.49);
}

TEST_F(SharedBodiesTest, ColourGainsOnTheBridge) {
  sensor->Wide(1.0, 1.0, 1.0);
  sensor->LimitsWide(2.0, 0.5, 1.0, 1.0, 2.0, 0.5);
  EXPECT_TRUE(sensor->SetColorGains(1.0, 1.0, 3.0, 0));
  EXPECT_EQ(camera.BridgeRegister(0x05), 32);
  EXPECT_EQ(camera.BridgeRegister(0x06), 96);
  EXPECT_DOUBLE_EQ(sensor->blueDeviceGain, 2.0);
  EXPECT_DOUBLE_EQ(sensor->greenDeviceGain, 1.0);
  camera.ClearLogs();
  sensor->SetColorGains(1.0, 1.0, 3.0, 0);
  EXPECT_TRUE(camera.Requests().empty());  // codes already in the bridge
}

TEST_F(SharedBodiesTest, ZeroScalesGiveFiniteGains) {
  // Without a tuning block every scale is 0: achieved values must stay numbers.
  sensor->maxGain = 4.0;
  sensor->applying = true;
  sensor->SetGain(2.0, 0);
  EXPECT_TRUE(std::isfinite(sensor->gain));
  sensor->SetColorGains(1.0, 1.0, 1.0, 0);
  EXPECT_TRUE(std::isfinite(sensor->redGain));
  EXPECT_TRUE(std::isfinite(sensor->greenGain));
}

TEST_F(SharedBodiesTest, StandardPowerSequences) {
  ULONG asic[kAsicSettingsCount] = {};
  asic[32] = 1;
  bridge->LoadSettings(SettingsBlock{asic, kAsicSettingsCount});
  ASSERT_TRUE(sensor->PowerOn());
  ASSERT_EQ(camera.Writes().size(), 4u);
  EXPECT_EQ(camera.BridgeRegister(0x01), 0x40);  // 48 MHz select on, fields 1 and 6 off
  EXPECT_EQ(camera.BridgeRegister(0x17), 0x20);
  ASSERT_TRUE(sensor->PowerOff());
  EXPECT_EQ(camera.BridgeRegister(0x01), 0x21);
  EXPECT_EQ(camera.BridgeRegister(0x17), 0x00);
  camera.FailRequestsAfter(1, 1);
  EXPECT_FALSE(sensor->PowerOn());
  EXPECT_EQ(camera.Writes().size(), 8u + 2);
}

}  // namespace
