// Host stand-in for the stream-class minidriver interface (x64 Windows layouts): the
// registration record, SRBs, stream objects and descriptors, notifications and the
// master-clock query. Implemented by host/streamclass/.
#pragma once
#include "host/wdk/ks.h"
#include "host/wdk/ntbase.h"

#define STREAMAPI

// Defined by the I/O stand-in (host/wdk/io.h).
struct _DRIVER_OBJECT;
struct _DEVICE_OBJECT;
struct _IRP;

// A fixed underlying type: SRBs may carry any code, and the host build checks enum loads.
typedef enum _SRB_COMMAND : LONG {
  // Data and stream-control codes count up from zero and device codes from 0x100, so each entry's
  // value is its position within its run.
  SRB_READ_DATA = 0x00,
  SRB_WRITE_DATA,
  SRB_GET_STREAM_STATE,
  SRB_SET_STREAM_STATE,
  SRB_SET_STREAM_PROPERTY,
  SRB_GET_STREAM_PROPERTY,
  SRB_OPEN_MASTER_CLOCK,
  SRB_INDICATE_MASTER_CLOCK,
  SRB_UNKNOWN_STREAM_COMMAND,
  SRB_SET_STREAM_RATE,
  SRB_PROPOSE_DATA_FORMAT,
  SRB_CLOSE_MASTER_CLOCK,
  SRB_PROPOSE_STREAM_RATE,
  SRB_SET_DATA_FORMAT,
  SRB_GET_DATA_FORMAT,
  SRB_BEGIN_FLUSH,
  SRB_END_FLUSH,

  SRB_GET_STREAM_INFO = 0x100,
  SRB_OPEN_STREAM,
  SRB_CLOSE_STREAM,
  SRB_OPEN_DEVICE_INSTANCE,
  SRB_CLOSE_DEVICE_INSTANCE,
  SRB_GET_DEVICE_PROPERTY,
  SRB_SET_DEVICE_PROPERTY,
  SRB_INITIALIZE_DEVICE,
  SRB_CHANGE_POWER_STATE,
  SRB_UNINITIALIZE_DEVICE,
  SRB_UNKNOWN_DEVICE_COMMAND,
  SRB_PAGING_OUT_DRIVER,
  SRB_GET_DATA_INTERSECTION,
  SRB_INITIALIZATION_COMPLETE,
  SRB_SURPRISE_REMOVAL,
} SRB_COMMAND;
// Pins both runs: SRB_END_FLUSH is the seventeenth entry counted from 0 and SRB_SURPRISE_REMOVAL
// the fifteenth from 0x100, so adding, removing or reordering an entry breaks the build instead of
// silently shifting codes.
static_assert(SRB_END_FLUSH == 0x10 && SRB_SURPRISE_REMOVAL == 0x10E, "SRB codes");

// Flags of HW_STREAM_REQUEST_BLOCK::Flags.
#define SRB_HW_FLAGS_STREAM_REQUEST  0x1
// Separate bits, so one SRB's Flags can carry both: 0x1 | 0x2 gives 0x3.
#define SRB_HW_FLAGS_DATA_TRANSFER   0x2

typedef struct _HW_STREAM_REQUEST_BLOCK HW_STREAM_REQUEST_BLOCK, *PHW_STREAM_REQUEST_BLOCK;
typedef struct _HW_STREAM_OBJECT HW_STREAM_OBJECT, *PHW_STREAM_OBJECT;
typedef struct _HW_TIME_CONTEXT HW_TIME_CONTEXT, *PHW_TIME_CONTEXT;
// Only pointers to these records appear in this header, so their structs stay incomplete here.
typedef struct _HW_EVENT_DESCRIPTOR* PHW_EVENT_DESCRIPTOR;
typedef struct _STREAM_TIME_REFERENCE* PSTREAM_TIME_REFERENCE;
typedef struct _KSSCATTER_GATHER* PKSSCATTER_GATHER;
typedef struct _ACCESS_RANGE* PACCESS_RANGE;
typedef struct _KINTERRUPT* PKINTERRUPT;
typedef struct _ADAPTER_OBJECT* PADAPTER_OBJECT;

// The three SRB receivers and the cancel and timeout handlers share one signature that takes only
// the SRB.
typedef void (*PHW_RECEIVE_DEVICE_SRB)(PHW_STREAM_REQUEST_BLOCK Srb);
typedef void (*PHW_RECEIVE_STREAM_DATA_SRB)(PHW_STREAM_REQUEST_BLOCK Srb);
typedef void (*PHW_RECEIVE_STREAM_CONTROL_SRB)(PHW_STREAM_REQUEST_BLOCK Srb);
typedef void (*PHW_CANCEL_SRB)(PHW_STREAM_REQUEST_BLOCK Srb);
typedef void (*PHW_REQUEST_TIMEOUT_HANDLER)(PHW_STREAM_REQUEST_BLOCK Srb);
// Unlike the SRB handlers, the interrupt routine receives the device extension pointer alone.
typedef BOOLEAN (*PHW_INTERRUPT)(PVOID DeviceExtension);
typedef void (*PHW_CLOCK_FUNCTION)(PHW_TIME_CONTEXT TimeContext);
typedef NTSTATUS (*PHW_EVENT_ROUTINE)(PHW_EVENT_DESCRIPTOR EventDescriptor);

