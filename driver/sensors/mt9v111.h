// MT9V111 image sensor (I2C device 0x5C): 63 sixteen-bit registers in two pages that register
// 0x01 selects, exposure in lines, colour gains coded in four registers, a pixel clock of half
// the bridge's sensor clock.
#pragma once
#include "sensors/mi0360.h"

class Mt9v111Sensor : public WordGainSensor {
 public:
  Mt9v111Sensor(BridgeChip* bridge, SerialEeprom* eeprom);
  ~Mt9v111Sensor() override {}

  bool InitBridge() override;
  bool PowerOn() override;
  bool PowerOff() override { return StandardPowerOff(); }
  bool InitSensor() override;
  bool LoadDefectTable() override;
  bool Probe() override;
  bool SetMirror(bool on) override;
  bool SetFlip(bool on) override;
  bool SetExposure(ULONG lines, ULONG writeMode) override { return SetExposureField(kExposureField, lines, writeMode); }
  bool SetColorGains(double red, double green, double blue, ULONG writeMode) override {
    return SetCodedColorGains(kGainField, red, green, blue, writeMode);
  }
  int GetLineLength() override;
  int GetFrameLength() override;
  double GetFrameRateFor(ULONG lines, ULONG divider) override;
  double SetUsableFrameRate(double fps) override;

  static constexpr ULONG kPageField = 0;
  static constexpr ULONG kVerticalBlankField = 5;
  static constexpr ULONG kHorizontalBlankField = 4;
  static constexpr ULONG kExposureField = 8;
  static constexpr ULONG kGainField = 18;  // the first of the four colour-gain codes
};
