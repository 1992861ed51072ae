/*
 * Maps the PO1030xC's registers to SensorPhysics. The pixel clock comes from a divisor table, the
 * frame stretches to the whole lines of the exposure, and the colour registers read as
 * sixty-fourths.
 */
#include "sim/sensors/po1030xc.h"

#include "sim/sensors/ov76xx_codes.h"

namespace sim {

namespace {
// Ids, then the timing the chip starts with: a 689-clock line, 569 lines, 128 lines of exposure.
const SensorRegisterDefault kDefaults[] = {
    {0x00, 0x10, 0xFF}, {0x01, 0x30, 0xFF}, {0x04, 0x02, 0}, {0x05, 0xB1, 0}, {0x06, 0x02, 0},
    {0x07, 0x39, 0},    {0x15, 0x03, 0},    {0x16, 0x40, 0}, {0x18, 0x40, 0}, {0x1B, 0x80, 0},
    {0x40, 0x00, 0xFF},
};
const SimSensorSpec kSpec = {Po1030xcModel::kAddress, 1, kDefaults, sizeof kDefaults / sizeof kDefaults[0],
                             {0, 0}, {0, 0}};
// This table is indexed by 0x1D bits 2:0; code 0 with a 24 MHz sensor clock gives a 12 MHz pixel
// clock.
constexpr uint32_t kClockDivisor[8] = {2, 3, 4, 8, 16, 32, 64, 128};
}  // namespace

Po1030xcModel::Po1030xcModel() : SimSensor(kSpec) {}

double Po1030xcModel::PixelClock() const { return SensorClockHz() / kClockDivisor[Register(0x1D) & 7]; }

uint32_t Po1030xcModel::LineClocks() const { return Register(0x04) << 8 | Register(0x05); }

double Po1030xcModel::ExposureLines() const {
  // For example, 0x1C = 0x80 adds 32 / 64 = 0.5 line, so with 0x1B = 0x80 the exposure is 128.5
  // lines.
  return ((Register(0x1A) & 0x3F) << 8 | Register(0x1B)) + (Register(0x1C) >> 2) / 64.0;
}

uint32_t Po1030xcModel::FrameLines() const {
  const uint32_t frame = Register(0x06) << 8 | Register(0x07);
  // The cast drops the fraction, so 600.5 exposure lines against a 569-line frame make 600 lines.
  const uint32_t exposure = static_cast<uint32_t>(ExposureLines());
  return exposure > frame ? exposure : frame;
}

SensorPhysics Po1030xcModel::Physics() const {
  SensorPhysics p;
  const double pclk = PixelClock();
  p.exposureSeconds = LineSeconds(ExposureLines(), LineClocks(), pclk);
  p.frameSeconds = LineSeconds(FrameLines(), LineClocks(), pclk);
  p.analogGain = GainOfCode(Register(0x15));
  p.redGain = Register(0x16) / 64.0;
  // No green register is read, so greenGain keeps its default of 1.0.
  p.blueGain = Register(0x18) / 64.0;
  p.mirrored = (Register(0x1E) & 0x80) != 0;
  p.flipped = (Register(0x1E) & 0x40) != 0;
  return p;
}

}  // namespace sim
