// The OV7630 and OV7648: 129 eight-bit registers, frame timing by the sensor's clock prescaler
// and dummy pixels on lines of at least 764 pixel clocks, the three-range gain register, and
// colour gains split between the chip's red and blue registers and the bridge.
#pragma once
#include "sensors/ov76xx_shared.h"

constexpr ULONG kPrescalerCount = 64;

// Where the two classes differ: their fields and the choices of their operations.
struct PrescalerSensorSpec {
  USHORT prescalerField;
  USHORT halfSizeField;  // 1: frames of 262 lines, else 525
  USHORT dummyPixelsHigh, dummyPixelsLow;
  USHORT dummyLinesHigh, dummyLinesLow;  // kNoField: no dummy lines
  bool snapRate;                // the frame-rate request snapped down to the listed rates first
  SensorClockRule clock;        // the clock by the clock mode and its cap
  SensorClockRule clock48;      // the same always at 48 MHz
  bool halveFastClock;          // the 48 MHz clock runs through the bridge's divider 2
  bool exposureLengthensFrame;  // GetFrameRateFor: an exposure longer than the frame sets its lines
  ULONG exposureTableLines;     // lines of the longest exposure; 0: the frame's lines
  ULONG exposureTableLine;      // its line in pixel clocks; 0: the line programmed
  bool gainRangeInclusive;      // see ThreeRangeGainCode
  double colorLow, colorHigh;   // the chip's colour-gain range, both ends included
  bool colorLimitsFirst;        // limits, then scale and range; else scale and range, then limits
  USHORT (*colorRegister)(double chipGain);
  double (*colorRegisterGain)(USHORT value);
};

class PrescalerSensor : public SensorClass {
 public:
  bool SetDefaultExposure(ULONG lines) override;
  bool SetGainLimits(double scale, double maximum) override;
  bool SetGain(double requested, ULONG writeMode) override { return WriteGainCode(GainCode(requested), writeMode); }
  bool SetColorGainScale(double red, double green, double blue) override;
  bool SetColorGainLimits(double redMax, double redMin, double greenMax, double greenMin, double blueMax,
                          double blueMin) override;
  bool SetColorGains(double red, double green, double blue, ULONG writeMode) override;
  ULONG GetPixelClock() override;
  int GetLineLength() override;
  int GetFrameLength() override;
  double GetExposureTime() override { return GetExposureTimeFromLines(); }
  double GetFrameRateFor(ULONG lines, ULONG prescaler) override;
  double SetUsableFrameRate(double fps) override { return ProgramFrameRate(fps, false); }
  double GetFrameRate() override { return GetFrameRateFromTiming(); }
  // How the sensor clock caps the frame rate, by the clock mode or always at 48 MHz.
  const SensorClockRule& ClockRule(bool always48) const { return always48 ? spec_.clock48 : spec_.clock; }

  // Read by the control steps.
  int clockDivider = 0;
  int lineLength = 764;  // the line the last frame-rate operation programmed
  double maxExposureTime[kPrescalerCount] = {};

 protected:
  PrescalerSensor(const SensorClassInfo& info, const PrescalerSensorSpec& spec, BridgeChip* bridge,
                  SerialEeprom* eeprom)
      : SensorClass(info, bridge, eeprom), spec_(spec) {}

  // Registers 0x00 to 0x7F read from the chip into the shadow, 32 at a time.
  void ReadBack();
  ULONG FrameLines() const;
  // The gain register's code for a request within [1, maximum gain], times the gain scale.
  USHORT GainCode(double requested) const;
  // Writes the code when it differs (always while applying) and records the gain it gives.
  bool WriteGainCode(USHORT code, ULONG writeMode);
  // The clock (by the clock mode, or always 48 MHz), the slowest prescaler that reaches the rate
  // and the dummy pixels that make the frame last 1 / rate; returns the rate programmed. For a
  // usable rate (SensorBase::IsUsableFrameRate).
  double ProgramFrameRate(double fps, bool always48);

 private:
  const PrescalerSensorSpec& spec_;
};
