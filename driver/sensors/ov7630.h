// OV7630 image sensor (I2C device 0x21): 129 eight-bit registers, exposure in lines within the
// frame, frame timing by the sensor's clock prescaler and dummy pixels.
#pragma once
#include "sensors/prescaler_sensor.h"

class Ov7630Sensor : public PrescalerSensor {
 public:
  Ov7630Sensor(BridgeChip* bridge, SerialEeprom* eeprom);
  ~Ov7630Sensor() override {}

  bool InitBridge() override;
  bool PowerOn() override;
  bool PowerOff() override;
  bool InitSensor() override;
  bool LoadDefectTable() override;
  bool Probe() override;
  bool GetWindow(int* width, int* height, int* xStart, int* yStart, int unused, int* scaleMode) override;
  bool SetWindow(int width, int height, int xStart, int yStart, int flag, int scaleMode) override;
  bool SetMirror(bool on) override;
  bool SetFlip(bool on) override;
  bool SetExposure(ULONG lines, ULONG writeMode) override;

  // The control step's dummy pixels, bits 9:8 to field 113 and bits 7:0 to field 119, as one list
  // in write mode 0 when either differs from the shadow.
  void SetDummyPixels(USHORT high, USHORT low);

  USHORT columnStart = 0;
};
