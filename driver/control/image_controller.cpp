// Image controller: construction and the sensor factory, settings, open, start, close, the
// window, output mode and frame-rate setters, the LED-off routine and the white-pixel gates.
#include "control/image_controller.h"

#include "os/math.h"
#include "sensors/gc0305.h"
#include "sensors/hv7131gp.h"
#include "sensors/hv7131r.h"
#include "sensors/igt99268.h"
#include "sensors/ov7628.h"
#include "sensors/ov7630.h"
#include "sensors/ov7648.h"
#include "sensors/ov7660.h"
#include "sensors/om6802.h"
#include "sensors/po1030xc.h"
#include "sensors/po2030n.h"
#include "sensors/s5k53beb.h"
#include "sensors/icm105c.h"
#include "sensors/mo4000.h"
#include "sensors/mi0360.h"
#include "sensors/mt9v111.h"
#include "sensors/pas202.h"

namespace {

// Settings values carry rates and ratios multiplied by 10000.
constexpr double kScale = 10000.0;
// SetFrameRate clamps requests to the range 5 to 30 fps.
constexpr double kMaxFrameRate = 30.0;
constexpr double kMinFrameRate = 5.0;
// Must equal the factory's row count; CreateSensor bounds-checks against it.
constexpr int kSensorIdCount = 21;

SensorBase* MakeHv7131r(BridgeChip* bridge, SerialEeprom* eeprom) { return new Hv7131rSensor(bridge, eeprom); }
SensorBase* MakeOv7648(BridgeChip* bridge, SerialEeprom* eeprom) { return new Ov7648Sensor(bridge, eeprom); }
SensorBase* MakeOv7630(BridgeChip* bridge, SerialEeprom* eeprom) { return new Ov7630Sensor(bridge, eeprom); }
SensorBase* MakeOv7628(BridgeChip* bridge, SerialEeprom* eeprom) { return CreateOv7628Sensor(bridge, eeprom); }
SensorBase* MakeOv7660(BridgeChip* bridge, SerialEeprom* eeprom) { return new Ov7660Sensor(bridge, eeprom); }
SensorBase* MakeOv7670(BridgeChip* bridge, SerialEeprom* eeprom) { return new Ov7670Sensor(bridge, eeprom); }
SensorBase* MakeHv7131gp(BridgeChip* bridge, SerialEeprom* eeprom) { return new Hv7131gpSensor(bridge, eeprom); }

// A generic maker for sensors built from the bridge and the EEPROM alone.
template <class Sensor>
SensorBase* MakeSensor(BridgeChip* bridge, SerialEeprom* eeprom) {
  return new Sensor(bridge, eeprom);
}
SensorBase* MakePas202(BridgeChip* bridge, SerialEeprom* eeprom) { return new Pas202Sensor(bridge, eeprom); }
SensorBase* MakeMo4000(BridgeChip* bridge, SerialEeprom* eeprom) { return new Mo4000Sensor(bridge, eeprom); }
SensorBase* MakeIcm105c(BridgeChip* bridge, SerialEeprom* eeprom) { return new Icm105cSensor(bridge, eeprom); }

// SensorId to class. Ids 13 and 18 have no class. The other empty rows are sensors whose class
// is not built yet: they answer HasSensor false until their class fills the row.
SensorBase* (*const kSensorFactory[kSensorIdCount])(BridgeChip*, SerialEeprom*) = {
    MakeHv7131r,  // 0 HV7131R
    MakeHv7131gp, // 1 HV7131GP
    MakeSensor<Mi0360Sensor>,  // 2 MI0360
    MakeSensor<Mi0360Sensor>,  // 3 MI0360B
    MakeSensor<Mt9v111Sensor>,  // 4 MT9V111
    MakeOv7648,   // 5 OV7648
    MakeOv7630,   // 6 OV7630
    MakeOv7628,   // 7 OV7628
    MakeSensor<Igt99268Sensor>,  // 8 IGT99268
    MakeOv7660,   // 9 OV7660
    MakeOv7670,   // 10 OV7670
    MakeIcm105c,  // 11 ICM105C
    MakeMo4000,   // 12 MO4000
    nullptr,      // 13 no sensor class
    MakeSensor<Om6802Sensor>,  // 14 OM6802
    MakeSensor<S5k53bebSensor>,  // 15 S5K53BEB
    MakeSensor<Po1030xcSensor>,  // 16 PO1030xC
    MakeSensor<Po2030nSensor>,  // 17 PO2030N
    nullptr,      // 18 no sensor class
    MakeSensor<Gc0305Sensor>,  // 19 GC0305
    MakePas202,   // 20 PAS202
};

// A threshold stored as 10000 / value seconds; 0 when the value is 0 (the mode is then off).
double Threshold(ULONG value) { return value != 0 ? kScale / value : 0.0; }

}  // namespace

