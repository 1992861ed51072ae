// The camera's USB bridge chip: 384 registers as 334 fields, its I2C master, the capture and
// clock controls and the image-signal pipeline.
#pragma once
#include "os/os.h"
#include "control/register_field.h"
#include "control/register_write_list.h"
#include "core/settings.h"

class CameraDevice;

// Bridge field indices the driver names.
enum BridgeFieldIndex : ULONG {
  kBridgeChipId = 0,
  kBridgeCaptureEnable = 3,
  kBridgeCloseHandshake = 4,
  kBridgeClock48MHz = 7,
  kBridgeRedGain = 17,
  kBridgeBlueGain = 18,
  kBridgeGreenGain = 19,
  kBridgeI2cRead = 21,
  kBridgeI2cReady = 22,
  kBridgeI2cByteCount = 24,
  kBridgeI2cDevice = 26,
  kBridgeI2cData0 = 27,  // register address of a write
  kBridgeI2cMode0 = 32,  // fields 32 to 35
  kBridgeI2cGo = 36,
  kBridgeWindowX = 47,
  kBridgeWindowY = 48,
  kBridgeRegister14 = 49,
  kBridgeWindowWidth16 = 50,
  kBridgeWindowHeight16 = 51,
  kBridgeClockDivider = 52,
  kBridgeEepromEnable = 55,
  kBridgeScaleMode = 60,
  kBridgeQuantBank = 61,
  kBridgeUncompressed = 62,
  kBridgeGammaFirst = 71,
  kBridgeDefectControl = 88,
  kBridgeDefectFirst = 89,
  kBridgeMatrixFirst = 153,
  kBridgeOffsetY = 171,
  kBridgeSharpness = 174,
  kBridgeRegister9A = 175,
  kBridgePowerSaving = 205,
  kBridgeLumaTableFirst = 206,
  kBridgeChromaTableFirst = 270,
};

constexpr ULONG kBridgeFieldCount = 334;
constexpr ULONG kBridgeRegisterCount = 384;
constexpr ULONG kBridgeI2cCommandRegister = 0x08;
constexpr ULONG kBridgeI2cDataRegister = 0x0A;
constexpr ULONG kPacketSizeCount = 9;

// Bytes per 1 ms USB frame by bandwidth index.
extern const USHORT kPacketSizeTable[kPacketSizeCount];

// The field map's table.
extern const FieldSpec kBridgeFieldSpecs[];
extern const ULONG kBridgeFieldSpecCount;

// An auxiliary LED line: the bridge fields of its level and of its enable.
struct AuxLedLine {
  ULONG levelField;
  ULONG enableField;
};
constexpr ULONG kAuxLedLineCount = 4;
extern const AuxLedLine kAuxLedLines[kAuxLedLineCount];
// The line a settings value names; a value outside the table names no line (null: no LED).
const AuxLedLine* FindAuxLedLine(ULONG index);

// A settings block: the registry family's values in order; absent when values is null.
struct SettingsBlock {
  const ULONG* values;
  ULONG count;
  ULONG At(ULONG i) const { return values != nullptr && i < count ? values[i] : 0; }
};

// One transaction of the bridge's I2C master (the command registers 0x08 to 0x0F).
struct I2cCommand {
  bool read;
  UCHAR byteCount;  // a write counts the register address; a read counts the data bytes
  UCHAR data[5];    // data[0] is the register address of a write
  ULONG writeMode;  // bit 2, bit 1, bit 1 or 2, bit 0 go to the mode fields 32 to 35
  int device = -1;  // device address to send along; -1 keeps the one the bridge holds
};

class BridgeChip : public PoolObject {
 public:
  explicit BridgeChip(CameraDevice* device);
  virtual ~BridgeChip();

  // The hooks that run first in Open and last in Close; both succeed.
  virtual bool OnOpen() { return true; }
  virtual bool OnClose() { return true; }

  int Variant() const { return variant_; }
  void SetVariant(int variant) { variant_ = variant; }
  bool SetBandwidthIndex(int index);
  int BandwidthIndex() const { return bandwidthIndex_; }
  // The packet size of the bandwidth index; an index outside the table means the highest setting.
  ULONG PacketBytes() const;

  // ---- Register model and transfers ----
  int FieldRegister(ULONG field) const;
  bool ReadField(ULONG field, USHORT* value, bool fromDevice);
  USHORT CachedField(ULONG field) const { return map_.InRange(field) ? map_.Value(field) : 0; }
  bool ReadRegisters(ULONG first, USHORT* values, ULONG count, bool fromDevice);
  bool WriteField(ULONG field, ULONG value);
  bool WriteRegisters(ULONG first, const USHORT* values, ULONG count);
  bool ApplyWriteList(const RegisterWriteList& list);
  // Applies the field = value runs of a sequence as one list.
  bool ApplyFieldValues(const FieldValue* runs, ULONG runCount);
  const USHORT* Shadow() const { return map_.Shadow(); }
  const FieldMap& Map() const { return map_; }

