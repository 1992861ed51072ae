// The shipped registry defaults (data/registry/orbcam.reg): they import, every sensor's
// DefaultSettings key loads, and the values lie inside the ranges their consumers accept.
#include <map>
#include <set>

#include "settings_fixture.h"

namespace settings_test {
namespace {

// Sensors that identification can select, with the key their defaults are read from.
const char* const kSensors[] = {"HV7131R", "HV7131GP", "MI0360", "MI0360B", "MT9V111", "OV7648",
                                "OV7630",  "OV7628",   "IGT99268", "OV7660", "ICM105C", "MO4000",
                                "OM6802",  "PO1030xC", "PO2030N", "GC0305", "PAS202"};

class ShippedDefaults : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    auto result = HostRegistry::ImportRegFile(DataFile("data/registry/orbcam.reg"));
    ASSERT_TRUE(result.ok) << "line " << result.line << ": " << result.error;
  }
  void Load(const std::string& key, ULONG bridgeKind = 2) {
    ASSERT_EQ(LoadDefaultSettings(settings, adapter, WidePath(key), bridgeKind), STATUS_SUCCESS) << key;
  }
};

TEST_F(ShippedDefaults, EverySensorLoads) {
  for (const char* sensor : kSensors) Load(DefaultsKey(sensor));
  Load(DefaultsKey());  // the S5K53BEB reads the DefaultSettings key itself
  EXPECT_EQ(HostRegistry::UncheckedDirectQueries(), 0u);
}

TEST_F(ShippedDefaults, ValuesLieInsideTheirRanges) {
  std::vector<std::string> keys(std::begin(kSensors), std::end(kSensors));
  keys.push_back("");
  for (const auto& sensor : keys) {
    DeviceSettings s;
    AdapterSwitches a = {};
    ASSERT_EQ(LoadDefaultSettings(s, a, WidePath(DefaultsKey(sensor)), 2), STATUS_SUCCESS);
    SCOPED_TRACE(sensor);
    EXPECT_GE(s.AscSettings[0], 1u);    // control period
    EXPECT_LE(s.AscSettings[0], 80u);   // the luma log holds 80 phases
    EXPECT_LE(s.AscSettings[3], 3u);
    EXPECT_GE(s.AeSettings[4], 10000u);  // target luma 1 to 255
    EXPECT_LE(s.AeSettings[4], 2550000u);
    EXPECT_TRUE(s.AeSettings[2] == 100 || s.AeSettings[2] == 120);
    EXPECT_GE(s.AeSettings[5], 10000u);
    EXPECT_LE(s.AeSettings[5], 15000u);
    EXPECT_GE(s.AeSettings[6], 5000u);
    EXPECT_LE(s.AeSettings[6], 10000u);
    EXPECT_LE(s.AeSettings[7], 10000u);
    EXPECT_GE(s.AeSettings[8], 10000u);
    EXPECT_LE(s.AeSettings[8], 20000u);
    EXPECT_GE(s.AeSettings[9], 5000u);
    EXPECT_LE(s.AeSettings[9], 10000u);
    EXPECT_GT(s.AeSettings[10], s.AeSettings[11]);  // as rates: shortest exposure above longest
    EXPECT_GT(s.AeSettings[10], s.AeSettings[14]);
    EXPECT_GT(s.AwbSettings[1], 0u);
    EXPECT_LE(s.AwbSettings[1], 10000u);
    EXPECT_GT(s.AwbSettings[9], 0u);
    EXPECT_LT(s.AwbSettings[9], 900000u);  // gate angle below 90 degrees
    EXPECT_GT(s.AwbSettings[10], s.AwbSettings[11]);
    EXPECT_LE(s.AwbSettings[12], 124u);
    EXPECT_LE(s.AsicSettings[9], 63u);
    EXPECT_GE(s.AsicSettings[10], 10000u);
    EXPECT_LE(s.AsicSettings[10], 20000u);
    EXPECT_LE(s.AsicSettings[8], 10000u);
    EXPECT_LT(s.AsicSettings[31], 80000u);
    EXPECT_LE(s.AsicSettings[59], 10000u);
    EXPECT_LT(s.AsicSettings[35], s.AsicSettings[36]);
    EXPECT_LE(s.AsicSettings[36], 255u);
    EXPECT_LE(s.AsicSettings[32], 2u);
    for (ULONG i = 25; i <= 29; ++i) {
      EXPECT_GE(s.AsicSettings[i], 5000u);
      EXPECT_LT(s.AsicSettings[i], 20000u);
    }
    EXPECT_LE(s.SensorTuning[14], 10u);  // register overrides
    for (ULONG c = 0; c < 3; ++c) EXPECT_LE(s.SensorTuning[3 * c], s.SensorTuning[3 * c + 1]);
    EXPECT_LE(s.FaceTrackSettings[4], 20u);
    EXPECT_LE(s.FaceTrackSettings[5], 40u);
    EXPECT_LE(s.FaceTrackSettings[6], 238u);
    EXPECT_GE(s.FaceTrackSettings[1], 1u);
    EXPECT_LE(s.FaceTrackSettings[1], 80u);
    EXPECT_LE(s.UserSettings[kUserImageFormatControl] & 0x1FF, 12u);
    EXPECT_EQ(a.APInterfaceEnable, 0u);  // a shipped camera streams video
  }
}

TEST_F(ShippedDefaults, UsbIdListsAreContiguousAndDistinct) {
  std::map<ULONG, std::string> owner;
  for (const char* sensor : kSensors) {
    const std::string key = DefaultsKey(sensor);
    auto names = HostRegistry::ValueNames(key);
    size_t count = 0;
    while (true) {
      char name[8];
      snprintf(name, sizeof(name), "VP%02zu", count);
      auto id = HostRegistry::GetDword(key, name);
      if (!id) break;
      EXPECT_TRUE(owner.emplace(*id, sensor).second) << sensor << " repeats " << std::hex << *id;
      EXPECT_NE(*id & 0xFFFF, 0x3D70u);  // that product is identified by probing
      ++count;
    }
    EXPECT_GE(count, 1u) << sensor;
    size_t listed = 0;
    for (const auto& n : names) listed += n.compare(0, 2, "VP") == 0;
    EXPECT_EQ(listed, count) << sensor << ": a gap ends the list";
  }
  EXPECT_TRUE(HostRegistry::KeyExists(DefaultsKey("S5K53BEB")));
}

TEST_F(ShippedDefaults, SettingsKeyReadsBackAsUserSettings) {
  Load(DefaultsKey("OV7648"));
  ASSERT_EQ(TransferUserSettings(settings, WidePath(SettingsKey()), true), STATUS_SUCCESS);
  EXPECT_EQ(settings.UserSettings[kUserContrast], 10000u);
  EXPECT_EQ(settings.refusedFrameFileNames, 0u);
  EXPECT_EQ(HostRegistry::Narrow(HostRegistry::FromWide(settings.frameFilePath)), "\\DosDevices\\");
  EXPECT_TRUE(HostRegistry::KeyExists("\\Registry\\Machine\\SOFTWARE\\Korvat\\ORBIVUE\\orbcam"));
}

}  // namespace
}  // namespace settings_test
