// The read path's frame: a ready slot is taken, decoded and converted into the application's
// buffer by the frame processor, and a requested still picture is written to its file.
#include "control/image_controller.h"
#include "core/camera_device.h"
#include "core/defect_correction_tuner.h"
#include "core/wide_text.h"
#include "imaging/effects_engine.h"
#include "imaging/frame_processor.h"

namespace {

constexpr ULONG kSlotOffsetInRaw = kJpegHeaderSize - kFooterLength;  // 533: data after the footer at 589
constexpr ULONG kFooterPair = 2 * kFooterLength;
constexpr LONG kFirstUsableFrame = 4;
constexpr LONG kFirstReadExtraFrames = 8;  // frames a first read may skip before it gives up
constexpr ULONG kStillPathBytes = 512;
constexpr ULONG kStillHeaderBytes = 24;
constexpr LONG kFaceTrackMaxZoom = 86;
constexpr LONGLONG kOverlayWait = -10000000;  // 1 s

void PaintBlack(PUCHAR buffer, const KS_VIDEOINFOHEADER* format) {
  const ULONG size = format->bmiHeader.biSizeImage;
  if (format->bmiHeader.biBitCount == 12) {
    const ULONG luma = size / 3 * 2;
    RtlZeroMemory(buffer, luma);
    RtlFillMemory(buffer + luma, size - luma, 0x80);
  } else {
    RtlZeroMemory(buffer, size);
  }
}

// The still's target size: its own below 640 wide, else by "SnapShotImageSize".
void StillTargetSize(ULONG setting, LONG width, LONG height, LONG* tw, LONG* th) {
  static const FormatSize kTargets[10] = {{640, 480},   {800, 600},   {1024, 768},  {1280, 960},  {1280, 1024},
                                          {1600, 1200}, {2048, 1536}, {2304, 1728}, {2560, 2048}, {3200, 2400}};
  if (width < 640) {
    *tw = width;
    *th = height;
    return;
  }
  const FormatSize& t = kTargets[setting < 10 ? setting : 0];
  *tw = t.width;
  *th = t.height;
}

void PutLong(UCHAR* at, ULONG v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<UCHAR>(v >> (8 * i));
}

}  // namespace

// Writes the still file named into `path` (kStillPathBytes, freed here); true when the header
// and the frame were both written.
static bool WriteStill(CameraDevice& d, PWCHAR path, const UCHAR* frame, const KS_VIDEOINFOHEADER* format) {
  const ULONG chars = kStillPathBytes / sizeof(WCHAR);
  path[0] = 0;
  bool ok = AppendWide(path, chars, L"\\DosDevices\\C:\\") && AppendWide(path, chars, d.snapshotFileName);
  if (ok) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE file = nullptr;
    IO_STATUS_BLOCK io;
    ok = NT_SUCCESS(ZwCreateFile(&file, GENERIC_WRITE | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                                 FILE_SHARE_WRITE, FILE_OVERWRITE_IF, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0));
    if (ok) {
      const KS_BITMAPINFOHEADER& bmi = format->bmiHeader;
      UCHAR header[kStillHeaderBytes] = {};
      header[0] = kStillHeaderBytes;
      header[2] = bmi.biBitCount == 24 ? 0 : 1;
      LONG tw = 0, th = 0;
      StillTargetSize(d.settings.UserSettings[kUserSnapshotImageSize], bmi.biWidth, bmi.biHeight, &tw, &th);
      PutLong(header + 4, static_cast<ULONG>(bmi.biWidth));
      PutLong(header + 8, static_cast<ULONG>(bmi.biHeight));
      PutLong(header + 12, bmi.biSizeImage);
      PutLong(header + 16, static_cast<ULONG>(tw));
      PutLong(header + 20, static_cast<ULONG>(th));
      LARGE_INTEGER offset;
      offset.QuadPart = 0;
      ok = NT_SUCCESS(ZwWriteFile(file, nullptr, nullptr, nullptr, &io, header, kStillHeaderBytes, &offset, nullptr));
      offset.QuadPart = kStillHeaderBytes;
      ok = ok && NT_SUCCESS(ZwWriteFile(file, nullptr, nullptr, nullptr, &io, const_cast<UCHAR*>(frame),
                                        bmi.biSizeImage, &offset, nullptr));
      ZwClose(file);
    }
  }
  FreePool(path);
  return ok;
}

// The chosen effect or photo frame, under the overlay mutex that the frame-file load also takes.
// No effect (0) goes to the engine as well: it resets the demonstration cycle of the format.
void CameraDevice::ApplyEffect(PUCHAR buffer, const KS_VIDEOINFOHEADER* format) {
  const ULONG effect = settings.UserSettings[kUserEffect];
  LARGE_INTEGER timeout;
  timeout.QuadPart = kOverlayWait;
  if (KeWaitForSingleObject(&overlayMutex, Executive, KernelMode, FALSE, &timeout) != STATUS_SUCCESS) return;
  const LONG width = format->bmiHeader.biWidth, height = format->bmiHeader.biHeight;
  if (format->bmiHeader.biBitCount == 24)
    ApplyEffectRgb24(buffer, width, height, effect);
  else
    ApplyEffectI420(buffer, width, width, height, height, effect);
  KeReleaseMutex(&overlayMutex, FALSE);
}

