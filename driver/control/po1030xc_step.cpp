// The PO1030xC control step: once per control period the auto-exposure step size moves an index
// through the exposure table, the row gives the exposure and the gain code, and a move that
// changes the exposure row raises the one-shot change flag (the frames it spoils are dropped).
#include "control/image_controller.h"
#include "control/po1030xc_tables.h"

#include "os/math.h"

namespace {

constexpr ULONG kClockCodeField = 28;

bool OnBoundary(const SHORT* rows, int count, int index) {
  for (int i = 0; i < count; ++i) {
    if (rows[i] == index) return true;
  }
  return false;
}

// True when a move by `step` that ended at `index` changed the exposure row of the table.
bool ChangesExposure(const PoExposureTable& table, int step, int index) {
  if (step == 0) return false;
  const int up = step > 0 ? 1 : 0;
  const int size = step < 0 ? -step : step;
  if (index <= table.threshold + up) return true;
  if ((size == 8 || size == 15) && index <= table.largeStepThreshold + up) return true;
  return OnBoundary(up ? table.boundariesUp : table.boundariesDown, table.boundaryCount, index);
}

}  // namespace

void ImageController::Run3aPo1030xc() {
  AutoExposure& ae = exposure_;
  const ULONG period = ControlPeriod();
  // As in every step the stored phase is the previous frame's; a rate-reduction change restarts
  // the period.
  phase_ = (phase_ + 1) % period;
  if (state_.rateReductionChanged) phase_ = 0;
  if (phase_ != 0) return;

  const bool rateChanged = state_.rateReductionChanged != 0;
  if (!rateChanged) {
    ae.StepManual();
    Update(state_.redGain, state_.greenGain, state_.blueGain);
  }
  if (ae.enabled || rateChanged) {
    const int step = TruncToInt32(ae.requestedTotal);
    const USHORT code = sensor_->CachedField(kClockCodeField);
    const int column = code == 0 ? 0 : (code == 2 ? 1 : 2);
    const PoExposureTable& table = PoTableFor(ae.antiFlicker, ae.flickerFrequency);
    const int highest = ae.lowLight ? table.highestLowLight : table.highest;
    int index = tableIndex_ + step;
    if (index > highest) index = highest;
    if (index < 0) index = 0;
    tableIndex_ = index;
    tableExposureSeconds_ = static_cast<double>(table.exposure[index][0]) / kPoExposureUnitsPerSecond;
    sensor_->SetExposure(static_cast<ULONG>(table.exposure[index][column]), 0);
    sensor_->SetGain(table.gain[index], 0);
    if (ChangesExposure(table, step, index)) changeFlag_ = true;
  }
  state_.frameRate = sensor_->GetFrameRate();
  state_.rateReductionChanged = 0;
  ApplyColorGains(0);
  if (awbEnabled && residualGainsChanged) bridge_->SetMatrixGains(residualRed, residualGreen, residualBlue);
}
