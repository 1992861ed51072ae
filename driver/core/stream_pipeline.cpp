// Streaming start and stop: the pipeline objects and frame buffers, the alternate setting, the
// settings blocks handed to their consumers, the frame rate, the transfers and the capture.
#include "control/delay.h"
#include "control/image_controller.h"
#include "control/serial_eeprom.h"
#include "core/adapter_context.h"
#include "core/camera_device.h"
#include "core/defect_correction_tuner.h"
#include "imaging/effects_engine.h"
#include "imaging/frame_processor.h"

namespace {

constexpr int kDrainPollMs = 5;
constexpr int kStopPollMs = 50;
// The drains and the interrupt-re-arm wait end after this long even when nothing answers.
constexpr int kDrainLimitMs = 10000;
constexpr ULONG kRawFrameBufferBytes = kFrameSlotSize + kJpegHeaderSize;
constexpr ULONG kPacketSizes[9] = {1023, 128, 256, 384, 512, 680, 800, 900, 1023};

bool UsesAveraging(LONG sensorId) { return sensorId == 7 || sensorId == 14; }

SettingsBlock Block(const ULONG* values, ULONG count) { return SettingsBlock{values, count}; }

// The rate the stream asks for, limited by the pipe's bandwidth and the sensor's rules.
double ChooseFrameRate(const CameraDevice& d, const KS_VIDEOINFOHEADER* format) {
  const ULONG* user = d.settings.UserSettings;
  const LONG width = d.outputWidth, height = d.outputHeight;
  const ULONG setting = user[kUserBandwidth] < 9 ? user[kUserBandwidth] : 8;
  const double bandwidth = d.isochronousMode != 0
                               ? kPacketSizes[setting] * 35000.0 / (static_cast<double>(width) * height * 3)
                               : 15.0;
  const LONGLONG interval = format->AvgTimePerFrame;
  const double requested = interval > 0 ? static_cast<double>(10000000 / interval) : 30.0;
  double rate = bandwidth < requested ? bandwidth : requested;
  if (width >= 640 && d.settings.AsicSettings[32] == 0) {
    rate = rate >= 15.0 ? 14.0 : (rate < 5.0 ? 5.0 : rate);
  } else if (rate >= 30.0) {
    rate = d.sensorId == 12 ? 30.0 : 28.0;
  } else if (rate < 5.0) {
    rate = 5.0;
  }
  if (d.sensorId == 8) {
    if (user[kUserLowLight] != 0) {
      rate = rate > 7.5 ? 7.5 : 5.0;
    } else {
      static const double kSteps[5] = {15.0, 12.0, 10.0, 7.5, 5.0};
      double chosen = 5.0;
      for (double step : kSteps) {
        if (rate > step) {
          chosen = step;
          break;
        }
      }
      rate = chosen;
    }
  }
  return rate;
}

}  // namespace

void CameraDevice::FreePipeline() {
  delete defectTuner;
  delete frameProcessor;
  delete imageController;
  delete controllerStatistics;
  delete processorStatistics;
  if (workBuffer) FreePool(workBuffer);
  if (averagingBuffer) FreePool(averagingBuffer);
  if (rawBuffer) FreePool(rawBuffer);
  defectTuner = nullptr;
  frameProcessor = nullptr;
  imageController = nullptr;
  controllerStatistics = processorStatistics = nullptr;
  workBuffer = averagingBuffer = rawBuffer = nullptr;
}

// Waits in steps until cond() is false; false when the worker's SRB was cancelled meanwhile
// (the notice is consumed) or the limit ran out.
template <class Cond>
static bool WaitWhile(CameraDevice& d, int stepMs, Cond cond) {
  for (int waited = 0; cond(); waited += stepMs) {
    if (d.transferDrainCancelled != nullptr && d.transferDrainCancelled(&d)) return false;
    if (waited >= kDrainLimitMs) return false;
    DelayMs(stepMs);
  }
  return true;
}

// Waits in steps until no transfer is pending, aborting the interrupt and video pipes again
// after every step that still finds one: a completion routine that passed its check (stream
// running, interrupt read not halted) before the caller's abort resubmits its read behind
// that abort, and only a later abort ends that read. False as WaitWhile.
static bool DrainAborting(CameraDevice& d, int stepMs, ULONG videoPipe) {
  bool aborted = true;  // the caller has just aborted
  return WaitWhile(d, stepMs, [&d, &aborted, videoPipe] {
    if (d.PendingTransfers() <= 0) return false;
    if (!aborted) {
      d.usb.PipeRequest(0, 2, true);
      d.usb.PipeRequest(0, videoPipe, true);
    }
    aborted = false;
    return true;
  });
}

