// The control steps of the sensors whose exposure is in lines (ICM105C, MO4000, PAS202, PO2030N,
// S5K53BEB):
// the auto-exposure result as the sensor's divider, exposure and gain, then the white-balance
// gains.
#include "control/image_controller.h"

#include "control/exposure_plan.h"
#include "os/math.h"
#include "sensors/icm105c.h"
#include "sensors/mo4000.h"
#include "sensors/pas202.h"
#include "sensors/po2030n.h"

// At phase 0, with auto exposure on and its result or the rate reduction changed, the chosen index
// divides the bridge clock. The gain moves half way to the request now and the rest of the way at
// phase 2, so a large gain change is split across two frames.
void ImageController::Run3aIcm105c() {
  Icm105cSensor* sensor = static_cast<Icm105cSensor*>(sensor_);
  AutoExposure& ae = exposure_;
  const ULONG f = ae.flickerFrequency;
  const bool rateChanged = BeginStep();

  if (phase_ == 0 && ae.enabled && (ae.resultChanged || rateChanged)) {
    const double total = ae.requestedTotal;
    int i = ChooseDivider(sensor->maxExposureTime, kDividerCount, sensor->clockDivider, total);
    if (i < 1) i = 1;  // the index divides the clock
    const ULONG clock = bridge_->CachedField(kBridgeClock48MHz) ? kSensorClock48 : kSensorClock24;
    // For index i the pixel clock is the bridge's sensor clock divided by i, then by 2; with i = 3
    // a clock C gives C / 6.
    const ULONG pclk = (clock / static_cast<ULONG>(i)) / 2;
    const double lineRate = LineRate(pclk);
    const ULONG exposure = PlanSensorExposure(lineRate, static_cast<ULONG>(i));
    // Rounded to the nearest line: 15030 lines/s at f = 100 gives 150, 15060 gives 151. This is
    // computed whether or not anti-flicker is on.
    state_.bandLines = static_cast<ULONG>(TruncToInt32(lineRate / f + 0.5));
    RecordExposure(exposure, lineRate);
    if (bridge_->CachedField(kBridgeClockDivider) != static_cast<ULONG>(i)) {
      bridge_->WriteField(kBridgeClockDivider, static_cast<ULONG>(i));
    }
    const double gainBefore = sensor->gain;
    // A gain of 2 with 4 requested becomes 3 here and reaches 4 at phase 2.
    sensor->SetGain((sensor->gain + state_.requestedGain) / 2, 4);
    sensor->WriteExposureDirect(exposure, state_.bandLines, 3);
    // The colour gains go out again only when the half-way gain actually changed the sensor's
    // gain.
    if (sensor->gain != gainBefore) ApplyColorGains();
    FinishExposure();
  }
  if (phase_ == 2) SetGainWithColors(state_.requestedGain, 4, 1);
  state_.holdOutput = 0;
  RunWhiteBalance(rateChanged, true);
}

void ImageController::Run3aMo4000() {
  // The clock code stays as the frame rate set it.
  const ULONG code = sensor_->CachedField(Mo4000Sensor::kClockCodeField);
  // The divisor 2 x code + 2 is at least 2: code 0 gives half the sensor clock, code 1 a quarter.
  const ULONG pclk = static_cast<ULONG>(bridge_->SensorClockHz()) / (2 * code + 2);
  // The exposure is written in mode 2 before the gain in mode 5; manual colour gains use mode 1.
  RunLineStep(pclk, code, LineStepModes{2, 5, false, 1});
}

void ImageController::Run3aPo2030n() {
  RunLineStep(sensor_->GetPixelClock(), sensor_->CachedField(Po2030nSensor::kDividerField),
              LineStepModes{2, 4, true, 1});
}

// Divider 1 is what the frame-rate lookups receive; manual colour gains use mode 0.
void ImageController::Run3aS5k53beb() {
  // Half the sensor clock, the pixel clock of every rate the camera asks for.
  RunLineStep(static_cast<ULONG>(bridge_->SensorClockHz()) / 2, 1, LineStepModes{3, 4, true, 0});
}

