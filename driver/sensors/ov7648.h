// OV7648 image sensor (I2C device 0x21): 129 eight-bit registers of the OV7630's family;
// exposure in lines with dummy lines beyond the frame, frame timing by the clock prescaler.
#pragma once
#include "sensors/ov7630.h"

class Ov7648Sensor : public SensorClass {
 public:
  Ov7648Sensor(BridgeChip* bridge, SerialEeprom* eeprom);
  ~Ov7648Sensor() override {}

  bool InitBridge() override;
  bool PowerOn() override;
  bool PowerOff() override;
  bool InitSensor() override;
  bool LoadDefectTable() override;
  bool Probe() override;
  bool GetWindow(int* width, int* height, int* xStart, int* yStart, int unused, int* scaleMode) override;
  bool SetWindow(int width, int height, int xStart, int yStart, int flag, int scaleMode) override {
    return SetBridgeWindow(width, height, xStart, yStart, flag, scaleMode);
  }
  bool SetMirror(bool on) override;
  bool SetFlip(bool on) override;
  bool SetDefaultExposure(ULONG lines) override { return Ov7630Shared::SetDefaultExposure(*this, lines); }
  bool SetExposure(ULONG lines, ULONG writeMode) override;
  bool SetGainLimits(double scale, double maximum) override {
    return Ov7630Shared::SetGainLimits(*this, scale, maximum);
  }
  bool SetGain(double requested, ULONG writeMode) override;
  bool SetColorGainScale(double red, double green, double blue) override;
  bool SetColorGainLimits(double redMax, double redMin, double greenMax, double greenMin, double blueMax,
                          double blueMin) override;
  bool SetColorGains(double red, double green, double blue, ULONG writeMode) override;
  ULONG GetPixelClock() override;
  int GetLineLength() override;
  int GetFrameLength() override;
  double GetExposureTime() override { return GetExposureTimeFromLines(); }
  double GetFrameRateFor(ULONG lines, ULONG prescaler) override;
  double SetFrameRate(double fps) override;
  double GetFrameRate() override { return GetFrameRateFromTiming(); }

  // The image controller's frame-rate operation for this sensor: always the 48 MHz clock; the
  // mode decides whether the dark-scene gain is fixed.
  double SetFrameRateWithMode(double fps, int mode);

  // Read and written by the control step.
  int clockDivider = 0;
  double maxExposureTime[kPrescalerCount] = {};
  int darkModeApplied = 0;
  int darkFixedGain = 0;
  int frameRateMode = 1;

 private:
  ULONG FrameLines() const;
  double ProgramFrameRate(double fps, bool always48);
};
