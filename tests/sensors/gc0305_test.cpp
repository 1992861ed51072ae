// GC0305 sensor class on its simulated chip: initialisation, mirror and flip read back from the
// chip, exposure, colour gains on the bridge and the dummy-pixel and dummy-line timing, against
// the worked examples.
#include <gtest/gtest.h>

#include "host/kernel/host_kernel.h"
#include "sensors/gc0305.h"
#include "sim/sensors/gc0305.h"
#include "tests/sensors/chip_rig.h"
#include "tests/control/bridge_fields.h"

namespace {

using Bytes = std::vector<uint8_t>;
using I2cWrites = std::vector<std::pair<uint8_t, Bytes>>;

// Wraps the generic chip rig so every test starts with the bridge already brought up and the
// request logs emptied, so the logs hold only the traffic of the call under test.
struct Rig : orbcam::test::ChipRig<Gc0305Sensor, sim::Gc0305Model> {
  explicit Rig(ULONG clockMode = 0, ULONG option = 0) : ChipRig(clockMode, option) {
    sensor->InitBridge();
    // Without this clear, the bring-up requests from InitBridge would appear in SensorWrites,
    // ReadTransactions and BridgeReads.
    camera.ClearLogs();
  }
  // Bridge register reads, as first registers.
  std::vector<uint16_t> BridgeReads() const {
    // Keeps only read requests and records each one by its first register, so a test can compare
    // them with a plain list such as {0x08}.
    std::vector<uint16_t> out;
    for (const auto& r : camera.Requests()) {
      if (!r.write) out.push_back(r.first);
    }
    return out;
  }
};

TEST(Gc0305, InitSensorIs36SingleWritesWith100MsBeforeTheLast) {
  Rig rig;
  const LONGLONG start = host::kernel::Now();
  ASSERT_TRUE(rig.sensor->InitSensor());
  // The 100 ms from the test name, as 100 * 10000 ticks of Now(); the wait falls before the last
  // write, so the whole call must take at least that long.
  EXPECT_GE(host::kernel::Now() - start, 100 * 10000LL);
  // Register 0x9B appears twice, 0x24 and then 0x20, so the chip ends holding 0x20, as the last
  // assertion checks.
  const std::pair<uint8_t, uint8_t> expected[] = {
      {0x80, 0x29}, {0x81, 0x48}, {0x82, 0x22}, {0x83, 0x03}, {0x84, 0x10}, {0x85, 0},    {0x86, 0},
      {0x87, 0},    {0x88, 0},    {0x89, 0},    {0x8A, 0x01}, {0x8B, 0x4A}, {0x8C, 0x01}, {0x8D, 0},
      {0x8E, 0x01}, {0x8F, 0},    {0x90, 0x01}, {0x91, 0x6E}, {0x92, 0},    {0x93, 0x04}, {0x94, 0},
      {0x95, 0x07}, {0x96, 0x01}, {0x97, 0xE2}, {0x98, 0x02}, {0x99, 0x87}, {0x9A, 0},    {0x9C, 0x25},
      {0x9D, 0x80}, {0x9E, 0x08}, {0x9F, 0x08}, {0xA0, 0},    {0xA1, 0x12}, {0x05, 0},    {0x9B, 0x24},
      {0x9B, 0x20}};
  I2cWrites want;
  // Each pair becomes a one-byte write to its register, matching the single-byte transactions
  // InitSensor issues.
  for (const auto& w : expected) want.push_back({w.first, {w.second}});
  // Guards the table itself, so a dropped or doubled entry fails here rather than as a confusing
  // mismatch below.
  ASSERT_EQ(want.size(), 36u);
  EXPECT_EQ(rig.SensorWrites(), want);
  EXPECT_EQ(rig.ReadTransactions(), 0u);
  EXPECT_EQ(rig.chip.Register(0x9B), 0x20);
}

TEST(Gc0305, ProbeReadsOnceAndAlwaysAnswersTrue) {
  Rig rig;
  // Zero in register 0x80 still gives true, which shows Probe does not decide on the value it
  // reads.
  rig.chip.SetRegister(0x80, 0x00);
  EXPECT_TRUE(rig.sensor->Probe());
  EXPECT_EQ(rig.ReadTransactions(), 1u);
  EXPECT_TRUE(rig.sensor->LoadDefectTable());
  // The count stays at one, so LoadDefectTable issues no read of its own.
  EXPECT_EQ(rig.ReadTransactions(), 1u);
}

TEST(Gc0305, BridgeBringUpAddressesTheSensorAt0x18) {
  // Only field 2 depends on the option (1 for option 0, 0 for option 1); every other field checked
  // must be the same for both values.
  for (ULONG option : {0u, 1u}) {
    Rig rig(0, option);
    const BridgeChip& b = *rig.bridge;
    EXPECT_EQ(b.CachedField(bridge_field::kI2cDevice), 0x18);
    EXPECT_EQ(b.CachedField(2), option == 0 ? 1 : 0);
    EXPECT_EQ(b.CachedField(20), 0);
    EXPECT_EQ(b.CachedField(bridge_field::kClockDivider), 2);
    EXPECT_EQ(b.CachedField(54), 0);
    EXPECT_EQ(b.CachedField(56), 1);
    EXPECT_EQ(b.CachedField(57), 0);
    EXPECT_EQ(b.CachedField(58), 1);
    EXPECT_EQ(b.CachedField(178), 56);
    EXPECT_EQ(b.CachedField(181), 32);
  }
}

TEST(Gc0305, WindowStartsAt197And1) {
  Rig rig;
  // A fifth argument of 1 is refused, whatever the size.
  EXPECT_FALSE(rig.sensor->SetWindow(640, 480, 0, 0, 1, 0));
  // 800 x 600 is accepted but stored as 640 x 480; x 3 becomes window field 200 (197 + 3) and y 5
  // becomes 6 (1 + 5).
  ASSERT_TRUE(rig.sensor->SetWindow(800, 600, 3, 5, 0, 0));
  EXPECT_EQ(rig.bridge->CachedField(bridge_field::kWindowX), 200);
  EXPECT_EQ(rig.bridge->CachedField(bridge_field::kWindowY), 6);
  int w = 0, h = 0, x = 0, y = 0, s = 1;
  ASSERT_TRUE(rig.sensor->GetWindow(&w, &h, &x, &y, 0, &s));
  // GetWindow hands y back without the offset of 1; x is not compared.
  EXPECT_EQ((std::vector<int>{w, h, y, s}), (std::vector<int>{640, 480, 5, 0}));
}

TEST(Gc0305, MirrorAndFlipKeepTheOtherBitsTheChipHolds) {
  Rig rig;
  // 0x41 stands for bits already in the chip that SetMirror and SetFlip must read back and keep.
  rig.chip.SetRegister(0x1F, 0x41);
  ASSERT_TRUE(rig.sensor->SetMirror(true));
  // One read, then 0x41 | 0x80 = 0xC1: mirror sets bit 0x80 and leaves the other bits alone.
  EXPECT_EQ(rig.SensorWrites(), (I2cWrites{{0x1F, {0xC1}}}));
  EXPECT_EQ(rig.ReadTransactions(), 1u);
  rig.camera.ClearLogs();
  ASSERT_TRUE(rig.sensor->SetFlip(false));
  // Flip off clears bit 0x40 (0xC1 to 0x81) and also writes 0x04 to register 0x13 first.
  EXPECT_EQ(rig.SensorWrites(), (I2cWrites{{0x13, {0x04}}, {0x1F, {0x81}}}));
  rig.camera.ClearLogs();
  ASSERT_TRUE(rig.sensor->SetFlip(true));
  // Flip on sets 0x40 again and writes 0x03 to 0x13; the mirror bit 0x80 set earlier survives both
  // flip calls.
  EXPECT_EQ(rig.SensorWrites(), (I2cWrites{{0x13, {0x03}}, {0x1F, {0xC1}}}));
  EXPECT_TRUE(rig.chip.Physics().mirrored);
  EXPECT_TRUE(rig.chip.Physics().flipped);
  EXPECT_TRUE(rig.sensor->mirror);
}

TEST(Gc0305, ExposureIsTwoBytesThenABridgeRead) {
  // Zero is raised to 1 and 5000 is held at 4095, the largest count the two register bytes take;
  // 700 passes unchanged.
  const struct { ULONG asked, written; } cases[] = {{0, 1}, {5000, 4095}, {700, 700}};
  Rig rig;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    rig.camera.ClearLogs();
    ASSERT_TRUE(rig.sensor->SetExposure(c.asked, 0));
    // High byte into 0x03, low byte into 0x04; for example 4095 is written as 0x0F and 0xFF.
    EXPECT_EQ(rig.SensorWrites(), (I2cWrites{{0x03, {static_cast<uint8_t>(c.written >> 8)}},
                                             {0x04, {static_cast<uint8_t>(c.written & 0xFF)}}}));
    // Each exposure write is followed by exactly one bridge read, of register 0x08.
    EXPECT_EQ(rig.BridgeReads(), (std::vector<uint16_t>{0x08}));
    EXPECT_EQ(rig.chip.ExposureLines(), c.written);
  }
  rig.camera.ClearLogs();
  // Repeating the last value, 700, returns false and writes nothing.
  EXPECT_FALSE(rig.sensor->SetExposure(700, 0));
  EXPECT_TRUE(rig.SensorWrites().empty());
  // 4096, one past the exposure limit, is refused as a default.
  EXPECT_FALSE(rig.sensor->SetDefaultExposure(4096));
}

