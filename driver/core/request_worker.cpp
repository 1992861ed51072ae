// The request worker: FIFO, worker thread, dispatch and the completion convention.
#include "control/delay.h"
#include "core/request_worker.h"

namespace {

// The semaphore's maximum count is the largest LONG, so one count per queued SRB has ample room.
constexpr LONG kSemaphoreLimit = 0x7FFFFFFF;
constexpr KPRIORITY kWorkerPriority = 16;
constexpr LONGLONG kBackOff = -1000000;     // 100 ms, relative
// WaitStopped polls the stopped flag at this interval, in milliseconds.
constexpr int kStoppedPollMs = 5;
constexpr ULONG kVideoControlMode = 12;     // external trigger enable | trigger
constexpr LONG kDefaultWidth = 320;
constexpr LONG kDefaultHeight = 240;
constexpr WORD kDefaultBitCount = 24;

// Frame intervals (100 ns) offered per size row: rows 0 to 5, then rows 6 to 12.
constexpr LONGLONG kIntervalsSmall[kFrameIntervalColumns] = {333333, 400000, 500000, 555555, 666666, 833333, 1666666};
constexpr LONGLONG kIntervalsLarge[kFrameIntervalColumns] = {2500000, 833333, 1000000, 1250000,
                                                             1666666, 2000000, 666666};
// The first six rows take kIntervalsSmall and the rest kIntervalsLarge. For example, row 0 column
// 0 is 333333 × 100 ns, about 33.3 ms per frame, which is roughly 30 frames per second.
constexpr ULONG kSmallRows = 6;

// Device codes form one contiguous range. Any command above it goes to Dispatch's
// STATUS_NOT_IMPLEMENTED branch.
bool IsDeviceCommand(ULONG command) { return command >= SRB_GET_STREAM_INFO && command <= SRB_SURPRISE_REMOVAL; }

ULONG DispatchIndex(ULONG command) {
  // Stream codes index the table directly, and device codes follow right after them:
  // SRB_GET_STREAM_INFO maps to SRB_END_FLUSH + 1, the next code to SRB_END_FLUSH + 2, and so on.
  return IsStreamCommand(command) ? command : SRB_END_FLUSH + 1 + (command - SRB_GET_STREAM_INFO);
}

}  // namespace

void CompleteRequest(PHW_STREAM_REQUEST_BLOCK srb, NTSTATUS status, bool asStream) {
  // Status and the busy count are set before the notification, because the notification hands the
  // SRB back to the stream class.
  srb->Status = status;
  auto* adapter = static_cast<AdapterContext*>(srb->HwDeviceExtension);
  // With no adapter extension the SRB is still completed; only the count is skipped.
  if (adapter != nullptr) InterlockedDecrement(&adapter->busyCount);
  if (asStream) {
    StreamClassStreamNotification(StreamRequestComplete, srb->StreamObject, srb);
  } else {
    // The event arguments are unused for a completion; the DDK headers declare them fixed.
    StreamClassDeviceNotification(DeviceRequestComplete, srb->HwDeviceExtension, srb, nullptr, nullptr, 0);
  }
}

RequestWorker::RequestWorker() {
  KeInitializeSpinLock(&fifoLock);
  // The count starts at zero, so the worker blocks until the first Enqueue.
  KeInitializeSemaphore(&semaphore, 0, kSemaphoreLimit);
  KeInitializeEvent(&event, SynchronizationEvent, FALSE);
  defaultFormat.bmiHeader.biWidth = kDefaultWidth;
  defaultFormat.bmiHeader.biHeight = kDefaultHeight;
  defaultFormat.bmiHeader.biBitCount = kDefaultBitCount;
  for (ULONG row = 0; row < kFrameIntervalRows; ++row) {
    RtlCopyMemory(frameIntervals[row], row < kSmallRows ? kIntervalsSmall : kIntervalsLarge, sizeof frameIntervals[row]);
  }
  videoControlMode = kVideoControlMode;

  // The thread starts last, after every field it reads is set. A failure is kept in startStatus
  // rather than reported here.
  startStatus = thread.Start(WorkerThreadStart, this);
}

VOID WorkerThreadStart(PVOID worker) {
  KeSetPriorityThread(KeGetCurrentThread(), kWorkerPriority);
  static_cast<RequestWorker*>(worker)->Run();
  // Run has already drained the FIFO, so no queued SRB is left behind when the thread ends.
  PsTerminateSystemThread(STATUS_SUCCESS);
}

