// What every simulated image sensor has in common: a register file on the bridge's I2C bus with
// reset defaults, read-only bits and chip ids, soft reset and standby, and what its registers
// mean physically. The video source renders the scene through SensorPhysics, so a control loop
// sees the picture its register writes would give on a real chip.
#pragma once
#include <stdint.h>

#include "sim/bridge/i2c.h"

namespace sim {

// The physical state a sensor's registers describe at this moment.
struct SensorPhysics {
  double exposureSeconds = 0.01;  // integration time of one frame
  double analogGain = 1.0;        // global gain, 1.0 = unity
  double redGain = 1.0;           // colour-channel gains on top of the global gain
  double greenGain = 1.0;
  double blueGain = 1.0;
  double frameSeconds = 1.0 / 30; // time from one frame start to the next
  bool mirrored = false;
  bool flipped = false;
  bool standby = false;
};

// One register's reset value and the bits a write cannot change.
struct SensorRegisterDefault {
  uint8_t reg;
  uint16_t value;
  uint16_t readOnlyMask;  // 0xFFFF: a chip-id register
};


class SimSensor : public I2cRegisterDevice {
 public:
  SimSensor(uint8_t address, int bytesPerRegister) : I2cRegisterDevice(address, bytesPerRegister) {}

  // Registers at their reset values (the chip after power-on or a soft reset).
  virtual void Reset() = 0;
  // Exposure, gains, timing and orientation as the registers set them now.
  virtual SensorPhysics Physics() const = 0;
};

}  // namespace sim
