// Per-frame control: the order of one controlled frame, the auxiliary LED and the low-light
// sharpness and saturation factors.
#include "control/image_controller.h"

#include "os/math.h"

namespace {

// The control step of each SensorId; ids without a step run none.
typedef void (ImageController::*ControlStep)();
constexpr int kStepCount = 21;
// Indexed by sensorId_. Ids 2 and 3 share the MI0360 step, 4 and 19 the MT9V111 step, and 9 and 10
// the OV7660 step. kStepCount must match the row count, because RunFrameControl bounds-checks
// against it.
const ControlStep kControlSteps[kStepCount] = {
    &ImageController::Run3aHv7131r,  // 0
    &ImageController::Run3aHv7131gp, // 1
    &ImageController::Run3aMi0360,   // 2
    &ImageController::Run3aMi0360,   // 3
    &ImageController::Run3aMt9v111,  // 4
    &ImageController::Run3aOv7648,   // 5
    &ImageController::Run3aOv7630,   // 6
    &ImageController::Run3aOv7628,   // 7
    &ImageController::Run3aIgt99268, // 8
    &ImageController::Run3aOv7660,   // 9
    &ImageController::Run3aOv7660,   // 10
    &ImageController::Run3aIcm105c,  // 11
    &ImageController::Run3aMo4000,   // 12
    nullptr,                         // 13
    &ImageController::Run3aOm6802,   // 14
    &ImageController::Run3aS5k53beb, // 15
    &ImageController::Run3aPo1030xc, // 16
    &ImageController::Run3aPo2030n,  // 17
    nullptr,                         // 18
    &ImageController::Run3aMt9v111,  // 19
    &ImageController::Run3aPas202,   // 20
};

}  // namespace

void ImageController::RunFrameControl(int frameBytes) {
  // Without statistics, a bridge or a sensor, nothing runs at all, not even the bitrate control.
  if (statistics_ == nullptr || bridge_ == nullptr || sensor_ == nullptr) return;
  ControlBitrate(frameBytes);
  exposure_.LumaSum();
  MeasureRatios();
  UpdateAuxLed();
  AdjustLowLight();
  // Everything above runs for every sensor id, even an out-of-range one; only the sensor step
  // depends on the id.
  if (sensorId_ < 0 || sensorId_ >= kStepCount) return;
  const ControlStep step = kControlSteps[sensorId_];
  if (step != nullptr) (this->*step)();
}

void ImageController::UpdateAuxLed() {
  const AuxLedLine* line = LedLine();
  if (line == nullptr) return;
  // Modes 1 and 2 force the LED off and on; each writes only when the cached level differs, so a
  // steady state costs no register writes.
  const USHORT level = bridge_->CachedField(line->levelField);
  const auto Switch = [&](ULONG on) {
    // The line is enabled before its level is set.
    bridge_->WriteField(line->enableField, 1);
    bridge_->WriteField(line->levelField, on);
  };
  switch (auxLedMode_) {
    case 1:
      if (level == 1) Switch(0);
      break;
    case 2:
      if (level == 0) Switch(1);
      break;
    case 3: {
      // Thresholds of 0 in the settings leave the automatic mode without a scale: off.
      if (exposure_.adjusting || !(ledOnThreshold_ > 0) || !(ledOffThreshold_ > 0)) break;
      const double p = sensor_->GetExposureGainProduct();
      const double t = exposure_.target;
      // This is a hysteresis band. The LED turns on when the exposure-gain product reaches the on
      // threshold and the luma is still below target times upperRatio. It turns off at or below
      // the off threshold when the luma is above target times lowerRatio. Between the thresholds
      // nothing changes.
      if (p >= ledOnThreshold_) {
        if (ledHoldOff_ == 0 && exposure_.luma < t * exposure_.upperRatio && level == 0) {
          Switch(1);
          // The hold-off is decremented in the same call, so a hold-off of 3 blocks the next two
          // calls and the third may switch again.
          ledHoldOff_ = static_cast<LONG>(ledHoldOffAfterOn_);
        }
      } else if (p <= ledOffThreshold_) {
        if (ledHoldOff_ == 0 && exposure_.luma > t * exposure_.lowerRatio && level == 1) {
          Switch(0);
          ledHoldOff_ = static_cast<LONG>(ledHoldOffAfterOff_);
        }
      }
      // The counter only runs in mode 3 while the exposure is not adjusting, because the earlier
      // break skips it.
      if (ledHoldOff_ > 0) --ledHoldOff_;
      break;
    }
    default:
      break;
  }
}

void ImageController::AdjustLowLight() {
  const BridgeChip::SignalState& s = bridge_->Signal();
  const ULONG options = s.lowLightFlags;
  if (options == 0) return;
  const double f = exposure_.flickerFrequency;
  // The factor is in 1/10000 units and starts at 10000 (1.0). Past the threshold it drops by the
  // slope per band: threshold 4, 6 bands and slope 1000 give 8000, a sharpness of 0.8.
  const LONG bands = TruncToInt32(f * exposure_.bandedTotal);
  double factor = 10000;
  if (static_cast<ULONG>(bands) > static_cast<ULONG>(s.lowLightExposureThreshold)) {
    factor = 10000.0 - static_cast<double>(bands - s.lowLightExposureThreshold) * s.lowLightSharpnessSlope;
  }
  if (options & 2) {
    const double sharpness = factor / 10000;
    bridge_->SetSharpnessFactor(sharpness > 0 ? sharpness : 0);
  }
  if (options & 1) {
    const double longest = exposure_.lowLight ? exposure_.longestExposureLowLight : exposure_.longestExposure;
    const LONG limit = TruncToInt32(f * longest);
    const LONG dark = TruncToInt32(exposure_.target) - s.lowLightLumaThreshold;
    const LONG luma = TruncToInt32(exposure_.luma);
    // Saturation starts from the sharpness-reduced factor. It drops further only once the bands
    // reach the longest allowed exposure and the luma is below target minus the luma threshold, by
    // the slope per luma step.
    if (bands >= limit && luma < dark) factor -= static_cast<double>(dark - luma) * s.lowLightSaturationSlope;
    const double saturation = factor / 10000;
    bridge_->SetSaturationFactor(saturation > s.minSaturationFactor ? saturation : s.minSaturationFactor);
  }
}
