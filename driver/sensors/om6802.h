// OM6802 image sensor (I2C device 0x34): 256 write-only eight-bit registers. After its
// initialisation the class writes only the exposure (12 bits of lines, 0x71/0x72) and the gain
// (12-bit code, 0x68/0x69), each register after a 5 ms pause; the frame rate chooses the
// bridge's sensor clock (12 or 6 MHz) and the frame is lines of 800 pixel clocks. The colour
// gains are the bridge's channel gains.
#pragma once
#include "sensors/sensor_class.h"

class Om6802Sensor : public SensorClass {
 public:
  Om6802Sensor(BridgeChip* bridge, SerialEeprom* eeprom);
  ~Om6802Sensor() override {}

  bool InitBridge() override;
  bool PowerOn() override;
  bool PowerOff() override;
  bool InitSensor() override;
  bool LoadDefectTable() override { return true; }
  bool Probe() override { return true; }
  bool GetWindow(int* width, int* height, int* xStart, int* yStart, int, int* scaleMode) override {
    return GetBridgeWindow(width, height, xStart, yStart, scaleMode);
  }
  bool SetWindow(int width, int height, int xStart, int yStart, int flag, int scaleMode) override;
  bool SetMirror(bool on) override {
    mirror = on;
    return true;
  }
  bool SetFlip(bool on) override {
    flip = on;
    return true;
  }
  bool SetDefaultExposure(ULONG value) override;
  // lines: the exposure in lines; the write mode is not used.
  bool SetExposure(ULONG lines, ULONG writeMode) override;
  bool SetGainLimits(double scale, double maximum) override;
  bool SetGain(double g, ULONG writeMode) override;
  bool SetColorGainScale(double red, double green, double blue) override;
  bool SetColorGainLimits(double redMax, double redMin, double greenMax, double greenMin, double blueMax,
                          double blueMin) override {
    return SetColorGainLimitsWide(redMax, redMin, greenMax, greenMin, blueMax, blueMin);
  }
  bool SetColorGains(double red, double green, double blue, ULONG writeMode) override;
  ULONG GetPixelClock() override { return static_cast<ULONG>(Bridge()->SensorClockHz()); }
  int GetLineLength() override { return lineLength; }
  int GetFrameLength() override;
  double GetExposureTime() override { return GetExposureTimeFromLines(); }
  double GetFrameRateFor(ULONG exposure, ULONG divider) override;
  double SetUsableFrameRate(double fps) override;
  double GetFrameRate() override { return GetFrameRateFromTiming(); }

  // The bridge's channel-gain code of a gain and back: k stands for k / 64 + 0.5.
  virtual int GainToCode(double gain);
  virtual double CodeToGain(USHORT code);

  // Pixel clocks per line and lines per frame as the last SetFrameRate modelled them; before it,
  // the frame of the usual rates.
  int lineLength = 800;
  int frameLines = 500;
};
