// A complete simulated camera of one sensor and bridge kind: the USB device with its bridge
// register file, the sensor on the bridge's I2C bus, and what the system knows of the device
// node (hardware ids, driver key name) as a real camera of that kind reports them.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "sim/camera/camera_models.h"
#include "sim/bridge/quant_tables.h"
#include "sim/camera/sensor_chip.h"
#include "sim/eeprom/serial_eeprom.h"
#include "sim/sensors/sensor_model.h"
#include "sim/usb/sim_camera.h"
#include "sim/video/scene_video.h"

namespace sim {

class Camera {
 public:
  // A camera with the USB ids CameraUsbIds gives, or with `product` (of kCameraVendorId) when
  // it is not 0: a camera listed under another sensor, or one in no list at all.
  // The sensor on the bus is the sensor's own model when it has one (MakeSensorChip), else a
  // register file with its chip ids.
  Camera(const SensorModel& sensor, int bridgeKind, uint16_t product = 0, unsigned instance = 0);
  // The same with this chip on the bus (a variant of the sensor, say).
  Camera(const SensorModel& sensor, std::unique_ptr<SimSensor> chip, int bridgeKind, uint16_t product = 0,
         unsigned instance = 0);
  ~Camera();
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  // A streaming camera: its serial EEPROM on the I2C bus, the quantisation-table banks and the
  // scene video made as the bridge's registers say, on the video pipes. Until this is called
  // the pipes serve the camera's packet queue.
  void EnableVideo();
  SceneVideo* Video() { return video_.get(); }
  // After EnableVideo: the pictures are the scene at a fixed exposure, without the sensor's
  // noise, so every frame is the same as long as the bridge's tables are.
  void SteadyVideo();
  // The light on the scene; change it before EnableVideo or under Video()->WithStream.
  SceneLight& Light() { return light_; }
  SerialEepromModel* Eeprom() { return eeprom_.get(); }

  SimCamera& Usb() { return usb_; }
  BridgeRegisterFile& Bridge() { return usb_.Bridge(); }
  SensorChip& Sensor() { return sensor_; }
  // The sensor's own model, null when the camera carries the generic register file.
  SimSensor* Chip() { return chip_.get(); }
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
  std::unique_ptr<SimSensor> chip_;
  std::unique_ptr<SerialEepromModel> eeprom_;
  std::unique_ptr<QuantTableBanks> quant_;
  std::unique_ptr<SceneVideo> video_;
  SceneLight light_;
  std::vector<std::string> hardwareIds_;
  std::string driverKeyName_;
};

}  // namespace sim
