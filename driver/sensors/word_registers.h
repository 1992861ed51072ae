// Sensors with 16-bit registers: transfers over the bridge's I2C master that carry each register
// high byte first, two registers a transaction.
#pragma once
#include "sensors/sensor_class.h"

class WordRegisterSensor : public SensorClass {
 public:
  // A write of n registers: one transaction per pair, then one for an odd last register; a
  // count of 0 sends the register address only (the address phase of a read).
  bool WriteRegisters(ULONG first, const USHORT* values, ULONG count, ULONG writeMode) override;
  // A chip read goes in chunks of two registers; the bytes of every chunk arrive in the last
  // data registers of the bridge's I2C master.
  bool ReadRegisters(ULONG first, USHORT* values, ULONG count, bool fromChip) override;

 protected:
  WordRegisterSensor(const SensorClassInfo& info, BridgeChip* bridge, SerialEeprom* eeprom)
      : SensorClass(info, bridge, eeprom) {}
};
