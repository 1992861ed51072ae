// The video reads: two reusable transfers on the isochronous pipe (or the bulk pipe), their
// completion routines at DISPATCH_LEVEL, error counting, and the restart after USB errors.
#include "control/delay.h"
#include "core/camera_device.h"

namespace {

constexpr int kDrainStepMs = 5;

PVOID AllocateZeroed(SIZE_T size) {
  PVOID block = AllocatePool(size);
  if (block != nullptr) RtlZeroMemory(block, size);
  return block;
}

bool UrbFailed(PIRP irp, PURB urb) { return !NT_SUCCESS(irp->IoStatus.Status) || !USBD_SUCCESS(urb->UrbHeader.Status); }

}  // namespace

NTSTATUS CameraDevice::AllocateFrameSlots() {
  for (FrameSlot& slot : frameSlots) {
    if (slot.buffer == nullptr) slot.buffer = static_cast<PUCHAR>(AllocatePool(kFrameSlotSize));
    if (slot.buffer == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    slot.state = kSlotFree;
    slot.length = 0;
  }
  payload.slots = frameSlots;
  return STATUS_SUCCESS;
}

NTSTATUS CameraDevice::BuildTransfers(CCHAR lowerStackSize) {
  struct Layout {
    UsbTransfer* transfer;
    ULONG urbSize;
    ULONG bufferSize;
  };
  const Layout layouts[] = {
      {&isochTransfers[0], kIsochUrbSize, kIsochBufferSize}, {&bulkTransfers[0], kBulkUrbSize, kBulkBufferSize},
      {&isochTransfers[1], kIsochUrbSize, kIsochBufferSize}, {&bulkTransfers[1], kBulkUrbSize, kBulkBufferSize},
      {&interruptTransfer, kBulkUrbSize, kInterruptBufferSize},
  };
  const CCHAR stackSize = static_cast<CCHAR>(lowerStackSize + 1);
  for (const Layout& layout : layouts) {
    UsbTransfer* t = layout.transfer;
    t->device = this;
    if (t->irp == nullptr) {
      // IoAllocateIrp hands out an initialised IRP; each submission reuses it (IoReuseIrp).
      t->irp = IoAllocateIrp(stackSize, FALSE);
      if (t->irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (t->urb == nullptr) t->urb = static_cast<PURB>(AllocateZeroed(layout.urbSize));
    if (t->buffer == nullptr) t->buffer = static_cast<PUCHAR>(AllocateZeroed(layout.bufferSize));
    if (t->urb == nullptr || t->buffer == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  }
  if (payload.gather == nullptr) payload.gather = static_cast<PUCHAR>(AllocatePool(kGatherBufferSize));
  if (payload.gather == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  payload.gatherCount = 0;
  return STATUS_SUCCESS;
}

void CameraDevice::FreeTransfers() {
  UsbTransfer* all[] = {&isochTransfers[0], &isochTransfers[1], &bulkTransfers[0], &bulkTransfers[1],
                        &interruptTransfer};
  for (UsbTransfer* t : all) {
    if (t->irp != nullptr) IoFreeIrp(t->irp);
    FreePool(t->urb);
    FreePool(t->buffer);
    t->irp = nullptr;
    t->urb = nullptr;
    t->buffer = nullptr;
  }
  FreePool(payload.gather);
  payload.gather = nullptr;
  payload.current = nullptr;
  for (FrameSlot& slot : frameSlots) {
    FreePool(slot.buffer);
    slot.buffer = nullptr;
  }
}

void CameraDevice::PrepareFrameSlots() {
  // A slot the read path is copying stays with it; it frees the slot when done.
  for (FrameSlot& slot : frameSlots) {
    for (;;) {
      const LONG state = slot.state;
      if (state == kSlotReading || state == kSlotFree || slot.ChangeState(state, kSlotFree)) break;
    }
  }
  payload.slots = frameSlots;
  payload.current = payload.TakeSlot();
  payload.gatherCount = 0;
  InterlockedExchange(&consecutiveErrors, 0);
  InterlockedExchange(&episodeOpen, 0);
}

namespace {

// `sent` tells whether the read reached the stack: its completion then accounts for it.
NTSTATUS SubmitVideoRead(UsbTransport& usb, UsbTransfer* t, bool isochronous, bool* sent) {
  *sent = false;
  USBD_PIPE_INFORMATION pipe;
  NTSTATUS status = usb.PipeHandle(0, isochronous ? kIsochPipe : kBulkPipe, &pipe);
  if (!NT_SUCCESS(status)) return status;
  if (isochronous) {
    return usb.SubmitIsochronous(t->irp, t->urb, &pipe, true, t->buffer, nullptr, IsochCompletion, t, sent);
  }
  return usb.SubmitBulkOrInterrupt(t->irp, t->urb, &pipe, true, t->buffer, nullptr, kBulkReadLength, BulkCompletion,
                                   t, sent);
}

}  // namespace

NTSTATUS CameraDevice::SubmitVideoTransfers() {
  const bool isochronous = isochronousMode != 0;
  UsbTransfer* transfers = isochronous ? isochTransfers : bulkTransfers;
  for (ULONG i = 0; i < kVideoTransferCount; ++i) {
    // Counted before the submit: the completion may run before the submit returns. Once the
    // read has been sent, only its completion takes the count back, even when the stack
    // fails it at once.
    InterlockedIncrement(&pendingTransfers);
    InterlockedIncrement(&liveVideoTransfers);
    bool sent;
    const NTSTATUS status = SubmitVideoRead(usb, &transfers[i], isochronous, &sent);
    if (!sent) {
      InterlockedDecrement(&liveVideoTransfers);
      InterlockedDecrement(&pendingTransfers);
    }
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}

void CameraDevice::CompleteVideoTransfer(UsbTransfer* t, bool isochronous) {
  PURB urb = t->urb;
  const bool failed = UrbFailed(t->irp, urb);
  bool retired = false;  // stopped by errors rather than by the stream leaving the running state
  bool resubmitted = false;

  if (failed) {
    const LONG errors = InterlockedIncrement(&consecutiveErrors);
    if (errors > kToleratedErrors) {
      retired = true;
      // One episode for each run of errors that retires transfers between two restarts.
      if (isochronous && InterlockedCompareExchange(&episodeOpen, 1, 0) == 0) InterlockedIncrement(&errorEpisodes);
      if (errors >= kRestartErrors && streamingState == kStreamRunning) {
        InterlockedExchange(&consecutiveErrors, 0);
        payload.gatherCount = 0;
        InterlockedOr(&deviceFlags, kDeviceFlagRestartTransfers);
        KeReleaseSemaphore(&deviceThreadSemaphore, IO_NO_INCREMENT, 1, FALSE);
      }
    }
  } else if (!isochronous || episodeOpen == 0) {
    InterlockedExchange(&consecutiveErrors, 0);
  }

  if (!retired && streamingState == kStreamRunning) {
    if (isochronous) {
      const ULONG packets = urb->UrbIsochronousTransfer.NumberOfPackets;
      for (ULONG i = 0; i < packets && i < kIsochPacketCount; ++i) {
        const USBD_ISO_PACKET_DESCRIPTOR& packet = urb->UrbIsochronousTransfer.IsoPacket[i];
        if (packet.Length == 0 || !USBD_SUCCESS(packet.Status)) continue;
        // The stack's offsets and lengths are checked against the buffer before use.
        if (packet.Offset >= kIsochBufferSize || packet.Length > kIsochBufferSize - packet.Offset) continue;
        ParsePayload(t->buffer + packet.Offset, packet.Length);
      }
    } else if (!failed) {
      ULONG length = urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
      if (length > kBulkBufferSize) length = kBulkBufferSize;
      if (length > 0) ParsePayload(t->buffer, length);
    }
    InterlockedIncrement(&pendingTransfers);
    // A read that reached the stack is accounted for by its own completion, failed or not.
    SubmitVideoRead(usb, t, isochronous, &resubmitted);
    if (!resubmitted) {
      InterlockedDecrement(&pendingTransfers);
      retired = true;
    }
  }

  if (!resubmitted) {
    // When the last video read stops because of errors, the stream restarts its transfers
    // instead of going silent.
    const LONG live = InterlockedDecrement(&liveVideoTransfers);
    if (retired && live <= 0 && streamingState == kStreamRunning &&
        !InterlockedBitTestAndSet(&deviceFlags, kDeviceFlagRestartTransfersBit)) {
      InterlockedExchange(&consecutiveErrors, 0);
      payload.gatherCount = 0;
      KeReleaseSemaphore(&deviceThreadSemaphore, IO_NO_INCREMENT, 1, FALSE);
    }
  }
  InterlockedDecrement(&pendingTransfers);
}

NTSTATUS IsochCompletion(PDEVICE_OBJECT, PIRP, PVOID context) {
  UsbTransfer* t = static_cast<UsbTransfer*>(context);
  t->device->CompleteVideoTransfer(t, true);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS BulkCompletion(PDEVICE_OBJECT, PIRP, PVOID context) {
  UsbTransfer* t = static_cast<UsbTransfer*>(context);
  t->device->CompleteVideoTransfer(t, false);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS CameraDevice::RestartTransfers() {
  // Wait until only the interrupt read and the device thread's own count remain.
  while (pendingTransfers > 2) {
    if (streamingState != kStreamRunning) return STATUS_UNSUCCESSFUL;
    if (transferDrainCancelled != nullptr && transferDrainCancelled(this)) return STATUS_CANCELLED;
    DelayMs(kDrainStepMs);
  }
  if (streamingState != kStreamRunning) return STATUS_UNSUCCESSFUL;

  PrepareFrameSlots();
  if (errorEpisodes > kEpisodesBeforeBulk) {
    InterlockedExchange(&errorEpisodes, 0);
    isochronousMode = 0;  // from now on the video comes over the bulk pipe
  }
  NTSTATUS status = usb.PipeRequest(0, isochronousMode ? kIsochPipe : kBulkPipe, false);
  if (NT_SUCCESS(status)) status = SubmitVideoTransfers();
  if (!NT_SUCCESS(status)) streamingState = kStreamStopped;
  return status;
}
