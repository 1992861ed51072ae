// The I/O manager stand-in: IRP allocation, reuse and release, passing an IRP down a device
// stack, completion with the stack locations' completion routines, cancellation, and
// threaded IRPs (IoBuildDeviceIoControlRequest). It checks what a driver verifier checks:
// an IRP sent while still in flight, completed twice or with a cancel routine set, freed or
// reused while a lower driver owns it, or a driver-allocated IRP finished by the I/O manager.
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>

#include "host/io/host_io.h"
#include "host/kernel/host_kernel.h"
#include "host/wdk/io.h"

namespace {

constexpr ULONG kIrpTag = 0x20707249;  // "Irp "
// What IoAllocateIrp records in the IRP about where it came from. IoInitializeIrp clears it,
// which is why it must not be called on an allocated IRP: IoFreeIrp would then release the
// packet the wrong way.
constexpr UCHAR kIrpAllocatedFixedSize = 0x04;
constexpr UCHAR kIrpLookasideAllocation = 0x08;
// Every IRP allocated here carries both bits. IoReuseIrp and IoFreeIrp compare AllocationFlags
// against this exact value, so any other value, such as zero after IoInitializeIrp, is reported.
constexpr UCHAR kIrpAllocationFlags = kIrpAllocatedFixedSize | kIrpLookasideAllocation;

// Bookkeeping kept beside each IRP allocated here, keyed by the IRP pointer in Irps(). stackSize
// and size let IoReuseIrp reinitialise the packet from this record rather than from the IRP's own
// fields.
struct IrpRecord {
  bool threaded = false;  // built by IoBuildDeviceIoControlRequest: the I/O manager frees it
  bool inFlight = false;  // sent down and not yet back with its owner
  CCHAR stackSize = 0;
  USHORT size = 0;
};

// Guards Irps() and every IrpRecord in it. Both are function-local statics, so they exist before
// their first use whatever the order of static initialisation.
std::mutex& IrpLock() {
  static std::mutex lock;
  return lock;
}
std::unordered_map<PIRP, IrpRecord>& Irps() {
  static std::unordered_map<PIRP, IrpRecord> irps;
  return irps;
}
// The one spin lock behind IoAcquireCancelSpinLock, shared by every IRP.
KSPIN_LOCK g_cancelLock = 0;

void Violation(const char* what, PIRP irp) {
  char text[200];
  snprintf(text, sizeof(text), "I/O manager: %s (IRP %p)", what, static_cast<void*>(irp));
  host::kernel::ReportViolation(text);
}

// Runs `f` on the record of a live IRP; reports `what` when the IRP is unknown.
template <typename F>
bool WithRecord(PIRP irp, const char* what, F f) {
  std::lock_guard<std::mutex> guard(IrpLock());
  auto it = Irps().find(irp);
  if (it == Irps().end()) {
    Violation(what, irp);
    return false;
  }
  f(it->second);
  return true;
}

// The stack locations lie directly after the IRP header in the same pool block, which is why
// IoSizeOfIrp sizes the allocation as the header plus stackSize locations.
PIO_STACK_LOCATION FirstLocation(PIRP irp) { return reinterpret_cast<PIO_STACK_LOCATION>(irp + 1); }

// Allocates from nonpaged pool and initialises the packet. The allocation flags are stamped after
// IoInitializeIrp because that call zeroes the whole packet. A stack size below one yields null
// with nothing recorded. The record starts out of flight; threaded marks the IRPs the I/O manager
// finishes itself.
PIRP AllocateTrackedIrp(CCHAR stackSize, bool threaded) {
  if (stackSize < 1) return nullptr;
  const USHORT size = IoSizeOfIrp(stackSize);
  PIRP irp = static_cast<PIRP>(ExAllocatePoolWithTag(NonPagedPool, size, kIrpTag));
  if (irp == nullptr) return nullptr;
  IoInitializeIrp(irp, size, stackSize);
  irp->AllocationFlags = kIrpAllocationFlags;
  std::lock_guard<std::mutex> guard(IrpLock());
  Irps()[irp] = IrpRecord{threaded, false, stackSize, size};
  return irp;
}

void ReleaseIrp(PIRP irp) {
  {
    std::lock_guard<std::mutex> guard(IrpLock());
    Irps().erase(irp);
  }
  ExFreePool(irp);
}

// The last stage of completion for a threaded IRP: status to the caller, event, release.
void FinishThreadedIrp(PIRP irp) {
  if (irp->UserIosb != nullptr) *irp->UserIosb = irp->IoStatus;
  // The event is read before ReleaseIrp because the IRP's memory is gone afterwards. The waiter is
  // woken only after the release, so OutstandingIrps no longer counts the IRP when the waiter
  // resumes.
  PKEVENT event = irp->UserEvent;
  ReleaseIrp(irp);
  if (event != nullptr) KeSetEvent(event, IO_NO_INCREMENT, FALSE);
}

}  // namespace