bool CameraDevice::WaitForTransfersAtMost(LONG remaining, int stepMs) {
  return WaitWhile(*this, stepMs, [this, remaining] { return PendingTransfers() > remaining; });
}

NTSTATUS CameraDevice::StartStreaming(const KS_VIDEOINFOHEADER* format) {
  if (format == nullptr) return STATUS_UNSUCCESSFUL;
  InterlockedIncrement(&busyCount);
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  bool firstStart = false;

  // 2. What does not exist yet.
  if (!controllerStatistics) controllerStatistics = FrameStatistics::Create();
  if (!processorStatistics) processorStatistics = FrameStatistics::Create();
  if (!imageController && controllerStatistics) {
    imageController = new ImageController(this, sensorId, controllerStatistics);
    firstStart = true;
  }
  if (!frameProcessor && processorStatistics) frameProcessor = FrameProcessor::Create(processorStatistics);
  if (!workBuffer) workBuffer = static_cast<PUCHAR>(AllocatePool(kFrameWorkBufferBytes));
  if (!averagingBuffer && UsesAveraging(sensorId))
    averagingBuffer = static_cast<PUCHAR>(AllocatePool(kFrameWorkBufferBytes));
  if (!rawBuffer) rawBuffer = static_cast<PUCHAR>(AllocatePool(kRawFrameBufferBytes));
  if (!defectTuner && frameProcessor) defectTuner = DefectCorrectionTuner::Create(frameProcessor);

  do {
    if (!imageController || !imageController->HasSensor() || !frameProcessor || !workBuffer || !rawBuffer ||
        !defectTuner || (UsesAveraging(sensorId) && !averagingBuffer))
      break;
    // 3. The pool gives whatever the memory held: no earlier content may reach a picture.
    RtlZeroMemory(workBuffer, kFrameWorkBufferBytes);
    if (averagingBuffer) RtlZeroMemory(averagingBuffer, kFrameWorkBufferBytes);
    // 4. A pending interrupt re-arm is taken over: an attempt of the device thread under way
    // is waited for; one not made yet, or one that failed, is left to the re-arm below. The
    // read is halted before its abort, so that a report completing meanwhile does not re-arm it.
    if (!WaitWhile(*this, kDrainPollMs, [this] { return InterlockedCompareExchange(&interruptRearming, 1, 0) != 0; }))
      break;
    InterlockedAnd(&deviceFlags, ~kDeviceFlagRearmInterrupt);
    InterlockedExchange(&interruptRearming, 0);
    HaltInterruptRead();
    // 5. A button report completing during the halt may have re-armed the read behind it.
    if (!DrainAborting(*this, kDrainPollMs, isochronousMode ? kIsochPipe : kBulkPipe)) break;

    // 6. Alternate setting: the automatic choice or the user's, stepping down on failure.
    const ULONG count = usb.CountAlternateSettings(0);
    ULONG* user = settings.UserSettings;
    LONG choice = 0;
    if (user[kUserBandwidthAuto] != 0) {
      choice = static_cast<LONG>(count) - (IsOddBridge() ? 2 : 1);
    } else if (user[kUserBandwidth] >= 1 && user[kUserBandwidth] <= count) {
      choice = static_cast<LONG>(user[kUserBandwidth]);
    }
    // The packet-size table has settings 0 to 8.
    if (choice > 8) choice = 8;
    if (choice < 0) choice = 0;
    for (;; --choice) {
      const NTSTATUS selected = usb.SelectAlternateSetting(static_cast<UCHAR>(choice), 0);
      if (choice == 0) {
        isochronousMode = 0;
        break;
      }
      if (NT_SUCCESS(selected)) {
        isochronousMode = 1;
        break;
      }
    }
    user[kUserBandwidth] = static_cast<ULONG>(choice);
    settings.AsicSettings[0] = static_cast<ULONG>(choice);

    // 7.
    status = ConfigurePipeline(format, firstStart);
    if (!NT_SUCCESS(status)) break;
    // 8. The user's frame file; a file that cannot be loaded turns the effect off.
    if (user[kUserEffect] == 254) {
      const FrameKey key = {0, 0, 255, 0, 0};
      if (LoadFrameFile(settings.frameFilePath, 255, 1, &key) == 0) user[kUserEffect] = 0;
    }
    // 9.
    interruptHalted = 0;
    status = SubmitInterruptRead();
    if (!NT_SUCCESS(status)) break;
    // 10, 11.
    PrepareFrameSlots();
    framesAtStart = payload.completedFrames;
    InterlockedExchange(&errorEpisodes, 0);
    usb.PipeRequest(0, isochronousMode ? 0 : 1, false);
    // 12 (the state first). A read the camera answers at once completes inside its submission,
    // or before the submitter goes on: it must find the stream running, or it is not
    // resubmitted and the stream goes on with one read (or none, silently).
    streamingState = kStreamRunning;
    status = SubmitVideoTransfers();
    if (!NT_SUCCESS(status)) {
      streamingState = kStreamStopped;
      break;
    }
    status = imageController->Bridge()->EnableCapture() ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    KeReleaseSemaphore(&deviceThreadSemaphore, IO_NO_INCREMENT, 1, FALSE);
    // 13.
    if (deviceFlags != 0) {
      snapshotState = 2;
      WriteSnapshotState();
    }
    // 14. A new format, or one larger than the sensor, starts unzoomed.
    const LONG width = format->bmiHeader.biWidth, height = format->bmiHeader.biHeight;
    const ULONG compression = format->bmiHeader.biCompression;
    if (width != windowFormatWidth || height != windowFormatHeight || compression != windowFormatCompression ||
        width > 640 || height > 480) {
      windowFormatWidth = width;
      windowFormatHeight = height;
      windowFormatCompression = compression;
      faceTrackMode = 0;
      zoomFactor = 0;
      const LONG flags = zoomFlags;
      SetZoomWindow(0, 0, 0, 0, false);
      zoomFlags = flags;
    }
  } while (false);

  InterlockedDecrement(&busyCount);
  return status;
}

