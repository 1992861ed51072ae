// Shared pieces of the settings tests: registry paths of one device, a DefaultSettings key
// seeded with distinct values, and a recorder of the calls the settings make into the live
// objects.
#pragma once
#include <gtest/gtest.h>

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

// Family value n of family f gets 1000 * (f + 1) + n, so every slot can be traced.
inline ULONG SeededWord(ULONG family, ULONG n) { return 1000 * (family + 1) + n; }

inline void SeedDefaults(const std::string& key) {
  for (ULONG f = 0; f < kSettingsFamilyCount; ++f) {
    const SettingsFamily& family = kSettingsFamilies[f];
    for (ULONG n = 0; n < family.count; ++n) {
      char name[32];
      snprintf(name, sizeof(name), "%s%04u", HostRegistry::Narrow(HostRegistry::FromWide(family.prefix)).c_str(), n);
      HostRegistry::SetDword(key, name, SeededWord(f, n));
    }
  }
  ULONG v = 1;
  for (const NamedSetting& named : kNamedDefaults) {
    if (!named.optional) HostRegistry::SetDword(key, HostRegistry::Narrow(HostRegistry::FromWide(named.name)), v++);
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
