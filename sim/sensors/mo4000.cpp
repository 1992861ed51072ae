/*
 * Models the MO4000 from a reset table that starts it in standby. Physics uses a fixed 768-clock
 * line with the exposure-stretched frame, and reads the gain and orientation from live registers.
 */
#include "sim/sensors/mo4000.h"

#include "sim/sensors/ov76xx_codes.h"

namespace sim {

namespace {
// In standby at reset, with an exposure of 256 lines.
const SensorRegisterDefault kDefaults[] = {
    {0x06, 0x10, 0}, {0x0A, 0x40, 0xFF}, {0x0B, 0x00, 0xFF}, {0x0F, 0x40, 0},
};
const SimSensorSpec kSpec = {Mo4000Model::kAddress, 1, kDefaults, sizeof kDefaults / sizeof kDefaults[0],
                             {0, 0}, {0x06, 0x10}};
}  // namespace

Mo4000Model::Mo4000Model() : SimSensor(kSpec) {}

SensorPhysics Mo4000Model::Physics() const {
  SensorPhysics p;
  const double pclk = PixelClock();
  // The reset 0x0F of 0x40 gives 256 lines, below the 512-line frame floor.
  p.exposureSeconds = LineSeconds(ExposureLines(), 768, pclk);
  p.frameSeconds = LineSeconds(FrameLines(), 768, pclk);
  p.analogGain = Gain();
  p.mirrored = (Register(0x12) & 0x40) != 0;
  p.flipped = (Register(0x12) & 0x10) != 0;
  p.standby = Standby();
  return p;
}

}  // namespace sim
