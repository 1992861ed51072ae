/*
 * Holds the sensor and bridge-kind model tables, and the functions that turn a sensor and a bridge
 * kind into the USB ids, hardware ids and driver key name a camera reports.
 */
#include "sim/camera/camera_models.h"

#include <cctype>
#include <cstdio>

namespace sim {

// name, I2C address, 16-bit registers, chip-id registers, count, product, kind-5 product,
// bridge registers, count
const SensorModel kSensorModels[] = {
    {"HV7131R", 0x11, false, {{0x00, 0x02}}, 1, 0x1000, 0, {}, 0},
    {"HV7131GP", 0x11, false, {{0x00, 0x40}}, 1, 0x1001, 0, {}, 0},
    {"MI0360", 0x5D, true, {{0x00, 0x8243}}, 1, 0x1002, 0, {}, 0},
    {"MI0360B", 0x5D, true, {{0x00, 0x8232}}, 1, 0x1003, 0x3D81, {}, 0},
    {"MT9V111", 0x5C, true, {{0x36, 0x823A}}, 1, 0x1004, 0, {}, 0},
    {"OV7648", 0x21, false, {{0x0A, 0x76}, {0x0B, 0x48}, {0x1C, 0x7F}, {0x1D, 0xA2}}, 4, 0x1005, 0, {}, 0},
    {"OV7630", 0x21, false, {{0x0A, 0x76}, {0x0B, 0x31}, {0x1C, 0x7F}, {0x1D, 0xA2}}, 4, 0x1006, 0, {}, 0},
    {"OV7628", 0x21, false, {{0x0A, 0x76}, {0x0B, 0x28}}, 2, 0x1007, 0, {}, 0},
    {"IGT99268", 0x3C, false, {{0x01, 0x06}, {0x02, 0x05}}, 2, 0x1008, 0, {}, 0},
    {"OV7660", 0x21, false, {{0x0A, 0x76}, {0x0B, 0x60}, {0x1C, 0x7F}, {0x1D, 0xA2}}, 4, 0x1009, 0x3D84, {}, 0},
    {"ICM105C", 0x20, false, {{0x83, 0x90}}, 1, 0x100B, 0, {}, 0},
    {"MO4000", 0x21, false, {{0x0A, 0x40}, {0x0B, 0x00}}, 2, 0x100C, 0, {}, 0},
    {"OM6802", 0x34, false, {}, 0, 0x100E, 0x3D8C, {}, 0},
    {"S5K53BEB", 0x2D, false, {{0xB0, 0xA8}, {0xB1, 0x87}}, 2, kProbedProductId, 0, {{0xB0, 0xA8}, {0xB1, 0x87}}, 2},
    {"PO1030xC", 0x6E, false, {{0x00, 0x10}, {0x01, 0x30}}, 2, 0x1010, 0, {}, 0},
    {"PO2030N", 0x6E, false, {{0x00, 0x20}, {0x01, 0x30}}, 2, 0x1011, 0x3D8D, {}, 0},
    {"GC0305", 0x18, false, {{0x00, 0x29}}, 1, 0x1013, 0x3D8F, {}, 0},
    {"PAS202", 0x40, false, {{0x00, 0x01}, {0x01, 0x07}, {0x02, 0x00}}, 3, 0x1014, 0x3D90, {}, 0},
};
// The entry count follows the size of the table as written, so adding a row needs no separate
// count.
const size_t kSensorModelCount = sizeof(kSensorModels) / sizeof(kSensorModels[0]);

// Kinds 2 and 3 read 0 from the chip-id register while power saving holds the chip.
const BridgeKindModel kBridgeKinds[6] = {
    {0, 0x11, 0x11, false}, {1, 0x11, 0x11, true}, {2, 0x00, 0x11, false},
    {3, 0x00, 0x11, true},  {4, 0x12, 0x12, false}, {5, 0x12, 0x12, false},
};

// Lengths are compared first, then each character is upper-cased through unsigned char, as toupper
// requires. The first match in table order is returned, so "ov7648" finds OV7648.
const SensorModel* FindSensorModel(std::string_view name) {
  for (size_t i = 0; i < kSensorModelCount; ++i) {
    const std::string_view candidate = kSensorModels[i].name;
    if (candidate.size() != name.size()) continue;
    bool same = true;
    for (size_t c = 0; c < name.size() && same; ++c)
      same = std::toupper(static_cast<unsigned char>(candidate[c])) == std::toupper(static_cast<unsigned char>(name[c]));
    if (same) return &kSensorModels[i];
  }
  return nullptr;
}

bool CameraUsbIds(const SensorModel& sensor, int bridgeKind, uint16_t* vendor, uint16_t* product) {
  // Kinds outside 0-5 return false and leave vendor and product untouched, as does a kind-5
  // request for a sensor without a kind-5 product.
  if (bridgeKind < 0 || bridgeKind > 5) return false;
  // Example: MI0360B on kind 5 gives kKind5VendorId and 0x3D81, while MI0360 on kind 5 gives
  // false.
  if (bridgeKind == 5) {
    if (!sensor.kind5ProductId) return false;
    *vendor = kKind5VendorId;
    *product = sensor.kind5ProductId;
    return true;
  }
  *vendor = kCameraVendorId;
  *product = sensor.productId;
  return true;
}

std::vector<std::string> CameraHardwareIds(uint16_t vendor, uint16_t product, bool composite) {
  char base[64];
  // %04X prints four upper-case hex digits: vendor 0x2A5C with product 0x1005 gives
  // USB\VID_2A5C&PID_1005.
  std::snprintf(base, sizeof(base), "USB\\VID_%04X&PID_%04X", vendor, product);
  const std::string suffix = composite ? "&MI_00" : "";
  // Returns two ids, with and without the revision. A composite interface gets &MI_00 on both, as
  // in ...&REV_0100&MI_00 followed by ...&MI_00.
  return {std::string(base) + "&REV_0100" + suffix, std::string(base) + suffix};
}

std::string CameraDriverKeyName(unsigned instance) {
  char name[64];
  // The instance is zero-padded to four digits, so instance 3 ends in \0003. Larger numbers print
  // in full and still fit the 64-byte buffer.
  std::snprintf(name, sizeof(name), "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\%04u", instance);
  return name;
}

}  // namespace sim
