// Limits and the colour-gain code of the MI0360-family sensors.
#include "sensors/mi_gain.h"

#include "os/math.h"
#include "sensors/sensor_class.h"

// Only values above 4095 lines are refused, leaving the previous default in place; 0 is stored as
// given.
bool StoreMiDefaultExposure(SensorBase& sensor, ULONG lines) {
  if (lines > kMiMaxExposureLines) return false;
  sensor.defaultExposure = lines;
  return true;
}

bool StoreMiGainLimits(SensorBase& sensor, double scale, double maximum) {
  // The negated tests also refuse NaN. Scale 2 with maximum 8 is refused (16 > 15.874); scale 2
  // with maximum 7.9 passes (15.8).
  if (!(scale >= 1.0) || !(scale <= kMiMaxGain) || !(maximum >= 2.0) || !(scale * maximum <= kMiMaxGain)) {
    return false;
  }
  sensor.gainScale = scale;
  sensor.maxGain = maximum;
  return true;
}

bool StoreMiColorGainScale(SensorBase& sensor, double red, double green, double blue) {
  const double v[3] = {red, green, blue};
  for (double x : v) {
    // Zero, negative and NaN scales are refused before anything is stored.
    if (!(x > 0.0)) return false;
  }
  return StoreColorGainScale(sensor, red, green, blue, 0.0, kMiMaxGain, true);
}

bool StoreMiColorGainLimits(SensorBase& sensor, double redMax, double redMin, double greenMax, double greenMin,
                            double blueMax, double blueMin) {
  const double limits[6] = {redMax, redMin, greenMax, greenMin, blueMax, blueMin};
  return StoreColorGainLimits(sensor, limits, 0.5, 2.5, false);
}

USHORT MiGainCode(double gain) {
  // Each branch keeps the multiplied value within seven bits, switching where rounding would reach
  // 64 or 128: 1.0 gives 32, 3.0 gives 48 | 0x80 = 176, 10.0 gives 80 | 0x180 = 464.
  if (gain < 1.984375) return static_cast<USHORT>(TruncToInt32(gain * 32 + 0.5));
  if (gain < 7.96875) return static_cast<USHORT>(TruncToInt32(gain * 16 + 0.5) | 0x80);
  return static_cast<USHORT>(TruncToInt32(gain * 8 + 0.5) | 0x180);
}

double MiGainOfCode(USHORT code) {
  if (code <= 63) return code / 32.0;
  // The low seven bits hold the value: 176 gives 48 / 16 = 3.0 and 464 gives 80 / 8 = 10.0,
  // undoing MiGainCode.
  const double fraction = code & 0x7F;
  if (code >= 160 && code <= 255) return fraction / 16;
  if (code >= 448 && code <= 511) return fraction / 8;
  if (code >= 960 && code <= 1023) return fraction / 4;
  if (code >= 1984 && code <= 2047) return fraction / 2;
  return 1.0;
}
