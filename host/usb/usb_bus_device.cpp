#include "host/usb/usb_bus_device.h"

#include <chrono>
#include <cstring>
#include <future>

#include "host/kernel/host_kernel.h"
#include "host/usb/config_view.h"
#include "host/usb/usb_bus_internal.h"

namespace host::usb {
using namespace detail;

UsbBusDevice::UsbBusDevice(UsbDeviceModel& model) : model_(model) {
  driver_.Type = IO_TYPE_DRIVER;
  driver_.Size = sizeof(DRIVER_OBJECT);
  driver_.MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = &UsbBusDevice::Dispatch;
  KeInitializeEvent(&wake_, SynchronizationEvent, FALSE);
  IoCreateDevice(&driver_, sizeof(UsbBusDevice*), nullptr, FILE_DEVICE_USB, 0, FALSE, &device_);
  *static_cast<UsbBusDevice**>(device_->DeviceExtension) = this;
  device_->Flags &= ~DO_DEVICE_INITIALIZING;
  model_.Attach(this);
  // The thread must be known to the kernel stand-in before any request can wait on it, or
  // the test clock could jump while it is still starting.
  std::promise<void> started;
  thread_ = std::thread([this, &started] {
    host::kernel::SetThreadName("usb-stack");
    threadId_ = std::this_thread::get_id();
    started.set_value();
    Run();
  });
  started.get_future().wait();
}

UsbBusDevice::~UsbBusDevice() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  servicedChanged_.notify_all();
  KeSetEvent(&wake_, IO_NO_INCREMENT, FALSE);
  thread_.join();
  IoDeleteDevice(device_);
}

// ---- Submission and cancellation (any thread, at or below DISPATCH_LEVEL) ----

// How long a submitter waits for the stack's thread to take its request. Only a submitter
// holding something the completion routine needs (a spin lock) ever waits this long.
constexpr auto kSubmitterWait = std::chrono::milliseconds(20);

NTSTATUS UsbBusDevice::Dispatch(PDEVICE_OBJECT device, PIRP irp) {
  UsbBusDevice* self = *static_cast<UsbBusDevice**>(device->DeviceExtension);
  std::unique_lock<std::mutex> lock(self->lock_);
  if (self->unplugged_) {
    // A removed device fails the request at once, in the caller's context.
    lock.unlock();
    URB* urb = UrbOf(irp);
    const USBD_STATUS status = USBD_STATUS_DEVICE_GONE;
    if (urb != nullptr) urb->UrbHeader.Status = status;
    irp->IoStatus.Status = urb != nullptr ? NtStatusFor(status) : STATUS_NOT_SUPPORTED;
    irp->IoStatus.Information = 0;
    const NTSTATUS result = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return result;
  }
  IoMarkIrpPending(irp);
  irp->Tail.Overlay.DriverContext[0] = self;
  self->requests_.push_back(irp);
  const uint64_t ticket = ++self->queued_;
  self->ArmLocked(irp);
  lock.unlock();
  KeSetEvent(&self->wake_, IO_NO_INCREMENT, FALSE);
  // A resubmission from a completion routine the stack's thread is running does not wait.
  if (std::this_thread::get_id() != self->threadId_) {
    lock.lock();
    self->servicedChanged_.wait_for(lock, kSubmitterWait,
                                    [self, ticket] { return self->serviced_ >= ticket || self->stopping_; });
  }
  return STATUS_PENDING;
}

void UsbBusDevice::CancelRoutine(PDEVICE_OBJECT, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  auto* self = static_cast<UsbBusDevice*>(irp->Tail.Overlay.DriverContext[0]);
  {
    std::lock_guard<std::mutex> guard(self->lock_);
    self->cancels_.push_back(irp);
  }
  KeSetEvent(&self->wake_, IO_NO_INCREMENT, FALSE);
}

void UsbBusDevice::ArmLocked(PIRP irp) {
  IoSetCancelRoutine(irp, &UsbBusDevice::CancelRoutine);
  // Cancelled while nobody could see it: cancel it now (it stays in its list until then).
  if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
    cancels_.push_back(irp);
    KeSetEvent(&wake_, IO_NO_INCREMENT, FALSE);
  }
}

