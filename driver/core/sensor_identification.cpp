// Sensor identification: the per-sensor USB-id lists under DefaultSettings and, for cameras
// listed as OV7648, I2C chip-id probes through the bridge's I2C master.
#include "core/camera_device.h"
#include "core/sensor_identification.h"
#include "core/registry_query.h"
#include "core/wide_text.h"

namespace {

const PCWSTR kSensorNames[kSensorIdCount] = {
    L"HV7131R", L"HV7131GP", L"MI0360", L"MI0360B", L"MT9V111", L"OV7648", L"OV7630",
    L"OV7628", L"IGT99268", L"OV7660", nullptr, L"ICM105C", L"MO4000", nullptr,
    L"OM6802", L"S5K53BEB", L"PO1030xC", L"PO2030N", nullptr, L"GC0305", L"PAS202",
};

constexpr ULONG kUsbIdListLength = 32;  // "VP00" to "VP31"

// Bridge registers of the I2C master: the 8-byte command at 0x08, the five data bytes at 0x0A.
constexpr USHORT kI2cCommand = 0x08;
constexpr USHORT kI2cData = 0x0A;
constexpr ULONG kI2cDataBytes = 5;
constexpr ULONG kI2cCommandBytes = 8;

// One chip-id probe: two I2C commands (set the register address, then read), then a test of
// data bytes 3 and 4 (an n-byte read leaves its data in the last n of the five data bytes).
struct ChipIdProbe {
  UCHAR controlValue;  // bridge register 0x01 while probing
  UCHAR first[kI2cCommandBytes];
  UCHAR second[kI2cCommandBytes];
  bool testByte3;
  UCHAR byte3;
  bool testByte4;
  UCHAR byte4;
  LONG sensorId;
};

// The HV7131GP probes read one byte, so their data lands in byte 4.
const ChipIdProbe kOv7648Probes[] = {
    {0x08, {0xA0, 0x21, 0x0A, 0, 0, 0, 0, 0x10}, {0xA2, 0x21, 0, 0, 0, 0, 0, 0x10}, true, 0x76, true, 0x28, kSensorOv7628},
    {0x08, {0x90, 0x6E, 0, 0, 0, 0, 0, 0x10}, {0xA2, 0x6E, 0, 0, 0, 0, 0, 0x10}, true, 0x10, true, 0x30, kSensorPo1030xc},
    {0x08, {0x90, 0x6E, 0, 0, 0, 0, 0, 0x10}, {0xA2, 0x6E, 0, 0, 0, 0, 0, 0x10}, true, 0x20, true, 0x30, kSensorPo2030n},
    {0x08, {0x90, 0x11, 0, 0, 0, 0, 0, 0x10}, {0x92, 0x11, 0, 0, 0, 0, 0, 0x10}, false, 0, true, 0x40, kSensorHv7131gp},
    {0x08, {0x90, 0x11, 0, 0, 0, 0, 0, 0x10}, {0x92, 0x11, 0, 0, 0, 0, 0, 0x10}, false, 0, true, 0x02, kSensorHv7131gp},
    {0x0A, {0x90, 0x18, 0, 0, 0, 0, 0, 0x10}, {0x92, 0x18, 0, 0, 0, 0, 0, 0x10}, false, 0, true, 0x29, kSensorGc0305},
};

// Registers 0xB0/0xB1 of the probed product.
constexpr USHORT kProbeIdRegister = 0xB0;
constexpr UCHAR kProbeIdFirst = 0xA8;
constexpr UCHAR kProbeIdSecond = 0x87;

}  // namespace

PCWSTR SensorIdentificationName(LONG sensorId) {
  return (sensorId >= 0 && sensorId < kSensorIdCount) ? kSensorNames[sensorId] : nullptr;
}

