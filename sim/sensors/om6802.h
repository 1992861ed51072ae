// The OM6802 image sensor on the bridge's I2C bus: device 0x34, 256 write-only eight-bit
// registers (a read is not acknowledged). The exposure is 0x72 bits 3:0 and 0x71 in lines of 800
// sensor clocks, the gain code 0x69 bits 3:0 and 0x68 in 128ths; the frame is kFrameLines lines,
// longer when the exposure is.
#pragma once
#include "sim/sensors/sensor_model.h"

namespace sim {

class Om6802Model : public SimSensor {
 public:
  static constexpr uint8_t kAddress = 0x34;
  static constexpr uint32_t kLineClocks = 800;
  static constexpr uint32_t kFrameLines = 500;
  Om6802Model();

  bool Read(uint8_t address, uint8_t* bytes, size_t count) override { return false; }
  uint32_t ExposureLines() const { return (Register(0x72) & 0x0F) << 8 | Register(0x71); }
  uint32_t GainCode() const { return (Register(0x69) & 0x0F) << 8 | Register(0x68); }
  uint32_t FrameLines() const { return ExposureLines() > kFrameLines ? ExposureLines() : kFrameLines; }
  SensorPhysics Physics() const override;
};

}  // namespace sim
