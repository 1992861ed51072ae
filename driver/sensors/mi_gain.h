// What the MI0360-family classes (and the GC0305) share: their limits on the default exposure,
// the gain and the colour gains, and the 11-bit colour-gain code of their chips.
#pragma once
#include "sensors/sensor_class.h"

constexpr ULONG kMiMaxExposureLines = 4095;
constexpr double kMiMaxGain = 15.874;

// The default exposure, refused above 4095 lines.
bool StoreMiDefaultExposure(SensorBase& sensor, ULONG lines);
// Gain scale s in [1, 15.874], maximum gain m at least 2 and s x m at most 15.874.
bool StoreMiGainLimits(SensorBase& sensor, double scale, double maximum);
// Colour scales above 0 and at most 15.874: a scale of 0 would leave the achieved colour gains
// without a divisor.
bool StoreMiColorGainScale(SensorBase& sensor, double red, double green, double blue);
// Colour limits in [0.5, 2.5], each maximum at least its minimum.
bool StoreMiColorGainLimits(SensorBase& sensor, double redMax, double redMin, double greenMax, double greenMin,
                            double blueMax, double blueMin);

// The code of a gain of 1.0 to 15.874: x32 below 1.984375, x16 with 0x80 below 7.96875, x8 with
// 0x180 above; and the gain a code gives back (1.0 for a code outside the chip's ranges).
USHORT MiGainCode(double gain);
double MiGainOfCode(USHORT code);

// The overrides these classes share over their base: the limits above, the gain stored to be
// folded into the next colour gains, and the timing bodies of an exposure in lines.
template <class Base>
class MiLimitsSensor : public Base {
 public:
  bool SetDefaultExposure(ULONG lines) override { return StoreMiDefaultExposure(*this, lines); }
  bool SetGainLimits(double scale, double maximum) override { return StoreMiGainLimits(*this, scale, maximum); }
  bool SetGain(double requested, ULONG) override { return this->SetGainCached(requested); }
  bool SetColorGainScale(double red, double green, double blue) override {
    return StoreMiColorGainScale(*this, red, green, blue);
  }
  bool SetColorGainLimits(double redMax, double redMin, double greenMax, double greenMin, double blueMax,
                          double blueMin) override {
    return StoreMiColorGainLimits(*this, redMax, redMin, greenMax, greenMin, blueMax, blueMin);
  }
  ULONG GetPixelClock() override { return this->GetPixelClockFromBridge(); }
  double GetExposureTime() override { return this->GetExposureTimeFromLines(); }
  double GetFrameRate() override { return this->GetFrameRateFromTiming(); }

 protected:
  using Base::Base;
};
