// Hand-made scans with the Annex K tables, for cases no encoder produces: chosen runs,
// end-of-block positions, stuffed bytes and broken endings.
#pragma once
#include <cstdint>
#include <vector>

#include "imaging/jpeg_tables.h"

namespace jpegtest {

class ScanWriter {
 public:
  void PutBits(uint32_t bits, int count);
  // The code of a symbol in a table.
  void PutSymbol(const JpegHuffmanSpec& table, uint8_t symbol);
  // A DC difference or AC value of the given size category (with its Huffman code for DC).
  void PutDc(const JpegHuffmanSpec& table, int diff);
  void PutAc(const JpegHuffmanSpec& table, int run, int value);
  void PutEndOfBlock(const JpegHuffmanSpec& table) { PutSymbol(table, 0x00); }
  // A block with only a DC difference.
  void PutDcOnlyBlock(bool chroma, int diff);
  // Pads to a byte with 1 bits and appends the given closing bytes (FF D9 normally).
  std::vector<uint8_t> Finish(std::vector<uint8_t> closing = {0xFF, 0xD9});

 private:
  std::vector<uint8_t> bytes_;
  uint32_t acc_ = 0;
  int bits_ = 0;
};

int SizeCategory(int value);

}  // namespace jpegtest
