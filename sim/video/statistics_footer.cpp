/*
 * Packs 41 frame measures into the bridge's 56-byte footer, and measures a rendered picture into
 * the window and colour sums among those measures. A value wider than its own bytes keeps its high
 * bits there and sends its low bits to shared bytes 33, 34, 40 to 42 and 55. Those shared bytes
 * are OR-ed together, which relies on Footer{} starting at zero.
 */
#include "sim/video/statistics_footer.h"

#include <algorithm>

namespace sim {
namespace {

uint32_t Keep(uint32_t value, int bits) { return value & ((1u << bits) - 1); }
// Keep truncates while Saturate clamps. For example, Keep(5, 2) is 1, and Saturate(300000, 18) is
// 262143.
uint32_t Saturate(uint64_t value, int bits) { return static_cast<uint32_t>(std::min<uint64_t>(value, (1u << bits) - 1)); }

}  // namespace

Footer PackFooter(const FrameMeasures& m) {
  const uint32_t* v = m.values;
  Footer f{};
  // Bit 2 of byte 0 stays 0, because value 1 goes to bit 1 and value 2 to bit 3.
  f[0] = static_cast<uint8_t>(Keep(v[0], 1) | Keep(v[1], 1) << 1 | Keep(v[2], 1) << 3 | Keep(v[3], 1) << 4 |
                              Keep(v[4], 1) << 5 | Keep(v[5], 2) << 6);
  f[1] = static_cast<uint8_t>(Keep(v[6], 2) | Keep(v[7], 1) << 2 | Keep(v[8], 1) << 3 | Keep(v[9], 1) << 4 |
                              Keep(v[10], 3) << 5);
  f[2] = static_cast<uint8_t>(v[11]);
  f[3] = static_cast<uint8_t>(v[11] >> 8);
  f[4] = static_cast<uint8_t>(v[12]);
  f[5] = static_cast<uint8_t>(v[13]);
  for (int i = 0; i < 3; ++i) {
    // Example: wide 0x1ABC puts 0xD5 in byte 6+i and its low five bits, 0x1C, in bits 4:0 of byte
    // 12+i. The low three bits of `narrow` fill bits 7:5 of that byte.
    const uint32_t wide = Keep(v[14 + i], 13), narrow = Keep(v[17 + i], 11);
    f[6 + i] = static_cast<uint8_t>(wide >> 5);
    f[9 + i] = static_cast<uint8_t>(narrow >> 3);
    f[12 + i] = static_cast<uint8_t>((wide & 0x1F) | (narrow & 0x07) << 5);
  }
  for (int i = 0; i < 9; ++i) {
    const uint32_t sum = Keep(v[20 + i], 18);
    f[15 + 2 * i] = static_cast<uint8_t>(sum >> 10);
    f[16 + 2 * i] = static_cast<uint8_t>(sum >> 2);
    // Sums 0-3 put their low two bits in byte 33 and sums 4-7 in byte 34, at shifts 0, 2, 4 and 6.
    // The ninth sum uses bits 7:6 of byte 55, clear of bits 5:0, which hold the 17-bit sums' low
    // bits.
    const int lowByte = i < 4 ? 33 : i < 8 ? 34 : 55;
    const int lowShift = i < 8 ? 2 * (i % 4) : 6;
    f[lowByte] |= static_cast<uint8_t>((sum & 3) << lowShift);
  }
  for (int i = 0; i < 5; ++i) {
    const uint32_t value = Keep(v[29 + i], 12);
    f[35 + i] = static_cast<uint8_t>(value >> 4);
    // Values 29 and 30 share byte 40, and 31 and 32 share byte 41. Value 33 takes the low nibble
    // of byte 42, leaving the high nibble free for value 34.
    f[40 + i / 2] |= static_cast<uint8_t>((value & 0x0F) << (4 * (i % 2)));
  }
  f[42] |= static_cast<uint8_t>(Keep(v[34], 3) << 4);
  for (int i = 0; i < 6; ++i) {
    const uint32_t sum = Keep(v[35 + i], 17);
    f[43 + 2 * i] = static_cast<uint8_t>(sum >> 9);
    f[44 + 2 * i] = static_cast<uint8_t>(sum >> 1);
    f[55] |= static_cast<uint8_t>((sum & 1) << i);
  }
  return f;
}

void MeasurePicture(const Picture& picture, FrameMeasures* m) {
  uint64_t windows[9] = {};
  uint64_t colour[3] = {}, gated[3] = {};
  uint64_t gatedCount = 0;
  // Each row in its three window columns: x * 3 / width is the column of x.
  int columnStart[4] = {0, picture.width, picture.width, picture.width};
  for (int x = picture.width - 1; x >= 0; --x) {
    const int column = x * 3 / picture.width;
    if (column > 0) columnStart[column] = x;
  }
  // The width check keeps the division defined. Because the columns cover the row end to end, p
  // walks the row contiguously.
  for (int y = 0; y < picture.height && picture.width > 0; ++y) {
    uint64_t* windowRow = &windows[(y * 3 / picture.height) * 3];
    const uint8_t* p = picture.Pixel(0, y);
    for (int column = 0; column < 3; ++column) {
      uint64_t lumaSum = 0;
      for (int x = columnStart[column]; x < columnStart[column + 1]; ++x, p += 3) {
        const uint32_t luma = (77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8;
        lumaSum += luma;
        for (int c = 0; c < 3; ++c) colour[c] += p[c];
        if (luma >= 16 && luma <= 235) {
          for (int c = 0; c < 3; ++c) gated[c] += p[c];
          ++gatedCount;
        }
      }
      windowRow[column] += lumaSum;
    }
  }
  const uint64_t pixels = static_cast<uint64_t>(picture.width) * picture.height;
  // A 214 x 160 window of white gives 34240 * 255 >> 5 = 272850, which saturates at 262143. The
  // colour sums multiply by 512 before dividing: a red mean of 255 gives 130560, which fits in 17
  // bits. With no gated pixels the gated sums are 0.
  for (int i = 0; i < 9; ++i) m->values[kFooterWindowSums + i] = Saturate(windows[i] >> 5, 18);
  for (int c = 0; c < 3; ++c) {
    m->values[kFooterColourSums + c] = pixels ? Saturate(colour[c] * 512 / pixels, 17) : 0;
    m->values[kFooterGatedSums + c] = gatedCount ? Saturate(gated[c] * 512 / gatedCount, 17) : 0;
  }
}

}  // namespace sim
