// Decoding of the statistics footer: pure bit unpacking by a table of pieces. Each piece moves
// bits [shift + width - 1 : shift] of one footer byte to bit position `position` of one word.
#include "control/frame_statistics.h"

namespace {

struct FooterPiece {
  UCHAR word;
  UCHAR byte;
  UCHAR shift;
  UCHAR width;
  UCHAR position;
};

// Big-endian pairs carry the high 16 bits of a word: the first byte lands 8 bits above the second.
constexpr FooterPiece kFooterPieces[] = {
    // byte 0 and byte 1: flags and small values (byte 0 bit 2 is not decoded)
    {0, 0, 0, 1, 0}, {1, 0, 1, 1, 0}, {2, 0, 3, 1, 0}, {3, 0, 4, 1, 0}, {4, 0, 5, 1, 0}, {5, 0, 6, 2, 0},
    {6, 1, 0, 2, 0}, {7, 1, 2, 1, 0}, {8, 1, 3, 1, 0}, {9, 1, 4, 1, 0}, {10, 1, 5, 3, 0},
    // word 11 is little-endian; words 12 and 13 are single bytes
    {11, 2, 0, 8, 0}, {11, 3, 0, 8, 8}, {12, 4, 0, 8, 0}, {13, 5, 0, 8, 0},
    // three 13-bit values (high bytes 6 to 8, low 5 bits in bytes 12 to 14)
    {14, 6, 0, 8, 5}, {14, 12, 0, 5, 0}, {15, 7, 0, 8, 5}, {15, 13, 0, 5, 0}, {16, 8, 0, 8, 5}, {16, 14, 0, 5, 0},
    // three 11-bit values (high bytes 9 to 11, low 3 bits in bits 7:5 of bytes 12 to 14)
    {17, 9, 0, 8, 3}, {17, 12, 5, 3, 0}, {18, 10, 0, 8, 3}, {18, 13, 5, 3, 0}, {19, 11, 0, 8, 3}, {19, 14, 5, 3, 0},
    // nine 18-bit window sums: pairs in bytes 15 to 32, low 2 bits in bytes 33, 34 and 55
    {20, 15, 0, 8, 10}, {20, 16, 0, 8, 2}, {20, 33, 0, 2, 0},
    {21, 17, 0, 8, 10}, {21, 18, 0, 8, 2}, {21, 33, 2, 2, 0},
    {22, 19, 0, 8, 10}, {22, 20, 0, 8, 2}, {22, 33, 4, 2, 0},
    {23, 21, 0, 8, 10}, {23, 22, 0, 8, 2}, {23, 33, 6, 2, 0},
    {24, 23, 0, 8, 10}, {24, 24, 0, 8, 2}, {24, 34, 0, 2, 0},
    {25, 25, 0, 8, 10}, {25, 26, 0, 8, 2}, {25, 34, 2, 2, 0},
    {26, 27, 0, 8, 10}, {26, 28, 0, 8, 2}, {26, 34, 4, 2, 0},
    {27, 29, 0, 8, 10}, {27, 30, 0, 8, 2}, {27, 34, 6, 2, 0},
    {28, 31, 0, 8, 10}, {28, 32, 0, 8, 2}, {28, 55, 6, 2, 0},
    // five 12-bit values (high bytes 35 to 39, low nibbles in bytes 40 to 42) and a 3-bit value
    {29, 35, 0, 8, 4}, {29, 40, 0, 4, 0}, {30, 36, 0, 8, 4}, {30, 40, 4, 4, 0},
    {31, 37, 0, 8, 4}, {31, 41, 0, 4, 0}, {32, 38, 0, 8, 4}, {32, 41, 4, 4, 0},
    {33, 39, 0, 8, 4}, {33, 42, 0, 4, 0}, {34, 42, 4, 3, 0},
    // six 17-bit colour sums: pairs in bytes 43 to 54, low bit in byte 55 bits 0 to 5
    {35, 43, 0, 8, 9}, {35, 44, 0, 8, 1}, {35, 55, 0, 1, 0},
    {36, 45, 0, 8, 9}, {36, 46, 0, 8, 1}, {36, 55, 1, 1, 0},
    {37, 47, 0, 8, 9}, {37, 48, 0, 8, 1}, {37, 55, 2, 1, 0},
    {38, 49, 0, 8, 9}, {38, 50, 0, 8, 1}, {38, 55, 3, 1, 0},
    {39, 51, 0, 8, 9}, {39, 52, 0, 8, 1}, {39, 55, 4, 1, 0},
    {40, 53, 0, 8, 9}, {40, 54, 0, 8, 1}, {40, 55, 5, 1, 0},
};

}  // namespace

FrameStatistics* FrameStatistics::Create() {
  FrameStatistics* statistics = new FrameStatistics;
  if (statistics != nullptr) RtlZeroMemory(statistics->words, sizeof(statistics->words));
  return statistics;
}

void FrameStatistics::Decode(const UCHAR* footer) {
  RtlZeroMemory(words, sizeof(words));
  for (const FooterPiece& piece : kFooterPieces) {
    const ULONG bits = (static_cast<ULONG>(footer[piece.byte]) >> piece.shift) & ((1u << piece.width) - 1);
    words[piece.word] |= bits << piece.position;
  }
}