void UsbBusDevice::RemoveLocked(PIRP irp) {
  auto erase = [irp](std::deque<PIRP>& list) {
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (*it == irp) {
        list.erase(it);
        return true;
      }
    }
    return false;
  };
  if (erase(requests_)) {
    taken_++;
    return;
  }
  if (erase(parked_)) return;
  for (auto& entry : pipes_) {
    if (erase(entry.second.pending)) return;
  }
}

void UsbBusDevice::DataReady() { KeSetEvent(&wake_, IO_NO_INCREMENT, FALSE); }

void UsbBusDevice::Unplug() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    unplugged_ = true;
  }
  KeSetEvent(&wake_, IO_NO_INCREMENT, FALSE);
}

void UsbBusDevice::WakeAt(LONGLONG time) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (wakeTime_ >= 0 && wakeTime_ <= time) return;  // an earlier wake is already due
    wakeTime_ = time;
  }
  // The stack's thread recomputes its wait.
  KeSetEvent(&wake_, IO_NO_INCREMENT, FALSE);
}

// ---- The stack's thread ----

void UsbBusDevice::Run() {
  for (;;) {
    while (Step()) {
    }
    LONGLONG wakeTime;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (stopping_) break;
      wakeTime = wakeTime_;
    }
    if (wakeTime >= 0) {
      const LONGLONG now = host::kernel::Now();
      if (wakeTime > now) {
        LARGE_INTEGER timeout;
        timeout.QuadPart = -(wakeTime - now);
        KeWaitForSingleObject(&wake_, Executive, KernelMode, FALSE, &timeout);
      }
      std::lock_guard<std::mutex> guard(lock_);
      if (wakeTime_ >= 0 && wakeTime_ <= host::kernel::Now()) wakeTime_ = -1;
    } else {
      KeWaitForSingleObject(&wake_, Executive, KernelMode, FALSE, nullptr);
    }
  }
  // Whatever the driver left pending when the device goes away fails; a cancel that came in
  // meanwhile is finished too.
  FailAll(USBD_STATUS_DEVICE_GONE);
  Step();
}

bool UsbBusDevice::Step() {
  uint64_t seen;
  {
    std::lock_guard<std::mutex> guard(lock_);
    seen = queued_;
  }
  bool progress = false;
  std::deque<PIRP> cancelled;
  {
    std::lock_guard<std::mutex> guard(lock_);
    cancelled.swap(cancels_);
    for (PIRP irp : cancelled) RemoveLocked(irp);
  }
  for (PIRP irp : cancelled) CompleteCancelled(irp);
  progress = !cancelled.empty();

  bool unplugged;
  {
    std::lock_guard<std::mutex> guard(lock_);
    unplugged = unplugged_;
  }
  if (unplugged) FailAll(USBD_STATUS_DEVICE_GONE);

  for (;;) {
    PIRP irp;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (requests_.empty()) break;
      irp = requests_.front();
      requests_.pop_front();
      taken_++;
      // A null routine means a cancel is under way: the cancel list completes the IRP.
      if (IoSetCancelRoutine(irp, nullptr) == nullptr) continue;
    }
    Process(irp);
    progress = true;
  }

  std::vector<uintptr_t> handles;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& entry : pipes_) {
      if (!entry.second.pending.empty()) handles.push_back(entry.first);
    }
  }
  for (uintptr_t handle : handles) progress |= ServicePipe(handle);
  {
    // Every request queued before this pass has now had its turn.
    std::lock_guard<std::mutex> guard(lock_);
    if (taken_ >= seen && serviced_ < seen) serviced_ = seen;
  }
  servicedChanged_.notify_all();
  return progress;
}

void UsbBusDevice::FailAll(USBD_STATUS status) {
  std::vector<PIRP> victims;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto take = [&](std::deque<PIRP>& list) {
      for (auto it = list.begin(); it != list.end();) {
        if (IoSetCancelRoutine(*it, nullptr) != nullptr) {
          victims.push_back(*it);
          it = list.erase(it);
        } else {
          ++it;  // a cancel is under way
        }
      }
    };
    const size_t before = requests_.size();
    take(requests_);
    taken_ += before - requests_.size();
    take(parked_);
    for (auto& entry : pipes_) take(entry.second.pending);
    victims.insert(victims.end(), held_.begin(), held_.end());
    held_.clear();
    holdCancels_ = false;
  }
  for (PIRP irp : victims) Complete(irp, status);
}

