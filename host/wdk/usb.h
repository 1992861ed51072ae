// Host stand-in for the USB driver interface: descriptors, URBs and the USBD helpers, with the
// x64 Windows layouts. The USB stack behind them lives in host/usb/.
#pragma once
#include "host/wdk/ntbase.h"
#include "host/wdk/io.h"

// ---- Descriptors (byte-packed as on the wire) ----
#define USB_DEVICE_DESCRIPTOR_TYPE        0x01
#define USB_CONFIGURATION_DESCRIPTOR_TYPE 0x02
#define USB_STRING_DESCRIPTOR_TYPE        0x03
#define USB_INTERFACE_DESCRIPTOR_TYPE     0x04
#define USB_ENDPOINT_DESCRIPTOR_TYPE      0x05

// Bit 7 of bEndpointAddress is the direction, so USB_ENDPOINT_DIRECTION_IN gives 0x80 for address
// 0x81 and 0 for 0x02; test the result as nonzero, not against 1.
#define USB_ENDPOINT_DIRECTION_MASK 0x80
#define USB_ENDPOINT_DIRECTION_IN(address) ((address) & USB_ENDPOINT_DIRECTION_MASK)
// The low two bits of an endpoint's bmAttributes give its transfer type: 0x02 & 0x03 is 2, bulk.
#define USB_ENDPOINT_TYPE_MASK        0x03
#define USB_ENDPOINT_TYPE_CONTROL     0x00
#define USB_ENDPOINT_TYPE_ISOCHRONOUS 0x01
#define USB_ENDPOINT_TYPE_BULK        0x02
#define USB_ENDPOINT_TYPE_INTERRUPT   0x03

#pragma pack(push, 1)
// Every descriptor starts with these two bytes, so a parser can step from one descriptor to the
// next by bLength and tell them apart by bDescriptorType.
typedef struct _USB_COMMON_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
} USB_COMMON_DESCRIPTOR, *PUSB_COMMON_DESCRIPTOR;

typedef struct _USB_DEVICE_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  USHORT bcdUSB;
  UCHAR bDeviceClass;
  UCHAR bDeviceSubClass;
  UCHAR bDeviceProtocol;
  UCHAR bMaxPacketSize0;
  USHORT idVendor;
  USHORT idProduct;
  USHORT bcdDevice;
  UCHAR iManufacturer;
  UCHAR iProduct;
  UCHAR iSerialNumber;
  UCHAR bNumConfigurations;
} USB_DEVICE_DESCRIPTOR, *PUSB_DEVICE_DESCRIPTOR;

typedef struct _USB_CONFIGURATION_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  // Byte length of the configuration descriptor together with all the interface and endpoint
  // descriptors that follow it.
  USHORT wTotalLength;
  UCHAR bNumInterfaces;
  UCHAR bConfigurationValue;
  UCHAR iConfiguration;
  UCHAR bmAttributes;
  UCHAR MaxPower;
} USB_CONFIGURATION_DESCRIPTOR, *PUSB_CONFIGURATION_DESCRIPTOR;

typedef struct _USB_INTERFACE_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  UCHAR bInterfaceNumber;
  UCHAR bAlternateSetting;
  UCHAR bNumEndpoints;
  UCHAR bInterfaceClass;
  UCHAR bInterfaceSubClass;
  UCHAR bInterfaceProtocol;
  UCHAR iInterface;
} USB_INTERFACE_DESCRIPTOR, *PUSB_INTERFACE_DESCRIPTOR;

typedef struct _USB_ENDPOINT_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  UCHAR bEndpointAddress;
  UCHAR bmAttributes;
  USHORT wMaxPacketSize;
  UCHAR bInterval;
} USB_ENDPOINT_DESCRIPTOR, *PUSB_ENDPOINT_DESCRIPTOR;
#pragma pack(pop)
// Packing decides two of these sizes: unpacked, the 16-bit wTotalLength would round the 9-byte
// configuration descriptor up to 10 and wMaxPacketSize the 7-byte endpoint descriptor up to 8.
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18 && sizeof(USB_CONFIGURATION_DESCRIPTOR) == 9 &&
                  sizeof(USB_INTERFACE_DESCRIPTOR) == 9 && sizeof(USB_ENDPOINT_DESCRIPTOR) == 7,
              "USB descriptor sizes");

