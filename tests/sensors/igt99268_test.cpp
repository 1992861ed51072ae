// IGT99268 sensor class on its simulated chip: bring-up, power, the 120 initial writes, window,
// colour codes on the bridge, the operations that do nothing and the frame timing from the bridge
// divider and the chip's clock multiplier, against the worked examples.
#include <gtest/gtest.h>

#include "host/kernel/host_kernel.h"
#include "sensors/igt99268.h"
#include "sim/sensors/igt99268.h"
#include "tests/sensors/chip_rig.h"

namespace {

using Rig = orbcam::test::ChipRig<Igt99268Sensor, sim::Igt99268Model>;
using Bytes = std::vector<uint8_t>;
using SensorWrites = std::vector<std::pair<uint8_t, Bytes>>;

struct Initialised : Rig {
  explicit Initialised(ULONG clockMode = 0) : Rig(clockMode) {
    sensor->InitBridge();
    sensor->PowerOn();
    sensor->InitSensor();
    camera.ClearLogs();
  }
};

TEST(Igt99268, BringUpListsAndIdentification) {
  for (ULONG option : {0u, 1u}) {
    Rig rig(0, option);
    ASSERT_TRUE(rig.sensor->InitBridge());
    const BridgeChip& b = *rig.bridge;
    EXPECT_EQ(b.CachedField(2), option) << option;
    EXPECT_EQ(b.CachedField(7), 0);
    EXPECT_EQ(b.CachedField(14), 1);
    EXPECT_EQ(b.CachedField(20), 0);
    EXPECT_EQ(b.CachedField(kBridgeI2cDevice), 0x3C);
    EXPECT_EQ(b.CachedField(kBridgeWindowWidth16), 40);
    EXPECT_EQ(b.CachedField(kBridgeWindowHeight16), 30);
    EXPECT_EQ(b.CachedField(52), 1);
    EXPECT_EQ(b.CachedField(54), 1);
    EXPECT_EQ(b.CachedField(56), 0);
    EXPECT_EQ(b.CachedField(69), 0x1D);
    EXPECT_EQ(b.CachedField(70), 0x10);
    EXPECT_EQ(b.CachedField(177), 0x40);
    EXPECT_EQ(b.CachedField(178), 0x20);
    EXPECT_EQ(b.CachedField(179), 0);
    EXPECT_EQ(b.CachedField(202), 0x60);
    EXPECT_EQ(b.CachedField(16), 0x1A);
    EXPECT_TRUE(rig.sensor->Probe());
  }
}

TEST(Igt99268, PowerOnPulsesResetAndRestartThenSetsTheClock) {
  for (ULONG mode : {0u, 2u}) {
    Rig rig(mode);
    rig.sensor->InitBridge();
    rig.camera.ClearLogs();
    const LONGLONG before = host::kernel::Now();
    ASSERT_TRUE(rig.sensor->PowerOn());
    EXPECT_GE(host::kernel::Now() - before, 2 * 10000);  // two 1 ms waits, 100 ns units
    EXPECT_EQ(rig.bridge->CachedField(kBridgeClock48MHz), mode != 0 ? 1 : 0);
    EXPECT_EQ(rig.bridge->CachedField(53), 1);
    EXPECT_EQ(rig.bridge->CachedField(1), 0);
    EXPECT_EQ(rig.bridge->CachedField(6), 0);
    const SensorWrites expected = {{0x00, {0}},    {0x00, {1}}, {0x04, {0}}, {0x04, {1}}, {0xD1, {7}},
                                   {0x0B, {0x63}}, {0x0C, {0}}, {0x0E, {4}}, {0x11, {2}}, {0x12, {0}},
                                   {0x13, {1}},    {0xCE, {0xA5}}};
    EXPECT_EQ(rig.SensorWrites(), expected);
  }
}

TEST(Igt99268, PowerOffSetsTheStandbyModeThenTheBridgeLines) {
  Initialised rig;
  ASSERT_TRUE(rig.sensor->PowerOff());
  const SensorWrites expected = {{0xD1, {1}}};
  EXPECT_EQ(rig.SensorWrites(), expected);
  EXPECT_TRUE(rig.chip.Physics().standby);
  EXPECT_EQ(rig.bridge->CachedField(6), 1);
  EXPECT_EQ(rig.bridge->CachedField(1), 1);
  EXPECT_EQ(rig.bridge->CachedField(53), 0);
  EXPECT_EQ(rig.bridge->CachedField(kBridgeClock48MHz), 0);
}

TEST(Igt99268, InitialisationIs120SingleWrites) {
  Rig rig;
  rig.sensor->InitBridge();
  rig.camera.ClearLogs();
  ASSERT_TRUE(rig.sensor->InitSensor());
  const SensorWrites writes = rig.SensorWrites();
  ASSERT_EQ(writes.size(), 120u);
  for (const auto& w : writes) EXPECT_EQ(w.second.size(), 1u);
  // The first writes: 0x18 := 0, 0x19 := 0xB0.
  EXPECT_EQ(writes[0], (std::pair<uint8_t, Bytes>{0x18, {0}}));
  EXPECT_EQ(writes[1], (std::pair<uint8_t, Bytes>{0x19, {0xB0}}));
  // The 5-bit field of 0xD0 keeps 0x1E of 0xFE; 0x66 is written 0, then 2.
  size_t d0 = 0, first66 = 0;
  for (size_t i = 0; i < writes.size(); ++i) {
    if (writes[i].first == 0xD0) d0 = i;
    if (writes[i].first == 0x66 && first66 == 0) first66 = i;
  }
  EXPECT_EQ(writes[d0].second, Bytes{0x1E});
  EXPECT_EQ(writes[first66].second, Bytes{0});
  EXPECT_EQ(writes[first66 + 1], (std::pair<uint8_t, Bytes>{0x66, {2}}));
  // The last seven pulse 0x04 around the clock multiplier code 0xA4.
  const SensorWrites last(writes.end() - 7, writes.end());
  const SensorWrites expected = {{0xBE, {9}}, {0x04, {0}}, {0xCE, {0xA4}}, {0x04, {1}},
                                 {0x09, {1}}, {0xBF, {1}}, {0xBA, {0x0E}}};
  EXPECT_EQ(last, expected);
  EXPECT_EQ(rig.chip.Register(0x65), 0x8D);
  EXPECT_EQ(rig.chip.Register(0x01), 6);  // the id stays
}

TEST(Igt99268, WindowStartsAtColumnOneRowOne) {
  Initialised rig;
  EXPECT_FALSE(rig.sensor->SetWindow(640, 480, 0, 0, 1, 0));
  ASSERT_TRUE(rig.sensor->SetWindow(640, 480, 7, 9, 0, 0));
  EXPECT_EQ(rig.bridge->CachedField(kBridgeWindowX), 1);
  EXPECT_EQ(rig.bridge->CachedField(kBridgeWindowY), 1);
  ASSERT_TRUE(rig.sensor->SetWindow(800, 600, 0, 0, 0, 0));
  EXPECT_EQ(rig.bridge->CachedField(kBridgeWindowWidth16), 40);
  EXPECT_EQ(rig.bridge->CachedField(kBridgeWindowHeight16), 30);
  int w, h, x, y, scale;
  ASSERT_TRUE(rig.sensor->GetWindow(&w, &h, &x, &y, 0, &scale));
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  rig.sensor->SetMirror(true);
  EXPECT_TRUE(rig.chip.Physics().mirrored);
}

TEST(Igt99268, ExposureGainAndFlipOperationsTouchNothing) {
  Initialised rig;
  EXPECT_FALSE(rig.sensor->LoadDefectTable());
  EXPECT_TRUE(rig.sensor->SetExposure(1000, 2));
  EXPECT_TRUE(rig.sensor->SetGain(4.0, 5));
  EXPECT_TRUE(rig.sensor->SetFlip(true));
  EXPECT_TRUE(rig.sensor->SetDefaultExposure(500));
  EXPECT_TRUE(rig.sensor->SetGainLimits(1.0, 8.0));
  EXPECT_TRUE(rig.sensor->SetColorGainScale(1.2, 1.0, 0.8));
  EXPECT_TRUE(rig.camera.Writes().empty());
  EXPECT_TRUE(rig.camera.I2c().empty());
  EXPECT_EQ(rig.sensor->GetPixelClock(), 0u);
  EXPECT_EQ(rig.sensor->GetExposureTime(), 0.0);
  EXPECT_EQ(rig.sensor->GetFrameRate(), 0.0);
  EXPECT_EQ(rig.sensor->GetFrameRateFor(100, 0), 0.0);
}

// Code = trunc((gain - 0.5) x 64) in bridge registers 0x05 (red), 0x07 (green), 0x06 (blue),
// one request; gains outside 0.5 .. 2.484 are held at the ends instead of wrapping in 7 bits.
TEST(Igt99268, ColourGainsAreBridgeCodesHeldToTheirRange) {
  struct Case {
    double r, g, b;
    uint8_t red, green, blue;
  };
  const Case cases[] = {
      {1.0, 1.0, 1.0, 32, 32, 32}, {0.5, 0.5, 0.5, 0, 0, 0},   {1.5, 2.0, 0.75, 64, 96, 16},
      {0.4, 2.6, 0.0, 0, 127, 0},  {2.484375, 3.96, -1.0, 127, 127, 0},
  };
  for (const Case& c : cases) {
    Initialised rig;
    ASSERT_TRUE(rig.sensor->SetColorGains(c.r, c.g, c.b, 4));
    const auto writes = rig.FieldWrites();
    ASSERT_EQ(writes.size(), 1u) << c.r;
    ASSERT_EQ(writes[0].first, 0x05);
    EXPECT_EQ(writes[0].second, (Bytes{c.red, c.blue, c.green})) << c.r << " " << c.g << " " << c.b;
    EXPECT_TRUE(rig.camera.I2c().empty());
  }
}

TEST(Igt99268, ColourGainLimitsInRangeAreStored) {
  Rig rig;
  EXPECT_TRUE(rig.sensor->SetColorGainLimits(3.96, 0.5, 2.0, 1.0, 3.0, 0.6));
  EXPECT_EQ(rig.sensor->redMax, 3.96);
  EXPECT_EQ(rig.sensor->greenMin, 1.0);
  EXPECT_EQ(rig.sensor->blueMin, 0.6);
  EXPECT_FALSE(rig.sensor->SetColorGainLimits(4.0, 0.5, 2.0, 1.0, 3.0, 0.6));
  EXPECT_FALSE(rig.sensor->SetColorGainLimits(2.0, 0.4, 2.0, 1.0, 3.0, 0.6));
  EXPECT_FALSE(rig.sensor->SetColorGainLimits(2.0, 2.5, 2.0, 1.0, 3.0, 0.6));
  EXPECT_EQ(rig.sensor->redMax, 3.96);
}

TEST(Igt99268, FrameRateFromDividerAndMultiplier) {
  struct Case {
    double request;
    ULONG divider;
    uint8_t multiplierCode;
    int line, frame;
    double returned;
  };
  const Case cases[] = {
      {30, 1, 0xA4, 792, 513, 29.535},  {15, 2, 0xA4, 779, 513, 15.014}, {20, 3, 0xA5, 779, 513, 20.019},
      {1, 10, 0xA4, 1024, 1171, 1.0007}, {7.5, 4, 0xA4, 779, 513, 7.507},
  };
  for (const Case& c : cases) {
    Initialised rig;
    rig.camera.ClearLogs();
    const double rate = rig.sensor->SetFrameRate(c.request);
    EXPECT_NEAR(rate, c.returned, 1e-3) << c.request;
    EXPECT_EQ(rig.bridge->CachedField(52), c.divider) << c.request;
    EXPECT_EQ(rig.bridge->CachedField(kBridgeClock48MHz), 1);
    EXPECT_EQ(rig.chip.Register(0xCE), c.multiplierCode) << c.request;
    EXPECT_EQ(rig.sensor->GetLineLength(), c.line);
    EXPECT_EQ(rig.sensor->GetFrameLength(), c.frame);
    EXPECT_EQ(rig.sensor->timingValue, c.frame);
    const SensorWrites expected = {{0xCE, {c.multiplierCode}},
                                   {0x14, {static_cast<uint8_t>((c.line - 1) & 0xFF)}},
                                   {0x15, {static_cast<uint8_t>((c.line - 1) >> 8)}},
                                   {0x16, {static_cast<uint8_t>((c.frame - 1) & 0xFF)}},
                                   {0x17, {static_cast<uint8_t>((c.frame - 1) >> 8)}}};
    EXPECT_EQ(rig.SensorWrites(), expected) << c.request;
    // The chip runs at the rate returned.
    EXPECT_NEAR(rig.ChipFrameRate(), rate, 1e-9) << c.request;
  }
}

}  // namespace