// The whole gain (global times colour) as bridge codes (v - 0.5) x 64 of gains held in [1, 2].
TEST(Gc0305, ColorGainsGoToTheBridgeChannels) {
  const struct {
    double gain, red, green, blue;
    uint16_t redCode, greenCode, blueCode;
  } cases[] = {
      {1.0, 1.0, 1.0, 1.0, 32, 32, 32},
      {2.5, 1.0, 1.0, 1.0, 96, 96, 96},  // 2.5 is held at 2.0
      {1.5, 0.5, 1.0, 1.2, 32, 64, 83},  // 0.75 is held at 1.0; 1.8 gives 83.2
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gain);
    Rig rig;
    rig.Tune(0.5, 2.5, 4.0);
    rig.sensor->SetGain(c.gain, 0);
    ASSERT_TRUE(rig.sensor->SetColorGains(c.red, c.green, c.blue, 0));
    EXPECT_EQ(rig.bridge->CachedField(bridge_field::kRedGain), c.redCode);
    EXPECT_EQ(rig.bridge->CachedField(bridge_field::kGreenGain), c.greenCode);
    EXPECT_EQ(rig.bridge->CachedField(bridge_field::kBlueGain), c.blueCode);
    // The stored red gain is the code turned back into a gain and divided by the global gain; for
    // the last row (32 / 64 + 0.5) / 1.5 = 0.667.
    EXPECT_DOUBLE_EQ(rig.sensor->redGain, (c.redCode / 64.0 + 0.5) / c.gain);
    // Colour gains go only to the bridge; the sensor gets no I2C write.
    EXPECT_TRUE(rig.SensorWrites().empty());
    rig.camera.ClearLogs();
    rig.sensor->SetColorGains(c.red, c.green, c.blue, 0);
    EXPECT_TRUE(rig.FieldWrites().empty());  // the bridge already holds the codes
  }
}

