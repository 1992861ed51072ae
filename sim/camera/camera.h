// A complete simulated camera of one sensor and bridge kind: the USB device with its bridge
// register file, the sensor on the bridge's I2C bus, and what the system knows of the device
// node (hardware ids, driver key name) as a real camera of that kind reports them.
#pragma once
#include <string>
#include <vector>

#include "sim/camera/camera_models.h"
#include "sim/camera/sensor_chip.h"
#include "sim/usb/sim_camera.h"

namespace sim {

class Camera {
 public:
  // A camera with the USB ids CameraUsbIds gives, or with `product` (of kCameraVendorId) when
  // it is not 0: a camera listed under another sensor, or one in no list at all.
  Camera(const SensorModel& sensor, int bridgeKind, uint16_t product = 0, unsigned instance = 0);
  ~Camera();
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  SimCamera& Usb() { return usb_; }
  BridgeRegisterFile& Bridge() { return usb_.Bridge(); }
  SensorChip& Sensor() { return sensor_; }
  int BridgeKind() const { return bridgeKind_; }
  uint16_t VendorId() const { return vendorId_; }
  uint16_t ProductId() const { return productId_; }
  const std::vector<std::string>& HardwareIds() const { return hardwareIds_; }
  const std::string& DriverKeyName() const { return driverKeyName_; }

 private:
  int bridgeKind_;
  uint16_t vendorId_ = kCameraVendorId;
  uint16_t productId_ = 0;
  SimCamera usb_;
  SensorChip sensor_;
  std::vector<std::string> hardwareIds_;
  std::string driverKeyName_;
};

}  // namespace sim
