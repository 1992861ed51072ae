// A plain, literal model of the camera's scan decoder, written from the decoder's description
// alone (its own copy of the standard Huffman tables, its own zig-zag walk, 64-bit arithmetic
// throughout): the reference the decoder's output must equal sample for sample.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace jpegtest {

struct ModelGeometry {
  int jpegWidth, jpegHeight, planeWidth, planeHeight;
  int cropX, cropY, cropWidth, cropHeight;  // already aligned to the 16x8 MCU grid
};

struct ModelStatus {
  int incomplete = 1;
  int error = 0;
};

class JpegModel {
 public:
  JpegModel();
  // 64-byte quantisation tables in zig-zag order.
  void SetTables(const uint8_t* lumaZigZag, const uint8_t* chromaZigZag);
  // Decodes the scan at source + 589 (bytes up to source + length) into the I420 plane.
  ModelStatus Decode(const uint8_t* source, size_t length, const ModelGeometry& g,
                     uint8_t* plane);

  // Dequantisation entry of a table at natural position n.
  int Dequant(bool chroma, int n) const { return dequant_[chroma][n]; }
  // The first-level entry of one of the four decoding tables (0 DC luma, 1 DC chroma,
  // 2 AC luma, 3 AC chroma), and a second-level entry.
  int32_t FirstLevel(int table, int index) const { return huffman_[table].first[index]; }
  int32_t SecondLevel(int table, int index) const { return huffman_[table].second[index]; }

 private:
  struct Huffman {
    int32_t first[256];
    int32_t second[512];
  };
  static Huffman Build(const uint8_t* counts, const uint8_t* symbols);

  // The bit reader.
  uint32_t ReadBits(int n);
  int DecodeSymbol(const Huffman& h);

  Huffman huffman_[4];
  int zigzag_[64];  // natural position of each zig-zag index
  double scale_[64];
  int dequant_[2][64];  // natural order

  const uint8_t* pos_ = nullptr;
  const uint8_t* end_ = nullptr;
  uint64_t window_ = 0;
  int count_ = 0;
};

}  // namespace jpegtest
