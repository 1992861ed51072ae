// Auto white balance: colour-correction ratios from each frame's colour sums, new sensor colour
// gains once per control period while the picture is out of balance and finer residual gains for
// the bridge's colour matrix while it is nearly balanced. It also keeps the settings of the
// bridge's white-pixel gates; the image controller programs them through the three hooks.
#pragma once
#include "os/os.h"
#include "control/bridge_chip.h"
#include "control/frame_statistics.h"

class AutoWhiteBalance : public PoolObject {
 public:
  explicit AutoWhiteBalance(FrameStatistics* statistics) : statistics_(statistics) {}
  virtual ~AutoWhiteBalance() {}

  // White-pixel gate hooks; the base programs nothing.
  virtual bool SetWhitePixelHue(double angle, int limit1, int limit2, int limit3, int limit4) { return false; }
  virtual bool SetWhitePixelLimitsA(int a, int b, int c, int d) { return false; }
  virtual bool SetWhitePixelLimitsB(int a, int b, int c, int d) { return false; }

  // The "AWB%04d" block; nothing happens when it is absent.
  void LoadSettings(const SettingsBlock& awb);
  bool SetEnabled(bool on);
  bool SetSpeed(double speed);
  bool SetManualGains(double red, double green, double blue);
  bool SetBalancedWindow(double redMax, double redMin, double blueMax, double blueMin);

  // Ratios of the current frame; a group with a zero sum keeps its ratios.
  void MeasureRatios();
  // One balance step from the gains last given to the sensor.
  void Update(double red, double green, double blue);
  // Start of a stream: gates re-programmed, ratios reset (gains only on the first start).
  void Restart();

  // ---- Settings ----
  bool awbEnabled = false;
  double speed = 0;
  double manualRed = 0, manualGreen = 0, manualBlue = 0;
  double residualRedMax = 0, residualRedMin = 0, residualBlueMax = 0, residualBlueMin = 0;
  double gateHueAngle = 0;
  LONG gateLimit[4] = {};
  LONG gateLimitsA[4] = {};
  LONG gateLimitsB[4] = {};
  double balancedRedMax = 0, balancedRedMin = 0, balancedBlueMax = 0, balancedBlueMin = 0;

  // ---- State ----
  double currentRed = 0, currentGreen = 0, currentBlue = 0;
  double redCorrection = 0, blueCorrection = 0;
  double averagedRed = 0, averagedBlue = 0;
  double newRed = 0, newGreen = 0, newBlue = 0;
  double residualRed = 0, residualGreen = 0, residualBlue = 0;
  bool sensorGainsChanged = false;
  bool residualGainsChanged = false;
  bool firstRun = true;

 protected:
  FrameStatistics* statistics_;
};
