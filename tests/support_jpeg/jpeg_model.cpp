/*
 * Decodes the entropy-coded scan of a camera frame bit by bit, as a model to compare a decoder
 * against. The constructor builds two-level lookup tables from the Annex K Huffman tables, along
 * with the zig-zag order and the AAN scale factors. SetTables must then turn a pair of zig-zag
 * quantisation tables into scaled dequantisers before Decode runs. Decode walks every 16x8 MCU
 * through ReadBits and DecodeSymbol and keeps coefficients only for MCUs inside the crop. It runs
 * those through the fixed-point inverse transform into a planar buffer: Y, then Cb and Cr, each
 * half width and half height.
 */
#include "tests/support_jpeg/jpeg_model.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace jpegtest {
namespace {

// ITU-T T.81 Annex K: code counts for lengths 1..16, then the symbols in code order.
const uint8_t kDcLumaCounts[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const uint8_t kDcChromaCounts[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const uint8_t kDcSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uint8_t kAcLumaCounts[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 125};
const uint8_t kAcLumaSymbols[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
    0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
    0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
    0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
    0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
const uint8_t kAcChromaCounts[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 119};
const uint8_t kAcChromaSymbols[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
    0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
    0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
    0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
    0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
    0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
    0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Turns an s-bit magnitude into its signed value: with s = 3, v = 2 is below 4 and gives 2 - 8 + 1
// = -5, while v = 5 stays 5.
int Extend(int v, int s) { return v < (1 << (s - 1)) ? v - (1 << s) + 1 : v; }

// Pass 1 products: the term shifted right by 2, times a constant of 4096 scale, then >> 16.
int64_t Row(int64_t x, int64_t k) { return ((x >> 2) * k) >> 16; }
// Pass 2 products: times a constant of 65536 scale, then >> 16.
int64_t Column(int64_t x, int64_t k) { return (x * k) >> 16; }

// One 1-D transform of the AAN form. In pass 1 every sum that is not multiplied is scaled
// by 1/64 (shift 6); in pass 2 it is used as it stands.
void Aan(const int64_t in[8], int64_t out[8], bool first) {
  auto plain = [first](int64_t sum) { return first ? sum >> 6 : sum; };
  auto mul = [first](int64_t x, int which) {
    static const int64_t kRowK[3] = {7568, 3135, 5793};
    static const int64_t kColumnK[3] = {121095, 50159, 92682};
    return first ? Row(x, kRowK[which]) : Column(x, kColumnK[which]);
  };
  enum { kCos, kSin, kSqrt2 };
  // Even part.
  int64_t t10 = plain(in[0] + in[4]);
  int64_t t11 = plain(in[0] - in[4]);
  int64_t t13 = plain(in[2] + in[6]);
  int64_t t12 = mul(in[2] - in[6], kSqrt2) - t13;
  int64_t e0 = t10 + t13, e3 = t10 - t13, e1 = t11 + t12, e2 = t11 - t12;
  // Odd part, with the rotation by pi/8 written with its two constants: -(C z10 + S z12) and
  // C z12 - S z10, each product rounded on its own.
  int64_t z13 = in[5] + in[3], z10 = in[5] - in[3];
  int64_t z11 = in[1] + in[7], z12 = in[1] - in[7];
  int64_t o7 = plain(z11 + z13);
  int64_t o11 = mul(z11 - z13, kSqrt2);
  int64_t o10 = -(mul(z10, kCos) + mul(z12, kSin));
  int64_t o12 = mul(z12, kCos) - mul(z10, kSin);
  int64_t o6 = o12 - o7;
  int64_t o5 = o11 - o6;
  int64_t o4 = o10 + o5;
  out[0] = e0 + o7;
  out[7] = e0 - o7;
  out[1] = e1 + o6;
  out[6] = e1 - o6;
  out[2] = e2 + o5;
  out[5] = e2 - o5;
  out[4] = e3 + o4;
  out[3] = e3 - o4;
}

// The input is 8 times the sample less the 128 offset: x = 0 gives 1028 >> 3 = 128, -1024 gives 0
// and 1016 gives 255, the ends of the unclamped range.
uint8_t Sample(int64_t x) {
  if (x < -1024) return 0;
  if (x > 1016) return 255;
  return uint8_t((x + 1028) >> 3);
}

// The 8x8 inverse transform of a block (natural order) with its dequantisation; rows of the
// result in `rows` (all eight for luma, 0, 2, 5 and 7 for chroma).
void Transform(const int16_t* block, const int* dq, bool chroma, uint8_t* dst, size_t pitch) {
  // Pass 1 turns each row of dequantised coefficients into ws at 1/64 scale; pass 2 transforms
  // each column of ws.
  int64_t ws[64];
  for (int r = 0; r < 8; ++r) {
    int64_t in[8];
    bool acZero = true;
    for (int c = 0; c < 8; ++c) {
      in[c] = int64_t(block[r * 8 + c]) * dq[r * 8 + c];
      if (c && block[r * 8 + c]) acZero = false;
    }
    // A row whose AC coefficients are all zero gives in[0] >> 6 at every position, the same value
    // Aan computes for a lone DC term, without the multiplications.
    if (acZero) {
      for (int c = 0; c < 8; ++c) ws[r * 8 + c] = in[0] >> 6;
    } else {
      Aan(in, &ws[r * 8], true);
    }
  }
  int64_t out[64];
  for (int c = 0; c < 8; ++c) {
    int64_t in[8], o[8];
    bool acZero = true;
    for (int r = 0; r < 8; ++r) {
      in[r] = ws[r * 8 + c];
      if (r && in[r]) acZero = false;
    }
    // The same shortcut for columns; pass 2 does not scale, so in[0] is copied.
    if (acZero) {
      for (int r = 0; r < 8; ++r) o[r] = in[0];
    } else {
      Aan(in, o, false);
    }
    for (int r = 0; r < 8; ++r) out[r * 8 + c] = o[r];
  }
  // Keeping rows 0, 2, 5 and 7 halves a chroma block to four lines, matching the half-height
  // chroma planes Decode writes.
  static const int kChromaRows[4] = {0, 2, 5, 7};
  const int rows = chroma ? 4 : 8;
  for (int i = 0; i < rows; ++i) {
    int r = chroma ? kChromaRows[i] : i;
    for (int c = 0; c < 8; ++c) dst[i * pitch + c] = Sample(out[r * 8 + c]);
  }
}

}  // namespace

// Assigns canonical codes: code rises by one per symbol and doubles at each new length. A code of
// up to 8 bits fills every first-level entry it prefixes; length 2, code 01, fills 0x40..0x7F.
// Longer codes start at the entry of their top 8 bits and descend one bit at a time through pairs
// in second. An entry holds (length << 8) | symbol for a leaf, 0 when empty, and -(base + 1) for a
// pair at base, so any negative value is a link.
JpegModel::Huffman JpegModel::Build(const uint8_t* counts, const uint8_t* symbols) {
  Huffman h;
  std::memset(&h, 0, sizeof(h));
  int next = 0;  // next free pair of the second level
  int code = 0, index = 0;
  for (int len = 1; len <= 16; ++len) {
    for (int i = 0; i < counts[len - 1]; ++i, ++code, ++index) {
      const int32_t leaf = (len << 8) | symbols[index];
      if (len <= 8) {
        for (int e = code << (8 - len); e < (code + 1) << (8 - len); ++e) h.first[e] = leaf;
        continue;
      }
      int32_t* slot = &h.first[code >> (len - 8)];
      for (int bit = 9; bit <= len; ++bit) {
        if (*slot == 0) {
          // second has 512 entries, room for 256 pairs; a table needing more aborts.
          if (next + 2 > 512) std::abort();
          *slot = -(next + 1);
          next += 2;
        }
        slot = &h.second[-*slot - 1 + ((code >> (len - bit)) & 1)];
      }
      *slot = leaf;
    }
    code <<= 1;
  }
  return h;
}

// huffman_ is ordered DC luma, DC chroma, AC luma, AC chroma, the order Decode selects with chroma
// ? 1 : 0 and chroma ? 3 : 2.
JpegModel::JpegModel() {
  huffman_[0] = Build(kDcLumaCounts, kDcSymbols);
  huffman_[1] = Build(kDcChromaCounts, kDcSymbols);
  huffman_[2] = Build(kAcLumaCounts, kAcLumaSymbols);
  huffman_[3] = Build(kAcChromaCounts, kAcChromaSymbols);
  // Zig-zag: the anti-diagonals in turn, odd ones walked downwards, even ones upwards.
  int k = 0;
  for (int s = 0; s < 15; ++s)
    for (int i = 0; i <= s; ++i) {
      // s = 1 gives (0,1) then (1,0), so zigzag_[1] = 1 and zigzag_[2] = 8; on diagonals past s =
      // 7, the bounds check skips cells outside the block, leaving exactly 64 entries.
      int row = s % 2 ? i : s - i, col = s - row;
      if (row < 8 && col < 8) zigzag_[k++] = row * 8 + col;
    }
  const double pi = 3.141592653589793;
  auto c = [pi](int k) { return k ? std::cos(k * pi / 16) * 0.5 : std::sqrt(2.0) * 0.25; };
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v) scale_[u * 8 + v] = c(u) * c(v);
  // Until SetTables is called, every dequantiser is zero, so every block decodes flat to 128.
  std::memset(dequant_, 0, sizeof(dequant_));
}

void JpegModel::SetTables(const uint8_t* lumaZigZag, const uint8_t* chromaZigZag) {
  const uint8_t* tables[2] = {lumaZigZag, chromaZigZag};
  for (int t = 0; t < 2; ++t)
    for (int i = 0; i < 64; ++i) {
      int n = zigzag_[i];
      // Example: a DC entry of 16 has scale 0.125, giving 16 * 0.125 * 512 = 1024. A DC
      // coefficient of 1 then becomes 1024, 16 after the row shift, and Sample turns that into
      // 130.
      dequant_[t][n] = int16_t(int(tables[t][i] * scale_[n] * 512 + 0.5));
    }
}

uint32_t JpegModel::ReadBits(int n) {
  // window_ keeps count_ + 16 valid bits at its top, so DecodeSymbol can always peek 16 bits; n =
  // 0 returns 0 without shifting by 64.
  uint32_t v = n ? uint32_t(window_ >> (64 - n)) : 0;
  window_ = n ? window_ << n : window_;
  if (n < count_) {
    count_ -= n;
    return v;
  }
  // 48 data bits: six bytes as they stand when none is FF, else one data byte at a time,
  // FF 00 giving FF. Past the end of the scan: zero bytes.
  uint64_t bits = 0;
  bool plain = end_ - pos_ >= 6;
  for (int i = 0; plain && i < 6; ++i) plain = pos_[i] != 0xFF;
  for (int i = 0; i < 6; ++i) {
    uint64_t b = 0;
    if (plain) {
      b = *pos_++;
    } else if (pos_ < end_) {
      b = *pos_++;
      if (b == 0xFF && pos_ < end_ && *pos_ == 0) ++pos_;
    }
    bits = (bits << 8) | b;
  }
  // The new 48 bits go directly below the count_ + 16 - n bits that remain.
  window_ |= bits << (n - count_);
  count_ += 48 - n;
  return v;
}

int JpegModel::DecodeSymbol(const Huffman& h) {
  // Looks up the top 8 bits in the first level and follows links with the next ones. A code found
  // nowhere, or an empty entry, yields symbol 0 and consumes no bits.
  const uint32_t peek = uint32_t(window_ >> 48);
  int32_t e = h.first[peek >> 8];
  for (int bit = 9; e < 0 && bit <= 16; ++bit) e = h.second[-e - 1 + ((peek >> (16 - bit)) & 1)];
  if (e < 0) e = 0;
  ReadBits(e >> 8);
  return e & 0xFF;
}

ModelStatus JpegModel::Decode(const uint8_t* source, size_t length, const ModelGeometry& g,
                              uint8_t* plane) {
  ModelStatus status;
  // Skips the same 589 bytes as kHeaderRoom, the zeroed room RawBuffer puts before the scan; a
  // length not past it leaves an empty range, so every read gives zero bits.
  pos_ = source + 589;
  end_ = length > 589 ? source + length : pos_;
  // From an empty window with count_ at 48, the four 16-bit reads end with 48 scan bits at the top
  // of the window and count_ at 32, the state ReadBits keeps.
  count_ = 48;
  for (int i = 0; i < 4; ++i) ReadBits(16);

  // Example: jpegWidth 640 gives 40 columns; cropX 0 and cropWidth 640 give x0 = 0 and x1 = (640 +
  // 15) / 16 - 1 = 39.
  const int columns = (g.jpegWidth + 15) / 16, rows = (g.jpegHeight + 7) / 8;
  const int x0 = g.cropX / 16, x1 = (g.cropX + g.cropWidth + 15) / 16 - 1;
  const int y0 = g.cropY / 8, y1 = (g.cropY + g.cropHeight + 7) / 8 - 1;
  const size_t pitch = size_t(g.planeWidth), chromaPitch = pitch / 2;
  uint8_t* cb = plane + pitch * g.planeHeight;
  uint8_t* cr = cb + chromaPitch * (g.planeHeight / 2);
  // store holds one MCU (256 coefficients: Y, Y, Cb, Cr) per column of the current row.
  std::vector<int16_t> store(size_t(columns) * 4 * 64, 0);
  int16_t scratch[64];
  int prediction[3] = {0, 0, 0};

  for (int row = 0; row < rows; ++row) {
    const bool cropRow = row >= y0 && row <= y1;
    if (cropRow)
      for (int col = x0; col <= x1; ++col)
        std::memset(&store[size_t(col) * 256], 0, 256 * sizeof(int16_t));
    for (int col = 0; col < columns; ++col) {
      for (int b = 0; b < 4; ++b) {
        const bool chroma = b >= 2;
        const int component = chroma ? b - 1 : 0;
        int16_t* block = cropRow ? &store[size_t(col) * 256 + b * 64] : scratch;
        int s = DecodeSymbol(huffman_[chroma ? 1 : 0]);
        // DC is coded as a difference from the previous block of the same component; with no
        // restarts, predictions run across the whole scan.
        if (s) prediction[component] += Extend(int(ReadBits(s)), s);
        block[0] = int16_t(prediction[component]);
        for (int k = 1; k < 64;) {
          int symbol = DecodeSymbol(huffman_[chroma ? 3 : 2]);
          int r = symbol >> 4;
          s = symbol & 15;
          if (s == 0) {
            // s = 0 ends the block unless r is 15, which skips 16 zeros; past k = 48 that skip
            // would run beyond coefficient 63.
            if (r != 15) break;
            if (k > 48) {
              status.error = -227;
              return status;
            }
            k += 16;
            continue;
          }
          // A run landing beyond coefficient 63 is rejected the same way.
          if (r > 0 && k + r > 63) {
            status.error = -227;
            return status;
          }
          k += r;
          block[zigzag_[k]] = int16_t(Extend(int(ReadBits(s)), s));
          k += 1;
        }
      }
    }
    if (!cropRow) continue;
    for (int col = x0; col <= x1; ++col) {
      const int16_t* mcu = &store[size_t(col) * 256];
      // The two luma blocks sit side by side in the 16x8 MCU; chroma lands at half the column
      // offset and, at four lines a block, half the row offset.
      uint8_t* luma = plane + pitch * size_t(8 * row) + 16 * col;
      Transform(mcu, dequant_[0], false, luma, pitch);
      Transform(mcu + 64, dequant_[0], false, luma + 8, pitch);
      const size_t at = chromaPitch * size_t(4 * row) + size_t(8 * col);
      Transform(mcu + 128, dequant_[1], true, cb + at, chromaPitch);
      Transform(mcu + 192, dequant_[1], true, cr + at, chromaPitch);
    }
  }
  // Dropping count_ % 8 bits leaves the window on a byte boundary, so the next 16 bits are the
  // next two whole bytes, which must be FF D9.
  ReadBits(count_ % 8);
  if (ReadBits(16) == 0xFFD9)
    status.incomplete = 0;
  else
    status.error = -232;
  return status;
}

}  // namespace jpegtest
