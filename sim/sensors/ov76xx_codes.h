// What the OV76xx chips' gain registers mean, as the chips apply them.
#pragma once
#include <stdint.h>

namespace sim {

// The OV7648 and OV7630 gain register (bits 5:0): a sixteenth fraction times 1, 2 or 4.
inline double ThreeRangeGain(uint16_t code) {
  const double range = (code & 0x30) == 0x30 ? 4.0 : ((code & 0x30) == 0x10 ? 2.0 : 1.0);
  return (1.0 + (code & 0x0F) / 16.0) * range;
}

// The OV7628, OV7670 and OV7660 gain register: a sixteenth fraction times the power of two the
// high bits set (0x10: 2, 0x30: 4, 0x70: 8, 0xF0: 16).
inline double FiveRangeGain(uint16_t code) {
  double range = 1.0;
  for (int bit = 4; bit < 8 && (code & (1 << bit)); ++bit) range *= 2;
  return (1.0 + (code & 0x0F) / 16.0) * range;
}

// Seconds of `lines` lines of `lineClocks` pixel clocks.
inline double LineSeconds(double lines, double lineClocks, double pixelClock) {
  return pixelClock > 0 ? lines * lineClocks / pixelClock : 0.0;
}

}  // namespace sim
