// OV7660 image sensor (I2C device 0x21): the first 166 registers of the OV7670 map and most of
// its operations, in two chip variants that power-on tells apart by register 0x29.
#pragma once
#include "sensors/ov7670.h"

class Ov7660Sensor : public Ov7670Sensor {
 public:
  Ov7660Sensor(BridgeChip* bridge, SerialEeprom* eeprom);
  ~Ov7660Sensor() override {}

  bool PowerOn() override;
  bool InitSensor() override;
  bool Probe() override;
  bool SetWindow(int width, int height, int xStart, int yStart, int flag, int scaleMode) override;
  bool SetFlip(bool on) override;
  double SetUsableFrameRate(double fps) override;

  // True for the variant whose register 0x29 does not come up as 0x10: its register 0x3A is
  // written 0x08 and its window starts one column earlier.
  bool altVariant = true;
};
