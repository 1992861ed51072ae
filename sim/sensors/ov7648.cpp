/*
 * Turns the OV7648's register file into SensorPhysics. The reset table and kSpec set up the shared
 * SimSensor, including soft reset on 0x12 bit 7 and standby on 0x76 bit 5. Physics then combines
 * the pixel clock, line, frame and exposure readings into seconds and maps the gain, mirror and
 * flip bits.
 */
#include "sim/sensors/ov7648.h"

#include "sim/sensors/ov76xx_codes.h"

namespace sim {

namespace {
// Chip-id entries carry mask 0xFF, so writes leave them unchanged; 0x00 keeps bits 7:6 and 0x12
// keeps bits 5 and 1 at their reset value of 0.
const SensorRegisterDefault kDefaults[] = {
    {0x00, 0x00, 0xC0}, {0x01, 0x80, 0}, {0x02, 0x80, 0},   {0x0A, 0x76, 0xFF}, {0x0B, 0x48, 0xFF},
    {0x10, 0x40, 0},    {0x12, 0x14, 0x22}, {0x13, 0xA3, 0x00}, {0x17, 0x1A, 0}, {0x18, 0xBA, 0},
    {0x19, 0x03, 0},    {0x1A, 0xF3, 0}, {0x1C, 0x7F, 0xFF}, {0x1D, 0xA2, 0xFF},
};
const SimSensorSpec kSpec = {Ov7648Model::kAddress, 1, kDefaults, sizeof kDefaults / sizeof kDefaults[0],
                             {0x12, 0x80}, {0x76, 0x20}};

// Red and blue codes (register / 4): odd codes 1 to 27 for 0.2 to 1.0, 33 to 63 above.
double ColorGain(uint16_t value) {
  const int q = value >> 2;
  // Codes come in pairs: q 1 and 2 give 0.2, q 27 gives 0.2 + 13 x 0.8 / 13 = 1.0, and q 0 counts
  // as the lowest step.
  if (q <= 27) return 0.2 + (q > 0 ? (q - 1) >> 1 : 0) * 0.8 / 13;
  if (q < 33) return 1.0;
  // q 33 gives 1.05 and q 63 gives 1.0 + 16 x 0.05 = 1.8.
  return 1.0 + ((q - 31) >> 1) * 0.05;
}
}  // namespace

Ov7648Model::Ov7648Model() : SimSensor(kSpec) {}

double Ov7648Model::PixelClock() const { return SensorClockHz() / ((Register(0x11) & 0x3F) * 2 + 2); }

uint32_t Ov7648Model::LineClocks() const { return 764 + ((Register(0x2A) >> 5) & 3) * 256 + Register(0x2B); }

uint32_t Ov7648Model::FrameLines() const {
  const uint32_t frame = (Register(0x14) & 0x20) ? 262 : 525;
  return frame + Register(0x1E) * 256u + Register(0x16);
}

uint32_t Ov7648Model::ExposureLines() const {
  const uint32_t frame = (Register(0x14) & 0x20) ? 262 : 525;
  uint32_t lines = (Register(0x10) << 2) | (Register(0x76) & 3);
  // For example, 0x10 = 0x90 makes 576 lines against 525, so the exposure runs the whole frame
  // including its dummy lines.
  if (lines >= frame) lines = frame + Register(0x1E) * 256u + Register(0x16);
  return lines;
}

SensorPhysics Ov7648Model::Physics() const {
  SensorPhysics p;
  const double pclk = PixelClock();
  p.exposureSeconds = LineSeconds(ExposureLines(), LineClocks(), pclk);
  p.frameSeconds = LineSeconds(FrameLines(), LineClocks(), pclk);
  p.analogGain = ThreeRangeGain(Register(0x00) & 0x3F);
  p.blueGain = ColorGain(Register(0x01));
  p.redGain = ColorGain(Register(0x02));
  p.mirrored = (Register(0x12) & 0x40) != 0;
  p.flipped = (Register(0x75) & 0x80) != 0;
  p.standby = Standby();
  return p;
}

}  // namespace sim