TEST(Gc0305, FrameRatesOfTheWorkedExamples) {
  const struct {
    ULONG clockMode;
    double asked, result;
    USHORT dummyLines, dummyPixels;
    USHORT clock48;
  } cases[] = {
      {0, 30, 6e6 / 413560 + 0.1, 0, 0, 0},   // the clock limit: 14.508 + 0.1
      {2, 30, 12e6 / 413560 + 0.1, 0, 0, 1},  // 29.016 + 0.1
      {1, 30, 12e6 / 413560 + 0.1, 0, 0, 1},  // a need above 24 MHz takes 48 MHz
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clockMode);
    Rig rig(c.clockMode);
    // A short exposure of 100 lines keeps the exposure from lengthening the frame.
    rig.sensor->SetExposure(100, 0);
    rig.camera.ClearLogs();
    EXPECT_NEAR(rig.sensor->SetFrameRate(c.asked), c.result, 1e-9);
    EXPECT_EQ(rig.sensor->dummyLines, c.dummyLines);
    EXPECT_EQ(rig.sensor->dummyPixels, c.dummyPixels);
    EXPECT_EQ(rig.sensor->timingValue, 490 + c.dummyLines);
    EXPECT_EQ(rig.bridge->CachedField(bridge_field::kClock48MHz), c.clock48);
    EXPECT_EQ(rig.bridge->CachedField(bridge_field::kClockDivider), 2);
    // Dummy pixels are written to 0x01 before dummy lines to 0x02, one byte each.
    EXPECT_EQ(rig.SensorWrites(), (I2cWrites{{0x01, {static_cast<uint8_t>(c.dummyPixels)}},
                                             {0x02, {static_cast<uint8_t>(c.dummyLines)}}}));
    // The simulated chip's own rate, from the registers written, agrees within 1% with the rate
    // reported minus 0.1.
    EXPECT_NEAR(rig.ChipFrameRate(), c.result - 0.1, (c.result - 0.1) * 0.01);
  }
}

