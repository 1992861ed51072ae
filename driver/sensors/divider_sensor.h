// The OV7628 and OV7670 (and the classes built on the OV7670): frame timing by the bridge's
// clock divider, and the operation bodies they take from the shared ones.
#pragma once
#include "sensors/ov76xx_shared.h"

class DividerSensor : public SensorClass {
 public:
  bool GetWindow(int* width, int* height, int* xStart, int* yStart, int unused, int* scaleMode) override {
    return GetBridgeWindow(width, height, xStart, yStart, scaleMode);
  }
  bool SetDefaultExposure(ULONG value) override { return SetDefaultExposureMax510(value); }
  bool SetGain(double requested, ULONG writeMode) override { return SetGainOv76xx(requested, writeMode); }
  bool SetColorGainScale(double red, double green, double blue) override {
    return SetColorGainScaleNarrow(red, green, blue);
  }
  bool SetColorGainLimits(double redMax, double redMin, double greenMax, double greenMin, double blueMax,
                          double blueMin) override {
    return SetColorGainLimitsNarrow(redMax, redMin, greenMax, greenMin, blueMax, blueMin);
  }
  double GetExposureTime() override { return GetExposureTimeFromLines(); }
  double GetFrameRate() override { return GetFrameRateFromTiming(); }

 protected:
  using SensorClass::SensorClass;
};
