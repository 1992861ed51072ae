// OV7648 sensor class on its simulated chip: power and initialisation sequences, exposure with
// dummy lines, gains, colour gains and the two frame-rate operations against the worked examples.
#include <gtest/gtest.h>

#include "host/kernel/host_kernel.h"
#include "sensors/ov7648.h"
#include "sim/sensors/ov7648.h"
#include "tests/sensors/chip_rig.h"

namespace {

using Rig = orbcam::test::ChipRig<Ov7648Sensor, sim::Ov7648Model>;
using Bytes = std::vector<uint8_t>;
using SensorWrites = std::vector<std::pair<uint8_t, Bytes>>;

struct Ov7648Test : ::testing::Test {
  Ov7648Test() {
    rig.sensor->InitBridge();
    rig.Tune(0.2, 1.8, 4.0);
    rig.camera.ClearLogs();
  }
  uint32_t DummyLines() const { return rig.chip.Register(0x1E) * 256u + rig.chip.Register(0x16); }
  Rig rig;
};

TEST_F(Ov7648Test, PowerOnResetsTwiceAndPowerOffHoldsStandby) {
  rig.chip.SetRegister(0x76, 0x20);
  const int resets = rig.chip.ResetCount();
  const LONGLONG start = host::kernel::Now();
  ASSERT_TRUE(rig.sensor->PowerOn());
  EXPECT_GE(host::kernel::Now() - start, 20 * 10000LL);
  const auto bridge = rig.FieldWrites();
  ASSERT_EQ(bridge.size(), 4u);
  const uint16_t order[4] = {0x01, 0x17, 0x01, 0x01};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bridge[i].first, order[i]);
  EXPECT_EQ(bridge[2].second[0] & 0x01, 0x01);  // field 1 is 1 while this sensor runs
  EXPECT_EQ(bridge[3].second[0] & 0x20, 0x00);
  EXPECT_EQ(rig.SensorWrites(), (SensorWrites{{0x76, {0x00}}, {0x12, {0x80}}, {0x12, {0x00}}, {0x12, {0x80}}, {0x12, {0x00}}}));
  EXPECT_EQ(rig.chip.ResetCount(), resets + 2);
  EXPECT_FALSE(rig.chip.Standby());

  rig.camera.ClearLogs();
  ASSERT_TRUE(rig.sensor->PowerOff());
  EXPECT_TRUE(rig.chip.Standby());
  const auto off = rig.FieldWrites();
  ASSERT_EQ(off.size(), 4u);
  EXPECT_EQ(off[1].second[0] & 0x01, 0x00);  // field 1 back to 0
  EXPECT_EQ(off[2].first, 0x17);
}

TEST_F(Ov7648Test, PowerOnStopsAtAFailedBridgeWrite) {
  rig.camera.FailRequestsAfter(2, 1);
  EXPECT_FALSE(rig.sensor->PowerOn());
  EXPECT_TRUE(rig.SensorWrites().empty());
}

TEST_F(Ov7648Test, InitSensorReadsBackThenWritesSevenBatches) {
  ASSERT_TRUE(rig.sensor->InitSensor());
  EXPECT_EQ(rig.ReadTransactions(), 28u);  // 0x00 to 0x7F, five registers a read
  // Each batch is one range from its lowest to its highest register, four bytes a transaction.
  const std::pair<uint8_t, size_t> ranges[] = {
      {0x03, 4}, {0x11, 2}, {0x13, 3}, {0x17, 4}, {0x1B, 1}, {0x1F, 4}, {0x23, 4}, {0x27, 4}, {0x2B, 4}, {0x2F, 3},
      {0x60, 4}, {0x64, 4}, {0x68, 4}, {0x6C, 4}, {0x70, 4}, {0x74, 4}, {0x78, 4}, {0x7C, 2}, {0x21, 4}, {0x25, 4},
      {0x29, 4}, {0x2D, 2}};
  const auto t = rig.Transactions();
  ASSERT_EQ(t.size(), sizeof ranges / sizeof ranges[0]);
  for (size_t i = 0; i < t.size(); ++i) {
    EXPECT_EQ(t[i].reg, ranges[i].first) << i;
    EXPECT_EQ(t[i].data.size(), ranges[i].second) << i;
  }
  // The window batch, the dark-scene register and fields composed with the chip's read-back bits.
  const std::pair<uint8_t, uint8_t> chip[] = {{0x17, 0x1A}, {0x18, 0xBA}, {0x19, 0x02}, {0x1A, 0xF4}, {0x1B, 0x04},
                                              {0x21, 0x86}, {0x22, 0x00}, {0x2E, 0x00}, {0x03, 0xA0}, {0x05, 0x88},
                                              {0x0A, 0x76}, {0x1C, 0x7F}};
  for (const auto& [reg, value] : chip) EXPECT_EQ(rig.chip.Register(reg), value) << std::hex << int(reg);
  EXPECT_EQ(rig.sensor->darkModeApplied, 0);
  EXPECT_EQ(rig.sensor->darkFixedGain, 0);
}

