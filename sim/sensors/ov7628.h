// The OV7628 image sensor on the bridge's I2C bus: device 0x21, 72 eight-bit registers, ids
// 0x76 0x28 in 0x0A/0x0B; register 0x12 bit 7 resets the chip. It has no standby bits (its
// power-off holds the reset) and is built in one orientation.
#pragma once
#include "sim/sensors/sensor_model.h"

namespace sim {

class Ov7628Model : public SimSensor {
 public:
  static constexpr uint8_t kAddress = 0x21;
  Ov7628Model();

  // The sensor clock over 2, or over 2 (prescaler 0x11 bits 5:0 + 1) while 0x11 bit 6 is clear.
  double PixelClock() const;
  uint32_t LineClocks() const;      // 784 plus the dummy pixels of 0x2B
  uint32_t IntegrationLimit() const;  // 510 plus 0x2B
  uint32_t FrameLines() const;      // the limit plus the dummy lines of 0x2E/0x2D
  // 8 lines a step of 0x10 plus 0x04 bits 2:0; with 0x10 at the limit the integration goes on
  // through the dummy lines.
  uint32_t ExposureLines() const;
  SensorPhysics Physics() const override;
};

}  // namespace sim
