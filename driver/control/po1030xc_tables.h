// The exposure tables the PO1030xC control step walks: per row an exposure for each clock-code
// column (units of 1/1,113,000 s at code 0; the other columns are a half and a quarter) and a
// gain code. Three pairs: flicker 120, flicker 100 and without anti-flicker. Built while
// compiling from the runs of bands and gain codes below, so they are constant data.
#pragma once
#include "os/os.h"

constexpr ULONG kPoExposureUnitsPerSecond = 1113000;
constexpr int kPoColumns = 3;
constexpr int kPoRows120 = 141;
constexpr int kPoRows100 = 132;
constexpr int kPoRowsPlain = 272;
constexpr int kPoShortRows = 131;  // the short exposures that start the table without anti-flicker

struct PoExposureTable {
  int rows;
  int highest;          // highest index in normal light
  int highestLowLight;  // and in low light
  const LONG (*exposure)[kPoColumns];
  const UCHAR* gain;
  // Change-flag rules: an index at or below the threshold (moving down; one more moving up),
  // a step of 8 or 15 at or below the large-step threshold (likewise), or a landing on a row
  // of the boundary lists.
  int threshold;
  int largeStepThreshold;
  const SHORT* boundariesDown;
  const SHORT* boundariesUp;
  int boundaryCount;
};

namespace po1030tables {

// A run of rows at one exposure of `bands` flicker bands, gain codes firstGain..lastGain.
struct BandRun {
  SHORT firstBands, lastBands;  // a run of exposures, each with the same gain codes
  UCHAR firstGain, lastGain;
};

// Given for both flicker tables: the row counts, the first runs (one band with codes 3..20 in
// rows 0-17, two bands with 3..13 in rows 18-28), the last codes of the next runs (11, 10, 8,
// 7, 6 ...), the last exposure and the rows of the change-flag boundaries. The later runs are
// filled in that pattern so that the exposure changes fall on those boundary rows. In the
// flicker-100 table the pattern's fourth run (codes 3..10) runs 3..8 over four and five bands:
// with ten codes the runs would not meet its boundary rows (49, 54, 58 ...).
constexpr BandRun kRuns120[] = {{1, 1, 3, 20}, {2, 2, 3, 13}, {3, 3, 3, 11}, {4, 4, 3, 10}, {5, 5, 3, 8},
                                {6, 6, 3, 7},  {7, 9, 3, 6},  {10, 14, 3, 5}, {15, 29, 3, 4}, {30, 56, 3, 3}};
constexpr BandRun kRuns100[] = {{1, 1, 3, 20}, {2, 2, 3, 13}, {3, 3, 3, 11},  {4, 5, 3, 8},
                                {6, 6, 3, 7},  {7, 10, 3, 6}, {11, 11, 3, 5}, {12, 33, 3, 4}, {34, 47, 3, 3}};

struct Tables {
  LONG exposure120[kPoRows120][kPoColumns] = {};
  UCHAR gain120[kPoRows120] = {};
  LONG exposure100[kPoRows100][kPoColumns] = {};
  UCHAR gain100[kPoRows100] = {};
  LONG exposurePlain[kPoRowsPlain][kPoColumns] = {};
  UCHAR gainPlain[kPoRowsPlain] = {};

  static constexpr void SetRow(LONG (*exposure)[kPoColumns], UCHAR* gain, int row, LONG value, UCHAR code) {
    exposure[row][0] = value;
    exposure[row][1] = (value + 1) / 2;
    exposure[row][2] = (value + 2) / 4;
    gain[row] = code;
  }
  // Whole bands (two and more one unit long, as the band is a fraction of a unit), the last row
  // at `last`.
  template <unsigned long N>
  static constexpr void Fill(LONG (*exposure)[kPoColumns], UCHAR* gain, int rows, const BandRun (&runs)[N],
                             LONG band, LONG last) {
    int row = 0;
    for (const BandRun& run : runs) {
      for (int n = run.firstBands; n <= run.lastBands; ++n) {
        for (int g = run.firstGain; g <= run.lastGain && row < rows; ++g) {
          SetRow(exposure, gain, row++, n * band + (n > 1 ? 1 : 0), static_cast<UCHAR>(g));
        }
      }
    }
    exposure[rows - 1][0] = last;
    exposure[rows - 1][1] = (last + 1) / 2;
    exposure[rows - 1][2] = (last + 2) / 4;
  }
  constexpr Tables() {
    Fill(exposure120, gain120, kPoRows120, kRuns120, 9275, 519420);
    Fill(exposure100, gain100, kPoRows100, kRuns100, 11130, 523130);
    // Short exposures about 3 % apart at gain 3, then the whole flicker-120 table.
    LONG v = 193;
    for (int row = 0; row < kPoShortRows; ++row) {
      SetRow(exposurePlain, gainPlain, row, row == kPoShortRows - 1 ? 9005 : v, 3);
      v = (v * 103 + 50) / 100;
    }
    for (int row = 0; row < kPoRows120; ++row) {
      SetRow(exposurePlain, gainPlain, kPoShortRows + row, exposure120[row][0], gain120[row]);
    }
  }
};

}  // namespace po1030tables

// The table pair for the anti-flicker switch and the flicker frequency.
const PoExposureTable& PoTableFor(bool antiFlicker, ULONG flickerFrequency);
