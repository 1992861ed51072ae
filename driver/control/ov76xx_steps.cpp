// The control steps of the OV76xx family: exposure in lines, with the OV7648's dark-scene
// settings, the OV7630's line length that stretches to hold long exposures, and the banded
// exposure of the OV7628, OV7660 and OV7670 on the bridge's clock divider.
#include "control/exposure_plan.h"
#include "control/image_controller.h"
#include "sensors/ov7628.h"
#include "sensors/ov7630.h"
#include "sensors/ov7648.h"
#include "sensors/ov7660.h"

namespace {

constexpr ULONG kOv7648Divider = 17;
constexpr ULONG kOv7648Gamma = 71;
constexpr ULONG kOv7648ExposureCapMode0 = 735;
constexpr ULONG kOv7630Divider = 22;
constexpr ULONG kOv7630ShortestLine = 764;
constexpr ULONG kOv7630MaxDummy = 1023;
constexpr ULONG kBandedDividerCount = 32;
constexpr ULONG kOv7628LongExposure = 1600;

}  // namespace

void ImageController::UpdateDarkScene(ULONG enter, ULONG leave) {
  ULONG sum = 0;
  for (ULONG w = 0; w < 9; ++w) sum += statistics_->words[kStatWindowSum0 + w];
  if (sum < enter) darkScene_ = true;
  else if (darkScene_ && sum > leave) darkScene_ = false;
}

void ImageController::Run3aOv7648() {
  Ov7648Sensor* sensor = static_cast<Ov7648Sensor*>(sensor_);
  AutoExposure& ae = exposure_;
  UpdateDarkScene(100000, 900000);
  const bool rateChanged = BeginStep();

  if (phase_ == 0 && ae.enabled && (ae.resultChanged || rateChanged)) {
    const double clock = bridge_->SensorClockHz();
    const double line = sensor->GetLineLength() > 0 ? sensor->GetLineLength() : 1;
    const bool gainFlag = ae.lowLight ? ae.gainOnBandChangeLowLight : ae.gainOnBandChange;
    ExposureLimits limits{0, sensor->maxGain, minRateRatio_ * frameRate_, static_cast<double>(sensor->timingValue)};
    // The prescaler is 1; in mode 1 exposures of 7 bands or more run on the slower clock of 2.
    ULONG divider = 1;
    LONG bands = 0;
    ULONG exposure = 0;
    for (;;) {
      limits.unitRate = static_cast<double>(static_cast<ULONG>(clock) / (2 * divider + 2)) / line;
      const ULONG d = divider;
      exposure = PlanExposure(ae, limits, [&](ULONG e) { return sensor->GetFrameRateFor(e, d); }, &bands);
      if (divider == 1 && ov7648Mode == 1 && !gainFlag && bands >= 7) {
        divider = 2;
        continue;
      }
      break;
    }
    if (ov7648Mode == 0 && exposure > kOv7648ExposureCapMode0) exposure = kOv7648ExposureCapMode0;
    state_.bandLines = ae.antiFlicker ? static_cast<ULONG>(limits.unitRate / ae.flickerFrequency) : 1;
    sensor->darkFixedGain = ov7648Mode == 1 && darkScene_ ? 1 : 0;
    RecordExposure(exposure, limits.unitRate);
    if (sensor->CachedField(kOv7648Divider) != divider) sensor->WriteField(kOv7648Divider, divider, 0);
    sensor->SetExposure(exposure, 2);
    sensor->SetGain(state_.requestedGain, 4);
    FinishExposure();
  }

  // The dark-scene settings: a gamma that lifts the shadows and less saturation.
  if (sensor->darkModeApplied == 0 && darkScene_) {
    sensor->WriteField(kOv7648Gamma, 6, 0);
    bridge_->SetGammaRange(10, 255);
    bridge_->SetSaturation(1.7);
    sensor->darkModeApplied = 1;
  } else if (sensor->darkModeApplied == 1 && !darkScene_) {
    sensor->WriteField(kOv7648Gamma, 0x86, 0);
    bridge_->SetGammaRange(0, 255);
    bridge_->SetSaturation(2.0);
    sensor->darkModeApplied = 0;
  }

  state_.holdOutput = 0;
  if (exposureChanged_ && phase_ == 2) HoldOutputTest(state_.predictedLuma, lumaLog_[0], lumaLog_[1]);
  if (exposureChanged_ && phase_ == 3) HoldOutputTest(lumaLog_[3], lumaLog_[1], lumaLog_[2]);
  if (exposureChanged_ && phase_ == 4) HoldOutputTest(lumaLog_[4], lumaLog_[1], lumaLog_[3]);
  RunWhiteBalance(rateChanged, false);
}

