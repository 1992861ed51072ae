// HV7131GP image sensor (I2C device 0x11): 159 eight-bit registers, exposure in pixel clocks.
// It works as the HV7131R does, with its own field numbers and no frame extension.
#pragma once
#include "sensors/hv7131r.h"

class Hv7131gpSensor : public Hv7131rSensor {
 public:
  Hv7131gpSensor(BridgeChip* bridge, SerialEeprom* eeprom);
  ~Hv7131gpSensor() override {}

  bool InitSensor() override;
  bool LoadDefectTable() override;
  bool Probe() override;
};
