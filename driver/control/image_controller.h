// The per-device camera-control object: owns the bridge chip, the serial EEPROM and the sensor
// object, embeds auto exposure, is itself the auto white balance, and on every controlled frame
// runs bit-rate (JPEG quality) control, the LED, the low-light factors and the sensor's control
// step. It holds no lock: configuration runs on the request worker while no frame is
// controlled, frame control on the device thread.
#pragma once
#include "os/os.h"
#include "control/auto_exposure.h"
#include "control/auto_white_balance.h"
#include "control/bridge_chip.h"
#include "control/frame_statistics.h"
#include "control/quality_level.h"
#include "control/sensor_base.h"
#include "control/serial_eeprom.h"
#include "core/frame_slot.h"

class CameraDevice;

// The controller's per-frame output, copied whole into each controlled frame slot.
struct FrameControlState {
  double frameRate;          // sensor frame rate after the last exposure step
  ULONG bandLines;           // exposure units per flicker band (1 without anti-flicker)
  double gain;               // sensor gain in effect
  double requestedGain;      // gain requested by the last exposure step
  ULONG exposure;            // exposure in effect, sensor units
  ULONG requestedExposure;   // exposure requested by the last exposure step
  ULONG frameLength;         // sensor frame length when the last exposure step ran
  double predictedLuma;      // luma expected after the last exposure step
  UCHAR holdOutput;          // the frame was taken while an exposure change settled
  double redGain, greenGain, blueGain;  // white-balance gains last given to the sensor
  QuantTableBank* quantTables;          // always the controller's own bank
  LONG byteBudget;           // bytes one compressed frame may take at the current rate
  LONG byteBudgetCap;        // the smaller of the budget and window pixels x 3 / 70
  LONG rateReduction;        // frame-rate reduction steps asked by bit-rate control
  UCHAR rateReductionChanged;
};

static_assert(sizeof(FrameControlState) == kFrameControlStateSize, "a frame slot holds the whole record");

// Makes the sensor object of a SensorId; null when the id has no class.
// The SensorId of the PO1030xC, whose control step walks an exposure table.
constexpr int kPo1030xcId = 16;
constexpr int kIgt99268Id = 8;

typedef SensorBase* (*SensorFactory)(int sensorId, BridgeChip* bridge, SerialEeprom* eeprom);
SensorBase* CreateSensor(int sensorId, BridgeChip* bridge, SerialEeprom* eeprom);

constexpr ULONG kLumaLogLength = 80;
constexpr int kSizeHistoryLength = 20;

class ImageController : public AutoWhiteBalance {
 public:
  // The sensor comes from the factory table; tests may pass their own factory.
  ImageController(CameraDevice* device, int sensorId, FrameStatistics* statistics,
                  SensorFactory factory = CreateSensor);
  ~ImageController() override;

  // White-pixel gates: validated, stored and written as one list.
  bool SetWhitePixelHue(double angle, int limit1, int limit2, int limit3, int limit4) override;
  bool SetWhitePixelLimitsA(int a, int b, int c, int d) override;
  bool SetWhitePixelLimitsB(int a, int b, int c, int d) override;

  // ---- Configuration (request worker) ----
  // The "ASC%04d" block; nothing happens when it is absent.
  void LoadSettings(const SettingsBlock& asc);
  bool Open(bool* bridgeOk);
  void LoadEeprom();
  bool Close(bool flag);
  bool SetWindow(int width, int height, int xStart, int yStart, int flag, int scaleMode);
  bool SetWindowForFormat(int width, int height, int xStart, int yStart, int flag, int scaleMode, int isVga);
  bool SetOutputMode(bool compressed);
  // Clamped to 5..30; refused while the bridge captures.
  bool SetFrameRate(double fps);
  bool SetAuxLedMode(int mode);
  bool ConsumeChangeFlag();
  void ApplyFlickerMode(bool antiBanding, int flickerFrequency);
  bool HasSensor() const { return sensor_ != nullptr; }
  void Start();
  // One tuning value: item in bits 0 to 7, group in bits 16 to 23 (0 auto exposure, 1 white
  // balance, 2 bridge image signal, 3 sensor); bits 24 to 31 equal to 1 read into *value, a
  // code below 0x1000000 writes *value (x 10000 for fractions). Anything else does nothing.
  void TuningParameter(ULONG code, ULONG* value);

