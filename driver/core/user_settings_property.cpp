// The user-settings property set: the UserSettings entries, the settings actions (defaults,
// saved copy), the LED lines, the defect list, the frame file and the stream's size.
#include "control/image_controller.h"
#include "core/adapter_context.h"
#include "core/camera_device.h"
#include "core/property_request.h"
#include "core/property_tables.h"
#include "core/request_worker.h"
#include "imaging/effects_engine.h"

namespace {

constexpr USHORT kGpioRegister = 0x02;
constexpr UCHAR kLedReadPattern = 0x88;    // lines 0 to 2 as inputs before the read-back
constexpr UCHAR kLedOutputEnables = 0x70;  // lines 0 to 2 driven by a set
constexpr ULONG kEffectUserFrame = 254;
constexpr ULONG kLargestEffect = 255;
constexpr ULONG kPathChars = 260;          // behind the "\DosDevices\" prefix, with the zero
constexpr ULONG kPrefixChars = 12;         // "\DosDevices\"
constexpr LONG kOverlayWait = -10000000;   // 1 s
constexpr ULONG kSensorIgt99268 = 8;
constexpr ULONG kSensorPo1030 = 16;
// The frame file's colour key: blue pixels of the file show the picture.
const FrameKey kFrameColourKey = {0, 0, 255, 0, 0};

// Writes the read pattern to the GPIO register first, then reads the register back into a zeroed
// byte. The result carries LED line i in bit i.
UCHAR ReadGpio(CameraDevice& device) {
  UCHAR value = kLedReadPattern;
  device.AccessRegister(true, 2, kGpioRegister, &value);
  value = 0;
  device.AccessRegister(false, 2, kGpioRegister, &value);
  return value;
}

// Folds the bridge kind into the reported family: 0 and 2 give 0, 1 and 3 give 1, 5 gives 3, and
// any other kind (4, for example) gives 2.
ULONG BridgeFamily(ULONG kind) {
  switch (kind) {
    case 0: case 2: return 0;
    case 1: case 3: return 1;
    case 5: return 3;
    default: return 2;
  }
}

// Skips the kPrefixChars prefix and copies at most kPathChars - 1 characters, turning each
// character above 0x7F into '?'. The rest of the reply buffer, up to kFrameFilePathBytes, is
// zero-filled.
NTSTATUS GetFrameFilePath(PropertyRequest& r) {
  auto* data = r.Data<FrameFilePathData>();
  if (data == nullptr) return STATUS_UNSUCCESSFUL;
  const WCHAR* path = r.device->settings.frameFilePath + kPrefixChars;
  ULONG n = 0;
  for (; n + 1 < kPathChars && path[n] != 0; ++n) data->path[n] = path[n] < 0x80 ? CHAR(path[n]) : '?';
  for (; n < kFrameFilePathBytes; ++n) data->path[n] = 0;
  r.returned = sizeof(*data);
  return STATUS_SUCCESS;
}

NTSTATUS GetDefectList(PropertyRequest& r) {
  auto* data = r.Data<DefectListData>();
  if (data == nullptr) return STATUS_UNSUCCESSFUL;
  CameraDevice& device = *r.device;
  // Reports 0 bytes when there is no exported list, and clips the length to the reply's capacity.
  // The pixels are zeroed first, so anything past the copied bytes reads as zero.
  ULONG bytes = device.exportedDefectList != nullptr ? device.exportedDefectBytes : 0;
  if (bytes > kDefectListBytes) bytes = kDefectListBytes;
  RtlZeroMemory(data->pixels, sizeof data->pixels);
  if (bytes != 0) RtlCopyMemory(data->pixels, device.exportedDefectList, bytes);
  data->length = bytes;
  r.returned = sizeof(*data);
  return STATUS_SUCCESS;
}

// The ANSI path (plain characters only) behind the prefix of the device's frame-file path, and
// the user's frame file loaded from it.
NTSTATUS SetFrameFile(PropertyRequest& r) {
  CameraDevice& device = *r.device;
  // Bridge kind 5 accepts the request and changes nothing.
  if (device.bridgeKind == 5) return STATUS_SUCCESS;
  auto* data = r.Data<FrameFilePathData>();
  if (data == nullptr) return STATUS_UNSUCCESSFUL;
  // Forcing a terminator here bounds the copy loop below to kPathChars - 1 characters.
  data->path[kPathChars - 1] = 0;
  WCHAR* path = static_cast<WCHAR*>(AllocatePool(kFrameFilePathChars * sizeof(WCHAR)));
  if (path == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // The new path keeps the prefix of the current device path; each ANSI byte is then widened
  // behind it.
  RtlCopyMemory(path, device.settings.frameFilePath, kPrefixChars * sizeof(WCHAR));
  ULONG n = 0;
  bool plain = true;
  for (; data->path[n] != 0; ++n) {
    const UCHAR c = UCHAR(data->path[n]);
    plain = plain && c < 0x80;
    path[kPrefixChars + n] = c;
  }
  path[kPrefixChars + n] = 0;
  // Only a plain file path is taken: the kernel opens it on the application's word.
  if (!plain || !IsAcceptableFrameFilePath(path, kFrameFilePathChars)) {
    // On rejection the device's path is left untouched.
    FreePool(path);
    return STATUS_UNSUCCESSFUL;
  }
  RtlCopyMemory(device.settings.frameFilePath, path, kFrameFilePathChars * sizeof(WCHAR));
  FreePool(path);
  LARGE_INTEGER wait;
  wait.QuadPart = kOverlayWait;
  // Waits at most 1 s for the overlay mutex. The mutex is released only when this wait returned
  // STATUS_SUCCESS.
  const NTSTATUS waited = KeWaitForSingleObject(&device.overlayMutex, Executive, KernelMode, FALSE, &wait);
  const ULONG loaded = LoadFrameFile(device.settings.frameFilePath, 255, 1, &kFrameColourKey);
  // The effect switches to the user frame whether or not the load returned a nonzero result.
  device.settings.UserSettings[kUserEffect] = kEffectUserFrame;
  if (waited == STATUS_SUCCESS) KeReleaseMutex(&device.overlayMutex, FALSE);
  return loaded != 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// Keeps the current effect across the default load. When the load fails, its status returns before
// the effect is written back.
NTSTATUS ReloadDefaults(PropertyRequest& r) {
  CameraDevice& device = *r.device;
  const ULONG effect = device.settings.UserSettings[kUserEffect];
  const NTSTATUS status = LoadDefaults(*r.adapter, device);
  if (!NT_SUCCESS(status)) return status;
  device.settings.UserSettings[kUserEffect] = effect;
  return status;
}

}  // namespace

NTSTATUS GetUserSettingsItem(PropertyRequest& r) {
  CameraDevice& device = *r.device;
  // Runs on every get, before the item is chosen.
  device.ApplySettings(false, false);
  ULONG* user = device.settings.UserSettings;
  if (r.id == kItemDefectList) return GetDefectList(r);
  if (r.id == kItemFrameFile) return GetFrameFilePath(r);
  auto* data = r.Data<PropertyValueData>();
  if (data == nullptr) return STATUS_UNSUCCESSFUL;
  ULONG value = 0;
  switch (r.id) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10:
    case 11: case 12: case 13: case 14: case 15: case 16: case 17: case 18: case 19: case 20: case 21:
    case 24: case 28: case 29: case 30: case 35: case 41:
      value = user[r.id];
      break;
    case 31: case 32: case 33:
      if (device.settings.AscSettings[3] == 0) {
        const UCHAR lines = ReadGpio(device);
        for (ULONG i = 0; i < 3; ++i) user[kItemLedLine0 + i] = (lines >> i) & 1;
      }
      value = user[r.id];
      break;
    case kItemFormatWidth:
    case kItemFormatHeight:
      // Called before streamFormat[0] is read.
      r.worker->InstallDefaultFormat();
      value = ULONG(r.id == kItemFormatWidth ? r.worker->streamFormat[0]->bmiHeader.biWidth
                                             : r.worker->streamFormat[0]->bmiHeader.biHeight);
      break;
    case kItemBridgeFamily:
      value = BridgeFamily(device.bridgeKind);
      break;
    case kItemFaceTrackMode:
      value = device.faceTrackMode;
      break;
    default:
      return STATUS_UNSUCCESSFUL;
  }
  data->value = LONG(value);
  // Every value reply clears both reserved words.
  data->reserved[0] = data->reserved[1] = 0;
  r.returned = sizeof(*data);
  return STATUS_SUCCESS;
}

NTSTATUS SetUserSettingsItem(PropertyRequest& r) {
  CameraDevice& device = *r.device;
  if (r.id == kItemFrameFile) return SetFrameFile(r);
  const auto* data = r.Data<PropertyValueData>();
  if (data == nullptr) return STATUS_UNSUCCESSFUL;
  ULONG* user = device.settings.UserSettings;
  const ULONG v = ULONG(data->value);
  switch (r.id) {
    // Stores the value and applies the settings with both flags set.
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7:
    case 11: case 12: case 13: case 14: case 15: case 16: case 17: case 20: case 30:
      user[r.id] = v;
      device.ApplySettings(true, true);
      return STATUS_SUCCESS;
    case 18:
      user[r.id] = v;
      device.ApplySettings(true, true);
      // The flicker mode from the values just set: the deferred apply has not reached the
      // exposure settings yet.
      if (device.sensorId == kSensorPo1030 && device.imageController != nullptr)
        device.imageController->ApplyFlickerMode(user[kUserInOutDoor] != 0, v == 1 ? 120 : 100);
      return STATUS_SUCCESS;
    // These entries are stored with no apply and no restart.
    case 8: case 19: case 21:
      user[r.id] = v;
      return STATUS_SUCCESS;
    case 9: case 10:
      user[r.id] = v;
      return r.worker->RestartStreamIfRunning(&device);
    case 24:
      user[r.id] = v;
      device.ApplySettings(true, false);
      // Only the kSensorIgt99268 sensor has its stream restarted for this entry.
      return device.sensorId == kSensorIgt99268 ? r.worker->RestartStreamIfRunning(&device) : STATUS_SUCCESS;
    case kItemReloadDefaults: {
      const NTSTATUS status = ReloadDefaults(r);
      return NT_SUCCESS(status) ? r.worker->RestartStreamIfRunning(&device) : status;
    }
    case kItemSaveCopy:
      // The result of the save is not checked, and the request always succeeds.
      TransferUserSettings(device.settings, device.driverKeyPath, false);
      return STATUS_SUCCESS;
    case kItemLoadCopy: {
      const NTSTATUS status = TransferUserSettings(device.settings, device.driverKeyPath, true);
      return NT_SUCCESS(status) ? r.worker->RestartStreamIfRunning(&device) : status;
    }
    case 28:
      user[r.id] = v;
      // The zoom window is moved only while the stream runs; otherwise the value is just stored.
      if (r.worker->streamState == KSSTATE_RUN) device.zoomFlags = device.SetZoomWindow(LONG(v), 0, 0, 1, true);
      return STATUS_SUCCESS;
    case 29:
      user[r.id] = v;
      device.ApplySettings(true, false);
      return STATUS_SUCCESS;
    case 31: case 32: case 33: {
      user[r.id] = v;
      UCHAR lines = kLedOutputEnables;
      for (ULONG i = 0; i < 3; ++i) lines |= UCHAR((user[kItemLedLine0 + i] != 0 ? 1 : 0) << i);
      device.AccessRegister(true, 2, kGpioRegister, &lines);
      return STATUS_SUCCESS;
    }
    case kUserEffect:
      // Bridge kind 5 accepts the effect and ignores it.
      if (device.bridgeKind == 5) return STATUS_SUCCESS;
      // An effect code is one byte.
      if (v > kLargestEffect) return STATUS_INVALID_PARAMETER;
      user[kUserEffect] = v;
      return STATUS_SUCCESS;
    case kItemFormatWidth:
    // The format size cannot be set: the request succeeds with no change.
    case kItemFormatHeight:
      return STATUS_SUCCESS;
    default:
      return STATUS_UNSUCCESSFUL;
  }
}
