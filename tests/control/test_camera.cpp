// The test camera: the simulated camera with the HV7131R sensor and the serial EEPROM on its
// I2C bus, behind the USB stack stand-in, with a request log and request failure injection.
#include "tests/control/test_camera.h"

#include "host/usb/usb_bus_device.h"
#include "sim/bridge/defect_table.h"
#include "sim/bridge/quant_tables.h"
#include "sim/eeprom/serial_eeprom.h"
#include "sim/sensors/hv7131r.h"
#include "sim/usb/sim_camera.h"

namespace orbcam::test {

namespace {

// The simulated camera with every vendor request logged, and failing on request.
class LoggingCamera : public sim::SimCamera {
 public:
  // Only vendor requests (type 2) are counted, logged and open to failure; other requests pass
  // straight to the simulated camera. A write logs the host's bytes before the simulator runs, and
  // a read logs what the simulator filled in afterwards.
  host::usb::ControlAnswer Control(const host::usb::SetupPacket& setup, uint8_t* data) override {
    if (setup.Type() != 2) return SimCamera::Control(setup, data);
    const size_t index = counted++;
    RegisterRequest request{!setup.DirectionIn(), setup.wValue, {}};
    // The subtraction form avoids overflowing failFrom + failCount when both are SIZE_MAX, the
    // default that disables failures. A failing request is logged without bytes and stalled before
    // it reaches the simulated bridge.
    if (index >= failFrom && index - failFrom < failCount) {
      requests.push_back(request);
      return host::usb::ControlAnswer::Stall();
    }
    if (request.write) request.bytes.assign(data, data + setup.wLength);
    const host::usb::ControlAnswer answer = SimCamera::Control(setup, data);
    if (!request.write) request.bytes.assign(data, data + setup.wLength);
    requests.push_back(request);
    return answer;
  }
  // Index of the next vendor request; it keeps growing across ClearLogs, so failure windows stay
  // aligned with the real sequence of requests.
  size_t counted = 0;
  size_t failFrom = SIZE_MAX;
  size_t failCount = SIZE_MAX;
  std::vector<RegisterRequest> requests;
};

}  // namespace

// Declaration order matters: camera is built before quant, defects and bus, which take its bridge
// or the camera itself, and all are destroyed in reverse. i2c is mutable so the const I2c() can
// rebuild it.
struct TestCamera::State {
  LoggingCamera camera;
  std::unique_ptr<sim::I2cRegisterDevice> sensor;
  sim::SimSensor* chip = nullptr;
  sim::SerialEepromModel eeprom;
  sim::QuantTableBanks quant{camera.Bridge()};
  sim::DefectTable defects{camera.Bridge()};
  host::usb::UsbBusDevice bus{camera};
  CameraDevice device;
  mutable std::vector<I2cTransaction> i2c;