void CameraDevice::ExportDefectList() {
  int count = 0;
  const USHORT* columns = nullptr;
  const USHORT* rows = nullptr;
  if (imageController == nullptr || imageController->Eeprom() == nullptr) return;
  imageController->Eeprom()->GetDefectList(&count, &columns, &rows);
  if (count <= 0) return;
  const ULONG bytes = 4 * static_cast<ULONG>(count);
  auto* copy = static_cast<PUCHAR>(AllocatePool(bytes));
  if (copy == nullptr) return;
  for (int i = 0; i < count; ++i) {
    copy[4 * i] = static_cast<UCHAR>(columns[i]);
    copy[4 * i + 1] = static_cast<UCHAR>(columns[i] >> 8);
    copy[4 * i + 2] = static_cast<UCHAR>(rows[i]);
    copy[4 * i + 3] = static_cast<UCHAR>(rows[i] >> 8);
  }
  FreeExportedDefectList();
  exportedDefectList = copy;
  exportedDefectBytes = bytes;
}

void CameraDevice::FreeExportedDefectList() {
  FreePool(exportedDefectList);
  exportedDefectList = nullptr;
  exportedDefectBytes = 0;
}

NTSTATUS CameraDevice::ConfigurePipeline(const KS_VIDEOINFOHEADER* format, bool firstStart) {
  ImageController* ic = imageController;
  if (!ic || !frameProcessor || !ic->HasSensor()) return STATUS_UNSUCCESSFUL;
  DeviceSettings& s = settings;

  // 2. Every settings block to its consumer.
  ic->LoadSettings(Block(s.AscSettings, kAscSettingsCount));
  ic->Sensor()->LoadTuning(Block(s.SensorTuning, kSensorTuningCount));
  ic->Bridge()->LoadSettings(Block(s.AsicSettings, kAsicSettingsCount));
  ic->Exposure().LoadSettings(Block(s.AeSettings, kAeSettingsCount));
  static_cast<AutoWhiteBalance*>(ic)->LoadSettings(Block(s.AwbSettings, kAwbSettingsCount));
  frameProcessor->LoadSettings(s.ShellSettings);
  frameProcessor->LoadScaleSettings(s.ScaleSettings);
  frameProcessor->LoadFaceTrackSettings(s.FaceTrackSettings);
  defectTuner->LoadSettings(s.DefectSettings);
  ic->Bridge()->SetVariant(static_cast<int>(bridgeKind));

  // 3.
  bool bridgeOk = false;
  if (!ic->Open(&bridgeOk) || !bridgeOk) return STATUS_UNSUCCESSFUL;

  // 4. The EEPROM is read once per device.
  if (firstStart) {
    if (adapter == nullptr || adapter->DumpEEPROM == 0) {
      ic->LoadEeprom();
    } else {
      const bool enable = s.AsicSettings[1] == 0;
      if (enable) ic->Bridge()->SetEepromEnabled(true);
      ic->LoadEeprom();
      if (enable) ic->Bridge()->SetEepromEnabled(false);
      ExportDefectList();
    }
  }

  // 5.
  LONG index = -1;
  for (ULONG i = 0; i < kFormatSizeCount; ++i)
    if (kFormatSizes[i].width == format->bmiHeader.biWidth && kFormatSizes[i].height == format->bmiHeader.biHeight)
      index = static_cast<LONG>(i);
  if (index < 0) return STATUS_UNSUCCESSFUL;
  formatIndex = index;

  // 6.
  SetZoomWindow(zoomFactor, 0, 0, 0, false);
  ic->SetOutputMode(true);
  ic->Start();
  frameProcessor->Reset();

  // 7.
  KS_VIDEOINFOHEADER* mutableFormat = const_cast<KS_VIDEOINFOHEADER*>(format);
  if (mutableFormat->AvgTimePerFrame <= 0) mutableFormat->AvgTimePerFrame = 333333;
  ic->SetFrameRate(ChooseFrameRate(*this, format));

  // 8. Output kind and orientation.
  const bool rgb24 = format->bmiHeader.biBitCount == 24;
  s.ShellSettings[3] = rgb24 ? 1 : 0;
  frameProcessor->SetOutputRgb24(static_cast<LONG>(s.ShellSettings[3]));
  frameProcessor->SetMirror(static_cast<LONG>((s.defaultMirror ^ s.UserSettings[kUserMirror]) & 1));
  const ULONG flip = rgb24 ? ((s.ShellSettings[2] == 0 ? 1u : 0u) ^ s.defaultFlip) : (s.defaultFlip ^ s.ShellSettings[2]);
  frameProcessor->SetFlip(static_cast<LONG>(flip & 1));
  frameProcessor->SetOrientation(0);
  return STATUS_SUCCESS;
}

