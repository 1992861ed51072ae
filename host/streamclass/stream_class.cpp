// The stream-class stand-in: registration, devices, SRB delivery, cancel, time-out and the
// completion checks (see stream_class.h).
#include "host/streamclass/stream_class.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <latch>
#include <map>
#include <mutex>
#include <thread>

#include "host/kernel/host_kernel.h"

namespace host::streamclass {
namespace {

using host::kernel::ReportViolation;

// Guards the registration, the tracking table and every Srb's completion state.
std::mutex& Lock() {
  // Made with new and never destroyed, so it stays usable for the life of the process, static
  // destruction included. The tables below are heap-allocated in the same way.
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// A copy of the driver's HW_INITIALIZATION_DATA from the last successful
// StreamClassRegisterAdapter. It is valid only while g_registered is set.
HW_INITIALIZATION_DATA g_registration;
bool g_registered = false;
PVOID g_argument1 = nullptr;
PVOID g_argument2 = nullptr;
// One-shot injected result: the next registration returns it and sets this back to success.
NTSTATUS g_nextRegistrationResult = STATUS_SUCCESS;

// One entry per live Srb, keyed by the address of its block. The Srb's constructor creates it not
// outstanding, Send marks it outstanding, the first completion clears that, and the destructor
// erases the entry. done is the Srb's event, which is set once a completion has been recorded.
struct Tracking {
  Srb* owner;
  bool outstanding;
  int completions;
  bool asStream;
  NTSTATUS status;
  KEVENT* done;
};
std::map<const HW_STREAM_REQUEST_BLOCK*, Tracking>* g_tracked = new std::map<const HW_STREAM_REQUEST_BLOCK*, Tracking>;
std::vector<CompletionRecord>* g_log = new std::vector<CompletionRecord>;
std::vector<std::string>* g_lost = new std::vector<std::string>;  // destroyed while outstanding
// A steered master clock: from virtual time `anchor` on, the stream time is `base` plus the
// virtual time elapsed since, scaled by numerator / denominator.
struct SteeredClock {
  LONGLONG anchor = 0;
  LONGLONG base = 0;
  LONGLONG numerator = 1;
  LONGLONG denominator = 1;
  std::vector<ClockReading> readings;
  // The 128-bit product keeps a long elapsed time multiplied by the numerator from overflowing
  // before the division. With anchor 1000, base 5000 and rate 2/1, At(1500) = 5000 + 500 * 2 =
  // 6000.
  LONGLONG At(LONGLONG now) const {
    return base + static_cast<LONGLONG>(static_cast<__int128>(now - anchor) * numerator / denominator);
  }
  // Starts a new stretch at `now` from the stream time reached.
  void Rebase(LONGLONG now) {
    // The base is computed at the old rate before any rate change, so the stream time is
    // continuous at now and only its slope changes afterwards.
    base = At(now);
    anchor = now;
  }
};
std::map<HANDLE, SteeredClock>* g_clocks = new std::map<HANDLE, SteeredClock>;

std::string Describe(const HW_STREAM_REQUEST_BLOCK* srb) {
  // Longer text is cut to fit the buffer.
  char text[96];
  snprintf(text, sizeof text, "SRB %p (code 0x%X)", static_cast<const void*>(srb), static_cast<unsigned>(srb->Command));
  return text;
}

// Codes up to SRB_END_FLUSH count as stream requests. Srb's constructor flags them, and Send
// routes them to the stream object's routines.
bool IsStreamCode(ULONG command) { return command <= SRB_END_FLUSH; }

// Records one completion notice; `asStream` tells which notification the driver used.
void RecordCompletion(PHW_STREAM_REQUEST_BLOCK srb, bool asStream, PVOID extensionOrStream) {
  std::string problem;
  KEVENT* done = nullptr;
  Srb* owner = nullptr;
  // The time is read before the lock is taken and is stored with the log entry.
  const LONGLONG at = host::kernel::Now();
  {
    std::lock_guard<std::mutex> guard(Lock());
    auto it = g_tracked->find(srb);
    // An unknown block, such as one whose Srb has been destroyed, is reported and not logged.
    if (it == g_tracked->end()) {
      char text[96];
      snprintf(text, sizeof text, "completion of %p, which is not an SRB the stream class sent", static_cast<void*>(srb));
      problem = text;
    } else if (!it->second.outstanding) {
      problem = Describe(srb) + " completed twice";
    } else {
      Tracking& t = it->second;
      const bool streamRequest = (srb->Flags & SRB_HW_FLAGS_STREAM_REQUEST) != 0;
      // A notification of the wrong kind, or one for another object, is reported, but the
      // completion still counts: the request stops being outstanding and its waiter is woken.
      if (asStream != streamRequest) {
        problem = Describe(srb) + (streamRequest ? " is a stream request completed with StreamClassDeviceNotification"
                                                 : " is a device request completed with StreamClassStreamNotification");
      } else if (asStream ? extensionOrStream != srb->StreamObject : extensionOrStream != srb->HwDeviceExtension) {
        problem = Describe(srb) + (asStream ? " completed for another stream object" : " completed for another device");
      }
      t.outstanding = false;
      ++t.completions;
      t.asStream = asStream;
      t.status = srb->Status;
      // done is set only in this branch, so the steps below run only for a tracked request that
      // was outstanding.
      done = t.done;
      owner = t.owner;
      g_log->push_back(CompletionRecord{static_cast<ULONG>(srb->Command), srb->Status, asStream, srb, at});
    }
  }
  // The report is made after the lock is released, so ReportViolation runs without the
  // stream-class lock held.
  if (!problem.empty()) ReportViolation(problem);
  // A failed GET_STREAM_INFO, or one without a buffer, leaves the device without a descriptor, and
  // Property then returns STATUS_NOT_FOUND.
  if (done != nullptr && srb->Command == SRB_GET_STREAM_INFO && srb->Status == STATUS_SUCCESS &&
      srb->CommandData.StreamBuffer != nullptr && owner != nullptr) {
    // The stream class keeps the descriptor: its property tables decide which requests reach
    // the driver.
    owner->device().RememberDescriptor(*srb->CommandData.StreamBuffer);
  }
  if (done != nullptr && srb->Command == SRB_UNINITIALIZE_DEVICE) {
    // Once the uninitialise has returned, the driver's image may go: none of the adapter's
    // threads may still be running its code.
    const size_t running = host::kernel::EndOwnerTeardown(srb->HwDeviceExtension);
    // This pairs with the BeginOwnerTeardown that Send made for the same device extension. Any
    // adapter thread still counted as running is a violation.
    if (running != 0) {
      ReportViolation(Describe(srb) + " completed while " + std::to_string(running) +
                      " system thread(s) of the adapter still run the driver's code");
    }
  }
  // The event is set last, so a thread returning from WaitCompleted already sees the remembered
  // descriptor and the completed teardown check.
  if (done != nullptr) KeSetEvent(done, IO_NO_INCREMENT, FALSE);
}

const HW_INITIALIZATION_DATA* RequireRegistration() {
  std::lock_guard<std::mutex> guard(Lock());
  // Null until a driver has registered. Most callers then do nothing, while Device's constructor
  // reports a violation.
  return g_registered ? &g_registration : nullptr;
}

// Calls a driver routine at `irql` on the current thread.
void CallAt(KIRQL irql, void (*routine)(PHW_STREAM_REQUEST_BLOCK), PHW_STREAM_REQUEST_BLOCK srb) {
  KIRQL old = PASSIVE_LEVEL;
  // The routine runs synchronously on the calling thread. The IRQL is raised only above
  // PASSIVE_LEVEL and is lowered back to its old value afterwards.
  if (irql > PASSIVE_LEVEL) KeRaiseIrql(irql, &old);
  routine(srb);
  if (irql > PASSIVE_LEVEL) KeLowerIrql(old);
}

}  // namespace

const HW_INITIALIZATION_DATA* Registration() { return RequireRegistration(); }
// These are the two arguments the driver passed to its last successful StreamClassRegisterAdapter.
PVOID RegisteredArgument1() { return g_argument1; }
PVOID RegisteredArgument2() { return g_argument2; }

void FailNextRegistration(NTSTATUS status) {
  std::lock_guard<std::mutex> guard(Lock());
  g_nextRegistrationResult = status;
}

// ---- Device ----

Device::Device() {
  const HW_INITIALIZATION_DATA* data = RequireRegistration();
  if (data == nullptr) {
    ReportViolation("a device was created before the driver registered with StreamClassRegisterAdapter");
    return;
  }
  // At least one byte is allocated, so HwDeviceExtension is never null, even for a zero-sized
  // extension. calloc hands the driver a zeroed extension.
  extension_ = calloc(1, data->DeviceExtensionSize != 0 ? data->DeviceExtensionSize : 1);
  stream_.SizeOfThisPacket = sizeof(HW_STREAM_OBJECT);
  stream_.StreamNumber = 0;
  stream_.HwDeviceExtension = extension_;
  // A per-stream extension is allocated only when the driver asks for one. The single stream
  // object is number 0, the stream that Property serves.
  if (data->PerStreamExtensionSize != 0) stream_.HwStreamExtension = calloc(1, data->PerStreamExtensionSize);
  config_.SizeOfThisPacket = sizeof(PORT_CONFIGURATION_INFORMATION);
  config_.HwDeviceExtension = extension_;
}

Device::~Device() {
  free(stream_.HwStreamExtension);
  free(extension_);
}

void Device::SetDeviceObjects(struct _DEVICE_OBJECT* physical, struct _DEVICE_OBJECT* classObject) {
  config_.PhysicalDeviceObject = physical;
  config_.RealPhysicalDeviceObject = physical;
  config_.ClassDeviceObject = classObject;
}

void Device::Send(Srb& srb, KIRQL irql) {
  const HW_INITIALIZATION_DATA* data = RequireRegistration();
  if (data == nullptr) return;
  HW_STREAM_REQUEST_BLOCK* block = srb.get();
  {
    std::lock_guard<std::mutex> guard(Lock());
    // A second Send before completion is reported and the block is not delivered again. The
    // completion count is reset, so Completed and Completions describe this send only.
    Tracking& t = (*g_tracked)[block];
    if (t.outstanding) {
      ReportViolation(Describe(block) + " sent again while it is outstanding");
      return;
    }
    t.outstanding = true;
    t.completions = 0;
  }
  // The event and the status are reset before the call, so a completion made during the call, or
  // later on another thread, can be waited for.
  KeClearEvent(&srb.done_);
  block->Status = STATUS_PENDING;
  block->NextSRB = nullptr;
  // The time-out countdown restarts from TimeoutOriginal on each send, and TickTimeouts decrements
  // it.
  block->TimeoutCounter = block->TimeoutOriginal;
  void (*routine)(PHW_STREAM_REQUEST_BLOCK) = data->HwReceivePacket;
  // Stream requests go to the stream object's data or control routine when the driver has set it.
  // Otherwise they go to HwReceivePacket, like device requests.
  if (srb.IsStreamRequest()) {
    const bool data_transfer = block->Command == SRB_READ_DATA || block->Command == SRB_WRITE_DATA;
    auto streamRoutine = data_transfer ? stream_.ReceiveDataPacket : stream_.ReceiveControlPacket;
    if (streamRoutine != nullptr) routine = streamRoutine;
  }
  // Threads the driver creates for this adapter are known as the adapter's.
  if (block->Command == SRB_UNINITIALIZE_DEVICE && !srb.IsStreamRequest()) {
    // Begins the teardown check that RecordCompletion closes when this SRB completes.
    host::kernel::BeginOwnerTeardown(block->HwDeviceExtension);
  }
  // The previous owner is restored after the call, so nested sends on one thread keep their own
  // attribution. Send returns when the routine returns; a pending request completes later.
  void* previousOwner = host::kernel::SetThreadOwner(extension_);
  CallAt(irql, routine, block);
  host::kernel::SetThreadOwner(previousOwner);
}

void Device::SendConcurrently(const std::vector<Srb*>& srbs, KIRQL irql) {
  std::vector<std::thread> threads;
  threads.reserve(srbs.size());
  // Each sender makes itself known to the kernel stand-in before this thread counts as idle:
  // a sender still starting is no thread of the stand-in's, and the clock could move past it.
  std::latch known(static_cast<std::ptrdiff_t>(srbs.size()));
  for (Srb* srb : srbs) {
    threads.emplace_back([this, srb, irql, &known] {
      host::kernel::SetThreadName("srb-sender");
      known.count_down();
      Send(*srb, irql);
    });
  }
  known.wait();
  // While this thread blocks in join it counts as idle, so the virtual clock may advance for waits
  // inside the senders.
  host::kernel::ClockIdleScope idle;
  for (std::thread& t : threads) t.join();
}

void Device::Cancel(Srb& srb) {
  const HW_INITIALIZATION_DATA* data = RequireRegistration();
  // Without a cancel routine nothing happens.
  if (data == nullptr || data->HwCancelPacket == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(Lock());
    auto it = g_tracked->find(srb.get());
    // The check is made under the lock, which is released before the driver's routine runs. The
    // cancel routine may complete the SRB, and RecordCompletion takes the same non-recursive
    // mutex.
    if (it == g_tracked->end() || !it->second.outstanding) {
      ReportViolation(Describe(srb.get()) + " cancelled while not outstanding");
      return;
    }
  }
  CallAt(DISPATCH_LEVEL, data->HwCancelPacket, srb.get());
}

void Device::TickTimeouts() {
  const HW_INITIALIZATION_DATA* data = RequireRegistration();
  if (data == nullptr) return;
  std::vector<HW_STREAM_REQUEST_BLOCK*> expired;
  {
    std::lock_guard<std::mutex> guard(Lock());
    for (auto& [block, t] : *g_tracked) {
      // Only this device's outstanding requests tick. A counter at zero means no time-out and is
      // left alone.
      if (!t.outstanding || t.owner == nullptr || &t.owner->device() != this) continue;
      auto* srb = const_cast<HW_STREAM_REQUEST_BLOCK*>(block);
      const ULONG counter = __atomic_load_n(&srb->TimeoutCounter, __ATOMIC_SEQ_CST);
      if (counter == 0) continue;
      // Each call is one tick. With the default TimeoutOriginal of 15, the handler runs on the
      // 15th tick after Send, once, as the counter goes from 1 to 0. The field is read and written
      // atomically because the block is shared with the driver.
      __atomic_store_n(&srb->TimeoutCounter, counter - 1, __ATOMIC_SEQ_CST);
      if (counter == 1) expired.push_back(srb);
    }
  }
  // Handlers run after the lock is released, at DISPATCH_LEVEL, for the same reason as in Cancel.
  for (HW_STREAM_REQUEST_BLOCK* srb : expired) {
    if (data->HwRequestTimeoutHandler != nullptr) CallAt(DISPATCH_LEVEL, data->HwRequestTimeoutHandler, srb);
  }
}

void Device::RememberDescriptor(const HW_STREAM_DESCRIPTOR& descriptor) {
  descriptor_ = descriptor;
  // Property reads its property tables from this copy.
  haveDescriptor_ = true;
}

namespace {

const KSPROPERTY_ITEM* FindItem(const KSPROPERTY_SET* sets, ULONG count, const KSPROPERTY& property) {
  for (ULONG s = 0; sets != nullptr && s < count; ++s) {
    // The first set with a matching GUID that holds the id wins.
    if (sets[s].Set == nullptr || memcmp(sets[s].Set, &property.Set, sizeof(GUID)) != 0) continue;
    for (ULONG i = 0; i < sets[s].PropertiesCount; ++i) {
      if (sets[s].PropertyItem[i].PropertyId == property.Id) return &sets[s].PropertyItem[i];
    }
  }
  return nullptr;
}

NTSTATUS BasicSupport(const KSPROPERTY_ITEM& item, void* data, ULONG dataBytes, ULONG* returned) {
  const ULONG access = KSPROPERTY_TYPE_BASICSUPPORT | (item.GetSupported ? KSPROPERTY_TYPE_GET : 0) |
                       (item.SetSupported ? KSPROPERTY_TYPE_SET : 0);
  // A buffer of exactly one ULONG receives only the access flags.
  if (data != nullptr && dataBytes == sizeof(ULONG)) {
    *static_cast<ULONG*>(data) = access;
    *returned = sizeof(ULONG);
    return STATUS_SUCCESS;
  }
  ULONG total = sizeof(KSPROPERTY_DESCRIPTION);
  const KSPROPERTY_VALUES* values = item.Values;
  // The full size adds one members header plus MembersSize * MembersCount bytes per list. One list
  // of two 4-byte members adds sizeof(KSPROPERTY_MEMBERSHEADER) + 8.
  for (ULONG m = 0; values != nullptr && m < values->MembersListCount; ++m) {
    const KSPROPERTY_MEMBERSHEADER& h = values->MembersList[m].MembersHeader;
    total += sizeof(KSPROPERTY_MEMBERSHEADER) + h.MembersSize * h.MembersCount;
  }
  // When the buffer cannot hold even the description, the needed total is reported with
  // STATUS_BUFFER_TOO_SMALL.
  if (data == nullptr || dataBytes < sizeof(KSPROPERTY_DESCRIPTION)) {
    *returned = total;
    return STATUS_BUFFER_TOO_SMALL;
  }
  auto* description = static_cast<KSPROPERTY_DESCRIPTION*>(data);
  *description = KSPROPERTY_DESCRIPTION{};
  description->AccessFlags = access;
  description->DescriptionSize = total;
  if (values != nullptr) {
    description->PropTypeSet = values->PropTypeSet;
    description->MembersListCount = values->MembersListCount;
  }
  *returned = sizeof(KSPROPERTY_DESCRIPTION);
  // A buffer that holds the description but not the member lists gets the description alone, with
  // success and returned set to the description's size. DescriptionSize still carries the full
  // size.
  if (dataBytes < total || values == nullptr) return STATUS_SUCCESS;
  auto* out = static_cast<unsigned char*>(data) + sizeof(KSPROPERTY_DESCRIPTION);
  for (ULONG m = 0; m < values->MembersListCount; ++m) {
    const KSPROPERTY_MEMBERSLIST& list = values->MembersList[m];
    memcpy(out, &list.MembersHeader, sizeof(KSPROPERTY_MEMBERSHEADER));
    out += sizeof(KSPROPERTY_MEMBERSHEADER);
    const ULONG bytes = list.MembersHeader.MembersSize * list.MembersHeader.MembersCount;
    memcpy(out, list.Members, bytes);
    out += bytes;
  }
  *returned = total;
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS Device::Property(bool streamProperty, void* property, ULONG propertyBytes, void* data, ULONG dataBytes,
                          ULONG* returned) {
  ULONG ignored = 0;
  // A null returned is redirected to a local, so callers may omit it.
  if (returned == nullptr) returned = &ignored;
  *returned = 0;
  if (property == nullptr || propertyBytes < sizeof(KSPROPERTY)) return STATUS_INVALID_PARAMETER;
  // The descriptor exists only after a successful SRB_GET_STREAM_INFO. Until then every property
  // is not found.
  if (!haveDescriptor_) return STATUS_NOT_FOUND;
  const auto* request = static_cast<KSPROPERTY*>(property);
  // Stream properties come only from the first stream's tables.
  const KSPROPERTY_ITEM* item =
      streamProperty ? FindItem(descriptor_.StreamInfo[0].StreamPropertiesArray,
                                descriptor_.StreamInfo[0].NumStreamPropArrayEntries, *request)
                     : FindItem(descriptor_.StreamHeader.DevicePropertiesArray,
                                descriptor_.StreamHeader.NumDevPropArrayEntries, *request);
  if (item == nullptr) return STATUS_NOT_FOUND;
  if ((request->Flags & KSPROPERTY_TYPE_BASICSUPPORT) != 0) return BasicSupport(*item, data, dataBytes, returned);
  const bool set = (request->Flags & KSPROPERTY_TYPE_SET) != 0;
  // This reads as set ? !SetSupported : (!GetSupported || no GET flag). A get must carry
  // KSPROPERTY_TYPE_GET, and a request the item does not support is not found.
  if (set ? !item->SetSupported : !item->GetSupported || (request->Flags & KSPROPERTY_TYPE_GET) == 0)
    return STATUS_NOT_FOUND;
  if (propertyBytes < item->MinProperty || dataBytes < item->MinData) {
    *returned = propertyBytes < item->MinProperty ? item->MinProperty : item->MinData;
    return STATUS_BUFFER_TOO_SMALL;
  }
  const ULONG command = streamProperty ? (set ? SRB_SET_STREAM_PROPERTY : SRB_GET_STREAM_PROPERTY)
                                       : (set ? SRB_SET_DEVICE_PROPERTY : SRB_GET_DEVICE_PROPERTY);
  Srb srb(*this, command);
  // The descriptor lives in the Srb's payload, so it stays valid until the local Srb is destroyed
  // at return.
  auto* descriptor = static_cast<STREAM_PROPERTY_DESCRIPTOR*>(srb.Payload(sizeof(STREAM_PROPERTY_DESCRIPTOR)));
  descriptor->Property = static_cast<PKSPROPERTY>(property);
  descriptor->PropertySetID = 0;
  descriptor->PropertyInfo = data;
  descriptor->PropertyInputSize = propertyBytes;
  descriptor->PropertyOutputSize = dataBytes;
  srb->CommandData.PropertyInfo = descriptor;
  Send(srb);
  // This uses WaitCompleted's default time-out. If it expires, the local Srb is destroyed while
  // outstanding and shows up in UncompletedRequests.
  if (!srb.WaitCompleted()) return STATUS_IO_TIMEOUT;
  *returned = srb->ActualBytesTransferred;
  return srb.CompletedStatus();
}

// ---- Srb ----

Srb::Srb(Device& device, ULONG command) : device_(device) {
  // A notification event stays signalled after a completion until the next Send clears it.
  KeInitializeEvent(&done_, NotificationEvent, FALSE);
  block_.SizeOfThisPacket = sizeof(HW_STREAM_REQUEST_BLOCK);
  block_.Command = static_cast<SRB_COMMAND>(command);
  block_.HwDeviceExtension = device.Extension();
  // The default countdown is 15 calls of TickTimeouts.
  block_.TimeoutOriginal = 15;
  if (const HW_INITIALIZATION_DATA* data = RequireRegistration(); data != nullptr) {
    // The SRB extension is sized from the registration and zeroed. When nothing is registered, or
    // the size is zero, SRBExtension stays null.
    extension_.assign(data->PerRequestExtensionSize, 0);
    block_.SRBExtension = extension_.empty() ? nullptr : extension_.data();
  }
  if (IsStreamCode(command)) {
    block_.StreamObject = device.Stream();
    block_.Flags = SRB_HW_FLAGS_STREAM_REQUEST;
    if (command == SRB_READ_DATA || command == SRB_WRITE_DATA) block_.Flags |= SRB_HW_FLAGS_DATA_TRANSFER;
  } else if (command == SRB_OPEN_STREAM || command == SRB_CLOSE_STREAM) {
    block_.StreamObject = device.Stream();
  } else if (command == SRB_INITIALIZE_DEVICE) {
    block_.CommandData.ConfigInfo = device.ConfigInfo();
  }
  std::lock_guard<std::mutex> guard(Lock());
  (*g_tracked)[&block_] = Tracking{this, false, 0, false, STATUS_PENDING, &done_};
}

Srb::~Srb() {
  std::lock_guard<std::mutex> guard(Lock());
  auto it = g_tracked->find(&block_);
  if (it != g_tracked->end()) {
    // Once the entry is erased, a late completion of this block is reported as unknown.
    if (it->second.outstanding) g_lost->push_back(Describe(&block_) + " was destroyed before it was completed");
    g_tracked->erase(it);
  }
}

void* Srb::Payload(size_t bytes) {
  // Each call replaces the payload with zeroed bytes, so a pointer from an earlier call must not
  // be used.
  payload_.assign(bytes, 0);
  block_.NumberOfBytesToTransfer = static_cast<ULONG>(bytes);
  return payload_.data();
}

void Srb::SetReadBuffers(ULONG count, ULONG frameExtent, const std::vector<ULONG>& headerSizes) {
  constexpr size_t kExact = sizeof(KSSTREAM_HEADER) + sizeof(KS_FRAME_INFO);
  headerOffsets_.assign(count, 0);
  size_t total = 0;
  for (ULONG i = 0; i < count; ++i) {
    headerOffsets_[i] = total;
    // Each header slot is at least a KSSTREAM_HEADER followed by a KS_FRAME_INFO, and a larger
    // entry in headerSizes enlarges that slot. With count 2 and headerSizes {0, kExact + 16}, the
    // offsets are 0 and kExact and the total is 2 * kExact + 16.
    total += i < headerSizes.size() && headerSizes[i] > kExact ? headerSizes[i] : kExact;
  }
  // The slots and the frame buffers are pre-filled with marker bytes and only the exact header
  // part is then zeroed, so the bytes past it show whether the driver wrote there.
  headers_.assign(total, kHeaderTailFill);
  buffers_.assign(count, std::vector<unsigned char>(frameExtent, kReadBufferFill));
  for (ULONG i = 0; i < count; ++i) {
    PKSSTREAM_HEADER h = Header(i);
    memset(h, 0, kExact);
    // Size is the slot's full length, the distance to the next offset or to the end.
    h->Size = static_cast<ULONG>((i + 1 < count ? headerOffsets_[i + 1] : total) - headerOffsets_[i]);
    h->FrameExtent = frameExtent;
    h->Data = buffers_[i].data();
    FrameInfo(i)->ExtendedHeaderSize = sizeof(KS_FRAME_INFO);
  }
  block_.NumberOfBuffers = count;
  // DataBufferArray points at the first header, and the others follow at their offsets.
  block_.CommandData.DataBufferArray = count != 0 ? Header(0) : nullptr;
}

// at() throws for an index at or beyond the count last given to SetReadBuffers.
PKSSTREAM_HEADER Srb::Header(ULONG i) { return reinterpret_cast<PKSSTREAM_HEADER>(headers_.data() + headerOffsets_.at(i)); }

// The frame info directly follows the KSSTREAM_HEADER.
PKS_FRAME_INFO Srb::FrameInfo(ULONG i) { return reinterpret_cast<PKS_FRAME_INFO>(Header(i) + 1); }

bool Srb::Completed() const {
  std::lock_guard<std::mutex> guard(Lock());
  auto it = g_tracked->find(&block_);
  // True after any completion since the last Send, which resets the count.
  return it != g_tracked->end() && it->second.completions > 0;
}

bool Srb::WaitCompleted(LONGLONG timeout) {
  LARGE_INTEGER t;
  // A negative time is relative, in the kernel's 100-nanosecond units. A time-out, or any other
  // result than STATUS_SUCCESS, returns false.
  t.QuadPart = -timeout;
  return KeWaitForSingleObject(&done_, Executive, KernelMode, FALSE, &t) == STATUS_SUCCESS;
}

NTSTATUS Srb::CompletedStatus() const {
  std::lock_guard<std::mutex> guard(Lock());
  // The entry exists for the whole life of the Srb. The status is that of the latest completion.
  return g_tracked->at(&block_).status;
}

bool Srb::CompletedAsStream() const {
  std::lock_guard<std::mutex> guard(Lock());
  return g_tracked->at(&block_).asStream;
}

int Srb::Completions() const {
  std::lock_guard<std::mutex> guard(Lock());
  return g_tracked->at(&block_).completions;
}

// ---- Records ----

std::vector<CompletionRecord> CompletionLog() {
  std::lock_guard<std::mutex> guard(Lock());
  return *g_log;
}

void ClearCompletionLog() {
  std::lock_guard<std::mutex> guard(Lock());
  g_log->clear();
}

std::vector<std::string> UncompletedRequests() {
  std::lock_guard<std::mutex> guard(Lock());
  std::vector<std::string> list = *g_lost;
  for (const auto& [block, t] : *g_tracked) {
    // Lists both the requests destroyed before completion and those outstanding right now.
    if (t.outstanding) list.push_back(Describe(block) + " was never completed");
  }
  return list;
}

void ForgetUncompletedRequests() {
  std::lock_guard<std::mutex> guard(Lock());
  g_lost->clear();
  // A later completion of any request marked here is reported as completed twice.
  for (auto& [block, t] : *g_tracked) t.outstanding = false;
}

void SetMasterClockOffset(HANDLE clock, LONGLONG offset) {
  const LONGLONG now = host::kernel::Now();
  // Replaces any earlier steering of this clock: rate 1, stream time now + offset, and no
  // readings.
  std::lock_guard<std::mutex> guard(Lock());
  (*g_clocks)[clock] = SteeredClock{now, now + offset, 1, 1, {}};
}

void SetMasterClockRate(HANDLE clock, LONGLONG numerator, LONGLONG denominator) {
  if (denominator <= 0 || numerator < 0) {
    ReportViolation("a master clock's rate must be a non-negative fraction");
    return;
  }
  const LONGLONG now = host::kernel::Now();
  std::lock_guard<std::mutex> guard(Lock());
  // An unknown clock starts at rate 1 from the virtual time, and rebasing keeps the stream time
  // continuous. With an offset of 100 set at 1000 and a rate of 1/2 set at 1000, the base is 1100,
  // so at 1200 the clock reads 1100 + 200 / 2 = 1200.
  auto [it, added] = g_clocks->try_emplace(clock, SteeredClock{now, now, 1, 1, {}});
  it->second.Rebase(now);
  it->second.numerator = numerator;
  it->second.denominator = denominator;
}

void JumpMasterClock(HANDLE clock, LONGLONG delta) {
  const LONGLONG now = host::kernel::Now();
  std::lock_guard<std::mutex> guard(Lock());
  auto [it, added] = g_clocks->try_emplace(clock, SteeredClock{now, now, 1, 1, {}});
  it->second.Rebase(now);
  // The jump is applied after rebasing, so the stream time steps by delta at now and keeps its
  // rate.
  it->second.base += delta;
}

std::vector<ClockReading> MasterClockReadings(HANDLE clock) {
  std::lock_guard<std::mutex> guard(Lock());
  auto it = g_clocks->find(clock);
  // Readings come only from StreamClassQueryMasterClockSync.
  return it != g_clocks->end() ? it->second.readings : std::vector<ClockReading>{};
}

}  // namespace host::streamclass

using host::streamclass::g_registration;

extern "C" NTSTATUS StreamClassRegisterAdapter(PVOID Argument1, PVOID Argument2,
                                               PHW_INITIALIZATION_DATA HwInitializationData) {
  host::kernel::AssertMayBlock("StreamClassRegisterAdapter");
  // A null table, or one without HwReceivePacket, is refused before the size check.
  if (HwInitializationData == nullptr || HwInitializationData->HwReceivePacket == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  if (HwInitializationData->HwInitializationDataSize != sizeof(HW_INITIALIZATION_DATA)) return STATUS_REVISION_MISMATCH;
  std::lock_guard<std::mutex> guard(host::streamclass::Lock());
  const NTSTATUS result = host::streamclass::g_nextRegistrationResult;
  // The injected result is consumed by this call whether it is a failure or not.
  host::streamclass::g_nextRegistrationResult = STATUS_SUCCESS;
  if (!NT_SUCCESS(result)) return result;
  // The table is copied, so the driver's own structure need not outlive this call. A later
  // successful registration replaces the copy.
  g_registration = *HwInitializationData;
  host::streamclass::g_registered = true;
  host::streamclass::g_argument1 = Argument1;
  host::streamclass::g_argument2 = Argument2;
  return STATUS_SUCCESS;
}

extern "C" void StreamClassDeviceNotification(STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE NotificationType,
                                              PVOID HwDeviceExtension, ...) {
  if (KeGetCurrentIrql() > DISPATCH_LEVEL) {
    host::kernel::ReportViolation("StreamClassDeviceNotification called above DISPATCH_LEVEL");
  }
  // Only request completions are handled; other notification types are ignored.
  if (NotificationType != DeviceRequestComplete) return;
  va_list args;
  va_start(args, HwDeviceExtension);
  auto srb = va_arg(args, PHW_STREAM_REQUEST_BLOCK);
  va_end(args);
  // The first variadic argument is read as the completed SRB.
  host::streamclass::RecordCompletion(srb, false, HwDeviceExtension);
}

extern "C" void StreamClassStreamNotification(STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE NotificationType,
                                              PHW_STREAM_OBJECT StreamObject, ...) {
  if (KeGetCurrentIrql() > DISPATCH_LEVEL) {
    host::kernel::ReportViolation("StreamClassStreamNotification called above DISPATCH_LEVEL");
  }
  // Only stream request completions are handled, and the SRB is read from the variadic arguments
  // as for devices.
  if (NotificationType != StreamRequestComplete) return;
  va_list args;
  va_start(args, StreamObject);
  auto srb = va_arg(args, PHW_STREAM_REQUEST_BLOCK);
  va_end(args);
  host::streamclass::RecordCompletion(srb, true, StreamObject);
}

extern "C" void StreamClassQueryMasterClockSync(HANDLE MasterClockHandle, PHW_TIME_CONTEXT TimeContext) {
  if (KeGetCurrentIrql() > DISPATCH_LEVEL) {
    host::kernel::ReportViolation("StreamClassQueryMasterClockSync called above DISPATCH_LEVEL");
  }
  LARGE_INTEGER system;
  KeQuerySystemTime(&system);
  const LONGLONG now = host::kernel::Now();
  // A clock handle without steering reports the virtual time itself.
  LONGLONG time = now;
  {
    std::lock_guard<std::mutex> guard(host::streamclass::Lock());
    auto it = host::streamclass::g_clocks->find(MasterClockHandle);
    if (it != host::streamclass::g_clocks->end()) {
      time = it->second.At(now);
      // Each reading pairs the virtual time with the stream time returned for it.
      it->second.readings.push_back(host::streamclass::ClockReading{now, time});
    }
  }
  // A stream time before zero comes back as the ULONGLONG of its two's complement.
  TimeContext->Time = static_cast<ULONGLONG>(time);
  TimeContext->SystemTime = static_cast<ULONGLONG>(system.QuadPart);
}
