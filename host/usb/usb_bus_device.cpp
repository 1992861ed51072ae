/*
 * Models the USB stack beneath a driver: a device object whose internal device control dispatch
 * takes URB IRPs, served by one worker thread against a UsbDeviceModel. Dispatch queues IRPs in
 * requests_; the thread's Step finishes pending cancels, processes queued URBs, moves transfers
 * onto per-pipe queues and asks the model for data in ServicePipe. Each IRP the stack holds
 * carries CancelRoutine, and a path completes an IRP only after it swaps that routine to null
 * itself, which leaves cancel, thread, abort and teardown from racing on one IRP. Tests can hold
 * cancelled transfers, keep a read in flight past an abort, or divert a read until after an abort.
 * All lists are guarded by lock_, and servicedChanged_ wakes submitters and abort waiters.
 */
#include "host/usb/usb_bus_device.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <mutex>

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
  // The device extension holds only a pointer back to this object, which Dispatch reads to find
  // its stack.
  IoCreateDevice(&driver_, sizeof(UsbBusDevice*), nullptr, FILE_DEVICE_USB, 0, FALSE, &device_);
  *static_cast<UsbBusDevice**>(device_->DeviceExtension) = this;
  // Clearing DO_DEVICE_INITIALIZING marks the new device object ready for use.
  device_->Flags &= ~DO_DEVICE_INITIALIZING;
  model_.Attach(this);
  // BlockFreed is called for each pool block freed from now on; the destructor removes it only
  // after the thread has stopped.
  host::kernel::AddFreeWatcher(&UsbBusDevice::BlockFreed, this);
  // The thread must be known to the kernel stand-in before any request can wait on it, or
  // the test clock could jump while it is still starting.
  // No promise: its shared state has a vtable, and the sanitizer's type check can pick the copy
  // of it from code built without type information.
  std::mutex startLock;
  std::condition_variable startChanged;
  bool started = false;
  thread_ = std::thread([this, &startLock, &startChanged, &started] {
    host::kernel::SetThreadName("usb-stack");
    threadId_ = std::this_thread::get_id();
    {
      std::lock_guard<std::mutex> guard(startLock);
      started = true;
      startChanged.notify_all();
    }
    Run();
  });
  // The constructor returns only after the thread has recorded threadId_, which Dispatch compares
  // against to tell resubmissions from the stack's own thread.
  std::unique_lock<std::mutex> lock(startLock);
  startChanged.wait(lock, [&started] { return started; });
}

UsbBusDevice::~UsbBusDevice() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // stopping_ is set under the lock so that both Run's check and the wait predicate in Dispatch
    // see it.
    stopping_ = true;
  }
  servicedChanged_.notify_all();
  // The event pulls the thread out of its kernel wait so it sees stopping_; the join comes before
  // the device is deleted, so the thread never touches a deleted object.
  KeSetEvent(&wake_, IO_NO_INCREMENT, FALSE);
  thread_.join();
  host::kernel::RemoveFreeWatcher(&UsbBusDevice::BlockFreed, this);
  IoDeleteDevice(device_);
}

