// The OV7630 image sensor on the bridge's I2C bus: device 0x21, 129 eight-bit registers, ids
// 0x76 0x31 in 0x0A/0x0B and 0x7F 0xA2 in 0x1C/0x1D; register 0x12 bit 7 resets the chip,
// register 0x76 bit 5 holds it in standby.
#pragma once
#include "sim/sensors/sensor_model.h"

namespace sim {

class Ov7630Model : public SimSensor {
 public:
  static constexpr uint8_t kAddress = 0x21;
  Ov7630Model();

  double PixelClock() const;      // the sensor clock over 2 (prescaler 0x11 bits 5:0 + 1)
  uint32_t LineClocks() const;    // 764 plus the dummy pixels of 0x2A bits 6:5 and 0x2B
  uint32_t FrameLines() const;    // 525, or 262 in half-size mode (0x14 bit 5)
  uint32_t ExposureLines() const; // 4 lines a step of 0x10, at most the frame
  SensorPhysics Physics() const override;
};

}  // namespace sim
