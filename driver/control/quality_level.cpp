// The quality tables: the Annex K example tables at quality 90, each level a further 1.1 times
// coarser, evaluated at compile time so the driver carries them as constant data.
#include "control/quality_level.h"

#include "imaging/jpeg_tables.h"

namespace {

struct QualityTables {
  UCHAR luma[kQualityLevelCount][64];
  UCHAR chroma[kQualityLevelCount][64];
};

// Base entry: v scaled by 20/100 with rounding, at least 1.
constexpr LONG BaseEntry(LONG v) {
  LONG b = (v * 20 + 50) / 100;
  return b < 1 ? 1 : b;
}

// trunc(clamp(base * scale + 0.5, 1, 255)).
constexpr UCHAR ScaledEntry(LONG base, double scale) {
  double v = base * scale + 0.5;
  if (v < 1.0) v = 1.0;
  if (v > 255.0) v = 255.0;
  return static_cast<UCHAR>(v);
}

constexpr QualityTables BuildQualityTables() {
  QualityTables t{};
  double scale = 1.0;  // 1.1 to the power of the level
  for (LONG level = 0; level < kQualityLevelCount; ++level) {
    for (LONG k = 0; k < 64; ++k) {
      LONG n = kJpegZigZagToNatural[k];
      t.luma[level][k] = ScaledEntry(BaseEntry(kJpegLumaQuantNatural[n]), scale);
      t.chroma[level][k] = ScaledEntry(BaseEntry(kJpegChromaQuantNatural[n]), scale);
    }
    scale *= 1.1;
  }
  return t;
}

constexpr QualityTables kQualityTables = BuildQualityTables();

BOOLEAN ValidLevel(LONG level) { return level >= 0 && level < kQualityLevelCount; }

}  // namespace

const UCHAR* QualityLumaTable(LONG level) {
  return ValidLevel(level) ? kQualityTables.luma[level] : nullptr;
}

const UCHAR* QualityChromaTable(LONG level) {
  return ValidLevel(level) ? kQualityTables.chroma[level] : nullptr;
}

void QuantTableBank::Reset() {
  for (const UCHAR*& t : tables) t = nullptr;
  level[0] = level[1] = kQualityLevelNone;
  currentBank = 0;
  confirmed = FALSE;
}

BOOLEAN QuantTableBank::Record(LONG bank, LONG newLevel) {
  if ((bank != 0 && bank != 1) || !ValidLevel(newLevel)) return FALSE;
  level[bank] = newLevel;
  tables[bank] = QualityLumaTable(newLevel);
  tables[bank + 2] = QualityChromaTable(newLevel);
  return TRUE;
}

const UCHAR* QuantTableBank::LumaTable(LONG bank) const {
  if ((bank != 0 && bank != 1) || !ValidLevel(level[bank])) return nullptr;
  return tables[bank];
}

const UCHAR* QuantTableBank::ChromaTable(LONG bank) const {
  if ((bank != 0 && bank != 1) || !ValidLevel(level[bank])) return nullptr;
  return tables[bank + 2];
}
