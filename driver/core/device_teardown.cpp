// Device tear-down and the device-thread hand-over of the lifecycle.
#include "control/delay.h"
#include "core/camera_device.h"

namespace {
constexpr int kPollMs = 5;
}  // namespace

NTSTATUS CameraDevice::StartDeviceThread() {
  InterlockedExchange(&threadRunning, 1);
  const NTSTATUS status = deviceThread.Start(DeviceThreadStart, this);
  if (!NT_SUCCESS(status)) InterlockedExchange(&threadRunning, 0);
  return status;
}

void CameraDevice::StopDeviceThread() {
  InterlockedExchange(&threadStopRequest, 1);
  KeReleaseSemaphore(&deviceThreadSemaphore, 0, 1, FALSE);
  // Only a thread that was created clears the flag as it leaves; it has ended only once its
  // thread object says so.
  while (InterlockedCompareExchange(&threadRunning, 0, 0) != 0) DelayMs(kPollMs);
  deviceThread.WaitEnded();
  InterlockedExchange(&threadStopRequest, 0);
}

void CameraDevice::DrainTransfers() {
  InterlockedExchange(&interruptHalted, 1);
  if (pendingTransfers > 0) AbortInterruptPipe();
  while (InterlockedCompareExchange(&pendingTransfers, 0, 0) > 0) DelayMs(kPollMs);
}

void CameraDevice::Teardown() {
  // The device thread and the transfers reach the slots, IRPs and buffers freed below: the
  // thread is stopped first (it may re-arm the interrupt read), then every read has returned.
  StopDeviceThread();
  DrainTransfers();
  FreePipeline();
  FreeTransfers();
  usb.FreeDescriptors();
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
