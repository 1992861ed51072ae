// OV7630 sensor class on its simulated chip: power and initialisation sequences, window and
// mirror, exposure, gains, colour gains and the frame rate against the worked examples.
#include <gtest/gtest.h>

#include "host/kernel/host_kernel.h"
#include "sensors/ov7630.h"
#include "sim/sensors/ov7630.h"
#include "tests/sensors/chip_rig.h"

namespace {

using Rig = orbcam::test::ChipRig<Ov7630Sensor, sim::Ov7630Model>;
using Bytes = std::vector<uint8_t>;
using SensorWrites = std::vector<std::pair<uint8_t, Bytes>>;

struct Ov7630Test : ::testing::Test {
  Ov7630Test() {
    rig.sensor->InitBridge();
    rig.Tune(0.5, 1.5, 4.0);
    rig.camera.ClearLogs();
  }
  Rig rig;
};

TEST_F(Ov7630Test, PowerOnPulsesTheResetAndPowerOffHoldsStandby) {
  const int resets = rig.chip.ResetCount();
  const LONGLONG start = host::kernel::Now();
  ASSERT_TRUE(rig.sensor->PowerOn());
  EXPECT_GE(host::kernel::Now() - start, 40 * 10000LL);
  const auto bridge = rig.FieldWrites();
  ASSERT_EQ(bridge.size(), 4u);
  EXPECT_EQ(bridge[2].second[0] & 0x01, 0x00);  // field 1 is 0 while this sensor runs
  EXPECT_EQ(rig.SensorWrites(), (SensorWrites{{0x76, {0x00}}, {0x12, {0x80}}, {0x12, {0x00}}, {0x12, {0x80}}, {0x12, {0x00}}}));
  EXPECT_EQ(rig.chip.ResetCount(), resets + 2);
  rig.camera.ClearLogs();
  ASSERT_TRUE(rig.sensor->PowerOff());
  EXPECT_TRUE(rig.chip.Standby());
  EXPECT_EQ(rig.FieldWrites()[1].second[0] & 0x01, 0x01);
}

TEST_F(Ov7630Test, InitSensorWritesTheWindowBatchTwiceAndThreeSingleWrites) {
  ASSERT_TRUE(rig.sensor->InitSensor());
  EXPECT_EQ(rig.ReadTransactions(), 28u);
  std::vector<uint8_t> starts;
  for (const auto& t : rig.Transactions()) starts.push_back(t.reg);
  const std::vector<uint8_t> expected = {0x03, 0x0C, 0x11, 0x15, 0x17, 0x1B, 0x1F, 0x23, 0x27,
                                         0x2A, 0x2E, 0x21, 0x22, 0x2E, 0x32, 0x4C, 0x60, 0x64,
                                         0x65, 0x69, 0x6F, 0x73, 0x77, 0x7B, 0x17, 0x1B};
  EXPECT_EQ(starts, expected);
  const std::pair<uint8_t, uint8_t> chip[] = {{0x17, 0x1B}, {0x18, 0xBD}, {0x19, 0x05}, {0x1A, 0xF6}, {0x1B, 0x04},
                                              {0x21, 0x08}, {0x22, 0x00}, {0x2E, 0x00}, {0x06, 0x80}, {0x30, 0x18},
                                              {0x62, 0x12}, {0x63, 0x57}, {0x64, 0x73}, {0x78, 0x90}};
  for (const auto& [reg, value] : chip) EXPECT_EQ(rig.chip.Register(reg), value) << std::hex << int(reg);
  EXPECT_EQ(rig.chip.Register(0x2D) & 0x80, 0x80);  // a read-only bit keeps the chip's value
}

TEST_F(Ov7630Test, MirrorMovesTheWindowOneColumn) {
  ASSERT_TRUE(rig.sensor->SetWindow(640, 480, 0, 0, 0, 0));
  EXPECT_EQ(rig.sensor->columnStart, 4);
  rig.sensor->SetMirror(true);
  EXPECT_EQ(rig.chip.Register(0x12) & 0x50, 0x10);
  EXPECT_EQ(rig.camera.BridgeRegister(0x12), 5);
  EXPECT_TRUE(rig.chip.Physics().mirrored);
  rig.sensor->SetFlip(true);
  EXPECT_EQ(rig.chip.Register(0x75) & 0x80, 0);
  EXPECT_TRUE(rig.chip.Physics().flipped);
  rig.camera.ClearLogs();
  EXPECT_FALSE(rig.sensor->SetWindow(640, 480, 0, 0, 1, 0));
  EXPECT_TRUE(rig.camera.Writes().empty());
}

// The window read back is the window set, mirrored or not.
TEST_F(Ov7630Test, GetWindowGivesTheWindowSet) {
  for (bool mirrored : {false, true}) {
    ASSERT_TRUE(rig.sensor->SetWindow(320, 240, 10, 20, 0, 0));
    rig.sensor->SetMirror(mirrored);
    int w, h, x, y, scale;
    rig.sensor->GetWindow(&w, &h, &x, &y, 0, &scale);
    EXPECT_EQ(x, 10) << mirrored;
    EXPECT_EQ(y, 20) << mirrored;
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
  }
}

// The exposure kept is the lines the chip integrates: the code's four lines each, within the frame.
TEST_F(Ov7630Test, ExposureInUnitsOfFourLines) {
  const struct { bool half; ULONG lines; uint8_t code; ULONG exposure; } cases[] = {
      {false, 600, 131, 524}, {false, 1, 0, 0},     {false, 0, 0, 0},      {true, 300, 66, 262},
      {false, 117, 29, 116},  {false, 119, 30, 120}, {false, 100, 25, 100}};
  for (const auto& c : cases) {
    rig.sensor->WriteField(41, c.half ? 1 : 0, 0);
    rig.sensor->applying = true;
    EXPECT_TRUE(rig.sensor->SetExposure(c.lines, 0));
    rig.sensor->applying = false;
    EXPECT_EQ(rig.chip.Register(0x10), c.code) << c.lines;
    EXPECT_EQ(rig.sensor->exposure, c.exposure) << c.lines;
  }
  rig.camera.ClearLogs();
  EXPECT_FALSE(rig.sensor->SetExposure(100, 0));
  EXPECT_TRUE(rig.camera.Requests().empty());
}

TEST_F(Ov7630Test, GainThresholdsBelongToTheUpperRange) {
  const struct { double request; uint8_t code; double achieved; } cases[] = {
      {3.875, 0x30, 4.0}, {2.5, 0x14, 2.5}, {1.9375, 0x10, 2.0}, {1.0, 0x00, 1.0}};
  for (const auto& c : cases) {
    rig.sensor->applying = true;
    rig.sensor->SetGain(c.request, 0);
    rig.sensor->applying = false;
    EXPECT_EQ(rig.chip.Register(0x00) & 0x3F, c.code) << c.request;
    EXPECT_DOUBLE_EQ(rig.sensor->gain, c.achieved) << c.request;
  }
  EXPECT_FALSE(rig.sensor->SetGain(1.0, 0));
}

TEST_F(Ov7630Test, ColourGainsScaleFirstAndLimitLast) {
  const struct { double gain; uint8_t reg; } cases[] = {{1.0, 128}, {1.5, 248}, {0.5, 0}, {2.0, 248}};
  for (const auto& c : cases) {
    rig.sensor->applying = true;
    rig.sensor->SetColorGains(c.gain, 1.0, c.gain, 0);
    rig.sensor->applying = false;
    EXPECT_EQ(rig.chip.Register(0x02), c.reg) << c.gain;
    EXPECT_EQ(rig.chip.Register(0x01), c.reg) << c.gain;
  }
  rig.sensor->SetColorGains(1.0, 1.0, 1.0, 0);
  EXPECT_NEAR(rig.bridge->Signal().gainRatio[0], 1.0 / (16 / 31.0 + 0.5), 0.02);
  EXPECT_NEAR(rig.chip.Physics().redGain, 16 / 31.0 + 0.5, 1e-9);
  EXPECT_FALSE(rig.sensor->SetColorGainScale(0.4, 1.0, 1.0));
  EXPECT_FALSE(rig.sensor->SetGainLimits(1.0, 8.0));
  EXPECT_FALSE(rig.sensor->SetDefaultExposure(526));
  EXPECT_TRUE(rig.sensor->SetDefaultExposure(525));
}

TEST_F(Ov7630Test, FrameRateSnapsAndSearchesThePrescaler) {
  const struct {
    bool scaled;
    ULONG clockMode;
    double request;
    double result;
    ULONG prescaler;
    ULONG dummyPixels;
    uint8_t bridgeDivider;
  } cases[] = {
      {true, 0, 30, 12e6 / (816 * 525.0), 0, 52, 1},
      {true, 0, 7, 3e6 / (952 * 525.0), 3, 188, 1},
      {true, 0, 5, 2.4e6 / (914 * 525.0), 4, 150, 1},
      {false, 0, 30, 6e6 / 401100.0, 1, 0, 1},
      {false, 1, 30, 12e6 / (816 * 525.0), 0, 52, 2},  // the clock need selects 48 MHz
  };
  for (const auto& c : cases) {
    Rig rig(c.clockMode);
    rig.sensor->InitBridge();
    rig.SetScaled(c.scaled);
    const double fps = rig.sensor->SetFrameRate(c.request);
    EXPECT_NEAR(fps, c.result, 1e-6) << c.request;
    EXPECT_EQ(static_cast<ULONG>(rig.sensor->clockDivider), c.prescaler) << c.request;
    EXPECT_EQ(rig.sensor->lineLength, static_cast<int>(764 + c.dummyPixels));
    EXPECT_EQ(((rig.chip.Register(0x2A) >> 5) & 3) * 256u + rig.chip.Register(0x2B), c.dummyPixels);
    EXPECT_EQ(rig.camera.BridgeRegister(0x17) & 0x1F, c.bridgeDivider);
    EXPECT_NEAR(rig.ChipFrameRate(), fps, 1e-6);
  }
  Rig fast;
  fast.sensor->InitBridge();
  fast.SetScaled(true);
  fast.sensor->SetFrameRate(30);
  EXPECT_DOUBLE_EQ(fast.sensor->maxExposureTime[0], 525 * 1787 / 12e6);
}

}  // namespace
