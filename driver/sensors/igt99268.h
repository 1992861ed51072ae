// IGT99268 image sensor (I2C device 0x3C): 256 eight-bit registers, at most one field each. The
// chip runs its own exposure and white-balance loops; the class powers it, initialises it, sets
// the window, the mirror, the frame timing as a line and a frame length, and the bridge's
// channel gains. Its exposure and gain operations accept the call and do nothing.
#pragma once
#include "sensors/sensor_class.h"

class Igt99268Sensor : public SensorClass {
 public:
  Igt99268Sensor(BridgeChip* bridge, SerialEeprom* eeprom);
  ~Igt99268Sensor() override {}

  bool InitBridge() override;
  bool PowerOn() override;
  bool PowerOff() override;
  bool InitSensor() override;
  bool LoadDefectTable() override { return false; }
  bool Probe() override;
  bool GetWindow(int* width, int* height, int* xStart, int* yStart, int, int* scaleMode) override {
    return GetBridgeWindow(width, height, xStart, yStart, scaleMode);
  }
  bool SetWindow(int width, int height, int xStart, int yStart, int flag, int scaleMode) override;
  bool SetMirror(bool on) override { return SetMirrorField29(on); }
  bool SetFlip(bool) override { return true; }
  bool SetDefaultExposure(ULONG) override { return true; }
  bool SetExposure(ULONG, ULONG) override { return true; }
  bool SetGainLimits(double, double) override { return true; }
  bool SetGain(double, ULONG) override { return true; }
  bool SetColorGainScale(double, double, double) override { return true; }
  bool SetColorGainLimits(double redMax, double redMin, double greenMax, double greenMin, double blueMax,
                          double blueMin) override;
  // The bridge's channel gains; the write mode is not used.
  bool SetColorGains(double red, double green, double blue, ULONG writeMode) override;
  int GetLineLength() override { return lineLength; }
  int GetFrameLength() override { return frameLines; }
  double GetExposureTime() override { return ReturnZeroDouble(); }
  double GetFrameRateFor(ULONG, ULONG) override { return ReturnZeroDouble(); }
  double SetUsableFrameRate(double fps) override;
  double GetFrameRate() override { return ReturnZeroDouble(); }

  // The field-by-field initial values.
  void WriteInitFields();

  // The frame timing the last SetFrameRate programmed (pixel clocks per line, lines per frame);
  // before it, the shortest frame the chip takes.
  int lineLength = 769;
  int frameLines = 513;
};
