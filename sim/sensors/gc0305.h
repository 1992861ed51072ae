// The GC0305 image sensor on the bridge's I2C bus: device 0x18, 256 eight-bit registers, chip id
// 0x29 in 0x00. A line is 844 + the dummy pixels of 0x01 pixel clocks, a frame 492 + the dummy
// lines of 0x02 lines or the exposure (0x03:0x04, 12 bits) + 1, whichever is longer, at a pixel
// clock of half the sensor clock. 0x1F bit 7 mirrors, bit 6 flips. The chip has no colour gains
// of its own.
#pragma once
#include "sim/sensors/sensor_model.h"

namespace sim {

class Gc0305Model : public SimSensor {
 public:
  static constexpr uint8_t kAddress = 0x18;
  Gc0305Model();

  double PixelClock() const { return SensorClockHz() / 2; }
  uint32_t LineClocks() const { return 844u + Register(0x01); }
  uint32_t ExposureLines() const { return ((Register(0x03) << 8) | Register(0x04)) & 0x0FFF; }
  uint32_t FrameLines() const;
  SensorPhysics Physics() const override;
};

}  // namespace sim
