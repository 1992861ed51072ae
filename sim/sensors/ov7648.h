// The OV7648 image sensor on the bridge's I2C bus: device 0x21, 129 eight-bit registers, ids
// 0x76 0x48 in 0x0A/0x0B and 0x7F 0xA2 in 0x1C/0x1D; register 0x12 bit 7 resets the chip,
// register 0x76 bit 5 holds it in standby.
#pragma once
#include "sim/sensors/sensor_model.h"

namespace sim {

class Ov7648Model : public SimSensor {
 public:
  static constexpr uint8_t kAddress = 0x21;
  Ov7648Model();

  // Pixel clock: the sensor clock over 2 (prescaler 0x11 bits 5:0 + 1).
  double PixelClock() const;
  // 764 pixel clocks plus the dummy pixels of 0x2A bits 6:5 and 0x2B.
  uint32_t LineClocks() const;
  // 525 lines (262 in half-size mode, 0x14 bit 5) plus the dummy lines of 0x1E/0x16.
  uint32_t FrameLines() const;
  // Integration lines of 0x10 (bits 9:2) and 0x76 bits 1:0; a frame-long integration goes on
  // through the dummy lines.
  uint32_t ExposureLines() const;
  SensorPhysics Physics() const override;
};

}  // namespace sim
