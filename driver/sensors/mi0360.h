// MI0360 and MI0360B image sensors (I2C device 0x5D): 101 sixteen-bit registers, exposure in
// lines, a pixel-clock divider, and four colour-gain registers that carry the global gain too.
#pragma once
#include "sensors/word_register_sensor.h"
#include "sensors/sensor_clock.h"

// The bodies other classes with this gain scheme share with this one.
namespace Mi0360Shared {
constexpr ULONG kMaxExposureLines = 4095;
constexpr double kMaxGain = 15.874;

bool SetDefaultExposure(SensorBase& sensor, ULONG value);
bool SetGainLimits(SensorBase& sensor, double scale, double maximum);
bool SetColorGainScale(SensorBase& sensor, double red, double green, double blue);
bool SetColorGainLimits(SensorBase& sensor, double redMax, double redMin, double greenMax, double greenMin,
                        double blueMax, double blueMin);
// The colour-gain register code of a gain of 1.0 to 15.874, and the gain a code stands for.
USHORT GainCode(double gain);
double GainOfCode(USHORT code);
// `value` clamped to [low, high]; below `low` also when it is not a number.
inline double Clamp(double value, double low, double high) {
  if (!(value >= low)) return low;
  return value > high ? high : value;
}
}  // namespace Mi0360Shared

// The overrides the classes with this gain scheme share over their base: the limits above, the
// gain kept to be folded into the next colour gains, and the timing bodies of an exposure in
// lines; and, for the 16-bit chips, the exposure register and the four colour-gain codes.
template <class Base>
class Mi0360FamilySensor : public Base {
 public:
  bool SetDefaultExposure(ULONG value) override { return Mi0360Shared::SetDefaultExposure(*this, value); }
  bool SetGainLimits(double scale, double maximum) override {
    return Mi0360Shared::SetGainLimits(*this, scale, maximum);
  }
  bool SetGain(double requested, ULONG) override { return this->SetGainCached(requested); }
  bool SetColorGainScale(double red, double green, double blue) override {
    return Mi0360Shared::SetColorGainScale(*this, red, green, blue);
  }
  bool SetColorGainLimits(double redMax, double redMin, double greenMax, double greenMin, double blueMax,
                          double blueMin) override {
    return Mi0360Shared::SetColorGainLimits(*this, redMax, redMin, greenMax, greenMin, blueMax, blueMin);
  }
  ULONG GetPixelClock() override { return this->GetPixelClockFromBridge(); }
  double GetExposureTime() override { return this->GetExposureTimeFromLines(); }
  double GetFrameRate() override { return this->GetFrameRateFromTiming(); }

 protected:
  using Base::Base;

  // The exposure clamped to 1..4095 lines into `field`; false when unchanged (and not applying).
  bool SetExposureField(ULONG field, ULONG lines, ULONG writeMode) {
    if (lines <= 1) lines = 1;
    if (lines > Mi0360Shared::kMaxExposureLines) lines = Mi0360Shared::kMaxExposureLines;
    if (!this->applying && lines == this->exposure) return false;
    this->exposure = lines;
    this->WriteField(field, lines, writeMode);
    return true;
  }
  // The window of the 16-bit chips: the bridge's row origin one row down when set, two rows up
  // when read back.
  bool GetRowShiftedWindow(int* width, int* height, int* xStart, int* yStart, int* scaleMode);
  bool SetRowShiftedWindow(int width, int height, int xStart, int yStart, int flag, int scaleMode) {
    return this->SetBridgeWindow(width, height, xStart, yStart + 1, flag, scaleMode);
  }
  // The colour gains as codes in four fields from `firstField` (green, blue, red, green), the
  // global gain folded in; only changed codes are written.
  bool SetCodedColorGains(ULONG firstField, double red, double green, double blue, ULONG writeMode);
};

// The 16-bit chips of this gain scheme (MI0360, MT9V111): the bridge window one row down.
class WordGainSensor : public Mi0360FamilySensor<WordRegisterSensor> {
 public:
  bool GetWindow(int* width, int* height, int* xStart, int* yStart, int, int* scaleMode) override {
    return GetRowShiftedWindow(width, height, xStart, yStart, scaleMode);
  }
  bool SetWindow(int width, int height, int xStart, int yStart, int flag, int scaleMode) override {
    return SetRowShiftedWindow(width, height, xStart, yStart, flag, scaleMode);
  }
 protected:
  using Mi0360FamilySensor<WordRegisterSensor>::Mi0360FamilySensor;
};

class Mi0360Sensor : public WordGainSensor {
 public:
  // How the sensor clock caps the frame rate.
  static constexpr SensorClockRule kClockRule = kClockCapQuarter;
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
  bool SetMirror(bool on) override { return SetMirrorField34(on); }
  bool SetFlip(bool on) override;
  bool SetExposure(ULONG lines, ULONG writeMode) override { return SetExposureField(14, lines, writeMode); }
  bool SetColorGains(double red, double green, double blue, ULONG writeMode) override {
    return SetCodedColorGains(38, red, green, blue, writeMode);
  }
  ULONG GetPixelClock() override;
  int GetLineLength() override;
  int GetFrameLength() override;
  double GetFrameRateFor(ULONG exposureLines, ULONG divider) override;
  double SetUsableFrameRate(double fps) override;

  // For the control step: the divider the last SetFrameRate chose (0 to 31) and the time of the
  // longest exposure (4095 lines) at each divider value 0 to 15.
  int clockDivider = 0;
  double maxExposureTime[kDividerCount] = {};

 private:
  // Pixel clocks the line lengthening of register 0x30 adds: 121, 113 or 107.
  int LineExtra() const;
};
