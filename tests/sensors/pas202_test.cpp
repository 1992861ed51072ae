// PAS202 sensor class on its simulated chip: initialisation, the update strobe, exposure as a
// frame and an offset from its end, gains, and the sensor-divider frame rate, against the
// worked examples.
#include <gtest/gtest.h>

#include "sensors/pas202.h"
#include "sim/sensors/pas202.h"
#include "tests/sensors/chip_rig.h"
#include "tests/sensors/init_sequence.h"

namespace {

using Bytes = std::vector<uint8_t>;
using SensorWrites = std::vector<std::pair<uint8_t, Bytes>>;

struct PasRig : orbcam::test::ChipRig<Pas202Sensor, sim::Pas202Model> {
  explicit PasRig(ULONG clockMode = 0) : ChipRig(clockMode) {
    sensor->InitBridge();
    sensor->InitSensor();
    sensor->SetColorGainScale(1.0, 1.0, 1.0);
    sensor->SetColorGainLimits(5.75, 0.5, 5.75, 0.5, 5.75, 0.5);
    sensor->SetGainLimits(1.0, 4.0);
    camera.ClearLogs();
  }
  uint32_t Line() const { return static_cast<uint32_t>(sensor->GetLineLength()); }
};

TEST(Pas202, InitSensorReadsTheChipThenLatchesItsLists) {
  PasRig rig;
  rig.chip.Reset();
  ASSERT_TRUE(rig.sensor->InitSensor());
  EXPECT_GT(rig.ReadTransactions(), 0u);
  // The chip's divider (4) is in the shadow now.
  EXPECT_EQ(rig.sensor->CachedField(4), 4u);
  const auto t = rig.Transactions();
  EXPECT_TRUE(rig.sensor->Probe());
  // One list each; the bridge sends at most four bytes per transaction.
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].reg, 0x0A);
  EXPECT_EQ(t[0].data, (Bytes{0x00, 0x01, 0x08}));
  EXPECT_EQ(t[1].reg, 0x11);
  EXPECT_EQ(t[1].data, (Bytes{0x01}));
  EXPECT_EQ(t[2].reg, 0x12);
  EXPECT_EQ(t[2].data, (Bytes{0x00, 0x43, 0x00, 0x60}));
  EXPECT_EQ(t[3].reg, 0x16);
  EXPECT_EQ(t[3].data, (Bytes{0x50, 0x00, 0x00}));
}

TEST(Pas202, UnsupportedOperationsReportFalseAndWriteNothing) {
  PasRig rig;
  EXPECT_FALSE(rig.sensor->SetMirror(true));
  EXPECT_FALSE(rig.sensor->SetFlip(true));
  EXPECT_FALSE(rig.sensor->LoadDefectTable());
  int w, h, x, y, m;
  EXPECT_FALSE(rig.sensor->GetWindow(&w, &h, &x, &y, 0, &m));
  EXPECT_TRUE(rig.SensorWrites().empty());
  ASSERT_TRUE(rig.sensor->SetWindow(800, 600, 50, 50, 0, 0));
  EXPECT_EQ(rig.camera.BridgeRegister(0x12), 6);
  EXPECT_EQ(rig.camera.BridgeRegister(0x13), 3);
}

TEST(Pas202, FrameLengthFromFieldsSixAndEight) {
  PasRig rig;
  rig.sensor->WriteField(6, 0x07, 0);
  rig.sensor->WriteField(8, 0x3F, 0);
  EXPECT_EQ(rig.sensor->GetFrameLength(), 512);
}

TEST(Pas202, FrameRateByTheSensorDivider) {
  PasRig rig;
  rig.SetScaled(true);
  const double rate = rig.sensor->SetFrameRate(30);
  EXPECT_DOUBLE_EQ(rate, 12000000.0 / (772.0 * 518));
  EXPECT_EQ(rig.sensor->clockDivider, 2);
  EXPECT_EQ(rig.sensor->frameLastLine, 517);
  EXPECT_EQ(rig.sensor->CachedField(5), 64u);
  EXPECT_EQ(rig.sensor->CachedField(6), 8u);
  EXPECT_EQ(rig.sensor->CachedField(8), 5u);
  EXPECT_EQ(rig.sensor->timingValue, 772 * 518);
  // The strobe put the timing into effect.
  EXPECT_EQ(rig.chip.LineClocks(), 772u);
  EXPECT_EQ(rig.chip.FrameLines(), 518u);
  EXPECT_NEAR(rig.ChipFrameRate(), rate, 1e-9);
  EXPECT_DOUBLE_EQ(rig.sensor->maxExposureTime[2], 772.0 * 4095 / 12000000);
  // Unscaled, the divider starts at 4: 6 MHz, and the clock caps the rate near 15.9.
  PasRig plain;
  const double capped = plain.sensor->SetFrameRate(30);
  EXPECT_EQ(plain.sensor->clockDivider, 4);
  EXPECT_LT(capped, 15.93);
  EXPECT_NEAR(plain.ChipFrameRate(), capped, 1e-9);
}

