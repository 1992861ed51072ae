// S5K53BEB image sensor (I2C device 0x2D): 256 eight-bit registers, a frame of 508 + vertical
// blanking lines of 643 + horizontal blanking pixel clocks, the pixel clock the 24 MHz sensor
// clock over a power of two, a 13-bit exposure in lines and the gain code 128 / (128 - code).
// Colour gains are the bridge's. Register 0xEC stays at 5 except around the writes and the
// identification read that need it at 0.
#pragma once
#include "sensors/sensor_class.h"

class S5k53bebSensor : public SensorClass {
 public:
  S5k53bebSensor(BridgeChip* bridge, SerialEeprom* eeprom);
  ~S5k53bebSensor() override {}

  bool InitBridge() override;
  bool PowerOn() override;
  bool PowerOff() override { return StandardPowerOff(); }
  bool InitSensor() override;
  bool LoadDefectTable() override;
  bool Probe() override;
  bool GetWindow(int* width, int* height, int* xStart, int* yStart, int unused, int* scaleMode) override {
    return GetBridgeWindowKeepX(width, height, xStart, yStart, scaleMode);
  }
  bool SetWindow(int width, int height, int xStart, int yStart, int flag, int scaleMode) override;
  // The chip is not turned: the flags are kept for the picture path.
  bool SetMirror(bool on) override {
    mirror = on;
    return true;
  }
  bool SetFlip(bool on) override {
    flip = on;
    return true;
  }
  bool SetDefaultExposure(ULONG value) override;
  bool SetExposure(ULONG lines, ULONG writeMode) override;
  bool SetGainLimits(double scale, double maximum) override;
  bool SetGain(double requested, ULONG writeMode) override;
  bool SetColorGainScale(double red, double green, double blue) override {
    return SetColorGainScaleWide(red, green, blue);
  }
  bool SetColorGainLimits(double redMax, double redMin, double greenMax, double greenMin, double blueMax,
                          double blueMin) override {
    return SetColorGainLimitsWide(redMax, redMin, greenMax, greenMin, blueMax, blueMin);
  }
  bool SetColorGains(double red, double green, double blue, ULONG) override {
    return SetColorGainsOnBridge(red, green, blue);
  }
  ULONG GetPixelClock() override;
  int GetLineLength() override { return kLineBase + hblank; }
  int GetFrameLength() override { return kFrameBase + vblank; }
  double GetExposureTime() override { return GetExposureTimeFromLines(); }
  // `shift`: the pixel clock is the sensor clock >> shift.
  double GetFrameRateFor(ULONG lines, ULONG shift) override;
  double SetUsableFrameRate(double fps) override;
  double GetFrameRate() override { return GetFrameRateFromTiming(); }

  // The clock shift of register 0x01 (bits 5:4).
  ULONG ClockShift() const { return (CachedField(0x01) >> 4) & 3; }

  static constexpr int kLineBase = 643;
  static constexpr int kFrameBase = 508;

  // Blanking now programmed, and the vertical blanking the frame rate chose. They start at the
  // values of the fastest rate, so an exposure set before the first frame-rate call has a frame.
  USHORT vblank = 13;
  USHORT hblank = 135;
  USHORT rateVblank = 13;

 private:
  // The vertical blanking of a frame that holds the exposure member at the rate's blanking.
  ULONG ExposureVblank() const;
};
