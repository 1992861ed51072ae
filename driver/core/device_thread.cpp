// The device thread: per completed frame the user-control push, the statistics and the image
// controller's frame control; the interrupt re-arm after a resume, the transfer restart after
// errors, the power-saving pulse while idle, the instance registration retry, the snapshot
// button poll and the snapshot handshake.
#include "control/delay.h"
#include "control/image_controller.h"
#include "core/adapter_context.h"
#include "core/camera_device.h"

namespace {

constexpr LONG kDefaultIntervalMs = 300;
constexpr LONG kPowerSavingRegister = 0xF1;
constexpr USHORT kControlRegister = 0x01;
constexpr UCHAR kButtonBit = 0x10;
constexpr ULONG kFooterPair = 2 * kFooterLength;

}  // namespace

void DeviceThreadStart(PVOID context) {
  auto* device = static_cast<CameraDevice*>(context);
  KeSetPriorityThread(KeGetCurrentThread(), LOW_REALTIME_PRIORITY);
  device->RunDeviceThread();
  // The last access to the device: the tear-down may free it from here on.
  InterlockedExchange(&device->threadRunning, 0);
  PsTerminateSystemThread(STATUS_SUCCESS);
}

void CameraDevice::RunDeviceThread() {
  const LONG intervalMs = adapter != nullptr ? static_cast<LONG>(adapter->PSMode2Interval1) : kDefaultIntervalMs;
  for (;;) {
    const bool timed = (adapter != nullptr && adapter->PowerSavingMode == 2) || !registered;
    LARGE_INTEGER timeout;
    timeout.QuadPart = -10000LL * intervalMs;
    const NTSTATUS wait = KeWaitForSingleObject(&deviceThreadSemaphore, Executive, KernelMode, FALSE,
                                                timed ? &timeout : nullptr);
    if (InterlockedCompareExchange(&threadStopRequest, 0, 0) != 0) break;

    if (!registered) {
      RegisterInstance(chipCounters, instanceIndex);
    } else if (zoomBusy == 0) {
      if (wait == STATUS_TIMEOUT) {
        if (adapter != nullptr && adapter->PowerSavingMode == 2 && busyCount < 1 && adapter->powerState == 1 &&
            streamingState == 0) {
          UCHAR value = 0;
          AccessRegister(true, 2, kPowerSavingRegister, &value);
          DelayMs(static_cast<int>(adapter->PSMode2Interval2));
          value = 1;
          AccessRegister(true, 2, kPowerSavingRegister, &value);
        }
      } else if (deviceFlags & kDeviceFlagFrameCompleted) {
        DoFrameWork();
      } else if (deviceFlags & kDeviceFlagRearmInterrupt) {
        // A stream start may take the re-arm over; it waits while this attempt is under way.
        if (InterlockedCompareExchange(&interruptRearming, 1, 0) == 0) {
          DelayMs(5);
          if ((deviceFlags & kDeviceFlagRearmInterrupt) != 0 && NT_SUCCESS(SubmitInterruptRead()))
            InterlockedAnd(&deviceFlags, ~kDeviceFlagRearmInterrupt);
          InterlockedExchange(&interruptRearming, 0);
        }
      } else if (deviceFlags & kDeviceFlagRestartTransfers) {
        InterlockedIncrement(&pendingTransfers);
        RestartTransfers();
        InterlockedAnd(&deviceFlags, ~kDeviceFlagRestartTransfers);
        InterlockedDecrement(&pendingTransfers);
      } else if ((deviceFlags & kDeviceFlagUserControls) == 0 || streamingState != 3) {
        // A control change while no stream runs waits for the next stream's first frame; it
        // must not hold up the button and the handshake meanwhile.
        RunSnapshotMachine();
      }
      PollButton();
    }
    if (InterlockedCompareExchange(&threadStopRequest, 0, 0) != 0) break;
  }
  InterlockedExchange(&deviceFlags, 0);
}

void CameraDevice::PollButton() {
  if (!IoIsWdmVersionAvailable(1, 0x20) || adapter == nullptr || adapter->powerState != 1) return;
  UCHAR value = 0;
  InterlockedIncrement(&pendingTransfers);
  const bool read = AccessRegister(false, 2, kControlRegister, &value);
  InterlockedDecrement(&pendingTransfers);
  if (!read) return;
  const UCHAR bit = value & kButtonBit;
  if (bit != 0 && lastButtonBit == 0 && (InterlockedOr(&deviceFlags, kDeviceFlagButton) & kDeviceFlagButton) == 0)
    KeReleaseSemaphore(&deviceThreadSemaphore, IO_NO_INCREMENT, 1, FALSE);
  lastButtonBit = bit;
}

void CameraDevice::DoFrameWork() {
  InterlockedIncrement(&pendingTransfers);
  if (imageController != nullptr) PushUserControls();
  InterlockedAnd(&deviceFlags, ~kDeviceFlagUserControls);

  // The counter follows the frames the parser completed since the stream start (several may
  // complete between two passes). Every complete slot is handled, the older frame first; the
  // flag is cleared first, so a frame completing meanwhile sets it again and is not lost. The
  // first two frames of a stream are not controlled: they go back to the parser.
  InterlockedAnd(&deviceFlags, ~kDeviceFlagFrameCompleted);
  const LONG frames = static_cast<LONG>(*static_cast<volatile ULONG*>(&payload.completedFrames) - framesAtStart);
  if (frames > frameCounter) InterlockedExchange(&frameCounter, frames);
  const bool secondOlder = static_cast<LONG>(frameSlots[1].frameNumber - frameSlots[0].frameNumber) < 0;
  for (int i = 0; i < 2; ++i) {
    FrameSlot& slot = frameSlots[secondOlder ? 1 - i : i];
    if (!slot.ChangeState(kSlotComplete, kSlotControlling)) continue;
    if (static_cast<LONG>(slot.frameNumber - framesAtStart) <= 2) {
      // Once later frames exist an unused early frame is freed, so that the parser takes it first.
      slot.ChangeState(kSlotControlling, frameCounter <= 2 ? kSlotComplete : kSlotFree);
      continue;
    }
    if (slot.length >= kFooterPair) {
      controllerStatistics->Decode(slot.buffer + slot.length - kFooterLength);
      if (imageController != nullptr && InterlockedCompareExchange(&controlRunning, 1, 0) == 0) {
        imageController->RunFrameControl(static_cast<int>(slot.length + 2));
        static_assert(sizeof(FrameControlState) <= kFrameControlStateSize, "slot holds the control state");
        RtlCopyMemory(slot.controlState, &imageController->ControlState(), sizeof(FrameControlState));
        slot.quantBank = imageController->QuantBank();
        reinterpret_cast<FrameControlState*>(slot.controlState)->quantTables = &slot.quantBank;
        InterlockedExchange(&controlRunning, 0);
      }
    }
    slot.ChangeState(kSlotControlling, kSlotReady);
    KeSetEvent(&frameReadyEvent, IO_NO_INCREMENT, FALSE);
  }
  InterlockedDecrement(&pendingTransfers);
}
