// The simulated sensors' common behaviour (reset values, read-only bits, soft reset, standby,
// pages, latches) and what their timing models make of the registers.
#include <gtest/gtest.h>

#include "sim/sensors/ov7628.h"
#include "sim/sensors/ov7630.h"
#include "sim/sensors/ov7648.h"
#include "sim/sensors/ov7660.h"
#include "sim/sensors/ov7670.h"

namespace {

// A chip of a few registers: 0x00 an id, 0x01 with read-only bits 7:4, soft reset by 0x02
// bit 7, standby in 0x03 bit 0, pages selected by 0xFF.
class TestChip : public sim::SimSensor {
 public:
  // Passes one static spec shared by every TestChip, so each test starts from the same reset
  // values.
  TestChip() : SimSensor(Spec()) {}
  // An empty physics result: the test chip has registers but no timing model.
  sim::SensorPhysics Physics() const override { return {}; }
  // Sends register and value together as one 2-byte write to bus address 0x30, the address the
  // spec gives.
  void Write(uint8_t reg, uint8_t value) {
    const uint8_t bytes[2] = {reg, value};
    I2cRegisterDevice::Write(0x30, bytes, 2);
  }
  // Sets the register pointer with a one-byte write, then reads one byte back from the same
  // address, so reads go through the same page and register state as writes.
  uint8_t Read(uint8_t reg) {
    uint8_t out = 0;
    I2cRegisterDevice::Write(0x30, &reg, 1);
    I2cRegisterDevice::Read(0x30, &out, 1);
    return out;
  }

