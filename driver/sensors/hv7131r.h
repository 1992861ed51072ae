// HV7131R image sensor (I2C device 0x11): 68 eight-bit registers, exposure in pixel clocks.
#pragma once
#include "sensors/sensor_class.h"
#include "sensors/sensor_clock.h"

// The bodies the HV7131GP class shares with this one.
namespace Hv7131rShared {
bool InitBridge(SensorClass& sensor);
bool SetDefaultExposure(SensorBase& sensor, ULONG value);
bool SetGainLimits(SensorBase& sensor, double scale, double maximum);
bool SetColorGainScale(SensorBase& sensor, double red, double green, double blue);
bool SetColorGainLimits(SensorBase& sensor, double redMax, double redMin, double greenMax, double greenMin,
                        double blueMax, double blueMin);
}  // namespace Hv7131rShared

// Where the HV7131 chips keep what their common bodies write: the two chips differ only in
// their field numbers and in the HV7131R's frame extension.
struct Hv7131Layout {
  USHORT standby;
  USHORT divider;       // pixel-clock divider exponent
  USHORT extension;     // frame extension, kNoField when the chip has none
  USHORT mirror, flip;
  USHORT blanking;      // horizontal high, low, vertical high, low
  USHORT exposure;      // bits 23:16, 15:8, 7:0
  USHORT globalGain;
  USHORT colorGain;     // red, green, blue
};

class Hv7131rSensor : public SensorClass {
 public:
  // How the sensor clock caps the frame rate.
  static constexpr SensorClockRule kClockRule = kClockCapByScale;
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
  double SetUsableFrameRate(double fps) override;
  double GetFrameRate() override;

  // Read by the HV7131 control steps.
  int clockDivider = 0;
  double maxExposureTime[8] = {};
  const Hv7131Layout& Layout() const { return layout_; }

 protected:
  Hv7131rSensor(const SensorClassInfo& info, const Hv7131Layout& layout, BridgeChip* bridge, SerialEeprom* eeprom);
  // True when the chip's identification fields 0 and 1 read these values.
  bool ChipIdIs(USHORT high, USHORT low);

 private:
  const Hv7131Layout& layout_;
  // Pixel clocks of one frame at the given exposure (the timing formula).
  ULONGLONG FrameClocks(ULONG exposureClocks) const;
  bool HasExtension() const { return layout_.extension != kNoField && CachedField(layout_.extension) == 1; }
};