void UsbBusDevice::Complete(PIRP irp, USBD_STATUS status) {
  URB* urb = UrbOf(irp);
  if (urb != nullptr) urb->UrbHeader.Status = status;
  irp->IoStatus.Status = urb != nullptr ? NtStatusFor(status) : STATUS_NOT_SUPPORTED;
  irp->IoStatus.Information = 0;
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  KeLowerIrql(old);
}

void UsbBusDevice::CompleteCancelled(PIRP irp) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (holdCancels_) {
      held_.push_back(irp);
      return;
    }
  }
  Complete(irp, USBD_STATUS_CANCELED);
}

void UsbBusDevice::HoldCancelledTransfers(bool hold) {
  std::vector<PIRP> released;
  {
    std::lock_guard<std::mutex> guard(lock_);
    holdCancels_ = hold;
    if (!hold) released.swap(held_);
  }
  for (PIRP irp : released) Complete(irp, USBD_STATUS_CANCELED);
}

void UsbBusDevice::Reject(PIRP irp, USBD_STATUS status) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    rejected_++;
  }
  Complete(irp, status);
}

void UsbBusDevice::Process(PIRP irp) {
  URB* urb = UrbOf(irp);
  if (urb == nullptr) {
    Complete(irp, USBD_STATUS_INVALID_PARAMETER);
    return;
  }
  bool unplugged;
  {
    std::lock_guard<std::mutex> guard(lock_);
    unplugged = unplugged_;
  }
  if (unplugged) {
    Complete(irp, USBD_STATUS_DEVICE_GONE);
    return;
  }
  switch (urb->UrbHeader.Function) {
    case URB_FUNCTION_SELECT_CONFIGURATION: SelectConfiguration(irp, urb); break;
    case URB_FUNCTION_SELECT_INTERFACE: SelectInterface(irp, urb); break;
    case URB_FUNCTION_ABORT_PIPE:
    case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL: PipeRequest(irp, urb); break;
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
    case URB_FUNCTION_VENDOR_DEVICE:
    case URB_FUNCTION_VENDOR_INTERFACE:
    case URB_FUNCTION_VENDOR_ENDPOINT:
    case URB_FUNCTION_CLASS_DEVICE:
    case URB_FUNCTION_CLASS_INTERFACE:
    case URB_FUNCTION_CLASS_ENDPOINT:
    case URB_FUNCTION_CONTROL_TRANSFER: ControlRequest(irp, urb); break;
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
    case URB_FUNCTION_ISOCH_TRANSFER: QueueTransfer(irp, urb); break;
    default: Reject(irp, USBD_STATUS_INVALID_URB_FUNCTION); break;
  }
}

// ---- Pipes ----