// ---- Stream and device descriptors ----
typedef struct _HW_STREAM_HEADER {
  ULONG NumberOfStreams;
  ULONG SizeOfHwStreamInformation;
  ULONG NumDevPropArrayEntries;
  PKSPROPERTY_SET DevicePropertiesArray;
  ULONG NumDevEventArrayEntries;
  PKSEVENT_SET DeviceEventsArray;
  PKSTOPOLOGY Topology;
  PHW_EVENT_ROUTINE DeviceEventRoutine;
  LONG NumDevMethodArrayEntries;
  PKSMETHOD_SET DeviceMethodsArray;
} HW_STREAM_HEADER, *PHW_STREAM_HEADER;
// Natural x64 alignment pads after each 4-byte count that precedes a pointer: counts at 0, 4, 8,
// 24 and 56 leave pointers at 16, 32, 40, 48 and 64, ending the header at 72.
static_assert(sizeof(HW_STREAM_HEADER) == 72, "x64 layout");

typedef struct _HW_STREAM_INFORMATION {
  ULONG NumberOfPossibleInstances;
  KSPIN_DATAFLOW DataFlow;
  BOOLEAN DataAccessible;
  // Counts the entries of StreamFormatsArray, which is an array of pointers to formats rather than
  // of formats.
  ULONG NumberOfFormatArrayEntries;
  PKSDATAFORMAT* StreamFormatsArray;
  PVOID ClassReserved[4];
  ULONG NumStreamPropArrayEntries;
  PKSPROPERTY_SET StreamPropertiesArray;
  ULONG NumStreamEventArrayEntries;
  PKSEVENT_SET StreamEventsArray;
  GUID* Category;
  GUID* Name;
  ULONG MediumsCount;
  const KSPIN_MEDIUM* Mediums;
  BOOLEAN BridgeStream;
  ULONG Reserved[2];
} HW_STREAM_INFORMATION, *PHW_STREAM_INFORMATION;
// The BOOLEAN at 8 is padded to 12, ClassReserved fills 24 to 56, and the count at 72 is padded so
// Category lands at 88; the last field ends at 132, rounded up to 136 for pointer alignment.
static_assert(sizeof(HW_STREAM_INFORMATION) == 136 && offsetof(HW_STREAM_INFORMATION, Category) == 88, "x64 layout");

typedef struct _HW_STREAM_DESCRIPTOR {
  HW_STREAM_HEADER StreamHeader;
  // One-entry trailing array: a descriptor holding N stream entries takes 72 + 136 * N bytes, so
  // two entries need 344 rather than the 208 that sizeof reports.
  HW_STREAM_INFORMATION StreamInfo[1];
} HW_STREAM_DESCRIPTOR, *PHW_STREAM_DESCRIPTOR;
static_assert(sizeof(HW_STREAM_DESCRIPTOR) == 208, "x64 layout");

// ---- Stream objects and clocks ----
typedef struct _HW_CLOCK_OBJECT {
  PHW_CLOCK_FUNCTION HwClockFunction;
  // Holds an OR of the CLOCK_SUPPORT_ bits defined below.
  ULONG ClockSupportFlags;
  ULONG_PTR Reserved[1];
} HW_CLOCK_OBJECT, *PHW_CLOCK_OBJECT;

// Single bits, so any combination fits ClockSupportFlags; all three together give 0x7.
#define CLOCK_SUPPORT_CAN_SET_ONBOARD_CLOCK  0x1
#define CLOCK_SUPPORT_CAN_READ_ONBOARD_CLOCK 0x2
#define CLOCK_SUPPORT_CAN_RETURN_STREAM_TIME 0x4

struct _HW_STREAM_OBJECT {
  ULONG SizeOfThisPacket;
  ULONG StreamNumber;
  PVOID HwStreamExtension;
  PHW_RECEIVE_STREAM_DATA_SRB ReceiveDataPacket;
  PHW_RECEIVE_STREAM_CONTROL_SRB ReceiveControlPacket;
  HW_CLOCK_OBJECT HwClockObject;
  BOOLEAN Dma;
  BOOLEAN Pio;
  PVOID HwDeviceExtension;
  ULONG StreamHeaderMediaSpecific;
  ULONG StreamHeaderWorkspace;
  BOOLEAN Allocator;
  PHW_EVENT_ROUTINE HwEventRoutine;
  ULONG Reserved[2];
};
// The 24-byte clock record sits at 32, and the BOOLEANs at 56 and 57 are padded so
// HwDeviceExtension lands at 64; Reserved ends the record at 104.
static_assert(sizeof(HW_STREAM_OBJECT) == 104 && offsetof(HW_STREAM_OBJECT, HwDeviceExtension) == 64, "x64 layout");

