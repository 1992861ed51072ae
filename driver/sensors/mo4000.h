// MO4000 image sensor (I2C device 0x21): 19 eight-bit registers, a fixed frame of 768 pixel
// clocks by 512 lines whose rate the clock code sets, a 14-bit exposure in lines that lengthens
// the frame past 512 lines, a 7-bit global gain, mirror, flip and standby bits.
#pragma once
#include "sensors/sensor_class.h"
#include "sensors/sensor_clock.h"

class Mo4000Sensor : public SensorClass {
 public:
  // How the sensor clock caps the frame rate.
  static constexpr SensorClockRule kClockRule = kClockCapHalvedBridgeClock;
  Mo4000Sensor(BridgeChip* bridge, SerialEeprom* eeprom);
  ~Mo4000Sensor() override {}

  bool InitBridge() override;
  bool PowerOn() override;
  bool PowerOff() override;
  bool InitSensor() override;
  bool LoadDefectTable() override { return true; }
  bool Probe() override;
  bool GetWindow(int* width, int* height, int* xStart, int* yStart, int unused, int* scaleMode) override {
    return GetBridgeWindowKeepX(width, height, xStart, yStart, scaleMode);
  }
  bool SetWindow(int width, int height, int xStart, int yStart, int flag, int scaleMode) override;
  bool SetMirror(bool on) override;
  bool SetFlip(bool on) override;
  bool SetDefaultExposure(ULONG value) override { return SetDefaultExposureMax16383(value); }
  bool SetExposure(ULONG lines, ULONG writeMode) override;
  bool SetGainLimits(double scale, double maximum) override;
  bool SetGain(double requested, ULONG writeMode) override;
  bool SetColorGainScale(double red, double green, double blue) override {
    return SetColorGainScaleWide(red, green, blue);
  }
  bool SetColorGainLimits(double redMax, double redMin, double greenMax, double greenMin, double blueMax,
                          double blueMin) override {
    return SetColorGainLimitsWide(redMax, redMin, greenMax, greenMin, blueMax, blueMin);
  }
  bool SetColorGains(double red, double green, double blue, ULONG writeMode) override {
    return SetColorGainsOnBridge(red, green, blue);
  }
  ULONG GetPixelClock() override;
  int GetLineLength() override { return 768; }
  int GetFrameLength() override;
  double GetExposureTime() override { return GetExposureTimeFromLines(); }
  // `code` is a clock code, where other classes take a divider.
  double GetFrameRateFor(ULONG lines, ULONG code) override;
  double SetUsableFrameRate(double fps) override;
  double GetFrameRate() override { return GetFrameRateFromTiming(); }

  static constexpr ULONG kClockCodeField = 30;

  int clockCode = 0;
  int bridgeDivider = 1;
  USHORT rowStart = 0;
};
