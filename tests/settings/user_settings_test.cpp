// TransferUserSettings: writing the user values to the Settings key or the saved copy in the
// driver key and reading them back.
#include "settings_fixture.h"

namespace settings_test {
namespace {

// The values the Settings key holds and the user-settings entry of each, in the order written.
struct UserValue {
  const char* name;
  ULONG entry;
};
// The order is the order of the writes and reads, not the order of the entries. RGain, GGain and
// BGain go to entries 14, 16 and 15. SnapShotImageSize sits ninth but goes to entry 21.
const UserValue kUserNames[] = {
    {"Mirror", 0},       {"VerticalFlip", 1},      {"Brightness", 2},    {"Contrast", 3},
    {"Gamma", 4},        {"Hue", 5},               {"Saturation", 6},    {"Sharpness", 7},
    {"SnapShotImageSize", 21}, {"USBBandWidthAuto", 9}, {"USBBandWidth", 10}, {"ExposureAuto", 11},
    {"Exposure", 12},    {"WhiteBalanceAuto", 13}, {"RGain", 14},        {"GGain", 16},
    {"BGain", 15},       {"InOutDoor", 17},        {"Flicker", 18},      {"BackLightComp", 20},
    {"LowLight", 24},    {"AuxLEDMode", 29},       {"BWMode", 30}};
constexpr ULONG kStoredUserValues = 23;  // DWORD values; "Effect" and "FrameFileName" follow
// This keeps the table and the count in step. Adding a name without raising the count fails to
// compile.
static_assert(std::size(kUserNames) == kStoredUserValues);

class UserSettingsTransfer : public SettingsTest {
 protected:
  // Blocks as a load of the defaults would leave them: auto exposure and white balance on.
  void SetUp() override {
    SettingsTest::SetUp();
    // SetUp gives entry i the value 100 + i, so each entry can be told apart after a transfer:
    // Mirror (entry 0) starts at 100, Sharpness (7) at 107 and WhiteBalanceAuto (13) at 113. The
    // later tests check exactly these starting values to show that an entry was left untouched.
    settings.AeSettings[0] = 1;
    settings.AeSettings[2] = 100;
    settings.AwbSettings[0] = 1;
    for (ULONG i = 0; i < kUserSettingsCount; ++i) settings.UserSettings[i] = 100 + i;
    settings.UserSettings[kUserFlicker] = 1;
    ApplySettings(settings, true, false);  // the blocks now hold the entries
  }
  // read == false writes the user values to the key, and read == true loads them from it.
  NTSTATUS Transfer(const std::string& key, bool read) { return TransferUserSettings(settings, WidePath(key), read); }
  void SeedUserValues(const std::string& key, ULONG base) {
    // Value i gets base + i. With base 1, Brightness (index 2) is 3 and USBBandWidth (index 10) is
    // 11. Effect is not seeded.
    for (ULONG i = 0; i < kStoredUserValues; ++i) HostRegistry::SetDword(key, kUserNames[i].name, base + i);
    HostRegistry::SetString(key, "FrameFileName", "\\DosDevices\\D:\\Frames\\gold.bmp");
  }
};

TEST_F(UserSettingsTransfer, WriteStoresEveryValueWithItsType) {
  ASSERT_EQ(Transfer(SettingsKey(), false), STATUS_SUCCESS);
  for (const UserValue& value : kUserNames) {
    EXPECT_EQ(HostRegistry::GetDword(SettingsKey(), value.name), settings.UserSettings[value.entry]) << value.name;
  }
  EXPECT_EQ(HostRegistry::GetDword(SettingsKey(), "Effect"), 135u);
  // Only the 12-character prefix of the path is stored. The next line checks its size: 13 UTF-16
  // units including the terminator, which is 26 bytes.
  EXPECT_EQ(HostRegistry::GetString(SettingsKey(), "FrameFileName"), "\\DosDevices\\");
  EXPECT_EQ(HostRegistry::GetValue(SettingsKey(), "FrameFileName")->data.size(), 2u * 13);  // with its zero
  auto writes = HostRegistry::Writes();
  // The 23 DWORDs come first, then Effect at index 23, then FrameFileName last, as the only
  // REG_SZ.
  ASSERT_EQ(writes.size(), kStoredUserValues + 2);
  EXPECT_EQ(writes[kStoredUserValues].name, "Effect");
  EXPECT_EQ(writes.back().name, "FrameFileName");
  EXPECT_EQ(writes.back().type, ULONG(REG_SZ));
}

TEST_F(UserSettingsTransfer, WrittenValuesReadBackThroughBothKeys) {
  for (const std::string& key : {SettingsKey(), DriverKey()}) {
    const WCHAR path[] = L"\\DosDevices\\E:\\My Frames\\frame 1.bmp";
    // sizeof(path) counts the terminating zero, so the copied path ends properly.
    RtlCopyMemory(settings.frameFilePath, path, sizeof(path));
    ASSERT_EQ(Transfer(key, false), STATUS_SUCCESS);
    DeviceSettings saved = settings;

    // A fresh block with automatic exposure and white balance on shows that every value came from
    // the key, not from leftovers.
    DeviceSettings other;
    other.AeSettings[0] = 1;
    other.AwbSettings[0] = 1;
    ASSERT_EQ(TransferUserSettings(other, WidePath(key), true), STATUS_SUCCESS) << key;
    for (const UserValue& value : kUserNames) {
      // Each value read back is the written one after HeldUser's range hold.
      EXPECT_EQ(other.UserSettings[value.entry], HeldUser(value.entry, saved.UserSettings[value.entry])) << key;
    }
    for (ULONG word = 0; word < kAsicSettingsCount; ++word) {
      // These words carry held user values, such as brightness in word 9 and the gains from word
      // 25. They are checked separately below instead of against the raw copy.
      if (word == 9 || word == 10 || word == 8 || word == 11 || word == 12 || word == 31 || (word >= 25 && word <= 27))
        continue;  // the held user values, below
      EXPECT_EQ(other.AsicSettings[word], saved.AsicSettings[word]) << key << " " << word;
    }
    EXPECT_EQ(other.AsicSettings[9], HeldUser(2, saved.UserSettings[2])) << key;    // brightness
    EXPECT_EQ(other.AsicSettings[25], HeldUser(14, saved.UserSettings[14])) << key;  // red gain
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
  // The hold follows the table. Brightness 64 becomes 63. Contrast 9999 is raised to 10000 and
  // 0x7FFFFFFF held to 20000. Values with the top bit set, such as 0x80000000 for Brightness or
  // 0xFFFFFFFF for Gamma, end at the low limit, 0.
  const Case cases[] = {
      {"Brightness", 2, 64, 63},          {"Brightness", 2, 0x80000000, 0},   {"Contrast", 3, 9999, 10000},
      {"Contrast", 3, 0x7FFFFFFF, 20000}, {"Gamma", 4, 0xFFFFFFFF, 0},        {"Gamma", 4, 10001, 10000},
      {"Hue", 5, 3600001, 3600000},       {"Saturation", 6, 30000, 29999},    {"Sharpness", 7, 80000, 79999},
      {"Exposure", 12, 0x80000000, 0},    {"Exposure", 12, 2550001, 2550000}, {"RGain", 14, 4999, 5000},
      {"GGain", 16, 20000, 19999},        {"BGain", 15, 0xFFFFFFFF, 5000},    {"Brightness", 2, 40, 40},
      {"Exposure", 12, 1280000, 1280000},
  };
  for (const Case& c : cases) {
    // Reseeding for each case restores the other values, so only the case's value is out of range.
    SeedUserValues(SettingsKey(), 1);
    HostRegistry::SetDword(SettingsKey(), c.name, c.value);
    ASSERT_EQ(Transfer(SettingsKey(), true), STATUS_SUCCESS);
    EXPECT_EQ(settings.UserSettings[c.entry], c.held) << c.name << " " << std::hex << c.value;
  }
  // The last BGain case, 0xFFFFFFFF, leaves the blue gain word at 5000.
  EXPECT_EQ(settings.AsicSettings[27], 5000u) << "the blue gain while white balance is automatic";
}

TEST_F(UserSettingsTransfer, ReadAppliesTheValuesToBlocksAndLiveObjects) {
  SeedUserValues(SettingsKey(), 1);
  HostRegistry::SetDword(SettingsKey(), "ExposureAuto", 0);
  // Automatic exposure is switched off in the key and was already off in the block, so the manual
  // exposure reaches the consumers.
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
  // The consumers are called in this order. AuxLEDMode is index 21 of the seed, so it carries 22.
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
  // With no controller live, the seeded values land in the blocks: Brightness is 1 + 2 and
  // USBBandWidth is 1 + 10.
  EXPECT_EQ(settings.AsicSettings[9], 3u);   // Brightness
  EXPECT_EQ(settings.AsicSettings[0], 11u);  // USBBandWidth
}

TEST_F(UserSettingsTransfer, EffectIsWrittenButNeverReadBack) {
  SeedUserValues(SettingsKey(), 1);
  HostRegistry::SetDword(SettingsKey(), "Effect", 9);
  ASSERT_EQ(Transfer(SettingsKey(), true), STATUS_SUCCESS);
  // The key's 9 is ignored, and the entry keeps the 135 that SetUp left.
  EXPECT_EQ(settings.UserSettings[kUserEffect], 135u);
}

TEST_F(UserSettingsTransfer, MissingValueKeepsEarlierEntriesAndAppliesNothing) {
  SeedUserValues(SettingsKey(), 1);
  HostRegistry::DeleteValue(SettingsKey(), "Exposure");
  const ULONG brightnessBlock = settings.AsicSettings[9];
  // The values are read in table order and the read stops at the missing Exposure. Brightness
  // comes before it and takes 3. WhiteBalanceAuto comes after and keeps 113. Nothing reaches the
  // blocks.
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
  // Sharpness keeps its SetUp value of 107.
  EXPECT_EQ(settings.UserSettings[kUserSharpness], 107u);

  // Reseeding puts Sharpness back as a DWORD, so only FrameFileName has the wrong type this time.
  SeedUserValues(SettingsKey(), 1);
  HostRegistry::SetDword(SettingsKey(), "FrameFileName", 5);
  EXPECT_EQ(Transfer(SettingsKey(), true), STATUS_OBJECT_TYPE_MISMATCH);
  // The path keeps the prefix it had before the read.
  EXPECT_EQ(HostRegistry::Narrow(HostRegistry::FromWide(settings.frameFilePath)), "\\DosDevices\\");
}

TEST_F(UserSettingsTransfer, ExhaustedPoolIsReportedAndNothingRead) {
  SeedUserValues(SettingsKey(), 1);
  // The first pool allocation fails, so no entry is read: Mirror stays at 100.
  host::kernel::FailNthAllocation(1);
  EXPECT_EQ(Transfer(SettingsKey(), true), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(settings.UserSettings[kUserMirror], 100u);
}

TEST_F(UserSettingsTransfer, WriteCreatesTheSettingsKeyUnderTheDriverKey) {
  ASSERT_FALSE(HostRegistry::KeyExists(SettingsKey()));
  EXPECT_EQ(Transfer(SettingsKey(), false), STATUS_SUCCESS);
  // BWMode is entry 30, which SetUp set to 130, so a nonzero DWORD shows the key was created and
  // written.
  EXPECT_TRUE(HostRegistry::GetDword(SettingsKey(), "BWMode"));
}

}  // namespace
}  // namespace settings_test
