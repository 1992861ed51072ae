// PAS202 image sensor (I2C device 0x40): 25 eight-bit registers, exposure in pixel clocks, its own
// clock divider, and an update strobe (register 0x11 bit 0) that makes each group of changes
// take effect.
#pragma once
#include "sensors/sensor_class.h"
#include "sensors/sensor_clock.h"

class Pas202Sensor : public SensorClass {
 public:
  // How the sensor clock caps the frame rate.
  static constexpr SensorClockRule kClockRule = kClockCapByScale;
  Pas202Sensor(BridgeChip* bridge, SerialEeprom* eeprom);
  ~Pas202Sensor() override {}

  bool InitBridge() override;
  bool PowerOn() override { return StandardPowerOn(); }
  bool PowerOff() override { return StandardPowerOff(); }
  bool InitSensor() override;
  bool LoadDefectTable() override { return false; }
  bool Probe() override;
  bool GetWindow(int*, int*, int*, int*, int, int*) override { return false; }
  bool SetWindow(int width, int height, int xStart, int yStart, int flag, int scaleMode) override;
  bool SetMirror(bool on) override { return false; }
  bool SetFlip(bool on) override { return false; }
  bool SetDefaultExposure(ULONG value) override;
  bool SetExposure(ULONG clocks, ULONG writeMode) override;
  bool SetGainLimits(double scale, double maximum) override;
  bool SetGain(double requested, ULONG writeMode) override;
  bool SetColorGainScale(double red, double green, double blue) override;
  bool SetColorGainLimits(double redMax, double redMin, double greenMax, double greenMin, double blueMax,
                          double blueMin) override;
  bool SetColorGains(double red, double green, double blue, ULONG writeMode) override;
  ULONG GetPixelClock() override;
  int GetLineLength() override;
  int GetFrameLength() override;
  double GetExposureTime() override { return GetExposureTimeFromClocks(); }
  double GetFrameRateFor(ULONG clocks, ULONG divider) override;
  double SetUsableFrameRate(double fps) override;
  double GetFrameRate() override { return GetFrameRateFromTiming(); }

  static constexpr ULONG kStrobeField = 28;
  static constexpr ULONG kDividerField = 4;
  static constexpr ULONG kDividerCount = 64;

  // Read by the control step; valid from the first SetFrameRate.
  int clockDivider = 2;
  int bridgeDivider = 1;
  int frameLastLine = 487;
  double maxExposureTime[kDividerCount] = {};

 private:
  // Writes the frame and exposure offset that run the exposure member.
  void ProgramExposure(ULONG writeMode);
  // Writes a list, then the strobe when writeMode is 0 (other modes leave it to the caller).
  void WriteLatched(const RegisterWriteList& list, ULONG writeMode);
};
