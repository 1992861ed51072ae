// The HV7131R image sensor as the bridge's I2C bus sees it: device 0x11, 68 eight-bit
// registers, identification 0x02 in register 0x00; exposure in pixel clocks of the clock the
// bridge feeds it, divided by 2 to the power (register 0x01 bits 6:4) + 1.
#pragma once
#include <stdint.h>

#include "sim/sensors/sensor_model.h"

namespace sim {

// Pixel clocks of one HV7131 frame: (hb + 642) x (vb + 484) plus any extension; an exposure at
// least that long stretches the frame to (hb + 642) x vb + exposure.
uint64_t Hv7131FrameClocks(uint64_t hb, uint64_t vb, uint64_t extension, uint64_t exposure);

class Hv7131rModel : public SimSensor {
 public:
  static constexpr uint8_t kAddress = 0x11;
  static constexpr uint8_t kChipId = 0x02;

  Hv7131rModel();

  void Reset() override;
  // Exposure time and frame time in seconds of the pixel clock, global gain 0.5 + code / 16,
  // colour gains 0.5 + code / 32.
  SensorPhysics Physics() const override;
  // The clock the bridge feeds the sensor (24 MHz until the bridge says otherwise).
  void SetInputClock(double hz) { SetSensorClock([hz] { return static_cast<uint32_t>(hz); }); }

  bool Mirrored() const { return (Register(0x01) & 0x02) != 0; }
  bool Flipped() const { return (Register(0x01) & 0x01) != 0; }
  bool Standby() const { return (Register(0x02) & 0x08) != 0; }
  uint32_t Exposure() const;         // pixel clocks, registers 0x25-0x27
  uint8_t GlobalGainCode() const { return static_cast<uint8_t>(Register(0x30)); }
  uint32_t HorizontalBlanking() const { return Register(0x20) * 256u + Register(0x21); }
  uint32_t VerticalBlanking() const { return Register(0x22) * 256u + Register(0x23); }
  // Pixel clocks of one frame: (hb + 642) x (vb + 484), plus 4 hb + 2048 with the frame
  // extension (register 0x01 bit 3); a longer exposure stretches the frame.
  uint64_t FrameClocks() const;
  // Pixel-clock divider exponent, register 0x01 bits 6:4.
  int ClockDividerExponent() const { return (Register(0x01) >> 4) & 7; }
  double PixelClockHz() const { return SensorClockHz() / static_cast<double>(2u << ClockDividerExponent()); }

 private:
};

}  // namespace sim
