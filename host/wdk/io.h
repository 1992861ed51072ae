// Host stand-in for the I/O manager: driver and device objects, IRPs, stack locations, MDLs,
// with the x64 Windows layouts. Implemented in host/io/.
#pragma once
#include "host/wdk/ntbase.h"

typedef CHAR CCHAR;
// These declarations let the structures below point to each other before they are defined; the
// process, thread and file types stay opaque.
typedef struct _IRP IRP, *PIRP;
typedef struct _DEVICE_OBJECT DEVICE_OBJECT, *PDEVICE_OBJECT;
typedef struct _DRIVER_OBJECT DRIVER_OBJECT, *PDRIVER_OBJECT;
typedef struct _FILE_OBJECT* PFILE_OBJECT;
typedef struct _KEPROCESS* PEPROCESS;
typedef struct _KETHREAD* PETHREAD;

// ---- Memory descriptor lists ----
typedef struct _MDL {
  struct _MDL* Next;
  CSHORT Size;
  CSHORT MdlFlags;
  PEPROCESS Process;
  // Valid as a system address when MDL_MAPPED_TO_SYSTEM_VA is set in MdlFlags.
  PVOID MappedSystemVa;
  PVOID StartVa;
  ULONG ByteCount;
  ULONG ByteOffset;
} MDL, *PMDL;
// Next 8, Size and MdlFlags 2 each plus 4 padding, three pointers 8 each, then two ULONGs 4 each:
// 48 bytes.
static_assert(sizeof(MDL) == 48, "x64 MDL");

#define MDL_MAPPED_TO_SYSTEM_VA 0x0001
#define MDL_SOURCE_IS_NONPAGED_POOL 0x0004

typedef enum _MM_PAGE_PRIORITY { LowPagePriority = 0, NormalPagePriority = 16, HighPagePriority = 32 } MM_PAGE_PRIORITY;

PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondaryBuffer, BOOLEAN chargeQuota, PIRP irp);
void IoFreeMdl(PMDL mdl);
void MmBuildMdlForNonPagedPool(PMDL mdl);
PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG priority);
// The buffer's address is the start address plus the byte offset into it.
#define MmGetMdlVirtualAddress(mdl) ((PVOID)((PUCHAR)(mdl)->StartVa + (mdl)->ByteOffset))
#define MmGetMdlByteCount(mdl) ((mdl)->ByteCount)

// ---- Major functions and control codes ----
#define IRP_MJ_CREATE                   0x00
#define IRP_MJ_CLOSE                    0x02
#define IRP_MJ_READ                     0x03
#define IRP_MJ_WRITE                    0x04
#define IRP_MJ_DEVICE_CONTROL           0x0e
#define IRP_MJ_INTERNAL_DEVICE_CONTROL  0x0f
#define IRP_MJ_POWER                    0x16
#define IRP_MJ_SYSTEM_CONTROL           0x17
#define IRP_MJ_PNP                      0x1b
#define IRP_MJ_MAXIMUM_FUNCTION         0x1b

#define METHOD_BUFFERED    0
#define METHOD_IN_DIRECT   1
#define METHOD_OUT_DIRECT  2
#define METHOD_NEITHER     3
#define FILE_ANY_ACCESS    0
// Type goes in bits 16 and up, access in bits 14 and 15, function in bits 2 to 13, and method in
// bits 0 and 1. Type 0x22, function 0x800, METHOD_BUFFERED and FILE_ANY_ACCESS give 0x222000.
#define CTL_CODE(type, function, method, access) (((type) << 16) | ((access) << 14) | ((function) << 2) | (method))

#define FILE_DEVICE_UNKNOWN 0x00000022
// USB device objects share the unknown device type.
#define FILE_DEVICE_USB     FILE_DEVICE_UNKNOWN

