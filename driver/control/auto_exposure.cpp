// Auto exposure: luma measurement, the hysteresis and damping of the control step, banding.
#include "control/auto_exposure.h"

#include "os/math.h"

namespace {

// Settings blocks store fractions as ten-thousandths, so a stored 12000 reads as 1.2.
constexpr double kScale = 10000.0;
// Band counts are taken from time x 1.02 x f, so a time just under a whole band still counts as
// that band: at 100 Hz, 0.0099 s gives 1.0098, which truncates to 1.
constexpr double kBandAllowance = 1.02;
// When the picture is too bright, a step down from n bands is capped at (n - 1) / n x 0.98 of the
// total.
constexpr double kBandShrink = 0.98;
// A luma more than 1.4 times above or below the target grows the damping; a luma nearer the target
// lets it decay.
constexpr double kDampingBand = 1.4;
// Caps the accepted minimum band count and the band count behind manualLevel, so manualLevel never
// exceeds 240.
constexpr LONG kMaxManualBands = 30;

double Fraction(const SettingsBlock& b, ULONG i) { return b.At(i) / kScale; }

bool IsFlickerFrequency(ULONG hz) { return hz == 100 || hz == 120; }

// An exposure limit stored as a rate: 10000 / value seconds; a rate of 0 keeps the old limit.
double LoadedLimit(const SettingsBlock& b, ULONG i, double limit) { return b.At(i) != 0 ? kScale / b.At(i) : limit; }

// NaN fails the comparison, and infinity fails the finite test, so both are refused along with
// zero and negative times.
bool IsUsableTime(double t) { return t > 0 && IsFiniteDouble(t); }

double Log2(double x) { return Log(x) / Log(2.0); }

double ClampTarget(double t) {
  // NaN also fails t > 0, so every target ends up within (0, 255].
  if (!(t > 0)) return 1.0;
  return t >= 255.0 ? 255.0 : t;
}

}  // namespace

void AutoExposure::LoadSettings(const SettingsBlock& ae) {
  if (ae.values == nullptr) return;
  enabled = ae.At(0) != 0;
  antiFlicker = ae.At(1) != 0;
  // A frequency other than 100 or 120 in the block leaves the current one in place.
  if (IsFlickerFrequency(ae.At(2))) flickerFrequency = ae.At(2);
  minBandCount = ae.At(3);
  target = Fraction(ae, 4);
  upperRatio = Fraction(ae, 5);
  lowerRatio = Fraction(ae, 6);
  dampingBase = Fraction(ae, 7);
  dampingGrowth = Fraction(ae, 8);
  dampingDecay = Fraction(ae, 9);
  // The limits go through their setter: a set it refuses leaves the limits held.
  SetExposureLimits(LoadedLimit(ae, 11, longestExposure), LoadedLimit(ae, 10, shortestExposure),
                    LoadedLimit(ae, 14, longestExposureLowLight));
  gainOnBandChange = ae.At(12) != 0;
  lowLight = ae.At(13) != 0;
  gainOnBandChangeLowLight = ae.At(15) != 0;
  darkTrigger = static_cast<LONG>(ae.At(17));
  largestStep = Fraction(ae, 18);
  smallestStep = Fraction(ae, 19);
  brightTrigger = static_cast<LONG>(ae.At(20));
  weights = {Fraction(ae, 21), Fraction(ae, 22), Fraction(ae, 23), Fraction(ae, 24)};
  backlight = ae.At(25) != 0;
  backlightWeights = {Fraction(ae, 26), Fraction(ae, 27), Fraction(ae, 28), Fraction(ae, 29)};
  backlightTargetFactor = Fraction(ae, 30);
}

// ---- Setters ----

bool AutoExposure::SetEnabled(bool on) {
  if (enabled && !on) {
    // On leaving auto mode, the last banded time is turned into whole bands: 100 Hz x 0.035 s =
    // 3.5, which truncates to 3, giving a manualLevel of 24 eighths.
    LONG bands = TruncToInt32(flickerFrequency * bandedExposureTime);
    if (bands > kMaxManualBands) bands = kMaxManualBands;
    manualLevel = 8 * bands;
  }
  // Makes the next Step adjust at once and report a change.
  settingsChanged = true;
  enabled = on;
  return true;
}

bool AutoExposure::SetAntiFlicker(bool on) {
  if (on != antiFlicker) settingsChanged = true;
  antiFlicker = on;
  return true;
}

bool AutoExposure::SetFlickerFrequency(int hz) {
  // The sign is checked before the cast because a negative value would otherwise wrap to a large
  // unsigned number.
  if (hz < 0 || !IsFlickerFrequency(static_cast<ULONG>(hz))) return false;
  if (static_cast<ULONG>(hz) != flickerFrequency) settingsChanged = true;
  flickerFrequency = static_cast<ULONG>(hz);
  return true;
}