  // ---- Per frame (device thread) ----
  // frameBytes: the slot's length plus 2.
  void RunFrameControl(int frameBytes);
  void ControlBitrate(int frameBytes);
  void SetQualityLevel(int level);
  void UpdateAuxLed();
  void AdjustLowLight();
  void Run3aHv7131r();
  void Run3aOv7648();
  void Run3aOv7630();
  void Run3aOv7628();
  void Run3aOv7660();
  void Run3aHv7131gp();
  void Run3aPo1030xc();
  void Run3aIcm105c();
  void Run3aMo4000();
  void Run3aPas202();
  void Run3aMi0360();
  void Run3aPo2030n();
  void Run3aS5k53beb();
  void Run3aIgt99268();
  void Run3aOm6802();
  void Run3aMt9v111();

  // ---- Accessors ----
  int SensorId() const { return sensorId_; }
  BridgeChip* Bridge() const { return bridge_; }
  SerialEeprom* Eeprom() const { return eeprom_; }
  SensorBase* Sensor() const { return sensor_; }
  FrameStatistics* Statistics() const { return statistics_; }
  AutoExposure& Exposure() { return exposure_; }
  const FrameControlState& ControlState() const { return state_; }
  FrameControlState& MutableControlState() { return state_; }
  const QuantTableBank& QuantBank() const { return bank_; }
  ULONG ControlPeriod() const { return controlPeriod_ == 0 ? 1 : controlPeriod_; }
  ULONG ControlPhase() const { return phase_; }
  double FrameRateSetting() const { return frameRate_; }
  ULONG AuxLedMode() const { return auxLedMode_; }
  LONG UnderBudgetCount() const { return underBudget_; }
  LONG OversizeCount() const { return oversize_; }
  const double* LumaLog() const { return lumaLog_; }
  // The PO1030xC step's row of its exposure table, and that row's exposure in seconds (the
  // exposure measure of that camera: its requested total holds a step, not a time).
  int ExposureTableIndex() const { return tableIndex_; }
  double TableExposureSeconds() const { return tableExposureSeconds_; }

  // Held for the OV7648 step and frame-rate operation: 1, the class's own default mode.
  ULONG ov7648Mode = 1;
  // Set when a change of the manual exposure should reach the sensor (nothing sets it yet).
  bool manualPending = false;