TEST_F(Ov7648Test, ProbeReadsTheIds) { EXPECT_TRUE(rig.sensor->Probe()); }

TEST_F(Ov7648Test, ExposureSplitsIntoFrameAndDummyLines) {
  struct Case {
    bool half;
    ULONG lines;
    ULONG exposure;   // member after the call
    uint8_t reg10;    // in-frame bits 9:2
    uint8_t low;      // bits 1:0 in register 0x76
    uint32_t dummy;
  };
  const Case cases[] = {
      {false, 600, 600, 131, 1, 75},
      {false, 1024, 1024, 131, 1, 499},
      {false, 1025, 1024, 131, 1, 499},  // one limit: a longer request never gets less
      {false, 5000, 1024, 131, 1, 499},
      {false, 0, 1, 0, 1, 0},
      {true, 600, 517, 65, 2, 255},
  };
  for (const Case& c : cases) {
    rig.sensor->WriteField(36, c.half ? 1 : 0, 0);
    rig.sensor->applying = true;
    EXPECT_TRUE(rig.sensor->SetExposure(c.lines, 0));
    rig.sensor->applying = false;
    EXPECT_EQ(rig.sensor->exposure, c.exposure) << c.lines;
    EXPECT_EQ(rig.chip.Register(0x10), c.reg10) << c.lines;
    EXPECT_EQ(rig.chip.Register(0x76) & 3, c.low) << c.lines;
    EXPECT_EQ(DummyLines(), c.dummy) << c.lines;
  }
}

TEST_F(Ov7648Test, ExposureChangeOfTheLowBitsAloneWritesNothing) {
  rig.sensor->SetExposure(400, 0);
  rig.camera.ClearLogs();
  EXPECT_FALSE(rig.sensor->SetExposure(401, 0));
  EXPECT_TRUE(rig.SensorWrites().empty());
}

TEST_F(Ov7648Test, GainCodesAndTheDarkFixedGain) {
  const struct { double request; uint8_t code; double achieved; } cases[] = {
      {2.5, 0x14, 2.5}, {3.875, 0x1F, 3.875}, {10, 0x30, 4.0}, {1.9375, 0x0F, 1.9375}, {0.5, 0x00, 1.0}};
  for (const auto& c : cases) {
    rig.sensor->applying = true;
    rig.sensor->SetGain(c.request, 0);
    rig.sensor->applying = false;
    EXPECT_EQ(rig.chip.Register(0x00) & 0x3F, c.code) << c.request;
    EXPECT_DOUBLE_EQ(rig.sensor->gain, c.achieved) << c.request;
  }
  rig.sensor->darkFixedGain = 1;
  EXPECT_TRUE(rig.sensor->SetGain(2.5, 0));
  EXPECT_EQ(rig.chip.Register(0x00) & 0x3F, 6);
  EXPECT_DOUBLE_EQ(rig.sensor->gain, 1.375);
  rig.sensor->frameRateMode = 0;
  EXPECT_TRUE(rig.sensor->SetGain(2.5, 0));
  EXPECT_EQ(rig.chip.Register(0x00) & 0x3F, 0x14);
}

TEST_F(Ov7648Test, ColourGainCodesAndTheBridgeRemainder) {
  const struct { double gain; uint8_t reg; } cases[] = {{1.0, 108}, {1.8, 252}, {0.2, 4}, {1.05, 33 * 4}};
  for (const auto& c : cases) {
    rig.sensor->applying = true;
    EXPECT_TRUE(rig.sensor->SetColorGains(c.gain, 1.0, c.gain, 0));
    rig.sensor->applying = false;
    EXPECT_EQ(rig.chip.Register(0x02), c.reg) << c.gain;
    EXPECT_EQ(rig.chip.Register(0x01), c.reg) << c.gain;
  }
  rig.sensor->SetColorGains(1.0, 1.0, 1.0, 0);
  EXPECT_NEAR(rig.bridge->Signal().gainRatio[0], 1.0, 0.02);
  EXPECT_NEAR(rig.sensor->redDeviceGain, 1.0, 0.02);
  rig.camera.ClearLogs();
  rig.sensor->SetColorGains(1.0, 1.0, 1.0, 0);
  EXPECT_TRUE(rig.SensorWrites().empty());
}