// A driver that frees the URB or buffer of a transfer the stack still holds lets the stack
// (the host controller, on Windows) write into freed pool.
void UsbBusDevice::BlockFreed(void* context, const void* block, size_t size) {
  auto* self = static_cast<UsbBusDevice*>(context);
  const auto* begin = static_cast<const uint8_t*>(block);
  auto inside = [begin, size](const void* p) {
    const auto* q = static_cast<const uint8_t*>(p);
    return q != nullptr && q >= begin && q < begin + size;
  };
  std::lock_guard<std::mutex> guard(self->lock_);
  // Gathers every IRP the stack keeps in any of its lists: queued, parked control requests, held
  // cancels, pending per pipe, in flight and diverted late reads.
  std::vector<PIRP> held(self->requests_.begin(), self->requests_.end());
  held.insert(held.end(), self->parked_.begin(), self->parked_.end());
  held.insert(held.end(), self->held_.begin(), self->held_.end());
  for (const auto& entry : self->pipes_) held.insert(held.end(), entry.second.pending.begin(), entry.second.pending.end());
  for (const InFlight& f : self->inFlight_) held.push_back(f.irp);
  for (const LateRead& r : self->late_) held.push_back(r.irp);
  for (PIRP irp : held) {
    URB* urb = UrbOf(irp);
    if (urb == nullptr) continue;
    const USHORT f = urb->UrbHeader.Function;
    const bool transfer = f == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER || f == URB_FUNCTION_ISOCH_TRANSFER;
    // A match on either the URB itself or a transfer's buffer pointer counts; for other URB
    // functions only the URB block is checked.
    if (inside(urb) || (transfer && inside(urb->UrbBulkOrInterruptTransfer.TransferBuffer))) {
      char text[160];
      snprintf(text, sizeof text, "USB stack: pool block %p freed while the stack still holds IRP %p, whose %s it is",
               block, static_cast<void*>(irp), inside(urb) ? "URB" : "transfer buffer");
      host::kernel::ReportViolation(text);
    }
  }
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
    // An IRP without a URB gets STATUS_NOT_SUPPORTED, because there is no URB status to set.
    irp->IoStatus.Status = urb != nullptr ? NtStatusFor(status) : STATUS_NOT_SUPPORTED;
    irp->IoStatus.Information = 0;
    const NTSTATUS result = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return result;
  }
  URB* urb = UrbOf(irp);
  // The length check makes PipeHandle readable. The pipe's transfers are completed with the lock
  // released, because their completion routines may resubmit through Dispatch, which takes lock_
  // again.
  if (urb != nullptr && urb->UrbHeader.Function == URB_FUNCTION_ABORT_PIPE &&
      urb->UrbHeader.Length >= sizeof(struct _URB_PIPE_REQUEST)) {
    // As on Windows, the aborted transfers may complete on the aborting caller's thread, while
    // the stack's thread goes on serving other pipes; the abort itself completes afterwards.
    std::vector<PIRP> victims = self->TakePipeTransfersLocked(reinterpret_cast<uintptr_t>(urb->UrbPipeRequest.PipeHandle));
    lock.unlock();
    for (PIRP victim : victims) self->CompleteCancelled(victim);
    lock.lock();
  }
  // The IRP is marked pending before the thread or a cancel can see it, because either may
  // complete it as soon as the lock is released.
  IoMarkIrpPending(irp);
  // CancelRoutine finds the stack through this slot.
  irp->Tail.Overlay.DriverContext[0] = self;
  // After SubmitNextReadAfterAbort, the first transfer to a pipe on that endpoint bypasses
  // requests_ and waits in late_ with arrived false. Resetting lateEndpoint_ diverts only that one
  // transfer, and its submitter does not wait.
  if (self->lateEndpoint_ != 0 && urb != nullptr &&
      urb->UrbHeader.Length >= sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER) &&
      (urb->UrbHeader.Function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER ||
       urb->UrbHeader.Function == URB_FUNCTION_ISOCH_TRANSFER)) {
    const uintptr_t handle = reinterpret_cast<uintptr_t>(urb->UrbBulkOrInterruptTransfer.PipeHandle);
    auto pipe = self->pipes_.find(handle);
    if (pipe != self->pipes_.end() && pipe->second.endpoint == self->lateEndpoint_) {
      self->lateEndpoint_ = 0;
      self->late_.push_back({irp, handle, false});
      self->ArmLocked(irp);
      return STATUS_PENDING;
    }
  }
  self->requests_.push_back(irp);
  // The ticket is this request's sequence number. A Step pass that began at queued_ 5 and saw all
  // 5 leave requests_ sets serviced_ to 5, which releases every submitter holding ticket 5 or
  // lower.
  const uint64_t ticket = ++self->queued_;
  self->ArmLocked(irp);
  lock.unlock();
  KeSetEvent(&self->wake_, IO_NO_INCREMENT, FALSE);
  // A resubmission from a completion routine the stack's thread is running does not wait.
  if (std::this_thread::get_id() != self->threadId_) {
    lock.lock();
    // The wait is bounded by kSubmitterWait in real time; Dispatch returns STATUS_PENDING whether
    // or not its request was taken up.
    self->servicedChanged_.wait_for(lock, kSubmitterWait,
                                    [self, ticket] { return self->serviced_ >= ticket || self->stopping_; });
  }
  return STATUS_PENDING;
}

// The cancel spin lock is released first, so that the completion and the mutex are taken without
// it.
void UsbBusDevice::CancelRoutine(PDEVICE_OBJECT, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  auto* self = static_cast<UsbBusDevice*>(irp->Tail.Overlay.DriverContext[0]);
  // Completed in the canceller's context, as a lower driver on Windows may.
  {
    std::lock_guard<std::mutex> guard(self->lock_);
    self->RemoveLocked(irp);
    // cancelling_ counts cancels that are still completing their IRP, and CancelPipes waits until
    // it drops back to 0.
    self->cancelling_++;
  }
  self->CompleteCancelled(irp);
  {
    std::lock_guard<std::mutex> guard(self->lock_);
    self->cancelling_--;
  }
  // The notify lets a CancelPipes that is waiting on this cancel check its condition again.
  self->servicedChanged_.notify_all();
  KeSetEvent(&self->wake_, IO_NO_INCREMENT, FALSE);
}