// ---- IRPs ----

PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN chargeQuota) { return AllocateTrackedIrp(stackSize, false); }

// CurrentLocation starts at stackSize + 1 and the current pointer one past the last location, so
// IoGetNextIrpStackLocation yields the highest location, the first one a caller fills. With
// stackSize 3, CurrentLocation is 4 and the next location is index 2.
void IoInitializeIrp(PIRP irp, USHORT packetSize, CCHAR stackSize) {
  RtlZeroMemory(irp, packetSize);
  irp->Type = IO_TYPE_IRP;
  irp->Size = packetSize;
  irp->StackCount = stackSize;
  irp->CurrentLocation = static_cast<CHAR>(stackSize + 1);
  irp->ThreadListEntry.Flink = irp->ThreadListEntry.Blink = &irp->ThreadListEntry;
  irp->Tail.Overlay.CurrentStackLocation = FirstLocation(irp) + stackSize;
}

// Copies the record out under the lock and works on the copy. An in-flight IRP is reported and
// left untouched. The flags are saved before the reinitialisation and written back after it, since
// IoInitializeIrp zeroes them; a cleared value is reported but still restored as found.
void IoReuseIrp(PIRP irp, NTSTATUS status) {
  IrpRecord record;
  if (!WithRecord(irp, "IoReuseIrp of an unknown IRP", [&](IrpRecord& r) { record = r; })) return;
  if (record.inFlight) {
    Violation("IoReuseIrp of an IRP that is still in flight", irp);
    return;
  }
  const UCHAR flags = irp->AllocationFlags;
  if (flags != kIrpAllocationFlags) Violation("IoReuseIrp of an IRP whose allocation flags were cleared", irp);
  IoInitializeIrp(irp, record.size, record.stackSize);
  irp->AllocationFlags = flags;
  irp->IoStatus.Status = status;
}

// A null IRP is ignored. An unknown IRP, or one still in flight, is reported and not freed, so a
// driver-allocated IRP must be back with its originator before it can be freed.
void IoFreeIrp(PIRP irp) {
  if (irp == nullptr) return;
  bool inFlight = false;
  if (!WithRecord(irp, "IoFreeIrp of an IRP that is not allocated", [&](IrpRecord& r) { inFlight = r.inFlight; })) {
    return;
  }
  if (inFlight) {
    Violation("IoFreeIrp of an IRP that is still in flight", irp);  // kept: a lower driver owns it
    return;
  }
  if (irp->AllocationFlags != kIrpAllocationFlags) {
    Violation("IoFreeIrp of an IRP whose allocation flags were cleared (IoInitializeIrp after IoAllocateIrp)", irp);
  }
  ReleaseIrp(irp);
}

// The stack depth comes from the target device's StackSize, giving one location per driver in that
// stack. Only the next location is filled, and IofCallDriver moves to it. The input buffer serves
// as both SystemBuffer and Type3InputBuffer. The record is marked threaded, so completing the IRP
// through its top releases it and signals the event.
PIRP IoBuildDeviceIoControlRequest(ULONG ioControlCode, PDEVICE_OBJECT deviceObject, PVOID inputBuffer,
                                   ULONG inputBufferLength, PVOID outputBuffer, ULONG outputBufferLength,
                                   BOOLEAN internalDeviceIoControl, PKEVENT event, PIO_STATUS_BLOCK ioStatus) {
  if (deviceObject == nullptr) return nullptr;
  PIRP irp = AllocateTrackedIrp(deviceObject->StackSize, true);
  if (irp == nullptr) return nullptr;
  irp->UserIosb = ioStatus;
  irp->UserEvent = event;
  irp->UserBuffer = outputBuffer;
  irp->AssociatedIrp.SystemBuffer = inputBuffer;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = internalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = ioControlCode;
  next->Parameters.DeviceIoControl.InputBufferLength = inputBufferLength;
  next->Parameters.DeviceIoControl.OutputBufferLength = outputBufferLength;
  next->Parameters.DeviceIoControl.Type3InputBuffer = inputBuffer;
  return irp;
}

