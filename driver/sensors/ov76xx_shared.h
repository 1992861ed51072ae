// Pieces the OV76xx-family classes share: the prescaler search of the OV7648 and OV7630, the divider frame timing of the
// OV7628, OV7670 and OV7660, the rate snapping and the three-range gain code.
#pragma once
#include "sensors/sensor_clock.h"
// The request snapped down to 28, 25, 20, 18, 15, 12 or 6; below 6 the request itself, or 6
// when `raiseToLowest`.
double SnapFrameRate(double fps, bool raiseToLowest);
// Clamped to [low, high]; a NaN gives low.
double ClampGain(double v, double low, double high);

// The OV7648 and OV7630 gain register: range bits 0x30 (x4), 0x10 (x2) or 0 and a sixteenth
// fraction. `gain` is the product of the request and the gain scale; the range thresholds
// 3.875 and 1.9375 belong to the upper range when `inclusive`.
USHORT ThreeRangeGainCode(double gain, bool inclusive);
double ThreeRangeGainValue(USHORT code);

// ---- Prescaler timing (OV7648, OV7630) ----

struct PrescalerPlan {
  double fps;   // the request after the clock cap
  ULONG keep;   // the prescaler chosen
  ULONG pclk;   // base / (keep + 1)
};
// The slowest prescaler from k0 that still reaches the rate (already within the clock cap) with
// frames of p0 pixel clocks; base is the pixel clock at prescaler 0.
PrescalerPlan SearchPrescaler(double fps, ULONG base, ULONG k0, ULONG p0);

// ---- Divider timing (OV7628, OV7670, OV7660) ----

constexpr ULONG kDividerCount = 32;

// Where a class keeps its frame timing: the dummy-line fields and the dummy-pixel fields.
struct DividerFrameLayout {
  bool capFrameAt1021;  // frames of at most 1021 lines (the OV7670 dummy-line limit)
  USHORT dummyLinesHigh, dummyLinesLow;
  USHORT dummyPixelsHigh;  // kNoField: one byte of dummy pixels
  USHORT dummyPixelsLow;
  USHORT maxDummyPixels;   // what the fields hold
};

struct DividerTiming {
  int& clockDivider;
  double* maxExposureTime;  // kDividerCount entries
  ULONG dummyLines;         // out: the dummy lines written
};

struct DividerPlan {
  double fps;     // the request after the bandwidth and clock caps
  ULONG clock;    // 24 or 48 MHz
  ULONG divider;  // written to the bridge
  ULONG pclk;     // (clock / divider) / 2
};
// How the sensor clock caps the rate of the classes that plan a divider.
constexpr SensorClockRule kDividerClockRule = kClockCapByScale;
// The caps, the clock and the first divider whose longest frame (longestClocks) is long enough
// for the rate, for frames of at least shortestClocks; writes the clock and divider fields.
DividerPlan PlanDividerClock(SensorClass& sensor, double fps, ULONG shortestClocks, double longestClocks);

// Chooses the clock and the bridge divider for the rate, then dummy lines and dummy pixels that
// make the frame last 1 / rate; returns the rate programmed plus 0.1. For a usable rate
// (SensorBase::IsUsableFrameRate).
double SetFrameRateByDivider(SensorClass& sensor, double fps, const DividerFrameLayout& layout, DividerTiming& out);
// The rate at a divider for an exposure of `lines` lines, line length and base frame lines.
double DividerFrameRateFor(const BridgeChip& bridge, ULONG divider, ULONG lineLength, ULONG lines, ULONG frameLines);
