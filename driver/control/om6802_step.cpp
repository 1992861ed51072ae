// The OM6802 control step: exposure in lines of the sensor clock with no divider, the gain after
// it, and the bridge's register 14 cleared while the exposure is long.
#include "control/image_controller.h"

namespace {
constexpr ULONG kLongExposureLines = 1000;
}

void ImageController::Run3aOm6802() {
  AutoExposure& ae = exposure_;
  const ULONG f = ae.flickerFrequency;
  const bool rateChanged = BeginStep();

  if (phase_ == 0 && ae.enabled && (ae.resultChanged || rateChanged)) {
    const double lineRate = LineRate(static_cast<ULONG>(bridge_->SensorClockHz()));
    const ULONG exposure = PlanSensorExposure(lineRate, 0);
    state_.bandLines = ae.antiFlicker ? static_cast<ULONG>(lineRate / f) : 1;
    RecordExposure(exposure, lineRate);
    sensor_->SetExposure(exposure, 2);
    sensor_->SetGain(state_.requestedGain, 5);
    FinishExposure();
    // Register 14 is cleared for a long exposure and gets its value back at the next decision;
    // the value is kept aside, as clearing it records 0 in its place.
    if (exposure > kLongExposureLines && !om6802Toggle_) {
      om6802Toggle_ = true;
      om6802Register14_ = bridge_->Signal().register14;
      bridge_->SetRegister14(0);
    } else {
      if (om6802Toggle_) bridge_->SetRegister14(om6802Register14_);
      else bridge_->SetRegister14(bridge_->Signal().register14);
      om6802Toggle_ = false;
    }
  }
  state_.holdOutput = 0;
  // Manual colour gains go out in write mode 0, white balance's in mode 1.
  RunWhiteBalance(rateChanged, true, 0);
}