// An IRP is at the top when CurrentLocation is still StackCount + 1, that is, when its originator
// sends it. Only that send marks it in flight, and a second top-level send before completion is
// reported; a pass-down by a lower driver leaves the flag alone.
NTSTATUS IofCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp) {
  if (KeGetCurrentIrql() > DISPATCH_LEVEL) Violation("IofCallDriver above DISPATCH_LEVEL", irp);
  bool top = irp->CurrentLocation == irp->StackCount + 1;
  bool known = WithRecord(irp, "IofCallDriver with an IRP that is not allocated", [&](IrpRecord& r) {
    if (top) {
      if (r.inFlight) Violation("IofCallDriver with an IRP that is already in flight", irp);
      r.inFlight = true;
    }
  });
  if (!known) return STATUS_INVALID_PARAMETER;
  // CurrentLocation 1 means the last location is already current. With no lower location left, the
  // send fails before the pointer could run below the first location.
  if (irp->CurrentLocation <= 1) {
    Violation("IofCallDriver with no stack location left", irp);
    return STATUS_INVALID_PARAMETER;
  }
  // The index and the pointer move down together, so the location the caller filled as next
  // becomes current; it records the device for later completion routines.
  irp->CurrentLocation--;
  irp->Tail.Overlay.CurrentStackLocation--;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  stack->DeviceObject = deviceObject;
  // The routine is chosen from the target driver's table by the major function the caller wrote,
  // and it is called on this thread; its status is returned unchanged.
  PDRIVER_DISPATCH dispatch = deviceObject->DriverObject->MajorFunction[stack->MajorFunction];
  if (dispatch == nullptr) {
    Violation("IofCallDriver to a device without a dispatch routine for the major function", irp);
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  return dispatch(deviceObject, irp);
}

void IofCompleteRequest(PIRP irp, CCHAR priorityBoost) {
  if (KeGetCurrentIrql() > DISPATCH_LEVEL) Violation("IoCompleteRequest above DISPATCH_LEVEL", irp);
  bool active = false;
  if (!WithRecord(irp, "IoCompleteRequest of an IRP that is not allocated",
                  [&](IrpRecord& r) { active = r.inFlight || r.threaded; })) {
    return;
  }
  // Only a threaded IRP that its originator held back may be completed again.
  if (!active || irp->CurrentLocation > irp->StackCount + 1) {
    Violation("IoCompleteRequest of an IRP that is already complete", irp);
    return;
  }
  if (irp->IoStatus.Status == STATUS_PENDING) Violation("IoCompleteRequest with STATUS_PENDING", irp);
  if (irp->CancelRoutine != nullptr) Violation("IoCompleteRequest with a cancel routine still set", irp);

  // Walks the locations upward. Each step moves CurrentLocation up first, then clears the routine,
  // context and control, so a routine cannot run again when the IRP is completed a second time.
  while (irp->CurrentLocation <= irp->StackCount) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    irp->CurrentLocation++;
    irp->Tail.Overlay.CurrentStackLocation++;
    // PendingReturned carries this level's SL_PENDING_RETURNED bit. When no routine runs,
    // IoMarkIrpPending on the now-current location passes the bit up to the next level.
    irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) != 0;
    PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
    PVOID context = stack->Context;
    const UCHAR control = stack->Control;
    stack->CompletionRoutine = nullptr;
    stack->Context = nullptr;
    stack->Control = 0;
    const NTSTATUS status = irp->IoStatus.Status;
    // A routine runs only when its invoke bits match the outcome. A routine set with
    // SL_INVOKE_ON_SUCCESS alone is skipped for STATUS_CANCELLED, unless Cancel is set and
    // SL_INVOKE_ON_CANCEL is set too.
    const bool invoke = routine != nullptr && ((NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS)) ||
                                               (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR)) ||
                                               (irp->Cancel && (control & SL_INVOKE_ON_CANCEL)));
    // Owned means a driver's location is current again. Once the walk has passed the top location,
    // the routine belongs to the originator and receives a null device.
    const bool owned = irp->CurrentLocation <= irp->StackCount;
    if (invoke) {
      if (!owned) {
        // The routine belongs to the IRP's originator: the IRP is back with it.
        WithRecord(irp, "IoCompleteRequest of an IRP that is not allocated", [](IrpRecord& r) { r.inFlight = false; });
      }
      PDEVICE_OBJECT device = owned ? IoGetCurrentIrpStackLocation(irp)->DeviceObject : nullptr;
      // STATUS_MORE_PROCESSING_REQUIRED stops the walk: the routine keeps the IRP and may complete
      // it again, reuse it or free it.
      if (routine(device, irp, context) == STATUS_MORE_PROCESSING_REQUIRED) return;
    } else if (irp->PendingReturned && owned) {
      IoMarkIrpPending(irp);
    }
  }

  // Reached when every location has been walked and no routine claimed the IRP. Only a threaded
  // IRP may end here. A driver-allocated IRP must be claimed by its originator's routine, so
  // finishing it here is reported and the IRP stays allocated.
  bool threaded = false;
  if (!WithRecord(irp, "IoCompleteRequest of an IRP that is not allocated", [&](IrpRecord& r) {
        threaded = r.threaded;
        r.inFlight = false;
      })) {
    return;
  }
  if (!threaded) {
    Violation("driver-allocated IRP completed without STATUS_MORE_PROCESSING_REQUIRED", irp);
    return;
  }
  FinishThreadedIrp(irp);
}

