// The control step of the MT9V111 and GC0305: no clock divider, exposure in lines at half the
// sensor clock, the white-balance gains updated and applied at phase 0, before the exposure.
#include "control/image_controller.h"

#include "control/exposure_plan.h"
#include "os/math.h"

void ImageController::Run3aMt9v111() {
  SensorBase* sensor = sensor_;
  AutoExposure& ae = exposure_;
  const ULONG f = ae.flickerFrequency;
  const bool rateChanged = BeginStep();
  UpdateWhiteBalance(rateChanged);
  if (phase_ == 0) ApplyWhiteBalance(true, 0);

  if (phase_ == 0) {
    const double lineRate = LineRate(static_cast<ULONG>(bridge_->SensorClockHz()) / 2);
    if (!ae.enabled && (manualPending || rateChanged)) {
      const LONG bands = ae.manualLevel / 8;
      sensor->SetExposure(ClampToExposure(lineRate * bands / f), 0);
      state_.bandLines = static_cast<ULONG>(lineRate / f);
      FinishManualExposure();
    } else if (ae.enabled && (ae.resultChanged || rateChanged)) {
      const ULONG exposure = PlanSensorExposure(lineRate, 0);
      state_.bandLines = ae.antiFlicker ? static_cast<ULONG>(lineRate / f) : 1;
      RecordExposure(exposure, lineRate);
      sensor->SetExposure(exposure, 0);
      SetGainWithColors(state_.requestedGain, 0, 0);
      FinishExposure();
    }
  }
  state_.holdOutput = 0;
}
