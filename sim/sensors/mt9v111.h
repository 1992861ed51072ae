// The MT9V111 image sensor on the bridge's I2C bus: device 0x5C, sixteen-bit registers sent high
// byte first, register 0x01 selecting page 4 (the sensor core, selected at reset) or page 1,
// chip version 0x823A in register 0x36 of every page, a soft reset in bit 0 of 0x0D. The core
// page times the frame: a line is width (0x04) + horizontal blanking (0x05) + 114 pixel clocks,
// a frame is vertical blanking (0x06) + 489 lines or the exposure (0x09) + 1, whichever is longer,
// at a pixel clock of half the sensor clock; 0x2B to 0x2E hold the green, blue, red and green gain
// codes.
#pragma once
#include "sim/sensors/sensor_model.h"

namespace sim {

class Mt9v111Model : public SimSensor {
 public:
  static constexpr uint8_t kAddress = 0x5C;
  static constexpr int kCorePage = 4;
  Mt9v111Model();

  uint16_t Core(uint8_t reg) const { return PageRegister(kCorePage, reg); }
  double PixelClock() const { return SensorClockHz() / 2; }
  uint32_t LineClocks() const { return Core(0x04) + Core(0x05) + 114u; }
  uint32_t ExposureLines() const { return Core(0x09) & 0x0FFF; }
  uint32_t FrameLines() const;
  // The gain a code of registers 0x2B to 0x2E gives.
  static double GainOfCode(uint16_t code);
  SensorPhysics Physics() const override;
};

}  // namespace sim
