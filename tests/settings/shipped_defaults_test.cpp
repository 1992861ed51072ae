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

// Inclusive ranges that the consumers accept (fractions x 10000, exposure limits as rates).
struct Range {
  SettingsBlockId block;
  ULONG word;
  ULONG low;
  ULONG high;
};
const Range kRanges[] = {
    {kBlockAsc, 0, 1, 80},               // control period; the luma log holds 80 phases
    {kBlockAsc, 3, 0, 3},                // LED mode
    {kBlockAe, 4, 10000, 2550000},       // target luma 1 to 255
    {kBlockAe, 5, 10000, 15000},         // band ratios
    {kBlockAe, 6, 5000, 10000},
    {kBlockAe, 7, 0, 10000},             // damping
    {kBlockAe, 8, 10000, 20000},
    {kBlockAe, 9, 5000, 10000},
    {kBlockAwb, 1, 1, 10000},            // speed
    {kBlockAwb, 9, 1, 899999},           // gate angle below 90 degrees
    {kBlockAwb, 10, 0, 252},
    {kBlockAwb, 12, 0, 124},
    {kBlockAwb, 22, 10000, 15000},       // balanced window
    {kBlockAwb, 23, 5000, 10000},
    {kBlockAsic, 8, 0, 10000},           // gamma
    {kBlockAsic, 9, 0, 63},              // brightness
    {kBlockAsic, 10, 10000, 20000},      // contrast
    {kBlockAsic, 11, 0, 3600000},        // hue
    {kBlockAsic, 12, 0, 29999},          // saturation
    {kBlockAsic, 25, 5000, 19999},       // manual gains and chroma scales
    {kBlockAsic, 26, 5000, 19999},
    {kBlockAsic, 27, 5000, 19999},
    {kBlockAsic, 28, 5000, 19999},
    {kBlockAsic, 29, 5000, 19999},
    {kBlockAsic, 30, 0, 31},
    {kBlockAsic, 31, 0, 79999},          // sharpness
    {kBlockAsic, 32, 0, 2},              // sensor clock mode
    {kBlockAsic, 36, 1, 255},            // gamma range
    {kBlockAsic, 59, 0, 10000},          // sharpness strength
    {kBlockSensor, 14, 0, 10},           // register overrides
    {kBlockFaceTrack, 1, 1, 80},
    {kBlockFaceTrack, 4, 1, 20},
    {kBlockFaceTrack, 5, 1, 40},
    {kBlockFaceTrack, 6, 1, 238},
};

TEST_F(ShippedDefaults, ValuesLieInsideTheirRanges) {
  std::vector<std::string> keys(std::begin(kSensors), std::end(kSensors));
  keys.push_back("");
  for (const auto& sensor : keys) {
    DeviceSettings s;
    AdapterSwitches a = {};
    ASSERT_EQ(LoadDefaultSettings(s, a, WidePath(DefaultsKey(sensor)), 2), STATUS_SUCCESS);
    SCOPED_TRACE(sensor);
    for (const Range& r : kRanges) {
      ULONG v = BlockWords(s, r.block)[r.word];
      EXPECT_TRUE(v >= r.low && v <= r.high) << r.block << " " << r.word << " = " << v;
    }
    EXPECT_TRUE(s.AeSettings[2] == 100 || s.AeSettings[2] == 120);
    EXPECT_GT(s.AeSettings[10], s.AeSettings[11]);  // as rates: shortest exposure above longest
    EXPECT_GT(s.AeSettings[10], s.AeSettings[14]);
    EXPECT_GT(s.AwbSettings[10], s.AwbSettings[11]);
    EXPECT_LT(s.AsicSettings[35], s.AsicSettings[36]);
    for (ULONG c = 0; c < 3; ++c) EXPECT_LE(s.SensorTuning[3 * c], s.SensorTuning[3 * c + 1]);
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
