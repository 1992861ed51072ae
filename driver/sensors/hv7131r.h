// HV7131R image sensor (I2C device 0x11): 68 eight-bit registers, exposure in pixel clocks.
#pragma once
#include "sensors/sensor_class.h"

// The bodies the HV7131GP class shares with this one.
namespace Hv7131rShared {
bool InitBridge(SensorClass& sensor);
bool SetDefaultExposure(SensorBase& sensor, ULONG value);
bool SetGainLimits(SensorBase& sensor, double scale, double maximum);
bool SetColorGainScale(SensorBase& sensor, double red, double green, double blue);
bool SetColorGainLimits(SensorBase& sensor, double redMax, double redMin, double greenMax, double greenMin,
                        double blueMax, double blueMin);
}  // namespace Hv7131rShared

class Hv7131rSensor : public SensorClass {
 public:
  Hv7131rSensor(BridgeChip* bridge, SerialEeprom* eeprom);
  ~Hv7131rSensor() override {}

  bool InitBridge() override { return Hv7131rShared::InitBridge(*this); }
  bool PowerOn() override;
  bool PowerOff() override;
  bool InitSensor() override;
  bool LoadDefectTable() override;
  bool Probe() override;
  bool GetWindow(int* width, int* height, int* xStart, int* yStart, int unused, int* scaleMode) override {
    return GetBridgeWindowKeepX(width, height, xStart, yStart, scaleMode);
  }
  bool SetWindow(int width, int height, int xStart, int yStart, int flag, int scaleMode) override {
    return SetBridgeWindow(width, height, xStart, yStart, flag, scaleMode);
  }
  bool SetMirror(bool on) override;
  bool SetFlip(bool on) override;
  bool SetDefaultExposure(ULONG value) override { return Hv7131rShared::SetDefaultExposure(*this, value); }
  bool SetExposure(ULONG value, ULONG writeMode) override;
  bool SetGainLimits(double scale, double maximum) override {
    return Hv7131rShared::SetGainLimits(*this, scale, maximum);
  }
  bool SetGain(double requested, ULONG writeMode) override;
  bool SetColorGainScale(double red, double green, double blue) override {
    return Hv7131rShared::SetColorGainScale(*this, red, green, blue);
  }
  bool SetColorGainLimits(double redMax, double redMin, double greenMax, double greenMin, double blueMax,
                          double blueMin) override {
    return Hv7131rShared::SetColorGainLimits(*this, redMax, redMin, greenMax, greenMin, blueMax, blueMin);
  }
  bool SetColorGains(double red, double green, double blue, ULONG writeMode) override;
  ULONG GetPixelClock() override;
  double GetExposureTime() override { return GetExposureTimeFromClocks(); }
  double GetFrameRateFor(ULONG exposureClocks, ULONG divider) override;
  double SetFrameRate(double fps) override;
  double GetFrameRate() override;

  // Read by the HV7131R control step.
  int clockDivider = 0;
  double maxExposureTime[8] = {};

 private:
  // Pixel clocks of one frame at the given exposure (the timing formula).
  ULONGLONG FrameClocks(ULONG exposureClocks) const;
};
