// Sensors with 16-bit registers on the bridge's I2C master: a register travels high byte first,
// two registers to a write transaction and two to a read.
#pragma once
#include "sensors/sensor_class.h"

class WordRegisterSensor : public SensorClass {
 public:
  // Chip reads in chunks of two registers, each chunk an address phase, a read of its bytes and
  // a read of the bridge's data registers; the bytes of every chunk are the last ones there.
  bool ReadRegisters(ULONG first, USHORT* values, ULONG count, bool fromChip) override;
  // Pairs of registers, one five-byte transaction each, then the odd register in a three-byte
  // one; a count of 0 sends the register address only (the address phase of a read).
  bool WriteRegisters(ULONG first, const USHORT* values, ULONG count, ULONG writeMode) override;

 protected:
  WordRegisterSensor(const SensorClassInfo& info, BridgeChip* bridge, SerialEeprom* eeprom)
      : SensorClass(info, bridge, eeprom) {
    UseWordRegisters();
  }
};
