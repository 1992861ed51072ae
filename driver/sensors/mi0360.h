// MI0360 and MI0360B image sensors (I2C device 0x5D): 101 sixteen-bit registers, exposure in
// lines, a pixel-clock divider, and four colour-gain registers that carry the global gain too.
#pragma once
#include "sensors/word_register_sensor.h"

// The setters other classes with this gain scheme share with this one.
namespace Mi0360Shared {
bool SetDefaultExposure(SensorBase& sensor, ULONG value);
bool SetGainLimits(SensorBase& sensor, double scale, double maximum);
bool SetColorGainScale(SensorBase& sensor, double red, double green, double blue);
bool SetColorGainLimits(SensorBase& sensor, double redMax, double redMin, double greenMax, double greenMin,
                        double blueMax, double blueMin);
// The colour-gain register code of a gain of 1.0 to 15.874, and the gain a code stands for.
USHORT GainCode(double gain);
double GainOfCode(USHORT code);
}  // namespace Mi0360Shared

class Mi0360Sensor : public WordRegisterSensor {
 public:
  static constexpr ULONG kControlField = 7;   // written by the control step around its work
  static constexpr ULONG kDividerField = 15;  // pixel clock = sensor clock / (value + 2)
  static constexpr int kDividerCount = 16;    // dividers the control step chooses from

  Mi0360Sensor(BridgeChip* bridge, SerialEeprom* eeprom);
  ~Mi0360Sensor() override {}

  bool InitBridge() override;
  bool PowerOn() override;
  bool PowerOff() override;
  bool InitSensor() override;
  bool LoadDefectTable() override;
  bool Probe() override;
  bool GetWindow(int* width, int* height, int* xStart, int* yStart, int unused, int* scaleMode) override;
  bool SetWindow(int width, int height, int xStart, int yStart, int flag, int scaleMode) override;
  bool SetMirror(bool on) override { return SetMirrorField34(on); }
  bool SetFlip(bool on) override;
  bool SetDefaultExposure(ULONG value) override { return Mi0360Shared::SetDefaultExposure(*this, value); }
  bool SetExposure(ULONG lines, ULONG writeMode) override;
  bool SetGainLimits(double scale, double maximum) override {
    return Mi0360Shared::SetGainLimits(*this, scale, maximum);
  }
  bool SetGain(double requested, ULONG) override { return SetGainCached(requested); }
  bool SetColorGainScale(double red, double green, double blue) override {
    return Mi0360Shared::SetColorGainScale(*this, red, green, blue);
  }
  bool SetColorGainLimits(double redMax, double redMin, double greenMax, double greenMin, double blueMax,
                          double blueMin) override {
    return Mi0360Shared::SetColorGainLimits(*this, redMax, redMin, greenMax, greenMin, blueMax, blueMin);
  }
  bool SetColorGains(double red, double green, double blue, ULONG writeMode) override;
  ULONG GetPixelClock() override;
  int GetLineLength() override;
  int GetFrameLength() override;
  double GetExposureTime() override { return GetExposureTimeFromLines(); }
  double GetFrameRateFor(ULONG exposureLines, ULONG divider) override;
  double SetFrameRate(double fps) override;
  double GetFrameRate() override { return GetFrameRateFromTiming(); }

  // For the control step: the divider the last SetFrameRate chose (0 to 31) and the time of the
  // longest exposure (4095 lines) at each divider value 0 to 15.
  int clockDivider = 0;
  double maxExposureTime[kDividerCount] = {};

 private:
  // Pixel clocks the line lengthening of register 0x30 adds: 121, 113 or 107.
  int LineExtra() const;
};