TEST(Pas202, ExposureAsFrameAndOffset) {
  PasRig rig;
  rig.SetScaled(true);
  rig.sensor->SetFrameRate(30);  // 518 lines
  const uint32_t line = rig.Line();
  ASSERT_TRUE(rig.sensor->SetExposure(300 * line, 0));
  EXPECT_EQ(rig.sensor->CachedField(6), 7u);
  EXPECT_EQ(rig.sensor->CachedField(8), 0x28u);
  EXPECT_EQ(rig.sensor->CachedField(23), 0u);
  EXPECT_EQ(rig.sensor->CachedField(24), 94u);
  EXPECT_EQ(rig.chip.FrameLines(), 489u);
  EXPECT_EQ(rig.chip.ExposureLines(), 300u);
  ASSERT_TRUE(rig.sensor->SetExposure(600 * line, 0));
  EXPECT_EQ(rig.chip.ExposureLines(), 600u);
  EXPECT_EQ(rig.chip.FrameLines(), 601u);
  // The same exposure again: nothing, also while the settings are applied.
  rig.camera.ClearLogs();
  EXPECT_FALSE(rig.sensor->SetExposure(600 * line, 0));
  rig.sensor->applying = true;
  EXPECT_FALSE(rig.sensor->SetExposure(600 * line, 0));
  EXPECT_TRUE(rig.SensorWrites().empty());
}

TEST(Pas202, ExposureWaitsForTheStrobeOutsideModeZero) {
  PasRig rig;
  rig.SetScaled(true);
  rig.sensor->SetFrameRate(30);
  const uint32_t line = rig.Line();
  ASSERT_TRUE(rig.sensor->SetExposure(300 * line, 2));
  EXPECT_EQ(rig.chip.FrameLines(), 518u);  // not yet in effect
  rig.sensor->WriteField(Pas202Sensor::kStrobeField, 1, 2);
  EXPECT_EQ(rig.chip.ExposureLines(), 300u);
}

// Long frames at low rates: the 9-bit offset cannot reach from the frame's end to a short
// exposure, so the frame is shortened to the exposure plus 511 lines and the chip exposes what
// was asked.
TEST(Pas202, LongFramesKeepTheExposureAsked) {
  PasRig rig(2);  // 48 MHz
  rig.sensor->SetFrameRate(15);
  ASSERT_GT(rig.sensor->frameLastLine, 1011);
  const uint32_t line = rig.Line();
  ASSERT_TRUE(rig.sensor->SetExposure(500 * line, 0));
  EXPECT_EQ(rig.chip.ExposureLines(), 500u);
  EXPECT_EQ(rig.chip.FrameLines(), 1012u);
  EXPECT_EQ(static_cast<uint32_t>(rig.sensor->GetFrameLength()), rig.chip.FrameLines());
}

TEST(Pas202, GainInEighths) {
  PasRig rig;
  ASSERT_TRUE(rig.sensor->SetGain(2.0, 0));
  EXPECT_EQ(rig.sensor->CachedField(26), 8u);
  EXPECT_DOUBLE_EQ(rig.sensor->gain, 2.0);
  EXPECT_DOUBLE_EQ(rig.chip.GlobalGain(), 2.0);
  ASSERT_TRUE(rig.sensor->SetGain(10.0, 0));
  EXPECT_EQ(rig.sensor->CachedField(26), 24u);
  EXPECT_DOUBLE_EQ(rig.sensor->gain, 4.0);
  EXPECT_FALSE(rig.sensor->SetGainLimits(1.0, 1.9));
  EXPECT_FALSE(rig.sensor->SetGainLimits(2.0, 2.5));
  EXPECT_TRUE(rig.sensor->SetGainLimits(1.5, 3.25));
}

