// S5K53BEB sensor class on its simulated chip: bring-up, the page register around the writes
// and the identification read, window rows and columns, exposure with the frame following it,
// the gain code, the frame rate by clock shift and blanking, and the defect upload, against the
// worked examples.
#include <gtest/gtest.h>

#include <cmath>

#include "host/kernel/host_kernel.h"
#include "sensors/s5k53beb.h"
#include "sim/eeprom/serial_eeprom.h"
#include "sim/sensors/s5k53beb.h"
#include "tests/sensors/chip_rig.h"
#include "tests/control/bridge_fields.h"

namespace {

using Rig = orbcam::test::ChipRig<S5k53bebSensor, sim::S5k53bebModel>;
using Bytes = std::vector<uint8_t>;
using SensorWrites = std::vector<std::pair<uint8_t, Bytes>>;

// Fixture for the tests that need a working sensor: bridge and sensor already initialised, and
// gain limits of scale 1.0 and maximum 30.0, whose product stays below the class's bound of 31.
// The logs are cleared last, so SensorWrites() and Transactions() hold only what the test itself
// causes.
struct Ready : Rig {
  explicit Ready(ULONG clockMode = 0) : Rig(clockMode) {
    sensor->InitBridge();
    sensor->InitSensor();
    sensor->SetGainLimits(1.0, 30.0);
    camera.ClearLogs();
  }
  // Joins a high register, masked to its field, with the register after it. For vertical blanking
  // 520 = 0x208, register 0x14 holds 0x02 and 0x15 holds 0x08. The masks 0x1F and 0x0F give 13
  // bits (up to 8191) and 12 bits (up to 4095), the same bounds ModelRate clamps to.
  uint32_t Pair(uint8_t high, uint8_t mask) const { return (chip.Register(high) & mask) << 8 | chip.Register(high + 1); }
};

// The frame rate worked out apart from the class: the bandwidth and clock limits, the clock shift
// (1 to 3, what register 0x01 takes), then the blankings held to their registers.
struct RateModel {
  int shift;
  uint32_t vblank, hblank;
  double rate;
};
// Worked example for x = 15 with 1023-byte packets: neither cap applies, shift 1, clock 12 MHz, t
// = 800000, 800000 / 778 = 1028 lines, so vblank 520. Then 800000 / 1028 = 778, so hblank 135, and
// the rate is 12e6 / (778 × 1028) = 15.0041.
RateModel ModelRate(double x, double packetBytes) {
  // Bandwidth cap: 1023-byte packets allow about 40.38 frames per second, and 128-byte packets
  // about 5.05.
  if (x >= packetBytes * 1000 / 25333.625) x = packetBytes * 1000 / 25333.625;
  // Clock cap: 405338 = 778 × 521, the shortest frame, so 30 is held to 29.6049.
  if (x >= 12e6 / 405338.0) x = 12e6 / 405338.0;
  int n = 1;
  while (n < 3 && !(x >= (24000000 >> n) / 6777936.0)) ++n;
  const uint32_t l = 24000000u >> n;
  // Clocks per frame, truncated. Lines follow with 778 clocks a line, then the horizontal blanking
  // from the lines as clamped.
  const uint32_t t = static_cast<uint32_t>(l / x);
  int64_t v = static_cast<int64_t>(t / 778) - 508;
  v = v < 13 ? 13 : (v > 8191 ? 8191 : v);
  // Once vblank is clamped, hblank takes up the rest. At x = 0.2 (shift 3, t = 15e6) vblank is
  // held to 8191, and 15e6 / 8699 gives hblank 1081.
  int64_t hb = static_cast<int64_t>(t / (v + 508)) - 643;
  hb = hb < 135 ? 135 : (hb > 4095 ? 4095 : hb);
  // The rate comes from the clamped fields, so it is the rate the chip runs, not the rate asked
  // for.
  return {n, static_cast<uint32_t>(v), static_cast<uint32_t>(hb), l / static_cast<double>((hb + 643) * (v + 508))};
}

TEST(S5k53beb, BringUpUsesItsDifferencesAndAddress) {
  Rig rig;
  ASSERT_TRUE(rig.sensor->InitBridge());
  const BridgeChip& b = *rig.bridge;
  // Cached bridge fields that InitBridge alone must leave, with the sensor's bus address last.
  const std::pair<ULONG, USHORT> expected[] = {{7, 0},    {13, 1},   {20, 0},   {25, 1},  {54, 1},  {56, 0},
                                               {176, 0},  {177, 64}, {178, 32}, {179, 0}, {180, 0}, {181, 0},
                                               {bridge_field::kI2cDevice, 0x2D}};
  // Streaming the field number names the failing entry.
  for (const auto& [field, value] : expected) EXPECT_EQ(b.CachedField(field), value) << field;
}

TEST(S5k53beb, ProbeReadsTheIdsWithThePageRegisterAtZero) {
  Rig rig;
  rig.sensor->InitBridge();
  rig.chip.SetRegister(0xEC, 5);  // in operation the ids do not show
  rig.camera.ClearLogs();
  // Probe sets the page register to 0 around its two reads and puts back the 5 it found, which
  // gives exactly two sensor writes.
  EXPECT_TRUE(rig.sensor->Probe());
  EXPECT_EQ(rig.chip.Register(0xEC), 5);
  const SensorWrites expected = {{0xEC, {0}}, {0xEC, {5}}};
  EXPECT_EQ(rig.SensorWrites(), expected);
  EXPECT_EQ(rig.ReadTransactions(), 2u);
}

TEST(S5k53beb, PowerOnFollowsTheClockModeThenStartsTheSensorClock) {
  for (ULONG mode : {0u, 1u}) {
    Rig rig(mode);
    rig.sensor->InitBridge();
    const LONGLONG before = host::kernel::Now();
    ASSERT_TRUE(rig.sensor->PowerOn());
    // At least 100000 units of the kernel clock must pass inside PowerOn.
    EXPECT_GE(host::kernel::Now() - before, 10 * 10000);
    EXPECT_EQ(rig.bridge->CachedField(bridge_field::kClock48MHz), mode);
    EXPECT_EQ(rig.bridge->CachedField(53), 1);
    EXPECT_EQ(rig.bridge->CachedField(10), 1);
    // Once the camera fails its requests, a second PowerOn must report false.
    rig.camera.FailRequestsAfter(0, 1);
    EXPECT_FALSE(rig.sensor->PowerOn());
  }
}

TEST(S5k53beb, InitialisationIsTwentyThreeWritesWithThePageRegister) {
  Rig rig;
  rig.sensor->InitBridge();
  rig.camera.ClearLogs();
  ASSERT_TRUE(rig.sensor->InitSensor());
  const SensorWrites expected = {
      {0xEC, {0x05}}, {0x26, {0x00}}, {0x05, {0x0F}}, {0x09, {0x80}}, {0x12, {0x40}}, {0x17, {0x40}},
      {0x23, {0x0F}}, {0x33, {0xEA}}, {0x41, {0x1A}}, {0x0A, {0x80}}, {0x19, {0x00}}, {0x1A, {0xCA}},
      {0x20, {0x86}}, {0x21, {0x04}}, {0x24, {0x02}}, {0x25, {0x05}}, {0x26, {0x11}}, {0x22, {0xD0}},
      {0x31, {0x05}}, {0xEC, {0x00}}, {0x03, {0x00}}, {0x7B, {0xFF}}, {0xEC, {0x05}},
  };
  EXPECT_EQ(rig.SensorWrites(), expected);
  // Only registers 0x03 and 0x7B are written with the page register away from 5.
  EXPECT_EQ(rig.chip.OffPageWrites(), 0);
  // The sequence ends on page 5, which Probe later expects to restore.
  EXPECT_EQ(rig.chip.Register(0xEC), 5);
}

TEST(S5k53beb, WindowWritesRowsAndColumnsKeepingTheOtherBits) {
  struct Case {
    int width, height;
    uint8_t r06, r07, r08, r09;
  };
  // Rows are the height + 28, columns the width + 3; 0x06 and 0x08 start at 0xF0 and 0xF4.
  for (const Case c : {Case{640, 480, 0xF1, 0xFC, 0xF6, 0x83}, Case{800, 600, 0xF1, 0xFC, 0xF6, 0x83},
                       Case{320, 240, 0xF1, 0x0C, 0xF5, 0x43}, Case{160, 120, 0xF0, 0x94, 0xF4, 0xA3}}) {
    Ready rig;
    // Setting the upper bits first shows that SetWindow replaces only the low bits of 0x06 and
    // 0x08.
    rig.chip.SetRegister(0x06, 0xF0);
    rig.chip.SetRegister(0x08, 0xF4);
    // For 640 × 480, rows 508 = 0x1FC give 0x06 = 0xF0 | 0x01 and 0x07 = 0xFC; columns 643 = 0x283
    // give 0x08 = 0xF4 | 0x02 and 0x09 = 0x83. A request of 800 × 600 writes the same values.
    ASSERT_TRUE(rig.sensor->SetWindow(c.width, c.height, 0, 0, 0, 0));
    EXPECT_EQ(rig.chip.Register(0x06), c.r06) << c.width;
    EXPECT_EQ(rig.chip.Register(0x07), c.r07) << c.width;
    EXPECT_EQ(rig.chip.Register(0x08), c.r08) << c.width;
    EXPECT_EQ(rig.chip.Register(0x09), c.r09) << c.width;
    // The bridge window start is (1, 2) for every size.
    EXPECT_EQ(rig.bridge->CachedField(bridge_field::kWindowX), 1);
    EXPECT_EQ(rig.bridge->CachedField(bridge_field::kWindowY), 2);
  }
  Ready rig;
  // A nonzero fifth argument is refused before any sensor write.
  EXPECT_FALSE(rig.sensor->SetWindow(640, 480, 0, 0, 1, 0));
  EXPECT_TRUE(rig.SensorWrites().empty());
  ASSERT_TRUE(rig.sensor->SetWindow(640, 480, 4, 6, 0, 0));
  int w, h, x, y, scale;
  ASSERT_TRUE(rig.sensor->GetWindow(&w, &h, &x, &y, 0, &scale));
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  // The offsets asked (4, 6) come back from GetWindow one higher.
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 7);
}