// ---- Stack locations ----
typedef NTSTATUS (*PIO_COMPLETION_ROUTINE)(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context);
typedef void (*PDRIVER_CANCEL)(PDEVICE_OBJECT deviceObject, PIRP irp);
typedef NTSTATUS (*PDRIVER_DISPATCH)(PDEVICE_OBJECT deviceObject, PIRP irp);
typedef void (*PDRIVER_UNLOAD)(PDRIVER_OBJECT driverObject);
typedef NTSTATUS (*PDRIVER_INITIALIZE)(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

// These bits live in a stack location's Control byte.
#define SL_PENDING_RETURNED  0x01
#define SL_INVOKE_ON_CANCEL  0x20
#define SL_INVOKE_ON_SUCCESS 0x40
#define SL_INVOKE_ON_ERROR   0x80

// One per driver layer in an IRP; IoGetNextIrpStackLocation places the location for the next lower
// driver one slot below the current one.
typedef struct _IO_STACK_LOCATION {
  UCHAR MajorFunction;
  UCHAR MinorFunction;
  UCHAR Flags;
  UCHAR Control;
  union {
    struct {
      ULONG OutputBufferLength;
      ULONG_PTR InputBufferLength;  // ULONG, pointer-aligned
      ULONG_PTR IoControlCode;      // ULONG, pointer-aligned
      PVOID Type3InputBuffer;
    } DeviceIoControl;
    struct {
      PVOID Argument1;
      PVOID Argument2;
      PVOID Argument3;
      PVOID Argument4;
    } Others;
  } Parameters;
  PDEVICE_OBJECT DeviceObject;
  PFILE_OBJECT FileObject;
  PIO_COMPLETION_ROUTINE CompletionRoutine;
  PVOID Context;
} IO_STACK_LOCATION, *PIO_STACK_LOCATION;
// Four UCHARs padded to 8, a 32-byte union of four pointers, and four more pointers: 72 bytes.
static_assert(sizeof(IO_STACK_LOCATION) == 72, "x64 IO_STACK_LOCATION");

// ---- IRPs ----
typedef void (*PIO_APC_ROUTINE)(PVOID context, PIO_STATUS_BLOCK ioStatus, ULONG reserved);

struct _IRP {
  CSHORT Type;
  USHORT Size;
  PMDL MdlAddress;
  ULONG Flags;
  union {
    struct _IRP* MasterIrp;
    LONG IrpCount;
    PVOID SystemBuffer;
  } AssociatedIrp;
  LIST_ENTRY ThreadListEntry;
  IO_STATUS_BLOCK IoStatus;
  KPROCESSOR_MODE RequestorMode;
  BOOLEAN PendingReturned;
  CHAR StackCount;
  CHAR CurrentLocation;
  BOOLEAN Cancel;
  KIRQL CancelIrql;
  CCHAR ApcEnvironment;
  UCHAR AllocationFlags;
  PIO_STATUS_BLOCK UserIosb;
  PKEVENT UserEvent;
  union {
    struct {
      PIO_APC_ROUTINE UserApcRoutine;
      PVOID UserApcContext;
    } AsynchronousParameters;
    LARGE_INTEGER AllocationSize;
  } Overlay;
  // It is swapped atomically through IoSetCancelRoutine, hence volatile.
  PDRIVER_CANCEL volatile CancelRoutine;
  PVOID UserBuffer;
  union {
    struct {
      PVOID DriverContext[4];
      PETHREAD Thread;
      PCHAR AuxiliaryBuffer;
      LIST_ENTRY ListEntry;
      union {
        // The current stack location shares its storage with PacketType.
        struct _IO_STACK_LOCATION* CurrentStackLocation;
        ULONG PacketType;
      };
      PFILE_OBJECT OriginalFileObject;
    } Overlay;
    UCHAR Apc[88];  // KAPC
    PVOID CompletionKey;
  } Tail;
};
// 0xD0 is 208 bytes; the stack locations follow the IRP in the same allocation, as IoSizeOfIrp
// computes.
static_assert(sizeof(IRP) == 0xD0, "x64 IRP");
static_assert(offsetof(IRP, IoStatus) == 0x30 && offsetof(IRP, Tail) == 0x78, "x64 IRP layout");

#define IO_TYPE_IRP 6
#define IO_TYPE_DEVICE 3
#define IO_TYPE_DRIVER 4

// ---- Device and driver objects ----
#define DO_BUFFERED_IO         0x00000004
#define DO_DIRECT_IO           0x00000010
#define DO_DEVICE_INITIALIZING 0x00000080
#define DO_POWER_PAGABLE       0x00002000
#define FILE_DEVICE_SECURE_OPEN 0x00000100

// The whole object is aligned to 16 bytes, which these layout checks depend on.
struct _DEVICE_OBJECT {
  CSHORT Type;
  USHORT Size;
  LONG ReferenceCount;
  PDRIVER_OBJECT DriverObject;
  PDEVICE_OBJECT NextDevice;
  PDEVICE_OBJECT AttachedDevice;
  PIRP CurrentIrp;
  PVOID Timer;
  ULONG Flags;
  ULONG Characteristics;
  PVOID Vpb;
  PVOID DeviceExtension;
  ULONG DeviceType;
  CCHAR StackSize;
  union {
    LIST_ENTRY ListEntry;
    ULONG_PTR Wcb[9];       // WAIT_CONTEXT_BLOCK
  } Queue;
  ULONG AlignmentRequirement;
  ULONG_PTR DeviceQueue[5];  // KDEVICE_QUEUE
  ULONG_PTR Dpc[8];          // KDPC
  ULONG ActiveThreadCount;
  PVOID SecurityDescriptor;
  KEVENT DeviceLock;
  USHORT SectorSize;
  USHORT Spare1;
  PVOID DeviceObjectExtension;
  PVOID Reserved;
} __attribute__((aligned(16)));
static_assert(sizeof(DEVICE_OBJECT) == 0x150, "x64 DEVICE_OBJECT");
// StackSize and DeviceLock are pinned at fixed offsets on x64.
static_assert(offsetof(DEVICE_OBJECT, StackSize) == 0x4C && offsetof(DEVICE_OBJECT, DeviceLock) == 0x118,
              "x64 DEVICE_OBJECT layout");

typedef struct _DRIVER_EXTENSION {
  PDRIVER_OBJECT DriverObject;
  PVOID AddDevice;
  ULONG Count;
  UNICODE_STRING ServiceKeyName;
} DRIVER_EXTENSION, *PDRIVER_EXTENSION;

struct _DRIVER_OBJECT {
  CSHORT Type;
  CSHORT Size;
  PDEVICE_OBJECT DeviceObject;
  ULONG Flags;
  PVOID DriverStart;
  ULONG DriverSize;
  PVOID DriverSection;
  PDRIVER_EXTENSION DriverExtension;
  UNICODE_STRING DriverName;
  PUNICODE_STRING HardwareDatabase;
  PVOID FastIoDispatch;
  PDRIVER_INITIALIZE DriverInit;
  PVOID DriverStartIo;
  PDRIVER_UNLOAD DriverUnload;
  // The table has one slot for each major code from 0 through 0x1b, which is 28 entries.
  PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
};
static_assert(sizeof(DRIVER_OBJECT) == 0x150, "x64 DRIVER_OBJECT");

// ---- IRP allocation and completion ----
#define IoSizeOfIrp(stackSize) ((USHORT)(sizeof(IRP) + (stackSize) * sizeof(IO_STACK_LOCATION)))

PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN chargeQuota);
void IoInitializeIrp(PIRP irp, USHORT packetSize, CCHAR stackSize);
void IoReuseIrp(PIRP irp, NTSTATUS status);
void IoFreeIrp(PIRP irp);
// A threaded IRP: when it completes, the I/O manager writes ioStatus, sets event and frees it.
PIRP IoBuildDeviceIoControlRequest(ULONG ioControlCode, PDEVICE_OBJECT deviceObject, PVOID inputBuffer,
                                   ULONG inputBufferLength, PVOID outputBuffer, ULONG outputBufferLength,
                                   BOOLEAN internalDeviceIoControl, PKEVENT event, PIO_STATUS_BLOCK ioStatus);
