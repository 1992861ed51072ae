// PO2030N image sensor (I2C device 0x6E): 215 eight-bit registers, a fixed 12 MHz pixel clock
// with a line of 880 clocks, the frame rate set by the frame length in lines, a gain code of
// sixteen steps per doubling and 8-bit colour-gain codes in sixty-fourths; the bridge's channel
// gains take the part of red and blue the codes cannot give.
#pragma once
#include "sensors/sensor_class.h"

class Po2030nSensor : public SensorClass {
 public:
  Po2030nSensor(BridgeChip* bridge, SerialEeprom* eeprom);
  ~Po2030nSensor() override {}

  bool InitBridge() override;
  bool PowerOn() override;
  bool PowerOff() override { return StandardPowerOff(); }
  bool InitSensor() override;
  bool LoadDefectTable() override { return true; }
  bool Probe() override;
  bool GetWindow(int* width, int* height, int* xStart, int* yStart, int unused, int* scaleMode) override {
    return GetBridgeWindow(width, height, xStart, yStart, scaleMode);
  }
  bool SetWindow(int width, int height, int xStart, int yStart, int flag, int scaleMode) override {
    return SetBridgeWindow(width, height, xStart, yStart, flag, scaleMode);
  }
  // The chip turns neither way.
  bool SetMirror(bool) override { return true; }
  bool SetFlip(bool) override { return true; }
  bool SetDefaultExposure(ULONG value) override { return SetDefaultExposureMax16383(value); }
  bool SetExposure(ULONG lines, ULONG writeMode) override;
  bool SetGainLimits(double scale, double maximum) override;
  bool SetGain(double requested, ULONG writeMode) override;
  bool SetColorGainScale(double red, double green, double blue) override;
  bool SetColorGainLimits(double redMax, double redMin, double greenMax, double greenMin, double blueMax,
                          double blueMin) override;
  bool SetColorGains(double red, double green, double blue, ULONG writeMode) override;
  ULONG GetPixelClock() override;
  int GetLineLength() override { return lineLength; }
  int GetFrameLength() override;
  double GetExposureTime() override { return GetExposureTimeFromLines(); }
  double GetFrameRateFor(ULONG lines, ULONG divider) override;
  double SetUsableFrameRate(double fps) override;
  double GetFrameRate() override { return GetFrameRateFromTiming(); }

  // The gain of a gain code (codes 4 to 68) and of a colour-gain code.
  static double GainOfCode(ULONG code);
  static double ColorGainOfCode(ULONG code) { return code == 255 ? 4.0 : code / 64.0; }

  static constexpr ULONG kDividerField = 26;

  // Set by SetFrameRate; until the first call they hold the timing the chip starts with.
  int lineLength = 880;
  int frameLines = 500;
};
