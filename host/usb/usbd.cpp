// The USBD library stand-in: descriptor parsing and the select-configuration request.
// Like the real library it trusts wTotalLength: callers check it against their block.
#include "host/wdk/usb.h"

// Walks descriptors from startPosition and returns the first of descriptorType, or of any type
// when it is -1. A zero bLength or a descriptor running past totalLength ends the walk with null
// instead of looping or overreading.
PUSB_COMMON_DESCRIPTOR USBD_ParseDescriptors(PVOID descriptorBuffer, ULONG totalLength, PVOID startPosition,
                                             LONG descriptorType) {
  PUCHAR at = static_cast<PUCHAR>(startPosition);
  PUCHAR end = static_cast<PUCHAR>(descriptorBuffer) + totalLength;
  // At least the two-byte common header must fit before bLength is read.
  while (at + sizeof(USB_COMMON_DESCRIPTOR) <= end) {
    auto* common = reinterpret_cast<PUSB_COMMON_DESCRIPTOR>(at);
    if (common->bLength == 0 || at + common->bLength > end) return nullptr;
    if (descriptorType == -1 || common->bDescriptorType == descriptorType) return common;
    at += common->bLength;
  }
  return nullptr;
}

// Each criterion set to -1 matches anything. The search resumes after every non-matching interface
// descriptor until one matches or the walk ends.
PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(PUSB_CONFIGURATION_DESCRIPTOR configuration,
                                                              PVOID startPosition, LONG interfaceNumber,
                                                              LONG alternateSetting, LONG interfaceClass,
                                                              LONG interfaceSubClass, LONG interfaceProtocol) {
  PUCHAR at = static_cast<PUCHAR>(startPosition);
  // The configuration descriptor itself is never a match.
  if (at == reinterpret_cast<PUCHAR>(configuration)) at += configuration->bLength;
  for (;;) {
    auto* found = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(
        USBD_ParseDescriptors(configuration, configuration->wTotalLength, at, USB_INTERFACE_DESCRIPTOR_TYPE));
    if (found == nullptr) return nullptr;
    // Descriptors too short to be interface descriptors are passed over even when their type
    // matches.
    if (found->bLength >= sizeof(USB_INTERFACE_DESCRIPTOR) &&
        (interfaceNumber == -1 || found->bInterfaceNumber == interfaceNumber) &&
        (alternateSetting == -1 || found->bAlternateSetting == alternateSetting) &&
        (interfaceClass == -1 || found->bInterfaceClass == interfaceClass) &&
        (interfaceSubClass == -1 || found->bInterfaceSubClass == interfaceSubClass) &&
        (interfaceProtocol == -1 || found->bInterfaceProtocol == interfaceProtocol)) {
      return found;
    }
    at = reinterpret_cast<PUCHAR>(found) + found->bLength;
  }
}

PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR configuration,
                                       PUSBD_INTERFACE_LIST_ENTRY interfaceList) {
  ULONG interfaces = 0;
  // The list ends at the first entry with a null InterfaceDescriptor.
  for (PUSBD_INTERFACE_LIST_ENTRY entry = interfaceList; entry->InterfaceDescriptor != nullptr; ++entry) interfaces++;
  // Room for at least one pipe per interface, as the size macro assumes.
  ULONG size = sizeof(struct _URB_SELECT_CONFIGURATION);
  for (PUSBD_INTERFACE_LIST_ENTRY entry = interfaceList; entry->InterfaceDescriptor != nullptr; ++entry) {
    const ULONG n = entry->InterfaceDescriptor->bNumEndpoints;
    // An interface with zero endpoints still gets room for one pipe.
    size += static_cast<ULONG>(GET_USBD_INTERFACE_SIZE(n ? n : 1));
  }
  size -= sizeof(USBD_INTERFACE_INFORMATION);
  if (interfaces == 0) size += sizeof(USBD_INTERFACE_INFORMATION);
  auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, size, 0x44425355 /* "USBD" */));
  if (urb == nullptr) return nullptr;
  RtlZeroMemory(urb, size);
  // The size is stored in a 16-bit header field.
  urb->UrbHeader.Length = static_cast<USHORT>(size);
  urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
  urb->UrbSelectConfiguration.ConfigurationDescriptor = configuration;
  PUCHAR at = reinterpret_cast<PUCHAR>(&urb->UrbSelectConfiguration.Interface);
  for (PUSBD_INTERFACE_LIST_ENTRY entry = interfaceList; entry->InterfaceDescriptor != nullptr; ++entry) {
    auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(at);
    const ULONG n = entry->InterfaceDescriptor->bNumEndpoints;
    // Length is the stride between blocks, the same one SelectConfiguration walks by.
    info->Length = static_cast<USHORT>(GET_USBD_INTERFACE_SIZE(n ? n : 1));
    info->InterfaceNumber = entry->InterfaceDescriptor->bInterfaceNumber;
    info->AlternateSetting = entry->InterfaceDescriptor->bAlternateSetting;
    info->NumberOfPipes = n;
    // Only the n real pipes get the default transfer size; the spare slot of an endpoint-less
    // interface stays zeroed.
    for (ULONG i = 0; i < n; ++i) info->Pipes[i].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
    // Each list entry points into the URB, so the caller can read the pipe handles there once the
    // selection completes.
    entry->Interface = info;
    at += info->Length;
  }
  return urb;
}