// Called with lock_ held. It takes an IRP only if it can swap the IRP's cancel routine to null
// itself; an IRP whose routine is already null belongs to a cancel or to the thread.
std::vector<PIRP> UsbBusDevice::TakePipeTransfersLocked(uintptr_t handle) {
  std::vector<PIRP> taken;
  // Only transfers nobody else is finishing: one the stack's thread is serving or a cancel has
  // taken is left to them; the abort's own pass on the stack's thread waits for those.
  auto take = [&taken](std::deque<PIRP>& list, bool (*mine)(PIRP, uintptr_t), uintptr_t h) {
    size_t n = 0;
    for (auto it = list.begin(); it != list.end();) {
      if (mine(*it, h) && IoSetCancelRoutine(*it, nullptr) != nullptr) {
        taken.push_back(*it);
        it = list.erase(it);
        ++n;
      } else {
        ++it;
      }
    }
    return n;
  };
  auto it = pipes_.find(handle);
  // Every pending transfer of the aborted pipe qualifies.
  if (it != pipes_.end()) take(it->second.pending, [](PIRP, uintptr_t) { return true; }, handle);
  // Late reads are taken only once they have arrived; a late read that is still waiting survives
  // this abort.
  for (PIRP irp : TakeLateReadsLocked(handle)) taken.push_back(irp);
  // Transfers for the pipe the stack's thread has not yet taken up were sent before the abort.
  taken_ += take(
      requests_,
      [](PIRP irp, uintptr_t h) {
        URB* urb = UrbOf(irp);
        // The length check comes before PipeHandle is read.
        if (urb == nullptr || urb->UrbHeader.Length < sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER)) return false;
        const USHORT f = urb->UrbHeader.Function;
        return (f == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER || f == URB_FUNCTION_ISOCH_TRANSFER) &&
               reinterpret_cast<uintptr_t>(urb->UrbBulkOrInterruptTransfer.PipeHandle) == h;
      },
      handle);
  return taken;
}

std::vector<PIRP> UsbBusDevice::TakeLateReadsLocked(uintptr_t handle) {
  std::vector<PIRP> taken;
  for (auto it = late_.begin(); it != late_.end();) {
    // arrived is set only after the abort that this read waited for has completed.
    if (it->pipe == handle && it->arrived && IoSetCancelRoutine(it->irp, nullptr) != nullptr) {
      taken.push_back(it->irp);
      it = late_.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

// Arms the IRP for cancellation. If Cancel was already set when no routine was installed,
// IoCancelIrp had nothing to call; the routine is then swapped back and the IRP goes to cancels_
// for Step to complete.
void UsbBusDevice::ArmLocked(PIRP irp) {
  IoSetCancelRoutine(irp, &UsbBusDevice::CancelRoutine);
  // Cancelled while nobody could see it: cancel it now (it stays in its list until then).
  if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
    cancels_.push_back(irp);
    KeSetEvent(&wake_, IO_NO_INCREMENT, FALSE);
  }
}

// Removes the IRP from whichever queued list holds it; held and in-flight IRPs are not searched.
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
    // A request leaving the queue through a cancel counts as taken, so it cannot hold back
    // serviced_.
    taken_++;
    return;
  }
  if (erase(parked_)) return;
  for (auto it = late_.begin(); it != late_.end(); ++it) {
    if (it->irp == irp) {
      late_.erase(it);
      return;
    }
  }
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
    // Only the earliest wake time is kept, and -1 means none: with 500 due, WakeAt(800) changes
    // nothing, while WakeAt(300) replaces it.
    if (wakeTime_ >= 0 && wakeTime_ <= time) return;  // an earlier wake is already due
    wakeTime_ = time;
  }
  // The stack's thread recomputes its wait.
  KeSetEvent(&wake_, IO_NO_INCREMENT, FALSE);
}

// ---- The stack's thread ----

