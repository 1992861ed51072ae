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

constexpr uint16_t kCameraVendorId = 0x2A5C;
constexpr uint16_t kKind5VendorId = 0x5E3A;
// The product listed for the OV7648, under which cameras told apart by I2C probes also come.
constexpr uint16_t kOv7648ListProductId = 0x1005;
// The product whose sensor the bridge's registers 0xB0/0xB1 tell.
constexpr uint16_t kProbedProductId = 0x3D70;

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
  // The USB product a camera of this sensor reports (vendor kCameraVendorId), as the
  // installation's id lists name it, and the kind-5 product (vendor kKind5VendorId), 0 when no
  // kind-5 camera carries the sensor.
  uint16_t productId;
  uint16_t kind5ProductId;
  // Bridge registers the camera answers besides the register file's own (0xB0/0xB1 on the
  // product told by them).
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
// USB ids of a camera with this sensor and bridge kind; false when no such camera exists (a
// kind-5 camera of a sensor no kind-5 product carries).
bool CameraUsbIds(const SensorModel& sensor, int bridgeKind, uint16_t* vendor, uint16_t* product);
// Hardware ids as the USB hub reports them, most specific first.
std::vector<std::string> CameraHardwareIds(uint16_t vendor, uint16_t product, bool composite);
// The driver key of the camera's device node: the imaging class and an instance number.
std::string CameraDriverKeyName(unsigned instance);

}  // namespace sim
