// The bridge's JPEG engine: a 640x480 picture becomes one baseline scan (Y 2x1, Cb and Cr 1x1,
// 16x8 MCUs, the standard Huffman tables, no restart markers) with no headers, ending in FF D9.
#pragma once
#include <cstdint>
#include <vector>

#include "sim/video/scene.h"

namespace sim {

// One quantisation-table bank as the bridge holds it: 64 bytes each, in zig-zag order.
struct QuantTables {
  uint8_t luma[64];
  uint8_t chroma[64];
};

// Natural (row-major) position of each zig-zag index.
extern const uint8_t kZigZagToNatural[64];

// The tables of a quality level (0 to 29): the standard tables at quality 90 (the example
// tables of the JPEG standard, a fifth of their size) times 1.1 to the power of the level,
// limited to 1 to 255.
QuantTables LevelQuantTables(int level);
// The tables the bridge starts with until they are programmed: those of quality level 7.
QuantTables PowerOnQuantTables();

// A whole JPEG file of the picture with these tables, as a reference encoder makes it.
std::vector<uint8_t> EncodeJpegFile(const Picture& picture, const QuantTables& tables);
// The entropy-coded scan of a JPEG file: everything after the SOS segment, FF D9 included.
// Empty when the file has no scan.
std::vector<uint8_t> ScanOf(const std::vector<uint8_t>& jpegFile);
// What the bridge sends for a picture: ScanOf(EncodeJpegFile(...)).
std::vector<uint8_t> EncodeScan(const Picture& picture, const QuantTables& tables);

}  // namespace sim
