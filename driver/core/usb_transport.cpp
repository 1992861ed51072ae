// USB transport: synchronous URBs, descriptors and selection, vendor and pipe requests, and
// the asynchronous transfer submits.
#include "core/usb_transport.h"

namespace {

// Used only when the lower driver answers STATUS_PENDING; on expiry SubmitUrbSync cancels the IRP
// and still waits for it to come back.
constexpr LONGLONG kSyncTimeout = -20000000;  // 2 s, relative, in 100 ns units
constexpr ULONG kFirstConfigurationRead = 256;
constexpr ULONG kConfigurationTransferSize = 4096;
// MaximumTransferSize asked for each pipe of a selected alternate setting; where the pipe
// information carries it back, it bounds IsoPacketCount.
constexpr ULONG kAlternateSettingTransferSize = 0x6000;

template <typename T>
T* AllocateZeroed(SIZE_T size) {
  T* p = static_cast<T*>(AllocatePool(size));
  if (p != nullptr) RtlZeroMemory(p, size);
  return p;
}

// Fills the lower driver's stack location so it receives the URB as an internal USB submit
// request; the submit paths call it after IoReuseIrp so the reinitialised IRP carries the request.
void PrepareUrbStack(PIRP irp, PURB urb) {
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  next->Parameters.Others.Argument1 = urb;
}

// A request succeeds only when both the IRP status and the URB's own USBD status succeed; a
// completed IRP can still carry a failing URB status.
bool UrbSucceeded(NTSTATUS status, PURB urb) { return NT_SUCCESS(status) && USBD_SUCCESS(urb->UrbHeader.Status); }

}  // namespace

// ---- Synchronous submission ----

NTSTATUS UsbTransport::SyncRequestComplete(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
  // Registered for success, error and cancel, so the waiter wakes on every outcome;
  // STATUS_MORE_PROCESSING_REQUIRED stops further completion, so SubmitUrbSync can still read the
  // status and free the IRP.
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// The IRP is the caller's own: the completion routine runs on every outcome and keeps it, so
// it stays valid through a time-out and cancel until the request has come back, and is freed
// here in every case.
NTSTATUS UsbTransport::SubmitUrbSync(PURB urb) {
  if (lowerDevice_ == nullptr) return STATUS_UNSUCCESSFUL;
  // The event lives on this stack frame; each path that gets STATUS_PENDING waits for it before
  // returning.
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  PIRP irp = IoAllocateIrp(lowerDevice_->StackSize, FALSE);
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  PrepareUrbStack(irp, urb);
  IoSetCompletionRoutine(irp, SyncRequestComplete, &event, TRUE, TRUE, TRUE);

  // A status other than STATUS_PENDING is taken as final; only a pending request has its result
  // read from IoStatus after the wait.
  NTSTATUS status = IofCallDriver(lowerDevice_, irp);
  if (status == STATUS_PENDING) {
    LARGE_INTEGER timeout;
    timeout.QuadPart = kSyncTimeout;
    if (KeWaitForSingleObject(&event, Suspended, KernelMode, FALSE, &timeout) == STATUS_TIMEOUT) {
      // Cancelling only asks the lower driver to finish; the untimed wait that follows is needed
      // because freeing the IRP before its completion routine has run would leave the stack
      // holding a freed packet.
      IoCancelIrp(irp);
      KeWaitForSingleObject(&event, Suspended, KernelMode, FALSE, nullptr);
      IoFreeIrp(irp);
      return STATUS_IO_TIMEOUT;
    }
    status = irp->IoStatus.Status;
  }
  IoFreeIrp(irp);
  return status;
}

// ---- Descriptors ----

NTSTATUS UsbTransport::GetDescriptor(UCHAR type, UCHAR index, PVOID buffer, ULONG length, ULONG* returned) {
  const SIZE_T size = sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST);
  PURB urb = AllocateZeroed<URB>(size);
  if (urb == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  auto& r = urb->UrbControlDescriptorRequest;
  r.Hdr.Length = static_cast<USHORT>(size);
  r.Hdr.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
  r.TransferBuffer = buffer;
  r.TransferBufferLength = length;
  r.DescriptorType = type;
  r.Index = index;
  r.LanguageId = 0;
  // The stack writes the number of bytes received back into TransferBufferLength; it is reported
  // through returned, and 0 on failure.
  const NTSTATUS status = SubmitUrbSync(urb);
  *returned = NT_SUCCESS(status) ? r.TransferBufferLength : 0;
  FreePool(urb);
  return status;
}

NTSTATUS UsbTransport::ReadDeviceDescriptor() {
  ULONG returned = 0;
  NTSTATUS status = GetDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, 0, &deviceDescriptor_, sizeof(deviceDescriptor_),
                                  &returned);
  if (!NT_SUCCESS(status)) return status;
  // A short or malformed answer must not decide how many configurations are read.
  if (returned < sizeof(deviceDescriptor_) || deviceDescriptor_.bLength < sizeof(deviceDescriptor_) ||
      deviceDescriptor_.bDescriptorType != USB_DEVICE_DESCRIPTOR_TYPE) {
    // Zeroing leaves bNumConfigurations at 0, so a later ReadConfigurationDescriptors sees no
    // configurations from the bad answer.
    RtlZeroMemory(&deviceDescriptor_, sizeof(deviceDescriptor_));
    return STATUS_DEVICE_DATA_ERROR;
  }
  // The order matters: SelectConfiguration works on Configuration(), which reads the array this
  // call fills.
  status = ReadConfigurationDescriptors();
  if (!NT_SUCCESS(status)) return status;
  return SelectConfiguration();
}