void UsbBusDevice::Run() {
  for (;;) {
    // Passes repeat until one makes no progress.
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
        // A negative timeout is relative, and it covers exactly the span until the wake time.
        timeout.QuadPart = -(wakeTime - now);
        KeWaitForSingleObject(&wake_, Executive, KernelMode, FALSE, &timeout);
      }
      std::lock_guard<std::mutex> guard(lock_);
      // The wake time is cleared only once it is due, so a later WakeAt that came in during the
      // wait is kept.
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
    // Requests queued after this snapshot belong to the next pass.
    seen = queued_;
  }
  bool progress = false;
  std::deque<PIRP> cancelled;
  {
    std::lock_guard<std::mutex> guard(lock_);
    cancelled.swap(cancels_);
    // Cancelled IRPs leave their lists under the lock, and are then completed outside it.
    for (PIRP irp : cancelled) RemoveLocked(irp);
  }
  for (PIRP irp : cancelled) CompleteCancelled(irp);
  progress = !cancelled.empty();

  bool unplugged;
  {
    std::lock_guard<std::mutex> guard(lock_);
    unplugged = unplugged_;
  }
  // Once the device is unplugged, every pass fails whatever is still queued.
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
    // Process runs without the lock, because it completes IRPs whose routines may call Dispatch.
    Process(irp);
    progress = true;
  }

  // A snapshot of the handles; ServicePipe looks each one up again under the lock.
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
    // serviced_ advances only when every request counted in `seen` has left requests_. For
    // example, seen 5 and taken_ 5 give serviced_ 5.
    if (taken_ >= seen && serviced_ < seen) serviced_ = seen;
  }
  servicedChanged_.notify_all();
  return progress;
}

// Empties every list under the lock and completes the victims outside it. Held and in-flight IRPs
// already have a null routine, so they are taken without a swap. Late reads whose routine is
// already null are dropped here, and their cancel completes them.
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
    // Counts the removed requests into taken_, as Step does.
    taken_ += before - requests_.size();
    take(parked_);
    for (auto& entry : pipes_) take(entry.second.pending);
    victims.insert(victims.end(), held_.begin(), held_.end());
    held_.clear();
    for (const InFlight& f : inFlight_) victims.push_back(f.irp);
    inFlight_.clear();
    // The test settings reset here, so a device that has gone away holds nothing back.
    holdInFlight_ = 0;
    for (const LateRead& r : late_) {
      if (IoSetCancelRoutine(r.irp, nullptr) != nullptr) victims.push_back(r.irp);
    }
    late_.clear();
    lateEndpoint_ = 0;
    holdCancels_ = false;
  }
  for (PIRP irp : victims) Complete(irp, status);
}

// Information is always 0, and a transfer's length travels in its URB. Completion runs at
// DISPATCH_LEVEL whatever the caller's level is.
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
    // While holdCancels_ is set, cancelled IRPs wait in held_ until HoldCancelledTransfers(false)
    // or FailAll completes them.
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
    // Releasing swaps the held IRPs out under the lock and completes them outside it, in the order
    // they were held.
    if (!hold) released.swap(held_);
  }
  for (PIRP irp : released) Complete(irp, USBD_STATUS_CANCELED);
}

void UsbBusDevice::HoldNextReadInFlight(uint8_t endpoint) {
  std::lock_guard<std::mutex> guard(lock_);
  // The next transfer served on this endpoint stays in inFlight_ with its final status, until
  // CancelPipes or FailAll completes it.
  holdInFlight_ = endpoint;
}

void UsbBusDevice::SubmitNextReadAfterAbort(uint8_t endpoint) {
  std::lock_guard<std::mutex> guard(lock_);
  lateEndpoint_ = endpoint;
}

size_t UsbBusDevice::ReadsAfterAbort() const {
  std::lock_guard<std::mutex> guard(lock_);
  return late_.size();
}

size_t UsbBusDevice::ReadsInFlight() const {
  std::lock_guard<std::mutex> guard(lock_);
  return inFlight_.size();
}