// The band count feeds the step's band arithmetic: a count above what the longest exposures hold
// (or one read back negative) would drive every exposure to nothing.
bool AutoExposure::SetMinBandCount(int count) {
  if (count < 0 || count > kMaxManualBands) return false;
  minBandCount = static_cast<ULONG>(count);
  return true;
}

bool AutoExposure::SetTarget(double t) {
  target = ClampTarget(t);
  return true;
}

bool AutoExposure::SetBandRatios(double upper, double lower) {
  if (!(upper >= 1.0 && upper <= 1.5 && lower >= 0.5 && lower <= 1.0)) return false;
  upperRatio = upper;
  lowerRatio = lower;
  return true;
}

bool AutoExposure::SetDamping(double base, double growth, double decay) {
  if (!(base >= 0 && base <= 1.0 && growth >= 1.0 && growth <= 2.0 && decay >= 0.5 && decay <= 1.0)) return false;
  dampingBase = base;
  dampingGrowth = growth;
  dampingDecay = decay;
  return true;
}

bool AutoExposure::SetExposureLimits(double longest, double shortest, double longestLowLight) {
  if (!IsUsableTime(longest) || !IsUsableTime(shortest) || !IsUsableTime(longestLowLight)) return false;
  // The shortest time must lie strictly below both longest limits, so Limit always has a non-empty
  // range.
  if (!(shortest < longest && shortest < longestLowLight)) return false;
  longestExposure = longest;
  shortestExposure = shortest;
  longestExposureLowLight = longestLowLight;
  return true;
}

bool AutoExposure::SetLowLight(bool on) {
  if (on != lowLight) settingsChanged = true;
  lowLight = on;
  return true;
}

// A negative count would keep the controller adjusting for good, and white balance waits for it.
bool AutoExposure::SetTriggerCounts(int dark, int bright) {
  if (dark < 0 || bright < 0) return false;
  darkTrigger = dark;
  brightTrigger = bright;
  return true;
}

bool AutoExposure::SetWindowWeights(double centre, double top, double bottom, double sides) {
  weights = {centre, top, bottom, sides};
  return true;
}

bool AutoExposure::SetBacklightCompensation(bool on, double targetFactor) {
  // The factor scales the target: none would aim every exposure at black.
  if (!(targetFactor > 0)) return false;
  if (on != backlight) settingsChanged = true;
  backlight = on;
  backlightTargetFactor = targetFactor;
  return true;
}

bool AutoExposure::SetBacklightWeights(double centre, double top, double bottom, double sides) {
  backlightWeights = {centre, top, bottom, sides};
  return true;
}

// ---- Measurement and control ----

void AutoExposure::LumaSum() {
  // A pixel count of zero would divide by zero, so luma keeps its last value.
  if (statistics_ == nullptr || pixelCount == 0) return;
  const ULONG* w = &statistics_->words[kStatWindowSum0];
  const WindowWeights& k = backlight ? backlightWeights : weights;
  // The nine window sums form a 3x3 grid: corners 0, 2, 6 and 8, top 1, sides 3 and 5, centre 4,
  // bottom 7.
  const ULONG corners = w[0] + w[2] + w[6] + w[8];
  const ULONG sideSum = w[3] + w[5];
  const double sum = corners + k.sides * sideSum + k.bottom * w[7] + k.top * w[1] + k.centre * w[4];
  // With every weight 1 the weight total is 9, and luma becomes sum x 32 / pixelCount.
  const double weight = 2 * k.sides + 4 + k.bottom + k.top + k.centre;
  // The setters accept any weights, so the total can be zero or negative; luma is then left as it
  // was.
  if (!(weight > 0)) return;
  luma = sum * 32 * 9 / weight / pixelCount;
}

double AutoExposure::Limit(double total) const {
  const double longest = LongestNow();
  if (total > longest) return longest;
  return total < shortestExposure ? shortestExposure : total;
}

