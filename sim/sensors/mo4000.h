// The MO4000 image sensor on the bridge's I2C bus: device 0x21, 19 eight-bit registers, chip ids
// 0x40 0x00 in 0x0A/0x0B, standby in 0x06 bit 4. Frames of 768 pixel clocks by 512 lines, or by
// the exposure when it is longer; the pixel clock is the sensor clock over 2 (code + 1), the
// code in 0x11 bits 2:0.
#pragma once
#include "sim/sensors/sensor_model.h"

namespace sim {

class Mo4000Model : public SimSensor {
 public:
  static constexpr uint8_t kAddress = 0x21;
  Mo4000Model();

  double PixelClock() const { return SensorClockHz() / ((Register(0x11) & 7) * 2 + 2); }
  // 0x10 bits 3:0 hold bits 13:10, 0x0F bits 9:2 and 0x10 bits 5:4 bits 1:0.
  uint32_t ExposureLines() const {
    return (Register(0x10) & 0x0F) * 1024u + Register(0x0F) * 4u + ((Register(0x10) >> 4) & 3);
  }
  uint32_t FrameLines() const { return ExposureLines() > 512 ? ExposureLines() : 512; }
  double Gain() const { return 1.0 + (Register(0x00) & 0x7F) / 32.0; }
  SensorPhysics Physics() const override;
};

}  // namespace sim
