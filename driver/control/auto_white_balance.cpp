// Auto white balance: ratio measurement, the balance step and the start of a stream.
#include "control/auto_white_balance.h"

namespace {

// Settings blocks store gains and ratios as ten-thousandths.
constexpr double kScale = 10000.0;

double Clamp(double v, double low, double high) {
  if (v > high) return high;
  return v < low ? low : v;
}

bool Within(double v, double low, double high) { return v >= low && v <= high; }

}  // namespace

void AutoWhiteBalance::LoadSettings(const SettingsBlock& awb) {
  if (awb.values == nullptr) return;
  awbEnabled = awb.At(0) != 0;
  speed = awb.At(1) / kScale;
  manualRed = awb.At(2) / kScale;
  manualGreen = awb.At(3) / kScale;
  manualBlue = awb.At(4) / kScale;
  residualRedMax = awb.At(5) / kScale;
  residualRedMin = awb.At(6) / kScale;
  residualBlueMax = awb.At(7) / kScale;
  residualBlueMin = awb.At(8) / kScale;
  gateHueAngle = awb.At(9) / kScale;
  for (ULONG i = 0; i < 4; ++i) {
    gateLimit[i] = static_cast<LONG>(awb.At(10 + i));
    // Gate limits are stored offset by 128, so a stored 100 becomes -28.
    gateLimitsA[i] = static_cast<LONG>(awb.At(14 + i)) - 128;
    gateLimitsB[i] = static_cast<LONG>(awb.At(18 + i)) - 128;
  }
  balancedRedMax = awb.At(22) / kScale;
  balancedRedMin = awb.At(23) / kScale;
  balancedBlueMax = awb.At(24) / kScale;
  balancedBlueMin = awb.At(25) / kScale;
}

bool AutoWhiteBalance::SetEnabled(bool on) {
  awbEnabled = on;
  return true;
}

bool AutoWhiteBalance::SetSpeed(double s) {
  if (!(s > 0 && s <= 1.0)) return false;
  speed = s;
  return true;
}

bool AutoWhiteBalance::SetManualGains(double red, double green, double blue) {
  manualRed = red;
  manualGreen = green;
  manualBlue = blue;
  return true;
}

bool AutoWhiteBalance::SetBalancedWindow(double redMax, double redMin, double blueMax, double blueMin) {
  if (!(Within(redMax, 1.0, 1.5) && Within(redMin, 0.5, 1.0) && Within(blueMax, 1.0, 1.5) &&
        Within(blueMin, 0.5, 1.0) && redMax >= redMin && blueMax >= blueMin)) {
    return false;
  }
  balancedRedMax = redMax;
  balancedRedMin = redMin;
  balancedBlueMax = blueMax;
  balancedBlueMin = blueMin;
  return true;
}

void AutoWhiteBalance::MeasureRatios() {
  if (statistics_ == nullptr) return;
  const ULONG* gated = &statistics_->words[kStatGatedColourSum];
  // The correction is green over red and green over blue, clamped to [0.5, 2]. A zero sum in any
  // channel keeps the previous ratios.
  if (gated[0] != 0 && gated[1] != 0 && gated[2] != 0) {
    redCorrection = Clamp(static_cast<double>(gated[1]) / gated[0], 0.5, 2.0);
    blueCorrection = Clamp(static_cast<double>(gated[1]) / gated[2], 0.5, 2.0);
  }
  const ULONG* colour = &statistics_->words[kStatColourSum];
  if (colour[0] != 0 && colour[1] != 0 && colour[2] != 0) {
    const double r = Clamp(static_cast<double>(colour[1]) / colour[0], 0.4, 2.5);
    const double b = Clamp(static_cast<double>(colour[1]) / colour[2], 0.4, 2.5);
    // Each frame moves the average halfway to the new ratio, so a sudden change is half absorbed
    // after one frame.
    averagedRed = (r + averagedRed) * 0.5;
    averagedBlue = (b + averagedBlue) * 0.5;
  }
}

void AutoWhiteBalance::Update(double r, double g, double b) {
  // While disabled, both change flags keep their last values.
  if (!awbEnabled) return;
  currentRed = r;
  currentGreen = g;
  currentBlue = b;
  sensorGainsChanged = residualGainsChanged = false;
  // Nearly balanced: only the residual gains move, halfway toward the averaged ratios clamped to
  // the residual window, and the sensor gains stay.
  if (Within(redCorrection, balancedRedMin, balancedRedMax) &&
      Within(blueCorrection, balancedBlueMin, balancedBlueMax)) {
    residualRed = (Clamp(averagedRed, residualRedMin, residualRedMax) + residualRed) * 0.5;
    residualBlue = (Clamp(averagedBlue, residualBlueMin, residualBlueMax) + residualBlue) * 0.5;
    residualGainsChanged = true;
    return;
  }
  sensorGainsChanged = true;
  // Equivalent to r x (1 + speed x (correction - 1)). Example: r = 1.0, correction 1.4, speed 0.5
  // gives 1.2. Green is never corrected.
  newRed = redCorrection * r * speed + (1 - speed) * r;
  newGreen = g;
  newBlue = b * blueCorrection * speed + (1 - speed) * b;
}

void AutoWhiteBalance::Restart() {
  SetWhitePixelHue(gateHueAngle, gateLimit[0], gateLimit[1], gateLimit[2], gateLimit[3]);
  SetWhitePixelLimitsA(gateLimitsA[0], gateLimitsA[1], gateLimitsA[2], gateLimitsA[3]);
  SetWhitePixelLimitsB(gateLimitsB[0], gateLimitsB[1], gateLimitsB[2], gateLimitsB[3]);
  redCorrection = blueCorrection = 1.0;
  averagedRed = averagedBlue = 1.0;
  // Gains are reset only on the first start, so later streams resume from the last gains.
  if (firstRun) {
    newRed = newGreen = newBlue = 1.0;
    residualRed = residualGreen = residualBlue = 1.0;
    firstRun = false;
  }
}
