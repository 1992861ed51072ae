// Helpers shared by the USB stack stand-in's sources.
#pragma once
#include <stdint.h>

#include "host/wdk/io.h"
#include "host/wdk/usb.h"

namespace host::usb::detail {

// Maps a URB status to the NTSTATUS its IRP completes with; any status not listed becomes
// STATUS_SUCCESS or STATUS_UNSUCCESSFUL by USBD_SUCCESS.
inline NTSTATUS NtStatusFor(USBD_STATUS status) {
  switch (status) {
    case USBD_STATUS_SUCCESS: return STATUS_SUCCESS;
    case USBD_STATUS_CANCELED: return STATUS_CANCELLED;
    case USBD_STATUS_DEVICE_GONE: return STATUS_DEVICE_NOT_CONNECTED;
    case USBD_STATUS_INVALID_URB_FUNCTION:
    case USBD_STATUS_INVALID_PARAMETER:
    case USBD_STATUS_INVALID_PIPE_HANDLE: return STATUS_INVALID_PARAMETER;
    default: return USBD_SUCCESS(status) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
  }
}

inline URB* UrbOf(PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  // Yields null for any IRP that is not a URB submission, so callers can tell those apart.
  if (stack->MajorFunction != IRP_MJ_INTERNAL_DEVICE_CONTROL ||
      stack->Parameters.DeviceIoControl.IoControlCode != IOCTL_INTERNAL_USB_SUBMIT_URB) {
    return nullptr;
  }
  return static_cast<URB*>(stack->Parameters.Others.Argument1);
}

// The transfer buffer of a URB: the virtual address, else the MDL's system address.
inline uint8_t* TransferBuffer(PVOID buffer, PMDL mdl, ULONG length, bool* ok) {
  *ok = true;
  // A virtual address is used as given, without checking it against the length.
  if (buffer != nullptr) return static_cast<uint8_t*>(buffer);
  if (mdl != nullptr) {
    // A short MDL clears ok but its address is still returned.
    if (MmGetMdlByteCount(mdl) < length) *ok = false;
    return static_cast<uint8_t*>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
  }
  // With neither buffer nor MDL, only a zero length is accepted.
  if (length > 0) *ok = false;
  return nullptr;
}

inline USBD_PIPE_TYPE PipeTypeOf(uint8_t attributes) {
  switch (attributes & USB_ENDPOINT_TYPE_MASK) {
    case USB_ENDPOINT_TYPE_ISOCHRONOUS: return UsbdPipeTypeIsochronous;
    case USB_ENDPOINT_TYPE_BULK: return UsbdPipeTypeBulk;
    case USB_ENDPOINT_TYPE_INTERRUPT: return UsbdPipeTypeInterrupt;
    default: return UsbdPipeTypeControl;
  }
}

// wMaxPacketSize is little-endian at descriptor bytes 4 and 5; bits 11 and up are masked off, so
// 0x1400 gives 0x400 (1024).
inline uint16_t PacketSizeOf(const uint8_t* endpoint) { return (endpoint[4] | (endpoint[5] << 8)) & 0x7FF; }


}  // namespace host::usb::detail