// Values 0, 1 and 2 in order; HW_TIME_CONTEXT::Function carries one of them.
typedef enum { TIME_GET_STREAM_TIME, TIME_READ_ONBOARD_CLOCK, TIME_SET_ONBOARD_CLOCK } TIME_FUNCTION;

struct _HW_TIME_CONTEXT {
  PVOID HwDeviceExtension;
  PHW_STREAM_OBJECT HwStreamObject;
  TIME_FUNCTION Function;
  ULONGLONG Time;
  ULONGLONG SystemTime;
};
// Function occupies 16 to 20 and is padded so the two 64-bit times sit at 24 and 32.
static_assert(sizeof(HW_TIME_CONTEXT) == 40, "x64 layout");

// ---- Request payloads ----
typedef struct _STREAM_PROPERTY_DESCRIPTOR {
  PKSPROPERTY Property;
  ULONG PropertySetID;
  PVOID PropertyInfo;
  ULONG PropertyInputSize;
  ULONG PropertyOutputSize;
} STREAM_PROPERTY_DESCRIPTOR, *PSTREAM_PROPERTY_DESCRIPTOR;
// Each ULONG followed by a pointer is padded to 8 bytes, and the two trailing sizes share the last
// 8.
static_assert(sizeof(STREAM_PROPERTY_DESCRIPTOR) == 32, "x64 layout");

typedef struct _STREAM_DATA_INTERSECT_INFO {
  ULONG StreamNumber;
  PKSDATARANGE DataRange;
  PVOID DataFormatBuffer;
  ULONG SizeOfDataFormatBuffer;
} STREAM_DATA_INTERSECT_INFO, *PSTREAM_DATA_INTERSECT_INFO;
// The leading ULONG is padded to 8 and the trailing buffer size is padded from 28 to 32.
static_assert(sizeof(STREAM_DATA_INTERSECT_INFO) == 32, "x64 layout");

// Only three values are defined here, with PNPBus fixed at 15 and the undefined marker at -1.
typedef enum _INTERFACE_TYPE { InterfaceTypeUndefined = -1, Internal = 0, PNPBus = 15 } INTERFACE_TYPE;
typedef enum _KINTERRUPT_MODE { LevelSensitive, Latched } KINTERRUPT_MODE;

typedef struct _PORT_CONFIGURATION_INFORMATION {
  ULONG SizeOfThisPacket;
  PVOID HwDeviceExtension;
  struct _DEVICE_OBJECT* ClassDeviceObject;
  struct _DEVICE_OBJECT* PhysicalDeviceObject;
  ULONG SystemIoBusNumber;
  INTERFACE_TYPE AdapterInterfaceType;
  ULONG BusInterruptLevel;
  ULONG BusInterruptVector;
  KINTERRUPT_MODE InterruptMode;
  ULONG DmaChannel;
  ULONG NumberOfAccessRanges;
  PACCESS_RANGE AccessRanges;
  ULONG StreamDescriptorSize;
  struct _IRP* Irp;
  PKINTERRUPT InterruptObject;
  PADAPTER_OBJECT DmaAdapterObject;
  struct _DEVICE_OBJECT* RealPhysicalDeviceObject;
  ULONG Reserved[1];
} PORT_CONFIGURATION_INFORMATION, *PPORT_CONFIGURATION_INFORMATION;
// The ULONG run from 32 to 60 is padded to 64 before AccessRanges, putting StreamDescriptorSize at
// 72 and the padded total at 120.
static_assert(sizeof(PORT_CONFIGURATION_INFORMATION) == 120 &&
                  offsetof(PORT_CONFIGURATION_INFORMATION, StreamDescriptorSize) == 72,
              "x64 layout");