// ---- USBD status codes ----
typedef LONG USBD_STATUS;
// Sign decides success or error, and pending is read from the top two bits being 01:
// USBD_STATUS_PENDING passes both SUCCESS and PENDING, while 0xC0000001 shifts to 3 and 0x80000200
// to 2, so both count only as errors.
#define USBD_SUCCESS(status) ((USBD_STATUS)(status) >= 0)
#define USBD_PENDING(status) ((ULONG)(status) >> 30 == 1)
#define USBD_ERROR(status) ((USBD_STATUS)(status) < 0)

#define USBD_STATUS_SUCCESS                 ((USBD_STATUS)0x00000000L)
#define USBD_STATUS_PENDING                 ((USBD_STATUS)0x40000000L)
// Codes whose top bits are 11 or 10 are both negative, so USBD_ERROR holds for each of them.
#define USBD_STATUS_CRC                     ((USBD_STATUS)0xC0000001L)
#define USBD_STATUS_BTSTUFF                 ((USBD_STATUS)0xC0000002L)
#define USBD_STATUS_STALL_PID               ((USBD_STATUS)0xC0000004L)
#define USBD_STATUS_DEV_NOT_RESPONDING      ((USBD_STATUS)0xC0000005L)
#define USBD_STATUS_DATA_OVERRUN            ((USBD_STATUS)0xC0000008L)
#define USBD_STATUS_BUFFER_OVERRUN          ((USBD_STATUS)0xC000000CL)
#define USBD_STATUS_NOT_ACCESSED            ((USBD_STATUS)0xC000000FL)
#define USBD_STATUS_ENDPOINT_HALTED         ((USBD_STATUS)0xC0000030L)
#define USBD_STATUS_INVALID_URB_FUNCTION    ((USBD_STATUS)0x80000200L)
#define USBD_STATUS_INVALID_PARAMETER       ((USBD_STATUS)0x80000300L)
#define USBD_STATUS_ERROR_BUSY              ((USBD_STATUS)0x80000400L)
#define USBD_STATUS_INVALID_PIPE_HANDLE     ((USBD_STATUS)0x80000600L)
#define USBD_STATUS_NO_BANDWIDTH            ((USBD_STATUS)0x80000700L)
#define USBD_STATUS_INTERNAL_HC_ERROR       ((USBD_STATUS)0x80000800L)
#define USBD_STATUS_ERROR_SHORT_TRANSFER    ((USBD_STATUS)0x80000900L)
#define USBD_STATUS_BAD_START_FRAME         ((USBD_STATUS)0xC0000A00L)
#define USBD_STATUS_ISOCH_REQUEST_FAILED    ((USBD_STATUS)0xC0000B00L)
#define USBD_STATUS_INSUFFICIENT_RESOURCES  ((USBD_STATUS)0xC0001000L)
#define USBD_STATUS_SET_CONFIG_FAILED       ((USBD_STATUS)0xC0002000L)
#define USBD_STATUS_DEVICE_GONE             ((USBD_STATUS)0xC0007000L)
#define USBD_STATUS_CANCELED                ((USBD_STATUS)0xC0010000L)

// ---- Pipes and interfaces ----
typedef PVOID USBD_PIPE_HANDLE;
typedef PVOID USBD_CONFIGURATION_HANDLE;
typedef PVOID USBD_INTERFACE_HANDLE;

// Values 0 to 3 match the USB_ENDPOINT_TYPE_ codes, so bmAttributes & USB_ENDPOINT_TYPE_MASK
// converts directly.
typedef enum _USBD_PIPE_TYPE {
  UsbdPipeTypeControl,
  UsbdPipeTypeIsochronous,
  UsbdPipeTypeBulk,
  UsbdPipeTypeInterrupt
} USBD_PIPE_TYPE;

// All 32 bits set, the largest value MaximumTransferSize can hold.
#define USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE 0xFFFFFFFF

typedef struct _USBD_PIPE_INFORMATION {
  USHORT MaximumPacketSize;
  UCHAR EndpointAddress;
  UCHAR Interval;
  USBD_PIPE_TYPE PipeType;
  USBD_PIPE_HANDLE PipeHandle;
  ULONG MaximumTransferSize;
  ULONG PipeFlags;
} USBD_PIPE_INFORMATION, *PUSBD_PIPE_INFORMATION;
// The USHORT and two UCHARs fill 0 to 4, PipeType ends at 8, the handle takes 8 to 16 and the two
// ULONGs close at 24.
static_assert(sizeof(USBD_PIPE_INFORMATION) == 24, "x64 USBD_PIPE_INFORMATION");