void UsbBusDevice::CancelPipes(const std::vector<uintptr_t>& handles) {
  std::vector<PIRP> victims, awaited;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (uintptr_t handle : handles) {
      auto it = pipes_.find(handle);
      if (it == pipes_.end()) continue;
      for (PIRP irp : it->second.pending) {
        (IoSetCancelRoutine(irp, nullptr) != nullptr ? victims : awaited).push_back(irp);
      }
      it->second.pending.clear();
    }
  }
  for (PIRP irp : victims) CompleteCancelled(irp);
  // Transfers whose cancel is under way reach the cancel list at once; finish them here too.
  while (!awaited.empty()) {
    std::vector<PIRP> ready;
    {
      std::lock_guard<std::mutex> guard(lock_);
      for (auto it = cancels_.begin(); it != cancels_.end();) {
        bool mine = false;
        for (auto a = awaited.begin(); a != awaited.end(); ++a) {
          if (*a == *it) {
            awaited.erase(a);
            mine = true;
            break;
          }
        }
        if (mine) {
          ready.push_back(*it);
          it = cancels_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (PIRP irp : ready) CompleteCancelled(irp);
    if (!awaited.empty()) KeWaitForSingleObject(&wake_, Executive, KernelMode, FALSE, nullptr);
  }
}

void UsbBusDevice::PipeRequest(PIRP irp, URB* urb) {
  auto& r = urb->UrbPipeRequest;
  if (r.Hdr.Length < sizeof(r)) return Reject(irp, USBD_STATUS_INVALID_PARAMETER);
  const uintptr_t handle = reinterpret_cast<uintptr_t>(r.PipeHandle);
  uint8_t endpoint;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = pipes_.find(handle);
    if (it == pipes_.end()) {
      rejected_++;
      endpoint = 0;
    } else {
      endpoint = it->second.endpoint;
      if (r.Hdr.Function == URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL) it->second.halted = false;
    }
  }
  if (endpoint == 0) return Complete(irp, USBD_STATUS_INVALID_PIPE_HANDLE);
  if (r.Hdr.Function == URB_FUNCTION_ABORT_PIPE) {
    CancelPipes({handle});
    model_.PipeAborted(endpoint);
  } else {
    model_.PipeReset(endpoint);
  }
  Complete(irp, USBD_STATUS_SUCCESS);
}

void UsbBusDevice::QueueTransfer(PIRP irp, URB* urb) {
  const bool iso = urb->UrbHeader.Function == URB_FUNCTION_ISOCH_TRANSFER;
  auto& b = urb->UrbBulkOrInterruptTransfer;  // the common head of both transfer URBs
  if (b.Hdr.Length < (iso ? offsetof(struct _URB_ISOCH_TRANSFER, IsoPacket) : sizeof(b))) {
    return Reject(irp, USBD_STATUS_INVALID_PARAMETER);
  }
  USBD_STATUS status = USBD_STATUS_SUCCESS;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = pipes_.find(reinterpret_cast<uintptr_t>(b.PipeHandle));
    if (it == pipes_.end()) {
      status = USBD_STATUS_INVALID_PIPE_HANDLE;
    } else {
      status = ValidateTransfer(it->second, urb, iso);
    }
    if (status == USBD_STATUS_SUCCESS) {
      it->second.pending.push_back(irp);
      ArmLocked(irp);
      return;
    }
    rejected_++;
  }
  Complete(irp, status);
}

USBD_STATUS UsbBusDevice::ValidateTransfer(const Pipe& pipe, URB* urb, bool iso) {
  auto& b = urb->UrbBulkOrInterruptTransfer;
  auto& t = urb->UrbIsochronousTransfer;
  bool ok;
  TransferBuffer(b.TransferBuffer, b.TransferBufferMDL, b.TransferBufferLength, &ok);
  const bool typeOk = iso ? pipe.type == UsbdPipeTypeIsochronous
                          : (pipe.type == UsbdPipeTypeBulk || pipe.type == UsbdPipeTypeInterrupt);
  const bool directionOk = (b.TransferFlags & USBD_TRANSFER_DIRECTION_IN) && USB_ENDPOINT_DIRECTION_IN(pipe.endpoint);
  if (!ok || !typeOk || !directionOk || b.UrbLink != nullptr || b.TransferBufferLength > pipe.maxTransferSize) {
    return USBD_STATUS_INVALID_PARAMETER;
  }
  if (!iso) return USBD_STATUS_SUCCESS;
  const ULONG n = t.NumberOfPackets;
  if (n == 0 || n > 255 || pipe.maxPacketSize == 0 || b.TransferBufferLength == 0 ||
      t.Hdr.Length < offsetof(struct _URB_ISOCH_TRANSFER, IsoPacket) + n * sizeof(USBD_ISO_PACKET_DESCRIPTOR)) {
    return USBD_STATUS_INVALID_PARAMETER;
  }
  for (ULONG i = 0; i < n; ++i) {
    const ULONG at = t.IsoPacket[i].Offset;
    if (at >= b.TransferBufferLength || (i > 0 && at <= t.IsoPacket[i - 1].Offset)) {
      return USBD_STATUS_INVALID_PARAMETER;
    }
  }
  return USBD_STATUS_SUCCESS;
}

