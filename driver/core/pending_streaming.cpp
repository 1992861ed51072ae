// The streaming code's part of the device start, stop and tear-down, until it lands: nothing is
// allocated, no transfer or interrupt read is submitted and no stream runs, so a started device
// delivers no frames and reports no snapshot-button presses. Replace this file with the frame
// slots, transfers and streaming start and stop.
#include "core/camera_device.h"

NTSTATUS CameraDevice::AllocateTransfers() {
  DbgPrint("orbcam: frame slots and transfers are not implemented yet\n");
  return STATUS_SUCCESS;
}

NTSTATUS CameraDevice::SubmitInterruptRead() { return STATUS_SUCCESS; }

void CameraDevice::FreeTransfers() {}

NTSTATUS CameraDevice::StopStreaming(bool keepInterruptStopped) {
  streamingState = 0;
  return STATUS_SUCCESS;
}

void CameraDevice::HaltOnRemoval() {}
