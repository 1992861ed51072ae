/*
 * Models the OV7630 from a reset table that fixes the ids and protects the bits its masks name. On
 * every call, Physics converts register-derived line length, frame length and exposure into
 * seconds, and maps gains and orientation from the registers.
 */
#include "sim/sensors/ov7630.h"

#include "sim/sensors/ov76xx_codes.h"

namespace sim {

namespace {
// Register 0x12 bit 4 mirrors, register 0x75 bit 7 clear flips the picture.
const SensorRegisterDefault kDefaults[] = {
    {0x00, 0x00, 0xC0}, {0x01, 0x80, 0},    {0x02, 0x80, 0},    {0x0A, 0x76, 0xFF}, {0x0B, 0x31, 0xFF},
    {0x10, 0x40, 0},    {0x12, 0x44, 0x00}, {0x17, 0x1A, 0},    {0x18, 0xBA, 0},    {0x19, 0x03, 0},
    {0x1A, 0xF3, 0},    {0x1C, 0x7F, 0xFF}, {0x1D, 0xA2, 0xFF}, {0x2D, 0x80, 0x80}, {0x75, 0x80, 0x70},
};
const SimSensorSpec kSpec = {Ov7630Model::kAddress, 1, kDefaults, sizeof kDefaults / sizeof kDefaults[0],
                             {0x12, 0x80}, {0x76, 0x20}};
}  // namespace

Ov7630Model::Ov7630Model() : SimSensor(kSpec) {}

double Ov7630Model::PixelClock() const { return SensorClockHz() / ((Register(0x11) & 0x3F) * 2 + 2); }

// For example, 0x2A = 0x20 and 0x2B = 16 give 764 + 256 + 16 = 1036 clocks.
uint32_t Ov7630Model::LineClocks() const { return 764 + ((Register(0x2A) >> 5) & 3) * 256 + Register(0x2B); }

uint32_t Ov7630Model::FrameLines() const { return (Register(0x14) & 0x20) ? 262 : 525; }

uint32_t Ov7630Model::ExposureLines() const {
  // The reset 0x10 of 0x40 gives 256 lines. Codes of 132 or more are capped at the 525-line frame.
  const uint32_t lines = Register(0x10) * 4u;
  return lines < FrameLines() ? lines : FrameLines();
}

SensorPhysics Ov7630Model::Physics() const {
  SensorPhysics p;
  const double pclk = PixelClock();
  p.exposureSeconds = LineSeconds(ExposureLines(), LineClocks(), pclk);
  p.frameSeconds = LineSeconds(FrameLines(), LineClocks(), pclk);
  p.analogGain = ThreeRangeGain(Register(0x00) & 0x3F);
  // Only the top five bits count, giving a range of 0.5 to 1.5; the reset 0x80 gives 16/31 + 0.5,
  // about 1.02.
  p.blueGain = (Register(0x01) >> 3) / 31.0 + 0.5;
  p.redGain = (Register(0x02) >> 3) / 31.0 + 0.5;
  p.mirrored = (Register(0x12) & 0x10) != 0;
  // Flip is active low, so the reset 0x75 of 0x80 leaves the picture upright; the reset 0x12 of
  // 0x44 leaves it unmirrored.
  p.flipped = (Register(0x75) & 0x80) == 0;
  p.standby = Standby();
  return p;
}

}  // namespace sim
