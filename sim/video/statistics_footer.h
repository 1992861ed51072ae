// The bridge's statistics footer: 56 bytes that follow each frame marker, packing 41 values.
#pragma once
#include <array>
#include <cstdint>

#include "sim/video/scene.h"

namespace sim {

using Footer = std::array<uint8_t, 56>;

// The 41 values the bridge packs, by their index in the footer's layout. Each is kept to its
// width when packed: 0-4, 7-9 one bit; 5, 6 two bits; 10, 34 three bits; 11 16 bits; 12, 13
// 8 bits; 14-16 13 bits; 17-19 11 bits; 20-28 18 bits; 29-33 12 bits; 35-40 17 bits.
struct FrameMeasures {
  uint32_t values[41] = {};
};

enum FooterValue : int {
  kFooterUncompressed = 0,
  kFooterBank = 1,
  kFooterOversized = 2,
  kFooterSizeExcess = 10,
  kFooterSequence = 11,
  kFooterWindowSums = 20,    // nine, raster order
  kFooterColourSums = 35,    // red, green, blue
  kFooterGatedSums = 38,     // red, green, blue
};

Footer PackFooter(const FrameMeasures& measures);

// The exposure-window and colour sums of a rendered picture: each window sum is the window's
// luma total divided by 32 (3 x 3 windows), each colour sum the mean times 512; the gated sums
// count only pixels whose luma lies in 16..235. Every sum saturates at its width.
void MeasurePicture(const Picture& picture, FrameMeasures* measures);

}  // namespace sim
