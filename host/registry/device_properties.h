// Test API of the device-property table behind IoGetDeviceProperty, and of the WDM version that
// IoIsWdmVersionAvailable reports. Devices are the physical device objects the tests hand to the
// driver, used only as keys here.
#pragma once
#include <string>
#include <vector>

#include "host/wdk/registry.h"

namespace HostDeviceProperties {

// Hardware ids, most specific first; returned as one multi-string.
void SetHardwareIds(struct _DEVICE_OBJECT* device, const std::vector<std::string>& ids);
// The driver key name, "{class guid}\nnnn".
void SetDriverKeyName(struct _DEVICE_OBJECT* device, const std::string& name);
// Any property as raw bytes.
void SetProperty(struct _DEVICE_OBJECT* device, DEVICE_REGISTRY_PROPERTY property, const std::vector<uint8_t>& bytes);
void RemoveProperty(struct _DEVICE_OBJECT* device, DEVICE_REGISTRY_PROPERTY property);
void RemoveDevice(struct _DEVICE_OBJECT* device);
// Forgets every device and sets the WDM version back to the default (6.0).
void Reset();

// The highest WDM version the host offers: IoIsWdmVersionAvailable(major, minor) is TRUE for
// every version up to it. The Parts care about 1.00, 1.05, 1.10 and 1.20 (minor 0x00 to 0x20).
void SetWdmVersion(UCHAR major, UCHAR minor);

}  // namespace HostDeviceProperties
