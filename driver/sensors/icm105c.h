// ICM105C image sensor (I2C device 0x20): 166 eight-bit registers, exposure in lines, 16-bit
// colour gains that carry the global gain, and frame lengths rounded to whole flicker periods.
// A write to register 0x00 makes each group of changes take effect.
#pragma once
#include "sensors/ov7670.h"

// The exposure, frame length and colour codes last sent to the chip, so that the control path
// sends only what changed. Each sensor object keeps its own, and every write of these registers
// keeps it true: a new stream start or a second camera never leaves it stale.
struct IcmWriteCache {
  ULONG frameLines;
  ULONG exposure;
  USHORT red, green, blue;
};

class Icm105cSensor : public Ov7670Sensor {
 public:
  Icm105cSensor(BridgeChip* bridge, SerialEeprom* eeprom);
  ~Icm105cSensor() override {}

  bool InitBridge() override;
  bool PowerOn() override;
  bool InitSensor() override;
  bool LoadDefectTable() override { return true; }
  bool Probe() override;
  bool SetWindow(int width, int height, int xStart, int yStart, int flag, int scaleMode) override;
  bool SetMirror(bool on) override { return true; }
  bool SetFlip(bool on) override { return true; }
  bool SetDefaultExposure(ULONG value) override;
  bool SetExposure(ULONG lines, ULONG writeMode) override;
  bool SetGain(double requested, ULONG writeMode) override { return SetGainCached(requested); }
  bool SetColorGainLimits(double redMax, double redMin, double greenMax, double greenMin, double blueMax,
                          double blueMin) override;
  bool SetColorGains(double red, double green, double blue, ULONG writeMode) override;
  ULONG GetPixelClock() override { return GetPixelClockFromBridge(); }
  int GetLineLength() override;
  int GetFrameLength() override;
  double GetFrameRateFor(ULONG lines, ULONG divider) override;
  double SetUsableFrameRate(double fps) override;
  void SetFlickerFrequency(int hz) override;

  // The control step's exposure: lengthens the frame for exposures longer than it, writing a
  // growing frame before the exposure and a shrinking one after it. True when the exposure was
  // written. bandStep and writeMode are not used.
  bool WriteExposureDirect(ULONG lines, ULONG bandStep, ULONG writeMode);

  int frameLines = 520;
  int lineLength = 770;
  int flickerFrequency = 100;
  int frameExtensionOn = 0;
  IcmWriteCache writeCache = {520, 0, 0, 0, 0};

 private:
  void WriteFrameLines(ULONG lines);
  void WriteExposureLines(ULONG lines);
};
