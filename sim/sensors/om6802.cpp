/*
 * Models the OM6802, whose registers can only be written. Physics works from the written values,
 * timed in lines of 800 undivided sensor clocks, with the frame stretched by a long exposure.
 */
#include "sim/sensors/om6802.h"

#include "sim/sensors/ov76xx_codes.h"

namespace sim {

namespace {
// Until the class writes them: 100 lines of exposure at gain 1.
const SensorRegisterDefault kDefaults[] = {{0x68, 0x80, 0}, {0x71, 100, 0}};
const SimSensorSpec kSpec = {Om6802Model::kAddress, 1, kDefaults, sizeof kDefaults / sizeof kDefaults[0], {0, 0},
                             {0, 0}};
}  // namespace

Om6802Model::Om6802Model() : SimSensor(kSpec) {}

SensorPhysics Om6802Model::Physics() const {
  SensorPhysics p;
  const double clock = SensorClockHz();
  p.exposureSeconds = LineSeconds(ExposureLines(), kLineClocks, clock);
  p.frameSeconds = LineSeconds(FrameLines(), kLineClocks, clock);
  // The reset gain code 0x80 gives 128/128 = 1.0.
  p.analogGain = GainCode() / 128.0;
  return p;
}

}  // namespace sim
