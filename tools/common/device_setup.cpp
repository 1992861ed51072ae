/*
 * Passes each device call straight to its SetupAPI counterpart and turns the BOOL results into
 * bool. It also tells whether the process runs under WOW64, where SetupAPI refuses device changes.
 */
#include "device_setup.h"

namespace devices {

HDEVINFO GetClassDevs(const GUID* classGuid, DWORD flags) {
  return SetupDiGetClassDevsA(classGuid, nullptr, nullptr, flags);
}

bool SetClassInstallParams(HDEVINFO set, SP_DEVINFO_DATA* device,
                           SP_CLASSINSTALL_HEADER* params, DWORD size) {
  return SetupDiSetClassInstallParamsA(set, device, params, size) != FALSE;
}

bool ChangeState(HDEVINFO set, SP_DEVINFO_DATA* device) {
  return SetupDiChangeState(set, device) != FALSE;
}

bool Remove(HDEVINFO set, SP_DEVINFO_DATA* device) {
  return SetupDiRemoveDevice(set, device) != FALSE;
}

bool CallClassInstaller(DI_FUNCTION function, HDEVINFO set, SP_DEVINFO_DATA* device) {
  return SetupDiCallClassInstaller(function, set, device) != FALSE;
}

void DestroyDeviceInfoList(HDEVINFO set) { SetupDiDestroyDeviceInfoList(set); }

bool ChangesRefused() {
  // Looked up: Windows versions without 64-bit editions do not have the call.
  typedef BOOL(WINAPI * IsWow64ProcessFn)(HANDLE, BOOL*);
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  // When kernel32 or the function cannot be found, the pointer stays null and the process counts
  // as not WOW64.
  auto isWow64 = kernel ? reinterpret_cast<IsWow64ProcessFn>(
                              reinterpret_cast<void*>(GetProcAddress(kernel, "IsWow64Process")))
                        : nullptr;
  BOOL wow64 = FALSE;
  // A failed call also gives false; only a successful call that reports TRUE makes changes
  // refused.
  return isWow64 && isWow64(GetCurrentProcess(), &wow64) && wow64;
}

}  // namespace devices
