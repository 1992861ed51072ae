/*
 * Models the OV7628, whose integration limit grows with the dummy pixels and can extend through
 * the dummy lines. Physics combines the prescaled pixel clock and the line and frame lengths with
 * the shared five-range gain and a local red and blue curve.
 */
#include "sim/sensors/ov7628.h"

#include "sim/sensors/ov76xx_codes.h"

namespace sim {

namespace {
const SensorRegisterDefault kDefaults[] = {
    {0x01, 0x80, 0}, {0x02, 0x80, 0}, {0x0A, 0x76, 0xFF}, {0x0B, 0x28, 0xFF}, {0x10, 0x20, 0}, {0x13, 0xE7, 0},
};
const SimSensorSpec kSpec = {Ov7628Model::kAddress, 1, kDefaults, sizeof kDefaults / sizeof kDefaults[0],
                             {0x12, 0x80}, {0, 0}};

// Red and blue codes: 128 and up in sixty-fourths above 1.0, 64 / (191 - code) below.
double ColorGain(uint16_t q) { return q >= 128 ? 1.0 + (q - 128) / 64.0 : 64.0 / (191 - q); }
}  // namespace

Ov7628Model::Ov7628Model() : SimSensor(kSpec) {}

double Ov7628Model::PixelClock() const {
  const uint16_t control = Register(0x11);
  // Bit 6 takes priority: while it is set the prescaler bits are ignored.
  return (control & 0x40) ? SensorClockHz() / 2 : SensorClockHz() / ((control & 0x3F) * 2 + 2);
}

uint32_t Ov7628Model::LineClocks() const { return 784 + Register(0x2B); }
uint32_t Ov7628Model::IntegrationLimit() const { return 510 + Register(0x2B); }
uint32_t Ov7628Model::FrameLines() const { return IntegrationLimit() + Register(0x2E) * 256u + Register(0x2D); }

uint32_t Ov7628Model::ExposureLines() const {
  const uint32_t limit = IntegrationLimit();
  // With 0x2B = 0 the limit is 510 and the threshold is 63. From there on, the exposure covers the
  // whole frame including the dummy lines; below it, the exposure is capped at the limit.
  if (Register(0x10) >= (limit >> 3)) return FrameLines();
  const uint32_t lines = Register(0x10) * 8u + (Register(0x04) & 7);
  return lines < limit ? lines : limit;
}

SensorPhysics Ov7628Model::Physics() const {
  SensorPhysics p;
  const double pclk = PixelClock();
  p.exposureSeconds = LineSeconds(ExposureLines(), LineClocks(), pclk);
  p.frameSeconds = LineSeconds(FrameLines(), LineClocks(), pclk);
  p.analogGain = FiveRangeGain(Register(0x00));
  p.blueGain = ColorGain(Register(0x01));
  p.redGain = ColorGain(Register(0x02));
  return p;
}

}  // namespace sim
