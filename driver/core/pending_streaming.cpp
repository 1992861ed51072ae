// The streaming code's part of the device stop, until it lands: no stream runs, so a started
// device delivers no frames. Replace this file with the streaming start and stop.
#include "core/camera_device.h"

NTSTATUS CameraDevice::StopStreaming(bool keepInterruptStopped) {
  streamingState = 0;
  return STATUS_SUCCESS;
}

void CameraDevice::HaltOnRemoval() {}