NTSTATUS CameraDevice::StopStreaming(bool keepInterruptStopped) {
  streamingState = 0;
  const ULONG videoPipe = isochronousMode ? 0 : 1;
  // Halted before the abort: a button report completing meanwhile must not re-arm the read.
  HaltInterruptRead();
  if (PendingTransfers() >= 2) usb.PipeRequest(0, videoPipe, true);
  snapshotState = 0;
  isochronousMode = 1;
  frameCounter = 0;
  WriteSnapshotState();

  NTSTATUS status = STATUS_SUCCESS;
  if (!DrainAborting(*this, kStopPollMs, videoPipe)) status = STATUS_UNSUCCESSFUL;
  if (!keepInterruptStopped) interruptHalted = 0;

  UCHAR control = 0x4E;
  AccessRegister(true, 2, 0x01, &control);
  if (imageController) {
    imageController->Bridge()->DisableCapture();
    imageController->Close(adapter != nullptr && adapter->PowerSavingMode != 0);
  }
  if (keepInterruptStopped || !NT_SUCCESS(status)) return status;

  usb.SelectAlternateSetting(0, 0);
  if (AccessRegister(false, 2, 0x01, &control)) {
    control &= static_cast<UCHAR>(~0x40);
    AccessRegister(true, 2, 0x01, &control);
  }
  return SubmitInterruptRead();
}

void CameraDevice::HaltOnRemoval() {
  streamingState = 0;
  const ULONG videoPipe = isochronousMode ? 0 : 1;
  AbortInterruptPipe();
  if (PendingTransfers() > 1) usb.PipeRequest(0, videoPipe, true);
  snapshotState = 0;
  frameCounter = 0;
  WriteSnapshotState();
  DrainAborting(*this, kStopPollMs, videoPipe);
}
