/*
 * Maps the PAS202's registers to SensorPhysics. Timing and gains read the latched copies through
 * Effective, so writes to 0x03 to 0x10 change the physics only after the 0x11 strobe.
 */
#include "sim/sensors/pas202.h"

#include "sim/sensors/ov76xx_codes.h"

namespace sim {

namespace {
// Divider 4, a line of 772 clocks and a frame of 489 lines at reset.
const SensorRegisterDefault kDefaults[] = {
    {0x00, 0x01, 0xFF}, {0x01, 0x70, 0xFF}, {0x02, 0x04, 0}, {0x03, 0x40, 0}, {0x04, 0x07, 0}, {0x05, 0x28, 0},
    {0x0E, 0x00, 0},    {0x0F, 0x40, 0},
};
const SimSensorSpec kSpec = {Pas202Model::kAddress, 1, kDefaults, sizeof kDefaults / sizeof kDefaults[0],
                             {0, 0}, {0, 0}};
}  // namespace

Pas202Model::Pas202Model() : SimSensor(kSpec) {
  // SetLatch seeds the effective copies from the reset values just loaded, and a later Reset
  // restores them to reset values.
  SetLatch({0x11, 0x01}, {0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10});
}

double Pas202Model::PixelClock() const {
  const uint16_t divider = Register(0x02) & 0x3F;
  // With the default divider of 4, a 24 MHz clock gives 6 MHz.
  return SensorClockHz() / (divider ? divider : 1);
}

SensorPhysics Pas202Model::Physics() const {
  SensorPhysics p;
  const double pclk = PixelClock();
  p.exposureSeconds = LineSeconds(ExposureLines(), LineClocks(), pclk);
  p.frameSeconds = LineSeconds(FrameLines(), LineClocks(), pclk);
  p.analogGain = GlobalGain();
  p.blueGain = ChannelGain(0x07);
  p.greenGain = ChannelGain(0x08);
  p.redGain = ChannelGain(0x09);
  return p;
}

}  // namespace sim