void UsbBusDevice::Reject(PIRP irp, USBD_STATUS status) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // rejected_ counts each URB the stack turned down, and RejectedUrbs reports it.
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
  // The unplug is checked again, because it may have happened after the IRP was queued.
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
  std::vector<InFlight> late;
  std::unique_lock<std::mutex> lock(lock_);
  for (uintptr_t handle : handles) {
    // Late reads on the pipe that have arrived are cancelled with the pipe's other transfers.
    for (PIRP irp : TakeLateReadsLocked(handle)) victims.push_back(irp);
    auto it = pipes_.find(handle);
    if (it == pipes_.end()) continue;
    for (auto p = it->second.pending.begin(); p != it->second.pending.end();) {
      if (IoSetCancelRoutine(*p, nullptr) != nullptr) {
        victims.push_back(*p);
        p = it->second.pending.erase(p);
      } else {
        // A null routine means a cancel routine or the thread owns this IRP; the wait below covers
        // it.
        awaited.push_back(*p);  // a cancel routine has it and completes it
        ++p;
      }
    }
    // Cancelled while no routine was set: waiting in the cancel list for this thread.
    for (auto c = cancels_.begin(); c != cancels_.end();) {
      // These IRPs had their routine cleared in ArmLocked; taking them here completes them now
      // instead of in a later Step.
      auto p = std::find(it->second.pending.begin(), it->second.pending.end(), *c);
      if (p != it->second.pending.end()) {
        it->second.pending.erase(p);
        victims.push_back(*c);
        c = cancels_.erase(c);
      } else {
        ++c;
      }
    }
    // Reads of this pipe held in flight are completed with their own status only after the flush.
    for (auto f = inFlight_.begin(); f != inFlight_.end();) {
      if (f->pipe == handle) {
        late.push_back(*f);
        f = inFlight_.erase(f);
      } else {
        ++f;
      }
    }
  }
  lock.unlock();
  // The lock is released because completion routines may resubmit through Dispatch.
  for (PIRP irp : victims) CompleteCancelled(irp);
  lock.lock();
  // Returns only once the transfers a concurrent cancel took have been completed too.
  servicedChanged_.wait(lock, [&] {
    if (cancelling_ != 0) return false;
    for (uintptr_t handle : handles) {
      auto it = pipes_.find(handle);
      if (it == pipes_.end()) continue;
      for (PIRP irp : it->second.pending)
        for (PIRP a : awaited)
          if (irp == a && irp->CancelRoutine == nullptr) return false;
    }
    return true;
  });
  lock.unlock();
  // Transfers already off the pipe finish with what they carried, after the flush.
  for (const InFlight& f : late) Complete(f.irp, f.status);
}

// A reset clears the pipe's halted flag and tells the model. An abort cancels the pipe's
// transfers, tells the model, completes the abort and then lets any late read for the pipe arrive.
void UsbBusDevice::PipeRequest(PIRP irp, URB* urb) {
  auto& r = urb->UrbPipeRequest;
  if (r.Hdr.Length < sizeof(r)) return Reject(irp, USBD_STATUS_INVALID_PARAMETER);
  const uintptr_t handle = reinterpret_cast<uintptr_t>(r.PipeHandle);
  uint8_t endpoint;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = pipes_.find(handle);
    if (it == pipes_.end()) {
      // rejected_ is counted directly because lock_ is already held, where Reject would take it
      // again.
      rejected_++;
      endpoint = 0;
    } else {
      endpoint = it->second.endpoint;
      if (r.Hdr.Function == URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL) it->second.halted = false;
    }
  }
  // An endpoint of 0 stands for a handle with no pipe.
  if (endpoint == 0) return Complete(irp, USBD_STATUS_INVALID_PIPE_HANDLE);
  // The URB is the caller's again once the request completes: nothing reads it after that.
  const bool abort = r.Hdr.Function == URB_FUNCTION_ABORT_PIPE;
  if (abort) {
    CancelPipes({handle});
    model_.PipeAborted(endpoint);
  } else {
    model_.PipeReset(endpoint);
  }
  Complete(irp, USBD_STATUS_SUCCESS);
  if (abort) {
    // A read held back for after this abort reaches its pipe now.
    std::lock_guard<std::mutex> guard(lock_);
    for (LateRead& read : late_) {
      // Marking late reads as arrived only after the abort has completed keeps this abort from
      // cancelling them.
      if (read.pipe == handle) read.arrived = true;
    }
  }
}

void UsbBusDevice::QueueTransfer(PIRP irp, URB* urb) {
  const bool iso = urb->UrbHeader.Function == URB_FUNCTION_ISOCH_TRANSFER;
  auto& b = urb->UrbBulkOrInterruptTransfer;  // the common head of both transfer URBs
  // An isochronous URB must reach at least IsoPacket, while any other transfer must hold the whole
  // bulk URB before its fields are read.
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
      // A valid transfer waits on its pipe, armed for cancel, until ServicePipe serves it.
      it->second.pending.push_back(irp);
      ArmLocked(irp);
      return;
    }
    rejected_++;
  }
  Complete(irp, status);
}

