// The device thread until its frame, snapshot and power-saving work lands: it waits for work
// and leaves on the stop request. Replace this file with the device thread proper.
#include "core/camera_device.h"

void DeviceThreadStart(PVOID context) {
  auto* device = static_cast<CameraDevice*>(context);
  KeSetPriorityThread(KeGetCurrentThread(), LOW_REALTIME_PRIORITY);
  while (!InterlockedCompareExchange(&device->threadStopRequest, 0, 0))
    KeWaitForSingleObject(&device->deviceThreadSemaphore, Executive, KernelMode, FALSE, nullptr);
  // The last access to the device: the tear-down may free it from here on.
  InterlockedExchange(&device->threadRunning, 0);
  PsTerminateSystemThread(STATUS_SUCCESS);
}