TEST(S5k53beb, FrameRateByBlanking) {
  struct Case {
    double request;
    int bandwidth;  // 0: 1023-byte packets, 1: 128
    uint32_t vblank, hblank;
    double rate;
  };
  // Case 25: t = 480000 gives 616 lines (vblank 108), then hblank 779 − 643 = 136, rate 12e6 /
  // (779 × 616) = 25.0071. For 128-byte packets the cap 5.0526 gives t = 2375027 and 3052 lines,
  // which returns 5.0537.
  const Case cases[] = {
      {30, 0, 13, 135, 29.6049}, {25, 0, 108, 136, 25.0071}, {15, 0, 520, 135, 15.0041},
      {5, 0, 2576, 135, 5.0014}, {30, 1, 2544, 135, 5.0537},
  };
  for (const Case& c : cases) {
    Ready rig;
    rig.bridge->SetBandwidthIndex(c.bandwidth);
    const double rate = rig.sensor->SetFrameRate(c.request);
    EXPECT_NEAR(rate, c.rate, 1e-4) << c.request;
    EXPECT_EQ(rig.chip.Register(0x01), 0x10) << c.request;
    EXPECT_EQ(rig.Pair(0x14, 0x1F), c.vblank) << c.request;
    EXPECT_EQ(rig.Pair(0x19, 0x0F), c.hblank) << c.request;
    EXPECT_EQ(rig.sensor->vblank, c.vblank);
    EXPECT_EQ(rig.sensor->rateVblank, c.vblank);
    // timingValue holds the lines per frame: blanking plus 508.
    EXPECT_EQ(rig.sensor->timingValue, static_cast<int>(c.vblank + 508));
    // These rates all set the 48 MHz field and divider 2, even in clock mode 0.
    EXPECT_EQ(rig.bridge->CachedField(bridge_field::kClock48MHz), 1);
    EXPECT_EQ(rig.bridge->CachedField(bridge_field::kClockDivider), 2);
    // The chip runs the rate returned.
    EXPECT_NEAR(rig.ChipFrameRate(), rate, 1e-9) << c.request;
    EXPECT_NEAR(rig.sensor->GetFrameRate(), rate, 1e-9) << c.request;
  }
}

