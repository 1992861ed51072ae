/*
 * Maps the PO2030N's registers to SensorPhysics. The frame stretches to the exposure, and
 * GainOfCode turns the 0x15 code into a multiplier.
 */
#include "sim/sensors/po2030n.h"

#include "sim/sensors/ov76xx_codes.h"

namespace sim {

namespace {
// Ids, then what the chip starts with: a line of 900 clocks, 500 lines, 256 lines of exposure,
// unity gains.
const SensorRegisterDefault kDefaults[] = {
    {0x00, 0x20, 0xFF}, {0x01, 0x30, 0xFF}, {0x04, 0x03, 0}, {0x05, 0x83, 0}, {0x06, 0x01, 0},
    {0x07, 0xF3, 0},    {0x15, 0x04, 0},    {0x16, 0x40, 0}, {0x17, 0x40, 0}, {0x18, 0x40, 0},
    {0x19, 0x40, 0},    {0x1A, 0x01, 0},
};
const SimSensorSpec kSpec = {Po2030nModel::kAddress, 1, kDefaults, sizeof kDefaults / sizeof kDefaults[0],
                             {0, 0}, {0, 0}};
}  // namespace

Po2030nModel::Po2030nModel() : SimSensor(kSpec) {}

uint32_t Po2030nModel::FrameLines() const {
  const uint32_t frame = (Register(0x06) << 8 | Register(0x07)) + 1u;
  // At the defaults, 256 exposure lines against 500 frame lines keep the frame at 500.
  return ExposureLines() > frame ? ExposureLines() : frame;
}

double Po2030nModel::GainOfCode(uint16_t code) {
  if (code <= 4) return 1.0;
  if (code >= 68) return 16.0;
  const int steps = code - 4;
  // The gain doubles every sixteen steps, with sixteenths in between: code 20 gives 2.0, code 30
  // gives 2 x (1 + 10 / 16) = 3.25, and code 67 gives 8 x (1 + 15 / 16) = 15.5.
  return (1 << (steps / 16)) * (1.0 + (steps % 16) / 16.0);
}

SensorPhysics Po2030nModel::Physics() const {
  SensorPhysics p;
  const double pclk = PixelClock();
  p.exposureSeconds = LineSeconds(ExposureLines(), LineClocks(), pclk);
  p.frameSeconds = LineSeconds(FrameLines(), LineClocks(), pclk);
  p.analogGain = GainOfCode(Register(0x15));
  p.redGain = ColorGainOfCode(Register(0x16));
  p.greenGain = ColorGainOfCode(Register(0x17));
  p.blueGain = ColorGainOfCode(Register(0x18));
  return p;
}

}  // namespace sim
