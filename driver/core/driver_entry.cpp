// Driver entry and SRB intake: registration with the stream class, ReceivePacket and
// CancelPacket.
#include "core/request_worker.h"

// Only ReceivePacket and CancelPacket are registered, and CancelPacket also serves request
// time-outs. There is no interrupt handler.
extern "C" NTSTATUS DriverEntry(struct _DRIVER_OBJECT* driverObject, PUNICODE_STRING registryPath) {
  HW_INITIALIZATION_DATA data;
  RtlZeroMemory(&data, sizeof data);
  data.HwInitializationDataSize = sizeof data;
  data.HwInterrupt = nullptr;
  data.HwReceivePacket = ReceivePacket;
  data.HwCancelPacket = CancelPacket;
  data.HwRequestTimeoutHandler = CancelPacket;
  data.DeviceExtensionSize = sizeof(AdapterContext);
  data.PerRequestExtensionSize = sizeof(AdapterContext);  // never used
  data.PerStreamExtensionSize = 0;
  data.FilterInstanceExtensionSize = 0;
  data.BusMasterDMA = FALSE;
  data.Dma24BitAddresses = FALSE;
  data.BufferAlignment = 0;
  data.DmaBufferSize = 0;
  data.NumNameExtensions = 0;
  // With TRUE the stream class does not serialize calls into the driver. ReceivePacket can
  // therefore run concurrently, and it relies on interlocked counters and the worker's queue.
  data.TurnOffSynchronization = TRUE;
  return StreamClassRegisterAdapter(driverObject, registryPath, &data);
}

// Every SRB is counted in busyCount. Initialization creates the worker and queues the SRB to it,
// and later SRBs go through that same worker.
VOID STREAMAPI ReceivePacket(PHW_STREAM_REQUEST_BLOCK srb) {
  if (srb == nullptr) return;
  auto* adapter = static_cast<AdapterContext*>(srb->HwDeviceExtension);
  if (adapter == nullptr) return;
  InterlockedIncrement(&adapter->busyCount);

  if (srb->Command == SRB_INITIALIZE_DEVICE) {
    adapter->cancelNotice = 0;
    RequestWorker* worker = new RequestWorker;
    if (worker != nullptr && !NT_SUCCESS(worker->startStatus)) {
      // Without its thread the worker would never serve the FIFO.
      delete worker;
      worker = nullptr;
    }
    if (worker == nullptr) {
      CompleteRequest(srb, STATUS_UNSUCCESSFUL, false);
      return;
    }
    adapter->worker = worker;
    worker->Enqueue(srb);
    return;
  }

  RequestWorker* worker = adapter->worker;
  if (worker == nullptr) {
    // Before initialisation or after uninitialisation: answered here, stream SRBs with the
    // stream notification the stream class expects for them.
    const NTSTATUS status = srb->Command == SRB_CLOSE_STREAM ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    CompleteRequest(srb, status, IsStreamCommand(srb->Command));
    return;
  }

  worker->Enqueue(srb);
  // The uninitialize SRB is queued behind the others. The worker is deleted only after it has
  // stopped, and the SRB is then completed here.
  if (srb->Command == SRB_UNINITIALIZE_DEVICE) {
    worker->WaitStopped();
    delete worker;
    adapter->worker = nullptr;
    CompleteRequest(srb, STATUS_SUCCESS, false);
  }
}

// The SRB is only marked cancelled and the adapter flagged; completing it is left to whoever holds
// it.
VOID STREAMAPI CancelPacket(PHW_STREAM_REQUEST_BLOCK srb) {
  if (srb == nullptr) return;
  srb->Status = STATUS_CANCELLED;
  auto* adapter = static_cast<AdapterContext*>(srb->HwDeviceExtension);
  if (adapter != nullptr) adapter->cancelNotice = 1;
}
