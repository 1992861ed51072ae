// OV7630 image sensor (I2C device 0x21): 129 eight-bit registers, exposure in lines within the
// frame, frame timing by the sensor's clock prescaler and dummy pixels.
#pragma once
#include "sensors/ov76xx_shared.h"

// The bodies the OV7648 class shares with this one.
namespace Ov7630Shared {
bool SetDefaultExposure(SensorBase& sensor, ULONG lines);
bool SetGainLimits(SensorBase& sensor, double scale, double maximum);
// Registers 0x00 to 0x7F read from the chip into the shadow, 32 at a time.
void ReadBack(SensorBase& sensor);
}  // namespace Ov7630Shared

constexpr ULONG kPrescalerCount = 64;

class Ov7630Sensor : public SensorClass {
 public:
  Ov7630Sensor(BridgeChip* bridge, SerialEeprom* eeprom);
  ~Ov7630Sensor() override {}

  bool InitBridge() override;
  bool PowerOn() override;
  bool PowerOff() override;
  bool InitSensor() override;
  bool LoadDefectTable() override;
  bool Probe() override;
  bool GetWindow(int* width, int* height, int* xStart, int* yStart, int unused, int* scaleMode) override;
  bool SetWindow(int width, int height, int xStart, int yStart, int flag, int scaleMode) override;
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

  // The control step's dummy pixels, bits 9:8 to field 113 and bits 7:0 to field 119, as one list
  // in write mode 0 when either differs from the shadow.
  void SetDummyPixels(USHORT high, USHORT low);

  // Read by the control step.
  int clockDivider = 0;
  int lineLength = 764;
  double maxExposureTime[kPrescalerCount] = {};
  USHORT columnStart = 0;
};