void ImageController::Run3aOv7630() {
  Ov7630Sensor* sensor = static_cast<Ov7630Sensor*>(sensor_);
  AutoExposure& ae = exposure_;
  const bool rateChanged = BeginStep();

  if (phase_ == 0 && ae.enabled && (ae.resultChanged || rateChanged)) {
    const double total = ae.requestedTotal;
    const double f = static_cast<double>(ae.flickerFrequency);
    // Entry i + 1 of the table against the total, so the index stops one short of the table.
    const int i = ChooseDivider(sensor->maxExposureTime + 1, static_cast<int>(kPrescalerCount) - 1,
                                sensor->clockDivider, total);
    const ULONG pclk = static_cast<ULONG>(bridge_->SensorClockHz()) / (2u * static_cast<ULONG>(i) + 2u);
    const ULONG frame = sensor->timingValue > 0 ? static_cast<ULONG>(sensor->timingValue) : 1;
    ULONG line = sensor->CachedField(kOv7630Divider) == i ? static_cast<ULONG>(sensor->lineLength)
                                                          : kOv7630ShortestLine;
    const ExposureLimits limits{static_cast<double>(pclk) / line, sensor->maxGain, minRateRatio_ * frameRate_,
                                static_cast<double>(frame)};
    LONG bands = 0;
    // The frame rate of an exposure once the line has stretched to hold it.
    const auto RateFor = [&](ULONG e) {
      const double seconds = e / limits.unitRate;
      const double frameSeconds = static_cast<double>(line) * frame / pclk;
      return 1.0 / (seconds > frameSeconds ? seconds : frameSeconds);
    };
    PlanExposure(ae, limits, RateFor, &bands);
    const double time = ae.antiFlicker ? bands / f : total;
    // An exposure longer than the frame stretches the line, up to what the dummy pixels hold.
    if (pclk * time >= static_cast<double>(line) * frame) line = static_cast<ULONG>(TruncToInt32(pclk * time)) / frame;
    if (line > kOv7630ShortestLine + kOv7630MaxDummy) line = kOv7630ShortestLine + kOv7630MaxDummy;
    const double lineTime = static_cast<double>(line) / pclk;
    const ULONG exposure = ClampToExposure(time / lineTime);
    state_.bandLines = ae.antiFlicker ? static_cast<ULONG>(TruncToInt32(1.0 / f / lineTime)) : 1;
    RecordExposure(exposure, 1.0 / lineTime);

    if (sensor->CachedField(kOv7630Divider) != i) sensor->WriteField(kOv7630Divider, static_cast<ULONG>(i), 0);
    const ULONG dummy = line - kOv7630ShortestLine;
    sensor->SetDummyPixels(static_cast<USHORT>((dummy >> 8) & 3), static_cast<USHORT>(dummy & 0xFE));
    sensor->SetExposure(exposure, 2);
    sensor->SetGain(state_.requestedGain, 4);
    FinishExposure();
  } else if (phase_ == 0 && ae.enabled) {
    state_.gain = sensor->gain;
    state_.exposure = sensor->exposure;
  }

  state_.holdOutput = 0;
  RunWhiteBalance(rateChanged, true);
}

void ImageController::Run3aOv7628() { RunBandedStep(true); }

void ImageController::Run3aOv7660() { RunBandedStep(false); }

// The OV7628, OV7660 and OV7670: the bridge divides the sensor clock by the index, the class's
// banded exposure writes the lines, and the gain goes half way at once and the rest at phase 2.
void ImageController::RunBandedStep(bool ov7628) {
  AutoExposure& ae = exposure_;
  Ov7628Sensor* ov28 = ov7628 ? static_cast<Ov7628Sensor*>(sensor_) : nullptr;
  Ov7670Sensor* ov70 = ov7628 ? nullptr : static_cast<Ov7670Sensor*>(sensor_);
  int& clockDivider = ov7628 ? ov28->clockDivider : ov70->clockDivider;
  const double* table = ov7628 ? ov28->maxExposureTime : ov70->maxExposureTime;
  if (ov7628) UpdateDarkScene(100000, 600000);
  const bool rateChanged = BeginStep();

  if (phase_ == 0 && ae.enabled && (ae.resultChanged || rateChanged)) {
    // Index 0 would divide by zero: the search starts at 1 at the least.
    int i = ChooseDivider(table, static_cast<int>(kBandedDividerCount), clockDivider < 1 ? 1 : clockDivider,
                          ae.requestedTotal);
    if (i < 1) i = 1;
    const ULONG base = bridge_->CachedField(kBridgeClock48MHz) ? kSensorClock48 : kSensorClock24;
    const double pclk = static_cast<double>(base / static_cast<ULONG>(i) / 2u);
    const double line = sensor_->GetLineLength() > 0 ? sensor_->GetLineLength() : 1;
    const ExposureLimits limits{pclk / line, sensor_->maxGain, minRateRatio_ * frameRate_,
                                static_cast<double>(sensor_->timingValue)};
    LONG bands = 0;
    ULONG exposure =
        PlanExposure(ae, limits, [&](ULONG e) { return sensor_->GetFrameRateFor(e, static_cast<ULONG>(i)); }, &bands);
    // The gain makes up for the lines the chip cannot run as asked.
    if (ov7628) exposure = ov28->RunnableExposure(exposure);
    state_.bandLines = ae.antiFlicker ? static_cast<ULONG>(TruncToInt32(limits.unitRate / ae.flickerFrequency + 0.5)) : 1;
    RecordExposure(exposure, limits.unitRate);
    if (bridge_->CachedField(kBridgeClockDivider) != i) bridge_->WriteField(kBridgeClockDivider, static_cast<ULONG>(i));
    sensor_->SetGain((sensor_->gain + state_.requestedGain) / 2, 4);
    if (ov7628) {
      ov28->SetExposureBanded(exposure, state_.bandLines, 3);
    } else {
      ov70->SetExposureBanded(exposure, state_.bandLines, 3);
    }
    FinishExposure();
    if (ov7628 && sensor_->exposure > kOv7628LongExposure) bridge_->SetRegister14(0);
  }
  if (phase_ == 2 && ae.enabled) sensor_->SetGain(state_.requestedGain, 4);

  if (ov7628) {
    if (ov28->darkModeApplied == 0 && darkScene_) {
      bridge_->WriteField(kBridgeRegister14, vgaWindow_ ? 5 : 0);
      ov28->darkModeApplied = 1;
    } else if (ov28->darkModeApplied == 1 && !darkScene_) {
      bridge_->WriteField(kBridgeRegister14, 8);
      ov28->darkModeApplied = 0;
    }
  }

  state_.holdOutput = 0;
  RunWhiteBalance(rateChanged, true);
}