// Below 1.77 frames per second the clock slows; the shift stays within the two bits of its
// field, so the pixel clock the class reports is the one the chip runs, and the blanking within
// its registers.
TEST(S5k53beb, SlowRatesKeepTheClockShiftAndBlankingInTheirFields) {
  for (double x : {1.5, 1.0, 0.5, 0.3, 0.2}) {
    Ready rig;
    const RateModel m = ModelRate(x, 1023);
    const double rate = rig.sensor->SetFrameRate(x);
    // The expected fields come from ModelRate, so each slow rate is checked against the same
    // clamps.
    EXPECT_EQ(rig.chip.Register(0x01), m.shift << 4) << x;
    EXPECT_EQ(rig.sensor->GetPixelClock(), 24000000u >> m.shift) << x;
    EXPECT_DOUBLE_EQ(rig.chip.PixelClock(), 24e6 / (1 << m.shift)) << x;
    EXPECT_EQ(rig.Pair(0x14, 0x1F), m.vblank) << x;
    EXPECT_EQ(rig.Pair(0x19, 0x0F), m.hblank) << x;
    EXPECT_DOUBLE_EQ(rate, m.rate) << x;
    EXPECT_NEAR(rig.ChipFrameRate(), rate, 1e-9) << x;
    // Within 1%: at 1.0 the chip gives 6e6 / (778 × 7712) = 1.00003.
    EXPECT_NEAR(rate, x, 0.01 * x) << x;
  }
}

