/*
 * Models the GC0305 by handing its reset table to SimSensor and deriving timing from the live
 * registers on each Physics call. FrameLines takes the longer of the blanked frame and the
 * exposure, and Physics turns both into seconds using the line length and half the sensor clock.
 */
#include "sim/sensors/gc0305.h"

#include "sim/sensors/ov76xx_codes.h"

namespace sim {

namespace {
// 0x1F at reset holds a flip-mode bit besides mirror and flip; 0x13 selects the readout mode.
const SensorRegisterDefault kDefaults[] = {
    {0x00, 0x29, 0xFF}, {0x03, 0x01, 0}, {0x04, 0xF4, 0}, {0x13, 0x04, 0}, {0x1F, 0x01, 0},
};
const SimSensorSpec kSpec = {Gc0305Model::kAddress, 1, kDefaults, sizeof kDefaults / sizeof kDefaults[0], {0, 0},
                             {0, 0}};
}  // namespace

Gc0305Model::Gc0305Model() : SimSensor(kSpec) {}

uint32_t Gc0305Model::FrameLines() const {
  const uint32_t shortest = 492u + Register(0x02);
  // With 0x02 = 8 the floor is 500 lines, so an exposure of 300 keeps 500 lines and an exposure of
  // 600 gives 601.
  return ExposureLines() < shortest ? shortest : ExposureLines() + 1;
}

SensorPhysics Gc0305Model::Physics() const {
  SensorPhysics p;
  const double pclk = PixelClock();
  p.exposureSeconds = LineSeconds(ExposureLines(), LineClocks(), pclk);
  p.frameSeconds = LineSeconds(FrameLines(), LineClocks(), pclk);
  p.mirrored = (Register(0x1F) & 0x80) != 0;
  p.flipped = (Register(0x1F) & 0x40) != 0;
  return p;
}

}  // namespace sim