// The chip's gain runs to 4.875 (code 31): the top step is taken at 4.875 and above, the step
// below it just under 4.875, also when the gain scale makes up the product.
TEST(Pas202, TopGainStepIsUsed) {
  const struct {
    double scale, maxGain, asked;
    USHORT code;
  } cases[] = {
      {1.0, 4.875, 4.875, 31}, {1.0, 4.875, 4.874, 30}, {1.0, 4.875, 10.0, 31},
      {1.5, 3.25, 3.25, 31},   {1.5, 3.25, 3.249, 30},  {1.0, 4.875, 4.75, 30},
  };
  for (const auto& c : cases) {
    PasRig rig;
    ASSERT_TRUE(rig.sensor->SetGainLimits(c.scale, c.maxGain));
    ASSERT_TRUE(rig.sensor->SetGain(c.asked, 0)) << c.asked;
    EXPECT_EQ(rig.sensor->CachedField(26), c.code) << c.scale << " x " << c.asked;
    EXPECT_DOUBLE_EQ(rig.chip.GlobalGain(), 1.0 + c.code / 8.0) << c.scale << " x " << c.asked;
  }
}

TEST(Pas202, ColourGainsScaleThenLimitAndTheBridgeTakesTheRest) {
  PasRig rig;
  ASSERT_TRUE(rig.sensor->SetColorGains(1.5, 1.0, 2.0, 0));
  EXPECT_EQ(rig.sensor->CachedField(14), 0u);
  EXPECT_EQ(rig.sensor->CachedField(16), 4u);
  EXPECT_EQ(rig.sensor->CachedField(12), 8u);
  EXPECT_DOUBLE_EQ(rig.chip.ChannelGain(0x09), 1.5);
  EXPECT_DOUBLE_EQ(rig.bridge->Signal().gainRatio[1], 1.0);
  // Scale 2.0 first (1.2 x 2 = 2.4), then the limit [0.5, 2 x 1.0]: 2.0.
  rig.sensor->SetColorGainScale(2.0, 1.0, 1.0);
  rig.sensor->SetColorGainLimits(1.0, 0.5, 5.75, 0.5, 5.75, 0.5);
  ASSERT_TRUE(rig.sensor->SetColorGains(1.2, 1.0, 2.0, 0));
  EXPECT_EQ(rig.sensor->CachedField(16), 8u);
  EXPECT_DOUBLE_EQ(rig.sensor->redDeviceGain, 2.0 * rig.bridge->Signal().gainRatio[0]);
  EXPECT_FALSE(rig.sensor->SetColorGainScale(0.9, 1.0, 1.0));
}

// A chip whose divider register reads 0 before the first frame rate.
TEST(Pas202, DividerZeroCountsAsOne) {
  PasRig rig;
  rig.sensor->WriteField(4, 0, 0);
  EXPECT_EQ(rig.sensor->GetPixelClock(), static_cast<ULONG>(rig.bridge->SensorClockHz()));
  EXPECT_GT(rig.sensor->GetFrameRateFor(0, 0), 0.0);
}

using namespace orbcam::test::tables;

// The template's six lists with this sensor's differences: field 2 is the interface option
// itself, field 6 is 0, the third list stops at field 68; bridge field 11 follows the bridge kind.
TEST(Pas202, BridgeBringUpListsForEachKindAndInterfaceOption) {
  orbcam::test::ExpectBringUpOnEachKind<orbcam::test::ChipRig<Pas202Sensor, sim::Pas202Model>>(
      [](uint16_t v, uint16_t s) {
        return std::vector<InitStep>{
            L(1, 1), L(2, s), L(3, 0), L(6, 0), L(7, 1), L(8, 0), L(9, 0), L(10, 0), L(11, v), L(12, 0), L(13, 0),
            L(14, 1), Send(),
            L(20, 1), L(25, 1), L(26, 0x40), Send(),
            L(53, 0), L(54, 0), L(56, 1), L(57, 0), L(58, 0), L(59, 1), L(61, 0), L(63, 68, 0), Send(),
            L(176, 0), L(177, 64), L(178, 32), L(179, 0), L(180, 0), L(181, 0), Send(),
            L(202, 96), L(203, 0), L(204, 0), Send(),
            L(15, 0), L(16, 26), L(38, 3), L(39, 42, 0), Send(),
        };
      });
}

}  // namespace
