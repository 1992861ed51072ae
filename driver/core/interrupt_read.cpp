// The snapshot button's interrupt read: one report byte on interface 0, pipe 2.
#include "core/camera_device.h"

namespace {
constexpr ULONG kInterruptReadLength = 1;
constexpr UCHAR kReportButtonPressed = 1;
constexpr LONG kDeviceFlagButtonBit = 1;  // flag 0x02 of the device thread
}  // namespace

NTSTATUS CameraDevice::SubmitInterruptRead() {
  USBD_PIPE_INFORMATION pipe;
  NTSTATUS status = usb.PipeHandle(0, kInterruptPipe, &pipe);
  if (!NT_SUCCESS(status)) return status;
  // Counted before the submit: the completion may run before the submit returns. Once sent,
  // only the completion takes the count back, also when the stack fails the read at once.
  InterlockedIncrement(&pendingTransfers);
  UsbTransfer* t = &interruptTransfer;
  bool sent;
  status = usb.SubmitBulkOrInterrupt(t->irp, t->urb, &pipe, true, t->buffer, nullptr, kInterruptReadLength,
                                     InterruptCompletion, t, &sent);
  if (!sent) InterlockedDecrement(&pendingTransfers);
  return status;
}

void CameraDevice::CompleteInterruptRead(UsbTransfer* t) {
  const bool succeeded = NT_SUCCESS(t->irp->IoStatus.Status) && USBD_SUCCESS(t->urb->UrbHeader.Status);
  if (succeeded && interruptHalted == 0 && t->buffer[0] == kReportButtonPressed) {
    t->buffer[0] = 0;
    if (!InterlockedBitTestAndSet(&deviceFlags, kDeviceFlagButtonBit))
      KeReleaseSemaphore(&deviceThreadSemaphore, IO_NO_INCREMENT, 1, FALSE);
    SubmitInterruptRead();  // a failed resubmission counts itself as finished
  }
  InterlockedDecrement(&pendingTransfers);
}

NTSTATUS InterruptCompletion(PDEVICE_OBJECT, PIRP, PVOID context) {
  UsbTransfer* t = static_cast<UsbTransfer*>(context);
  t->device->CompleteInterruptRead(t);
  return STATUS_MORE_PROCESSING_REQUIRED;
}