// ---- The SRB ----
struct _HW_STREAM_REQUEST_BLOCK {
  ULONG SizeOfThisPacket;
  SRB_COMMAND Command;
  NTSTATUS Status;
  PHW_STREAM_OBJECT StreamObject;
  PVOID HwDeviceExtension;
  PVOID SRBExtension;
  // The member that holds data is the one Command selects; all members share 8 bytes at offset 40,
  // the width of the pointer members.
  union _CommandData {
    PKSSTREAM_HEADER DataBufferArray;
    PHW_STREAM_DESCRIPTOR StreamBuffer;
    KSSTATE StreamState;
    PSTREAM_TIME_REFERENCE TimeReference;
    PSTREAM_PROPERTY_DESCRIPTOR PropertyInfo;
    PKSDATAFORMAT OpenFormat;
    struct _PORT_CONFIGURATION_INFORMATION* ConfigInfo;
    HANDLE MasterClockHandle;
    DEVICE_POWER_STATE DeviceState;
    PSTREAM_DATA_INTERSECT_INFO IntersectInfo;
    PVOID MethodInfo;
    LONG FilterTypeIndex;
    BOOLEAN Wakeup;
  } CommandData;
  ULONG NumberOfBuffers;
  ULONG TimeoutCounter;
  ULONG TimeoutOriginal;
  struct _HW_STREAM_REQUEST_BLOCK* NextSRB;
  struct _IRP* Irp;
  ULONG Flags;
  PVOID HwInstanceExtension;
  // Both names share one ULONG at offset 96, so storing the transferred count overwrites the
  // requested count.
  union {
    ULONG NumberOfBytesToTransfer;
    ULONG ActualBytesTransferred;
  };
  PKSSCATTER_GATHER ScatterGatherBuffer;
  ULONG NumberOfPhysicalPages;
  ULONG NumberOfScatterGatherElements;
  ULONG_PTR Reserved[1];
};
// Three ULONGs from 48 to 60 leave NextSRB at 64 after padding, and Flags at 80 is padded so
// HwInstanceExtension is at 88 and the union at 96.
static_assert(sizeof(HW_STREAM_REQUEST_BLOCK) == 128 && offsetof(HW_STREAM_REQUEST_BLOCK, CommandData) == 40 &&
                  offsetof(HW_STREAM_REQUEST_BLOCK, NextSRB) == 64 &&
                  offsetof(HW_STREAM_REQUEST_BLOCK, NumberOfBytesToTransfer) == 96,
              "x64 layout");

// ---- Registration ----
typedef struct _HW_INITIALIZATION_DATA {
  ULONG HwInitializationDataSize;
  PHW_INTERRUPT HwInterrupt;
  PHW_RECEIVE_DEVICE_SRB HwReceivePacket;
  PHW_CANCEL_SRB HwCancelPacket;
  PHW_REQUEST_TIMEOUT_HANDLER HwRequestTimeoutHandler;
  ULONG DeviceExtensionSize;
  ULONG PerRequestExtensionSize;
  ULONG PerStreamExtensionSize;
  ULONG FilterInstanceExtensionSize;
  BOOLEAN BusMasterDMA;
  BOOLEAN Dma24BitAddresses;
  ULONG BufferAlignment;
  BOOLEAN TurnOffSynchronization;
  ULONG DmaBufferSize;
  ULONG NumNameExtensions;
  PWCHAR* NameExtensionArray;
} HW_INITIALIZATION_DATA, *PHW_INITIALIZATION_DATA;
// Four sizes from 40 to 56 and two BOOLEANs at 56 and 57 padded to BufferAlignment at 60 put
// TurnOffSynchronization at 64; the ULONGs at 68 and 72 leave NameExtensionArray at 80, ending at
// 88.
static_assert(sizeof(HW_INITIALIZATION_DATA) == 88 && offsetof(HW_INITIALIZATION_DATA, TurnOffSynchronization) == 64,
              "x64 layout");

// ---- Notifications ----
typedef enum {
  // Counted from 0, so DeviceNotificationMaximum is 6, one past the last real notification.
  ReadyForNextDeviceRequest,
  DeviceRequestComplete,
  SignalMultipleDeviceEvents,
  SignalDeviceEvent,
  DeleteDeviceEvent,
  SignalMultipleDeviceInstanceEvents,
  DeviceNotificationMaximum
} STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE;

typedef enum {
  // Counted from 0, so StreamNotificationMaximum is 7, one past the last real notification.
  ReadyForNextStreamDataRequest,
  ReadyForNextStreamControlRequest,
  HardwareStarved,
  StreamRequestComplete,
  SignalMultipleStreamEvents,
  SignalStreamEvent,
  DeleteStreamEvent,
  StreamNotificationMaximum
} STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE;

extern "C" {
NTSTATUS StreamClassRegisterAdapter(PVOID Argument1, PVOID Argument2, PHW_INITIALIZATION_DATA HwInitializationData);
// DeviceRequestComplete takes the SRB as its one further argument.
void StreamClassDeviceNotification(STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE NotificationType,
                                   PVOID HwDeviceExtension, ...);
// StreamRequestComplete takes the SRB as its one further argument.
void StreamClassStreamNotification(STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE NotificationType,
                                   PHW_STREAM_OBJECT StreamObject, ...);
void StreamClassQueryMasterClockSync(HANDLE MasterClockHandle, PHW_TIME_CONTEXT TimeContext);
}