TEST_F(Ov7648Test, ColourScalesAndLimitsRefuseValuesOutsideTheirRange) {
  EXPECT_FALSE(rig.sensor->SetColorGainScale(1.9, 1.0, 1.0));
  EXPECT_FALSE(rig.sensor->SetColorGainLimits(1.0, 1.2, 1.0, 1.0, 1.0, 1.0));
  EXPECT_TRUE(rig.sensor->SetColorGainScale(0.2, 1.8, 1.0));
  EXPECT_FALSE(rig.sensor->SetDefaultExposure(526));
  EXPECT_FALSE(rig.sensor->SetGainLimits(2.0, 4.0));  // product above 7.75
}

struct RateCase {
  bool scaled;
  USHORT bandwidth;
  double request;
  double result;
  ULONG prescaler;
  ULONG dummyPixels;
};

TEST_F(Ov7648Test, FrameRateByPrescalerAndDummyPixels) {
  const RateCase cases[] = {
      {true, 0, 15, 12e6 / (1523 * 525.0), 0, 759},
      {true, 0, 30, 12e6 / 401100.0, 0, 0},
      {false, 0, 30, 6e6 / 401100.0, 1, 0},
      {true, 1, 30, 2.4e6 / (895 * 525.0), 4, 131},  // capped at 128,000 / 25,068.75
  };
  for (const RateCase& c : cases) {
    rig.SetScaled(c.scaled);
    rig.bridge->SetBandwidthIndex(c.bandwidth);
    const double fps = rig.sensor->SetFrameRate(c.request);
    EXPECT_NEAR(fps, c.result, 1e-6) << c.request;
    EXPECT_EQ(static_cast<ULONG>(rig.sensor->clockDivider), c.prescaler);
    EXPECT_EQ(rig.chip.Register(0x11) & 0x3F, c.prescaler);
    EXPECT_EQ(((rig.chip.Register(0x2A) >> 5) & 3) * 256u + rig.chip.Register(0x2B), c.dummyPixels);
    EXPECT_EQ(DummyLines(), 0u);
    EXPECT_EQ(rig.sensor->timingValue, 525);
    EXPECT_NEAR(rig.ChipFrameRate(), fps, 1e-6);
    EXPECT_NEAR(rig.sensor->GetFrameRate(), fps, 1e-6);
  }
}

TEST_F(Ov7648Test, FrameRateWithModeRunsAt48MHz) {
  rig.sensor->maxExposureTime[0] = -1;
  const double fps = rig.sensor->SetFrameRateWithMode(28, 0);
  EXPECT_NEAR(fps, 12e6 / (816 * 525.0), 1e-6);
  EXPECT_EQ(rig.sensor->clockDivider, 1);
  EXPECT_EQ(rig.sensor->frameRateMode, 0);
  EXPECT_EQ(rig.camera.BridgeRegister(0x01) & 0x40, 0x40);
  EXPECT_EQ(rig.camera.BridgeRegister(0x17) & 0x1F, 1);
  EXPECT_DOUBLE_EQ(rig.sensor->maxExposureTime[0], -1);  // below the prescaler: left alone
  EXPECT_DOUBLE_EQ(rig.sensor->maxExposureTime[1], 816 * 780 / 12e6);
  EXPECT_DOUBLE_EQ(rig.sensor->maxExposureTime[63], 816 * 780 / (24e6 / 64));
  EXPECT_NEAR(rig.ChipFrameRate(), fps, 1e-6);
}

TEST_F(Ov7648Test, MirrorFlipAndWindow) {
  rig.sensor->SetMirror(true);
  EXPECT_EQ(rig.chip.Register(0x12) & 0x40, 0x40);
  rig.sensor->SetFlip(true);
  EXPECT_EQ(rig.chip.Register(0x75) & 0x80, 0x80);
  EXPECT_EQ(rig.chip.Register(0x19), 3);
  EXPECT_TRUE(rig.chip.Physics().flipped && rig.chip.Physics().mirrored);
  rig.sensor->SetFlip(false);
  EXPECT_EQ(rig.chip.Register(0x19), 2);
  EXPECT_TRUE(rig.sensor->SetWindow(800, 600, 0, 0, 0, 0));
  int w, h, x, y, scale;
  rig.sensor->GetWindow(&w, &h, &x, &y, 0, &scale);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  EXPECT_FALSE(rig.sensor->SetWindow(640, 480, 0, 0, 1, 0));
}

}  // namespace
