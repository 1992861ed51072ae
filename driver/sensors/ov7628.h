// OV7628 image sensor (I2C device 0x21): 72 eight-bit registers, one field each; frame timing by
// the bridge's clock divider with dummy lines and dummy pixels.
#pragma once
#include "sensors/divider_sensor.h"

class Ov7628Sensor : public DividerSensor {
 public:
  Ov7628Sensor(BridgeChip* bridge, SerialEeprom* eeprom);
  ~Ov7628Sensor() override {}

  bool InitBridge() override;
  bool PowerOn() override;
  bool PowerOff() override;
  bool InitSensor() override;
  bool LoadDefectTable() override;
  bool Probe() override;
  bool SetWindow(int width, int height, int xStart, int yStart, int flag, int scaleMode) override {
    return SetBridgeWindow(width, height, xStart, yStart, flag, scaleMode);
  }
  // The chip is built in one orientation: the calls are accepted and change nothing.
  bool SetMirror(bool on) override { return true; }
  bool SetFlip(bool on) override { return true; }
  bool SetExposure(ULONG lines, ULONG writeMode) override;
  bool SetGainLimits(double scale, double maximum) override;
  bool SetColorGains(double red, double green, double blue, ULONG writeMode) override;
  ULONG GetPixelClock() override;
  int GetLineLength() override;
  int GetFrameLength() override;
  double GetFrameRateFor(ULONG lines, ULONG divider) override;
  double SetUsableFrameRate(double fps) override;

  // The control step's exposure operation: also sets the integration's three low bits (field 4).
  bool SetExposureBanded(ULONG lines, ULONG bandStep, ULONG writeMode);
  // The exposure in lines (1 to 65535) that the chip runs for a request at the current frame
  // timing: the exposure operations run and record this value.
  ULONG RunnableExposure(ULONG lines);

  // Read by the control step. The divider starts at 1 so that no step divides by 0.
  int clockDivider = 1;
  UCHAR darkModeApplied = 0;
  double maxExposureTime[kDividerCount] = {};
  // The dummy lines the last frame-rate operation chose; the exposure never shortens the frame
  // below them (both share fields 45 and 46).
  ULONG frameDummyLines = 0;

 private:
  bool SetExposureLines(ULONG lines, bool toTheLine, ULONG writeMode);
};

// The pool allocation of the OV7628 object (its own pool tag); null when the pool is exhausted.
void* AllocateSensorObject(SIZE_T size);
// Constructs the OV7628 object in memory from AllocateSensorObject; null when there is none.
Ov7628Sensor* CreateOv7628Sensor(BridgeChip* bridge, SerialEeprom* eeprom);
