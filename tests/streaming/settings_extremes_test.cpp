// Every settings word and named DefaultSettings value at the ends of the 32-bit values, on a
// streaming camera whose exposure and white balance run on the scene: the defaults are
// reloaded with the value in place (which restarts the stream), and the next frame must be
// delivered whole and still show the scene: each colour channel correlates with the picture
// of the shipped settings. The sanitizer tree reports any overflow, undefined
// conversion or bad access on the way. The words come from the driver's range table, a run of
// them per case so that the cases run side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/property_tables.h"
#include "core/settings.h"
#include "tests/streaming/pearson.h"
#include "tests/streaming/streaming_fixture.h"

namespace {

using streamingtest::StreamingTest;

constexpr const char* kSensor = "OV7660";
// Values outside a word's range first: a value its consumer refuses leaves the one held, which
// is then still the shipped one.
constexpr ULONG kExtremes[] = {0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0, 1};
constexpr size_t kWordsPerCase = 16;

// Values whose meaning is to change the picture or the stream, and what they do; an exemption
// with values holds for those only.
struct Exemption {
  const char* name;
  std::vector<ULONG> values;
  const char* meaning;
};
const Exemption kExemptions[] = {
    {"Shell0000", {}, "the black-frame test: a frame darker than the threshold is delivered black"},
    {"Shell0004", {}, "the black-frame threshold"},
    {"Shell0001", {}, "the applied mirror"},
    {"Shell0002", {}, "the applied flip"},
    {"Shell0003", {}, "the flip sense"},
    {"Mirror", {}, "the mirror"},
    {"Flip", {}, "the flip"},
    {"ASIC0011", {}, "the hue: 0 and 1 (and values held to 0) turn the colours half round, 360 too"},
    {"ASIC0012", {}, "the saturation: 0 (and values held to 0) makes the picture grey"},
    {"ASIC0033", {}, "black and white"},
    {"ASIC0013", {0, 1}, "the colour matrix's red term: 0 takes red out"},
    {"ASIC0017", {0, 1}, "the colour matrix's green term: 0 takes green out"},
    {"ASIC0021", {0, 1}, "the colour matrix's blue term: 0 takes blue out"},
    {"Sensor0009", {0x7FFFFFFF}, "the gain scale: held to 32, it puts the chip at its highest gain"},
    {"Effect", {}, "the effect applied to every frame"},
    {"APInterfaceEnable", {}, "the command channel, in whose mode video reads fail"},
};

bool Exempted(const std::string& name, ULONG value) {
  for (const Exemption& e : kExemptions) {
    if (name == e.name) return e.values.empty() || std::find(e.values.begin(), e.values.end(), value) != e.values.end();
  }
  return false;
}

// The settings families in block order with their word counts, and the named values.
struct Family {
  const char* prefix;
  ULONG words;
};
const Family kFamilies[] = {{"ASC", 10}, {"Sensor", 35}, {"ASIC", 60},     {"AE", 31},    {"AWB", 26},
                            {"Shell", 5}, {"Scale", 1},   {"FaceTrack", 26}, {"Defect", 7}};
constexpr ULONG kFamilyWords = 201;
constexpr ULONG kNamedValues = 19;

std::string Narrow(const WCHAR* text) {
  std::string out;
  for (; *text; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

// The registry names of the table's words, in its order.
std::vector<std::string> TableNames() {
  std::vector<std::string> names;
  for (const SettingsRange& range : kSettingsRanges) {
    for (ULONG word = range.first; word <= range.last; ++word) {
      if (range.block == kBlockNamed) {
        names.push_back(Narrow(kNamedDefaults[word].name));
      } else {
        char number[8];
        std::snprintf(number, sizeof number, "%04u", static_cast<unsigned>(word));
        names.push_back(kFamilies[range.block].prefix + std::string(number));
      }
    }
  }
  return names;
}

// The register-override pair (0 to 9) a "Sensor%04d" word belongs to, -1 for other words.
int OverridePair(const std::string& name) {
  unsigned word = 0;
  if (std::sscanf(name.c_str(), "Sensor%4u", &word) != 1 || word < 15 || word > 34) return -1;
  return int(word - 15) / 2;
}

// Pearson correlation of one colour channel of two RGB24 pictures of the same size.
double Correlation(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int channel) {
  streamingtest::Pearson p;
  for (size_t i = channel; i < a.size() && i < b.size(); i += 3) p.Add(a[i], b[i]);
  return p.Value();
}

class SettingsExtremes : public StreamingTest, public ::testing::WithParamInterface<size_t> {
 protected:
  std::string DefaultsKey() const {
    return std::string(devicetest::kClassKey) + "\\DefaultSettings\\" + kSensor;
  }
  NTSTATUS ReloadDefaults() {
    PropertyValueData property{}, data{};
    property.Property.Set = kUserSettingsPropertySet;
    property.Property.Id = kItemReloadDefaults;
    property.Property.Flags = KSPROPERTY_TYPE_SET;
    data = property;
    ULONG bytes = 0;
    return rig->StreamDevice().Property(false, &property, sizeof property, &data, sizeof data, &bytes);
  }
  // The last of `frames` reads.
  NTSTATUS Settle(std::vector<uint8_t>* picture, int frames) {
    NTSTATUS status = STATUS_SUCCESS;
    for (int i = 0; i < frames && NT_SUCCESS(status); ++i) status = Read(picture);
    return status;
  }
};

TEST_P(SettingsExtremes, StreamKeepsShowingTheScene) {
  const std::vector<std::string> names = TableNames();
  const size_t first = GetParam() * kWordsPerCase;
  ASSERT_LT(first, names.size());
  Open(kSensor, 160, 120, false);
  ASSERT_EQ(rig->SetStreamState(KSSTATE_RUN), STATUS_SUCCESS);
  std::vector<uint8_t> scene, picture;
  ASSERT_EQ(Settle(&scene, 4), STATUS_SUCCESS);
  ASSERT_EQ(scene.size(), format.header.bmiHeader.biSizeImage);
  // The shipped settings' picture, the reference of every case, is the scene as the camera sent
  // it (the bound of the streaming tests at this size).
  ASSERT_GT(BestPsnr(scene), 16.0);
  const std::string key = DefaultsKey();
  for (size_t i = first; i < names.size() && i < first + kWordsPerCase; ++i) {
    const std::string& name = names[i];
    const std::optional<ULONG> shipped = HostRegistry::GetDword(key, name);
    ASSERT_TRUE(shipped.has_value()) << name;
    // A register-override word counts only inside the pairs the count covers: the count takes
    // in its pair while it is swept.
    const int pair = OverridePair(name);
    const std::optional<ULONG> shippedCount = HostRegistry::GetDword(key, "Sensor0014");
    ASSERT_TRUE(shippedCount.has_value());
    if (pair >= 0) HostRegistry::SetDword(key, "Sensor0014", ULONG(pair + 1));
    bool changed = false;
    for (ULONG value : kExtremes) {
      SCOPED_TRACE(name + " = " + std::to_string(value));
      HostRegistry::SetDword(key, name, value);
      ASSERT_EQ(ReloadDefaults(), STATUS_SUCCESS);
      const NTSTATUS status = Settle(&picture, 1);
      if (Exempted(name, value)) {
        changed = true;  // delivered or not, the picture is another one
        continue;
      }
      ASSERT_EQ(status, STATUS_SUCCESS);
      ASSERT_EQ(picture.size(), scene.size());
      for (int c = 0; c < 3; ++c) EXPECT_GT(Correlation(picture, scene, c), 0.5) << "channel " << c;
    }
    HostRegistry::SetDword(key, name, *shipped);
    if (pair >= 0) HostRegistry::SetDword(key, "Sensor0014", *shippedCount);
    // A setting that changed the picture is loaded back, so that the next word's refused values
    // meet the shipped settings.
    if (changed) ASSERT_EQ(ReloadDefaults(), STATUS_SUCCESS);
  }
}

// Runs of the table's words: 220 values in 14 cases.
INSTANTIATE_TEST_SUITE_P(TableRuns, SettingsExtremes, ::testing::Range<size_t>(0, 14));

// Every word of the nine families and every named value has exactly one row.
TEST(SettingsRangeTable, CoversEveryValueOnce) {
  std::vector<int> seen(kFamilyWords + kNamedValues, 0);
  for (const SettingsRange& range : kSettingsRanges) {
    ULONG base = 0;
    ULONG count = kNamedValues;
    if (range.block != kBlockNamed) {
      ASSERT_LT(range.block, std::size(kFamilies));
      for (ULONG b = 0; b < range.block; ++b) base += kFamilies[b].words;
      count = kFamilies[range.block].words;
    } else {
      base = kFamilyWords;
    }
    ASSERT_LE(range.first, range.last);
    ASSERT_LT(range.last, count);
    for (ULONG w = range.first; w <= range.last; ++w) ++seen[base + w];
    if (range.rule == kRuleHeld) EXPECT_LE(range.minimum, range.maximum);
  }
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], 1) << i;
  EXPECT_EQ(TableNames().size(), size_t(kFamilyWords + kNamedValues));
}

}  // namespace
