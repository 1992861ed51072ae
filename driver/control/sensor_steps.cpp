// The per-sensor control steps: once per control period they turn the auto-exposure result into
// the sensor's clock divider, exposure and gain, hand the white-balance gains to the sensor and
// decide whether a frame's output is held while an exposure change settles.
#include "control/image_controller.h"

#include "control/exposure_plan.h"

#include "os/math.h"
#include "sensors/hv7131r.h"

namespace {

// Margins for HoldOutputTest: a tested luma above 1.05 times the larger bound, or below 0.95 times
// the smaller, holds the output.
constexpr double kHoldHigh = 1.05;
constexpr double kHoldLow = 0.95;

double Max(double a, double b) { return a > b ? a : b; }
double Min(double a, double b) { return a < b ? a : b; }

// Saturates instead of dropping high bits, so 0x100000001 becomes 0xFFFFFFFF rather than 1.
ULONG ToExposure(ULONGLONG v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ULONG>(v); }

}  // namespace

// Scans up from the current divider (from 0 when it is negative) for entries whose longest
// exposure exceeds time, passes over state_.rateReduction of them and returns the next; with none
// left it gives the last entry, and a current at or past count gives 0. Example: entries 2 onward
// exceed time and rateReduction is 1, so the result is 3.
int ImageController::ChooseDivider(const double* table, int count, int current, double time) const {
  if (current >= count) return 0;
  LONG skip = state_.rateReduction;
  for (int i = current < 0 ? 0 : current; i < count; ++i) {
    if (table[i] > time) {
      if (skip == 0) return i;
      --skip;
    }
  }
  return count - 1;
}

// Holds the output when the tested luma lies more than 5 % outside the pair it should lie between.
void ImageController::HoldOutputTest(double a, double b, double tested) {
  // Equal bounds never hold; the flag is only set here, and the step clears it before testing.
  if (a != b && (tested > Max(a, b) * kHoldHigh || tested < Min(a, b) * kHoldLow)) state_.holdOutput = 1;
}

// The AWB result is sent while AWB is on, the manual gains otherwise; the state takes the gains
// the sensor holds after the call.
void ImageController::ApplyColorGains(ULONG writeMode) {
  sensor_->SetColorGains(awbEnabled ? newRed : manualRed, awbEnabled ? newGreen : manualGreen,
                         awbEnabled ? newBlue : manualBlue, writeMode);
  state_.redGain = sensor_->redGain;
  state_.greenGain = sensor_->greenGain;
  state_.blueGain = sensor_->blueGain;
}

void ImageController::SetGainWithColors(double requested, ULONG gainMode, ULONG colorMode) {
  const double before = sensor_->gain;
  sensor_->SetGain(requested, gainMode);
  // The colour gains are rewritten only when the sensor's gain really moved.
  if (sensor_->gain != before) ApplyColorGains(colorMode);
}

bool ImageController::BeginStep() {
  AutoExposure& ae = exposure_;
  // The phase is that of the previous controlled frame (Start leaves period - 1), so the first
  // controlled frame of a stream is phase 0; a rate-reduction change restarts the period.
  phase_ = (phase_ + 1) % ControlPeriod();
  if (state_.rateReductionChanged) phase_ = 0;
  // Keeps one luma per early phase of the period; the hold tests read these entries.
  if (phase_ < kLumaLogLength) lumaLog_[phase_] = ae.luma;
  const bool rateChanged = state_.rateReductionChanged != 0;
  // Auto exposure steps once per period, from the sensor's present exposure, and not in a step
  // that restarts the period.
  if (phase_ == 0 && !rateChanged) ae.Step(sensor_->GetExposureTime(), sensor_->GetExposureGainProduct());
  // Cleared before the phase-0 exposure work of the same step, so the flag covers only changes
  // made in this period.
  if (phase_ == 0) exposureChanged_ = false;
  return rateChanged;
}

void ImageController::RecordExposure(ULONG exposure, double unitRate) {
  // A change is flagged only when the exposure differs from the last one requested.
  if (exposure != state_.requestedExposure) exposureChanged_ = true;
  state_.requestedExposure = exposure;
  state_.exposure = sensor_->exposure;
  state_.frameLength = static_cast<ULONG>(sensor_->timingValue);
  state_.gain = sensor_->gain;
  // Gain that makes up the requested total: e.g. pclk 6e6, requestedTotal 0.02 s, exposure 60000
  // gives 2.0; an exposure of 0 gives 1.0.
  state_.requestedGain = exposure > 0 ? unitRate * exposure_.requestedTotal / exposure : 1.0;
}

void ImageController::FinishManualExposure() {
  state_.frameRate = sensor_->GetFrameRate();
  state_.rateReductionChanged = 0;
  // Clearing this lets the manual path run again only on a new request or a rate change.
  manualPending = false;
}

double ImageController::LineRate(ULONG pclk) const {
  const LONG line = sensor_->GetLineLength();
  // Pixel clocks per line; a line length of 0 or below falls back to pclk itself.
  return line > 0 ? static_cast<double>(pclk) / line : static_cast<double>(pclk);
}