 private:
  void SwitchLedOff();
  // Limits A (fields 192 to 195) or B (196 to 199): each -128..127, a >= b and c >= d.
  bool SetGateLimits(ULONG firstField, LONG* stored, int a, int b, int c, int d);
  const AuxLedLine* LedLine() const;
  // The divider index for an exposure of `time` seconds: the first entry of the table from
  // `current` on that exceeds it, skipping as many qualifying entries as the rate reduction asks.
  int ChooseDivider(const double* table, int count, int current, double time) const;
  void HoldOutputTest(double predicted, double before, double tested);
  // White-balance gains (or the manual ones) to the sensor, the achieved gains recorded.
  void ApplyColorGains(ULONG writeMode = 1);
  // The gain `requested` to a sensor that carries it inside its colour gains: when the gain
  // changed, the colour gains go out again, also when white balance has nothing new.
  void SetGainWithColors(double requested, ULONG gainMode, ULONG colorMode);
  // The opening of every step: advances the phase, logs the luma and runs auto exposure at
  // phase 0; returns whether the rate reduction changed.
  bool BeginStep();
  // Records an exposure decided from the requested total, in units of `unitRate` per second.
  void RecordExposure(ULONG exposure, double unitRate);
  // After the exposure and gain are written: the rate, the change flag and the predicted luma.
  void FinishExposure();
  // After a manual exposure is written: the rate, the change flag and the pending request.
  void FinishManualExposure();
  // Lines per second at pixel clock `pclk` with the sensor's line length (pclk itself when the
  // sensor reports no line length).
  double LineRate(ULONG pclk) const;
  // The white-balance update at phase 0 and its application at phase 1; `testDark` holds the
  // application back while auto exposure counts dark frames; true when colour gains went to the
  // sensor.
  // `manualWriteMode` is the write mode of the manual gains (white balance off).
  bool RunWhiteBalance(bool rateChanged, bool testDark, ULONG manualWriteMode = 1);
  // Its two halves: the update at phase 0 (not after a rate-reduction change), and the
  // application at the caller's phase; true when colour gains went to the sensor.
  void UpdateWhiteBalance(bool rateChanged);
  bool ApplyWhiteBalance(bool testDark, ULONG writeMode);
  // Write modes of a line step and its order of gain and exposure.
  struct LineStepModes {
    ULONG exposure, gain;
    bool gainFirst;
    ULONG manualColor;  // the manual colour gains' write mode
  };
  // The step of a sensor whose exposure is in lines of `pclk` / line length and whose divider
  // stays as the frame rate set it (`divider`, for its frame rates).
  void RunLineStep(ULONG pclk, ULONG divider, const LineStepModes& modes);
  // The exposure PlanExposure gives for the requested total, in units of `unitRate` per second,
  // with the frame rates of `divider`.
  ULONG PlanSensorExposure(double unitRate, ULONG divider);
  // The dark-scene flag of the OV7648 and OV7628 steps from the nine window sums: set below
  // `enter`, cleared above `leave`.
  void UpdateDarkScene(ULONG enter, ULONG leave);
  void RunBandedStep(bool ov7628);
  // The step of the HV7131 chips; they differ in the sensor field of the clock divider.
  void RunHv7131Step(ULONG dividerField);

  AutoExposure exposure_;
  int sensorId_;
  FrameStatistics* statistics_;
  BridgeChip* bridge_ = nullptr;
  SerialEeprom* eeprom_ = nullptr;

  // "ASC%04d" values.
  ULONG controlPeriod_ = 0;
  double frameRate_ = 0;
  double minRateRatio_ = 0;
  ULONG auxLedMode_ = 0;
  ULONG ledLine_ = 0;
  double ledOffThreshold_ = 0;  // exposure x gain, seconds; 0 when the setting is 0
  double ledOnThreshold_ = 0;
  ULONG ledHoldOffAfterOff_ = 0;
  ULONG ledHoldOffAfterOn_ = 0;
  ULONG ledLineAlternate_ = 0;

  FrameControlState state_ = {};
  QuantTableBank bank_;
  LONG pendingLevel_ = kQualityLevelNone;  // a level whose table load failed, retried next frame
  LONG sizeHistory_[kSizeHistoryLength] = {};
  LONG historyIndex_ = 0;
  LONG historySum_ = 0;
  bool refillHistory_ = false;
  LONG underBudget_ = 0;
  LONG oversize_ = 0;

  double lumaLog_[kLumaLogLength] = {};
  bool firstStart_ = true;
  LONG ledHoldOff_ = 0;
  bool changeFlag_ = false;
  int tableIndex_ = 0;
  double tableExposureSeconds_ = 0;
  bool vgaWindow_ = false;
  bool exposureChanged_ = false;
  bool darkScene_ = false;
  bool ready_ = false;
  // The IGT99268 step's switches as last written to the chip; unknown after every start, so the
  // first step of a stream writes the sets the settings ask for over the chip's initial state.
  struct ChipSwitches {
    bool known;
    bool aeEnabled, lowLight, awbEnabled;
  } chipSwitches_ = {};
  // The OM6802 step clears the bridge's register 14 while the exposure is long.
  bool om6802Toggle_ = false;
  ULONG om6802Register14_ = 0;
  SensorBase* sensor_ = nullptr;
  ULONG phase_ = 0;
};
