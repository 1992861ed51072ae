// Auto exposure: a centre-weighted luma from the frame's nine window sums and, once per control
// period, the exposure x gain total the sensor step should apply. Exposure quantities are in
// seconds; with anti-flicker on, exposure times are whole flicker bands (1 / flicker frequency).
#pragma once
#include "os/os.h"
#include "control/bridge_chip.h"
#include "control/frame_statistics.h"

// Weights of the exposure windows in the luma (the four corners weigh 1).
struct WindowWeights {
  double centre, top, bottom, sides;
};

class AutoExposure {
 public:
  explicit AutoExposure(FrameStatistics* statistics) : statistics_(statistics) {}

  // The "AE%04d" block; nothing happens when it is absent.
  void LoadSettings(const SettingsBlock& ae);

  // ---- Setters (true unless a range is refused) ----
  bool SetEnabled(bool on);
  bool SetAntiFlicker(bool on);
  // Only 100 and 120 (twice the mains frequency) are accepted.
  bool SetFlickerFrequency(int hz);
  bool SetMinBandCount(int count);
  bool SetTarget(double target);
  bool SetBandRatios(double upper, double lower);
  bool SetDamping(double base, double growth, double decay);
  // Seconds; every limit must be a positive finite time.
  bool SetExposureLimits(double longest, double shortest, double longestLowLight);
  bool SetLowLight(bool on);
  bool SetTriggerCounts(int dark, int bright);
  bool SetWindowWeights(double centre, double top, double bottom, double sides);
  bool SetBacklightCompensation(bool on, double targetFactor);
  bool SetBacklightWeights(double centre, double top, double bottom, double sides);

  // Luma of the current frame from the statistics; kept when the pixel count is 0.
  void LumaSum();
  // One control step from the sensor's exposure time and exposure x gain product.
  void Step(double exposureTime, double total);
  // The fixed step-size choice of the sensors that step by table.
  void StepManual();
  // Start of a stream: the first step adjusts and reports a change.
  void Reset();

  // The target with backlight compensation applied.
  double EffectiveTarget() const { return target * (backlight ? backlightTargetFactor : 1.0); }

  // ---- Settings ----
  bool enabled = false;
  bool antiFlicker = false;
  ULONG flickerFrequency = 100;
  ULONG minBandCount = 1;  // J
  double target = 1.0;
  double upperRatio = 1.0, lowerRatio = 1.0;
  double largestStep = 1.0, smallestStep = 1.0;
  double dampingBase = 0, dampingGrowth = 1.0, dampingDecay = 1.0;
  double damping = 0;
  // Seconds; until a usable set is loaded or set, those of the shipped settings.
  double shortestExposure = 0.0005, longestExposure = 0.1;
  bool gainOnBandChange = false;
  bool lowLight = false;
  double longestExposureLowLight = 0.2;
  bool gainOnBandChangeLowLight = false;
  LONG darkTrigger = 0, brightTrigger = 0;
  WindowWeights weights = {};
  bool backlight = false;
  WindowWeights backlightWeights = {};
  double backlightTargetFactor = 1.0;

  // ---- State ----
  double manualExposureValue = 0;  // log2 units
  ULONG pixelCount = 0;            // set by the image controller's window setter
  double luma = 0;
  double aimLuma = 0;
  double bandedExposureTime = 0;
  double bandedTotal = 0;
  double requestedTotal = 0;       // the step size for StepManual
  LONG manualLevel = 24;           // eighths of a flicker band
  double exposureValue = 0;        // log2(f x banded total)
  bool resultChanged = false;
  bool adjusting = false;
  LONG brightCount = 0, darkCount = 0;
  bool settingsChanged = false;
  bool wasEnabled = false;

 private:
  double LongestNow() const { return lowLight ? longestExposureLowLight : longestExposure; }
  double Limit(double total) const;

  FrameStatistics* statistics_;
};