typedef struct _USBD_INTERFACE_INFORMATION {
  USHORT Length;
  UCHAR InterfaceNumber;
  UCHAR AlternateSetting;
  UCHAR Class;
  UCHAR SubClass;
  UCHAR Protocol;
  UCHAR Reserved;
  USBD_INTERFACE_HANDLE InterfaceHandle;
  ULONG NumberOfPipes;
  // One-entry trailing array, sized by NumberOfPipes.
  USBD_PIPE_INFORMATION Pipes[1];
} USBD_INTERFACE_INFORMATION, *PUSBD_INTERFACE_INFORMATION;
// Eight bytes of small fields, the handle at 8, NumberOfPipes at 16 padded to 24, and one 24-byte
// pipe entry from 24 to 48.
static_assert(sizeof(USBD_INTERFACE_INFORMATION) == 48, "x64 USBD_INTERFACE_INFORMATION");

// Adds one 24-byte pipe entry per endpoint beyond the embedded one: three endpoints give 48 + 2 *
// 24 = 96 bytes.
#define GET_USBD_INTERFACE_SIZE(numEndpoints) \
  (sizeof(USBD_INTERFACE_INFORMATION) + ((numEndpoints) - 1) * sizeof(USBD_PIPE_INFORMATION))

typedef struct _USBD_INTERFACE_LIST_ENTRY {
  PUSB_INTERFACE_DESCRIPTOR InterfaceDescriptor;
  PUSBD_INTERFACE_INFORMATION Interface;
} USBD_INTERFACE_LIST_ENTRY, *PUSBD_INTERFACE_LIST_ENTRY;

// ---- URBs ----
#define URB_FUNCTION_SELECT_CONFIGURATION             0x0000
#define URB_FUNCTION_SELECT_INTERFACE                 0x0001
#define URB_FUNCTION_ABORT_PIPE                       0x0002
#define URB_FUNCTION_CONTROL_TRANSFER                 0x0008
#define URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER       0x0009
#define URB_FUNCTION_ISOCH_TRANSFER                   0x000A
#define URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE       0x000B
#define URB_FUNCTION_VENDOR_DEVICE                    0x0017
#define URB_FUNCTION_VENDOR_INTERFACE                 0x0018
#define URB_FUNCTION_VENDOR_ENDPOINT                  0x0019
#define URB_FUNCTION_CLASS_DEVICE                     0x001A
#define URB_FUNCTION_CLASS_INTERFACE                  0x001B
#define URB_FUNCTION_CLASS_ENDPOINT                   0x001C
#define URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL  0x001E
// An alias with the same code 0x1E, not a separate function.
#define URB_FUNCTION_RESET_PIPE URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL

// Bit flags for TransferFlags: OUT is the absence of the IN bit, so an IN transfer that accepts a
// short packet uses 1 | 2 = 3.
#define USBD_TRANSFER_DIRECTION_OUT   0
#define USBD_TRANSFER_DIRECTION_IN    1
#define USBD_SHORT_TRANSFER_OK        2
#define USBD_START_ISO_TRANSFER_ASAP  4
#define USBD_DEFAULT_PIPE_TRANSFER    8

#define IOCTL_INTERNAL_USB_SUBMIT_URB CTL_CODE(FILE_DEVICE_USB, 0, METHOD_NEITHER, FILE_ANY_ACCESS)
// CTL_CODE packs device type, access, function and method; with function 0, access 0 and
// METHOD_NEITHER's code 3 in the low bits, the assert pins the result at 0x220003.
static_assert(IOCTL_INTERNAL_USB_SUBMIT_URB == 0x220003, "submit-URB control code");

struct _URB_HEADER {
  // Byte size of the whole request, such as the value GET_ISO_URB_SIZE gives for an isochronous
  // transfer.
  USHORT Length;
  // One of the URB_FUNCTION_ codes; it selects which member of the URB union the rest of the
  // request follows.
  USHORT Function;
  USBD_STATUS Status;
  PVOID UsbdDeviceHandle;
  ULONG UsbdFlags;
};

