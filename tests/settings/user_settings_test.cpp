// TransferUserSettings: writing the user values to the Settings key or the saved copy in the
// driver key and reading them back.
#include "settings_fixture.h"

namespace settings_test {
namespace {

const char* const kUserNames[] = {
    "Mirror",   "VerticalFlip", "Brightness",       "Contrast", "Gamma", "Hue",       "Saturation", "Sharpness",
    "SnapShotImageSize", "USBBandWidthAuto", "USBBandWidth", "ExposureAuto", "Exposure", "WhiteBalanceAuto",
    "RGain",    "GGain",        "BGain",            "InOutDoor", "Flicker", "BackLightComp", "LowLight",
    "AuxLEDMode", "BWMode"};

class UserSettingsTransfer : public SettingsTest {
 protected:
  // Blocks as a load of the defaults would leave them: auto exposure and white balance on.
  void SetUp() override {
    SettingsTest::SetUp();
    settings.AeSettings[0] = 1;
    settings.AeSettings[2] = 100;
    settings.AwbSettings[0] = 1;
    for (ULONG i = 0; i < kUserSettingsCount; ++i) settings.UserSettings[i] = 100 + i;
    settings.UserSettings[kUserFlicker] = 1;
    ApplySettings(settings, true, false);  // the blocks now hold the entries
  }
  NTSTATUS Transfer(const std::string& key, bool read) { return TransferUserSettings(settings, WidePath(key), read); }
  void SeedUserValues(const std::string& key, ULONG base) {
    for (ULONG i = 0; i < kUserValueCount; ++i) HostRegistry::SetDword(key, kUserNames[i], base + i);
    HostRegistry::SetString(key, "FrameFileName", "\\DosDevices\\D:\\Frames\\gold.bmp");
  }
};

TEST_F(UserSettingsTransfer, WriteStoresEveryValueWithItsType) {
  ASSERT_EQ(Transfer(SettingsKey(), false), STATUS_SUCCESS);
  for (ULONG i = 0; i < kUserValueCount; ++i) {
    EXPECT_EQ(HostRegistry::GetDword(SettingsKey(), kUserNames[i]), settings.UserSettings[kUserValues[i].index])
        << kUserNames[i];
  }
  EXPECT_EQ(HostRegistry::GetDword(SettingsKey(), "Effect"), 135u);
  EXPECT_EQ(HostRegistry::GetString(SettingsKey(), "FrameFileName"), "\\DosDevices\\");
  EXPECT_EQ(HostRegistry::GetValue(SettingsKey(), "FrameFileName")->data.size(), 2u * 13);  // with its zero
  auto writes = HostRegistry::Writes();
  ASSERT_EQ(writes.size(), kUserValueCount + 2);
  EXPECT_EQ(writes[kUserValueCount].name, "Effect");
  EXPECT_EQ(writes.back().name, "FrameFileName");
  EXPECT_EQ(writes.back().type, ULONG(REG_SZ));
}

TEST_F(UserSettingsTransfer, WrittenValuesReadBackThroughBothKeys) {
  for (const std::string& key : {SettingsKey(), DriverKey()}) {
    const WCHAR path[] = L"\\DosDevices\\E:\\My Frames\\frame 1.bmp";
    RtlCopyMemory(settings.frameFilePath, path, sizeof(path));
    ASSERT_EQ(Transfer(key, false), STATUS_SUCCESS);
    DeviceSettings saved = settings;

    DeviceSettings other;
    other.AeSettings[0] = 1;
    other.AwbSettings[0] = 1;
    ASSERT_EQ(TransferUserSettings(other, WidePath(key), true), STATUS_SUCCESS) << key;
    for (const NamedSetting& value : kUserValues) {
      EXPECT_EQ(other.UserSettings[value.index], HeldUser(value.index, saved.UserSettings[value.index])) << key;
    }
    for (ULONG word = 0; word < kAsicSettingsCount; ++word) {
      if (word == 9 || word == 10 || word == 8 || word == 11 || word == 12 || word == 31 || (word >= 25 && word <= 27))
        continue;  // the held user values, below
      EXPECT_EQ(other.AsicSettings[word], saved.AsicSettings[word]) << key << " " << word;
    }
    EXPECT_EQ(other.AsicSettings[9], HeldUser(kUserBrightness, saved.UserSettings[kUserBrightness])) << key;
    EXPECT_EQ(other.AsicSettings[25], HeldUser(kUserRedGain, saved.UserSettings[kUserRedGain])) << key;
    EXPECT_EQ(HostRegistry::Narrow(HostRegistry::FromWide(other.frameFilePath)), "\\DosDevices\\E:\\My Frames\\frame 1.bmp");
  }
  EXPECT_EQ(HostRegistry::UncheckedDirectQueries(), 0u);
}

// The user values that go to a limited word are held to its range, at both ends.
TEST_F(UserSettingsTransfer, ReadHoldsValuesToTheRangesOfTheirWords) {
  struct Case {
    const char* name;
    ULONG entry;
    ULONG value;
    ULONG held;
  };
  const Case cases[] = {
      {"Brightness", kUserBrightness, 64, 63},        {"Brightness", kUserBrightness, 0x80000000, 0},
      {"Contrast", kUserContrast, 9999, 10000},        {"Contrast", kUserContrast, 0x7FFFFFFF, 20000},
      {"Gamma", kUserGamma, 0xFFFFFFFF, 0},            {"Gamma", kUserGamma, 10001, 10000},
      {"Hue", kUserHue, 3600001, 3600000},             {"Saturation", kUserSaturation, 30000, 29999},
      {"Sharpness", kUserSharpness, 80000, 79999},     {"Exposure", kUserExposure, 0x80000000, 0},
      {"Exposure", kUserExposure, 2550001, 2550000},   {"RGain", kUserRedGain, 4999, 5000},
      {"GGain", kUserGreenGain, 20000, 19999},         {"BGain", kUserBlueGain, 0xFFFFFFFF, 5000},
      {"Brightness", kUserBrightness, 40, 40},         {"Exposure", kUserExposure, 1280000, 1280000},
  };
  for (const Case& c : cases) {
    SeedUserValues(SettingsKey(), 1);
    HostRegistry::SetDword(SettingsKey(), c.name, c.value);
    ASSERT_EQ(Transfer(SettingsKey(), true), STATUS_SUCCESS);
    EXPECT_EQ(settings.UserSettings[c.entry], c.held) << c.name << " " << std::hex << c.value;
  }
  EXPECT_EQ(settings.AsicSettings[27], 5000u) << "the blue gain while white balance is automatic";
}

TEST_F(UserSettingsTransfer, ReadAppliesTheValuesToBlocksAndLiveObjects) {
  SeedUserValues(SettingsKey(), 1);
  HostRegistry::SetDword(SettingsKey(), "ExposureAuto", 0);
  settings.AeSettings[0] = 0;  // auto exposure was off already: the manual exposure is set
  RecordingConsumers live;
  settings.consumers = &live;
  const ULONG brightnessBlock = settings.AsicSettings[9], bandwidthBlock = settings.AsicSettings[0];
  ASSERT_EQ(Transfer(SettingsKey(), true), STATUS_SUCCESS);
  // With the image controller live the image controls wait for the device thread's push: the
  // blocks keep what the camera has taken.
  EXPECT_EQ(settings.AsicSettings[9], brightnessBlock);
  EXPECT_EQ(settings.AsicSettings[0], bandwidthBlock);
  EXPECT_EQ(settings.AeSettings[0], 0u);
  EXPECT_EQ(live.calls, (std::vector<std::string>{"AE.SetEnabled 0", "AE.SetTarget 0.001300", "AWB.SetEnabled 1",
                                                  "AE.SetLowLight 1", "IC.SetAuxLedMode 22", "FP.SetMirror 1",
                                                  "FP.SetFlip 1"}));
  EXPECT_EQ(HostRegistry::Narrow(HostRegistry::FromWide(settings.frameFilePath)), "\\DosDevices\\D:\\Frames\\gold.bmp");
}

TEST_F(UserSettingsTransfer, ReadWithoutALiveControllerAppliesTheValuesToTheBlocks) {
  SeedUserValues(SettingsKey(), 1);
  RecordingConsumers live;
  live.controller = false;
  settings.consumers = &live;
  ASSERT_EQ(Transfer(SettingsKey(), true), STATUS_SUCCESS);
  EXPECT_EQ(settings.AsicSettings[9], 3u);   // Brightness
  EXPECT_EQ(settings.AsicSettings[0], 11u);  // USBBandWidth
}

TEST_F(UserSettingsTransfer, EffectIsWrittenButNeverReadBack) {
  SeedUserValues(SettingsKey(), 1);
  HostRegistry::SetDword(SettingsKey(), "Effect", 9);
  ASSERT_EQ(Transfer(SettingsKey(), true), STATUS_SUCCESS);
  EXPECT_EQ(settings.UserSettings[kUserEffect], 135u);
}

TEST_F(UserSettingsTransfer, MissingValueKeepsEarlierEntriesAndAppliesNothing) {
  SeedUserValues(SettingsKey(), 1);
  HostRegistry::DeleteValue(SettingsKey(), "Exposure");
  const ULONG brightnessBlock = settings.AsicSettings[9];
  EXPECT_EQ(Transfer(SettingsKey(), true), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(settings.UserSettings[kUserBrightness], 3u);       // read before the gap
  EXPECT_EQ(settings.UserSettings[kUserWhiteBalanceAuto], 113u);  // after it: untouched
  EXPECT_EQ(settings.AsicSettings[9], brightnessBlock);          // not applied
}

TEST_F(UserSettingsTransfer, MissingFrameFileNameFailsTheRead) {
  SeedUserValues(SettingsKey(), 1);
  HostRegistry::DeleteValue(SettingsKey(), "FrameFileName");
  EXPECT_EQ(Transfer(SettingsKey(), true), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(UserSettingsTransfer, WrongTypedValuesAreRefused) {
  SeedUserValues(SettingsKey(), 1);
  HostRegistry::SetString(SettingsKey(), "Sharpness", "lots");
  EXPECT_EQ(Transfer(SettingsKey(), true), STATUS_OBJECT_TYPE_MISMATCH);
  EXPECT_EQ(settings.UserSettings[kUserSharpness], 107u);

  SeedUserValues(SettingsKey(), 1);
  HostRegistry::SetDword(SettingsKey(), "FrameFileName", 5);
  EXPECT_EQ(Transfer(SettingsKey(), true), STATUS_OBJECT_TYPE_MISMATCH);
  EXPECT_EQ(HostRegistry::Narrow(HostRegistry::FromWide(settings.frameFilePath)), "\\DosDevices\\");
}

TEST_F(UserSettingsTransfer, ExhaustedPoolIsReportedAndNothingRead) {
  SeedUserValues(SettingsKey(), 1);
  host::kernel::FailNthAllocation(1);
  EXPECT_EQ(Transfer(SettingsKey(), true), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(settings.UserSettings[kUserMirror], 100u);
}

TEST_F(UserSettingsTransfer, WriteCreatesTheSettingsKeyUnderTheDriverKey) {
  ASSERT_FALSE(HostRegistry::KeyExists(SettingsKey()));
  EXPECT_EQ(Transfer(SettingsKey(), false), STATUS_SUCCESS);
  EXPECT_TRUE(HostRegistry::GetDword(SettingsKey(), "BWMode"));
}

}  // namespace
}  // namespace settings_test
