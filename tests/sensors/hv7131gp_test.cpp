// HV7131GP sensor class on its simulated chip: identification, the sensor sequence, the fields
// each operation writes and the frame timing against the worked examples.
#include <gtest/gtest.h>

#include "sensors/hv7131gp.h"
#include "sim/sensors/hv7131gp.h"
#include "sim/sensors/hv7131r.h"
#include "tests/sensors/chip_rig.h"

namespace {

using Rig = orbcam::test::ChipRig<Hv7131gpSensor, sim::Hv7131gpModel>;
using Bytes = std::vector<uint8_t>;
using SensorWrites = std::vector<std::pair<uint8_t, Bytes>>;

TEST(Hv7131gp, ProbeKnowsItsOwnChipOnly) {
  Rig rig;
  rig.sensor->InitBridge();
  // InitBridge must run first so Probe's read reaches the sensor; a match leaves 4 cached in field
  // 0.
  EXPECT_TRUE(rig.sensor->Probe());
  EXPECT_EQ(rig.sensor->CachedField(0), 4);
  // The same sensor class on a different simulated chip, whose identity register does not match.
  orbcam::test::ChipRig<Hv7131gpSensor, sim::Hv7131rModel> other;  // register 0x00 reads 0x02
  other.sensor->InitBridge();
  EXPECT_FALSE(other.sensor->Probe());
}

TEST(Hv7131gp, InitSensorWritesFiveBatchesWithoutReading) {
  Rig rig;
  rig.sensor->InitBridge();
  rig.camera.ClearLogs();
  ASSERT_TRUE(rig.sensor->InitSensor());
  // InitSensor sends writes only; it neither checks an identity nor reads back.
  EXPECT_EQ(rig.ReadTransactions(), 0u);
  SensorWrites expected;
  // Batch 1: registers 0x30 to 0x71 in one range, four bytes a transaction; only 0x31 bit 6 is set.
  for (int reg = 0x30; reg <= 0x71; reg += 4) {
    // 0x30 to 0x71 is 66 registers, so 16 writes of four bytes and a last one at 0x70 of 0x72 -
    // 0x70 = 2 bytes.
    Bytes data(reg + 4 <= 0x72 ? 4 : 0x72 - reg, 0);
    // data[1] of the first chunk is register 0x31.
    if (reg == 0x30) data[1] = 0x40;
    expected.emplace_back(reg, data);
  }
  expected.push_back({0x01, {0x00, 0x08, 0x00}});  // 0x02 bit 3 set, standby and divider 0
  expected.push_back({0x08, {0, 0, 0, 0}});
  expected.push_back({0x0C, {1, 226, 2, 130}});  // 482 rows, 642 columns
  expected.push_back({0x1C, {7, 0, 0, 0}});
  expected.push_back({0x20, {15}});
  expected.push_back({0x21, {0, 0, 0, 0}});
  expected.push_back({0x25, {0, 0, 255}});
  EXPECT_EQ(rig.SensorWrites(), expected);
  // 17 range writes for the first batch plus 7 single writes make 24.
  EXPECT_EQ(rig.SensorWrites().size(), 24u);
  EXPECT_EQ(rig.chip.Register(0x31), 0x40);
}

TEST(Hv7131gp, PowerOnAndOffUseTheStandbyBit) {
  Rig rig;
  rig.sensor->InitBridge();
  rig.camera.ClearLogs();
  ASSERT_TRUE(rig.sensor->PowerOff());
  // Standby is bit 0x10 of register 0x02; power off writes only that one byte.
  EXPECT_EQ(rig.SensorWrites(), (SensorWrites{{0x02, {0x10}}}));
  EXPECT_TRUE(rig.chip.Standby());
  rig.camera.ClearLogs();
  ASSERT_TRUE(rig.sensor->PowerOn());
  EXPECT_EQ(rig.SensorWrites(), (SensorWrites{{0x02, {0x00}}}));
  EXPECT_FALSE(rig.chip.Standby());
}

TEST(Hv7131gp, OperationsWriteTheirOwnRegisters) {
  Rig rig;
  rig.sensor->InitBridge();
  rig.Tune(0.5, 2.4, 8.0);
  rig.sensor->SetMirror(true);
  EXPECT_TRUE(rig.chip.Physics().mirrored);
  EXPECT_FALSE(rig.chip.Physics().flipped);
  rig.sensor->SetFlip(true);
  // Both set gives 0x0C; after mirror off only 0x04 remains, so flip holds bit 0x04 and mirror bit
  // 0x08.
  EXPECT_EQ(rig.chip.Register(0x01), 0x0C);
  rig.sensor->SetMirror(false);
  EXPECT_EQ(rig.chip.Register(0x01), 0x04);

  rig.camera.ClearLogs();
  // A 24-bit exposure goes to 0x63 as three bytes, high first; the last argument chooses the I2C
  // mode bits of the transaction.
  ASSERT_TRUE(rig.sensor->SetExposure(0x123456, 2));
  EXPECT_EQ(rig.SensorWrites(), (SensorWrites{{0x63, {0x12, 0x34, 0x56}}}));
  EXPECT_EQ(rig.camera.I2c().back().mode, orbcam::test::ModeBits(2));
  EXPECT_EQ(rig.chip.Exposure(), 0x123456u);

  // Global gain 0.5 + code / 16: 3.0 is code 40.
  rig.sensor->SetGain(3.0, 5);
  // (3.0 - 0.5) x 16 = 40.
  EXPECT_EQ(rig.chip.Register(0x17), 40);
  EXPECT_DOUBLE_EQ(rig.chip.Physics().analogGain, 3.0);
  EXPECT_DOUBLE_EQ(rig.sensor->gain, 3.0);

  // Colour gains 0.5 + code / 32: 1.0 is 16, 2.0 is 48, 1.1875 is 22.
  ASSERT_TRUE(rig.sensor->SetColorGains(1.1875, 1.0, 2.0, 1));
  // Red goes to 0x14, green to 0x15, blue to 0x16, in argument order.
  EXPECT_EQ(rig.chip.Register(0x14), 22);
  EXPECT_EQ(rig.chip.Register(0x15), 16);
  EXPECT_EQ(rig.chip.Register(0x16), 48);
  EXPECT_DOUBLE_EQ(rig.chip.Physics().blueGain, 2.0);
}

TEST(Hv7131gp, FrameRateWorkedExamples) {
  // 418200 is 850 clocks a line times 492 lines: 642 columns plus 208 horizontal blanking, 484
  // rows plus 8 vertical blanking.
  const struct { ULONG clockMode; double achieved; bool clock48; } cases[] = {
      {0, 6000000.0 / 418200, false},  // 14.347 frames per second
      {2, 12000000.0 / 418200, true},  // 28.694
  };
  for (const auto& c : cases) {
    Rig rig(c.clockMode);
    rig.sensor->InitBridge();
    rig.sensor->InitSensor();
    // Set before SetFrameRate; SetFrameRate sets the divider exponent back to 0 regardless.
    rig.sensor->WriteField(6, 3, 0);
    const double achieved = rig.sensor->SetFrameRate(30);
    EXPECT_NEAR(achieved, c.achieved, 1e-9) << c.clockMode;
    EXPECT_NEAR(achieved, c.clockMode == 0 ? 14.347 : 28.694, 5e-4);
    EXPECT_EQ(rig.sensor->timingValue, 418200);
    EXPECT_EQ(rig.chip.HorizontalBlanking(), 208u);
    EXPECT_EQ(rig.chip.VerticalBlanking(), 8u);
    EXPECT_EQ(rig.chip.Register(0x02) & 7, 0);  // divider exponent back to 0
    // Bit 0x40 of bridge register 0x01 is set only in the case that reaches a 12 MHz pixel clock.
    EXPECT_EQ((rig.camera.BridgeRegister(0x01) & 0x40) != 0, c.clock48);
    EXPECT_NEAR(rig.sensor->GetFrameRate(), achieved, 1e-9);
    EXPECT_NEAR(rig.ChipFrameRate(), achieved, 1e-9);
    EXPECT_EQ(rig.sensor->GetPixelClock(), c.clockMode == 0 ? 6000000u : 12000000u);
    // The first table entry is the 24-bit exposure limit, 16777215 clocks, at the pixel clock.
    EXPECT_NEAR(rig.sensor->maxExposureTime[0], 16777215.0 / rig.sensor->GetPixelClock(), 1e-12);
  }
}

TEST(Hv7131gp, LongExposureStretchesTheFrameWithoutExtension) {
  Rig rig(2);
  rig.sensor->InitBridge();
  rig.sensor->InitSensor();
  rig.sensor->SetFrameRate(30);
  // L = 850 x 492; a longer exposure makes the frame 850 x 8 + E.
  EXPECT_NEAR(rig.sensor->GetFrameRateFor(1000, 0), 12000000.0 / 418200, 1e-9);
  // With second argument 1 the rate is computed at 6 MHz, half the 12 MHz used for index 0.
  EXPECT_NEAR(rig.sensor->GetFrameRateFor(1000000, 1), 6000000.0 / (850.0 * 8 + 1000000), 1e-9);
  rig.sensor->SetExposure(1000000, 0);
  EXPECT_NEAR(rig.sensor->GetFrameRate(), 12000000.0 / (850.0 * 8 + 1000000), 1e-9);
  EXPECT_NEAR(rig.ChipFrameRate(), rig.sensor->GetFrameRate(), 1e-9);
  // The chip's exposure in seconds matches the sensor's own figure, so both use the same clock.
  EXPECT_NEAR(rig.chip.Physics().exposureSeconds, rig.sensor->GetExposureTime(), 1e-12);
}

}  // namespace
