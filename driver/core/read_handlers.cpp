// Frame delivery to the application: read requests, their time stamps, picture numbers and
// drop counts, the pacing of delivery, and the master clock that time-stamps them.
#include "control/delay.h"
#include "control/image_controller.h"
#include "core/camera_device.h"
#include "core/request_worker.h"

namespace {

constexpr LONGLONG kSecond = 10000000;          // 100 ns units
constexpr LONGLONG kPacingSlack = 166667;        // 16.6667 ms
constexpr LONGLONG kDefaultInterval = 333333;

LONGLONG Now(HANDLE clock, PHW_STREAM_REQUEST_BLOCK srb) {
  if (clock != nullptr) {
    HW_TIME_CONTEXT context = {};
    context.HwDeviceExtension = static_cast<decltype(context.HwDeviceExtension)>(srb->HwDeviceExtension);
    context.HwStreamObject = srb->StreamObject;
    context.Function = TIME_GET_STREAM_TIME;
    StreamClassQueryMasterClockSync(clock, &context);
    return static_cast<LONGLONG>(context.Time);
  }
  LARGE_INTEGER system;
  KeQuerySystemTime(&system);
  return system.QuadPart;
}

}  // namespace

NTSTATUS RequestWorker::OnMasterClock() {
  PHW_STREAM_REQUEST_BLOCK srb = currentSrb;
  if (!srb) return STATUS_UNSUCCESSFUL;
  if (srb->CommandData.MasterClockHandle != masterClock) streamStartTime = 0;
  masterClock = srb->CommandData.MasterClockHandle;
  return CompleteStreamRequest(STATUS_SUCCESS);
}

NTSTATUS RequestWorker::OnCloseMasterClock() {
  if (!currentSrb) return STATUS_UNSUCCESSFUL;
  masterClock = nullptr;
  return CompleteStreamRequest(STATUS_SUCCESS);
}

