// The PO1030xC image sensor on the bridge's I2C bus: device 0x6E, 118 eight-bit registers, ids
// 0x10 0x30 in 0x00/0x01. The line length is 0x04:0x05 pixel clocks, the frame 0x06:0x07 lines
// (longer when the exposure is), the exposure 0x1A:0x1B lines plus 0x1C bits 7:2 sixty-fourths;
// the pixel clock is the sensor clock over the divisor of the code in 0x1D bits 2:0.
#pragma once
#include "sim/sensors/sensor_model.h"

namespace sim {

class Po1030xcModel : public SimSensor {
 public:
  static constexpr uint8_t kAddress = 0x6E;
  Po1030xcModel();

  double PixelClock() const;
  uint32_t LineClocks() const;
  double ExposureLines() const;
  uint32_t FrameLines() const;
  // The gain code of 0x15 as a multiplier: code 3 is unity, code 20 twice that.
  static double GainOfCode(uint16_t code) { return (code + 14) / 17.0; }
  SensorPhysics Physics() const override;
};

}  // namespace sim
