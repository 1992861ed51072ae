// The OV76xx family's shared timing and gain pieces.
#include "sensors/ov76xx_shared.h"
#include "os/math.h"

namespace {
constexpr ULONG kShortestLine = 784;
constexpr ULONG kShortestFrameLines = 510;
constexpr ULONG kShortestFrameClocks = kShortestLine * kShortestFrameLines;  // 399840
constexpr ULONG kLongestFrameClocks = 2831 * 1021;                          // lines of 784 + 2047
constexpr ULONG kMaxFrameLines = 1021;
constexpr ULONG kLongestExposureLines = 510 + 65535;
constexpr ULONG kLastPrescaler = 63;

// Highest first, because SnapFrameRate returns the first rate at or below the request.
const double kSnapRates[] = {28, 25, 20, 18, 15, 12, 6};
}  // namespace

// A request of 22 gives 20 and 30 gives 28; a NaN passes no test and gives 6 or NaN.
double SnapFrameRate(double fps, bool raiseToLowest) {
  for (double rate : kSnapRates) {
    if (fps >= rate) return rate;
  }
  return raiseToLowest ? 6.0 : fps;
}

double ClampGain(double v, double low, double high) {
  if (!(v >= low)) return low;
  return v > high ? high : v;
}

// Clamped to 1..7.75, then brought into 1..2 by the range factor. 5.0 gives 0x30 with 1.25,
// fraction 4, so code 0x34 and value 5.0. At exactly 3.875 the inclusive form gives 0x30 with
// 0.96875, raised to 1.0 (value 4.0); the exclusive form gives 0x1F (3.875).
USHORT ThreeRangeGainCode(double gain, bool inclusive) {
  double x = gain >= 7.75 ? 7.75 : (gain <= 1.0 ? 1.0 : gain);
  USHORT range = 0;
  if (inclusive ? x >= 3.875 : x > 3.875) {
    range = 0x30, x *= 0.25;
  } else if (inclusive ? x >= 1.9375 : x > 1.9375) {
    range = 0x10, x *= 0.5;
  }
  if (x < 1.0) x = 1.0;
  return static_cast<USHORT>(range | (TruncToInt32((x - 1.0) * 16 + 0.5) & 0x0F));
}

double ThreeRangeGainValue(USHORT code) {
  const double f = (code & 0x30) == 0x30 ? 4.0 : ((code & 0x30) == 0x10 ? 2.0 : 1.0);
  return (1.0 + (code & 0x0F) / 16.0) * f;
}

// ---- Prescaler timing ----

PrescalerPlan SearchPrescaler(double fps, ULONG base, ULONG k0, ULONG p0) {
  // keep rises while the next prescaler still reaches the request with frames of p0 clocks. It
  // starts at k0, so k0 is returned even when it falls short. With a base of 24,000,000, p0 of
  // 399840 and 15 fps, prescalers 0 to 3 give 60.0, 30.0, 20.0 and 15.006, and 4 gives 12.0: keep
  // is 3 and pclk is 6,000,000.
  ULONG keep = k0;
  for (ULONG k = k0; k <= kLastPrescaler; ++k) {
    if (fps > static_cast<double>(base / (k + 1)) / p0) break;
    keep = k;
  }
  return PrescalerPlan{fps, keep, base / (keep + 1)};
}

// ---- Divider timing ----

DividerPlan PlanDividerClock(SensorClass& sensor, double x, ULONG shortestClocks, double longestClocks) {
  BridgeChip* bridge = sensor.Bridge();
  const SensorClockPlan opening = PlanSensorClock(*bridge, x, shortestClocks, kDividerClockRule);
  x = opening.fps;
  const ULONG d0 = opening.shift;
  const ULONG clock = static_cast<ULONG>(opening.clock);

  // The first divider whose longest frame is long enough for the rate; a faster one could
  // only reach it with more dummy pixels than the fields hold.
  ULONG keep = kDividerCount - 1;
  // The first divider whose slowest rate, the longest frame at (clock / k) / 2, is below the
  // request; if none is, the divider is 31. At 48 MHz divider 1 reaches down to 8.30 fps, so 15
  // fps keeps 1 and 5 fps needs 2 (4.15).
  for (ULONG k = d0; k < kDividerCount; ++k) {
    if (x > static_cast<double>((clock / k) / 2) / longestClocks) {
      keep = k;
      break;
    }
  }
  bridge->WriteField(kBridgeClock48MHz, clock == static_cast<ULONG>(kSensorClock48) ? 1 : 0);
  bridge->WriteField(kBridgeClockDivider, keep);
  return DividerPlan{x, clock, keep, (clock / keep) / 2};
}