NTSTATUS RequestWorker::OnReadData() {
  PHW_STREAM_REQUEST_BLOCK srb = currentSrb;
  if (!srb) return STATUS_UNSUCCESSFUL;
  auto* context = static_cast<AdapterContext*>(srb->HwDeviceExtension);
  CameraDevice* device = context ? context->device : nullptr;
  PKS_VIDEOINFOHEADER format = streamFormat[0];
  srb->ActualBytesTransferred = 0;
  // A stream that was never given a format has nothing to deliver.
  if (!device || !format || context->APInterfaceEnable != 0 || srb->NumberOfBuffers == 0 ||
      srb->CommandData.DataBufferArray == nullptr)
    return CompleteStreamRequest(STATUS_UNSUCCESSFUL);

  if (restartPending && context->powerState == 1) {
    restartPending = FALSE;
    streamState = KSSTATE_RUN;
    const NTSTATUS status = device->StartStreaming(format);
    if (!NT_SUCCESS(status)) {
      // No pipeline runs: the stream is left stopped, as by a failed property restart.
      streamState = KSSTATE_STOP;
      return CompleteStreamRequest(status);
    }
  }

  const KS_BITMAPINFOHEADER& bmi = format->bmiHeader;
  PKSSTREAM_HEADER header = srb->CommandData.DataBufferArray;
  if (streamState != KSSTATE_RUN) {
    if (removed && device->PendingTransfers() == 0) return CompleteStreamRequest(STATUS_UNSUCCESSFUL);
    if (bmi.biBitCount == 12 && header->FrameExtent >= bmi.biSizeImage && header->Data != nullptr) {
      const ULONG luma = bmi.biSizeImage / 3 * 2;
      RtlZeroMemory(header->Data, luma);
      RtlFillMemory(static_cast<PUCHAR>(header->Data) + luma, bmi.biSizeImage - luma, 0x80);
    }
    header->DataUsed = 0;
    return CompleteStreamRequest(STATUS_CANCELLED);
  }

  const LONGLONG interval = format->AvgTimePerFrame > 0 ? format->AvgTimePerFrame : kDefaultInterval;
  for (ULONG i = 0; i < srb->NumberOfBuffers; ++i) {
    PKS_FRAME_INFO info = reinterpret_cast<PKS_FRAME_INFO>(header + 1);
    PKSSTREAM_HEADER next = reinterpret_cast<PKSSTREAM_HEADER>(reinterpret_cast<PUCHAR>(header) + header->Size);
    // A buffer that cannot hold the image is returned empty.
    if (header->FrameExtent < bmi.biSizeImage || header->Data == nullptr) {
      header->DataUsed = 0;
      header->OptionsFlags = KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY;
      info->PictureNumber = pictureNumber;
      info->DropCount = frameInfoDropCount;
      header = next;
      continue;
    }
    const double fps = device->imageController ? device->imageController->ControlState().frameRate : 0.0;
    LONGLONG wait = fps > 0 ? static_cast<LONGLONG>(kSecond / fps) : kDefaultInterval;
    if (wait < format->AvgTimePerFrame) wait = format->AvgTimePerFrame;

    header->PresentationTime.Numerator = 1;
    header->PresentationTime.Denominator = 1;
    if (masterClock) {
      header->Duration = format->AvgTimePerFrame;
      header->OptionsFlags = KSSTREAM_HEADER_OPTIONSF_TIMEVALID | KSSTREAM_HEADER_OPTIONSF_DURATIONVALID;
    } else {
      header->Duration = 0;
      header->OptionsFlags = 0;
    }
    const bool first = streamStartTime == 0;
    const NTSTATUS filled = device->FillFrame(static_cast<PUCHAR>(header->Data), format, wait, first);
    header->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT;
    // A frame that was not produced is not passed off as one: the buffer goes back empty.
    if (NT_SUCCESS(filled) || (first && filled != kFrameNotProduced)) {
      header->DataUsed = bmi.biSizeImage;
      srb->ActualBytesTransferred += bmi.biSizeImage;
    } else {
      header->DataUsed = 0;
      header->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY;
    }

    LONGLONG t = Now(masterClock, srb);
    if (first) {
      pictureNumber = 0;
      frameInfoDropCount = 0;
      droppedFrames = 0;
      streamStartTime = t != 0 ? t : 1;
    } else {
      const LONGLONG previous = pictureNumber;
      LONGLONG number = (t - streamStartTime) / interval;
      if (number < 0) number = 0;
      if (number < previous + 1) number = previous + 1;
      frameInfoDropCount += number - previous - 1;
      // previous x interval is at most the time since the start; the factors come after the
      // division so that no product can overflow.
      const LONGLONG elapsed = previous * interval;
      const LONGLONG factor = bmi.biWidth <= 800 ? 2 : static_cast<LONGLONG>(0.6 * fps);
      const LONGLONG allowance = elapsed / kSecond * factor + elapsed % kSecond * factor / kSecond;
      const LONGLONG dropped = frameInfoDropCount - allowance;
      if (dropped > droppedFrames) droppedFrames = dropped;
      const LONGLONG due = streamStartTime + number * interval;
      if (number == previous + 1 && t < due - kPacingSlack) {
        // The picture keeps its due time as its stamp, but the sleep is never longer than one
        // frame, whatever the clock did since the start (stood still, slowed or went back).
        const LONGLONG ahead = due - t < interval ? due - t : interval;
        DelayMs(static_cast<int>(ahead / 10000));
        t = due;
      }
      pictureNumber = number;
    }
    header->PresentationTime.Time = t;
    lastTimeStamp = t;
    info->PictureNumber = pictureNumber;
    info->DropCount = frameInfoDropCount;
    if (bmi.biWidth > 800) DelayMs(25);
    header = next;
  }
  return CompleteStreamRequest(STATUS_SUCCESS);
}