  // ---- I2C master ----
  // One whole transaction: the command registers in one request. The go bit is cleared in the
  // shadow afterwards, so that a later range write over 0x0F never starts the command again.
  bool RunI2cCommand(const I2cCommand& command);
  // The bridge lock (the device's I2C lock when there is a device, so the raw register paths are
  // excluded too). Every register operation holds it while it composes the shadow and uses the
  // transfer buffer, so the worker and the device thread can both drive the bridge; callers hold
  // it across a sequence that must not interleave (the I2C transactions of one sensor or EEPROM
  // access, the EEPROM's change of the device address). Recursive for one thread. PASSIVE_LEVEL.
  void LockI2c();
  void UnlockI2c();

  // ---- Capture, clock, power ----
  bool EnableCapture();
  bool DisableCapture();
  bool SetEepromEnabled(bool enabled);
  bool EepromEnabled() const { return eepromEnabled_ != 0; }
  int SensorClockHz() const;
  bool Open(bool* ok);
  bool Close(bool powerSaving);
  void LoadSettings(const SettingsBlock& asic);
  ULONG ClockMode() const { return clockMode_; }
  bool SensorInterfaceOption() const { return interfaceOption_; }

  // ---- Image-signal controls ----
  bool SetChannelGains(double red, double green, double blue);
  bool SetChannelGainBase(double red, double green, double blue);
  bool SetRegister14(ULONG value);
  bool SetCaptureWindow(int width, int height, int xStart, int yStart, int scaleMode);
  bool SetOutputMode(bool compressed);
  bool SelectQuantBank(int bank);
  bool SetRegister9A(int value);
  bool SetSharpness(double sharpness, double strength);
  bool SetSharpnessFactor(double factor);
  bool LoadQuantTables(const UCHAR* luma, const UCHAR* chroma);
  bool SetMonochrome(bool on);
  bool SetGamma(double gamma);
  // Low below high, both 0 to 255.
  static bool IsUsableGammaRange(LONGLONG low, LONGLONG high);
  bool SetGammaRange(int low, int high);
  // The low-light options (flags bits 0 and 1 switch the saturation and sharpness steps); values
  // the step's arithmetic or register fields cannot take are refused.
  bool SetColorOptions(ULONG flags, int exposureThreshold, int sharpnessSlope, int lumaThreshold,
                       int saturationSlope, double minSaturationFactor);
  bool SetSaturationFactor(double factor);
  bool SetBrightness(ULONG brightness);
  bool SetContrast(double contrast);
  bool SetHue(double degrees);
  bool SetSaturation(double saturation);
  // Diagonal entries in [0, 2), the others strictly between -0.5 and 0.5, offsets 0 to 63.
  static bool IsUsableColorMatrix(const double matrix[9], const ULONG offsets[3]);
  bool SetColorMatrix(const double matrix[9], const ULONG offsets[3]);
  bool SetManualGains(double red, double green, double blue);
  bool SetChromaScales(double cb, double cr);
  bool SetMatrixGains(double red, double green, double blue);
  bool UpdateColorMatrix();
  bool Start();

  // The stored image-signal state, for the image controller and the tuning parameters.
  struct SignalState {
    double gainBase[3];      // red, green, blue
    double gainRatio[3];
    double gainApplied[3];
    ULONG register14;
    double gamma;
    ULONG brightness;
    double contrast;
    double hue;
    double saturation;
    double matrix[9];
    ULONG offsets[3];
    double manualGain[3];
    double chromaScale[2];   // Cb, Cr
    ULONG register9A;
    double sharpness;
    bool monochrome;
    int gammaLow;
    int gammaHigh;
    bool gammaWeighting;
    double gammaWeights[15];
    ULONG lowLightFlags;
    int lowLightExposureThreshold;
    int lowLightSharpnessSlope;
    int lowLightLumaThreshold;
    int lowLightSaturationSlope;
    double minSaturationFactor;
    double sharpnessStrength;
    double matrixGain[3];
    double saturationFactor;
    double sharpnessFactor;
  };
  const SignalState& Signal() const { return signal_; }

 private:
  bool Transfer(bool write, ULONG first, ULONG count);
  bool WriteFieldRegister(ULONG field);
  bool ApplyEntries(const WriteListEntry* entries, ULONG count);
  void ProgramGamma();

  CameraDevice* device_;
  int variant_ = 2;
  FieldMap map_;
  RegisterField rows_[kBridgeFieldCount];
  USHORT shadow_[kBridgeRegisterCount];
  UCHAR transfer_[kBridgeRegisterCount];
  int bandwidthIndex_ = 0;
  ULONG eepromEnabled_ = 0;
  ULONG keptSettings_[2] = {0, 0};
  ULONG clockMode_ = 0;
  bool interfaceOption_ = false;
  SignalState signal_;
  KMUTEX lock_;
};
