// The MI0360 control step: the auto-exposure result as the sensor's pixel-clock divider and
// exposure in lines, with the white-balance gains updated and applied in the same frame.
#include "control/image_controller.h"

#include "os/math.h"
#include "sensors/mi0360.h"

// All the work happens at phase 0; other phases only clear holdOutput. The control field is 1
// while the divider, exposure, gain and colour gains are written, and 0 afterwards.
void ImageController::Run3aMi0360() {
  Mi0360Sensor* sensor = static_cast<Mi0360Sensor*>(sensor_);
  AutoExposure& ae = exposure_;
  const ULONG f = ae.flickerFrequency;
  const ULONG clock = static_cast<ULONG>(bridge_->SensorClockHz());
  const bool rateChanged = BeginStep();
  if (phase_ != 0) {
    state_.holdOutput = 0;
    return;
  }
  sensor->WriteField(Mi0360Sensor::kControlField, 1, 0);
  UpdateWhiteBalance(rateChanged);

  const auto UseDivider = [&](int i) {
    if (sensor->CachedField(Mi0360Sensor::kDividerField) != i) {
      sensor->WriteField(Mi0360Sensor::kDividerField, static_cast<ULONG>(i), 0);
    }
  };
  // The manual path runs only with a nonzero flicker frequency: manualLevel / 8 bands of 1 / f
  // seconds each, e.g. level 40 at f = 100 gives 5 bands, 0.05 s.
  if (!ae.enabled && (manualPending || rateChanged) && f != 0) {
    const LONG bands = ae.manualLevel / 8;
    const double time = static_cast<double>(bands) / f;
    const int i = ChooseDivider(sensor->maxExposureTime, Mi0360Sensor::kDividerCount, sensor->clockDivider, time);
    const ULONGLONG lineClocks = static_cast<ULONGLONG>(sensor->GetLineLength()) * f;
    // The pixel clock divides by i + 2, so index 0 gives half the clock.
    const ULONGLONG pclk = clock / static_cast<ULONG>(i + 2);
    state_.bandLines = lineClocks > 0 ? static_cast<ULONG>(pclk / lineClocks) : 1;
    UseDivider(i);
    // Lines are bands x pclk / (line length x f), computed in 64 bits with negative bands counted
    // as 0, then clamped to 32 bits.
    const ULONGLONG lines = lineClocks > 0 ? pclk * static_cast<ULONGLONG>(bands < 0 ? 0 : bands) / lineClocks : 0;
    sensor->SetExposure(lines > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ULONG>(lines), 0);
    FinishManualExposure();
  } else if (ae.enabled && (ae.resultChanged || rateChanged)) {
    const int i = ChooseDivider(sensor->maxExposureTime, Mi0360Sensor::kDividerCount, sensor->clockDivider,
                                ae.requestedTotal);
    const double lineRate = LineRate(clock / static_cast<ULONG>(i + 2));
    const ULONG exposure = PlanSensorExposure(lineRate, static_cast<ULONG>(i));
    state_.bandLines = ae.antiFlicker && f != 0 ? static_cast<ULONG>(lineRate / f) : 1;
    RecordExposure(exposure, lineRate);
    UseDivider(i);
    sensor->SetExposure(exposure, 0);
    // The gain and colour gains use mode 0, as does the white-balance application later in this
    // same frame.
    SetGainWithColors(state_.requestedGain, 0, 0);
    FinishExposure();
  }
  state_.holdOutput = 0;
  ApplyWhiteBalance(true, 0);
  sensor->WriteField(Mi0360Sensor::kControlField, 0, 0);
}
