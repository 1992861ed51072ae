// The PO2030N image sensor on the bridge's I2C bus: device 0x6E, 215 eight-bit registers, ids
// 0x20 0x30 in 0x00/0x01. The line is 0x04:0x05 + 1 pixel clocks, the frame 0x06:0x07 + 1 lines
// (longer when the exposure is), the exposure 0x1A:0x1B lines; the pixel clock is the sensor
// clock over 2 (code + 1), the code in 0x1D bits 6:4. The gain code of 0x15 doubles every
// sixteen steps from 4 (unity) to 68 (16x); the colour codes of 0x16 to 0x19 (red, green, blue,
// green) are sixty-fourths, 255 standing for 4.0.
#pragma once
#include "sim/sensors/sensor_model.h"

namespace sim {

class Po2030nModel : public SimSensor {
 public:
  static constexpr uint8_t kAddress = 0x6E;
  Po2030nModel();

  double PixelClock() const { return SensorClockHz() / (((Register(0x1D) >> 4) & 7) * 2 + 2); }
  uint32_t LineClocks() const { return (Register(0x04) << 8 | Register(0x05)) + 1u; }
  uint32_t ExposureLines() const { return Register(0x1A) << 8 | Register(0x1B); }
  uint32_t FrameLines() const;
  static double GainOfCode(uint16_t code);
  static double ColorGainOfCode(uint16_t code) { return code == 255 ? 4.0 : code / 64.0; }
  SensorPhysics Physics() const override;
};

}  // namespace sim