// Raises to DISPATCH_LEVEL and returns the previous IRQL, which the caller passes back to
// IoReleaseCancelSpinLock.
void IoAcquireCancelSpinLock(PKIRQL irql) { *irql = KeAcquireSpinLockRaiseToDpc(&g_cancelLock); }

void IoReleaseCancelSpinLock(KIRQL irql) { KeReleaseSpinLock(&g_cancelLock, irql); }

// Cancel is set under the cancel lock before the routine is taken out. Swapping the routine for
// null lets it run at most once. The routine finds the IRQL to restore in CancelIrql. When no
// routine was set, the lock is released here and FALSE is returned.
BOOLEAN IoCancelIrp(PIRP irp) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  irp->Cancel = TRUE;
  PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
  if (routine == nullptr) {
    IoReleaseCancelSpinLock(irql);
    return FALSE;
  }
  irp->CancelIrql = irql;
  // The routine releases the cancel spin lock.
  routine(IoGetCurrentIrpStackLocation(irp)->DeviceObject, irp);
  return TRUE;
}

// ---- Device objects ----

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driverObject, ULONG deviceExtensionSize, PUNICODE_STRING deviceName,
                        ULONG deviceType, ULONG deviceCharacteristics, BOOLEAN exclusive,
                        PDEVICE_OBJECT* deviceObject) {
  // Rounds the object size up to a multiple of 16 so the extension, in the same pool block, starts
  // 16-byte aligned. An object of 200 bytes puts the extension at offset 208.
  const size_t extensionOffset = (sizeof(DEVICE_OBJECT) + 15) & ~size_t(15);
  auto* device = static_cast<PDEVICE_OBJECT>(ExAllocatePoolWithTag(
      NonPagedPool, extensionOffset + deviceExtensionSize, 0x6F766544 /* "Devo" */));
  if (device == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  RtlZeroMemory(device, extensionOffset + deviceExtensionSize);
  device->Type = IO_TYPE_DEVICE;
  device->Size = static_cast<USHORT>(sizeof(DEVICE_OBJECT) + deviceExtensionSize);
  device->ReferenceCount = 1;
  device->DriverObject = driverObject;
  device->DeviceType = deviceType;
  device->Characteristics = deviceCharacteristics;
  // A new device starts with one stack location; IoAttachDeviceToDeviceStack raises it for devices
  // attached on top.
  device->StackSize = 1;
  device->Flags = DO_DEVICE_INITIALIZING;
  device->DeviceExtension = deviceExtensionSize ? reinterpret_cast<PUCHAR>(device) + extensionOffset : nullptr;
  // New devices are pushed at the head of the driver's list; IoDeleteDevice unlinks them from
  // wherever they sit.
  if (driverObject != nullptr) {
    device->NextDevice = driverObject->DeviceObject;
    driverObject->DeviceObject = device;
  }
  *deviceObject = device;
  return STATUS_SUCCESS;
}

void IoDeleteDevice(PDEVICE_OBJECT deviceObject) {
  if (deviceObject == nullptr) return;
  PDRIVER_OBJECT driver = deviceObject->DriverObject;
  if (driver != nullptr) {
    // Walking a pointer to each link handles the head and inner entries alike. A device not found
    // in the list is still freed.
    for (PDEVICE_OBJECT* link = &driver->DeviceObject; *link != nullptr; link = &(*link)->NextDevice) {
      if (*link == deviceObject) {
        *link = deviceObject->NextDevice;
        break;
      }
    }
  }
  ExFreePool(deviceObject);
}

PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT sourceDevice, PDEVICE_OBJECT targetDevice) {
  // Attaches above the topmost device of the target's stack rather than the target itself, and
  // returns that top device. The new device gets one location more than the top: a top with
  // StackSize 2 gives 3.
  PDEVICE_OBJECT top = targetDevice;
  while (top->AttachedDevice != nullptr) top = top->AttachedDevice;
  top->AttachedDevice = sourceDevice;
  sourceDevice->StackSize = static_cast<CCHAR>(top->StackSize + 1);
  return top;
}

