// Device start: USB configuration, bridge kind, registry paths, sensor identification and the
// transfers; instance registration in the software key.
#include "core/camera_device.h"
#include "core/wide_text.h"

namespace {

// The hardware-id property is read into a buffer of this many bytes (256 WCHARs); a longer list
// fails the read, and the device is then never treated as odd.
constexpr ULONG kHardwareIdBytes = 512;
constexpr ULONG kDriverKeyBytes = 256;
constexpr ULONG kMinimumHardwareIdBytes = 10;  // a shorter list is never odd
constexpr USHORT kChipIdRegister = 0x00;
constexpr USHORT kPowerSavingRegister = 0xF1;
constexpr UCHAR kChipId11 = 0x11;
constexpr UCHAR kChipId12 = 0x12;

// Chip-id 0x12 devices of kind 5 carry one of these in their first hardware id.
const PCWSTR kKind5HardwareIds[] = {
    L"USB\\VID_5E3A&PID_3D81", L"USB\\VID_5E3A&PID_3D84", L"USB\\VID_5E3A&PID_3D8C",
    L"USB\\VID_5E3A&PID_3D8D", L"USB\\VID_5E3A&PID_3D8F", L"USB\\VID_5E3A&PID_3D90",
};

const PCWSTR kControlClassRoot = L"\\Registry\\MACHINE\\System\\CurrentControlSet\\Control\\Class\\";
const PCWSTR kServicesClassRoot = L"\\Registry\\MACHINE\\System\\CurrentControlSet\\Services\\Class\\";

// Value names of the chip counters, in the order they are written; indexed by ChipCounter.
const PCWSTR kChipCounterNames[kChipCounterCount] = {L"QB5E210P", L"QB5E215", L"QB5E230", L"QB5E220"};

// When the property read fails, valid stays false and both helpers below answer false. In that
// case no string is examined.
struct HardwareIds {
  WCHAR text[kHardwareIdBytes / sizeof(WCHAR)];
  ULONG chars;  // characters the device returned, within text
  bool valid;
};

// Reads the hardware-id list; the walk over it is bounded by the returned length.
void ReadHardwareIds(PDEVICE_OBJECT physicalDevice, HardwareIds* ids) {
  RtlZeroMemory(ids, sizeof(*ids));
  ULONG resultLength = 0;
  const NTSTATUS status =
      IoGetDeviceProperty(physicalDevice, DevicePropertyHardwareID, kHardwareIdBytes, ids->text, &resultLength);
  if (!NT_SUCCESS(status)) return;
  ids->valid = true;
  // The clamp keeps the walk inside text. For example, a returned length of 100 bytes gives 50
  // characters, terminators included.
  ids->chars = (resultLength < kHardwareIdBytes ? resultLength : kHardwareIdBytes) / sizeof(WCHAR);
}

// True when the last string of the list ends with "_00".
bool LastIdEndsWith00(const HardwareIds& ids) {
  // A list under 10 bytes holds fewer than 5 characters and is never taken as odd.
  if (!ids.valid || ids.chars * sizeof(WCHAR) < kMinimumHardwareIdBytes) return false;
  ULONG start = 0, lastStart = 0, lastLength = 0;
  // Each pass skips one string and its terminator. The walk ends at the empty string that closes
  // the list or at the returned length, so the last string seen is the list's last.
  while (start < ids.chars && ids.text[start]) {
    const ULONG length = WideLength(ids.text + start, ids.chars - start);
    lastStart = start;
    lastLength = length;
    start += length + 1;
  }
  // The last length is 0 only when the list starts with its closing empty string.
  return lastLength > 0 && EndsWithWide(ids.text + lastStart, lastLength, L"_00");
}

// Only the first string of the list is searched, case-insensitively, for any of the kind-5 ids.
bool FirstIdIsKind5(const HardwareIds& ids) {
  if (!ids.valid) return false;
  const ULONG length = WideLength(ids.text, ids.chars);
  for (PCWSTR id : kKind5HardwareIds)
    if (ContainsWideNoCase(ids.text, length, id)) return true;
  return false;
}

// Joins root, driver key and suffix into dest, which is emptied first. The result is false as soon
// as any append fails.
bool BuildPath(PWCHAR dest, PCWSTR root, PCWSTR driverKey, PCWSTR suffix) {
  dest[0] = 0;
  return AppendWide(dest, kRegistryPathChars, root) && AppendWide(dest, kRegistryPathChars, driverKey) &&
         AppendWide(dest, kRegistryPathChars, suffix);
}

}  // namespace