void ImageController::FinishExposure() {
  const AutoExposure& ae = exposure_;
  state_.frameRate = sensor_->GetFrameRate();
  state_.rateReductionChanged = 0;
  // Scales the measured luma by requested over banded total: luma 100, requested 0.03, banded 0.02
  // gives 150; a banded total of 0 keeps the luma.
  state_.predictedLuma = ae.bandedTotal > 0 ? ae.requestedTotal * ae.luma / ae.bandedTotal : ae.luma;
}

bool ImageController::RunWhiteBalance(bool rateChanged, bool testDark, ULONG manualWriteMode) {
  UpdateWhiteBalance(rateChanged);
  // The estimate is updated each step, but gains are only applied at phase 1; AWB writes with mode
  // 1, manual gains with the caller's mode.
  return phase_ == 1 && ApplyWhiteBalance(testDark, awbEnabled ? 1 : manualWriteMode);
}

void ImageController::UpdateWhiteBalance(bool rateChanged) {
  // The estimate moves only at a period start, with exposure settled and no rate change.
  if (phase_ == 0 && !exposure_.adjusting && !rateChanged) Update(state_.redGain, state_.greenGain, state_.blueGain);
}

bool ImageController::ApplyWhiteBalance(bool testDark, ULONG writeMode) {
  const AutoExposure& ae = exposure_;
  // Nothing is applied while exposure is adjusting, nor, when testDark is set, while the dark
  // counter is non-zero.
  if (ae.adjusting || (testDark && ae.darkCount != 0)) return false;
  // Manual gains are applied every time; AWB gains only when the estimate changed them. The
  // residual gains go to the bridge's matrix on their own flag.
  const bool applied = !awbEnabled || sensorGainsChanged;
  if (applied) ApplyColorGains(writeMode);
  if (awbEnabled && residualGainsChanged) bridge_->SetMatrixGains(residualRed, residualGreen, residualBlue);
  return applied;
}

// The two variants differ only in the sensor field that takes the clock divider.
void ImageController::Run3aHv7131r() { RunHv7131Step(2); }

void ImageController::Run3aHv7131gp() { RunHv7131Step(6); }

void ImageController::RunHv7131Step(ULONG dividerField) {
  Hv7131rSensor* sensor = static_cast<Hv7131rSensor*>(sensor_);
  AutoExposure& ae = exposure_;
  const ULONG f = ae.flickerFrequency;
  const ULONG clock = static_cast<ULONG>(bridge_->SensorClockHz());

  const bool rateChanged = BeginStep();

  if (phase_ == 0) {
    if (!ae.enabled && (manualPending || rateChanged)) {
      // The manual level counts eighths of a flicker band: level 40 at f = 100 gives 5 bands, a
      // time of 0.05 s.
      const LONG bands = ae.manualLevel / 8;
      const double time = static_cast<double>(bands) / f;
      const int i = ChooseDivider(sensor->maxExposureTime, 8, sensor->clockDivider, time);
      // Pixel clock is clock / 2^(i + 1): 24 MHz with i = 1 gives 6 MHz, so 5 bands at 100 Hz are
      // 300000 clocks and a band is 60000.
      const ULONGLONG pclk = clock >> (i + 1);
      const ULONG exposure = ToExposure(pclk * static_cast<ULONGLONG>(bands) / f);
      state_.bandLines = static_cast<ULONG>(pclk / f);
      // The divider is written only when the cached field differs from the choice.
      if (sensor->CachedField(dividerField) != i) sensor->WriteField(dividerField, static_cast<ULONG>(i), 0);
      sensor->SetExposure(exposure, 2);
      FinishManualExposure();
    } else if (ae.enabled && (ae.resultChanged || rateChanged)) {
      const double total = ae.requestedTotal;
      const int i = ChooseDivider(sensor->maxExposureTime, 8, sensor->clockDivider, total);
      const double minimumRate = minRateRatio_ * frameRate_;
      const ULONGLONG pclk = clock >> (i + 1);
      const ExposureLimits limits{static_cast<double>(pclk), sensor->maxGain, minimumRate,
                                  static_cast<double>(sensor->timingValue)};
      LONG bands = 0;
      const ULONG exposure = PlanExposure(
          ae, limits, [&](ULONG e) { return sensor->GetFrameRateFor(e, static_cast<ULONG>(i)); }, &bands);
      // Without anti-flicker a band is one line.
      state_.bandLines = ae.antiFlicker ? static_cast<ULONG>(pclk / f) : 1;
      // Must come before SetGain, which takes the requested gain this call computes.
      RecordExposure(exposure, static_cast<double>(pclk));
      if (sensor->CachedField(dividerField) != i) sensor->WriteField(dividerField, static_cast<ULONG>(i), 0);
      sensor->SetExposure(exposure, 2);
      sensor->SetGain(state_.requestedGain, 5);
      FinishExposure();
    }
  }

  // Cleared each step; only phases 3 and 4 of a period whose exposure changed can set it again.
  state_.holdOutput = 0;
  // Phase 3 checks the luma of phase 2 between the predicted luma and the luma of phase 0; phase 4
  // checks phase 3 between phases 4 and 0.
  if (exposureChanged_ && phase_ == 3) HoldOutputTest(state_.predictedLuma, lumaLog_[0], lumaLog_[2]);
  if (exposureChanged_ && phase_ == 4) HoldOutputTest(lumaLog_[4], lumaLog_[0], lumaLog_[3]);

  RunWhiteBalance(rateChanged, true);
}
