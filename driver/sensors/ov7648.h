// OV7648 image sensor (I2C device 0x21): 129 eight-bit registers of the OV7630's family;
// exposure in lines with dummy lines beyond the frame, frame timing by the clock prescaler.
#pragma once
#include "sensors/prescaler_sensor.h"

class Ov7648Sensor : public PrescalerSensor {
 public:
  Ov7648Sensor(BridgeChip* bridge, SerialEeprom* eeprom);
  ~Ov7648Sensor() override {}

  bool InitBridge() override;
  bool PowerOn() override;
  bool PowerOff() override;
  bool InitSensor() override;
  bool LoadDefectTable() override;
  bool Probe() override;
  bool GetWindow(int* width, int* height, int* xStart, int* yStart, int unused, int* scaleMode) override;
  bool SetWindow(int width, int height, int xStart, int yStart, int flag, int scaleMode) override {
    return SetBridgeWindow(width, height, xStart, yStart, flag, scaleMode);
  }
  bool SetMirror(bool on) override;
  bool SetFlip(bool on) override;
  bool SetExposure(ULONG lines, ULONG writeMode) override;
  // The dark-scene gain replaces the requested one while the control step has fixed it.
  bool SetGain(double requested, ULONG writeMode) override;

  // The image controller's frame-rate operation for this sensor: always the 48 MHz clock; the
  // mode decides whether the dark-scene gain is fixed.
  double SetFrameRateWithMode(double fps, int mode);

  // Read and written by the control step.
  int darkModeApplied = 0;
  int darkFixedGain = 0;
  int frameRateMode = 1;
};
