// Removal of the device nodes whose hardware id contains a given id.
#include <windows.h>
#include <setupapi.h>
#include <string.h>

#include "device_setup.h"
#include "removal.h"
#include "text.h"

namespace {

// A zero-filled byte buffer that grows on demand; its last two bytes stay zero so that a
// multi-string read into it is always terminated.
struct PropertyBuffer {
  BYTE* data = nullptr;
  DWORD size = 0;
  ~PropertyBuffer() {
    if (data) HeapFree(GetProcessHeap(), 0, data);
  }
  bool Grow(DWORD needed) {
    // Two extra zero bytes lie past the room handed to SetupAPI. A REG_MULTI_SZ read that fills
    // the whole room still ends in a double terminator, which AnyIdContains stops on.
    BYTE* larger = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, needed + 2));
    if (!larger) return false;
    // The old contents are dropped rather than copied, because every read starts over after Clear.
    if (data) HeapFree(GetProcessHeap(), 0, data);
    data = larger;
    size = needed + 2;
    return true;
  }
  // Room is zero before the first Grow, so the first read only asks for the size it needs.
  DWORD Room() const { return size ? size - 2 : 0; }
  void Clear() {
    if (data) ZeroMemory(data, size);
  }
};

enum class ReadResult { kRead, kNoHardwareId, kFailed };

ReadResult ReadHardwareIds(HDEVINFO set, SP_DEVINFO_DATA* device, PropertyBuffer* buffer) {
  for (;;) {
    buffer->Clear();
    DWORD needed = 0;
    if (devices::GetDeviceRegistryProperty(set, device, SPDRP_HARDWAREID, buffer->data,
                                           buffer->Room(), &needed))
      return buffer->data ? ReadResult::kRead : ReadResult::kNoHardwareId;
    DWORD error = GetLastError();
    // The property is not set for this device, so the caller skips the device.
    if (error == ERROR_INVALID_DATA) return ReadResult::kNoHardwareId;
    // The loop repeats only after a growth. A too-small error whose needed size already fits, or a
    // failed allocation, ends it, so it cannot spin. Example: the first pass has Room 0 and needed
    // 46, so Grow(46) makes 48 bytes with Room 46, and the second read succeeds.
    if (error != ERROR_INSUFFICIENT_BUFFER || needed <= buffer->Room() || !buffer->Grow(needed)) {
      // The heap calls in Grow may have overwritten the last error, so it is restored here for the
      // caller's GetLastError.
      SetLastError(error);
      return ReadResult::kFailed;
    }
  }
}

// True when one of the (lower-cased in place) strings of the multi-string contains lowerId.
bool AnyIdContains(char* ids, const char* lowerId) {
  // The walk goes over the NUL-separated strings until the empty one that closes the list. Each id
  // is lower-cased inside the buffer itself, and the next read clears it.
  for (char* id = ids; *id; id += strlen(id) + 1) {
    tools::LowerText(id);
    if (tools::ContainsText(id, lowerId)) return true;
  }
  return false;
}

void RemoveOne(HDEVINFO set, SP_DEVINFO_DATA* device) {
#if ORBCAM_REMOVE_WITH_CLASS_INSTALLER
  if (!devices::CallClassInstaller(DIF_REMOVE, set, device))
    ReportProblem("CallClassInstaller(REMOVE)");
#else
  devices::Remove(set, device);
#endif
}

}  // namespace

bool RemoveDeviceNT(const char* id) {
  char lowerId[kIdChars];
  // An id that is not a USB hardware id, or that does not fit, returns true at once without
  // enumerating anything.
  if (!tools::IsUsbHardwareId(id) || !tools::CopyText(lowerId, sizeof lowerId, id)) return true;
  tools::LowerText(lowerId);

  HDEVINFO set = devices::GetClassDevs(nullptr, DIGCF_ALLCLASSES);
  if (set == INVALID_HANDLE_VALUE) {
    ReportProblem("GetClassDevs(All Present Devices)");
    return true;
  }
  PropertyBuffer buffer;
  SP_DEVINFO_DATA device;
  // cbSize must be set before the first enumeration, and the same structure is reused for every
  // index.
  device.cbSize = sizeof device;
  bool result = false;
  for (DWORD index = 0;; ++index) {
    if (!devices::EnumDeviceInfo(set, index, &device)) {
      DWORD error = GetLastError();
      if (error != ERROR_NO_MORE_ITEMS) ReportProblem("EnumDeviceInfo");
      // The walk counts as complete only when the enumeration ran out of devices; any other error
      // makes the result false.
      result = error == ERROR_NO_MORE_ITEMS;
      break;
    }
    ReadResult read = ReadHardwareIds(set, &device, &buffer);
    if (read == ReadResult::kNoHardwareId) continue;
    if (read == ReadResult::kFailed) {
      DWORD error = GetLastError();
      ReportProblem("GetDeviceRegistryProperty");
      result = error != ERROR_SUCCESS;
      break;
    }
    // Both sides are lower-case, so the match ignores case. Example:
    // "usb\vid_1234&pid_abcd&rev_0100" contains "usb\vid_1234&pid_abcd".
    if (AnyIdContains(reinterpret_cast<char*>(buffer.data), lowerId)) RemoveOne(set, &device);
  }
  devices::DestroyDeviceInfoList(set);
  return result;
}

bool RemoveDevice(const char* id) {
  char key[kPathChars];
  if (!tools::IsUsbHardwareId(id) || !tools::JoinText(key, sizeof key, "Enum\\", id)) return true;
  // Only the id part after the five characters of "Enum\" is upper-cased. Example:
  // Enum\USB\VID_1234&PID_ABCD.
  tools::UpperText(key + 5);
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Enum\\USB\\VID_0000&PID_0000");
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, key);
  HKEY open;
  // A key that no longer opens counts as removed. A key still present gets a second delete, and
  // false means it survived that one too.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &open) != ERROR_SUCCESS) return true;
  RegCloseKey(open);
  if (RegDeleteKeyA(HKEY_LOCAL_MACHINE, key) != ERROR_SUCCESS) ReportProblem("RegDeleteKey Failed");
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &open) != ERROR_SUCCESS) return true;
  RegCloseKey(open);
  return false;
}
