/*
 * Maps the S5K53BEB's registers to SensorPhysics and tracks access against 0xEC. The spec names no
 * page register, so 0xEC is stored like any other register and only these overrides act on it.
 */
#include "sim/sensors/s5k53beb.h"

#include "sim/sensors/ov76xx_codes.h"

namespace sim {

namespace {
// A 12 MHz pixel clock, the shortest blanking, 256 lines of exposure; 0x06 and 0x08 hold bits
// besides the window's.
const SensorRegisterDefault kDefaults[] = {
    {0x01, 0x10, 0}, {0x06, 0x40, 0}, {0x08, 0x50, 0}, {0x0D, 0x01, 0}, {0x15, 13, 0}, {0x1A, 135, 0},
};
const SimSensorSpec kSpec = {S5k53bebModel::kAddress, 1, kDefaults, sizeof kDefaults / sizeof kDefaults[0],
                             {0, 0}, {0, 0}};
}  // namespace

S5k53bebModel::S5k53bebModel() : SimSensor(kSpec) {}

void S5k53bebModel::OnWrite(uint8_t reg, uint16_t value) {
  // The page is read before the write, so each write is judged by the 0xEC value in force when it
  // arrived.
  const bool operating = Register(kPageRegister) == 5;
  SimSensor::OnWrite(reg, value);
  if (reg != kPageRegister && reg != 0x03 && reg != 0x7B && !operating) ++offPageWrites_;
}

uint16_t S5k53bebModel::OnRead(uint8_t reg) {
  // On page 0 the ids come back whatever the registers hold, and 0xEC resets to 0, so they read
  // right after a reset.
  if (Register(kPageRegister) == 0 && reg == 0xB0) return 0xA8;
  if (Register(kPageRegister) == 0 && reg == 0xB1) return 0x87;
  return SimSensor::OnRead(reg);
}

SensorPhysics S5k53bebModel::Physics() const {
  SensorPhysics p;
  const double pclk = PixelClock();
  p.exposureSeconds = LineSeconds(IntegratedLines(), LineClocks(), pclk);
  p.frameSeconds = LineSeconds(FrameLines(), LineClocks(), pclk);
  // For example, 0x1C = 64 gives 128 / 64 = 2.0, and 127 gives 128.
  p.analogGain = Gain();
  return p;
}

}  // namespace sim
