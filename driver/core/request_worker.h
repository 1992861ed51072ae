// The driver's front door and its request worker: the stream class hands every SRB to
// ReceivePacket, which queues it to the adapter's RequestWorker; the worker's one system
// thread serves the FIFO in order (reads held back while the stream is paused) and calls the
// handler for the SRB code, so that no two handlers ever run at the same time.
#pragma once
#include "core/adapter_context.h"
#include "core/system_thread.h"
#include "os/os.h"

// Stream-class entry points registered by DriverEntry.
VOID STREAMAPI ReceivePacket(PHW_STREAM_REQUEST_BLOCK srb);
VOID STREAMAPI CancelPacket(PHW_STREAM_REQUEST_BLOCK srb);
extern "C" NTSTATUS DriverEntry(struct _DRIVER_OBJECT* driverObject, PUNICODE_STRING registryPath);

// Completes an SRB: sets its Status, lowers the adapter's busy count, then notifies the
// stream class (StreamRequestComplete for a stream request, DeviceRequestComplete otherwise).
void CompleteRequest(PHW_STREAM_REQUEST_BLOCK srb, NTSTATUS status, bool asStream);
// True for the stream SRB codes (0 to SRB_END_FLUSH).
inline bool IsStreamCommand(ULONG command) { return command <= SRB_END_FLUSH; }

// The worker thread's start routine: priority 16, RequestWorker::Run, then it terminates.
VOID WorkerThreadStart(PVOID worker);

constexpr ULONG kStreamCount = 1;
constexpr ULONG kFrameIntervalRows = 13;
constexpr ULONG kFrameIntervalColumns = 7;

class RequestWorker : public PoolObject {
 public:
  // Initialises the fields and starts the worker thread; startStatus tells whether it runs.
  RequestWorker();

  // Appends the SRB to the FIFO and wakes the worker; STATUS_INVALID_PARAMETER for null.
  NTSTATUS Enqueue(PHW_STREAM_REQUEST_BLOCK srb);
  // The worker thread's loop.
  void Run();
  // Called once the stop has been requested; returns when the thread has left its loop.
  void WaitStopped();
  // Status of the SRB being executed; STATUS_UNSUCCESSFUL when there is none.
  NTSTATUS CurrentStatus();
  // End the current SRB by the completion convention; each returns `status`, or
  // STATUS_UNSUCCESSFUL without doing anything when there is no current SRB.
  NTSTATUS CompleteDeviceRequest(NTSTATUS status);
  NTSTATUS CompleteStreamRequest(NTSTATUS status);

  // SRB handlers: each finds its SRB as the current SRB and completes it with
  // CompleteDeviceRequest or CompleteStreamRequest (never CompleteRequest directly: those two
  // clear the current SRB under the FIFO lock first, so that no other thread sees it after
  // its completion).
  using Handler = NTSTATUS (RequestWorker::*)();
  static const Handler kDispatchTable[32];
  // Answered here.
  NTSTATUS OnStreamNoop();
  NTSTATUS OnDeviceNoop();
  NTSTATUS OnGetDataFormat();
  NTSTATUS OnUnknownDeviceCommand();
  // Frame delivery and the master clock.
  NTSTATUS OnReadData();
  NTSTATUS OnMasterClock();
  NTSTATUS OnCloseMasterClock();
  // Stream information, formats, open and close.
  NTSTATUS OnGetStreamInfo();
  NTSTATUS OnOpenStream();
  NTSTATUS OnCloseStream();
  NTSTATUS OnGetDataIntersection();
  NTSTATUS OnSetDataFormat();
  // Device lifecycle and stream state.
  NTSTATUS OnInitializeDevice();
  NTSTATUS OnInitializationComplete();
  NTSTATUS OnChangePowerState();
  NTSTATUS OnSurpriseRemoval();
  NTSTATUS OnUninitializeDevice();
  NTSTATUS OnGetStreamState();
  NTSTATUS OnSetStreamState();
  // Properties.
  NTSTATUS OnGetStreamProperty();
  NTSTATUS OnGetDeviceProperty();
  NTSTATUS OnSetDeviceProperty();
  // Installs the default format as the stream's format when the stream has none.
  void InstallDefaultFormat();
  // Stops a running stream and starts it again with its format (property changes that need a
  // new pipeline); a stream that does not run keeps its state and takes the change at its next
  // start. A start that fails leaves the stream stopped and is returned.
  NTSTATUS RestartStreamIfRunning(CameraDevice* device);

  // ---- Fields ----
  // Per stream: null, &defaultFormat, or a pool copy of the format the stream was opened with.
  PKS_VIDEOINFOHEADER streamFormat[kStreamCount] = {};
  LONG instanceNumber = 0;  // this adapter's number among the devices initialised, from 1
  // SRB FIFO, chained through NextSRB, under fifoLock.
  PHW_STREAM_REQUEST_BLOCK fifoHead = nullptr;
  PHW_STREAM_REQUEST_BLOCK fifoTail = nullptr;
  KSPIN_LOCK fifoLock = 0;
  LONG queuedCount = 0;
  PHW_STREAM_REQUEST_BLOCK currentSrb = nullptr;  // the SRB being executed; cleared on completion
  KSEMAPHORE semaphore;                           // one count per queued SRB
  KEVENT event;                                   // set on every enqueue; shortens the back-off
  KS_VIDEOINFOHEADER defaultFormat = {};          // 320 x 240, 24 bits per pixel
  HANDLE masterClock = nullptr;
  KSSTATE streamState = KSSTATE_STOP;
  LONGLONG frameIntervals[kFrameIntervalRows][kFrameIntervalColumns] = {};  // 100 ns units
  ULONG videoControlMode = 0;
  volatile LONG stopped = 0;
  volatile LONG stop = 0;
  SystemThread thread;  // the worker thread, waited for to its end before the worker is freed
  UCHAR openCount = 0;  // opens of stream 0
  LONGLONG pictureNumber = 0;
  LONGLONG frameInfoDropCount = 0;
  LONGLONG droppedFrames = 0;
  LONGLONG streamStartTime = 0;  // 0: not taken yet
  LONGLONG lastTimeStamp = 0;
  UCHAR restartPending = 0;
  UCHAR removed = 0;
  UCHAR initialised = 0;
  // Outcome of the thread creation: a worker without a thread never serves its FIFO.
  NTSTATUS startStatus = STATUS_UNSUCCESSFUL;

 private:
  // Unlinks the first SRB that may run now and makes it current; null when none may.
  PHW_STREAM_REQUEST_BLOCK TakeNext(bool holdReads);
  // Clears the current SRB if it is `srb` (or any, for null) and returns what it was.
  PHW_STREAM_REQUEST_BLOCK ReleaseCurrent(PHW_STREAM_REQUEST_BLOCK srb);
  void Dispatch(PHW_STREAM_REQUEST_BLOCK srb);
  // Completes every SRB still queued with STATUS_CANCELLED.
  void DrainQueue();
};
