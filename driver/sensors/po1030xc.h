// PO1030xC image sensor (I2C device 0x6E): 118 eight-bit registers, a 689-clock line, the frame
// length in lines, the exposure in sixty-fourths of a line and the gain as the chip's own code.
// The control step walks a table of exposures and gain codes; the flicker mode sets the frame
// length that bounds the default exposure and the frame rate.
#pragma once
#include "sensors/sensor_class.h"

class Po1030xcSensor : public SensorClass {
 public:
  Po1030xcSensor(BridgeChip* bridge, SerialEeprom* eeprom);
  ~Po1030xcSensor() override {}

  bool InitBridge() override;
  bool PowerOn() override;
  bool PowerOff() override { return StandardPowerOff(); }
  bool InitSensor() override;
  bool LoadDefectTable() override { return true; }
  bool Probe() override;
  bool GetWindow(int* width, int* height, int* xStart, int* yStart, int unused, int* scaleMode) override;
  bool SetWindow(int width, int height, int xStart, int yStart, int flag, int scaleMode) override;
  bool SetMirror(bool on) override { return SetMirrorField29(on); }
  bool SetFlip(bool on) override;
  bool SetDefaultExposure(ULONG lines) override;
  // e in sixty-fourths of a line.
  bool SetExposure(ULONG e, ULONG writeMode) override;
  bool SetGainLimits(double scale, double maximum) override;
  // g: the chip's gain code.
  bool SetGain(double g, ULONG writeMode) override;
  bool SetColorGainScale(double red, double green, double blue) override;
  bool SetColorGainLimits(double redMax, double redMin, double greenMax, double greenMin, double blueMax,
                          double blueMin) override;
  bool SetColorGains(double red, double green, double blue, ULONG writeMode) override;
  ULONG GetPixelClock() override;
  int GetLineLength() override;
  int GetFrameLength() override;
  double GetExposureTime() override;
  double GetFrameRateFor(ULONG exposure, ULONG divider) override { return ReturnZeroDouble(); }
  double SetUsableFrameRate(double fps) override;
  double GetFrameRate() override { return GetFrameRateFromTiming(); }
  void SetFlickerMode(bool antiBanding, int flickerFrequency) override;

  // Frame lengths in lines. The two flicker lengths are set by the image controller's open; the
  // rate's length starts at the one the initialisation programs, so an exposure set before the
  // first frame-rate call compares with a real frame.
  int flickerFrameLines = 570;
  int exposureFrameLines = 570;
  int frameLines = 569;
};
