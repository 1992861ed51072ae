// Handlers that are answered but not yet served: each completes its SRB with
// STATUS_NOT_IMPLEMENTED as the request kind of its code. Each body stands alone; the
// handler's own source replaces it here when that part of the driver is written.
#include "core/request_worker.h"

NTSTATUS RequestWorker::OnGetStreamProperty() { return CompleteStreamRequest(STATUS_NOT_IMPLEMENTED); }

NTSTATUS RequestWorker::OnGetDeviceProperty() { return CompleteDeviceRequest(STATUS_NOT_IMPLEMENTED); }

NTSTATUS RequestWorker::OnSetDeviceProperty() { return CompleteDeviceRequest(STATUS_NOT_IMPLEMENTED); }