  explicit State(std::unique_ptr<sim::I2cRegisterDevice> chip) : sensor(std::move(chip)) {
    camera.Bridge().AttachI2c(sensor.get());
    camera.Bridge().AttachI2c(&eeprom);
    device.usb.SetLowerDevice(bus.DeviceObject());
  }
  // Detaches the I2C devices before the members holding them are destroyed.
  ~State() {
    camera.Bridge().DetachI2c(&eeprom);
    camera.Bridge().DetachI2c(sensor.get());
  }
};

TestCamera::TestCamera() : TestCamera(std::make_unique<sim::Hv7131rModel>()) {}

// The raw chip pointer is taken before the move because State then owns the sensor. The clock
// lambda reads bridge registers 0x01 and 0x17 at each call, so later bridge writes change the
// sensor clock.
TestCamera::TestCamera(std::unique_ptr<sim::SimSensor> sensor) {
  sim::SimSensor* chip = sensor.get();
  state_ = std::make_unique<State>(std::move(sensor));
  state_->chip = chip;
  const sim::BridgeRegisterFile* bridge = &state_->camera.Bridge();
  chip->SetSensorClock([bridge] { return sim::BridgeSensorClockHz(bridge->Stored(0x01), bridge->Stored(0x17)); });
  Prime();
}

void TestCamera::Prime() {
  // The stack's thread may miss the very first request while it starts up (that request then
  // times out on the virtual clock); one answered read makes sure it runs before the test does.
  UCHAR id = 0;
  // Up to three reads of bridge register 0x00; the loop body is empty and it stops at the first
  // read that succeeds.
  for (int attempt = 0; attempt < 3 && !state_->device.AccessRegister(false, 2, 0x00, &id); ++attempt) {
  }
  // Restarts the request index at zero so that the priming reads do not shift the counting seen by
  // the tests.
  state_->camera.counted = 0;
  ClearLogs();
}
TestCamera::~TestCamera() = default;

CameraDevice* TestCamera::Device() { return &state_->device; }
uint8_t TestCamera::BridgeRegister(uint16_t reg) const { return state_->camera.Bridge().Stored(reg); }
void TestCamera::SetBridgeRegister(uint16_t reg, uint8_t value) { state_->camera.Bridge().Poke(reg, value); }
void TestCamera::SetBridgeHardware(uint16_t reg, uint8_t value) { state_->camera.Bridge().SetHardware(reg, value); }
sim::I2cRegisterDevice& TestCamera::SensorModel() { return *state_->sensor; }
sim::SimSensor* TestCamera::Chip() { return state_->chip; }
uint8_t TestCamera::SensorRegister(uint8_t reg) const { return static_cast<uint8_t>(state_->sensor->Register(reg)); }
void TestCamera::SetSensorRegister(uint8_t reg, uint8_t value) {
  // Register 0x00 is never changed through this setter.
  if (reg != 0x00) state_->sensor->SetRegister(reg, value);
}
void TestCamera::SetEeprom(const std::vector<uint8_t>& image) { state_->eeprom.Load(image); }
void TestCamera::RemoveEeprom() { state_->eeprom.SetPresent(false); }
std::vector<uint8_t> TestCamera::QuantTable(int bank, int chroma) const {
  const auto table = state_->quant.Table(bank, chroma != 0);
  return std::vector<uint8_t>(table.begin(), table.end());
}
std::vector<std::pair<uint16_t, uint16_t>> TestCamera::DefectTable() const { return state_->defects.Pixels(); }
void TestCamera::SetCloseHandshake(bool answers) {
  // Register 0x01 bit 3 reads back what was written, or stays 0.
  state_->camera.Bridge().SetBehaviour(0x01, answers ? 0x10 : 0x18, 0x00);
}
// The window starts n requests after those counted so far: with n = 2, two requests pass and the
// third is the first to stall.
void TestCamera::FailRequestsAfter(size_t n, size_t count) {
  state_->camera.failFrom = state_->camera.counted + n;
  state_->camera.failCount = count;
}
// Only failFrom is reset; with it at SIZE_MAX no index can fall in the window, whatever failCount
// holds.
void TestCamera::StopFailing() { state_->camera.failFrom = SIZE_MAX; }
sim::BridgeRegisterFile& TestCamera::SimBridge() { return state_->camera.Bridge(); }
sim::Hv7131rModel& TestCamera::SimSensor() { return static_cast<sim::Hv7131rModel&>(*state_->sensor); }
const sim::QuantTableBanks& TestCamera::SimQuantBanks() const { return state_->quant; }
const std::vector<RegisterRequest>& TestCamera::Requests() const { return state_->camera.requests; }
// Returns a filtered copy, so later requests do not appear in it.
std::vector<RegisterRequest> TestCamera::Writes() const {
  std::vector<RegisterRequest> writes;
  for (const auto& r : state_->camera.requests) {
    if (r.write) writes.push_back(r);
  }
  return writes;
}
// Rebuilt from the bridge log at each call into one shared vector, so a reference kept from an
// earlier call sees the newest contents. Register numbers are cut to 8 bits.
const std::vector<I2cTransaction>& TestCamera::I2c() const {
  state_->i2c.clear();
  for (const sim::BridgeEvent& e : state_->camera.Bridge().Log()) {
    if (e.kind != sim::BridgeEvent::kI2cWrite && e.kind != sim::BridgeEvent::kI2cRead) continue;
    state_->i2c.push_back(I2cTransaction{e.device, e.kind == sim::BridgeEvent::kI2cRead,
                                         static_cast<uint8_t>(e.reg), e.bytes, e.mode});
  }
  return state_->i2c;
}
// Clears both logs but not the request index, so a failure window already set keeps its place.
void TestCamera::ClearLogs() {
  state_->camera.requests.clear();
  state_->camera.Bridge().ClearLog();
}

}  // namespace orbcam::test
