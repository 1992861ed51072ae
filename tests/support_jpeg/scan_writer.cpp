/*
 * Builds a JPEG entropy-coded scan bit by bit. PutBits packs bits most significant first into
 * bytes and stuffs a zero after each 0xFF byte. PutSymbol derives the canonical Huffman code of a
 * symbol from a table's counts and symbols, and PutDc and PutAc send that code followed by the
 * value's own bits. Finish pads the last byte and appends the closing bytes, so callers emit
 * blocks in scan order and call it last.
 */
#include "tests/support_jpeg/scan_writer.h"

#include <cstdlib>

namespace jpegtest {

// Bits needed for the magnitude: 0 for 0, 5 gives 3, -255 gives 8.
int SizeCategory(int value) {
  int v = std::abs(value), s = 0;
  while (v) {
    ++s;
    v >>= 1;
  }
  return s;
}

void ScanWriter::PutBits(uint32_t bits, int count) {
  for (int i = count - 1; i >= 0; --i) {
    acc_ = (acc_ << 1) | ((bits >> i) & 1);
    if (++bits_ == 8) {
      bytes_.push_back(uint8_t(acc_));
      // A bare 0xFF in the scan would read as a marker, so the data byte is followed by 0x00.
      if (uint8_t(acc_) == 0xFF) bytes_.push_back(0x00);
      acc_ = 0;
      bits_ = 0;
    }
  }
}

void ScanWriter::PutSymbol(const JpegHuffmanSpec& table, uint8_t symbol) {
  uint32_t code = 0;
  int index = 0;
  for (int len = 1; len <= 16; ++len) {
    // Canonical codes count up within one length and are shifted left before the next length, so a
    // symbol's code depends only on its place in counts and symbols.
    for (int i = 0; i < table.counts[len - 1]; ++i, ++index, ++code) {
      if (table.symbols[index] == symbol) {
        PutBits(code, len);
        return;
      }
    }
    code <<= 1;
  }
  std::abort();
}

static uint32_t ValueBits(int value, int size) {
  // Negative values are sent as value + 2^size - 1: -5 with size 3 gives 2, bits 010.
  return value >= 0 ? uint32_t(value) : uint32_t(value + (1 << size) - 1);
}

void ScanWriter::PutDc(const JpegHuffmanSpec& table, int diff) {
  int s = SizeCategory(diff);
  PutSymbol(table, uint8_t(s));
  PutBits(ValueBits(diff, s), s);
}

void ScanWriter::PutAc(const JpegHuffmanSpec& table, int run, int value) {
  int s = SizeCategory(value);
  PutSymbol(table, uint8_t((run << 4) | s));
  PutBits(ValueBits(value, s), s);
}

void ScanWriter::PutDcOnlyBlock(bool chroma, int diff) {
  PutDc(chroma ? kJpegDcChroma : kJpegDcLuma, diff);
  PutEndOfBlock(chroma ? kJpegAcChroma : kJpegAcLuma);
}

std::vector<uint8_t> ScanWriter::Finish(std::vector<uint8_t> closing) {
  // Fills the open byte with 1 bits, e.g. 3 bits pending gives 5 ones; a byte completed as 0xFF is
  // stuffed like any other.
  if (bits_) PutBits((1u << (8 - bits_)) - 1, 8 - bits_);
  std::vector<uint8_t> out = bytes_;
  out.insert(out.end(), closing.begin(), closing.end());
  return out;
}

}  // namespace jpegtest
