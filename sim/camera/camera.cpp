/*
 * Builds a simulated camera. It picks the USB ids, sets how the bridge's chip-id and extra id
 * registers answer, and puts the sensor on the bridge's I2C bus. EnableVideo later adds the
 * EEPROM, the table banks and the scene video, and the destructor detaches the devices it
 * attached.
 */
#include "sim/camera/camera.h"

#include "sim/camera/sensor_chips.h"

namespace sim {

// Delegates with the sensor's own model. That model is null for a sensor without one, and the
// generic register file is used instead.
Camera::Camera(const SensorModel& sensor, int bridgeKind, uint16_t product, unsigned instance)
    : Camera(sensor, MakeSensorChip(sensor), bridgeKind, product, instance) {}

Camera::Camera(const SensorModel& sensor, std::unique_ptr<SimSensor> chip, int bridgeKind, uint16_t product,
               unsigned instance)
    : bridgeKind_(bridgeKind), sensor_(sensor), chip_(std::move(chip)) {
  // bridgeKind must be 0 to 5, because it indexes the six-entry kind table.
  const BridgeKindModel& kind = kBridgeKinds[bridgeKind];
  // A given product, or a kind-5 camera of a sensor no kind-5 product carries, uses
  // kCameraVendorId with the given product, or else with the sensor's listed product.
  if (product || !CameraUsbIds(sensor, bridgeKind, &vendorId_, &productId_)) {
    vendorId_ = kCameraVendorId;
    productId_ = product ? product : sensor.productId;
  }
  usb_.SetIds(vendorId_, productId_);
  // Some bridge kinds hide their chip id while power saving holds the chip.
  usb_.Bridge().SetChipIdSource([kind](uint8_t powerSaving) {
    // Only bit 0 of 0xF1 counts, so 0x03 reads as power saving.
    return (powerSaving & 1) ? kind.chipIdPowerSaving : kind.chipIdAwake;
  });
  for (size_t i = 0; i < sensor.bridgeIdCount; ++i) {
    // All eight bits become read-only, so reads return the listed value whatever the driver
    // writes.
    usb_.Bridge().SetBehaviour(sensor.bridgeIds[i].reg, 0xFF, 0);
    usb_.Bridge().SetHardware(sensor.bridgeIds[i].reg, static_cast<uint8_t>(sensor.bridgeIds[i].value));
  }
  if (chip_) {
    BridgeRegisterFile* bridge = &usb_.Bridge();
    // The clock is worked out on each call from the stored values of bridge registers 0x01 and
    // 0x17, so it follows later writes.
    chip_->SetSensorClock([bridge] { return BridgeSensorClockHz(bridge->Stored(0x01), bridge->Stored(0x17)); });
    usb_.Bridge().AttachI2c(chip_.get());
  } else {
    usb_.Bridge().AttachI2c(&sensor_);
  }
  hardwareIds_ = CameraHardwareIds(vendorId_, productId_, kind.composite);
  driverKeyName_ = CameraDriverKeyName(instance);
}

Camera::~Camera() {
  if (eeprom_) usb_.Bridge().DetachI2c(eeprom_.get());
  // Detaches the same device the constructor attached.
  usb_.Bridge().DetachI2c(chip_ ? static_cast<I2cDevice*>(chip_.get()) : &sensor_);
}

void Camera::SteadyVideo() {
  if (video_) video_->FollowBridge(usb_.Bridge(), *quant_);
}

void Camera::EnableVideo() {
  // A second call changes nothing.
  if (video_) return;
  eeprom_ = std::make_unique<SerialEepromModel>();
  usb_.Bridge().AttachI2c(eeprom_.get());
  // The banks must exist before the video is made, since both Follow calls take them.
  quant_ = std::make_unique<QuantTableBanks>(usb_.Bridge());
  video_ = std::make_unique<SceneVideo>();
  // A sensor with its own model exposes the scene through its registers; the generic register
  // file of the others gives the bridge's picture at a fixed exposure.
  if (SimSensor* chip = chip_.get())
    video_->FollowCamera(usb_.Bridge(), *quant_, [chip](double) { return chip->Physics(); }, light_);
  else
    video_->FollowBridge(usb_.Bridge(), *quant_);
  video_->PaceOn(&usb_);
  usb_.SetVideoSource(video_.get());
}

}  // namespace sim
