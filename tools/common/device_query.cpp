// The reading calls of the device layer (device_setup.h), the same in every build.
#include "device_setup.h"

namespace devices {

bool EnumDeviceInfo(HDEVINFO set, DWORD index, SP_DEVINFO_DATA* device) {
  return SetupDiEnumDeviceInfo(set, index, device) != FALSE;
}

bool GetDeviceRegistryProperty(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property,
                               BYTE* buffer, DWORD size, DWORD* needed) {
  return SetupDiGetDeviceRegistryPropertyA(set, device, property, nullptr, buffer, size,
                                           needed) != FALSE;
}

}  // namespace devices
