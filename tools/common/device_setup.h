// The device-node calls of the setup programs. The programs reach SetupAPI's device functions
// only through these few routines, each passed straight on: the reading ones in
// device_query.cpp, the others in device_setup.cpp, in whose place a test build links its own.
#pragma once
#include <windows.h>
#include <setupapi.h>

namespace devices {

HDEVINFO GetClassDevs(const GUID* classGuid, DWORD flags);
bool EnumDeviceInfo(HDEVINFO set, DWORD index, SP_DEVINFO_DATA* device);
bool GetDeviceRegistryProperty(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property,
                               BYTE* buffer, DWORD size, DWORD* needed);
bool SetClassInstallParams(HDEVINFO set, SP_DEVINFO_DATA* device,
                           SP_CLASSINSTALL_HEADER* params, DWORD size);
bool ChangeState(HDEVINFO set, SP_DEVINFO_DATA* device);
bool Remove(HDEVINFO set, SP_DEVINFO_DATA* device);
bool CallClassInstaller(DI_FUNCTION function, HDEVINFO set, SP_DEVINFO_DATA* device);
void DestroyDeviceInfoList(HDEVINFO set);

// True where SetupAPI refuses to change devices for this process: a 32-bit process on 64-bit
// Windows, whose class-installer, state-change and removal calls fail with ERROR_IN_WOW64.
bool ChangesRefused();

}  // namespace devices