// Returns null for an out-of-range id or an empty row. The controller then has no sensor, and
// Open, Close and Start do nothing useful.
SensorBase* CreateSensor(int sensorId, BridgeChip* bridge, SerialEeprom* eeprom) {
  if (sensorId < 0 || sensorId >= kSensorIdCount || kSensorFactory[sensorId] == nullptr) return nullptr;
  return kSensorFactory[sensorId](bridge, eeprom);
}

// The statistics record is shared by the white balance and the exposure. state_.quantTables points
// at the member bank_, so that pointer is valid only while this controller lives. ready_ is set
// even when the bridge or the sensor could not be made.
ImageController::ImageController(CameraDevice* device, int sensorId, FrameStatistics* statistics,
                                 SensorFactory factory)
    : AutoWhiteBalance(statistics), exposure_(statistics), sensorId_(sensorId), statistics_(statistics) {
  bridge_ = new BridgeChip(device);
  // The EEPROM is built on the bridge, so it exists only when the bridge does; sensor_ in turn
  // exists only when both do.
  if (bridge_ != nullptr) eeprom_ = new SerialEeprom(bridge_);
  // Without a bridge or an EEPROM no sensor is made: the controller then has no sensor and the
  // pipeline is not configured.
  if (bridge_ != nullptr && eeprom_ != nullptr && factory != nullptr) sensor_ = factory(sensorId, bridge_, eeprom_);
  bank_.Reset();
  state_.quantTables = &bank_;
  ready_ = true;
}

ImageController::~ImageController() {
  delete bridge_;
  bridge_ = nullptr;
  delete sensor_;
  sensor_ = nullptr;
  delete eeprom_;
  eeprom_ = nullptr;
}

// Reads settings 0 to 9. Settings 1 and 2 are divided by 10000. The LED thresholds become 10000 /
// value, so 250 gives 40; a value of 0 gives 0, which keeps the automatic LED mode off.
void ImageController::LoadSettings(const SettingsBlock& asc) {
  if (asc.values == nullptr) return;
  controlPeriod_ = asc.At(0);
  frameRate_ = asc.At(1) / kScale;
  minRateRatio_ = asc.At(2) / kScale;
  auxLedMode_ = asc.At(3);
  ledLine_ = asc.At(4);
  ledOffThreshold_ = Threshold(asc.At(5));
  ledOnThreshold_ = Threshold(asc.At(6));
  ledHoldOffAfterOff_ = asc.At(7);
  ledHoldOffAfterOn_ = asc.At(8);
  ledLineAlternate_ = asc.At(9);
}

// Steps run in order: bridge open, bridge init, power on, sensor init, register overrides, LED
// off. bridgeOk reports the bridge open result, but a failed open does not stop the sequence. The
// first failing init or override step returns false.
bool ImageController::Open(bool* bridgeOk) {
  if (bridge_ == nullptr || sensor_ == nullptr) {
    if (bridgeOk != nullptr) *bridgeOk = false;
    return false;
  }
  bool ok = false;
  bridge_->Open(&ok);
  if (bridgeOk != nullptr) *bridgeOk = ok;
  if (!sensor_->InitBridge()) return false;
  sensor_->PowerOn();
  if (!sensor_->InitSensor()) return false;
  // For the PO1030xC only, the flicker mode is applied right after sensor init and tableIndex_
  // becomes 1.
  if (sensorId_ == kPo1030xcId) {
    sensor_->SetFlickerMode(exposure_.antiFlicker, static_cast<int>(exposure_.flickerFrequency));
    tableIndex_ = 1;
  }
  if (!sensor_->ApplyRegisterOverrides()) return false;
  if (auxLedMode_ != 0) SwitchLedOff();
  return true;
}

void ImageController::LoadEeprom() {
  if (eeprom_ != nullptr) eeprom_->Load();
}

// The LED is switched off before the sensor is powered off. The result is the bridge's close
// result.
bool ImageController::Close(bool flag) {
  if (bridge_ == nullptr || sensor_ == nullptr) return false;
  if (auxLedMode_ != 0) SwitchLedOff();
  sensor_->PowerOff();
  return bridge_->Close(flag);
}

bool ImageController::SetWindow(int width, int height, int xStart, int yStart, int flag, int scaleMode) {
  if (sensor_ == nullptr || !sensor_->SetWindow(width, height, xStart, yStart, flag, scaleMode)) return false;
  // The window fields are in 16-pixel units: 40 and 30 give 640 x 480 = 307200 pixels. bridge_ is
  // not null here, because sensor_ exists only with a bridge.
  exposure_.pixelCount = (bridge_->CachedField(kBridgeWindowWidth16) * 16u) *
                         (bridge_->CachedField(kBridgeWindowHeight16) * 16u);
  return true;
}