void AutoExposure::Step(double a, double b) {
  const double f = flickerFrequency;
  // Nothing can be measured from a black picture, an unknown window or no exposure.
  if (!(luma > 0) || pixelCount == 0 || !(a > 0)) {
    resultChanged = false;
    return;
  }
  LONG n = 0;
  if (antiFlicker) {
    // Example: a = 0.025 s, b = 0.05, f = 100 gives n = 2, a banded time of 0.02 s and a banded
    // total of 0.04, so the gain b / a is kept.
    n = TruncToInt32(a * kBandAllowance * f);
    if (n < 1) n = 1;
    bandedExposureTime = n / f;
    bandedTotal = (b / a) * n / f;
  } else {
    bandedExposureTime = a;
    bandedTotal = b;
  }

  if (!enabled) {
    // The first step after disabling records the exposure value. Later steps request 2^EV / f, for
    // example EV 3 at 100 Hz gives 0.08. Returning here skips the damping update and leaves
    // settingsChanged set.
    if (wasEnabled) {
      manualExposureValue = exposureValue;
      wasEnabled = false;
    } else {
      requestedTotal = Pow(2.0, manualExposureValue) / f;
    }
    return;
  }

  const double t = EffectiveTarget();
  // The outer limits lie twice as far from the target as the inner ratios: with upperRatio 1.1 and
  // t = 100, adjusting starts above 120 but stops only below 110.
  const double outerUpper = ((upperRatio - 1) * 2 + 1) * t;
  const double outerLower = ((lowerRatio - 1) * 2 + 1) * t;
  if (settingsChanged) {
    adjusting = true;
  } else if (adjusting) {
    if (luma > lowerRatio * t && luma < upperRatio * t) {
      adjusting = false;
      darkCount = brightCount = 0;
    }
  } else {
    if (luma > outerUpper) {
      // Bright frames count by 2 and dark frames by 1. With a trigger of 3, two bright frames or
      // four dark ones start adjusting.
      brightCount += 2;
      darkCount = 0;
    } else if (luma < outerLower) {
      darkCount += 1;
      brightCount = 0;
    } else {
      darkCount = brightCount = 0;
    }
    adjusting = darkCount > darkTrigger || brightCount > brightTrigger;
  }

  if (!adjusting) {
    resultChanged = false;
  } else {
    const bool gainFlag = lowLight ? gainOnBandChangeLowLight : gainOnBandChange;
    // Damping 0 aims straight at the target, and 1 keeps the current luma. Example: luma 50, t =
    // 100, damping 0.25 gives an aim of 87.5.
    const double aim = (1 - damping) * luma + damping * t;
    double total;
    if (!antiFlicker) {
      total = Limit(aim * b / luma);
    } else {
      const double k = t / luma;
      double l = aim / luma;
      // Brightening moves at least one band up, for example n = 4 gives 1.25 x 1.02 = 1.275, but
      // never past target / luma. Darkening moves at least one band down unless n is already at
      // the minimum band count.
      if (t > luma) {
        double m = (n + 1.0) / n * kBandAllowance;
        if (m > k) m = k;
        if (l < m) l = m;
      } else {
        double m = static_cast<ULONG>(n) < minBandCount + 1 ? 1.0 : (n - 1.0) / n * kBandShrink;
        if (m < k) m = k;
        if (l > m) l = m;
      }
      if (l >= largestStep) {
        l = largestStep;
      } else if (l <= smallestStep) {
        l = smallestStep;
      }
      total = Limit(l * b);
      // The total is re-quantised to whole bands, never fewer than minBandCount, and never falls
      // below the banded time.
      LONG bands = TruncToInt32(total * kBandAllowance * f);
      if (bands < static_cast<LONG>(minBandCount)) bands = static_cast<LONG>(minBandCount);
      const double bandedTime = bands * kBandAllowance / f;
      // The gain kept over a band change is the fraction of a band that the count left. A gain of
      // a band's step or more makes up for an exposure the chip could not run as asked: carried
      // into the new total it would count twice, and the request would grow with the gain.
      const double gain = b / a;
      if (gainFlag && bands != n && gain < (n + 1.0) / n) total = bandedTime * gain;
      if (bandedTime > total) total = bandedTime;
    }
    if (settingsChanged) {
      resultChanged = true;
    } else if (total == requestedTotal) {
      resultChanged = false;
      adjusting = false;
    } else {
      resultChanged = true;
    }
    aimLuma = aim;
    requestedTotal = total;
  }

  settingsChanged = false;
  if (adjusting) {
    if (luma > t * kDampingBand || luma < t / kDampingBand) {
      damping = damping * dampingGrowth;
      if (damping > 1.0) damping = 1.0;
    } else {
      damping = damping * dampingDecay;
      if (damping < dampingBase) damping = dampingBase;
    }
  } else {
    damping = dampingBase;
  }
  // This is the inverse of the manual request 2^EV / f: 100 x 0.04 = 4 gives EV 2.
  if (bandedTotal > 0) exposureValue = Log2(f * bandedTotal);
  wasEnabled = true;
}

void AutoExposure::StepManual() {
  if (!enabled) {
    wasEnabled = false;
    return;
  }
  const double t = EffectiveTarget();
  if (luma > t * upperRatio) {
    // Here requestedTotal holds a signed step size, larger the further luma is off. Example: luma
    // 180 above the upper limit gives -8.
    requestedTotal = luma > 200.0 ? -15 : (luma > 150.0 ? -8 : -1);
  } else if (luma < t * lowerRatio) {
    requestedTotal = luma < 20.0 ? 15 : (luma < 50.0 ? 8 : 1);
  } else {
    requestedTotal = 0;
  }
  wasEnabled = true;
}

void AutoExposure::Reset() {
  settingsChanged = true;
  target = ClampTarget(target);
  resultChanged = true;
  damping = dampingBase;
  adjusting = true;
  wasEnabled = enabled;
  darkCount = brightCount = 0;
  // 24 eighths of a band is three bands.
  manualLevel = 24;
}