TEST(S5k53beb, NoRateToSetLeavesTheTiming) {
  Ready rig;
  rig.sensor->SetFrameRate(15);
  rig.camera.ClearLogs();
  // Zero and NaN return a negative value, write nothing, and leave 15 fps's vblank of 520 in
  // place.
  EXPECT_LT(rig.sensor->SetFrameRate(0), 0);
  EXPECT_LT(rig.sensor->SetFrameRate(std::nan("")), 0);
  EXPECT_TRUE(rig.SensorWrites().empty());
  EXPECT_EQ(rig.sensor->rateVblank, 520);
}

TEST(S5k53beb, ExposureInThirteenBits) {
  Ready rig;
  rig.sensor->SetFrameRate(30);
  ASSERT_TRUE(rig.sensor->SetExposure(10000, 3));
  // 10000 lines are held to 8191: low byte in 0x0E, the five high bits in 0x0D.
  EXPECT_EQ(rig.chip.Register(0x0E), 0xFF);
  EXPECT_EQ(rig.chip.Register(0x0D), 0x1F);
  ASSERT_TRUE(rig.sensor->SetExposure(0, 3));
  // An exposure of zero becomes one line.
  EXPECT_EQ(rig.chip.ExposureLines(), 1u);
  rig.camera.ClearLogs();
  // With applying clear, asking again for that same single line returns false and writes nothing.
  EXPECT_FALSE(rig.sensor->SetExposure(1, 3));
  EXPECT_TRUE(rig.SensorWrites().empty());
  rig.sensor->applying = true;
  EXPECT_TRUE(rig.sensor->SetExposure(1, 3));
  // With applying set, the 30 fps blanking of 13 is written again before the exposure.
  const SensorWrites expected = {{0x14, {0}}, {0x15, {13}}, {0x0E, {1}}, {0x0D, {0}}};
  EXPECT_EQ(rig.SensorWrites(), expected);
  EXPECT_TRUE(rig.sensor->SetDefaultExposure(8191));
  // 8192 is refused and the earlier 8191 is kept.
  EXPECT_FALSE(rig.sensor->SetDefaultExposure(8192));
  EXPECT_EQ(rig.sensor->defaultExposure, 8191u);
}