bool ImageController::SetWindowForFormat(int width, int height, int xStart, int yStart, int flag, int scaleMode,
                                         int isVga) {
  // Only an isVga of exactly 1 marks a VGA window.
  vgaWindow_ = isVga == 1;
  return SetWindow(width, height, xStart, yStart, flag, scaleMode);
}

bool ImageController::SetOutputMode(bool compressed) {
  return bridge_ != nullptr && bridge_->SetOutputMode(compressed);
}

bool ImageController::SetFrameRate(double fps) {
  if (sensor_ == nullptr) return false;
  // For example, 45 becomes 30 and 2 becomes 5.
  if (!(fps <= kMaxFrameRate)) fps = fps > kMaxFrameRate ? kMaxFrameRate : kMinFrameRate;  // a NaN asks 5
  if (fps < kMinFrameRate) fps = kMinFrameRate;
  // A rate change is refused while the bridge's capture enable field is 1.
  if (bridge_->CachedField(kBridgeCaptureEnable) == 1) return false;
  // The budget follows the rate the sensor actually runs at.
  // The OV7648 runs its own rate operation with the controller's mode and keeps the member.
  const double achieved = sensorId_ == 5 ? static_cast<Ov7648Sensor*>(sensor_)->SetFrameRateWithMode(fps, static_cast<int>(ov7648Mode))
                                         : sensor_->SetFrameRate(fps);
  // For ids 16 and 5, frameRate_ keeps its earlier value. Other ids store the achieved rate, which
  // Start and ApplyFlickerMode later reprogram.
  if (sensorId_ != 16 && sensorId_ != 5) frameRate_ = achieved;
  // The budget is the packet bytes times 1000 over the rate: 1023 bytes at 30 fps give 34100.
  state_.byteBudget = achieved > 0 ? TruncToInt32(bridge_->PacketBytes() * 1000.0 / achieved) : 0;
  const ULONG shift = bridge_->CachedField(kBridgeScaleMode);
  const LONG pixels = static_cast<LONG>(((bridge_->CachedField(kBridgeWindowWidth16) * 16u) >> shift) *
                                        ((bridge_->CachedField(kBridgeWindowHeight16) * 16u) >> shift));
  // Each scale-mode step halves both dimensions before the cap of 3/70 byte per pixel. 640 x 480
  // with shift 0 gives 13165; with shift 1 it gives 3291.
  const LONG cap = pixels * 3 / 70;
  // The cap is the smaller of the two.
  state_.byteBudgetCap = state_.byteBudget < cap ? state_.byteBudget : cap;
  return true;
}

bool ImageController::SetAuxLedMode(int mode) {
  auxLedMode_ = static_cast<ULONG>(mode);
  return true;
}

// A read-once flag: it reports true at most once per set.
bool ImageController::ConsumeChangeFlag() {
  const bool was = changeFlag_;
  changeFlag_ = false;
  return was;
}

void ImageController::ApplyFlickerMode(bool antiBanding, int flickerFrequency) {
  if (sensor_ == nullptr) return;
  sensor_->SetFlickerMode(antiBanding, flickerFrequency);
  // After a flicker change the sensor's rate is reprogrammed with the stored frameRate_.
  sensor_->SetFrameRate(frameRate_);
}

void ImageController::Start() {
  if (bridge_ == nullptr || sensor_ == nullptr) return;
  // A stream starts with its own register 14: no long exposure of a stopped stream holds it.
  om6802Toggle_ = false;
  // Order: bridge start, sensor settings, exposure reset, then the flicker frequency and the frame
  // rate. The frame rate also recomputes the byte budget and its cap.
  bridge_->Start();
  sensor_->ApplySettings();
  exposure_.Reset();
  Restart();
  sensor_->SetFlickerFrequency(static_cast<int>(exposure_.flickerFrequency));
  SetFrameRate(frameRate_);

  phase_ = ControlPeriod() - 1;
  // This makes the IGT99268 step rewrite all its register sets on the first controlled frame.
  chipSwitches_.known = false;
  state_.holdOutput = 0;
  state_.rateReduction = 0;
  state_.rateReductionChanged = 0;

  // Only the first start seeds gain 1, the sensor's default exposure and the manual colour gains.
  // Later starts write back what the state last held.
  if (firstStart_) {
    firstStart_ = false;
    state_.gain = 1.0;
    state_.exposure = sensor_->defaultExposure;
    state_.redGain = manualRed;
    state_.greenGain = manualGreen;
    state_.blueGain = manualBlue;
  }
  sensor_->SetExposure(state_.exposure, 0);
  sensor_->SetGain(state_.gain, 0);
  sensor_->SetColorGains(state_.redGain, state_.greenGain, state_.blueGain, 0);
  // The MI0360 ids, 2 and 3, also get sensor field 7 written as 0.
  if (sensorId_ == 2 || sensorId_ == 3) sensor_->WriteField(7, 0, 0);

  // The bank is set to 1 both in bank_ and in the bridge, so the two agree.
  bank_.currentBank = 1;
  bridge_->SelectQuantBank(1);
  pendingLevel_ = kQualityLevelNone;
  SetQualityLevel(kQualityLevelStart);

  underBudget_ = 0;
  oversize_ = 0;
  refillHistory_ = true;
  if (auxLedMode_ != 0) SwitchLedOff();
}

