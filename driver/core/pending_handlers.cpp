// Handlers that are answered but not yet served: each completes its SRB with
// STATUS_NOT_IMPLEMENTED as the request kind of its code. Each body stands alone; the
// handler's own source replaces it here when that part of the driver is written.
#include "core/request_worker.h"

NTSTATUS RequestWorker::OnReadData() { return CompleteStreamRequest(STATUS_NOT_IMPLEMENTED); }

NTSTATUS RequestWorker::OnMasterClock() { return CompleteStreamRequest(STATUS_NOT_IMPLEMENTED); }

NTSTATUS RequestWorker::OnCloseMasterClock() { return CompleteStreamRequest(STATUS_NOT_IMPLEMENTED); }

NTSTATUS RequestWorker::OnGetStreamInfo() { return CompleteDeviceRequest(STATUS_NOT_IMPLEMENTED); }

NTSTATUS RequestWorker::OnOpenStream() { return CompleteDeviceRequest(STATUS_NOT_IMPLEMENTED); }

NTSTATUS RequestWorker::OnCloseStream() { return CompleteDeviceRequest(STATUS_NOT_IMPLEMENTED); }

NTSTATUS RequestWorker::OnGetDataIntersection() { return CompleteDeviceRequest(STATUS_NOT_IMPLEMENTED); }

NTSTATUS RequestWorker::OnSetDataFormat() { return CompleteStreamRequest(STATUS_NOT_IMPLEMENTED); }

NTSTATUS RequestWorker::OnInitializeDevice() { return CompleteDeviceRequest(STATUS_NOT_IMPLEMENTED); }

NTSTATUS RequestWorker::OnInitializationComplete() { return CompleteDeviceRequest(STATUS_NOT_IMPLEMENTED); }

NTSTATUS RequestWorker::OnChangePowerState() { return CompleteDeviceRequest(STATUS_NOT_IMPLEMENTED); }

NTSTATUS RequestWorker::OnSurpriseRemoval() { return CompleteDeviceRequest(STATUS_NOT_IMPLEMENTED); }

// Minimal form: asks the worker to stop so that uninitialisation works end to end; the SRB is
// completed by ReceivePacket once the worker has stopped.
NTSTATUS RequestWorker::OnUninitializeDevice() {
  InterlockedExchange(&stop, 1);
  KeReleaseSemaphore(&semaphore, IO_NO_INCREMENT, 1, FALSE);
  return STATUS_SUCCESS;
}

NTSTATUS RequestWorker::OnGetStreamState() { return CompleteStreamRequest(STATUS_NOT_IMPLEMENTED); }

NTSTATUS RequestWorker::OnSetStreamState() { return CompleteStreamRequest(STATUS_NOT_IMPLEMENTED); }

NTSTATUS RequestWorker::OnGetStreamProperty() { return CompleteStreamRequest(STATUS_NOT_IMPLEMENTED); }

NTSTATUS RequestWorker::OnGetDeviceProperty() { return CompleteDeviceRequest(STATUS_NOT_IMPLEMENTED); }

NTSTATUS RequestWorker::OnSetDeviceProperty() { return CompleteDeviceRequest(STATUS_NOT_IMPLEMENTED); }