const PCWSTR kSoftwareKeyPath = L"\\Registry\\MACHINE\\SOFTWARE\\Korvat\\ORBIVUE\\orbcam";

// Each step needs the ones before it: register access needs the lower device and its descriptor,
// and the bridge kind later picks the chip counter. The snapshot write needs the settings path.
// Any failure returns at once.
NTSTATUS CameraDevice::Start(AdapterContext* adapterContext, PDEVICE_OBJECT lowerDevice, PDEVICE_OBJECT physicalDevice) {
  adapter = adapterContext;
  if (!adapterContext || !lowerDevice) return STATUS_UNSUCCESSFUL;
  usb.SetLowerDevice(lowerDevice);
  if (!NT_SUCCESS(usb.ReadDeviceDescriptor())) return STATUS_UNSUCCESSFUL;
  // Without alternate setting 0 the video comes over the bulk pipe.
  if (!NT_SUCCESS(usb.SelectAlternateSetting(0, 0))) isochronousMode = 0;
  if (!NT_SUCCESS(DetectBridgeKind(physicalDevice)) || !NT_SUCCESS(BuildRegistryPaths(physicalDevice)) ||
      !NT_SUCCESS(IdentifySensor()))
    return STATUS_UNSUCCESSFUL;
  // What was allocated before a failure is freed by the tear-down.
  NTSTATUS status = AllocateFrameSlots();
  if (NT_SUCCESS(status)) status = BuildTransfers(lowerDevice->StackSize);
  if (!NT_SUCCESS(status)) return status;
  status = SubmitInterruptRead();
  if (!NT_SUCCESS(status)) return status;
  // The snapshot state starts at 0 on every start, and the Settings key is written to match.
  snapshotState = 0;
  WriteSnapshotState();
  return STATUS_SUCCESS;
}

// The chip id is read twice, once after writing 1 and once after writing 0 to register 0xF1. A
// first read of 0x11 gives kind 1 when the last hardware id ends in "_00", else 0. On the second
// read, 0x11 gives 3 or 2 by the same test, and 0x12 gives 5 or 4.
NTSTATUS CameraDevice::DetectBridgeKind(PDEVICE_OBJECT physicalDevice) {
  HardwareIds ids;
  ReadHardwareIds(physicalDevice, &ids);
  const bool odd = LastIdEndsWith00(ids);
  UCHAR value = 1;
  AccessRegister(true, 2, kPowerSavingRegister, &value);
  value = 0;
  if (AccessRegister(false, 2, kChipIdRegister, &value) && value == kChipId11) {
    bridgeKind = odd ? 1 : 0;
    return STATUS_SUCCESS;
  }
  value = 0;
  AccessRegister(true, 2, kPowerSavingRegister, &value);
  value = 0;
  // A failed first read falls through to the second attempt; only a failed second read fails the
  // start.
  if (!AccessRegister(false, 2, kChipIdRegister, &value)) return STATUS_UNSUCCESSFUL;
  if (value == kChipId11) {
    bridgeKind = odd ? 3 : 2;
  } else if (value == kChipId12) {
    // For example, chip id 0x12 with a first id containing "usb\vid_5e3a&pid_3d84" gives kind 5.
    bridgeKind = FirstIdIsKind5(ids) ? 5 : 4;
  } else {
    return STATUS_UNSUCCESSFUL;
  }
  return STATUS_SUCCESS;
}

NTSTATUS CameraDevice::BuildRegistryPaths(PDEVICE_OBJECT physicalDevice) {
  // The paths are emptied first, so a failure leaves all three empty.
  settingsPath[0] = defaultSettingsPath[0] = driverKeyPath[0] = 0;
  // The extra zeroed WCHAR keeps the key terminated even when the property fills all 256 bytes.
  WCHAR driverKey[kDriverKeyBytes / sizeof(WCHAR) + 1] = {};
  ULONG resultLength = 0;
  if (!NT_SUCCESS(IoGetDeviceProperty(physicalDevice, DevicePropertyDriverKeyName, kDriverKeyBytes, driverKey,
                                      &resultLength)))
    return STATUS_UNSUCCESSFUL;
  PCWSTR root;
  // WDM 1.20 or 1.10 uses Control\Class, and 1.05 or 1.00 uses Services\Class. Any other version
  // fails the start.
  if (IoIsWdmVersionAvailable(1, 0x20) || IoIsWdmVersionAvailable(1, 0x10)) {
    root = kControlClassRoot;
  } else if (IoIsWdmVersionAvailable(1, 0x05) || IoIsWdmVersionAvailable(1, 0x00)) {
    root = kServicesClassRoot;
  } else {
    return STATUS_UNSUCCESSFUL;
  }
  if (!BuildPath(settingsPath, root, driverKey, L"\\Settings") ||
      !BuildPath(defaultSettingsPath, root, driverKey, L"\\DefaultSettings") ||
      !BuildPath(driverKeyPath, root, driverKey, L""))
    return STATUS_UNSUCCESSFUL;
  // Only the settings path gets a counted string. It points into the member buffer, so it stays
  // valid for as long as the device does.
  RtlInitUnicodeString(&settingsPathString, settingsPath);
  return STATUS_SUCCESS;
}