// ---- LED ----

const AuxLedLine* ImageController::LedLine() const {
  // Bridge variants 1 and 3 use the alternate line from setting 9; the others use setting 4.
  const int variant = bridge_->Variant();
  return FindAuxLedLine(variant == 1 || variant == 3 ? ledLineAlternate_ : ledLine_);
}

void ImageController::SwitchLedOff() {
  const AuxLedLine* line = LedLine();
  if (line != nullptr) {
    bridge_->CachedField(line->levelField);
    bridge_->WriteField(line->enableField, 1);
    bridge_->WriteField(line->levelField, 0);
  }
  // Clearing the hold-off lets the automatic mode switch on the next controlled frame.
  ledHoldOff_ = 0;
}

// ---- White-pixel gates ----

bool ImageController::SetWhitePixelHue(double angle, int limit1, int limit2, int limit3, int limit4) {
  const ULONG l1 = static_cast<ULONG>(limit1), l2 = static_cast<ULONG>(limit2);
  const ULONG l3 = static_cast<ULONG>(limit3), l4 = static_cast<ULONG>(limit4);
  // Limits are compared as unsigned, so negative values fail as huge numbers. The angle must lie
  // strictly between 0 and 90, and limit1 must exceed limit2. On failure nothing is stored or
  // written.
  if (!(angle > 0 && angle < 90.0) || l1 > 252 || l2 > 252 || !(l1 > l2) || l3 > 124 || l4 > 252) return false;
  gateHueAngle = angle;
  gateLimit[0] = limit1;
  gateLimit[1] = limit2;
  gateLimit[2] = limit3;
  gateLimit[3] = limit4;
  // Fields 182 and 183 get sine and cosine times 64: 30 degrees gives 32 and 55. The limits are
  // written divided by 4, so 200 becomes 50.
  const double radians = angle * 3.1415926 / 180.0;
  const FieldValue gate[] = {{182, static_cast<USHORT>(TruncToInt32(Sin(radians) * 64.0))},
                             {183, static_cast<USHORT>(TruncToInt32(Cos(radians) * 64.0))},
                             {184, static_cast<USHORT>(l1 >> 2)},
                             {185, static_cast<USHORT>(l2 >> 2)},
                             {186, static_cast<USHORT>(l3 >> 2)},
                             {187, static_cast<USHORT>(l4 >> 2)}};
  // The stored values are kept even when the bridge is missing or the write fails.
  return bridge_ != nullptr && bridge_->ApplyFieldValues(gate, 6);
}

// Each of the four limits must lie in -128 to 127, with a at least b and c at least d. Each is
// written as a two's-complement byte (-1 as 0xFF) to four consecutive fields from firstField.
bool ImageController::SetGateLimits(ULONG firstField, LONG* stored, int a, int b, int c, int d) {
  const int v[4] = {a, b, c, d};
  for (int x : v) {
    if (x < -128 || x > 127) return false;
  }
  if (a < b || c < d) return false;
  FieldValue limits[4];
  for (ULONG i = 0; i < 4; ++i) {
    stored[i] = v[i];
    limits[i] = {static_cast<USHORT>(firstField + i), static_cast<USHORT>(v[i] & 0xFF)};
  }
  return bridge_ != nullptr && bridge_->ApplyFieldValues(limits, 4);
}

// Set A goes to fields 192 to 195.
bool ImageController::SetWhitePixelLimitsA(int a, int b, int c, int d) { return SetGateLimits(192, gateLimitsA, a, b, c, d); }

// Set B goes to fields 196 to 199.
bool ImageController::SetWhitePixelLimitsB(int a, int b, int c, int d) { return SetGateLimits(196, gateLimitsB, a, b, c, d); }