 private:
  static const sim::SimSensorSpec& Spec() {
    static const sim::SensorRegisterDefault defaults[] = {{0x00, 0x5A, 0xFF}, {0x01, 0x30, 0xF0}, {0x04, 0x11, 0}};
    // Each default is register, reset value and read-only mask; 0x02/0x80 is the soft-reset bit,
    // 0x03/0x01 the standby bit and 0xFF the page register.
    static const sim::SimSensorSpec spec = {0x30, 1, defaults, 3, {0x02, 0x80}, {0x03, 0x01}, 0xFF};
    return spec;
  }
};

TEST(SimSensor, ReadOnlyBitsKeepTheirResetValue) {
  TestChip chip;
  chip.Write(0x00, 0x00);
  // Register 0x01 resets to 0x30 with bits 7:4 read-only, so writing 0xCF keeps the upper nibble 3
  // and takes the lower F, reading back 0x3F.
  chip.Write(0x01, 0xCF);
  EXPECT_EQ(chip.Read(0x00), 0x5A);
  EXPECT_EQ(chip.Read(0x01), 0x3F);
}

TEST(SimSensor, SoftResetRestoresTheResetValues) {
  TestChip chip;
  chip.Write(0x04, 0x99);
  chip.Write(0x05, 0x42);
  // Setting bit 7 of 0x02 resets the chip: registers with a default return to it (0x04 to 0x11),
  // others to 0, and the reset bit itself reads back clear.
  chip.Write(0x02, 0x80);
  EXPECT_EQ(chip.Read(0x04), 0x11);
  EXPECT_EQ(chip.Read(0x05), 0x00);
  EXPECT_EQ(chip.Read(0x02), 0x00);
  EXPECT_EQ(chip.ResetCount(), 1);
  chip.Write(0x02, 0x7F);  // other bits of the register do not reset
  EXPECT_EQ(chip.ResetCount(), 1);
}

TEST(SimSensor, StandbyBit) {
  TestChip chip;
  EXPECT_FALSE(chip.Standby());
  chip.Write(0x03, 0x01);
  EXPECT_TRUE(chip.Standby());
}

TEST(SimSensor, PagesKeepTheirOwnRegisters) {
  TestChip chip;
  chip.Write(0x10, 0xAA);
  // Page 1 holds its own copy of register 0x10, which starts at 0 whatever page 0 holds.
  chip.Write(0xFF, 1);
  EXPECT_EQ(chip.Page(), 1);
  EXPECT_EQ(chip.Read(0x10), 0x00);
  chip.Write(0x10, 0xBB);
  chip.Write(0xFF, 0);
  EXPECT_EQ(chip.Read(0x10), 0xAA);
  chip.Write(0xFF, 1);
  EXPECT_EQ(chip.Read(0x10), 0xBB);
  chip.Write(0x02, 0x80);  // a reset returns to page 0 with the reset values
  EXPECT_EQ(chip.Page(), 0);
  EXPECT_EQ(chip.Read(0x10), 0x00);
}

TEST(SimSensor, LatchedRegistersTakeEffectAtTheLatch) {
  TestChip chip;
  // Latch trigger is bit 0 of register 0x06 and the latched registers are 0x20 and 0x21; a write
  // to them reads back at once, but Effective keeps the old value until the trigger is written.
  chip.SetLatch({0x06, 0x01}, {0x20, 0x21});
  chip.Write(0x20, 0x12);
  EXPECT_EQ(chip.Read(0x20), 0x12);
  EXPECT_EQ(chip.Effective(0x20), 0x00);
  EXPECT_EQ(chip.Effective(0x22), chip.Register(0x22));
  chip.Write(0x06, 0x01);
  EXPECT_EQ(chip.Effective(0x20), 0x12);
}

TEST(SimSensor, BridgeClock) {
  // Divider 2 without the 48 MHz select (0x40) gives 12 MHz; with the select and divider 1, or
  // with divider 0, the clock is 48 MHz.
  EXPECT_EQ(sim::BridgeSensorClockHz(0x00, 0x02), 12000000u);
  EXPECT_EQ(sim::BridgeSensorClockHz(0x40, 0x01), 48000000u);
  EXPECT_EQ(sim::BridgeSensorClockHz(0x00, 0x00), 48000000u);
}

// ---- Timing models ----

TEST(SimOv76xx, Ov7630TimingFromItsRegisters) {
  sim::Ov7630Model chip;
  chip.SetSensorClock([] { return 24000000u; });
  chip.SetRegister(0x11, 0);      // prescaler 0: 12 MHz pixel clock
  chip.SetRegister(0x2B, 52);     // dummy pixels
  chip.SetRegister(0x10, 100);    // 400 lines
  chip.SetRegister(0x00, 0x14);   // gain 2.5
  const sim::SensorPhysics p = chip.Physics();
  // The line is 816 pixel clocks and the frame 525 lines at 12 MHz; exposure is 400 lines of that
  // line length.
  EXPECT_NEAR(1.0 / p.frameSeconds, 12e6 / (816 * 525.0), 1e-9);
  EXPECT_NEAR(p.exposureSeconds, 400 * 816 / 12e6, 1e-12);
  EXPECT_DOUBLE_EQ(p.analogGain, 2.5);
  // The red gain is built from the red register's upper five bits: 0x80 >> 3 is 16, so 16 / 31 +
  // 0.5.
  EXPECT_DOUBLE_EQ(p.redGain, (0x80 >> 3) / 31.0 + 0.5);
}

TEST(SimOv76xx, Ov7648IntegratesThroughTheDummyLines) {
  sim::Ov7648Model chip;
  chip.SetRegister(0x10, 131);
  chip.SetRegister(0x76, 1);
  chip.SetRegister(0x16, 75);
  // With these registers exposure and frame both come to 600 lines; lowering 0x10 to 50 leaves 201
  // exposure lines inside the frame.
  EXPECT_EQ(chip.ExposureLines(), 600u);
  EXPECT_EQ(chip.FrameLines(), 600u);
  chip.SetRegister(0x10, 50);
  EXPECT_EQ(chip.ExposureLines(), 201u);
}

TEST(SimOv76xx, ResetsRestoreTheChips) {
  sim::Ov7660Model ov7660;
  ov7660.SetRegister(0x29, 0x30);
  const uint8_t reset[2] = {0x12, 0x80};
  // Register 0x12 bit 7 written over the bus resets the OV7660 model, bringing 0x29 back to the
  // plain-variant value.
  ov7660.Write(0x21, reset, 2);
  EXPECT_EQ(ov7660.Register(0x29), sim::Ov7660Model::kPlainVariantValue);
  EXPECT_EQ(ov7660.Register(0x0B), 0x60);
  // Constructing with true picks the alternate reset value for register 0x29.
  sim::Ov7660Model alt(true);
  EXPECT_EQ(alt.Register(0x29), sim::Ov7660Model::kAltVariantValue);
  sim::Ov7628Model ov7628;
  EXPECT_EQ(ov7628.Register(0x0B), 0x28);
  sim::Ov7670Model ov7670;
  EXPECT_EQ(ov7670.Register(0x0B), 0x73);
  sim::Ov7648Model ov7648;
  const uint8_t standby[2] = {0x76, 0x20};
  // Writing 0x20 to register 0x76 puts the OV7648 model into standby, which its Physics reports.
  ov7648.Write(0x21, standby, 2);
  EXPECT_TRUE(ov7648.Physics().standby);
}

}  // namespace
