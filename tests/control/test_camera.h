// A camera for the camera-control tests: a CameraDevice whose bridge register requests reach the
// simulated camera (bridge, I2C master, HV7131R sensor, serial EEPROM) through the USB stack
// stand-in, with logs of every bridge request and I2C transaction.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "core/camera_device.h"
#include "sim/sensors/sensor_model.h"

namespace sim {
class BridgeRegisterFile;
class Hv7131rModel;
class QuantTableBanks;
}  // namespace sim

namespace orbcam::test {

struct RegisterRequest {
  bool write;
  uint16_t first;
  std::vector<uint8_t> bytes;
};

struct I2cTransaction {
  uint8_t device;
  bool read;
  uint8_t reg;                 // register (pointer) the transaction began at
  std::vector<uint8_t> data;   // bytes written after the address, or bytes read
  uint8_t mode;                // register 0x0F bits 3:0
};

class TestCamera {
 public:
  TestCamera();
  // A camera with this sensor model on the I2C bus instead of the HV7131R; the model runs on
  // the sensor clock the bridge's registers select.
  explicit TestCamera(std::unique_ptr<sim::SimSensor> sensor);
  ~TestCamera();
  TestCamera(const TestCamera&) = delete;
  TestCamera& operator=(const TestCamera&) = delete;

  CameraDevice* Device();

  // Bridge register file as the chip holds it.
  uint8_t BridgeRegister(uint16_t reg) const;
  void SetBridgeRegister(uint16_t reg, uint8_t value);
  // The chip's own value of a register's read-only bits.
  void SetBridgeHardware(uint16_t reg, uint8_t value);
  // The sensor model on the I2C bus; Chip() is the model given to the constructor (its
  // registers' physics), null for the HV7131R default.
  sim::I2cRegisterDevice& SensorModel();
  sim::SimSensor* Chip();
  // Sensor registers (of the HV7131R at I2C 0x11 unless another model was given) and the
  // EEPROM bytes (devices 0x50-0x52).
  uint8_t SensorRegister(uint8_t reg) const;
  void SetSensorRegister(uint8_t reg, uint8_t value);
  void SetEeprom(const std::vector<uint8_t>& image);
  void RemoveEeprom();
  // Quantisation tables: bank b, luma (0) or chroma (1).
  std::vector<uint8_t> QuantTable(int bank, int chroma) const;
  // Defect-table entries the bridge took (column, row), in upload order: sixteen a batch.
  std::vector<std::pair<uint16_t, uint16_t>> DefectTable() const;
  // Register 0x01 bit 3 answers the close handshake only when this is on (default on).
  void SetCloseHandshake(bool answers);

  // Requests from the nth (0-based, counted from now) on fail; only `count` of them when given.
  void FailRequestsAfter(size_t n, size_t count = SIZE_MAX);
  void StopFailing();

  // The simulated parts themselves, for a video source that follows them.
  sim::BridgeRegisterFile& SimBridge();
  sim::Hv7131rModel& SimSensor();
  const sim::QuantTableBanks& SimQuantBanks() const;

  const std::vector<RegisterRequest>& Requests() const;
  std::vector<RegisterRequest> Writes() const;
  const std::vector<I2cTransaction>& I2c() const;
  void ClearLogs();

  struct State;

 private:
  void Prime();
  std::unique_ptr<State> state_;
};

}  // namespace orbcam::test
