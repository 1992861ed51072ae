// ApplySettings: the copy-back into UserSettings, the apply into the live objects and the blocks,
// and the deferred push.
#include <algorithm>

#include "settings_fixture.h"

namespace settings_test {
namespace {

class SettingsExchange : public SettingsTest {
 protected:
  // Seeds every word of every settings family with SeededWord(family, index), so any copied value
  // shows which block and word it came from.
  void SetUp() override {
    SettingsTest::SetUp();
    for (ULONG f = 0; f < std::size(kFamilies); ++f) {
      ULONG* words = kFamilies[f].words(settings);
      for (ULONG n = 0; n < kFamilies[f].count; ++n) words[n] = SeededWord(f, n);
    }
  }
  // Aliases the settings' own UserSettings array, so entries set through it are the ones
  // ApplySettings reads and writes.
  ULONG* user = settings.UserSettings;
};

TEST_F(SettingsExchange, CopyBackTakesEachEntryFromItsWord) {
  // A flicker frequency of 120 copies back as flicker entry 1.
  settings.AeSettings[2] = 120;
  // With the apply flag false only the copy-back runs: block words into UserSettings.
  ApplySettings(settings, false, false);
  struct Case {
    ULONG entry;
    SettingsBlockId block;
    ULONG word;
  } cases[] = {{0, kBlockShell, 1}, {1, kBlockShell, 2}, {2, kBlockAsic, 9},  {3, kBlockAsic, 10},
               {4, kBlockAsic, 8},  {5, kBlockAsic, 11}, {6, kBlockAsic, 12}, {7, kBlockAsic, 31},
               {11, kBlockAe, 0},   {12, kBlockAe, 4},   {13, kBlockAwb, 0},  {14, kBlockAsic, 25},
               {16, kBlockAsic, 26}, {15, kBlockAsic, 27}, {17, kBlockAe, 1}, {24, kBlockAe, 13},
               {20, kBlockAe, 25},  {29, kBlockAsc, 3},  {30, kBlockAsic, 33}};
  // Entries 15 and 16 come from ASIC words 27 and 26, the reverse of their entry order.
  for (const auto& c : cases) EXPECT_EQ(user[c.entry], BlockWords(settings, c.block)[c.word]) << c.entry;
  EXPECT_EQ(user[kUserFlicker], 1u);
  EXPECT_EQ(user[kUserBandwidth], 0u);  // not copied back
}

TEST_F(SettingsExchange, CopyBackWithManualControlsUsesManualGainsAndLevel) {
  // With the exposure and white-balance switches at 0 the copy-back takes the manual gains from
  // white-balance words 2 to 4.
  settings.AeSettings[0] = 0;
  settings.AwbSettings[0] = 0;
  user[kUserExposure] = 42;
  ApplySettings(settings, false, false);
  EXPECT_EQ(user[kUserExposure], 42u);  // no image controller: unchanged
  EXPECT_EQ(user[kUserRedGain], SeededWord(kBlockAwb, 2));
  EXPECT_EQ(user[kUserGreenGain], SeededWord(kBlockAwb, 3));
  EXPECT_EQ(user[kUserBlueGain], SeededWord(kBlockAwb, 4));

  RecordingConsumers live;
  // The manual level 3.75 keeps its integer part 3, times 10000, giving 30000.
  live.manualLevel = 3.75;
  settings.consumers = &live;
  ApplySettings(settings, false, false);
  EXPECT_EQ(user[kUserExposure], 30000u);  // the level's integer part x 10000
}

TEST_F(SettingsExchange, FlickerMapsOnlyKnownValues) {
  struct Case {
    ULONG frequency;
    ULONG entryBefore;
    ULONG entryAfter;
  } copyBack[] = {{100, 7, 0}, {120, 7, 1}, {50, 7, 7}};
  for (const auto& c : copyBack) {
    settings.AeSettings[2] = c.frequency;
    user[kUserFlicker] = c.entryBefore;
    ApplySettings(settings, false, false);
    EXPECT_EQ(user[kUserFlicker], c.entryAfter) << c.frequency;
  }
  struct Apply {
    ULONG entry;
    ULONG frequencyAfter;
  } apply[] = {{0, 100}, {1, 120}, {2, 99}};
  for (const auto& c : apply) {
    settings.AeSettings[2] = 99;
    user[kUserFlicker] = c.entry;
    ApplySettings(settings, true, false);
    EXPECT_EQ(settings.AeSettings[2], c.frequencyAfter) << c.entry;
  }
}

TEST_F(SettingsExchange, ApplyWithoutDeferFillsTheBlocks) {
  // Entry i holds 500 + i, so each block word names its source: ASIC word 9 at 502 came from entry
  // 2.
  for (ULONG i = 0; i < kUserSettingsCount; ++i) user[i] = 500 + i;
  ApplySettings(settings, true, false);
  const ULONG* asic = settings.AsicSettings;
  EXPECT_EQ(asic[9], 502u);
  EXPECT_EQ(asic[10], 503u);
  EXPECT_EQ(asic[8], 504u);
  EXPECT_EQ(asic[11], 505u);
  EXPECT_EQ(asic[12], 506u);
  EXPECT_EQ(asic[31], 507u);
  EXPECT_EQ(asic[0], 510u);
  EXPECT_EQ(settings.AeSettings[0], 511u);
  EXPECT_EQ(settings.AeSettings[4], 512u);
  EXPECT_EQ(settings.AwbSettings[0], 513u);
  EXPECT_EQ(asic[25], 514u);  // automatic white balance: the bridge's gains
  // Entries 16 and 15 go to ASIC words 26 and 27, mirroring the swapped copy-back.
  EXPECT_EQ(asic[26], 516u);
  EXPECT_EQ(asic[27], 515u);
  // The white-balance switch is nonzero (513), so the manual gain words keep their seeded values.
  EXPECT_EQ(settings.AwbSettings[2], SeededWord(kBlockAwb, 2));
  EXPECT_EQ(settings.AeSettings[1], 517u);
  EXPECT_EQ(settings.AeSettings[13], 524u);
  EXPECT_EQ(settings.AeSettings[25], 520u);
  EXPECT_EQ(settings.AscSettings[3], 529u);
  EXPECT_EQ(asic[33], 530u);
  EXPECT_EQ(settings.ShellSettings[1], 500u);
  EXPECT_EQ(settings.ShellSettings[2], 501u);
}

TEST_F(SettingsExchange, ManualWhiteBalanceGainsGoToTheWhiteBalanceBlock) {
  user[kUserWhiteBalanceAuto] = 0;
  user[kUserExposureAuto] = 0;
  user[kUserRedGain] = 11;
  user[kUserGreenGain] = 12;
  user[kUserBlueGain] = 13;
  user[kUserExposure] = 99;
  ApplySettings(settings, true, false);
  EXPECT_EQ(settings.AwbSettings[2], 11u);
  EXPECT_EQ(settings.AwbSettings[3], 12u);
  EXPECT_EQ(settings.AwbSettings[4], 13u);
  // Manual white balance leaves the bridge gain words at their seeds.
  EXPECT_EQ(settings.AsicSettings[25], SeededWord(kBlockAsic, 25));
  EXPECT_EQ(settings.AeSettings[4], SeededWord(kBlockAe, 4));  // manual exposure is not the target
}

TEST_F(SettingsExchange, OrientationFollowsDefaultsAndFlipSense) {
  struct Case {
    ULONG defaultMirror, mirror, defaultFlip, flip, flipSense;
    bool accepted;
    const char* mirrorCall;
    const char* flipCall;
  } cases[] = {
      {0, 1, 0, 0, 0, true, "FP.SetMirror 1", "FP.SetFlip 0"},
      {1, 1, 1, 0, 0, true, "FP.SetMirror 0", "FP.SetFlip 1"},
      {0, 0, 0, 0, 1, true, "FP.SetMirror 0", "FP.SetFlip 1"},
      {0, 0, 1, 0, 1, false, "FP.SetMirror 0", "FP.SetFlip 0"},
  };
  // The mirror call gets mirror XOR default mirror; the flip call gets flip XOR default flip XOR
  // flip sense, so the fourth case gives 0 XOR 1 XOR 1 = 0.
  for (const auto& c : cases) {
    RecordingConsumers live;
    live.controller = false;
    live.mirrorAccepted = live.flipAccepted = c.accepted;
    settings.consumers = &live;
    settings.defaultMirror = c.defaultMirror;
    settings.defaultFlip = c.defaultFlip;
    settings.ShellSettings[1] = settings.ShellSettings[2] = 9;
    settings.ShellSettings[3] = c.flipSense;
    user[kUserMirror] = c.mirror;
    user[kUserVerticalFlip] = c.flip;
    ApplySettings(settings, true, false);
    EXPECT_EQ(live.calls, (std::vector<std::string>{c.mirrorCall, c.flipCall}));
    // The shell words take the requested values only when the calls are accepted; otherwise they
    // keep 9.
    EXPECT_EQ(settings.ShellSettings[1], c.accepted ? c.mirror : 9u);
    EXPECT_EQ(settings.ShellSettings[2], c.accepted ? c.flip : 9u);
  }
}

// The push reaches the device thread's flags word (bit 0x10) and its semaphore, with or
// without the live objects.
TEST_F(SettingsExchange, DeferLeavesTheImageControlsToTheDeviceThread) {
  // Flags start at 0x01 so the push is seen to OR in 0x10 rather than overwrite the word.
  volatile LONG flags = 0x01;
  KSEMAPHORE semaphore;
  KeInitializeSemaphore(&semaphore, 0, 0x7FFFFFFF);
  settings.pushFlags = &flags;
  settings.pushSemaphore = &semaphore;
  RecordingConsumers live;
  settings.consumers = &live;
  settings.AeSettings[0] = 1;
  user[kUserExposureAuto] = 1;
  user[kUserBrightness] = 33;
  ApplySettings(settings, true, true);
  EXPECT_EQ(flags, 0x11);
  EXPECT_EQ(KeReadStateSemaphore(&semaphore), 1);
  // Deferred, the image-control entries are left for the device thread: brightness 33 does not
  // reach ASIC word 9.
  EXPECT_EQ(settings.AsicSettings[9], SeededWord(kBlockAsic, 9));
  EXPECT_EQ(settings.AeSettings[0], 1u);  // the switches still act at once

  // Without live objects the push still happens: flags go from 0 to 0x10 and the semaphore count
  // rises to 2.
  settings.consumers = nullptr;
  flags = 0;
  ApplySettings(settings, true, true);
  EXPECT_EQ(flags, 0x10);
  EXPECT_EQ(KeReadStateSemaphore(&semaphore), 2);
  EXPECT_EQ(settings.AsicSettings[9], SeededWord(kBlockAsic, 9));
}

TEST_F(SettingsExchange, NoImageControllerMeansNoControllerCalls) {
  RecordingConsumers live;
  live.controller = false;
  live.frameProcessor = false;
  settings.consumers = &live;
  // With no image controller or frame processor no calls are recorded, yet the auxiliary LED entry
  // still reaches ASC word 3.
  user[kUserAuxLedMode] = 2;
  ApplySettings(settings, true, false);
  EXPECT_TRUE(live.calls.empty());
  EXPECT_EQ(settings.AscSettings[3], 2u);
}

}  // namespace
}  // namespace settings_test