NTSTATUS IofCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp);
#define IoCallDriver(deviceObject, irp) IofCallDriver((deviceObject), (irp))
void IofCompleteRequest(PIRP irp, CCHAR priorityBoost);
#define IoCompleteRequest(irp, boost) IofCompleteRequest((irp), (boost))
BOOLEAN IoCancelIrp(PIRP irp);
void IoAcquireCancelSpinLock(PKIRQL irql);
void IoReleaseCancelSpinLock(KIRQL irql);

// ---- Device objects ----
NTSTATUS IoCreateDevice(PDRIVER_OBJECT driverObject, ULONG deviceExtensionSize, PUNICODE_STRING deviceName,
                        ULONG deviceType, ULONG deviceCharacteristics, BOOLEAN exclusive,
                        PDEVICE_OBJECT* deviceObject);
void IoDeleteDevice(PDEVICE_OBJECT deviceObject);
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT sourceDevice, PDEVICE_OBJECT targetDevice);
void IoDetachDevice(PDEVICE_OBJECT targetDevice);

// ---- Stack-location helpers ----
inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp) { return irp->Tail.Overlay.CurrentStackLocation; }
// Stack locations run downward, so the next lower driver's location is the one just below the
// current one.
inline PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP irp) {
  return irp->Tail.Overlay.CurrentStackLocation - 1;
}
// Moves the current location up one slot, so that once the call down steps back one slot the lower
// driver sees this driver's parameters unchanged.
inline void IoSkipCurrentIrpStackLocation(PIRP irp) {
  irp->CurrentLocation++;
  irp->Tail.Overlay.CurrentStackLocation++;
}
inline void IoCopyCurrentIrpStackLocationToNext(PIRP irp) {
  PIO_STACK_LOCATION current = IoGetCurrentIrpStackLocation(irp);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  // Everything before CompletionRoutine is copied, so this level's completion routine and context
  // are not inherited.
  RtlCopyMemory(next, current, offsetof(IO_STACK_LOCATION, CompletionRoutine));
  // Control is cleared so this level's pending and invoke flags do not carry down.
  next->Control = 0;
}
// Sets the pending bit on this driver's own location, not the next one.
inline void IoMarkIrpPending(PIRP irp) { IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED; }
inline void IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context, BOOLEAN onSuccess,
                                   BOOLEAN onError, BOOLEAN onCancel) {
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->CompletionRoutine = routine;
  next->Context = context;
  // Control is reset first, so only the flags passed in this call remain on the next location.
  next->Control = 0;
  if (onSuccess) next->Control |= SL_INVOKE_ON_SUCCESS;
  if (onError) next->Control |= SL_INVOKE_ON_ERROR;
  if (onCancel) next->Control |= SL_INVOKE_ON_CANCEL;
}
inline PDRIVER_CANCEL IoSetCancelRoutine(PIRP irp, PDRIVER_CANCEL routine) {
  // The exchange is atomic and returns the routine that was set before, or null.
  return (PDRIVER_CANCEL)InterlockedExchangePointer((PVOID volatile*)&irp->CancelRoutine, (PVOID)routine);
}
