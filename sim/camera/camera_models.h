// What the simulated cameras are made of: the bridge kinds (how the chip-id register answers and
// which hardware ids the device reports), the image sensors behind the bridge's I2C master with
// their chip-id registers, and the USB product of each camera.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

constexpr uint16_t kCameraVendorId = 0x5E3A;

// One read-only identification register of a sensor.
struct ChipIdRegister {
  uint8_t reg;
  uint16_t value;
};

struct SensorModel {
  const char* name;
  uint8_t i2cAddress;
  bool wordRegisters;  // 16-bit registers, sent high byte first
  ChipIdRegister ids[4];
  size_t idCount;
  // The camera's USB product id; cameras of sensors told apart by I2C probes share the OV7648's
  // product list, the S5K53BEB camera is told by bridge registers 0xB0/0xB1.
  uint16_t productId;
  // Extra bridge registers the camera answers (0xB0/0xB1 on the probed product).
  ChipIdRegister bridgeIds[2];
  size_t bridgeIdCount;
};

struct BridgeKindModel {
  int kind;
  uint8_t chipIdPowerSaving;  // register 0x00 while register 0xF1 holds 1
  uint8_t chipIdAwake;        // register 0x00 while register 0xF1 holds 0
  bool composite;             // an interface of a composite device: ids end with "&MI_00"
};

extern const SensorModel kSensorModels[];
extern const size_t kSensorModelCount;
extern const BridgeKindModel kBridgeKinds[6];

// Case-insensitive lookup by name; null when unknown.
const SensorModel* FindSensorModel(std::string_view name);
// Kind 5 cameras report one of these products.
extern const uint16_t kKind5ProductIds[6];

// The product a camera of this sensor and bridge kind reports.
uint16_t CameraProductId(const SensorModel& sensor, int bridgeKind);
// Hardware ids as the USB hub reports them, most specific first.
std::vector<std::string> CameraHardwareIds(uint16_t vendor, uint16_t product, bool composite);
// The driver key of the camera's device node: the imaging class and an instance number.
std::string CameraDriverKeyName(unsigned instance);

}  // namespace sim