// Only IN transfers on a pipe of the matching type and within maxTransferSize pass. An isochronous
// URB needs 1 to 255 packets whose descriptors fit in the URB, with offsets strictly increasing
// and inside the buffer: in a buffer of 3000, offsets 0, 1000 and 2000 pass, while 0 and 0 fail.
USBD_STATUS UsbBusDevice::ValidateTransfer(const Pipe& pipe, URB* urb, bool iso) {
  auto& b = urb->UrbBulkOrInterruptTransfer;
  auto& t = urb->UrbIsochronousTransfer;
  bool ok;
  // Only the ok flag from TransferBuffer is used here.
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

// Serves the pipe's pending transfers from the front. When the model has no data yet, the front
// transfer is re-armed and stays first. Returns whether any transfer was finished.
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
      // The front transfer is not served while a cancel owns it; the pipe waits for the cancel to
      // complete it.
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
        // Packet i runs from its offset to the next packet's offset or to the end of the buffer:
        // offsets 0, 1000 and 2000 in 3000 bytes give three packets of 1000.
        const ULONG end = i + 1 < t.NumberOfPackets ? t.IsoPacket[i + 1].Offset : b.TransferBufferLength;
        packets.push_back({data + t.IsoPacket[i].Offset, end - t.IsoPacket[i].Offset, 0, USBD_STATUS_SUCCESS});
      }
      read.packets = packets.data();
      read.packetCount = static_cast<uint32_t>(packets.size());
    } else {
      read.buffer = data;
      read.capacity = b.TransferBufferLength;
    }
    // A halted pipe answers at once without asking the model.
    const bool answered = halted || model_.Read(read);
    {
      std::lock_guard<std::mutex> guard(lock_);
      auto it = pipes_.find(handle);
      if (!answered) {
        // Re-arming catches a cancel that came in while the model was asked, by way of cancels_.
        ArmLocked(irp);
        return progress;
      }
      it->second.pending.pop_front();
      if (halted) read.status = USBD_STATUS_ENDPOINT_HALTED;
      // A stall halts the pipe until a reset pipe request clears it.
      if (read.status == USBD_STATUS_STALL_PID) it->second.halted = true;
    }
    USBD_STATUS status = read.status;
    if (read.type == UsbdPipeTypeIsochronous) {
      ULONG total = 0, errors = 0;
      for (ULONG i = 0; i < read.packetCount; ++i) {
        const auto& p = packets[i];
        // A packet keeps at most the lesser of its room and maxPacketSize: with room 1000 and max
        // 1024, a reported 1200 becomes 1000. A failed packet keeps 0.
        const uint32_t limit = p.room < read.maxPacketSize ? p.room : read.maxPacketSize;
        const bool failed = USBD_ERROR(status) || USBD_ERROR(p.status);
        t.IsoPacket[i].Length = failed ? 0 : (p.length < limit ? p.length : limit);
        t.IsoPacket[i].Status = USBD_ERROR(status) ? status : p.status;
        total += t.IsoPacket[i].Length;
        errors += failed ? 1 : 0;
      }
      t.ErrorCount = errors;
      t.TransferBufferLength = total;
      // When every packet failed, a transfer reported as successful fails as a whole.
      if (USBD_SUCCESS(status) && errors == read.packetCount) status = USBD_STATUS_ISOCH_REQUEST_FAILED;
    } else {
      // With capacity 512, a model reply of 100 moves 100 bytes; unless USBD_SHORT_TRANSFER_OK is
      // set, that makes the result USBD_STATUS_ERROR_SHORT_TRANSFER.
      const uint32_t moved = USBD_ERROR(status) ? 0 : (read.length < read.capacity ? read.length : read.capacity);
      b.TransferBufferLength = moved;
      if (USBD_SUCCESS(status) && moved < read.capacity && !(b.TransferFlags & USBD_SHORT_TRANSFER_OK)) {
        status = USBD_STATUS_ERROR_SHORT_TRANSFER;
      }
    }
    {
      std::lock_guard<std::mutex> guard(lock_);
      // The hold is used up by one read, which waits in inFlight_ with its final status and still
      // counts as progress.
      if (holdInFlight_ == read.endpoint) {
        holdInFlight_ = 0;
        inFlight_.push_back({irp, handle, status});
        progress = true;
        continue;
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
    // Sums the pending transfers of every pipe on that endpoint.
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
  // An interface that was never selected reports alternate setting 0.
  return it == alternateSettings_.end() ? 0 : it->second;
}

size_t UsbBusDevice::RejectedUrbs() const {
  std::lock_guard<std::mutex> guard(lock_);
  return rejected_;
}

}  // namespace host::usb