namespace {

bool WriteByte(CameraDevice& device, USHORT reg, UCHAR value) { return device.AccessRegister(true, 2, reg, &value); }

// Runs one probe; false when a transfer failed or the chip did not answer as the probe expects.
bool RunProbe(CameraDevice& device, const ChipIdProbe& probe) {
  UCHAR data[kI2cDataBytes] = {};
  WriteByte(device, 0x17, 0x62);
  WriteByte(device, 0x01, probe.controlValue);
  UCHAR command[kI2cCommandBytes];
  RtlCopyMemory(command, probe.first, sizeof(command));
  // Every access to the I2C command register is followed by the 1 ms the master needs.
  bool ok = device.AccessRegister(true, kI2cCommandBytes + 1, kI2cCommand, command);
  RtlCopyMemory(command, probe.second, sizeof(command));
  ok = device.AccessRegister(true, kI2cCommandBytes + 1, kI2cCommand, command) && ok;
  ok = device.AccessRegister(false, kI2cDataBytes + 1, kI2cData, data) && ok;
  WriteByte(device, 0x01, 0x29);
  WriteByte(device, 0x17, 0x42);
  return ok && (!probe.testByte3 || data[3] == probe.byte3) && (!probe.testByte4 || data[4] == probe.byte4);
}

// True when the REG_DWORD value name under key could be read; the value goes to *value.
bool QueryDword(PCWSTR key, PCWSTR name, ULONG* value) {
  RTL_QUERY_REGISTRY_TABLE table[2] = {};
  SetRequiredDwordQuery(table[0], name, value);
  return NT_SUCCESS(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, key, table, nullptr, nullptr));
}

// The sensor whose USB-id list holds vendor:product, or -1.
LONG FindInUsbIdLists(PCWSTR defaultSettingsPath, USHORT vendor, USHORT product) {
  const ULONG wanted = (static_cast<ULONG>(vendor) << 16) | product;
  for (LONG id = 0; id < kSensorIdCount; ++id) {
    // Ids without a name would search the previous key again, which cannot match now.
    if (!kSensorNames[id]) continue;
    WCHAR key[kRegistryPathChars] = {};
    if (!AppendWide(key, kRegistryPathChars, defaultSettingsPath) || !AppendWide(key, kRegistryPathChars, L"\\") ||
        !AppendWide(key, kRegistryPathChars, kSensorNames[id]))
      continue;
    for (ULONG i = 0; i < kUsbIdListLength; ++i) {
      WCHAR name[8];
      FormatNumbered(name, 8, L"VP", i, 2);
      ULONG value = 0;
      if (!QueryDword(key, name, &value)) break;  // a gap ends the list
      if (value == wanted) return id;
    }
  }
  return -1;
}

}  // namespace

LONG CameraDevice::ProbeSensorId() {
  UCHAR value = 0;
  if (!AccessRegister(false, 2, kProbeIdRegister, &value) || value != kProbeIdFirst) return kSensorHv7131r;
  value = 0;
  if (!AccessRegister(false, 2, kProbeIdRegister + 1, &value) || value != kProbeIdSecond) return kSensorHv7131r;
  return kSensorS5k53beb;
}

NTSTATUS CameraDevice::IdentifySensor() {
  USB_DEVICE_DESCRIPTOR descriptor = {};
  if (!NT_SUCCESS(usb.CopyDeviceDescriptor(&descriptor))) return STATUS_UNSUCCESSFUL;
  LONG id;
  if (descriptor.idProduct == kProbedProductId) {
    id = ProbeSensorId();
  } else {
    id = FindInUsbIdLists(defaultSettingsPath, descriptor.idVendor, descriptor.idProduct);
    if (id < 0) return STATUS_UNSUCCESSFUL;
    if (id == kSensorOv7648) {
      for (const ChipIdProbe& probe : kOv7648Probes) {
        if (RunProbe(*this, probe)) {
          id = probe.sensorId;
          break;
        }
      }
    }
  }
  sensorId = id;
  // S5K53BEB reads its defaults from the DefaultSettings key itself.
  if (kSensorNames[id] && id != kSensorS5k53beb) {
    if (!AppendWide(defaultSettingsPath, kRegistryPathChars, L"\\") ||
        !AppendWide(defaultSettingsPath, kRegistryPathChars, kSensorNames[id]))
      return STATUS_UNSUCCESSFUL;
  }
  return STATUS_SUCCESS;
}