struct _URB_HCD_AREA {
  // Eight pointers, 64 bytes, which place every transfer's tail fields at offset 128.
  PVOID Reserved8[8];
};

struct _URB_SELECT_INTERFACE {
  struct _URB_HEADER Hdr;
  USBD_CONFIGURATION_HANDLE ConfigurationHandle;
  // Embedded interface record with one pipe; further pipes continue past the struct, as
  // GET_SELECT_INTERFACE_REQUEST_SIZE counts.
  USBD_INTERFACE_INFORMATION Interface;
};

struct _URB_SELECT_CONFIGURATION {
  struct _URB_HEADER Hdr;
  PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor;
  USBD_CONFIGURATION_HANDLE ConfigurationHandle;
  // First interface record; further interfaces and their pipes follow it in the same allocation,
  // as GET_SELECT_CONFIGURATION_REQUEST_SIZE counts.
  USBD_INTERFACE_INFORMATION Interface;
};

struct _URB_PIPE_REQUEST {
  struct _URB_HEADER Hdr;
  USBD_PIPE_HANDLE PipeHandle;
  ULONG Reserved;
};

struct _URB_CONTROL_TRANSFER {
  struct _URB_HEADER Hdr;
  USBD_PIPE_HANDLE PipeHandle;
  ULONG TransferFlags;
  ULONG TransferBufferLength;
  PVOID TransferBuffer;
  PMDL TransferBufferMDL;
  union _URB* UrbLink;
  struct _URB_HCD_AREA hca;
  // The eight-byte control setup packet, which ends the structure at 136.
  UCHAR SetupPacket[8];
};

struct _URB_BULK_OR_INTERRUPT_TRANSFER {
  struct _URB_HEADER Hdr;
  USBD_PIPE_HANDLE PipeHandle;
  ULONG TransferFlags;
  ULONG TransferBufferLength;
  PVOID TransferBuffer;
  PMDL TransferBufferMDL;
  union _URB* UrbLink;
  struct _URB_HCD_AREA hca;
};

// One record per packet: Offset locates the packet within TransferBuffer, Length is its size and
// Status its own result.
typedef struct _USBD_ISO_PACKET_DESCRIPTOR {
  ULONG Offset;
  ULONG Length;
  USBD_STATUS Status;
} USBD_ISO_PACKET_DESCRIPTOR, *PUSBD_ISO_PACKET_DESCRIPTOR;

struct _URB_ISOCH_TRANSFER {
  struct _URB_HEADER Hdr;
  USBD_PIPE_HANDLE PipeHandle;
  ULONG TransferFlags;
  ULONG TransferBufferLength;
  PVOID TransferBuffer;
  PMDL TransferBufferMDL;
  union _URB* UrbLink;
  struct _URB_HCD_AREA hca;
  ULONG StartFrame;
  // Counts IsoPacket entries, of which the struct embeds one.
  ULONG NumberOfPackets;
  ULONG ErrorCount;
  USBD_ISO_PACKET_DESCRIPTOR IsoPacket[1];
};

struct _URB_CONTROL_DESCRIPTOR_REQUEST {
  struct _URB_HEADER Hdr;
  PVOID Reserved;
  ULONG Reserved0;
  ULONG TransferBufferLength;
  PVOID TransferBuffer;
  PMDL TransferBufferMDL;
  union _URB* UrbLink;
  struct _URB_HCD_AREA hca;
  USHORT Reserved1;
  UCHAR Index;
  UCHAR DescriptorType;
  USHORT LanguageId;
  USHORT Reserved2;
};

struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST {
  struct _URB_HEADER Hdr;
  PVOID Reserved;
  ULONG TransferFlags;
  ULONG TransferBufferLength;
  PVOID TransferBuffer;
  PMDL TransferBufferMDL;
  union _URB* UrbLink;
  struct _URB_HCD_AREA hca;
  UCHAR RequestTypeReservedBits;
  UCHAR Request;
  USHORT Value;
  USHORT Index;
  USHORT Reserved1;
};

