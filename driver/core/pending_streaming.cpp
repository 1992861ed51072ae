// The streaming code's part of the device start and stop, until it lands: no interrupt read is
// submitted and no stream runs, so a started device delivers no frames and reports no
// snapshot-button presses. Replace this file with the streaming start and stop and the
// snapshot-button read.
#include "core/camera_device.h"

NTSTATUS CameraDevice::SubmitInterruptRead() {
  DbgPrint("orbcam: the snapshot-button read is not implemented yet\n");
  return STATUS_SUCCESS;
}

NTSTATUS CameraDevice::StopStreaming(bool keepInterruptStopped) {
  streamingState = 0;
  return STATUS_SUCCESS;
}

void CameraDevice::HaltOnRemoval() {}