void IoDetachDevice(PDEVICE_OBJECT targetDevice) { targetDevice->AttachedDevice = nullptr; }

// ---- MDLs ----

PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondaryBuffer, BOOLEAN chargeQuota, PIRP irp) {
  // StartVa is the address rounded down to a multiple of 0x1000 and ByteOffset is the remainder,
  // so an address ending 0x1234 gives 0x1000 and 0x234. Only a primary MDL is attached to the IRP.
  auto* mdl = static_cast<PMDL>(ExAllocatePoolWithTag(NonPagedPool, sizeof(MDL), 0x206C644D /* "Mdl " */));
  if (mdl == nullptr) return nullptr;
  RtlZeroMemory(mdl, sizeof(MDL));
  const ULONG_PTR address = reinterpret_cast<ULONG_PTR>(virtualAddress);
  mdl->Size = sizeof(MDL);
  mdl->StartVa = reinterpret_cast<PVOID>(address & ~ULONG_PTR(0xFFF));
  mdl->ByteOffset = static_cast<ULONG>(address & 0xFFF);
  mdl->ByteCount = length;
  if (irp != nullptr && !secondaryBuffer) irp->MdlAddress = mdl;
  return mdl;
}

void IoFreeMdl(PMDL mdl) {
  if (mdl != nullptr) ExFreePool(mdl);
}

void MmBuildMdlForNonPagedPool(PMDL mdl) {
  // The system address is the buffer's own address: MmGetMdlVirtualAddress is StartVa plus
  // ByteOffset.
  mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
  mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
}

PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG priority) {
  // Maps lazily. Unless the MDL is already flagged mapped or nonpaged, the buffer's own address
  // becomes the system address and the MDL is flagged mapped; later calls return the stored value.
  if ((mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL)) == 0) {
    mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
    mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
  }
  return mdl->MappedSystemVa;
}

// ---- Test support ----

size_t host::io::OutstandingIrps() {
  std::lock_guard<std::mutex> guard(IrpLock());
  return Irps().size();
}

size_t host::io::IrpsInFlight() {
  std::lock_guard<std::mutex> guard(IrpLock());
  size_t n = 0;
  // Counts only records with inFlight set. An IRP whose originator's routine has already run stays
  // allocated but is not counted.
  for (const auto& entry : Irps()) n += entry.second.inFlight ? 1 : 0;
  return n;
}
