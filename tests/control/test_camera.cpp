// The test camera: a bridge register file with its I2C master and two I2C devices.
#include "tests/control/test_camera.h"

#include <array>

namespace orbcam::test {

struct TestCamera::State {
  CameraDevice device;
  std::array<uint8_t, 384> regs{};
  std::array<uint8_t, 256> sensor{};
  std::vector<uint8_t> eeprom = std::vector<uint8_t>(768, 0xFF);
  uint8_t sensorPointer = 0;
  uint16_t eepromPointer = 0;
  std::array<std::array<std::array<uint8_t, 64>, 2>, 2> quant{};
  std::vector<std::pair<uint16_t, uint16_t>> defects;
  bool handshake = true;
  size_t failFrom = SIZE_MAX;
  size_t counted = 0;
  std::vector<RegisterRequest> requests;
  std::vector<I2cTransaction> i2c;

  void RunI2c();
  NTSTATUS Handle(bool in, uint16_t first, uint8_t* buffer, ULONG length);
};

namespace {
TestCamera::State* g_state = nullptr;
}

void TestCamera::State::RunI2c() {
  const uint8_t command = regs[0x08];
  const uint8_t address = regs[0x09] & 0x7F;
  const int count = (command >> 4) & 7;
  const bool read = (command & 0x02) != 0;
  I2cTransaction t{address, read, 0, {}, static_cast<uint8_t>(regs[0x0F] & 0x0F)};
  const bool isSensor = address == 0x11;
  const bool isEeprom = address >= 0x50 && address <= 0x52;
  if (!read) {
    t.reg = regs[0x0A];
    for (int i = 1; i < count; ++i) t.data.push_back(regs[0x0A + i]);
    if (isSensor) {
      sensorPointer = t.reg;
      for (uint8_t b : t.data) {
        if (sensorPointer != 0x00) sensor[sensorPointer] = b;  // 0x00 holds the chip id
        ++sensorPointer;
      }
    } else if (isEeprom) {
      const uint16_t page = static_cast<uint16_t>((address - 0x50) * 256);
      uint8_t offset = t.reg;
      for (uint8_t b : t.data) eeprom[page + offset++] = b;
      eepromPointer = static_cast<uint16_t>(page + offset);
    }
  } else {
    t.reg = isSensor ? sensorPointer : static_cast<uint8_t>(eepromPointer);
    for (int i = 0; i < count; ++i) {
      uint8_t b = 0xFF;
      if (isSensor) {
        b = sensor[sensorPointer++];
      } else if (isEeprom) {
        const uint16_t page = eepromPointer & 0x300;
        b = eeprom[eepromPointer];
        eepromPointer = static_cast<uint16_t>(page | ((eepromPointer + 1) & 0xFF));
      } else {
        continue;
      }
      t.data.push_back(b);
    }
    if (isSensor || isEeprom) {
      for (int i = 0; i < count; ++i) regs[0x0F - count + i] = t.data[i];
    }
  }
  i2c.push_back(t);
}

NTSTATUS TestCamera::State::Handle(bool in, uint16_t first, uint8_t* buffer, ULONG length) {
  const size_t index = counted++;
  RegisterRequest request{!in, first, {}};
  if (index >= failFrom || first + length > regs.size()) {
    requests.push_back(request);
    return STATUS_IO_DEVICE_ERROR;
  }
  if (in) {
    for (ULONG i = 0; i < length; ++i) {
      uint8_t v = regs[first + i];
      if (first + i == 0x08) v |= 0x04;  // idle: ready
      if (first + i == 0x01 && !handshake) v &= ~0x08;
      buffer[i] = v;
    }
    request.bytes.assign(buffer, buffer + length);
    requests.push_back(request);
    return STATUS_SUCCESS;
  }
  request.bytes.assign(buffer, buffer + length);
  requests.push_back(request);
  for (ULONG i = 0; i < length; ++i) {
    const uint16_t reg = static_cast<uint16_t>(first + i);
    if (reg == 0x00) continue;
    regs[reg] = buffer[i];
    if (reg >= 0x100) {  // tables load into the bank the encoder does not use
      const int bank = 1 - ((regs[0x18] >> 6) & 1);
      quant[bank][(reg - 0x100) / 64][(reg - 0x100) % 64] = buffer[i];
    }
  }
  if (first <= 0x40 && first + length >= 0x80) {
    for (int k = 0; k < 16; ++k) {
      const uint16_t x = static_cast<uint16_t>(regs[0x40 + 4 * k] | ((regs[0x41 + 4 * k] & 7) << 8));
      const uint16_t y = static_cast<uint16_t>(regs[0x42 + 4 * k] | ((regs[0x43 + 4 * k] & 7) << 8));
      if (x != 0x7FF || y != 0x7FF) defects.emplace_back(x, y);
    }
  }
  if (first <= 0x0F && first + length > 0x0F && (regs[0x0F] & 0x10) != 0) RunI2c();
  return STATUS_SUCCESS;
}

TestCamera::TestCamera() : state_(std::make_unique<State>()) {
  state_->sensor[0x00] = 0x02;
  g_state = state_.get();
}

TestCamera::~TestCamera() { g_state = nullptr; }

CameraDevice* TestCamera::Device() { return &state_->device; }
uint8_t TestCamera::BridgeRegister(uint16_t reg) const { return state_->regs[reg]; }
void TestCamera::SetBridgeRegister(uint16_t reg, uint8_t value) { state_->regs[reg] = value; }
uint8_t TestCamera::SensorRegister(uint8_t reg) const { return state_->sensor[reg]; }
void TestCamera::SetSensorRegister(uint8_t reg, uint8_t value) { state_->sensor[reg] = value; }
void TestCamera::SetEeprom(const std::vector<uint8_t>& image) {
  std::fill(state_->eeprom.begin(), state_->eeprom.end(), 0xFF);
  std::copy(image.begin(), image.begin() + std::min(image.size(), state_->eeprom.size()), state_->eeprom.begin());
}
std::vector<uint8_t> TestCamera::QuantTable(int bank, int chroma) const {
  const auto& t = state_->quant[bank][chroma];
  return std::vector<uint8_t>(t.begin(), t.end());
}
std::vector<std::pair<uint16_t, uint16_t>> TestCamera::DefectTable() const { return state_->defects; }
void TestCamera::SetCloseHandshake(bool answers) { state_->handshake = answers; }
void TestCamera::FailRequestsAfter(size_t n) { state_->failFrom = state_->counted + n; }
void TestCamera::StopFailing() { state_->failFrom = SIZE_MAX; }
const std::vector<RegisterRequest>& TestCamera::Requests() const { return state_->requests; }
std::vector<RegisterRequest> TestCamera::Writes() const {
  std::vector<RegisterRequest> writes;
  for (const auto& r : state_->requests) {
    if (r.write) writes.push_back(r);
  }
  return writes;
}
const std::vector<I2cTransaction>& TestCamera::I2c() const { return state_->i2c; }
void TestCamera::ClearLogs() {
  state_->requests.clear();
  state_->i2c.clear();
  state_->defects.clear();
}

}  // namespace orbcam::test

// Until the USB stand-in carries vendor requests to a simulated device, the test camera
// answers them directly.
NTSTATUS UsbTransport::VendorRequest(USHORT urbFunction, bool directionIn, UCHAR request, USHORT value,
                                     USHORT index, PVOID buffer, ULONG length) {
  using orbcam::test::g_state;
  if (g_state == nullptr) return STATUS_DEVICE_NOT_CONNECTED;
  return g_state->Handle(directionIn, value, static_cast<uint8_t*>(buffer), length);
}
