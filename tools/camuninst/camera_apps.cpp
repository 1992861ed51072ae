// Camera applications and capture devices that must let go of the camera before removal.
#include <windows.h>
#include <psapi.h>
#include <setupapi.h>

#include "../common/device_setup.h"
#include "../common/removal.h"
#include "../common/text.h"
#include "trace_client.h"
#include "uninstall.h"

namespace {

// KSCATEGORY_CAPTURE
const GUID kCaptureCategory = {0x65E8773D, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

// Each name is matched as a piece of the lower-cased image path, so a folder part such as "Redfox"
// matches any program inside that folder as well.
const char* const kCameraApplications[] = {"QX_STI.exe", "Redfox", "QXSnap", "Tessera.exe"};

// Lower-cases the caller's path in place, so the logged path in TerminateCameraApplications is the
// lower-cased one; each name is lower-cased into its own buffer before the search.
bool IsCameraApplication(char* imagePath) {
  tools::LowerText(imagePath);
  for (const char* name : kCameraApplications) {
    char lower[32];
    tools::CopyText(lower, sizeof lower, name);
    tools::LowerText(lower);
    if (tools::ContainsText(imagePath, lower)) return true;
  }
  return false;
}

}  // namespace

// Returns true in every case, even when the process list cannot be read, so the uninstall goes on
// regardless; a process that cannot be opened with query, read and terminate rights is left
// running.
bool TerminateCameraApplications() {
  DWORD ids[1024];
  DWORD bytes = 0;
  if (!EnumProcesses(ids, sizeof ids, &bytes)) return true;
  DWORD self = GetCurrentProcessId();
  // EnumProcesses reports bytes written, so dividing by the id size gives the number of ids
  // filled, at most 1024.
  for (DWORD i = 0; i < bytes / sizeof ids[0]; ++i) {
    // The uninstaller may itself live in a folder named after an application.
    if (ids[i] == self) continue;
    HANDLE process =
        OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_TERMINATE, FALSE, ids[i]);
    if (!process) continue;
    char path[MAX_PATH];
    if (GetModuleFileNameExA(process, nullptr, path, sizeof path) && IsCameraApplication(path)) {
      g_trace.Printf("TerminateCameraApplications: %s", path);
      TerminateProcess(process, 0);
    }
    CloseHandle(process);
  }
  return true;
}

// An empty id gives true, since there is no device to disable; any other id that is no USB
// hardware id or does not fit gives false. Both ids are upper-cased, so the match ignores letter
// case.
bool DisableCaptureDevice(const char* id) {
  char upperId[kIdChars];
  if (!tools::IsUsbHardwareId(id) || !tools::CopyText(upperId, sizeof upperId, id))
    return id[0] == '\0';
  tools::UpperText(upperId);
  HDEVINFO set = devices::GetClassDevs(&kCaptureCategory, DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) {
    g_trace.PrintLastError();
    return false;
  }
  SP_DEVINFO_DATA device;
  device.cbSize = sizeof device;
  for (DWORD index = 0; devices::EnumDeviceInfo(set, index, &device); ++index) {
    // One byte more than the size passed stays zero, so the property text always ends; the
    // hardware id list separates its ids with NULs, so the first id is the one searched.
    char hardwareId[MAX_PATH + 1] = {};
    if (!devices::GetDeviceRegistryProperty(set, &device, SPDRP_HARDWAREID,
                                            reinterpret_cast<BYTE*>(hardwareId), MAX_PATH, nullptr))
      continue;
    tools::UpperText(hardwareId);
    if (!tools::ContainsText(hardwareId, upperId)) continue;
    // The warning comes once for each matching device, before it is disabled for all hardware
    // profiles.
    MessageBoxA(nullptr, "Please make sure all applications that use camera are closed", "WARNING",
                MB_ICONWARNING);
    SP_PROPCHANGE_PARAMS change = {};
    change.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
    change.ClassInstallHeader.InstallFunction = DIF_PROPERTYCHANGE;
    change.StateChange = DICS_DISABLE;
    change.Scope = DICS_FLAG_GLOBAL;
    change.HwProfile = 0;
    // The first device that cannot be disabled ends the loop with false.
    if (!devices::SetClassInstallParams(set, &device, &change.ClassInstallHeader, sizeof change) ||
        !devices::ChangeState(set, &device)) {
      g_trace.PrintLastError();
      devices::DestroyDeviceInfoList(set);
      return false;
    }
  }
  devices::DestroyDeviceInfoList(set);
  return true;
}
