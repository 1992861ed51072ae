/*
 * Models a bridge chip's byte registers: each keeps the last written byte and a separate hardware
 * byte, and per-register read-only and write-only masks decide what a read returns unless a read
 * hook overrides it. Reads and writes are logged, and write hooks see every written byte. A write
 * covering kI2cGo with the go bit set runs one I2C transaction against the attached devices,
 * taking command, address and data from the stored registers and logging the result. Methods take
 * the recursive lock_, and ValueLocked, DeviceAt and RunI2c run under it, so hooks may call back
 * in.
 */
#include "sim/bridge/bridge_registers.h"

#include <algorithm>
#include <utility>

namespace sim {
namespace {

using namespace bridge_reg;

// Registers with bits that do not read back what was written; every other bit does.
struct Behaviour {
  uint16_t reg;
  uint8_t readOnlyBits;
  uint8_t writeOnlyBits;
};
constexpr Behaviour kBehaviours[] = {
    {kChipId, 0xFF, 0x00},       // chip id
    {kControl, 0x10, 0x00},      // bit 4 status
    {kI2cCommand, 0x0C, 0x00},   // bit 2 ready, bit 3 status
    {kI2cGo, 0x80, 0x1F},        // mode bits and go; bit 7 status
    {0x11, 0x7E, 0x00},          // status bits
    {kPowerSaving, 0x00, 0xFF},  // power saving
};

}  // namespace

BridgeRegisterFile::BridgeRegisterFile() {
  for (const Behaviour& b : kBehaviours) SetBehaviour(b.reg, b.readOnlyBits, b.writeOnlyBits);
  // Read-only bits come from hardware_, so this makes the command register report ready until a
  // busy countdown clears it.
  hardware_[kI2cCommand] = kI2cReadyBit;
  chipId_ = [](uint8_t) -> uint8_t { return 0x11; };
}

void BridgeRegisterFile::SetBehaviour(uint16_t reg, uint8_t readOnlyBits, uint8_t writeOnlyBits) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (reg >= kBridgeRegisterCount) return;
  readOnly_[reg] = readOnlyBits;
  writeOnly_[reg] = writeOnlyBits & ~readOnlyBits;
}

uint8_t BridgeRegisterFile::ValueLocked(uint16_t reg) const {
  auto hook = readHooks_.find(reg);
  if (hook != readHooks_.end()) return hook->second(reg);
  uint8_t hardware = hardware_[reg];
  // The chip id is recomputed from the stored power-saving byte on each read.
  if (reg == kChipId) hardware = chipId_(stored_[kPowerSaving]);
  if (reg == kI2cCommand && busyPolls_ > 0) hardware &= ~kI2cReadyBit;
  const uint8_t ro = readOnly_[reg];
  // Stored bits outside both masks read back, write-only bits read as 0 and read-only bits come
  // from hardware: kControl (read-only 0x10) with 0xFF stored and hardware 0 reads 0xEF.
  return static_cast<uint8_t>((stored_[reg] & ~ro & ~writeOnly_[reg]) | (hardware & ro));
}

bool BridgeRegisterFile::Write(uint16_t first, const uint8_t* data, size_t count) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Compares count with the room left rather than adding first + count, so a huge count cannot
  // wrap past the check; a zero count passes and is still logged.
  if (first >= kBridgeRegisterCount || count > size_t(kBridgeRegisterCount - first)) return false;
  std::copy(data, data + count, stored_.begin() + first);
  log_.push_back({BridgeEvent::kRegisterWrite, first, std::vector<uint8_t>(data, data + count)});
  for (size_t i = 0; i < count; ++i) {
    const uint16_t reg = static_cast<uint16_t>(first + i);
    for (auto& entry : writeHooks_) {
      if (reg >= entry.second.first && reg <= entry.second.last) entry.second.fn(reg, data[i]);
    }
  }
  // The go bit starts a transaction whenever a write covers register 0x0F.
  if (first <= kI2cGo && first + count > kI2cGo && (stored_[kI2cGo] & kI2cGoBit)) RunI2c();
  return true;
}

bool BridgeRegisterFile::Read(uint16_t first, uint8_t* data, size_t count) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (first >= kBridgeRegisterCount || count > size_t(kBridgeRegisterCount - first)) return false;
  for (size_t i = 0; i < count; ++i) data[i] = ValueLocked(static_cast<uint16_t>(first + i));
  // The countdown drops once per read covering the command register, after the bytes are taken, so
  // with two busy polls the first two such reads see ready cleared and the third sees it set.
  if (first <= kI2cCommand && first + count > kI2cCommand && busyPolls_ > 0) busyPolls_--;
  log_.push_back({BridgeEvent::kRegisterRead, first, std::vector<uint8_t>(data, data + count)});
  return true;
}

uint8_t BridgeRegisterFile::Stored(uint16_t reg) const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return reg < kBridgeRegisterCount ? stored_[reg] : 0;
}