// The frame holds the exposure: a long one stretches the vertical blanking to it, a short one
// returns to the rate's blanking, and the chip integrates every line asked for.
TEST(S5k53beb, FrameStretchesToHoldALongExposure) {
  Ready rig;
  rig.sensor->SetFrameRate(15);  // blanking 520: a frame of 1028 lines
  struct Case {
    ULONG exposure;
    uint32_t frame;
  };
  // The frame is the larger of 1028 and the exposure, so 1029 gives 1029 lines and 300 falls back
  // to 1028.
  for (const Case c : {Case{1000, 1028}, Case{1029, 1029}, Case{1120, 1120}, Case{1163, 1163}, Case{1200, 1200},
                       Case{8191, 8191}, Case{300, 1028}}) {
    rig.sensor->SetExposure(c.exposure, 3);
    EXPECT_EQ(rig.chip.FrameLines(), c.frame) << c.exposure;
    EXPECT_EQ(rig.chip.IntegratedLines(), c.exposure) << c.exposure;
    EXPECT_EQ(rig.sensor->GetFrameLength(), static_cast<int>(c.frame)) << c.exposure;
    EXPECT_NEAR(rig.sensor->GetFrameRate(), rig.ChipFrameRate(), 1e-9) << c.exposure;
    EXPECT_NEAR(rig.sensor->GetExposureTime(), rig.chip.Physics().exposureSeconds, 1e-12) << c.exposure;
  }
  // The frame lines come from the exposure at 778 clocks a line on the 12 MHz clock; 100 lines
  // still take the 1028-line frame.
  EXPECT_NEAR(rig.sensor->GetFrameRateFor(2000, 1), 12e6 / (778.0 * 2000), 1e-9);
  EXPECT_NEAR(rig.sensor->GetFrameRateFor(100, 1), 12e6 / (778.0 * 1028), 1e-9);
}

TEST(S5k53beb, GainCode) {
  struct Case {
    double request;
    uint8_t code;
    double gain;
  };
  // The code is 128 − 128/g, truncated. For 3: 128 − 42.67 gives 85, and the gain becomes 128/43 =
  // 2.977. The request 40 is held to the maximum 30: code 123, gain 25.6. The request 0.5 is
  // raised to 1.0.
  for (const Case c : {Case{1.0, 0, 1.0}, Case{2.0, 64, 2.0}, Case{4.0, 96, 4.0}, Case{3.0, 85, 128.0 / 43},
                       Case{0.5, 0, 1.0}, Case{40.0, 123, 128.0 / 5}}) {
    Ready rig;
    EXPECT_TRUE(rig.sensor->SetGain(c.request, 4));
    EXPECT_EQ(rig.chip.Register(0x1C), c.code) << c.request;
    EXPECT_DOUBLE_EQ(rig.sensor->gain, c.gain) << c.request;
    EXPECT_DOUBLE_EQ(rig.chip.Gain(), 128.0 / (128 - c.code)) << c.request;
  }
  Ready rig;
  ASSERT_TRUE(rig.sensor->SetGainLimits(2.0, 10.0));
  rig.sensor->SetGain(3.0, 4);
  rig.sensor->SetGain(3.0, 4);
  EXPECT_EQ(rig.chip.Register(0x1C), 106);  // 6 asked: 128 - 128 / 6 = 106.67
  // The chip runs 128/22 = 5.818, and the class stores that divided by the scale 2.
  EXPECT_DOUBLE_EQ(rig.sensor->gain, 128.0 / 22 / 2);
  EXPECT_EQ(rig.SensorWrites().size(), 2u);  // written every time
  // The second argument, 4, becomes the mode bits of the bus transaction.
  EXPECT_EQ(rig.Transactions().back().mode, orbcam::test::ModeBits(4));
}