// Fifteen frames a second at 48 MHz need 458 dummy lines, more than their register holds: the
// lines stop at 255 and dummy pixels lengthen the line, so the chip runs at the rate reported.
TEST(Gc0305, SlowRatesKeepTheDummyCountsInTheirRegisters) {
  const struct { ULONG clockMode; double asked; USHORT dummyLines, dummyPixels; } cases[] = {
      {2, 15, 255, 1074 - 844},  // 800,000 clocks a frame over 745 lines
      {0, 5, 255, 255},          // 1,200,000 clocks: the line stops at 844 + 255
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    Rig rig(c.clockMode);
    rig.sensor->SetExposure(100, 0);
    // Removes the 0.1 that SetFrameRate adds to its result.
    const double reported = rig.sensor->SetFrameRate(c.asked) - 0.1;
    EXPECT_EQ(rig.sensor->dummyLines, c.dummyLines);
    EXPECT_EQ(rig.sensor->dummyPixels, c.dummyPixels);
    EXPECT_EQ(rig.chip.Register(0x02), c.dummyLines);
    EXPECT_EQ(rig.chip.Register(0x01), c.dummyPixels);
    EXPECT_EQ(rig.sensor->timingValue, 490 + c.dummyLines);
    EXPECT_NEAR(rig.ChipFrameRate(), reported, reported * 0.01);
    EXPECT_NEAR(rig.sensor->GetFrameRate(), reported, reported * 0.01);
    // Set directly so GetFrameLength sees an exposure shorter than the frame.
    rig.sensor->exposure = 100;
    // The frame length counts 492 + dummy lines, two more than timingValue's 490 + dummy lines.
    EXPECT_EQ(rig.sensor->GetFrameLength(), 492 + c.dummyLines);
    EXPECT_DOUBLE_EQ(rig.sensor->GetFrameRateFor(100, 0),
                     rig.sensor->GetPixelClock() / (844.0 + c.dummyPixels) / (492 + c.dummyLines));
  }
  // Below half a frame a second the rate still counts one whole frame.
  Rig rig;
  EXPECT_GT(rig.sensor->SetFrameRate(0.2), 0.0);
  EXPECT_FALSE(rig.sensor->SetFrameRate(0) > 0);
}

// An exposure counts the shortest frame while it stays below that frame's lines (dummy lines
// plus 492); from there on the frame is one line longer than the exposure.
TEST(Gc0305, FrameRateForCountsOneLineMoreFromTheShortestFrameOn) {
  Rig rig;
  rig.sensor->SetExposure(100, 0);
  rig.sensor->SetFrameRate(10);
  // Frame lines from the dummy-line register as written, plus 492.
  const ULONG shortest = rig.chip.Register(0x02) + 492u;
  // Line rate is half the sensor clock divided by the line length, 844 plus the dummy pixels read
  // back from the chip.
  const double lineRate = (static_cast<ULONG>(rig.bridge->SensorClockHz()) >> 1) / (844.0 + rig.chip.Register(0x01));
  const struct { ULONG exposure, lines; } cases[] = {
      {0, shortest}, {shortest - 1, shortest}, {shortest, shortest + 1}, {shortest + 1, shortest + 2}, {4095, 4096},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(rig.sensor->GetFrameRateFor(c.exposure, 0), lineRate / c.lines, 1e-9) << c.exposure;
  }
}

}  // namespace