// Unlike Read, this neither logs nor advances the busy countdown; out-of-range registers give 0.
uint8_t BridgeRegisterFile::Value(uint16_t reg) const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return reg < kBridgeRegisterCount ? ValueLocked(reg) : 0;
}

void BridgeRegisterFile::Poke(uint16_t reg, uint8_t value) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (reg < kBridgeRegisterCount) stored_[reg] = value;
}

void BridgeRegisterFile::SetHardware(uint16_t reg, uint8_t value) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (reg < kBridgeRegisterCount) hardware_[reg] = value;
}

void BridgeRegisterFile::SetChipIdSource(ChipIdSource source) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  chipId_ = std::move(source);
}

void BridgeRegisterFile::SetChipId(uint8_t id) {
  SetChipIdSource([id](uint8_t) { return id; });
}

int BridgeRegisterFile::AddWriteHook(uint16_t first, uint16_t last, WriteHook hook) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  writeHooks_[nextHook_] = Hook{first, last, std::move(hook)};
  return nextHook_++;
}

void BridgeRegisterFile::RemoveWriteHook(int id) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  writeHooks_.erase(id);
}

void BridgeRegisterFile::SetReadHook(uint16_t reg, ReadHook hook) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // An empty hook removes the register's override.
  if (hook) {
    readHooks_[reg] = std::move(hook);
  } else {
    readHooks_.erase(reg);
  }
}

// ---- I2C master ----

void BridgeRegisterFile::AttachI2c(I2cDevice* device) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  i2c_.push_back(device);
}

void BridgeRegisterFile::DetachI2c(I2cDevice* device) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  i2c_.erase(std::remove(i2c_.begin(), i2c_.end(), device), i2c_.end());
}

void BridgeRegisterFile::SetI2cBusyPolls(int polls) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Applies to the next transaction only: RunI2c moves it into the live countdown and resets it to
  // 0.
  busyPollsNext_ = polls;
}

void BridgeRegisterFile::SetI2cHook(I2cHook hook) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  i2cHook_ = std::move(hook);
}

I2cDevice* BridgeRegisterFile::DeviceAt(uint8_t address) const {
  for (I2cDevice* device : i2c_) {
    if (device->Answers(address)) return device;
  }
  return nullptr;
}

void BridgeRegisterFile::RunI2c() {
  const uint8_t command = stored_[kI2cCommand];
  const bool read = (command & kI2cReadBit) != 0;
  // Byte count sits in command bits 4 to 6, so 0x30 asks for 3 bytes; 0, 6 or 7 make the
  // transaction invalid and no device is addressed.
  const size_t count = (command >> 4) & 7;
  const uint8_t address = stored_[kI2cDevice] & 0x7F;
  const uint8_t mode = stored_[kI2cGo] & 0x0F;
  const bool valid = count >= 1 && count <= 5;
  // The hook runs for every transaction, valid or not, before the device lookup.
  if (i2cHook_) i2cHook_(address, read);
  I2cDevice* device = valid ? DeviceAt(address) : nullptr;
  busyPolls_ = busyPollsNext_;
  busyPollsNext_ = 0;
  if (read) {
    uint8_t bytes[5] = {};
    const bool acked = device != nullptr && device->Read(address, bytes, count);
    // Read bytes fill the registers just below kI2cGo, three bytes landing at kI2cGo - 3 through
    // kI2cGo - 1; without an acknowledging device they stay untouched.
    if (acked) std::copy(bytes, bytes + count, stored_.begin() + kI2cGo - count);
    log_.push_back({BridgeEvent::kI2cRead, i2cPointer_[address],
                    acked ? std::vector<uint8_t>(bytes, bytes + count) : std::vector<uint8_t>(), address, mode,
                    acked});
    return;
  }
  const uint8_t* bytes = &stored_[kI2cData];
  const bool acked = device != nullptr && device->Write(address, bytes, count);
  // The first data byte is the device's register pointer: it is remembered for later reads even
  // without an acknowledgement, and the log carries it apart from the remaining count - 1 bytes.
  if (valid) i2cPointer_[address] = bytes[0];
  log_.push_back({BridgeEvent::kI2cWrite, static_cast<uint16_t>(valid ? bytes[0] : 0),
                  valid ? std::vector<uint8_t>(bytes + 1, bytes + count) : std::vector<uint8_t>(), address, mode,
                  acked});
}

// ---- Log ----

std::vector<BridgeEvent> BridgeRegisterFile::Log() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Returns a copy, so later activity does not change it.
  return log_;
}

std::vector<BridgeEvent> BridgeRegisterFile::Log(BridgeEvent::Kind kind) const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  std::vector<BridgeEvent> events;
  for (const BridgeEvent& e : log_) {
    if (e.kind == kind) events.push_back(e);
  }
  return events;
}

void BridgeRegisterFile::ClearLog() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  log_.clear();
}

}  // namespace sim
