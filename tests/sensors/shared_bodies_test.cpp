// Operation bodies that several sensor classes share, on a minimal class with one register.
#include <gtest/gtest.h>

#include <cmath>

#include "sensors/sensor_class.h"
#include "tests/control/test_camera.h"
#include "tests/control/bridge_fields.h"

namespace {

using orbcam::test::TestCamera;

// Register 0x00, and register 0x1E with the two mirror fields the shared bodies name.
const FieldSpec kOneRegister[] = {Field(0, 0x00, 7, 0, FieldReadWrite), Field(29, 0x1E, 7, 7, FieldReadWrite),
                                  Field(34, 0x1E, 5, 5, FieldReadWrite)};
const SensorClassInfo kInfo = {35, 0x20, kOneRegister, 3};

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
  ULONG GetPixelClock() override { return GetPixelClockFromBridge(); }
  int GetLineLength() override { return lineLength; }
  int GetFrameLength() override { return frameLength; }
  double GetFrameRate() override { return GetFrameRateFromTiming(); }
  double GetExposureTime() override { return GetExposureTimeFromLines(); }
  bool GetWindow(int* w, int* h, int* x, int* y, int, int* scale) { return GetBridgeWindow(w, h, x, y, scale); }
  bool GetWindowKeepX(int* w, int* h, int* x, int* y, int* scale) { return GetBridgeWindowKeepX(w, h, x, y, scale); }
  bool Mirror34(bool on) { return SetMirrorField34(on); }
  bool Mirror29(bool on) { return SetMirrorField29(on); }
  int lineLength = 0;
  int frameLength = 0;
};

class SharedBodiesTest : public testing::Test {
 protected:
  SharedBodiesTest() : bridge(new BridgeChip(camera.Device())), sensor(new SharedBodySensor(bridge)) {
    bridge->WriteField(bridge_field::kI2cDevice, 0x11);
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
      {31.0, 0xFF, 31.0}, {40.0, 0xFF, 31.0}, {0.5, 0x00, 1.0},
      // Each band from its lower edge on; just below an edge the band beneath, at its top.
      {1.968, 0x0F, 1.9375}, {3.9375, 0x30, 4.0}, {3.937, 0x1F, 3.875}, {7.875, 0x70, 8.0},
      {7.874, 0x3F, 7.75}, {15.75, 0xF0, 16.0}, {15.749, 0x7F, 15.5}, {30.0, 0xFE, 30.0},
      {10.0, 0x74, 10.0}};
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
  EXPECT_TRUE(sensor->LimitsWide(2.49, 0.5, 1.0, 1.0, 1.5, 0.5));
  EXPECT_FALSE(sensor->LimitsWide(2.5, 0.5, 1.0, 1.0, 1.5, 0.5));
  EXPECT_DOUBLE_EQ(sensor->redMax, 2.49);
}

