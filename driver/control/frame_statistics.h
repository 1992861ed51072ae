// The bridge's statistics of one frame: the 56-byte footer that follows each frame marker, and
// its decoded form of 41 words.
#pragma once
#include "os/os.h"

constexpr ULONG kStatisticsFooterLength = 56;
constexpr ULONG kFrameStatisticsWords = 41;

// Words that a consumer reads; the others are counters and flags kept as decoded.
enum FrameStatisticsWord : ULONG {
  kStatUncompressed = 0,   // the bridge sent raw samples
  kStatQuantBank = 1,      // bank (0 or 1) the frame was compressed with
  kStatOversized = 2,      // the frame exceeded the bridge's size limit
  kStatSizeExcess = 10,    // 3-bit size-excess value
  kStatWindowSum0 = 20,    // nine 18-bit luma sums of a 3 x 3 window grid, raster order (centre 24)
  kStatColourSum = 35,     // red, green, blue 17-bit sums (35 to 37)
  kStatGatedColourSum = 38,  // red, green, blue 17-bit sums of the gated pixels (38 to 40)
};

struct FrameStatistics : PoolObject {
  ULONG words[kFrameStatisticsWords];

  // A zeroed record from the pool; null when the pool is exhausted. Freed with delete.
  static FrameStatistics* Create();
  // Fills every word from a 56-byte footer. Nothing is validated and nothing fails.
  void Decode(const UCHAR* footer);
};
