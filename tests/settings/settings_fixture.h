// Shared pieces of the settings tests: registry paths of one device, a DefaultSettings key
// seeded with distinct values, and a recorder of the calls the settings make into the live
// objects.
#pragma once
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "core/settings.h"
#include "host/kernel/host_kernel.h"
#include "host/registry/device_properties.h"
#include "host/registry/registry_store.h"

namespace settings_test {

constexpr const char* kDriverKey =
    "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000";

inline std::string DriverKey() { return kDriverKey; }
inline std::string SettingsKey() { return DriverKey() + "\\Settings"; }
inline std::string DefaultsKey(const std::string& sensor = "") {
  return DriverKey() + "\\DefaultSettings" + (sensor.empty() ? "" : "\\" + sensor);
}

// A path as the driver passes it.
class WidePath {
 public:
  explicit WidePath(const std::string& text) : text_(HostRegistry::Widen(text)) {}
  operator PCWSTR() const { return reinterpret_cast<PCWSTR>(text_.c_str()); }

 private:
  std::u16string text_;
};

// The nine settings families of the DefaultSettings key (value names prefix + "%04d", values
// 0 to count - 1) and the block each fills, in the order the settings are documented.
struct FamilyRow {
  const char* prefix;
  ULONG count;
  ULONG* (*words)(DeviceSettings&);
};
inline const FamilyRow kFamilies[] = {
    {"ASC", 10, [](DeviceSettings& s) { return s.AscSettings; }},
    {"Sensor", 35, [](DeviceSettings& s) { return s.SensorTuning; }},
    {"ASIC", 60, [](DeviceSettings& s) { return s.AsicSettings; }},
    {"AE", 31, [](DeviceSettings& s) { return s.AeSettings; }},
    {"AWB", 26, [](DeviceSettings& s) { return s.AwbSettings; }},
    {"Shell", 5, [](DeviceSettings& s) { return s.ShellSettings; }},
    {"Scale", 1, [](DeviceSettings& s) { return s.ScaleSettings; }},
    {"FaceTrack", 26, [](DeviceSettings& s) { return s.FaceTrackSettings; }},
    {"Defect", 7, [](DeviceSettings& s) { return s.DefectSettings; }},
};
// The named DefaultSettings values; the optional ones have a default.
struct NamedRow {
  const char* name;
  bool optional;
};
inline const NamedRow kNamedValues[] = {
    {"VGASubSample", false},     {"USBBandWidthAuto", false}, {"USBBandWidth", false},
    {"SnapShotImageSize", false}, {"ImageFormatControl", false}, {"LowLight", false},
    {"Effect", false},           {"PageCtrl", false},         {"Mirror", false},
    {"Flip", false},             {"APInterfaceEnable", false}, {"PowerSavingMode", false},
    {"PSMode2Interval1", false}, {"PSMode2Interval2", false}, {"DumpEEPROM", true},
    {"MotorCtrlEnable", true},   {"MotorCtrlSCLGPIO", true},  {"MotorCtrlSDAGPIO", true},
    {"PowerSavingFor215", true},
};

// The ranges the consumers of block words take (fractions x 10000): the bridge's setters, the
// exposure control, auto white balance (speed, manual gains, gate limits stored plus 128, the
// balanced window) and the defect-correction tuner; where no setter gives one, what the
// consumer's arithmetic and registers hold: the sensor's gain scale and largest gain (0.5 and
// 1 to 32, what the sensor classes' setters take at most), the frame rate 1 to 30 per second and its lowest
// share, the LED hold-offs as signed counts, the low-light
// step's threshold, slopes, luma offset (signed) and floor factor, the exposure step ratios.
// A load holds a word to its range.
struct WordRange {
  ULONG family;
  ULONG first, last;  // words first to last
  LONG minimum, maximum;
};
constexpr LONG kMax = 0x7FFFFFFF;
inline const WordRange kWordRanges[] = {
    {0, 1, 1, 10000, 300000}, {0, 2, 2, 0, 10000},    {0, 7, 8, 0, kMax},
    {1, 9, 9, 5000, 320000},  {1, 10, 10, 10000, 320000},
    {2, 4, 6, 5000, 25000}, {2, 7, 7, 0, 255},        {2, 8, 8, 0, 10000},    {2, 9, 9, 0, 63},
    {2, 10, 10, 10000, 20000}, {2, 11, 11, 0, 3600000}, {2, 12, 12, 0, 29999}, {2, 22, 24, 0, 63},
    {2, 25, 29, 5000, 19999}, {2, 30, 30, 0, 31},     {2, 31, 31, 0, 79999},  {2, 35, 36, 0, 255},
    {2, 54, 54, 0, kMax},     {2, 55, 55, 0, 10000},  {2, 56, 56, -255, 255}, {2, 57, 58, 0, 10000},
    {2, 59, 59, 0, 10000},
    {3, 3, 3, 0, 30},         {3, 4, 4, 0, 2550000},  {3, 5, 5, 10000, 15000}, {3, 6, 6, 5000, 10000},
    {3, 7, 7, 0, 10000},      {3, 8, 8, 10000, 20000}, {3, 9, 9, 5000, 10000}, {3, 17, 17, 0, kMax},
    {3, 18, 18, 10000, 100000}, {3, 19, 19, 1, 10000}, {3, 20, 20, 0, kMax},  {3, 30, 30, 1, kMax},
    {4, 1, 1, 1, 10000},      {4, 2, 4, 5000, 19999},
    {4, 14, 21, 0, 255},      {4, 22, 22, 10000, 15000}, {4, 23, 23, 5000, 10000}, {4, 24, 24, 10000, 15000},
    {4, 25, 25, 5000, 10000},
    {8, 0, 0, 0, 3},          {8, 1, 1, 0, 0x7FFFFFFF}, {8, 2, 5, 0, 255},
    {8, 6, 6, 0, 0x7FFFFFFF},
};
inline ULONG Held(ULONG family, ULONG word, ULONG value) {
  for (const WordRange& r : kWordRanges) {
    if (r.family != family || word < r.first || word > r.last) continue;
    const LONG v = LONG(value);
    return ULONG(v < r.minimum ? r.minimum : v > r.maximum ? r.maximum : v);
  }
  return value;
}
// A user value as a read holds it: to the range of the block word it goes to.
inline ULONG HeldUser(ULONG entry, ULONG value) {
  static const ULONG kWordOf[][3] = {{2, 2, 9},  {3, 2, 10}, {4, 2, 8},  {5, 2, 11}, {6, 2, 12},
                                     {7, 2, 31}, {12, 3, 4}, {14, 2, 25}, {15, 2, 27}, {16, 2, 26}};
  for (const auto& w : kWordOf) {
    if (w[0] == entry) return Held(w[1], w[2], value);
  }
  return value;
}

// Family value n of family f (index into kFamilies) gets 1000 * (f + 1) + n, so every slot
// can be traced.
inline ULONG SeededWord(ULONG family, ULONG n) { return 1000 * (family + 1) + n; }

inline void SeedDefaults(const std::string& key) {
  for (ULONG f = 0; f < std::size(kFamilies); ++f) {
    for (ULONG n = 0; n < kFamilies[f].count; ++n) {
      char name[32];
      snprintf(name, sizeof(name), "%s%04u", kFamilies[f].prefix, n);
      HostRegistry::SetDword(key, name, SeededWord(f, n));
    }
  }
  ULONG v = 1;
  for (const NamedRow& named : kNamedValues) {
    if (!named.optional) HostRegistry::SetDword(key, named.name, v++);
  }
}

inline std::string DataFile(const std::string& relative) { return std::string(ORBCAM_SOURCE_DIR) + "/" + relative; }

// Records the calls into the live objects in order.
class RecordingConsumers : public SettingsConsumers {
 public:
  bool controller = true;
  bool frameProcessor = true;
  bool mirrorAccepted = true;
  bool flipAccepted = true;
  double manualLevel = 0;
  std::vector<std::string> calls;

