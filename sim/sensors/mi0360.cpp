/*
 * Models the MI0360, whose version word the constructor chooses. Timing is counted in lines of
 * LineClocks pixel clocks, and a long exposure lengthens the frame. CodeGain decodes the piecewise
 * colour-gain codes, which Physics reports, averaging the two greens.
 */
#include "sim/sensors/mi0360.h"

namespace sim {

namespace {
// Reset values: window 480 x 640 at row 8, column 20, the chip powered, unity gains.
const SensorRegisterDefault kDefaults[] = {
    {0x01, 0x0008, 0}, {0x02, 0x0014, 0}, {0x03, 0x01E0, 0}, {0x04, 0x0280, 0},
    {0x05, 0x0009, 0}, {0x06, 0x001C, 0}, {0x07, 0x0002, 0}, {0x09, 0x01F0, 0},
    {0x2B, 0x0020, 0}, {0x2C, 0x0020, 0}, {0x2D, 0x0020, 0}, {0x2E, 0x0020, 0},
};

SimSensorSpec Spec() {
  return SimSensorSpec{Mi0360Model::kAddress, 2, kDefaults, sizeof kDefaults / sizeof kDefaults[0], {0x0D, 0x0001},
                       {0, 0}};
}
}  // namespace

Mi0360Model::Mi0360Model(uint16_t version) : SimSensor(Spec()) {
  // The version is set both as the reset value and as the current value, so register 0x00 holds it
  // now and after any reset.
  SetResetValue(0x00, version, 0xFFFF);
  SetRegister(0x00, version);
}

double Mi0360Model::CodeGain(uint16_t q) {
  // Only the low eleven bits count. Codes 0 to 63 step in 1/32, the later ranges divide the low
  // seven bits by 16, 8, 4 or 2, and codes between ranges act as unity. For example, 0x20 gives
  // 1.0 and 176 gives 48/16 = 3.0.
  q &= 0x7FF;
  if (q <= 63) return q / 32.0;
  if (q >= 160 && q <= 255) return (q & 0x7F) / 16.0;
  if (q >= 448 && q <= 511) return (q & 0x7F) / 8.0;
  if (q >= 960 && q <= 1023) return (q & 0x7F) / 4.0;
  if (q >= 1984) return (q & 0x7F) / 2.0;
  return 1.0;
}

uint32_t Mi0360Model::LineClocks() const {
  const uint16_t lengthen = Register(0x30);
  // Bit 1 of 0x30 takes priority over bit 0. At reset the line is 640 + 9 + 1 + 107 = 757 clocks.
  const uint32_t extra = (lengthen & 2) ? 121 : (lengthen & 1) ? 113 : 107;
  return (Register(0x04) & 0x3FF) + HorizontalBlanking() + 1 + extra;
}

uint32_t Mi0360Model::FrameLines() const {
  // At reset the frame is 28 + 483 = 511 lines; the exposure of 496 is shorter, so the frame stays
  // at 511.
  const uint32_t frame = VerticalBlanking() + 483;
  return ExposureLines() < frame ? frame : ExposureLines() + 1;
}

SensorPhysics Mi0360Model::Physics() const {
  SensorPhysics p;
  const double pclk = PixelClockHz();
  p.exposureSeconds = ExposureLines() * static_cast<double>(LineClocks()) / pclk;
  p.frameSeconds = static_cast<double>(FrameLines()) * LineClocks() / pclk;
  // The colour codes carry the whole gain; the two green registers sit in one 2x2 cell.
  p.analogGain = 1.0;
  p.greenGain = (CodeGain(Register(0x2B)) + CodeGain(Register(0x2E))) / 2;
  p.blueGain = CodeGain(Register(0x2C));
  p.redGain = CodeGain(Register(0x2D));
  p.mirrored = (Register(0x20) & 0x4000) != 0;
  p.flipped = (Register(0x20) & 0x8000) != 0;
  // Standby is the power bit cleared; the reset value 0x0002 starts the chip powered.
  p.standby = (Register(0x07) & 0x0002) == 0;
  return p;
}

}  // namespace sim
