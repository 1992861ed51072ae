// The USB stack stand-in for one attached device: the device object below the camera's
// function driver. It takes URBs through IOCTL_INTERNAL_USB_SUBMIT_URB and finishes them on
// its own thread at DISPATCH_LEVEL: requests in the order they came, and the transfers of each
// pipe in the order they were queued. Ended transfers are not: an abort completes its pipe's
// transfers on the aborting caller's thread, inside its IofCallDriver, while the stack's
// thread may be completing others; a cancel completes the IRP on the cancelling thread. As on Windows, a submitter cannot count on either order
// of completion and return: once the device is gone, a URB fails inside IofCallDriver (the
// IRP completed and its completion routine run before the error is returned); otherwise the
// submitter's IofCallDriver returns STATUS_PENDING only after the stack's thread has had its
// turn at the request, so a request the device can answer at once is completed on that thread
// while the submitter is still inside the call. A device model (UsbDeviceModel) answers the
// control transfers and fills the reads.
#pragma once
#include <deque>
#include <map>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "host/usb/usb_device.h"
#include "host/wdk/io.h"
#include "host/wdk/usb.h"

namespace host::usb {

class UsbBusDevice : public UsbPort {
 public:
  explicit UsbBusDevice(UsbDeviceModel& model);
  ~UsbBusDevice() override;
  UsbBusDevice(const UsbBusDevice&) = delete;
  UsbBusDevice& operator=(const UsbBusDevice&) = delete;

  // The device object URBs are sent to (the driver's lower device object).
  PDEVICE_OBJECT DeviceObject() const { return device_; }

  // UsbPort
  void DataReady() override;
  void Unplug() override;
  void WakeAt(LONGLONG time) override;

  // Inspection for tests.
  size_t PendingReads(uint8_t endpoint) const;  // queued on the endpoint's current pipe
  size_t UnansweredControlRequests() const;
  bool Configured() const;
  uint8_t AlternateSetting(uint8_t interfaceNumber) const;
  // URBs the stack refused (bad length, handle, function...), counted since construction.
  size_t RejectedUrbs() const;
  // Fault injection: while held, transfers that an abort or a cancel ends are kept instead of
  // being completed (a lower driver that does not give its IRPs back); releasing completes
  // them as cancelled.
  void HoldCancelledTransfers(bool hold);
  // Fault injection: the next read the device answers on `endpoint` stays on the bus; it is
  // completed, with its data, only when its pipe is aborted (or its interface selected anew),
  // on the stack's thread after the pipe's queue was flushed and before the abort completes:
  // a transfer already off the pipe when the abort came.
  void HoldNextReadInFlight(uint8_t endpoint);
  size_t ReadsInFlight() const;
  // Fault injection: the next read submitted on `endpoint` reaches its pipe only after the
  // pipe's next abort has completed, and the device has nothing to answer it with: the
  // resubmission of a completion routine that found its stream running, then called down
  // after the stop's abort. A later abort of the pipe, a cancel or the device's end finish it.
  void SubmitNextReadAfterAbort(uint8_t endpoint);
  size_t ReadsAfterAbort() const;  // such reads not yet finished

 private:
  struct Pipe {
    uint8_t interfaceNumber;
    uint8_t endpoint;
    USBD_PIPE_TYPE type;
    uint16_t maxPacketSize;
    uint32_t maxTransferSize;
    bool halted = false;
    std::deque<PIRP> pending;
  };

  static NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp);
  // Pool free watcher: a freed block must not be a URB or transfer buffer the stack holds.
  static void BlockFreed(void* context, const void* block, size_t size);
  static void CancelRoutine(PDEVICE_OBJECT device, PIRP irp);
  // Lock held: takes the pipe's transfers that nobody else is finishing, also those sent
  // before and not yet taken up by the stack's thread.
  std::vector<PIRP> TakePipeTransfersLocked(uintptr_t handle);

  void Run();
  bool Step();
  void Process(PIRP irp);
  bool ServicePipe(uintptr_t handle);
  // Lock held: sets the cancel routine again on an IRP kept in a list.
  void ArmLocked(PIRP irp);
  void RemoveLocked(PIRP irp);
  void Complete(PIRP irp, USBD_STATUS status);
  // Completes a transfer as cancelled, or keeps it while cancelled transfers are held.
  void CompleteCancelled(PIRP irp);
  void Reject(PIRP irp, USBD_STATUS status);
  void FailAll(USBD_STATUS status);
  // Completes every pending transfer of the pipes (given by handle) with USBD_STATUS_CANCELED;
  // returns when all have been completed, also those a concurrent cancel took.
  void CancelPipes(const std::vector<uintptr_t>& handles);
  // Cancels every pipe's transfers and forgets the configuration.
  void CloseAllPipes();

  void ControlRequest(PIRP irp, URB* urb);
  void SelectConfiguration(PIRP irp, URB* urb);
  void SelectInterface(PIRP irp, URB* urb);
  void PipeRequest(PIRP irp, URB* urb);
  void QueueTransfer(PIRP irp, URB* urb);
  static USBD_STATUS ValidateTransfer(const Pipe& pipe, URB* urb, bool iso);
  // Sends a standard request for a selection; false when the IRP was completed or parked.
  bool SendSelection(PIRP irp, const SetupPacket& setup);
  void FillPipes(const std::vector<uint8_t>& config, const uint8_t* interfaceDescriptor,
                 PUSBD_INTERFACE_INFORMATION info);
  uintptr_t NewHandle();

  UsbDeviceModel& model_;
  PDEVICE_OBJECT device_ = nullptr;
  DRIVER_OBJECT driver_{};

  mutable std::mutex lock_;
  KEVENT wake_;
  std::deque<PIRP> requests_;
  // Requests queued and requests the thread has taken (or that left the queue otherwise), and
  // how many of them a finished pass of the thread has seen through.
  uint64_t queued_ = 0;
  uint64_t taken_ = 0;
  uint64_t serviced_ = 0;
  std::condition_variable servicedChanged_;
  std::thread::id threadId_;
  std::deque<PIRP> cancels_;
  std::deque<PIRP> parked_;
  std::map<uintptr_t, Pipe> pipes_;
  std::vector<uint8_t> configuration_;
  uintptr_t configurationHandle_ = 0;
  std::map<uint8_t, uintptr_t> interfaceHandles_;
  std::map<uint8_t, uint8_t> alternateSettings_;
  uintptr_t nextHandle_ = 0x1000;
  LONGLONG wakeTime_ = -1;
  size_t rejected_ = 0;
  bool unplugged_ = false;
  bool holdCancels_ = false;
  std::vector<PIRP> held_;
  // Cancel routines completing an IRP right now.
  size_t cancelling_ = 0;
  struct InFlight {
    PIRP irp;
    uintptr_t pipe;
    USBD_STATUS status;
  };
  uint8_t holdInFlight_ = 0;
  std::vector<InFlight> inFlight_;
  struct LateRead {
    PIRP irp;
    uintptr_t pipe;
    bool arrived;  // the abort it came after has completed: a later abort takes it
  };
  uint8_t lateEndpoint_ = 0;
  std::vector<LateRead> late_;
  // Lock held: the arrived late reads of the pipe whose cancel routine this caller cleared.
  std::vector<PIRP> TakeLateReadsLocked(uintptr_t handle);
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace host::usb
