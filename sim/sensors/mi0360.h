// The MI0360 image sensor on the bridge's I2C bus: device 0x5D, 101 sixteen-bit registers, its
// version in register 0x00; powered while register 0x07 bit 1 is set, reset by register 0x0D
// bit 0. Exposure in lines (0x09) of (width + horizontal blanking + 1 + 107, 113 or 121) pixel
// clocks, the pixel clock the bridge's sensor clock divided by (0x0A + 2); colour gains in the
// codes of 0x2B to 0x2E (green, blue, red, green).
#pragma once
#include <stdint.h>

#include "sim/sensors/sensor_model.h"

namespace sim {

class Mi0360Model : public SimSensor {
 public:
  static constexpr uint8_t kAddress = 0x5D;
  static constexpr uint16_t kVersion = 0x8243;   // MI0360
  static constexpr uint16_t kVersionB = 0x8232;  // MI0360B

  explicit Mi0360Model(uint16_t version = kVersion);

  double PixelClockHz() const { return SensorClockHz() / ((Register(0x0A) & 0x1F) + 2.0); }
  uint32_t ExposureLines() const { return Register(0x09) & 0xFFF; }
  uint32_t HorizontalBlanking() const { return Register(0x05) & 0x3FF; }
  uint32_t VerticalBlanking() const { return Register(0x06) & 0xFFF; }
  // Pixel clocks of one line, and lines of one frame: vertical blanking + 483, or exposure + 1
  // when the exposure is longer.
  uint32_t LineClocks() const;
  uint32_t FrameLines() const;
  // The gain a colour-register code gives.
  static double CodeGain(uint16_t code);
  SensorPhysics Physics() const override;
};

}  // namespace sim
