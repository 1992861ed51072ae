/*
 * Maps the OV7670's registers to SensorPhysics through the shared SimSensor, and the OV7660 model
 * builds on these methods. The extra lines of 0x2E/0x2D lengthen both the frame and the exposure,
 * so the frame always covers them. The spec has no standby bits, so standby stays false.
 */
#include "sim/sensors/ov7670.h"

#include "sim/sensors/ov76xx_codes.h"

namespace sim {

namespace {
// Registers 0x05, 0x06, 0x08 and 0x2F have mask 0xFF and a reset value of 0, so writes leave them
// at 0.
const SensorRegisterDefault kDefaults[] = {
    {0x01, 0x80, 0},    {0x02, 0x80, 0},    {0x05, 0x00, 0xFF}, {0x06, 0x00, 0xFF}, {0x08, 0x00, 0xFF},
    {0x0A, 0x76, 0xFF}, {0x0B, 0x73, 0xFF}, {0x10, 0x40, 0},    {0x1C, 0x7F, 0xFF}, {0x1D, 0xA2, 0xFF},
    {0x2F, 0x00, 0xFF},
};
const SimSensorSpec kSpec = {Ov7670Model::kAddress, 1, kDefaults, sizeof kDefaults / sizeof kDefaults[0],
                             {0x12, 0x80}, {0, 0}};

// Red and blue codes (register / 8): 0 to 15 for 0.3 to 1.0, 18 to 31 above.
double ColorGain(uint16_t value) {
  const int q = value >> 3;
  // The default 0x80 gives q 16, which falls in the unity band of 16 and 17; q 31 gives 1.0 + 14 x
  // 0.6 / 14 = 1.6.
  if (q <= 15) return 0.3 + q * 0.7 / 15;
  if (q < 18) return 1.0;
  return 1.0 + (q - 17) * 0.6 / 14;
}
}  // namespace

Ov7670Model::Ov7670Model() : SimSensor(kSpec) {}

double Ov7670Model::PixelClock() const {
  const uint16_t control = Register(0x11);
  return (control & 0x40) ? SensorClockHz() / 2 : SensorClockHz() / ((control & 0x3F) * 2 + 2);
}

uint32_t Ov7670Model::LineClocks() const { return 784 + ((Register(0x2A) >> 4) & 7) * 256 + Register(0x2B); }
uint32_t Ov7670Model::BaseFrameLines() const { return 510 + Register(0x93) * 256u + Register(0x92); }
uint32_t Ov7670Model::FrameLines() const { return BaseFrameLines() + Register(0x2E) * 256u + Register(0x2D); }

uint32_t Ov7670Model::ExposureLines() const {
  uint32_t limit = BaseFrameLines();
  if (limit > 1021) limit = 1021;
  uint32_t lines = (Register(0x10) << 2) | (Register(0x04) & 3);
  // For example, 0x10 = 0xFF with 0x04 bits 1:0 at 3 makes 1023 lines, which are clamped to the
  // 510-line base frame before the extra lines are added.
  if (lines > limit) lines = limit;
  return lines + Register(0x2E) * 256u + Register(0x2D);
}

SensorPhysics Ov7670Model::Physics() const {
  SensorPhysics p;
  const double pclk = PixelClock();
  p.exposureSeconds = LineSeconds(ExposureLines(), LineClocks(), pclk);
  p.frameSeconds = LineSeconds(FrameLines(), LineClocks(), pclk);
  p.analogGain = FiveRangeGain(Register(0x00));
  p.blueGain = ColorGain(Register(0x01));
  p.redGain = ColorGain(Register(0x02));
  p.mirrored = (Register(0x1E) & 0x20) != 0;
  p.flipped = (Register(0x1E) & 0x10) != 0;
  return p;
}

}  // namespace sim