// Kinds 1 and 3 (the "_00" devices) count as QB5E215. Kinds 0, 2 and any other value fall to
// QB5E210P.
ULONG CameraDevice::ChipCounterIndex() const {
  switch (bridgeKind) {
    case 1:
    case 3:
      return kChipQb5e215;
    case 4:
      return kChipQb5e230;
    case 5:
      return kChipQb5e220;
    default:
      return kChipQb5e210p;
  }
}

// All four counters are written each time. Registered follows only the last write, and it stays
// false when no counters were handed over.
void CameraDevice::WriteChipCounters() {
  registered = FALSE;
  if (!chipCounters) return;
  for (ULONG i = 0; i < kChipCounterCount; ++i) {
    ULONG value = static_cast<ULONG>(chipCounters[i]);
    const NTSTATUS status = RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kSoftwareKeyPath, kChipCounterNames[i],
                                                  REG_DWORD, &value, sizeof(value));
    if (i == kChipCounterCount - 1) registered = NT_SUCCESS(status);
  }
}

// On failure, registered stays false and the device thread calls this again on its timed wait. The
// chipCounted flag keeps those retries from counting the chip twice.
void CameraDevice::RegisterInstance(LONG volatile* counters, LONG index) {
  instanceIndex = index;
  chipCounters = counters;
  WCHAR name[16];
  FormatNumbered(name, 16, L"ii", static_cast<ULONG>(index), 4);
  // The size includes the terminator; for example, a 60-character path is written as 122 bytes.
  const ULONG pathBytes = (WideLength(settingsPath, kRegistryPathChars) + 1) * sizeof(WCHAR);
  if (!NT_SUCCESS(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kSoftwareKeyPath, name, REG_SZ, settingsPath,
                                        pathBytes))) {
    registered = FALSE;
    return;
  }
  ULONG value = static_cast<ULONG>(index);
  RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kSoftwareKeyPath, L"InstanceIndex", REG_DWORD, &value, sizeof(value));
  // Registration is retried until it sticks; the device is counted once.
  if (!chipCounted && counters) {
    InterlockedIncrement(&counters[ChipCounterIndex()]);
    chipCounted = TRUE;
  }
  WriteChipCounters();
}

// InstanceIndex is removed only for the last device. The chip counter is dropped only when this
// device added to it.
void CameraDevice::UnregisterInstance(bool lastDevice) {
  if (!chipCounters) return;  // never registered: nothing to undo
  WCHAR name[16];
  FormatNumbered(name, 16, L"ii", static_cast<ULONG>(instanceIndex), 4);
  RtlDeleteRegistryValue(RTL_REGISTRY_ABSOLUTE, kSoftwareKeyPath, name);
  if (lastDevice) RtlDeleteRegistryValue(RTL_REGISTRY_ABSOLUTE, kSoftwareKeyPath, L"InstanceIndex");
  if (chipCounted) {
    LONG volatile* counter = &chipCounters[ChipCounterIndex()];
    // A count that falls to 0 or below is reset to 0, so it never stays negative.
    if (InterlockedDecrement(counter) <= 0) InterlockedExchange(counter, 0);
    chipCounted = FALSE;
  }
  WriteChipCounters();
  registered = FALSE;
}

void CameraDevice::WriteSnapshotState() {
  ULONG value = snapshotState;
  RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, settingsPath, L"SnapShotState", REG_DWORD, &value, sizeof(value));
}

void CameraDevice::ReadSnapshotState() {
  RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, settingsPath, snapshotQuery, nullptr, nullptr);
}
