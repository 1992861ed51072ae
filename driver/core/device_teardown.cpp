// Device tear-down and the device-thread hand-over of the lifecycle.
#include "control/delay.h"
#include "core/camera_device.h"

namespace {
constexpr int kPollMs = 5;
constexpr int kTeardownWaitMs = 5000;  // bound of each tear-down wait

// Polls every 5 ms until `done` holds, at most kTeardownWaitMs; false when the bound ran out.
template <typename Done>
bool WaitBounded(Done done) {
  for (int waited = 0; !done(); waited += kPollMs) {
    if (waited >= kTeardownWaitMs) return false;
    DelayMs(kPollMs);
  }
  return true;
}
}  // namespace

NTSTATUS CameraDevice::StartDeviceThread() {
  InterlockedExchange(&threadRunning, 1);
  const NTSTATUS status = deviceThread.Start(DeviceThreadStart, this);
  if (!NT_SUCCESS(status)) InterlockedExchange(&threadRunning, 0);
  return status;
}

bool CameraDevice::StopDeviceThread() {
  InterlockedExchange(&threadStopRequest, 1);
  KeReleaseSemaphore(&deviceThreadSemaphore, 0, 1, FALSE);
  // Only a thread that was created clears the flag as it leaves; it has ended only once its
  // thread object says so.
  if (!WaitBounded([this] { return InterlockedCompareExchange(&threadRunning, 0, 0) == 0; })) {
    DbgPrint("orbcam: the device thread did not stop within %d ms; the device is left allocated\n",
             kTeardownWaitMs);
    return false;
  }
  deviceThread.WaitEnded();
  InterlockedExchange(&threadStopRequest, 0);
  return true;
}

bool CameraDevice::DrainTransfers() {
  InterlockedExchange(&interruptHalted, 1);
  if (pendingTransfers > 0) AbortInterruptPipe();
  if (!WaitBounded([this] { return InterlockedCompareExchange(&pendingTransfers, 0, 0) <= 0; })) {
    DbgPrint("orbcam: %d USB transfer(s) still pending %d ms into the tear-down; the device is left allocated\n",
             static_cast<int>(pendingTransfers), kTeardownWaitMs);
    return false;
  }
  return true;
}

bool CameraDevice::Teardown() {
  // The device thread and the transfers reach the slots, IRPs and buffers freed below: the
  // thread is stopped first (it may re-arm the interrupt read), then every read has returned.
  // A wait that runs out leaves everything allocated: freeing it would let the late thread or
  // transfer write into freed pool.
  if (!StopDeviceThread() || !DrainTransfers()) return false;
  FreeExportedDefectList();
  FreePipeline();
  FreeTransfers();
  usb.FreeDescriptors();
  return true;
}

NTSTATUS CameraDevice::Pause() {
  streamingState = 2;
  if (PendingTransfers() > 1) usb.PipeRequest(0, isochronousMode ? 0 : 1, true);
  return STATUS_SUCCESS;
}

void CameraDevice::AbortInterruptPipe() { usb.PipeRequest(0, 2, true); }

void CameraDevice::HaltInterruptRead() {
  // Halted first: a completion already off the pipe must not re-arm behind the abort.
  InterlockedExchange(&interruptHalted, 1);
  AbortInterruptPipe();
}

void CameraDevice::WakeAfterResume() {
  InterlockedOr(&deviceFlags, kDeviceFlagRearmInterrupt);
  InterlockedExchange(&interruptHalted, 0);
  KeReleaseSemaphore(&deviceThreadSemaphore, 0, 1, FALSE);
}
