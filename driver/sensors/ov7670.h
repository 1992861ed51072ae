// OV7670 image sensor (I2C device 0x21): 202 eight-bit registers, exposure in lines, frame
// timing by the bridge's clock divider. The base of the OV7660 class and of the later classes
// that share its operations.
#pragma once
#include "sensors/divider_sensor.h"

class Ov7670Sensor : public DividerSensor {
 public:
  Ov7670Sensor(BridgeChip* bridge, SerialEeprom* eeprom);
  ~Ov7670Sensor() override {}

  bool InitBridge() override;
  bool PowerOn() override;
  bool PowerOff() override { return StandardPowerOff(); }
  bool InitSensor() override;
  bool LoadDefectTable() override;
  bool Probe() override;
  bool SetWindow(int width, int height, int xStart, int yStart, int flag, int scaleMode) override;
  bool SetMirror(bool on) override { return SetMirrorField34(on); }
  bool SetFlip(bool on) override;
  bool SetExposure(ULONG lines, ULONG writeMode) override;
  bool SetGainLimits(double scale, double maximum) override;
  bool SetColorGains(double red, double green, double blue, ULONG writeMode) override;
  ULONG GetPixelClock() override;
  int GetLineLength() override;
  int GetFrameLength() override;
  double GetFrameRateFor(ULONG lines, ULONG divider) override;
  double SetUsableFrameRate(double fps) override;

  // The exposure operation of the control step for this class and the OV7660: the in-frame
  // part to the line (fields 19 and 7), the rest as extra lines (53, 54).
  bool SetExposureBanded(ULONG lines, ULONG bandStep, ULONG writeMode);

  // Read by the control step. The divider starts at 1 so that no step divides by 0.
  int clockDivider = 1;
  double maxExposureTime[kDividerCount] = {};
  USHORT rowStart = 0;

 protected:
  Ov7670Sensor(const SensorClassInfo& info, BridgeChip* bridge, SerialEeprom* eeprom);
  // The frame's lines without the extra exposure lines.
  ULONG BaseFrameLines() const;
  // The in-frame part of an exposure.
  ULONG InFrameLines(ULONG lines) const;
  // The extra exposure lines (53, 54) as a list after the in-frame fields; false when a write
  // failed (the shadow then keeps the values before the call).
  bool WriteExtraLines(ULONG extra, ULONG writeMode);
};
