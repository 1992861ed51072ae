// The S5K53BEB image sensor on the bridge's I2C bus: device 0x2D, 256 eight-bit registers. With
// register 0xEC at 0 the ids 0xA8 0x87 read from 0xB0/0xB1; in operation 0xEC holds 5. The line
// is 643 + the horizontal blanking of 0x19 (bits 3:0) : 0x1A pixel clocks, the frame 508 + the
// vertical blanking of 0x14 (bits 4:0) : 0x15 lines; the pixel clock is the sensor clock over
// 2^n, n in 0x01 bits 5:4. The exposure of 0x0D (bits 4:0) : 0x0E lines integrates within one
// frame, so a frame shorter than the exposure cuts it. Gain 128 / (128 - code) of 0x1C.
#pragma once
#include "sim/sensors/sensor_model.h"

namespace sim {

class S5k53bebModel : public SimSensor {
 public:
  static constexpr uint8_t kAddress = 0x2D;
  static constexpr uint8_t kPageRegister = 0xEC;
  S5k53bebModel();

  double PixelClock() const { return SensorClockHz() / (1 << ((Register(0x01) >> 4) & 3)); }
  uint32_t LineClocks() const { return 643u + ((Register(0x19) & 0x0F) << 8 | Register(0x1A)); }
  uint32_t FrameLines() const { return 508u + ((Register(0x14) & 0x1F) << 8 | Register(0x15)); }
  uint32_t ExposureLines() const { return (Register(0x0D) & 0x1F) << 8 | Register(0x0E); }
  // The lines the pixels integrate: the exposure, at most the frame.
  uint32_t IntegratedLines() const { return ExposureLines() < FrameLines() ? ExposureLines() : FrameLines(); }
  double Gain() const { return 128.0 / (128 - (Register(0x1C) & 0x7F)); }
  // Writes that reached a register other than 0x03 and 0x7B while 0xEC was not 5.
  int OffPageWrites() const { return offPageWrites_; }
  SensorPhysics Physics() const override;

 protected:
  void OnWrite(uint8_t reg, uint16_t value) override;
  uint16_t OnRead(uint8_t reg) override;

 private:
  int offPageWrites_ = 0;
};

}  // namespace sim
