// JPEG quality levels and the record of which levels the bridge's two table banks hold.
#pragma once
#include "os/os.h"

// Level 0 is the finest; each further level scales the base tables by 1.1.
constexpr LONG kQualityLevelCount = 30;
// The level of a bank that holds no known tables.
constexpr LONG kQualityLevelNone = -1;
// The level every stream starts with.
constexpr LONG kQualityLevelStart = 7;

// 64-byte tables of a level in zig-zag order, as the bridge and a DQT segment take them;
// null for a level outside 0..29.
const UCHAR* QualityLumaTable(LONG level);
const UCHAR* QualityChromaTable(LONG level);

// Which quality tables each quantisation-table bank of the bridge holds. Plain data: the
// image controller owns one and the frame processor reads the tables of a frame's bank.
struct QuantTableBank {
  // Luma bank 0, luma bank 1, chroma bank 0, chroma bank 1: the luma table of bank b is
  // tables[b] and its chroma table tables[b + 2]. Null while the bank holds no level.
  const UCHAR* tables[4];
  LONG level[2];      // kQualityLevelNone while the bank holds no level
  LONG currentBank;   // the bank the bridge encodes with
  UCHAR confirmed;    // a frame's statistics have shown the current bank

  // Both banks empty, bank 0 current, not confirmed.
  void Reset();
  // Records that a bank now holds the tables of a level (0..29); returns FALSE otherwise.
  BOOLEAN Record(LONG bank, LONG level);
  // The tables of a bank, or null when that bank holds no level (or is not 0 or 1): a
  // frame encoded with such a bank cannot be dequantised.
  const UCHAR* LumaTable(LONG bank) const;
  const UCHAR* ChromaTable(LONG bank) const;
};