double SetFrameRateByDivider(SensorClass& sensor, double x, const DividerFrameLayout& layout, DividerTiming& out) {
  const DividerPlan plan = PlanDividerClock(sensor, x, kShortestFrameClocks, kLongestFrameClocks);
  x = plan.fps;
  const ULONG clock = plan.clock, keep = plan.divider, pclk = plan.pclk;
  out.clockDivider = static_cast<int>(keep);

  // The frame's clocks for the rounded rate are counted in 784-clock lines, capped at 1021. Lines
  // beyond 510 are dummy lines, and dummy pixels fill out each line. With pclk 24,000,000 at 15
  // fps: u is 1,600,000, w is 2041 capped to 1021, n is 511, and pixels are 1567 - 784 = 783. The
  // rate returned is 15.0009 + 0.1.
  LONG rounded = TruncToInt32(x + 0.5);
  if (rounded < 1) rounded = 1;
  const ULONG u = pclk / static_cast<ULONG>(rounded);
  LONG w = TruncToInt32(u / static_cast<double>(kShortestLine) + 0.5);
  if (layout.capFrameAt1021 && w > static_cast<LONG>(kMaxFrameLines)) w = kMaxFrameLines;
  const ULONG n = w > static_cast<LONG>(kShortestFrameLines) ? static_cast<ULONG>(w) - kShortestFrameLines : 0;
  const ULONG b = n + kShortestFrameLines;
  sensor.timingValue = static_cast<int>(b);
  LONG pixels = TruncToInt32(static_cast<double>(u) / b + 0.5) - static_cast<LONG>(kShortestLine);
  if (pixels < 0) pixels = 0;
  if (pixels > layout.maxDummyPixels) pixels = layout.maxDummyPixels;
  const ULONG d = static_cast<ULONG>(pixels);

  sensor.WriteField(layout.dummyLinesHigh, (n >> 8) & 0xFF, 0);
  sensor.WriteField(layout.dummyLinesLow, n & 0xFF, 0);
  if (layout.dummyPixelsHigh != kNoField) sensor.WriteField(layout.dummyPixelsHigh, (d >> 8) & 0x0F, 0);
  sensor.WriteField(layout.dummyPixelsLow, d & 0xFF, 0);
  out.dummyLines = n;

  // The longest exposure in clocks (dummy lines plus 510 plus 65535 lines of the programmed
  // length), turned into seconds at the chosen divider and each slower one.
  const ULONG longest = (n + kLongestExposureLines) * (d + kShortestLine);
  for (ULONG j = keep; j < kDividerCount; ++j) {
    out.maxExposureTime[j] = static_cast<double>(longest) / static_cast<double>((clock / j) / 2);
  }
  return static_cast<double>(pclk) / ((d + kShortestLine) * b) + 0.1;
}

double DividerFrameRateFor(const BridgeChip& bridge, ULONG divider, ULONG lineLength, ULONG lines, ULONG frameLines) {
  const ULONG clock = bridge.CachedField(kBridgeClock48MHz) ? kSensorClock48 : kSensorClock24;
  // A divider of 0 counts as 1: the control steps pass the member, which is never 0 here.
  const ULONG p = (clock / (divider ? divider : 1)) / 2;
  // An exposure longer than the frame stretches it: at 24,000,000 clocks, 784-clock lines and 700
  // lines over a 510-line frame give 43.7 fps.
  const ULONG frame = lineLength * (lines > frameLines ? lines : frameLines);
  return static_cast<double>(p) / frame;
}