// It makes the same decision as the ICM105C step, but with a pixel clock and divider fixed by the
// caller, no divider write and the full requested gain at once. Band lines are truncated here, so
// 15060 lines/s at f = 100 gives 150.
void ImageController::RunLineStep(ULONG pclk, ULONG divider, const LineStepModes& modes) {
  SensorBase* sensor = sensor_;
  AutoExposure& ae = exposure_;
  const ULONG f = ae.flickerFrequency;
  const bool rateChanged = BeginStep();

  if (phase_ == 0 && ae.enabled && (ae.resultChanged || rateChanged)) {
    const double lineRate = LineRate(pclk);
    const ULONG exposure = PlanSensorExposure(lineRate, divider);
    state_.bandLines = ae.antiFlicker ? static_cast<ULONG>(lineRate / f) : 1;
    RecordExposure(exposure, lineRate);
    if (modes.gainFirst) sensor->SetGain(state_.requestedGain, modes.gain);
    sensor->SetExposure(exposure, modes.exposure);
    if (!modes.gainFirst) sensor->SetGain(state_.requestedGain, modes.gain);
    FinishExposure();
  }
  state_.holdOutput = 0;
  RunWhiteBalance(rateChanged, true, modes.manualColor);
}

void ImageController::Run3aPas202() {
  Pas202Sensor* sensor = static_cast<Pas202Sensor*>(sensor_);
  AutoExposure& ae = exposure_;
  const ULONG f = ae.flickerFrequency;
  const bool rateChanged = BeginStep();

  if (phase_ == 0 && ae.enabled && (ae.resultChanged || rateChanged)) {
    const double total = ae.requestedTotal;
    // The divider whose next entry's longest exposure exceeds the total, from the class's own.
    int i = ChooseDivider(sensor->maxExposureTime + 1, Pas202Sensor::kDividerCount - 1, sensor->clockDivider, total);
    // A result below 1 falls back to the divider already in effect, or to 1 when that is below 1
    // too.
    if (i < 1) i = sensor->clockDivider > 0 ? sensor->clockDivider : 1;  // the index divides the clock
    const ULONG pclk = static_cast<ULONG>(bridge_->SensorClockHz()) / static_cast<ULONG>(i);
    // The exposure unit here is one pixel clock, not a line: the pixel clock itself is the unit
    // rate, and band units are pclk / f by integer division.
    const ULONG exposure = PlanSensorExposure(static_cast<double>(pclk), static_cast<ULONG>(i));
    state_.bandLines = ae.antiFlicker ? pclk / f : 1;
    RecordExposure(exposure, static_cast<double>(pclk));
    if (sensor->CachedField(Pas202Sensor::kDividerField) != static_cast<ULONG>(i)) {
      sensor->WriteField(Pas202Sensor::kDividerField, static_cast<ULONG>(i), 0);
    }
    // The strobe field gets 1 in mode 2 only when SetExposure returns true. It gets 1 in mode 5
    // after every gain write and again whenever colour gains reach the sensor.
    if (sensor->SetExposure(exposure, 2)) sensor->WriteField(Pas202Sensor::kStrobeField, 1, 2);
    sensor->SetGain(state_.requestedGain, 4);
    sensor->WriteField(Pas202Sensor::kStrobeField, 1, 5);
    FinishExposure();
  }
  state_.holdOutput = 0;
  if (RunWhiteBalance(rateChanged, true)) sensor->WriteField(Pas202Sensor::kStrobeField, 1, 5);
}

// The minimum frame rate given to PlanExposure is the ratio setting times the set rate, e.g. 0.5 x
// 30 = 15 fps. The callback gives the frame rate of a candidate exposure at this divider, and the
// band count is discarded.
ULONG ImageController::PlanSensorExposure(double unitRate, ULONG divider) {
  const ExposureLimits limits{unitRate, sensor_->maxGain, minRateRatio_ * frameRate_,
                              static_cast<double>(sensor_->timingValue)};
  LONG bands = 0;
  SensorBase* sensor = sensor_;
  return PlanExposure(exposure_, limits, [sensor, divider](ULONG e) { return sensor->GetFrameRateFor(e, divider); },
                      &bands);
}
