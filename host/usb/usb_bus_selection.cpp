// The USB stack stand-in's control transfers and configuration and interface selection.
#include <cstring>

#include "host/usb/config_view.h"
#include "host/usb/usb_bus_device.h"
#include "host/usb/usb_bus_internal.h"

namespace host::usb {

using namespace detail;

// ---- Control transfers ----

void UsbBusDevice::ControlRequest(PIRP irp, URB* urb) {
  // The packet starts zeroed; each branch below fills the first four fields, and wLength is set
  // later from the transfer buffer length, not from the URB.
  SetupPacket setup{};
  PVOID buffer;
  PMDL mdl;
  ULONG* length;
  const USHORT function = urb->UrbHeader.Function;
  // A descriptor read becomes a standard IN request to the device: the descriptor type goes in the
  // high byte of wValue and the index in the low byte, so type 2 and index 0 give wValue 0x0200.
  if (function == URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE) {
    auto& r = urb->UrbControlDescriptorRequest;
    // Each branch first checks that the header length covers its whole request structure, so no
    // field is read past the URB the caller sized.
    if (r.Hdr.Length < sizeof(r)) return Reject(irp, USBD_STATUS_INVALID_PARAMETER);
    setup = {0x80, kRequestGetDescriptor, static_cast<uint16_t>((r.DescriptorType << 8) | r.Index), r.LanguageId, 0};
    buffer = r.TransferBuffer;
    mdl = r.TransferBufferMDL;
    length = &r.TransferBufferLength;
  } else if (function == URB_FUNCTION_CONTROL_TRANSFER) {
    auto& r = urb->UrbControlTransfer;
    if (r.Hdr.Length < sizeof(r)) return Reject(irp, USBD_STATUS_INVALID_PARAMETER);
    // The raw setup bytes are little-endian: bytes 2 and 3 form wValue and bytes 4 and 5 form
    // wIndex. The packet's own wLength bytes are ignored in favour of TransferBufferLength.
    setup = {r.SetupPacket[0], r.SetupPacket[1], static_cast<uint16_t>(r.SetupPacket[2] | (r.SetupPacket[3] << 8)),
             static_cast<uint16_t>(r.SetupPacket[4] | (r.SetupPacket[5] << 8)), 0};
    // The direction bit of bmRequestType must agree with the URB's transfer flags; a mismatch is
    // rejected before the device sees anything.
    if (((setup.bmRequestType & 0x80) != 0) != ((r.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0)) {
      return Reject(irp, USBD_STATUS_INVALID_PARAMETER);
    }
    buffer = r.TransferBuffer;
    mdl = r.TransferBufferMDL;
    length = &r.TransferBufferLength;
  } else {
    // Every function not matched above is read as a vendor or class request, and the default case
    // makes any other code a class request to an endpoint.
    auto& r = urb->UrbControlVendorClassRequest;
    if (r.Hdr.Length < sizeof(r)) return Reject(irp, USBD_STATUS_INVALID_PARAMETER);
    // Vendor sets bit 6 (0x40), class sets bit 5 (0x20), and the recipient goes in the low bits.
    // For example, CLASS_INTERFACE with an IN flag gives 0x80 | 0x20 | 0x01 = 0xA1.
    uint8_t type = 0x40, recipient = 0;
    switch (function) {
      case URB_FUNCTION_VENDOR_DEVICE: break;
      case URB_FUNCTION_VENDOR_INTERFACE: recipient = 1; break;
      case URB_FUNCTION_VENDOR_ENDPOINT: recipient = 2; break;
      case URB_FUNCTION_CLASS_DEVICE: type = 0x20; break;
      case URB_FUNCTION_CLASS_INTERFACE: type = 0x20; recipient = 1; break;
      default: type = 0x20; recipient = 2; break;
    }
    const uint8_t direction = (r.TransferFlags & USBD_TRANSFER_DIRECTION_IN) ? 0x80 : 0x00;
    setup = {static_cast<uint8_t>(direction | type | recipient | r.RequestTypeReservedBits), r.Request, r.Value,
             r.Index, 0};
    buffer = r.TransferBuffer;
    mdl = r.TransferBufferMDL;
    length = &r.TransferBufferLength;
  }
  // wLength is 16 bits wide, so longer buffers are rejected here instead of being cut short by the
  // cast below.
  if (*length > 0xFFFF) return Reject(irp, USBD_STATUS_INVALID_PARAMETER);
  bool ok;
  uint8_t* data = TransferBuffer(buffer, mdl, *length, &ok);
  // When TransferBuffer reports failure through ok, the request is rejected and the device is not
  // called.
  if (!ok) return Reject(irp, USBD_STATUS_INVALID_PARAMETER);
  setup.wLength = static_cast<uint16_t>(*length);

  // The device works on a copy, so a device model can never write past the driver's buffer.
  std::vector<uint8_t> stage(setup.wLength);
  // Only OUT data is copied into the stage; an IN stage reaches the model zero-filled.
  if (!setup.DirectionIn() && setup.wLength) memcpy(stage.data(), data, setup.wLength);
  const ControlAnswer answer = model_.Control(setup, stage.data());
  switch (answer.kind) {
    // With no answer, the IRP is parked and armed under lock_. It stays pending here instead of
    // completing.
    case ControlAnswer::kNoAnswer: {
      std::lock_guard<std::mutex> guard(lock_);
      parked_.push_back(irp);
      ArmLocked(irp);
      return;
    }
    case ControlAnswer::kDone: {
      // The model's claimed length is clamped to wLength, so an answer of 100 bytes to an 18-byte
      // request copies 18 bytes.
      const uint32_t moved = answer.length < setup.wLength ? answer.length : setup.wLength;
      if (setup.DirectionIn() && moved) memcpy(data, stage.data(), moved);
      *length = setup.DirectionIn() ? moved : setup.wLength;
      return Complete(irp, USBD_STATUS_SUCCESS);
    }
    default:
      *length = 0;
      // Stall and error answers complete with their own status, and a failing answer that carries
      // a success status falls back to STALL_PID.
      return Complete(irp, answer.status != USBD_STATUS_SUCCESS ? answer.status : USBD_STATUS_STALL_PID);
  }
}

// Sends a standard request with no data stage. It returns true only on kDone and leaves the IRP to
// the caller. On false the IRP has already been parked or completed, so the caller must return
// without touching it.
bool UsbBusDevice::SendSelection(PIRP irp, const SetupPacket& setup) {
  const ControlAnswer answer = model_.Control(setup, nullptr);
  if (answer.kind == ControlAnswer::kDone) return true;
  if (answer.kind == ControlAnswer::kNoAnswer) {
    std::lock_guard<std::mutex> guard(lock_);
    parked_.push_back(irp);
    ArmLocked(irp);
    return false;
  }
  Complete(irp, answer.kind == ControlAnswer::kStall ? USBD_STATUS_STALL_PID : answer.status);
  return false;
}

// ---- Configuration and interface selection ----

uintptr_t UsbBusDevice::NewHandle() {
  // Handles come from one counter in steps of 0x10, shared with the pipe handles FillPipes makes,
  // so interface, pipe and configuration handles get distinct values from the same sequence.
  std::lock_guard<std::mutex> guard(lock_);
  nextHandle_ += 0x10;
  return nextHandle_;
}

// Callers must already have checked that interfaceDescriptor lies inside config and that info has
// room for every endpoint it has.
void UsbBusDevice::FillPipes(const std::vector<uint8_t>& config, const uint8_t* interfaceDescriptor,
                             PUSBD_INTERFACE_INFORMATION info) {
  const auto endpoints = EndpointsOf(config, interfaceDescriptor);
  // Bytes 5 to 7 of a standard interface descriptor are its class, subclass and protocol.
  info->Class = interfaceDescriptor[5];
  info->SubClass = interfaceDescriptor[6];
  info->Protocol = interfaceDescriptor[7];
  info->NumberOfPipes = static_cast<ULONG>(endpoints.size());
  const uintptr_t interfaceHandle = NewHandle();
  info->InterfaceHandle = reinterpret_cast<USBD_INTERFACE_HANDLE>(interfaceHandle);
  // Pipes of the same interface number from an earlier selection are collected under lock_,
  // cancelled with the lock released, and only then erased, so the new setting replaces them.
  std::vector<uintptr_t> old;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& entry : pipes_) {
      if (entry.second.interfaceNumber == info->InterfaceNumber) old.push_back(entry.first);
    }
  }
  CancelPipes(old);
  std::lock_guard<std::mutex> guard(lock_);
  for (uintptr_t handle : old) pipes_.erase(handle);
  for (size_t i = 0; i < endpoints.size(); ++i) {
    const uint8_t* ep = endpoints[i];
    USBD_PIPE_INFORMATION& pipe = info->Pipes[i];
    pipe.MaximumPacketSize = PacketSizeOf(ep);
    // In an endpoint descriptor, byte 2 is the address, byte 3 the attributes and byte 6 the
    // interval.
    pipe.EndpointAddress = ep[2];
    pipe.Interval = ep[6];
    pipe.PipeType = PipeTypeOf(ep[3]);
    // The counter is advanced inline because lock_ is already held here; calling NewHandle would
    // lock the non-recursive mutex a second time.
    nextHandle_ += 0x10;
    pipe.PipeHandle = reinterpret_cast<USBD_PIPE_HANDLE>(nextHandle_);
    // Each pipe records its interface number, which is how the next selection of this interface
    // finds it to close. MaximumTransferSize is taken from the caller's block as given.
    pipes_[nextHandle_] = Pipe{info->InterfaceNumber, ep[2], pipe.PipeType, pipe.MaximumPacketSize,
                               pipe.MaximumTransferSize, false, {}};
  }
  interfaceHandles_[info->InterfaceNumber] = interfaceHandle;
  alternateSettings_[info->InterfaceNumber] = info->AlternateSetting;
}