TEST(S5k53beb, GainLimitsBelowThirtyOne) {
  struct Case {
    double scale, maximum;
    bool accepted;
  };
  // Accepted only when the scale is at least 1, the maximum at least 2 and their product below 31:
  // 2 × 15.5 = 31 is refused.
  for (const Case c : {Case{1.0, 30.9, true}, Case{1.0, 31.0, false}, Case{2.0, 15.4, true}, Case{2.0, 15.5, false},
                       Case{0.9, 2.0, false}, Case{1.0, 1.9, false}, Case{31.0, 2.0, false}}) {
    Rig rig;
    EXPECT_EQ(rig.sensor->SetGainLimits(c.scale, c.maximum), c.accepted) << c.scale << " " << c.maximum;
  }
}

TEST(S5k53beb, ColourGainsAreTheBridgesAndOrientationIsAFlag) {
  Ready rig;
  ASSERT_TRUE(rig.sensor->SetColorGainScale(1.0, 1.0, 1.0));
  ASSERT_TRUE(rig.sensor->SetColorGainLimits(2.0, 0.5, 1.0, 1.0, 2.0, 0.5));
  // The code is (gain − 0.5) × 64, truncated. Green is left unchecked.
  ASSERT_TRUE(rig.sensor->SetColorGains(1.5, 1.0, 0.8, 1));
  EXPECT_EQ(rig.bridge->CachedField(bridge_field::kRedGain), 64);   // (1.5 - 0.5) x 64
  EXPECT_EQ(rig.bridge->CachedField(bridge_field::kBlueGain), 19);  // (0.8 - 0.5) x 64 = 19.2
  EXPECT_DOUBLE_EQ(rig.sensor->redGain, 1.5);
  EXPECT_TRUE(rig.sensor->SetMirror(true));
  EXPECT_TRUE(rig.sensor->SetFlip(true));
  EXPECT_TRUE(rig.sensor->mirror);
  EXPECT_TRUE(rig.sensor->flip);
  // Mirror and flip only set flags; no sensor register changes.
  EXPECT_TRUE(rig.SensorWrites().empty());
}

TEST(S5k53beb, DefectUploadRunsWhateverTheEepromFlag) {
  Rig rig;
  rig.camera.SetEeprom(sim::SerialEepromModel::Image({{100, 50}, {200, 60}}));
  rig.sensor->InitBridge();
  // The EEPROM flag is on only while loading; the upload below runs with it off.
  rig.bridge->SetEepromEnabled(true);
  rig.eeprom->Load();
  rig.bridge->SetEepromEnabled(false);
  rig.sensor->InitSensor();  // window origin: column 0x0F (0x05), row 0 (0x03)
  rig.sensor->SetWindow(640, 480, 0, 0, 0, 0);  // bridge start (1, 2)
  rig.camera.ClearLogs();
  ASSERT_TRUE(rig.sensor->LoadDefectTable());
  // Pixel (100, 50) at 100 - 15 - 1 + 1 = 85, 50 - 0 - 2 + 1 = 49.
  EXPECT_EQ(rig.camera.BridgeRegister(0x40), 85);
  EXPECT_EQ(rig.camera.BridgeRegister(0x42), 49);
  // The second pixel (200, 60) gives 200 − 15 = 185 and 60 − 1 = 59.
  EXPECT_EQ(rig.camera.BridgeRegister(0x44), 185);
  EXPECT_EQ(rig.camera.BridgeRegister(0x46), 59);
  // An empty list still makes the bridge's single-field writes, and no table write.
  Rig empty;
  empty.sensor->InitBridge();
  empty.camera.ClearLogs();
  ASSERT_TRUE(empty.sensor->LoadDefectTable());
  size_t tableWrites = 0;
  for (const auto& w : empty.camera.Writes()) tableWrites += w.first == 0x40 ? 1 : 0;
  EXPECT_EQ(tableWrites, 0u);
  // Seven bridge writes in all, none of them to register 0x40.
  EXPECT_EQ(empty.camera.Writes().size(), 7u);
}

}  // namespace