bool UsbBusDevice::ServicePipe(uintptr_t handle) {
  bool progress = false;
  for (;;) {
    PIRP irp;
    PipeRead read;
    bool halted;
    {
      std::lock_guard<std::mutex> guard(lock_);
      auto it = pipes_.find(handle);
      if (it == pipes_.end() || it->second.pending.empty()) return progress;
      irp = it->second.pending.front();
      if (IoSetCancelRoutine(irp, nullptr) == nullptr) return progress;  // a cancel is under way
      read.endpoint = it->second.endpoint;
      read.type = it->second.type;
      read.maxPacketSize = it->second.maxPacketSize;
      halted = it->second.halted;
    }
    URB* urb = UrbOf(irp);
    auto& b = urb->UrbBulkOrInterruptTransfer;
    auto& t = urb->UrbIsochronousTransfer;
    bool ok;
    uint8_t* data = TransferBuffer(b.TransferBuffer, b.TransferBufferMDL, b.TransferBufferLength, &ok);
    std::vector<PipeRead::Packet> packets;
    if (read.type == UsbdPipeTypeIsochronous) {
      for (ULONG i = 0; i < t.NumberOfPackets; ++i) {
        const ULONG end = i + 1 < t.NumberOfPackets ? t.IsoPacket[i + 1].Offset : b.TransferBufferLength;
        packets.push_back({data + t.IsoPacket[i].Offset, end - t.IsoPacket[i].Offset, 0, USBD_STATUS_SUCCESS});
      }
      read.packets = packets.data();
      read.packetCount = static_cast<uint32_t>(packets.size());
    } else {
      read.buffer = data;
      read.capacity = b.TransferBufferLength;
    }
    const bool answered = halted || model_.Read(read);
    {
      std::lock_guard<std::mutex> guard(lock_);
      auto it = pipes_.find(handle);
      if (!answered) {
        ArmLocked(irp);
        return progress;
      }
      it->second.pending.pop_front();
      if (halted) read.status = USBD_STATUS_ENDPOINT_HALTED;
      if (read.status == USBD_STATUS_STALL_PID) it->second.halted = true;
    }
    USBD_STATUS status = read.status;
    if (read.type == UsbdPipeTypeIsochronous) {
      ULONG total = 0, errors = 0;
      for (ULONG i = 0; i < read.packetCount; ++i) {
        const auto& p = packets[i];
        const uint32_t limit = p.room < read.maxPacketSize ? p.room : read.maxPacketSize;
        const bool failed = USBD_ERROR(status) || USBD_ERROR(p.status);
        t.IsoPacket[i].Length = failed ? 0 : (p.length < limit ? p.length : limit);
        t.IsoPacket[i].Status = USBD_ERROR(status) ? status : p.status;
        total += t.IsoPacket[i].Length;
        errors += failed ? 1 : 0;
      }
      t.ErrorCount = errors;
      t.TransferBufferLength = total;
      if (USBD_SUCCESS(status) && errors == read.packetCount) status = USBD_STATUS_ISOCH_REQUEST_FAILED;
    } else {
      const uint32_t moved = USBD_ERROR(status) ? 0 : (read.length < read.capacity ? read.length : read.capacity);
      b.TransferBufferLength = moved;
      if (USBD_SUCCESS(status) && moved < read.capacity && !(b.TransferFlags & USBD_SHORT_TRANSFER_OK)) {
        status = USBD_STATUS_ERROR_SHORT_TRANSFER;
      }
    }
    Complete(irp, status);
    progress = true;
  }
}

// ---- Inspection ----

size_t UsbBusDevice::PendingReads(uint8_t endpoint) const {
  std::lock_guard<std::mutex> guard(lock_);
  size_t n = 0;
  for (const auto& entry : pipes_) {
    if (entry.second.endpoint == endpoint) n += entry.second.pending.size();
  }
  return n;
}

size_t UsbBusDevice::UnansweredControlRequests() const {
  std::lock_guard<std::mutex> guard(lock_);
  return parked_.size();
}

bool UsbBusDevice::Configured() const {
  std::lock_guard<std::mutex> guard(lock_);
  return configurationHandle_ != 0;
}

uint8_t UsbBusDevice::AlternateSetting(uint8_t interfaceNumber) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = alternateSettings_.find(interfaceNumber);
  return it == alternateSettings_.end() ? 0 : it->second;
}

size_t UsbBusDevice::RejectedUrbs() const {
  std::lock_guard<std::mutex> guard(lock_);
  return rejected_;
}

}  // namespace host::usb