// Handles are snapshotted under lock_ and cancelled outside it. All selection state is then
// cleared, and a zero configurationHandle_ makes SelectInterface refuse until the next
// configuration.
void UsbBusDevice::CloseAllPipes() {
  std::vector<uintptr_t> all;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& entry : pipes_) all.push_back(entry.first);
  }
  CancelPipes(all);
  std::lock_guard<std::mutex> guard(lock_);
  pipes_.clear();
  configurationHandle_ = 0;
  interfaceHandles_.clear();
  alternateSettings_.clear();
}

void UsbBusDevice::SelectConfiguration(PIRP irp, URB* urb) {
  auto& r = urb->UrbSelectConfiguration;
  const size_t interfacesAt = offsetof(struct _URB_SELECT_CONFIGURATION, Interface);
  // The header must reach at least the start of the interface blocks.
  if (r.Hdr.Length < interfacesAt) return Reject(irp, USBD_STATUS_INVALID_PARAMETER);
  // A null descriptor unconfigures the device: SET_CONFIGURATION with value 0, then every pipe is
  // closed.
  if (r.ConfigurationDescriptor == nullptr) {
    if (!SendSelection(irp, {0x00, kRequestSetConfiguration, 0, 0, 0})) return;
    CloseAllPipes();
    Complete(irp, USBD_STATUS_SUCCESS);
    return;
  }
  const auto* descriptor = r.ConfigurationDescriptor;
  if (descriptor->bLength < sizeof(USB_CONFIGURATION_DESCRIPTOR) ||
      descriptor->bDescriptorType != USB_CONFIGURATION_DESCRIPTOR_TYPE ||
      descriptor->wTotalLength < sizeof(USB_CONFIGURATION_DESCRIPTOR)) {
    return Reject(irp, USBD_STATUS_INVALID_PARAMETER);
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(descriptor);
  // The configuration is copied, so later parsing and SelectInterface work on a private copy.
  std::vector<uint8_t> config(bytes, bytes + descriptor->wTotalLength);

  // Every interface information block must name an interface of the configuration and have
  // room for its pipes, inside the URB.
  std::vector<std::pair<PUSBD_INTERFACE_INFORMATION, const uint8_t*>> plan;
  // Interface blocks lie back to back after the fixed part, and each block advances the offset by
  // its own Length field. Each block's header and pipe array must fit inside Hdr.Length.
  size_t offset = interfacesAt;
  for (UCHAR i = 0; i < descriptor->bNumInterfaces; ++i) {
    if (offset + offsetof(USBD_INTERFACE_INFORMATION, Pipes) > r.Hdr.Length) {
      return Reject(irp, USBD_STATUS_INVALID_PARAMETER);
    }
    auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(reinterpret_cast<uint8_t*>(urb) + offset);
    const uint8_t* found = FindInterface(config, info->InterfaceNumber, info->AlternateSetting);
    if (found == nullptr) return Reject(irp, USBD_STATUS_INVALID_PARAMETER);
    // Room is counted from the descriptor's endpoints. An interface with 2 endpoints needs
    // offsetof(Pipes) plus 2 pipe entries.
    const size_t need = offsetof(USBD_INTERFACE_INFORMATION, Pipes) +
                        EndpointsOf(config, found).size() * sizeof(USBD_PIPE_INFORMATION);
    if (info->Length < need || offset + need > r.Hdr.Length) return Reject(irp, USBD_STATUS_INVALID_PARAMETER);
    plan.emplace_back(info, found);
    offset += info->Length;
  }
  // The device is told only after every block has validated, so a bad URB changes neither the
  // device nor the stack's state.
  if (!SendSelection(irp, {0x00, kRequestSetConfiguration, descriptor->bConfigurationValue, 0, 0})) return;

  // Old pipes are closed before the new ones are filled, and configuration_ is stored before
  // FillPipes runs.
  CloseAllPipes();
  {
    std::lock_guard<std::mutex> guard(lock_);
    configuration_ = config;
  }
  for (auto& [info, found] : plan) FillPipes(config, found, info);
  // The configuration handle is made last and stored under lock_; SelectInterface accepts only
  // this exact value.
  const uintptr_t handle = NewHandle();
  {
    std::lock_guard<std::mutex> guard(lock_);
    configurationHandle_ = handle;
  }
  r.ConfigurationHandle = reinterpret_cast<USBD_CONFIGURATION_HANDLE>(handle);
  Complete(irp, USBD_STATUS_SUCCESS);
}

void UsbBusDevice::SelectInterface(PIRP irp, URB* urb) {
  auto& r = urb->UrbSelectInterface;
  const size_t interfaceAt = offsetof(struct _URB_SELECT_INTERFACE, Interface);
  // The header must cover the interface block up to its pipe array before any field of it is read.
  if (r.Hdr.Length < interfaceAt + offsetof(USBD_INTERFACE_INFORMATION, Pipes)) {
    return Reject(irp, USBD_STATUS_INVALID_PARAMETER);
  }
  std::vector<uint8_t> config;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The configuration is copied under lock_, so the rest of the method runs without holding the
    // lock.
    if (configurationHandle_ == 0 || reinterpret_cast<uintptr_t>(r.ConfigurationHandle) != configurationHandle_) {
      rejected_++;
      config.clear();
    } else {
      config = configuration_;
    }
  }
  if (config.empty()) return Complete(irp, USBD_STATUS_INVALID_PARAMETER);
  PUSBD_INTERFACE_INFORMATION info = &r.Interface;
  const uint8_t* found = FindInterface(config, info->InterfaceNumber, info->AlternateSetting);
  if (found == nullptr) return Reject(irp, USBD_STATUS_INVALID_PARAMETER);
  const size_t need =
      offsetof(USBD_INTERFACE_INFORMATION, Pipes) + EndpointsOf(config, found).size() * sizeof(USBD_PIPE_INFORMATION);
  if (info->Length < need || r.Hdr.Length < interfaceAt + need) return Reject(irp, USBD_STATUS_INVALID_PARAMETER);
  // SET_INTERFACE is addressed to an interface (0x01), with the alternate setting in wValue and
  // the interface number in wIndex.
  if (!SendSelection(irp, {0x01, kRequestSetInterface, info->AlternateSetting, info->InterfaceNumber, 0})) return;
  // FillPipes closes this interface's earlier pipes and installs the new setting's pipes.
  FillPipes(config, found, info);
  Complete(irp, USBD_STATUS_SUCCESS);
}

}  // namespace host::usb