NTSTATUS RequestWorker::Enqueue(PHW_STREAM_REQUEST_BLOCK srb) {
  if (srb == nullptr) return STATUS_INVALID_PARAMETER;
  const KIRQL old = KeAcquireSpinLockRaiseToDpc(&fifoLock);
  // The SRB becomes the new tail, and walks of the chain stop at null.
  srb->NextSRB = nullptr;
  srb->TimeoutCounter = 0;  // no stream-class time-out while the SRB waits here
  if (fifoTail != nullptr) {
    fifoTail->NextSRB = srb;
  } else {
    fifoHead = srb;
  }
  fifoTail = srb;
  ++queuedCount;
  KeReleaseSpinLock(&fifoLock, old);
  // The semaphore is released after the lock is dropped. The event also ends a back-off wait in
  // Run early.
  KeReleaseSemaphore(&semaphore, IO_NO_INCREMENT, 1, FALSE);
  KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
  return STATUS_SUCCESS;
}

PHW_STREAM_REQUEST_BLOCK RequestWorker::TakeNext(bool holdReads) {
  const KIRQL old = KeAcquireSpinLockRaiseToDpc(&fifoLock);
  PHW_STREAM_REQUEST_BLOCK previous = nullptr;
  PHW_STREAM_REQUEST_BLOCK srb = fifoHead;
  // While holdReads is set, uncancelled reads are skipped, and cancelled ones are still taken so
  // they can complete. Example: with FIFO read, read, set-state, the set-state is taken and both
  // reads stay queued.
  while (srb != nullptr && srb->Status != STATUS_CANCELLED && srb->Command == SRB_READ_DATA && holdReads) {
    previous = srb;
    srb = srb->NextSRB;
  }
  if (srb != nullptr) {
    if (previous != nullptr) {
      previous->NextSRB = srb->NextSRB;
    } else {
      fifoHead = srb->NextSRB;
    }
    // If the taken SRB was the tail, its predecessor becomes the tail, or null when the list
    // empties.
    if (fifoTail == srb) fifoTail = previous;
    srb->NextSRB = nullptr;
    // This restores the stream-class time-out that Enqueue zeroed, now that the SRB executes.
    srb->TimeoutCounter = srb->TimeoutOriginal;
    --queuedCount;
    // currentSrb is set under the FIFO lock, the same lock that CurrentStatus and ReleaseCurrent
    // use.
    currentSrb = srb;
  }
  KeReleaseSpinLock(&fifoLock, old);
  return srb;
}

PHW_STREAM_REQUEST_BLOCK RequestWorker::ReleaseCurrent(PHW_STREAM_REQUEST_BLOCK srb) {
  const KIRQL old = KeAcquireSpinLockRaiseToDpc(&fifoLock);
  PHW_STREAM_REQUEST_BLOCK current = currentSrb;
  // With a specific SRB, nothing changes if the handler already completed it, because current is
  // null or another SRB by then.
  if (srb == nullptr || current == srb) currentSrb = nullptr;
  KeReleaseSpinLock(&fifoLock, old);
  return current;
}

void RequestWorker::Run() {
  if (stop == 0) {
    do {
      // holdReads is taken from the stream state before the wait, not after.
      const bool holdReads = streamState == KSSTATE_PAUSE && !removed;
      KeWaitForSingleObject(&semaphore, Executive, KernelMode, FALSE, nullptr);
      PHW_STREAM_REQUEST_BLOCK srb = TakeNext(holdReads);
      if (srb == nullptr) {
        // Nothing may run now: recheck in 100 ms or as soon as another SRB arrives.
        KeClearEvent(&event);
        LARGE_INTEGER timeout;
        timeout.QuadPart = kBackOff;
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout);
        // The count consumed above is given back, since the held SRBs are still queued and each
        // keeps one count.
        KeReleaseSemaphore(&semaphore, IO_NO_INCREMENT, 1, FALSE);
      } else {
        Dispatch(srb);
        ReleaseCurrent(srb);  // a handler that leaves its SRB pending no longer executes it
      }
    } while (stop == 0);
  }
  // SRBs that arrived during the last pass are answered, not dropped.
  DrainQueue();
  // stopped is raised only after the worker's drain, so WaitStopped's own drain sees only late
  // arrivals.
  InterlockedExchange(&stopped, 1);
}