// Reads one configuration whole: first 256 bytes, then again at wTotalLength when longer.
// The lengths the device reports are checked before they size anything.
NTSTATUS UsbTransport::ReadConfiguration(UCHAR index, PUSB_CONFIGURATION_DESCRIPTOR* result) {
  // E.g. wTotalLength 600: the 256-byte read returns 256 bytes, 256 < 600, so a 600-byte block is
  // read again and passes once 600 bytes come back; with wTotalLength 200 the first block is kept
  // and needs at least 200 bytes returned.
  ULONG size = kFirstConfigurationRead;
  auto* block = static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(AllocatePool(size));
  if (block == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  ULONG returned = 0;
  NTSTATUS status = GetDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, index, block, size, &returned);
  // wTotalLength is only looked at once enough bytes came back to hold the configuration header.
  if (NT_SUCCESS(status) && returned >= sizeof(USB_CONFIGURATION_DESCRIPTOR) && size < block->wTotalLength) {
    size = block->wTotalLength;
    FreePool(block);
    block = static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(AllocatePool(size));
    if (block == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    status = GetDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, index, block, size, &returned);
  }
  const bool whole = NT_SUCCESS(status) && returned >= sizeof(USB_CONFIGURATION_DESCRIPTOR) &&
                     block->bLength >= sizeof(USB_CONFIGURATION_DESCRIPTOR) &&
                     block->bDescriptorType == USB_CONFIGURATION_DESCRIPTOR_TYPE &&
                     block->wTotalLength >= sizeof(USB_CONFIGURATION_DESCRIPTOR) && returned >= block->wTotalLength &&
                     block->wTotalLength <= size;
  // Any failed read or malformed header yields STATUS_INSUFFICIENT_RESOURCES rather than a data
  // error, and *result is left untouched.
  if (!whole) {
    FreePool(block);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  *result = block;
  return STATUS_SUCCESS;
}

NTSTATUS UsbTransport::ReadConfigurationDescriptors() {
  const ULONG count = deviceDescriptor_.bNumConfigurations;
  if (configurations_ == nullptr) {
    // The pointer array is made once; a zero count still gets one zeroed slot, while
    // configurationCount_ stays 0 so the loop reads nothing.
    configurations_ =
        AllocateZeroed<PUSB_CONFIGURATION_DESCRIPTOR>((count ? count : 1) * sizeof(PUSB_CONFIGURATION_DESCRIPTOR));
    if (configurations_ == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    configurationCount_ = count;
  }
  for (ULONG i = 0; i < configurationCount_; ++i) {
    // Slots start null and a failed read leaves its slot null, so calling again retries only the
    // missing configurations; the count stays the one fixed when the array was made.
    if (configurations_[i] != nullptr) continue;  // kept from an earlier read
    if (!NT_SUCCESS(ReadConfiguration(static_cast<UCHAR>(i), &configurations_[i]))) {
      return STATUS_INSUFFICIENT_RESOURCES;
    }
  }
  return STATUS_SUCCESS;
}

PUSB_CONFIGURATION_DESCRIPTOR UsbTransport::Configuration() const {
  if (configurations_ == nullptr || configurationIndex_ >= configurationCount_) return nullptr;
  return configurations_[configurationIndex_];
}

ULONG UsbTransport::CountAlternateSettings(UCHAR interfaceNumber) const {
  PUSB_CONFIGURATION_DESCRIPTOR config = Configuration();
  if (config == nullptr) return 0;
  ULONG count = 0;
  // Counts settings 0, 1, 2 and on of the interface until one is missing, so a gap ends the count;
  // 256 covers every value of the one-byte setting number.
  while (count < 256 &&
         USBD_ParseConfigurationDescriptorEx(config, config, interfaceNumber, static_cast<LONG>(count), -1, -1, -1)) {
    count++;
  }
  return count;
}

NTSTATUS UsbTransport::CopyDeviceDescriptor(PUSB_DEVICE_DESCRIPTOR out) const {
  if (out == nullptr) return STATUS_UNSUCCESSFUL;
  RtlCopyMemory(out, &deviceDescriptor_, sizeof(deviceDescriptor_));
  return STATUS_SUCCESS;
}

// ---- Selection ----

NTSTATUS UsbTransport::SelectConfiguration() {
  PUSB_CONFIGURATION_DESCRIPTOR config = Configuration();
  if (config == nullptr) return STATUS_IO_DEVICE_ERROR;
  // bNumInterfaces sizes the list; the extra zeroed entry is the null terminator
  // USBD_CreateConfigurationRequestEx expects.
  const ULONG declared = config->bNumInterfaces;
  auto* list = AllocateZeroed<USBD_INTERFACE_LIST_ENTRY>((declared + 1) * sizeof(USBD_INTERFACE_LIST_ENTRY));
  if (list == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  ULONG found = 0;
  // Interfaces are looked up by number 0, 1 and on at alternate setting 0, stopping at the first
  // number not found, so found can be below declared.
  while (found < declared) {
    PUSB_INTERFACE_DESCRIPTOR d =
        USBD_ParseConfigurationDescriptorEx(config, config, static_cast<LONG>(found), 0, -1, -1, -1);
    if (d == nullptr) break;
    list[found++].InterfaceDescriptor = d;
  }
  if (found == 0) {
    FreePool(list);
    return STATUS_IO_DEVICE_ERROR;
  }
  // The builder points each list entry's Interface at interface information inside the URB; those
  // are edited below and copied out after the request, because the URB is freed at the end with
  // ExFreePool.
  PURB urb = USBD_CreateConfigurationRequestEx(config, list);
  if (urb == nullptr) {
    FreePool(list);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  for (ULONG i = 0; i < found; ++i) {
    PUSBD_INTERFACE_INFORMATION info = list[i].Interface;
    info->InterfaceNumber = static_cast<UCHAR>(i);
    info->AlternateSetting = 0;
    for (ULONG p = 0; p < info->NumberOfPipes; ++p) info->Pipes[p].MaximumTransferSize = kConfigurationTransferSize;
  }
  NTSTATUS status = SubmitUrbSync(urb);
  if (!UrbSucceeded(status, urb)) {
    status = STATUS_IO_DEVICE_ERROR;
  } else {
    configurationHandle_ = urb->UrbSelectConfiguration.ConfigurationHandle;
    auto* table = AllocateZeroed<UsbInterfaceEntry>(found * sizeof(UsbInterfaceEntry));
    status = table != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
    for (ULONG i = 0; NT_SUCCESS(status) && i < found; ++i) {
      PUSBD_INTERFACE_INFORMATION info = list[i].Interface;
      table[i].descriptor = list[i].InterfaceDescriptor;
      // Each interface information block is copied at its own Length, since the URB holding it is
      // freed below.
      table[i].info = static_cast<PUSBD_INTERFACE_INFORMATION>(AllocatePool(info->Length));
      if (table[i].info == nullptr) {
        status = STATUS_INSUFFICIENT_RESOURCES;
      } else {
        RtlCopyMemory(table[i].info, info, info->Length);
      }
    }
    if (!NT_SUCCESS(status)) {
      // On any allocation failure the new table is discarded and an empty one is swapped in, so
      // the previous table is released too and PipeHandle then fails.
      FreeTable(table, found);
      table = nullptr;
      found = 0;
    }
    ULONG oldCount = 0;
    // The swap happens under tableLock_, so PipeHandle never sees a half-built table; the old
    // table is freed after the lock is released.
    UsbInterfaceEntry* old = SwapInterfaceTable(table, found, &oldCount);
    FreeTable(old, oldCount);
  }
  ExFreePool(urb);
  FreePool(list);
  return status;
}

// The request is sized for the pipes of the setting being selected, which need not be those
// of the current one. A failed selection leaves the stored pipes as they were.
NTSTATUS UsbTransport::SelectAlternateSetting(UCHAR alternateSetting, ULONG interfaceIndex) {
  if (interfaces_ == nullptr || interfaceIndex >= interfaceCount_ || interfaces_[interfaceIndex].info == nullptr) {
    return STATUS_UNSUCCESSFUL;
  }
  PUSBD_INTERFACE_INFORMATION current = interfaces_[interfaceIndex].info;
  PUSB_CONFIGURATION_DESCRIPTOR config = Configuration();
  PUSB_INTERFACE_DESCRIPTOR target =
      config == nullptr ? nullptr
                        : USBD_ParseConfigurationDescriptorEx(config, config, current->InterfaceNumber,
                                                              alternateSetting, -1, -1, -1);
  if (target == nullptr) return STATUS_UNSUCCESSFUL;
  const ULONG pipes = target->bNumEndpoints;
  const ULONG infoSize = static_cast<ULONG>(GET_USBD_INTERFACE_SIZE(pipes ? pipes : 1));
  const ULONG size = static_cast<ULONG>(GET_SELECT_INTERFACE_REQUEST_SIZE(pipes ? pipes : 1));
  PURB urb = AllocateZeroed<URB>(size);
  if (urb == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  auto& r = urb->UrbSelectInterface;
  r.Hdr.Length = static_cast<USHORT>(size);
  r.Hdr.Function = URB_FUNCTION_SELECT_INTERFACE;
  r.ConfigurationHandle = configurationHandle_;
  // Only as many pipe entries as both settings have are copied from the current information; e.g.
  // going from 2 pipes to 3 copies 2, and the third stays zero as allocated.
  const ULONG kept = current->NumberOfPipes < pipes ? current->NumberOfPipes : pipes;
  RtlCopyMemory(&r.Interface, current, offsetof(USBD_INTERFACE_INFORMATION, Pipes) + kept * sizeof(USBD_PIPE_INFORMATION));
  r.Interface.Length = static_cast<USHORT>(infoSize);
  r.Interface.AlternateSetting = alternateSetting;
  r.Interface.NumberOfPipes = pipes;
  for (ULONG p = 0; p < pipes; ++p) r.Interface.Pipes[p].MaximumTransferSize = kAlternateSettingTransferSize;

  NTSTATUS status = SubmitUrbSync(urb);
  if (!UrbSucceeded(status, urb)) {
    status = STATUS_UNSUCCESSFUL;
  } else {
    auto* copy = static_cast<PUSBD_INTERFACE_INFORMATION>(AllocatePool(infoSize));
    if (copy == nullptr) {
      status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
      RtlCopyMemory(copy, &r.Interface, infoSize);
      KIRQL irql;
      KeAcquireSpinLock(&tableLock_, &irql);
      // Only the pointer swap is done under tableLock_; the old block is freed afterwards, once
      // PipeHandle can no longer reach it.
      interfaces_[interfaceIndex].info = copy;
      KeReleaseSpinLock(&tableLock_, irql);
      FreePool(current);
      status = STATUS_SUCCESS;
    }
  }
  FreePool(urb);
  return status;
}

// Hands out a copy of the pipe information taken under tableLock_, so callers such as completion
// routines get a consistent value while a selection swaps tables; no pointer into the table
// escapes.
NTSTATUS UsbTransport::PipeHandle(ULONG interfaceIndex, ULONG pipeIndex, PUSBD_PIPE_INFORMATION pipe) const {
  KIRQL irql;
  KeAcquireSpinLock(&tableLock_, &irql);
  NTSTATUS status = STATUS_SUCCESS;
  if (interfaces_ == nullptr) {
    status = STATUS_UNSUCCESSFUL;
  } else if (pipe == nullptr) {
    status = STATUS_INSUFFICIENT_RESOURCES;
  } else if (interfaceIndex >= interfaceCount_ || interfaces_[interfaceIndex].info == nullptr ||
             pipeIndex >= interfaces_[interfaceIndex].info->NumberOfPipes) {
    status = STATUS_INVALID_PARAMETER;
  } else {
    *pipe = interfaces_[interfaceIndex].info->Pipes[pipeIndex];
  }
  KeReleaseSpinLock(&tableLock_, irql);
  return status;
}

// ---- Control and pipe requests ----

NTSTATUS UsbTransport::VendorRequest(USHORT urbFunction, bool directionIn, UCHAR request, USHORT value,
                                     USHORT index, PVOID buffer, ULONG length) {
  const SIZE_T size = sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
  PURB urb = AllocateZeroed<URB>(size);
  if (urb == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  auto& r = urb->UrbControlVendorClassRequest;
  r.Hdr.Length = static_cast<USHORT>(size);
  r.Hdr.Function = urbFunction;
  r.TransferFlags = directionIn ? USBD_TRANSFER_DIRECTION_IN : 0;
  r.TransferBuffer = buffer;
  r.TransferBufferLength = length;
  r.RequestTypeReservedBits = 0;
  r.Request = request;
  r.Value = value;
  r.Index = index;
  const NTSTATUS status = SubmitUrbSync(urb);
  FreePool(urb);
  return status;
}

// abort cancels the requests pending on the pipe; otherwise the pipe is reset and its stall
// cleared, which RestartTransfers asks for before resubmitting.
NTSTATUS UsbTransport::PipeRequest(ULONG interfaceIndex, ULONG pipeIndex, bool abort) {
  USBD_PIPE_INFORMATION pipe;
  const NTSTATUS found = PipeHandle(interfaceIndex, pipeIndex, &pipe);
  if (!NT_SUCCESS(found)) return found;
  const SIZE_T size = sizeof(struct _URB_PIPE_REQUEST);
  PURB urb = AllocateZeroed<URB>(size);
  if (urb == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  urb->UrbPipeRequest.Hdr.Length = static_cast<USHORT>(size);
  urb->UrbPipeRequest.Hdr.Function =
      abort ? URB_FUNCTION_ABORT_PIPE : URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL;
  urb->UrbPipeRequest.PipeHandle = pipe.PipeHandle;
  const NTSTATUS status = SubmitUrbSync(urb);
  FreePool(urb);
  return status;
}

// ---- Asynchronous transfers ----

ULONG UsbTransport::IsoPacketCount(const USBD_PIPE_INFORMATION& pipe) {
  if (pipe.MaximumPacketSize == 0) return 0;
  // E.g. a MaximumTransferSize of 0x6000 and 1024-byte packets give 24 packets, capped by
  // kMaxIsoPackets; 24640 / 1024 also gives 24, so 24 packets of 1024 bytes fit the
  // kMaxIsoTransferBytes buffer.
  ULONG count = pipe.MaximumTransferSize / pipe.MaximumPacketSize;
  if (count > kMaxIsoPackets) count = kMaxIsoPackets;
  const ULONG fit = kMaxIsoTransferBytes / pipe.MaximumPacketSize;
  return count < fit ? count : fit;
}

NTSTATUS UsbTransport::SubmitBulkOrInterrupt(PIRP irp, PURB urb, const USBD_PIPE_INFORMATION* pipe,
                                             bool directionIn, PVOID buffer, PMDL mdl, ULONG length,
                                             PIO_COMPLETION_ROUTINE routine, PVOID context, bool* sent) {
  // sent stays false on every early return and turns true just before the call down, since from
  // then on the completion routine runs whatever IofCallDriver returns.
  if (sent != nullptr) *sent = false;
  if (irp == nullptr || urb == nullptr || pipe == nullptr || (buffer == nullptr && mdl == nullptr) ||
      routine == nullptr || context == nullptr || lowerDevice_ == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  // IoReuseIrp readies the IRP allocated once for this transfer for another submission; it must
  // not be submitted again before its completion routine has run.
  IoReuseIrp(irp, STATUS_SUCCESS);
  PrepareUrbStack(irp, urb);
  RtlZeroMemory(urb, sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER));
  auto& t = urb->UrbBulkOrInterruptTransfer;
  t.Hdr.Length = sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER);
  t.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
  t.PipeHandle = pipe->PipeHandle;
  // USBD_SHORT_TRANSFER_OK lets a read end with fewer bytes than length without counting as an
  // error.
  t.TransferFlags = USBD_SHORT_TRANSFER_OK | (directionIn ? USBD_TRANSFER_DIRECTION_IN : 0);
  t.TransferBufferLength = length;
  t.TransferBuffer = buffer;
  t.TransferBufferMDL = mdl;
  t.UrbLink = nullptr;
  IoSetCompletionRoutine(irp, routine, context, TRUE, TRUE, TRUE);
  if (sent != nullptr) *sent = true;
  return IofCallDriver(lowerDevice_, irp);
}

NTSTATUS UsbTransport::SubmitIsochronous(PIRP irp, PURB urb, const USBD_PIPE_INFORMATION* pipe, bool directionIn,
                                         PVOID buffer, PMDL mdl, PIO_COMPLETION_ROUTINE routine, PVOID context,
                                         bool* sent) {
  if (sent != nullptr) *sent = false;
  if (irp == nullptr || urb == nullptr || pipe == nullptr || (buffer == nullptr && mdl == nullptr) ||
      routine == nullptr || context == nullptr || lowerDevice_ == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  const ULONG count = IsoPacketCount(*pipe);
  if (count == 0) return STATUS_INVALID_PARAMETER;
  IoReuseIrp(irp, STATUS_SUCCESS);
  PrepareUrbStack(irp, urb);
  // The URB is cleared and described at the size for count packets, so the caller's URB must hold
  // that many packet descriptors.
  const ULONG size = static_cast<ULONG>(GET_ISO_URB_SIZE(count));
  RtlZeroMemory(urb, size);
  auto& t = urb->UrbIsochronousTransfer;
  t.Hdr.Length = static_cast<USHORT>(size);
  t.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
  t.PipeHandle = pipe->PipeHandle;
  t.TransferFlags =
      USBD_START_ISO_TRANSFER_ASAP | USBD_SHORT_TRANSFER_OK | (directionIn ? USBD_TRANSFER_DIRECTION_IN : 0);
  // The buffer is asked for in whole packets laid end to end, e.g. 24 × 1024 = 24576 bytes at
  // offsets 0, 1024 and on; the fit bound in IsoPacketCount keeps this within
  // kMaxIsoTransferBytes.
  t.TransferBufferLength = count * pipe->MaximumPacketSize;
  t.TransferBuffer = buffer;
  t.TransferBufferMDL = mdl;
  t.StartFrame = 0;
  t.NumberOfPackets = count;
  for (ULONG i = 0; i < count; ++i) t.IsoPacket[i].Offset = i * pipe->MaximumPacketSize;
  IoSetCompletionRoutine(irp, routine, context, TRUE, TRUE, TRUE);
  if (sent != nullptr) *sent = true;
  return IofCallDriver(lowerDevice_, irp);
}

// ---- Release ----

UsbInterfaceEntry* UsbTransport::SwapInterfaceTable(UsbInterfaceEntry* table, ULONG count, ULONG* oldCount) {
  KIRQL irql;
  KeAcquireSpinLock(&tableLock_, &irql);
  UsbInterfaceEntry* old = interfaces_;
  *oldCount = interfaceCount_;
  interfaces_ = table;
  interfaceCount_ = count;
  KeReleaseSpinLock(&tableLock_, irql);
  return old;
}

void UsbTransport::FreeTable(UsbInterfaceEntry* table, ULONG count) {
  if (table == nullptr) return;
  for (ULONG i = 0; i < count; ++i) FreePool(table[i].info);
  FreePool(table);
}

void UsbTransport::FreeInterfaceTable() {
  ULONG count = 0;
  // Swapping in an empty table first means PipeHandle fails instead of reaching freed entries.
  UsbInterfaceEntry* old = SwapInterfaceTable(nullptr, 0, &count);
  FreeTable(old, count);
}

void UsbTransport::FreeDescriptors() {
  if (configurations_ != nullptr) {
    for (ULONG i = 0; i < configurationCount_; ++i) FreePool(configurations_[i]);
    FreePool(configurations_);
    configurations_ = nullptr;
    configurationCount_ = 0;
  }
  FreeInterfaceTable();
}

void UsbTransport::Reset() {
  // After this, SubmitUrbSync and both submit paths fail until a lower device is set again, and
  // the zeroed descriptor reports no configurations.
  FreeDescriptors();
  lowerDevice_ = nullptr;
  RtlZeroMemory(&deviceDescriptor_, sizeof(deviceDescriptor_));
  configurationIndex_ = 0;
  configurationHandle_ = nullptr;
}
