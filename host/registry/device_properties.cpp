// IoGetDeviceProperty and IoIsWdmVersionAvailable over a table that tests fill.
#include "host/registry/device_properties.h"

#include <cstring>
#include <map>
#include <mutex>

#include "host/registry/registry_tree.h"

namespace {

// `devices` counts the stored properties of each device; a device with none is unknown to
// IoGetDeviceProperty.
struct Table {
  std::mutex lock;
  std::map<std::pair<const void*, int>, std::vector<uint8_t>> properties;
  std::map<const void*, int> devices;  // property count per device
  // The default WDM version is 6.0, and Reset restores it.
  UCHAR major = 6;
  UCHAR minor = 0;
};

Table& Properties() {
  // Created on first use and never deleted.
  static Table* table = new Table;
  return *table;
}

std::vector<uint8_t> Utf16(const std::string& text, bool terminate) {
  auto bytes = HostRegistry::Internal::StringBytes(HostRegistry::Widen(text));
  // When no terminator is wanted, the last two bytes are dropped.
  if (!terminate) bytes.resize(bytes.size() - 2);
  return bytes;
}

}  // namespace

namespace HostDeviceProperties {

void SetProperty(struct _DEVICE_OBJECT* device, DEVICE_REGISTRY_PROPERTY property, const std::vector<uint8_t>& bytes) {
  Table& t = Properties();
  std::lock_guard guard(t.lock);
  auto [it, added] = t.properties.insert_or_assign({device, int(property)}, bytes);
  // The count rises only for a new key; replacing a value leaves it unchanged.
  if (added) ++t.devices[device];
}

void SetHardwareIds(struct _DEVICE_OBJECT* device, const std::vector<std::string>& ids) {
  std::vector<uint8_t> bytes;
  for (const auto& id : ids) {
    auto one = Utf16(id, true);
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  // Each id already ends in its own terminator; this extra pair of zero bytes ends the whole list.
  bytes.push_back(0);
  bytes.push_back(0);
  SetProperty(device, DevicePropertyHardwareID, bytes);
}

void SetDriverKeyName(struct _DEVICE_OBJECT* device, const std::string& name) {
  SetProperty(device, DevicePropertyDriverKeyName, Utf16(name, true));
}

void RemoveProperty(struct _DEVICE_OBJECT* device, DEVICE_REGISTRY_PROPERTY property) {
  Table& t = Properties();
  std::lock_guard guard(t.lock);
  // The count drops only when a property was actually erased, and the device is forgotten when its
  // count reaches zero.
  if (t.properties.erase({device, int(property)}) && --t.devices[device] == 0) t.devices.erase(device);
}

void RemoveDevice(struct _DEVICE_OBJECT* device) {
  Table& t = Properties();
  std::lock_guard guard(t.lock);
  for (auto it = t.properties.begin(); it != t.properties.end();) {
    it = it->first.first == device ? t.properties.erase(it) : std::next(it);
  }
  t.devices.erase(device);
}

void Reset() {
  Table& t = Properties();
  std::lock_guard guard(t.lock);
  t.properties.clear();
  t.devices.clear();
  t.major = 6;
  t.minor = 0;
}

void SetWdmVersion(UCHAR major, UCHAR minor) {
  Table& t = Properties();
  std::lock_guard guard(t.lock);
  t.major = major;
  t.minor = minor;
}

}  // namespace HostDeviceProperties

NTSTATUS IoGetDeviceProperty(struct _DEVICE_OBJECT* DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty,
                             ULONG BufferLength, PVOID PropertyBuffer, PULONG ResultLength) {
  Table& t = Properties();
  std::lock_guard guard(t.lock);
  // A device with no properties gives STATUS_INVALID_DEVICE_REQUEST; a missing property of a known
  // device gives STATUS_INVALID_PARAMETER_2.
  if (!DeviceObject || !t.devices.count(DeviceObject)) return STATUS_INVALID_DEVICE_REQUEST;
  if (!ResultLength) return STATUS_INVALID_PARAMETER;
  auto it = t.properties.find({DeviceObject, int(DeviceProperty)});
  if (it == t.properties.end()) {
    *ResultLength = 0;
    return STATUS_INVALID_PARAMETER_2;
  }
  const auto& bytes = it->second;
  *ResultLength = ULONG(bytes.size());
  if (BufferLength < bytes.size() || (!PropertyBuffer && !bytes.empty())) return STATUS_BUFFER_TOO_SMALL;
  if (!bytes.empty()) std::memcpy(PropertyBuffer, bytes.data(), bytes.size());
  return STATUS_SUCCESS;
}

BOOLEAN IoIsWdmVersionAvailable(UCHAR MajorVersion, UCHAR MinorVersion) {
  Table& t = Properties();
  std::lock_guard guard(t.lock);
  // True for every version up to the stored one. With the default 6.0, (1, 0x20) and (6, 0) are
  // TRUE and (6, 1) is FALSE.
  return (MajorVersion < t.major || (MajorVersion == t.major && MinorVersion <= t.minor)) ? TRUE : FALSE;
}