// Both limit setters take the green limits only as exactly 1.0 (the green device gain is fixed);
// they differ in the range of the red and blue limits.
TEST_F(SharedBodiesTest, ColourGainLimitsKeepGreenAtUnity) {
  const struct {
    double limits[6];  // red max, min, green max, min, blue max, min
    bool narrow, wide;
  } cases[] = {
      {{1.5, 0.5, 1.0, 1.0, 1.5, 0.5}, true, true},
      {{1.5, 0.5, 1.2, 1.0, 1.5, 0.5}, false, false},
      {{1.5, 0.5, 1.0, 0.9, 1.5, 0.5}, false, false},
      {{2.49, 0.5, 1.0, 1.0, 2.0, 0.5}, false, true},
      {{1.6, 0.3, 1.0, 1.0, 1.6, 0.3}, true, false},
      {{2.5, 0.5, 1.0, 1.0, 2.0, 0.5}, false, false},
      {{1.0, 1.2, 1.0, 1.0, 1.5, 0.5}, false, false},  // maximum below its minimum
  };
  for (const auto& c : cases) {
    const double* l = c.limits;
    EXPECT_EQ(sensor->SetColorGainLimits(l[0], l[1], l[2], l[3], l[4], l[5]), c.narrow) << l[0] << " " << l[2];
    EXPECT_EQ(sensor->LimitsWide(l[0], l[1], l[2], l[3], l[4], l[5]), c.wide) << l[0] << " " << l[2];
  }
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

// The pixel clock is half the bridge's sensor clock (48 MHz with divider 0, else the selected
// clock over the divider).
TEST_F(SharedBodiesTest, PixelClockIsHalfTheSensorClock) {
  const struct {
    ULONG divider, select48;
    ULONG pixelClock;
  } cases[] = {{0, 0, 24000000}, {0, 1, 24000000}, {2, 0, 6000000}, {3, 1, 8000000}, {1, 1, 24000000}};
  for (const auto& c : cases) {
    bridge->WriteField(bridge_field::kClockDivider, c.divider);
    bridge->WriteField(bridge_field::kClock48MHz, c.select48);
    EXPECT_EQ(sensor->GetPixelClock(), c.pixelClock) << c.divider << " " << c.select48;
  }
}

// Frame rate and exposure time from line and frame lengths; the products are unsigned 32-bit.
TEST_F(SharedBodiesTest, FrameRateAndExposureTimeFromTheTiming) {
  bridge->WriteField(bridge_field::kClockDivider, 2);  // 24 MHz / 2, pixel clock 6 MHz
  bridge->WriteField(bridge_field::kClock48MHz, 0);
  sensor->lineLength = 800;
  sensor->frameLength = 500;
  sensor->exposure = 300;
  EXPECT_DOUBLE_EQ(sensor->GetFrameRate(), 6000000.0 / 400000);
  EXPECT_DOUBLE_EQ(sensor->GetExposureTime(), 300.0 * 800 / 6000000);
  sensor->lineLength = 70000;
  sensor->frameLength = 70000;
  sensor->exposure = 100000;
  EXPECT_DOUBLE_EQ(sensor->GetFrameRate(), 6000000.0 / (4900000000.0 - 4294967296.0));
  EXPECT_DOUBLE_EQ(sensor->GetExposureTime(), (7000000000.0 - 4294967296.0) / 6000000);
}

// The window from the bridge's cached fields, without a transfer: starts one less (0 stays 0),
// sizes in units of 16; the KeepX form gives field 47 itself.
TEST_F(SharedBodiesTest, WindowFromTheBridgeFields) {
  const struct {
    ULONG x, y;
    int xStart, yStart, xKept;
  } cases[] = {{5, 9, 4, 8, 5}, {0, 0, 0, 0, 0}, {1, 1, 0, 0, 1}};
  for (const auto& c : cases) {
    bridge->WriteField(bridge_field::kWindowX, c.x);
    bridge->WriteField(bridge_field::kWindowY, c.y);
    bridge->WriteField(bridge_field::kWindowWidth16, 20);
    bridge->WriteField(bridge_field::kWindowHeight16, 15);
    bridge->WriteField(bridge_field::kScaleMode, 2);
    camera.ClearLogs();
    int w = -1, h = -1, x = -1, y = -1, scale = -1;
    EXPECT_TRUE(sensor->GetWindow(&w, &h, &x, &y, 7, &scale));
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    EXPECT_EQ(x, c.xStart);
    EXPECT_EQ(y, c.yStart);
    EXPECT_EQ(scale, 2);
    EXPECT_TRUE(sensor->GetWindowKeepX(&w, &h, &x, &y, &scale));
    EXPECT_EQ(x, c.xKept);
    EXPECT_EQ(y, c.yStart);
    EXPECT_TRUE(camera.Requests().empty());
  }
}

// The mirror bodies set the member and write their field (bit 5 or bit 7 of register 0x1E).
TEST_F(SharedBodiesTest, MirrorFields) {
  const struct {
    bool field34;
    bool on;
    uint8_t byte;
  } cases[] = {{true, true, 0x20}, {true, false, 0x00}, {false, true, 0x80}, {false, false, 0x00}};
  for (const auto& c : cases) {
    sensor->mirror = !c.on;
    camera.ClearLogs();
    EXPECT_TRUE(c.field34 ? sensor->Mirror34(c.on) : sensor->Mirror29(c.on));
    EXPECT_EQ(sensor->mirror, c.on);
    ASSERT_EQ(camera.I2c().size(), 1u);
    EXPECT_EQ(camera.I2c()[0].reg, 0x1E);
    EXPECT_EQ(camera.I2c()[0].data, std::vector<uint8_t>{c.byte}) << c.field34 << c.on;
  }
}

}  // namespace
