// Bridge fields the tests look at, by their number in the bridge's register map.
#pragma once

namespace bridge_field {
enum : unsigned short {
  kCaptureEnable = 3,    // 0x01 bit 2
  kClock48MHz = 7,       // 0x01 bit 6: the sensor clock's 48 MHz select
  kRedGain = 17,         // 0x05
  kBlueGain = 18,        // 0x06
  kGreenGain = 19,       // 0x07
  kI2cDevice = 26,       // 0x09: the I2C device address
  kWindowX = 47,         // 0x12
  kWindowY = 48,         // 0x13
  kRegister14 = 49,      // 0x14
  kWindowWidth16 = 50,   // 0x15
  kWindowHeight16 = 51,  // 0x16
  kClockDivider = 52,    // 0x17 bits 4:0: the sensor clock divider
  kScaleMode = 60,       // 0x18 bits 5:4
  kRegister9A = 175,     // 0x9A bits 4:0
};
}  // namespace bridge_field
