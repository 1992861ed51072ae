#include "sim/sensors/mt9v111.h"

#include "sim/sensors/ov76xx_codes.h"

namespace sim {

namespace {
// Core page at reset: a 646 by 486 window, short blanking, 500 lines of exposure, unity gains.
const SensorRegisterDefault kDefaults[] = {
    {0x01, Mt9v111Model::kCorePage, 0}, {0x02, 0x0014, 0}, {0x03, 0x01E6, 0}, {0x04, 0x0286, 0},
    {0x05, 0x0084, 0}, {0x06, 0x0008, 0}, {0x08, 0x0004, 0}, {0x09, 0x01F4, 0},
    {0x2B, 0x0020, 0}, {0x2C, 0x0020, 0}, {0x2D, 0x0020, 0}, {0x2E, 0x0020, 0},
    {0x36, 0x823A, 0xFFFF},
};
const SimSensorSpec kSpec = {Mt9v111Model::kAddress, 2, kDefaults, sizeof kDefaults / sizeof kDefaults[0],
                             {0x0D, 0x0001}, {0, 0}, 0x01};
}  // namespace

Mt9v111Model::Mt9v111Model() : SimSensor(kSpec) {}

uint32_t Mt9v111Model::FrameLines() const {
  const uint32_t shortest = (Core(0x06) & 0x0FFF) + 489u;
  return ExposureLines() < shortest ? shortest : ExposureLines() + 1;
}

// Steps of 1/32 up to 63, then 1/16, 1/8, 1/4 and 1/2 of the low seven bits in the ranges whose
// range bits are all set; other codes act as unity.
double Mt9v111Model::GainOfCode(uint16_t code) {
  code &= 0x07FF;
  if (code <= 63) return code / 32.0;
  const double fraction = code & 0x7F;
  switch (code >> 7) {
    case 1: return code >= 160 ? fraction / 16 : 1.0;
    case 3: return code >= 448 ? fraction / 8 : 1.0;
    case 7: return code >= 960 ? fraction / 4 : 1.0;
    case 15: return code >= 1984 ? fraction / 2 : 1.0;
    default: return 1.0;
  }
}

SensorPhysics Mt9v111Model::Physics() const {
  SensorPhysics p;
  const double pclk = PixelClock();
  p.exposureSeconds = LineSeconds(ExposureLines(), LineClocks(), pclk);
  p.frameSeconds = LineSeconds(FrameLines(), LineClocks(), pclk);
  p.greenGain = (GainOfCode(Core(0x2B)) + GainOfCode(Core(0x2E))) / 2;
  p.blueGain = GainOfCode(Core(0x2C));
  p.redGain = GainOfCode(Core(0x2D));
  p.mirrored = (Core(0x20) & 0x4000) != 0;
  p.flipped = (Core(0x20) & 0x8000) != 0;
  return p;
}

}  // namespace sim