NTSTATUS CameraDevice::FillFrame(PUCHAR buffer, const KS_VIDEOINFOHEADER* format, LONGLONG waitTime, bool first) {
  if (frameProcessor == nullptr || imageController == nullptr) return STATUS_UNSUCCESSFUL;
  if (first) lastOutputBuffer = nullptr;
  const bool sameBuffer = !first && buffer == lastOutputBuffer;
  lastOutputBuffer = buffer;
  const LONG toDeliver = first ? 2 : 1;
  LONG delivered = 0, skipped = 0;
  BOOLEAN written = FALSE;

  while (delivered < toDeliver) {
    // Take a ready slot; early frames of a stream and empty slots are dropped.
    FrameSlot* slot = nullptr;
    const LONG waits = sameBuffer ? 2 : 50;
    for (LONG pass = 0; pass < waits && slot == nullptr; ++pass) {
      for (FrameSlot& s : frameSlots) {
        if (!s.ChangeState(kSlotReady, kSlotReading)) continue;
        if (s.length > kFooterPair && frameCounter >= kFirstUsableFrame) {
          slot = &s;
          break;
        }
        s.ChangeState(kSlotReading, kSlotFree);
      }
      if (slot != nullptr) break;
      KeResetEvent(&frameReadyEvent);
      LARGE_INTEGER timeout;
      timeout.QuadPart = -waitTime;
      KeWaitForSingleObject(&frameReadyEvent, Executive, KernelMode, FALSE, &timeout);
    }
    if (slot == nullptr) {
      if (first) PaintBlack(buffer, format);
      return STATUS_UNSUCCESSFUL;
    }

    // Frames some sensors give while they settle are dropped.
    if (sensorId == 11 && frameCounter < 30) {
      slot->ChangeState(kSlotReading, kSlotFree);
      PaintBlack(buffer, format);
      return STATUS_UNSUCCESSFUL;
    }
    if (sensorId == 16) {
      if (imageController->ConsumeChangeFlag()) po1030HoldOff = 3;
      if (po1030HoldOff != 0) {
        slot->ChangeState(kSlotReading, kSlotFree);
        --po1030HoldOff;
        if (first) PaintBlack(buffer, format);
        return kFrameNotProduced;
      }
    }

    FrameControlState control;
    RtlCopyMemory(&control, slot->controlState, sizeof(control));
    // The frame's tables are taken before the slot goes back to the parser.
    QuantTableBank frameBank = {};
    if (control.quantTables != nullptr) frameBank = *control.quantTables;
    const LONG hold = first ? 0 : control.holdOutput;
    const ULONG length = slot->length;
    processorStatistics->Decode(slot->buffer + length - kFooterLength);
    RtlCopyMemory(rawBuffer + kSlotOffsetInRaw, slot->buffer, length);
    slot->ChangeState(kSlotReading, kSlotFree);

    const QuantTableBank* bank = control.quantTables != nullptr ? &frameBank : nullptr;
    if (averagingBuffer != nullptr)
      frameProcessor->SetFrameBuffersAveraged(static_cast<LONG>(length + 2), rawBuffer, workBuffer, averagingBuffer,
                                              buffer, bank, 1);
    else
      frameProcessor->SetFrameBuffers(static_cast<LONG>(length + 2), rawBuffer, workBuffer, buffer, bank);

    frameProcessor->SetFaceDetect(imageController->ControlPhase() != 0 ? 1 : 0);
    const AutoExposure& ae = imageController->Exposure();
    // The table-controlled sensor's requested total is a step size: its exposure is the table's.
    const double exposureSeconds =
        sensorId == kPo1030xcId ? imageController->TableExposureSeconds() : ae.requestedTotal;
    const LONG measure = static_cast<LONG>(ae.flickerFrequency * exposureSeconds);
    if (measure > 0) defectTuner->Update(measure);

    written = frameProcessor->ProcessFrame(hold);

    // Effects that the zoom window or large formats cannot carry are turned off.
    ULONG& effect = settings.UserSettings[kUserEffect];
    if ((faceTrackMode == 1 || formatIndex > 4) &&
        ((effect >= 1 && effect <= 16) || effect == 26 || effect == 48 || effect == 255))
      effect = 0;

    // Face tracking steers the zoom window; the new geometry applies from the next frame.
    if (settings.FaceTrackSettings[0] == 2 && formatIndex <= 4) {
      FaceTrackResult* track = frameProcessor->GetFaceTrackResult();
      LONG zoom = track->zoomStep + track->currentZoom;
      zoom = zoom < 0 ? 0 : (zoom > kFaceTrackMaxZoom ? kFaceTrackMaxZoom : zoom);
      SetZoomWindow(zoom, track->panStepX, track->panStepY, 1, true);
      track->currentPanX = panX;
      track->currentPanY = panY;
      track->currentZoom = zoomFactor;
    }

    // A first read takes another frame for one that was skipped or did not decode.
    if (first && (processorStatistics->words[kStatOversized] != 0 ||
                  frameProcessor->GetDecoderStatus()->incomplete != 0) &&
        skipped < kFirstReadExtraFrames) {
      ++skipped;
      continue;
    }
    ++delivered;
    if (written && bridgeKind != 5) ApplyEffect(buffer, format);
  }

  if (InterlockedCompareExchange(&stillTrigger, 0, 0) != 0 && written) {
    // Without the path buffer the request stays for the next frame.
    PWCHAR path = static_cast<PWCHAR>(AllocatePool(kStillPathBytes));
    if (path == nullptr) return STATUS_UNSUCCESSFUL;
    InterlockedExchange(&stillTrigger, 0);
    if (WriteStill(*this, path, buffer, format)) {
      InterlockedExchange(&snapshotWritten, 1);
      KeReleaseSemaphore(&deviceThreadSemaphore, IO_NO_INCREMENT, 1, FALSE);
    }
  }
  // A first read delivers its buffer in any case: without a picture it is black.
  if (first && !written) PaintBlack(buffer, format);
  return written ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}
