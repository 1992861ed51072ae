// The OV7670 image sensor on the bridge's I2C bus: device 0x21, 202 eight-bit registers, ids
// 0x76 0x73 in 0x0A/0x0B and 0x7F 0xA2 in 0x1C/0x1D; register 0x12 bit 7 resets the chip. It
// has no standby bits (the bridge's power lines switch it). The OV7660 is the same design.
#pragma once
#include "sim/sensors/sensor_model.h"

namespace sim {

class Ov7670Model : public SimSensor {
 public:
  static constexpr uint8_t kAddress = 0x21;
  Ov7670Model();

  // The sensor clock over 2, or over 2 (prescaler 0x11 bits 5:0 + 1) while 0x11 bit 6 is clear.
  double PixelClock() const;
  uint32_t LineClocks() const;      // 784 plus the dummy pixels of 0x2A bits 6:4 and 0x2B
  uint32_t BaseFrameLines() const;  // 510 plus the dummy lines of 0x93/0x92
  uint32_t FrameLines() const;      // the base plus the extra exposure lines of 0x2E/0x2D
  // In-frame integration (0x10 bits 9:2, 0x04 bits 1:0, at most the base frame and 1021
  // lines) plus the extra exposure lines.
  uint32_t ExposureLines() const;
  SensorPhysics Physics() const override;
};

}  // namespace sim
