// GC0305 image sensor (I2C device 0x18): 256 eight-bit registers, exposure in lines, dummy pixels
// and dummy lines for the frame rate, mirror and flip bits; its colour gains (the global gain
// included) are the bridge's channel gains.
#pragma once
#include "sensors/mi0360.h"
#include "sensors/sensor_clock.h"

class Gc0305Sensor : public Mi0360FamilySensor<SensorClass> {
 public:
  // How the sensor clock caps the frame rate.
  static constexpr SensorClockRule kClockRule = kClockCapByScale;
  Gc0305Sensor(BridgeChip* bridge, SerialEeprom* eeprom);
  ~Gc0305Sensor() override {}

  bool InitBridge() override;
  bool PowerOn() override { return StandardPowerOn(); }
  bool PowerOff() override { return StandardPowerOff(); }
  bool InitSensor() override;
  bool LoadDefectTable() override { return true; }
  bool Probe() override;
  bool GetWindow(int* width, int* height, int* xStart, int* yStart, int unused, int* scaleMode) override {
    return GetBridgeWindow(width, height, xStart, yStart, scaleMode);
  }
  bool SetWindow(int width, int height, int xStart, int yStart, int flag, int scaleMode) override {
    return SetBridgeWindow(width, height, xStart + 197, yStart, flag, scaleMode);
  }
  bool SetMirror(bool on) override;
  bool SetFlip(bool on) override;
  bool SetExposure(ULONG lines, ULONG writeMode) override;
  bool SetColorGains(double red, double green, double blue, ULONG writeMode) override;
  int GetLineLength() override { return dummyPixels + 844; }
  int GetFrameLength() override;
  double GetFrameRateFor(ULONG lines, ULONG divider) override;
  double SetUsableFrameRate(double fps) override;

  USHORT dummyLines = 0;
  USHORT dummyPixels = 0;
};
