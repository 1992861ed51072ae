// USB transport: the driver's only path to the USB driver stack. Descriptors, configuration
// and alternate-setting selection, vendor control requests, pipe abort and reset (all
// synchronous, at most 2 s each), and the asynchronous bulk, interrupt and isochronous reads
// on IRPs their owners allocate once and reuse. Holds the device's USB state.
#pragma once
#include "os/os.h"

// One entry of the interface table.
struct UsbInterfaceEntry {
  PUSB_INTERFACE_DESCRIPTOR descriptor;  // alternate setting 0, inside the configuration block
  PUSBD_INTERFACE_INFORMATION info;      // pool copy of the last selection's answer
};

class UsbTransport {
 public:
  // Longest isochronous transfer: 24 packets, and no more bytes than the video transfer's
  // buffer holds (24 packets of every size up to 1026 bytes).
  static constexpr ULONG kMaxIsoPackets = 24;
  static constexpr ULONG kMaxIsoTransferBytes = 24640;
  static constexpr ULONG kIsoUrbBytes = GET_ISO_URB_SIZE(kMaxIsoPackets);

  void SetLowerDevice(PDEVICE_OBJECT device) { lowerDevice_ = device; }
  PDEVICE_OBJECT LowerDevice() const { return lowerDevice_; }

  // Sends the URB down and waits for it, at most 2 s; PASSIVE_LEVEL only.
  NTSTATUS SubmitUrbSync(PURB urb);
  // Completion routine of a synchronous request: signals the waiter and keeps the IRP.
  static NTSTATUS SyncRequestComplete(PDEVICE_OBJECT device, PIRP irp, PVOID context);

  // Device descriptor, then every configuration descriptor, then the configuration.
  NTSTATUS ReadDeviceDescriptor();
  NTSTATUS ReadConfigurationDescriptors();
  NTSTATUS SelectConfiguration();
  NTSTATUS SelectAlternateSetting(UCHAR alternateSetting, ULONG interfaceIndex);
  // Alternate settings 0, 1, 2... of the interface up to the first missing one.
  ULONG CountAlternateSettings(UCHAR interfaceNumber) const;
  NTSTATUS PipeHandle(ULONG interfaceIndex, ULONG pipeIndex, PUSBD_PIPE_INFORMATION pipe) const;

  // A vendor or class control request; direction in reads into the buffer.
  NTSTATUS VendorRequest(USHORT urbFunction, bool directionIn, UCHAR request, USHORT value, USHORT index,
                         PVOID buffer, ULONG length);
  // Aborts the pipe's transfers (abort true) or resets the pipe and clears a stall.
  NTSTATUS PipeRequest(ULONG interfaceIndex, ULONG pipeIndex, bool abort);

  // Asynchronous reads; also callable at DISPATCH_LEVEL from completion routines. The IRP is
  // reused (IoReuseIrp) and the URB rebuilt; the routine runs on success, error and cancel.
  // The result is IofCallDriver's (normally STATUS_PENDING), or STATUS_INVALID_PARAMETER.
  // `sent` (optional) tells whether IofCallDriver was called: from then on the completion
  // routine runs exactly once, possibly before the call returns and also when the call
  // returns an error, so only a request that was not sent is the caller's to account for.
  NTSTATUS SubmitBulkOrInterrupt(PIRP irp, PURB urb, const USBD_PIPE_INFORMATION* pipe, bool directionIn,
                                 PVOID buffer, PMDL mdl, ULONG length, PIO_COMPLETION_ROUTINE routine,
                                 PVOID context, bool* sent = nullptr);
  // The URB needs kIsoUrbBytes and the buffer kMaxIsoTransferBytes.
  NTSTATUS SubmitIsochronous(PIRP irp, PURB urb, const USBD_PIPE_INFORMATION* pipe, bool directionIn,
                             PVOID buffer, PMDL mdl, PIO_COMPLETION_ROUTINE routine, PVOID context,
                             bool* sent = nullptr);
  // Packets of an isochronous transfer on the pipe: MaximumTransferSize / MaximumPacketSize,
  // at most 24 and at most kMaxIsoTransferBytes in all; 0 when the pipe has no packet size.
  static ULONG IsoPacketCount(const USBD_PIPE_INFORMATION& pipe);

  NTSTATUS CopyDeviceDescriptor(PUSB_DEVICE_DESCRIPTOR out) const;
  const USB_DEVICE_DESCRIPTOR& DeviceDescriptor() const { return deviceDescriptor_; }
  PUSB_CONFIGURATION_DESCRIPTOR Configuration() const;
  ULONG InterfaceCount() const { return interfaceCount_; }
  USBD_CONFIGURATION_HANDLE ConfigurationHandle() const { return configurationHandle_; }

  // Frees the configuration blocks and the interface table.
  void FreeDescriptors();
  // Frees what is held and clears the USB state to that of a fresh device object.
  void Reset();

 private:
  void FreeInterfaceTable();
  // Publishes a new table (null for none) and returns the old one with its count.
  UsbInterfaceEntry* SwapInterfaceTable(UsbInterfaceEntry* table, ULONG count, ULONG* oldCount);
  static void FreeTable(UsbInterfaceEntry* table, ULONG count);
  NTSTATUS ReadConfiguration(UCHAR index, PUSB_CONFIGURATION_DESCRIPTOR* block);
  NTSTATUS GetDescriptor(UCHAR type, UCHAR index, PVOID buffer, ULONG length, ULONG* returned);

  PDEVICE_OBJECT lowerDevice_ = nullptr;
  USB_DEVICE_DESCRIPTOR deviceDescriptor_ = {};
  PUSB_CONFIGURATION_DESCRIPTOR* configurations_ = nullptr;  // bNumConfigurations entries
  ULONG configurationCount_ = 0;
  ULONG configurationIndex_ = 0;
  ULONG interfaceCount_ = 0;
  USBD_CONFIGURATION_HANDLE configurationHandle_ = nullptr;
  // Replaced on the worker thread while completion routines may read pipes from it at
  // DISPATCH_LEVEL: readers copy under the lock, the replacement is published under it and
  // the old table freed after.
  mutable KSPIN_LOCK tableLock_ = 0;
  UsbInterfaceEntry* interfaces_ = nullptr;
};