void RequestWorker::Dispatch(PHW_STREAM_REQUEST_BLOCK srb) {
  const ULONG command = srb->Command;
  // The uninitialise handler always runs: ReceivePacket waits for the stop it requests.
  const bool cancelled = srb->Status == STATUS_CANCELLED && command != SRB_UNINITIALIZE_DEVICE;
  if (IsStreamCommand(command)) {
    if (cancelled) {
      // A cancelled read or write reports no data in its first buffer.
      if ((command == SRB_READ_DATA || command == SRB_WRITE_DATA) && srb->CommandData.DataBufferArray != nullptr) {
        srb->CommandData.DataBufferArray[0].DataUsed = 0;
      }
      // This completes the current SRB, the one TakeNext made current for this Dispatch.
      CompleteStreamRequest(STATUS_CANCELLED);
    } else {
      (this->*kDispatchTable[DispatchIndex(command)])();
    }
  } else if (IsDeviceCommand(command)) {
    if (cancelled) {
      CompleteDeviceRequest(STATUS_CANCELLED);
    } else {
      (this->*kDispatchTable[DispatchIndex(command)])();
    }
  } else {
    // Codes outside both ranges never index the table; they are answered as device requests.
    CompleteDeviceRequest(STATUS_NOT_IMPLEMENTED);
  }
}

void RequestWorker::DrainQueue() {
  for (;;) {
    // Each SRB is unlinked under the lock and completed after the lock is released. The loop ends
    // when the head is null.
    const KIRQL old = KeAcquireSpinLockRaiseToDpc(&fifoLock);
    PHW_STREAM_REQUEST_BLOCK srb = fifoHead;
    if (srb != nullptr) {
      fifoHead = srb->NextSRB;
      if (fifoHead == nullptr) fifoTail = nullptr;
      srb->NextSRB = nullptr;
      --queuedCount;
    }
    KeReleaseSpinLock(&fifoLock, old);
    if (srb == nullptr) return;
    if (srb->Command == SRB_READ_DATA || srb->Command == SRB_WRITE_DATA) {
      if (srb->CommandData.DataBufferArray != nullptr) srb->CommandData.DataBufferArray[0].DataUsed = 0;
    }
    // Drained SRBs never became current, so CompleteRequest is called directly.
    CompleteRequest(srb, STATUS_CANCELLED, IsStreamCommand(srb->Command));
  }
}

void RequestWorker::WaitStopped() {
  while (stopped == 0) DelayMs(kStoppedPollMs);
  // The flag is set just before the thread leaves; the worker may be freed only once it has.
  thread.WaitEnded();
  DrainQueue();  // whatever slipped in after the worker's own drain
  // Only now may the format copy go: the worker's last handlers may still have used it.
  for (ULONG i = 0; i < kStreamCount; ++i) {
    // defaultFormat is a member rather than pool memory, so it is only unlinked, not freed.
    if (streamFormat[i] != nullptr && streamFormat[i] != &defaultFormat) FreePool(streamFormat[i]);
    streamFormat[i] = nullptr;
  }
}

NTSTATUS RequestWorker::CurrentStatus() {
  const KIRQL old = KeAcquireSpinLockRaiseToDpc(&fifoLock);
  // Completion clears currentSrb under this lock first, so the SRB read here has not been
  // completed yet.
  const NTSTATUS status = currentSrb != nullptr ? currentSrb->Status : STATUS_UNSUCCESSFUL;
  KeReleaseSpinLock(&fifoLock, old);
  return status;
}

NTSTATUS RequestWorker::CompleteDeviceRequest(NTSTATUS status) {
  // Passing null clears whatever is current, so a second completion by the same handler gets
  // STATUS_UNSUCCESSFUL and completes nothing.
  PHW_STREAM_REQUEST_BLOCK srb = ReleaseCurrent(nullptr);
  if (srb == nullptr) return STATUS_UNSUCCESSFUL;
  CompleteRequest(srb, status, false);
  return status;
}

NTSTATUS RequestWorker::CompleteStreamRequest(NTSTATUS status) {
  PHW_STREAM_REQUEST_BLOCK srb = ReleaseCurrent(nullptr);
  if (srb == nullptr) return STATUS_UNSUCCESSFUL;
  CompleteRequest(srb, status, true);
  return status;
}

NTSTATUS RequestWorker::OnStreamNoop() { return CompleteStreamRequest(STATUS_SUCCESS); }

NTSTATUS RequestWorker::OnDeviceNoop() { return CompleteDeviceRequest(STATUS_SUCCESS); }

NTSTATUS RequestWorker::OnGetDataFormat() { return CompleteStreamRequest(STATUS_NOT_IMPLEMENTED); }

NTSTATUS RequestWorker::OnUnknownDeviceCommand() { return CompleteDeviceRequest(STATUS_NOT_IMPLEMENTED); }
