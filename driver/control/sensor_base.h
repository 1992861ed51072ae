// The image-sensor base class: the sensor's field map and shadow, register transfers over the
// bridge's I2C master, the sensor tuning values and the operations every sensor class provides.
#pragma once
#include "os/os.h"
#include "control/bridge_chip.h"
#include "control/register_field.h"
#include "control/register_write_list.h"
#include "control/serial_eeprom.h"
#include "core/settings.h"

constexpr ULONG kMaxSensorFields = 256;
constexpr ULONG kMaxSensorRegisters = 256;
constexpr int kMaxRegisterOverrides = 10;

class SensorBase : public PoolObject {
 public:
  // Counts above the class limits are cut to them.
  SensorBase(ULONG fieldCount, ULONG registerCount, BridgeChip* bridge, SerialEeprom* eeprom);
  virtual ~SensorBase();

  // Operations in their fixed order; the base bodies are the neutral ones.
  virtual bool ApplySettings();
  virtual bool ReadField(ULONG field, USHORT& value, bool fromChip);
  virtual bool ReadRegisters(ULONG first, USHORT* values, ULONG count, bool fromChip);
  virtual bool WriteFields(const RegisterWriteList& list, ULONG writeMode);
  virtual bool WriteField(ULONG field, ULONG value, ULONG writeMode);
  virtual bool WriteRegisters(ULONG first, const USHORT* values, ULONG count, ULONG writeMode);
  virtual bool WaitReady();
  virtual bool InitBridge() { return false; }
  virtual bool PowerOn() { return false; }
  virtual bool PowerOff() { return false; }
  virtual bool InitSensor() { return false; }
  virtual bool LoadDefectTable() { return false; }
  virtual bool Probe() { return false; }
  virtual bool GetWindow(int* width, int* height, int* xStart, int* yStart, int unused, int* scaleMode) {
    return false;
  }
  virtual bool SetWindow(int width, int height, int xStart, int yStart, int flag, int scaleMode) { return false; }
  virtual bool SetMirror(bool on) { return false; }
  virtual bool SetFlip(bool on) { return false; }
  virtual bool SetDefaultExposure(ULONG exposure) { return false; }
  virtual bool SetExposure(ULONG exposure, ULONG writeMode) { return false; }
  virtual bool SetGainLimits(double gainScale, double maxGain) { return false; }
  virtual bool SetGain(double gain, ULONG writeMode) { return false; }
  virtual bool SetColorGainScale(double red, double green, double blue) { return false; }
  virtual bool SetColorGainLimits(double redMax, double redMin, double greenMax, double greenMin, double blueMax,
                                  double blueMin) {
    return false;
  }
  virtual bool SetColorGains(double red, double green, double blue, ULONG writeMode) { return false; }
  virtual ULONG GetPixelClock() { return 0; }
  virtual int GetLineLength() { return 0; }
  virtual int GetFrameLength() { return 0; }
  virtual double GetExposureTime() { return -1.0; }
  virtual double GetExposureGainProduct() { return GetExposureTime() * gain; }
  virtual double GetFrameRateFor(ULONG exposure, ULONG divider) { return -1.0; }
  // The one entry to every class's frame-rate body: a rate that is not a positive, finite
  // number is refused (-1.0) before any class divides by it, and nothing changes.
  double SetFrameRate(double fps) { return IsUsableFrameRate(fps) ? SetUsableFrameRate(fps) : -1.0; }
  static bool IsUsableFrameRate(double fps);
  virtual double GetFrameRate() { return -1.0; }
  virtual void SetFlickerFrequency(int hz) {}
  virtual bool ApplyRegisterOverrides();
  virtual void SetFlickerMode(bool antiBanding, int frequency) {}

  // The "Sensor%04d" values; nothing happens when the block is absent. A register-override pair
  // naming a register the sensor does not have, or a value wider than its registers, is
  // refused here: the open writes the other pairs and skips it.
  void LoadTuning(const SettingsBlock& tuning);
  bool OverrideRefused(int pair) const { return (overrideRefused_ >> pair) & 1; }
  void RebuildShadow() { map_.Rebuild(); }

  BridgeChip* Bridge() const { return bridge_; }
  SerialEeprom* Eeprom() const { return eeprom_; }
  const FieldMap& Map() const { return map_; }
  USHORT CachedField(ULONG field) const { return map_.InRange(field) ? map_.Value(field) : 0; }
  ULONG FieldCount() const { return map_.FieldCount(); }
  ULONG RegisterCount() const { return map_.RegisterCount(); }

  // Cached tuning values.
  double redMin = 0, redMax = 0, redScale = 0;
  double greenMin = 0, greenMax = 0, greenScale = 0;
  double blueMin = 0, blueMax = 0, blueScale = 0;
  double gainScale = 0, maxGain = 0;
  ULONG defaultExposure = 0;
  ULONG overrideCount = 0;
  bool mirror = false, flip = false;
  USHORT overrideRegister[kMaxRegisterOverrides] = {};
  USHORT overrideValue[kMaxRegisterOverrides] = {};
  // The state last achieved.
  double redGain = 0, redDeviceGain = 0, greenGain = 0, greenDeviceGain = 0, blueGain = 0, blueDeviceGain = 0;
  int timingValue = 0;
  ULONG exposure = 0;
  double gain = 0;
  bool applying = false;

 protected:
  // The class's own frame-rate operation, for a rate SetFrameRate let through; returns the
  // rate programmed.
  virtual double SetUsableFrameRate(double fps) { return -1.0; }
  // Writes a class's rows and rebuilds the shadow.
  void DefineFields(const FieldSpec* specs, ULONG specCount) { map_.Define(specs, specCount); }
  FieldMap& MutableMap() { return map_; }
  USHORT* ReadBuffer() { return readBuffer_; }
  // Registers of 16 bits instead of 8.
  void UseWordRegisters() { largestRegisterValue_ = 0xFFFF; }

 private:
  FieldMap map_;
  RegisterField rows_[kMaxSensorFields];
  USHORT shadow_[kMaxSensorRegisters];
  USHORT readBuffer_[kMaxSensorRegisters + 4];
  BridgeChip* bridge_;
  SerialEeprom* eeprom_;
  ULONG largestRegisterValue_ = 0xFF;
  USHORT overrideRefused_ = 0;  // bit i: pair i refused by the last LoadTuning
};
