// The simulated bridge chip's register file: 384 eight-bit registers reached by vendor
// requests, each register's bits read-write (reading back what was written), read-only (the
// chip's own value) or write-only (reading 0), the chip id at 0x00, and the I2C master on
// 0x08 to 0x0F. Every register write, register read and I2C transaction is logged in order.
//
// I2C master: an 8-byte command written from 0x08 runs one transaction when its last byte,
// register 0x0F, has the go bit (bit 4) set:
//   0x08  command: bit 1 direction (1 read), bits 6:4 byte count (1 to 5), bit 2 ready (read-only)
//   0x09  7-bit device address
//   0x0A  a write's register address, then 0x0B-0x0E its data (count - 1 bytes)
//   0x0F  bits 3:0 mode, bit 4 go (write-only)
// A read fetches `count` bytes from the device's current register address into the last
// `count` of 0x0A-0x0E; a device that does not answer leaves them alone. Transactions run at
// once; the ready bit reads 1 unless a test makes it read busy for a number of polls.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "sim/bridge/i2c.h"

namespace sim {

constexpr uint16_t kBridgeRegisterCount = 384;

namespace bridge_reg {
constexpr uint16_t kChipId = 0x00;
constexpr uint16_t kControl = 0x01;
constexpr uint16_t kI2cCommand = 0x08;
constexpr uint16_t kI2cDevice = 0x09;
constexpr uint16_t kI2cData = 0x0A;  // 0x0A-0x0E
constexpr uint16_t kI2cGo = 0x0F;
constexpr uint16_t kPowerSaving = 0xF1;
constexpr uint8_t kI2cReadBit = 0x02;
constexpr uint8_t kI2cReadyBit = 0x04;
constexpr uint8_t kI2cGoBit = 0x10;
}  // namespace bridge_reg

struct BridgeEvent {
  enum Kind { kRegisterWrite, kRegisterRead, kI2cWrite, kI2cRead };
  Kind kind;
  uint16_t reg;                // first bridge register, or the I2C device's register address
  std::vector<uint8_t> bytes;  // bytes written or read (I2C: the data bytes)
  uint8_t device = 0;          // I2C: 7-bit device address
  uint8_t mode = 0;            // I2C: mode bits of register 0x0F
  bool acked = true;           // I2C: false when no device answered or the count was invalid

  bool operator==(const BridgeEvent&) const = default;
};

class BridgeRegisterFile {
 public:
  BridgeRegisterFile();

  // Vendor requests. False when the range leaves the register file (nothing is changed).
  bool Write(uint16_t first, const uint8_t* data, size_t count);
  bool Read(uint16_t first, uint8_t* data, size_t count);

  // Sim-side access: no log, no hooks, no I2C.
  uint8_t Stored(uint16_t reg) const;           // the last value written, every bit
  uint8_t Value(uint16_t reg) const;            // what a read returns now
  void Poke(uint16_t reg, uint8_t value);       // as if written
  void SetHardware(uint16_t reg, uint8_t value);  // the value of the register's read-only bits
  // Makes a register read-only (its reads return SetHardware's value), write-only or read-write.
  void SetBehaviour(uint16_t reg, uint8_t readOnlyBits, uint8_t writeOnlyBits);

  // Chip id register 0x00: a function of the value last written to 0xF1 (the bridge kinds
  // differ in that). Default: 0x11 whatever 0xF1 holds.
  using ChipIdSource = std::function<uint8_t(uint8_t powerSavingRegister)>;
  void SetChipIdSource(ChipIdSource source);
  void SetChipId(uint8_t id);

  // Hooks, run with the register file's lock held (they may use the sim-side access above).
  // A write hook runs for each register of [first, last] a vendor write changes, in order,
  // after the whole request is stored.
  using WriteHook = std::function<void(uint16_t reg, uint8_t value)>;
  int AddWriteHook(uint16_t first, uint16_t last, WriteHook hook);
  void RemoveWriteHook(int id);
  // A read hook supplies the whole value of a register on vendor reads (e.g. input lines).
  using ReadHook = std::function<uint8_t(uint16_t reg)>;
  void SetReadHook(uint16_t reg, ReadHook hook);

  // The I2C bus. Devices are not owned; the first device that answers an address gets it.
  void AttachI2c(I2cDevice* device);
  void DetachI2c(I2cDevice* device);
  // After the next transaction the ready bit reads 0 for `polls` reads of register 0x08.
  void SetI2cBusyPolls(int polls);
  // Runs as each transaction begins (7-bit device address, true for a read), before the device
  // sees it, with the register file's lock held: a test may hold the transaction in flight there.
  // Null removes it.
  using I2cHook = std::function<void(uint8_t address, bool read)>;
  void SetI2cHook(I2cHook hook);

  std::vector<BridgeEvent> Log() const;
  std::vector<BridgeEvent> Log(BridgeEvent::Kind kind) const;
  void ClearLog();

 private:
  struct Hook {
    uint16_t first, last;
    WriteHook fn;
  };
  uint8_t ValueLocked(uint16_t reg) const;
  void RunI2c();
  I2cDevice* DeviceAt(uint8_t address) const;

  mutable std::recursive_mutex lock_;
  std::array<uint8_t, kBridgeRegisterCount> stored_{};
  std::array<uint8_t, kBridgeRegisterCount> hardware_{};
  std::array<uint8_t, kBridgeRegisterCount> readOnly_{};
  std::array<uint8_t, kBridgeRegisterCount> writeOnly_{};
  ChipIdSource chipId_;
  std::map<int, Hook> writeHooks_;
  int nextHook_ = 1;
  std::map<uint16_t, ReadHook> readHooks_;
  std::vector<I2cDevice*> i2c_;
  std::map<uint8_t, uint8_t> i2cPointer_;  // register address last set per device, for the log
  I2cHook i2cHook_;
  int busyPollsNext_ = 0;
  int busyPolls_ = 0;
  std::vector<BridgeEvent> log_;
};

}  // namespace sim