  bool HasImageController() override { return controller; }
  void SetAutoExposureEnabled(bool on) override { Add("AE.SetEnabled", on); }
  void SetAutoExposureTarget(double target) override { calls.push_back("AE.SetTarget " + std::to_string(target)); }
  void SetAutoExposureLowLight(bool on) override { Add("AE.SetLowLight", on); }
  double AutoExposureManualLevel() override { return manualLevel; }
  void SetAutoWhiteBalanceEnabled(bool on) override { Add("AWB.SetEnabled", on); }
  void SetAuxLedMode(ULONG mode) override { Add("IC.SetAuxLedMode", mode); }
  bool HasFrameProcessor() override { return frameProcessor; }
  bool SetMirror(bool on) override {
    Add("FP.SetMirror", on);
    return mirrorAccepted;
  }
  bool SetFlip(bool on) override {
    Add("FP.SetFlip", on);
    return flipAccepted;
  }

 private:
  void Add(const char* what, ULONG v) { calls.push_back(std::string(what) + " " + std::to_string(v)); }
};

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostRegistry::Reset();
    HostDeviceProperties::Reset();
    HostRegistry::CreateKey(DriverKey());
  }
  void TearDown() override { host::kernel::ClearAllocationFailures(); }

  DeviceSettings settings;
  AdapterSwitches adapter = {};
};

}  // namespace settings_test