// Function in the shared header selects the member; the union is as large as its largest member,
// the 152-byte isochronous request.
typedef union _URB {
  struct _URB_HEADER UrbHeader;
  struct _URB_SELECT_INTERFACE UrbSelectInterface;
  struct _URB_SELECT_CONFIGURATION UrbSelectConfiguration;
  struct _URB_PIPE_REQUEST UrbPipeRequest;
  struct _URB_CONTROL_TRANSFER UrbControlTransfer;
  struct _URB_BULK_OR_INTERRUPT_TRANSFER UrbBulkOrInterruptTransfer;
  struct _URB_ISOCH_TRANSFER UrbIsochronousTransfer;
  struct _URB_CONTROL_DESCRIPTOR_REQUEST UrbControlDescriptorRequest;
  struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST UrbControlVendorClassRequest;
} URB, *PURB;

// Two USHORTs and the status fill 8 bytes, the device handle 8 to 16, and UsbdFlags at 16 is
// padded to 24.
static_assert(sizeof(struct _URB_HEADER) == 24, "x64 _URB_HEADER");
static_assert(sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER) == 128, "x64 bulk URB");
// The hca block ends at 128, the three ULONGs fill 128 to 140, and IsoPacket follows at 4-byte
// alignment; one 12-byte entry ends the struct at 152.
static_assert(sizeof(struct _URB_ISOCH_TRANSFER) == 152 && offsetof(struct _URB_ISOCH_TRANSFER, IsoPacket) == 140,
              "x64 isochronous URB");
// A 24-byte header and an 8-byte handle place Interface at 32, and its 48 bytes end the request at
// 80.
static_assert(sizeof(struct _URB_SELECT_INTERFACE) == 80, "x64 select-interface URB");
static_assert(sizeof(struct _URB_SELECT_CONFIGURATION) == 88, "x64 select-configuration URB");
// Both control requests end at 136: their tail USHORTs and UCHARs fill exactly 8 bytes after the
// 128-byte prefix.
static_assert(sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST) == 136, "x64 descriptor URB");
static_assert(sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST) == 136, "x64 vendor URB");
static_assert(sizeof(struct _URB_PIPE_REQUEST) == 40, "x64 pipe URB");

// Adds 12 bytes per packet to the 152-byte base: eight packets give 152 + 96 = 248.
#define GET_ISO_URB_SIZE(n) (sizeof(struct _URB_ISOCH_TRANSFER) + sizeof(USBD_ISO_PACKET_DESCRIPTOR) * (n))
#define GET_SELECT_INTERFACE_REQUEST_SIZE(totalPipes) \
  (sizeof(struct _URB_SELECT_INTERFACE) + ((totalPipes) - 1) * sizeof(USBD_PIPE_INFORMATION))
// Each interface record already embeds one pipe, so only pipes beyond one per interface are added:
// two interfaces with five pipes give 88 + 48 + 3 * 24 = 208.
#define GET_SELECT_CONFIGURATION_REQUEST_SIZE(totalInterfaces, totalPipes)                   \
  (sizeof(struct _URB_SELECT_CONFIGURATION) +                                                \
   ((totalInterfaces) - 1) * sizeof(USBD_INTERFACE_INFORMATION) +                            \
   ((totalPipes) - (totalInterfaces)) * sizeof(USBD_PIPE_INFORMATION))
// 56 is the 32 bytes before Interface plus the 24 bytes of Interface before Pipes, so three pipes
// give 128, matching 80 + 2 * 24.
static_assert(GET_SELECT_INTERFACE_REQUEST_SIZE(3) == 56 + 24 * 3, "select-interface size for three pipes");

// ---- USBD library ----
// Finds the interface descriptor that matches every argument that is not -1, searching from
// startPosition inside the configuration; null when there is none.
PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(PUSB_CONFIGURATION_DESCRIPTOR configuration,
                                                              PVOID startPosition, LONG interfaceNumber,
                                                              LONG alternateSetting, LONG interfaceClass,
                                                              LONG interfaceSubClass, LONG interfaceProtocol);
// Finds the next descriptor of the type (or any type for -1) from startPosition.
PUSB_COMMON_DESCRIPTOR USBD_ParseDescriptors(PVOID descriptorBuffer, ULONG totalLength, PVOID startPosition,
                                             LONG descriptorType);
// Builds a select-configuration URB (pool) for the listed interfaces; each entry's Interface is
// pointed into the URB. Null when the pool is exhausted.
PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR configuration,
                                       PUSBD_INTERFACE_LIST_ENTRY interfaceList);
