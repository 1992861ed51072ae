// LoadDefaultSettings: where every value goes, the steps after the query, and the failures.
#include "settings_fixture.h"

namespace settings_test {
namespace {

// Each test starts from the base fixture with the OV7660 defaults key seeded, and Load reads that
// same key back into the fixture's settings and adapter.
class DefaultSettingsLoad : public SettingsTest {
 protected:
  void SetUp() override {
    // The base set-up runs first and the seeding after it, so the seeded values are what every
    // test starts from; tests then overwrite single values in the key before calling Load.
    SettingsTest::SetUp();
    SeedDefaults(DefaultsKey("OV7660"));
  }
  // Load always reads the OV7660 key; bridgeKind defaults to 4, and only the power-saving test
  // passes other kinds.
  NTSTATUS Load(ULONG bridgeKind = 4) {
    return LoadDefaultSettings(settings, adapter, WidePath(DefaultsKey("OV7660")), bridgeKind);
  }
  // Index of a named value in the seeding order (its seeded value is index + 1).
  static ULONG Seeded(const char* name) {
    // The counter starts at 1 and advances only past required rows, so optional rows take no
    // seeded number of their own; a name not in the table gives 0.
    ULONG v = 1;
    for (const NamedRow& named : kNamedValues) {
      if (std::string(named.name) == name) return v;
      if (!named.optional) ++v;
    }
    return 0;
  }
};

TEST_F(DefaultSettingsLoad, EveryFamilyValueLandsInItsBlockWord) {
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  for (ULONG f = 0; f < std::size(kFamilies); ++f) {
    // Each word is compared with its seeded value after Held applies that word's range, so
    // in-range seeds pass through unchanged.
    const ULONG* words = kFamilies[f].words(settings);
    for (ULONG n = 0; n < kFamilies[f].count; ++n) {
      if (f == kBlockShell && (n == 1 || n == 2)) continue;  // exchanged with the orientation
      EXPECT_EQ(words[n], Held(f, n, SeededWord(f, n))) << f << " " << n;
    }
  }
  // The host registry counts direct queries made without a type and size check, and a load must
  // make none.
  EXPECT_EQ(HostRegistry::UncheckedDirectQueries(), 0u);
}

TEST_F(DefaultSettingsLoad, NamedValuesGoToUserSettingsAndAdapter) {
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  const ULONG* user = settings.UserSettings;
  EXPECT_EQ(user[23], Seeded("VGASubSample"));
  EXPECT_EQ(user[9], Seeded("USBBandWidthAuto"));
  EXPECT_EQ(user[10], Seeded("USBBandWidth"));
  EXPECT_EQ(user[21], Seeded("SnapShotImageSize"));
  EXPECT_EQ(user[22], Seeded("ImageFormatControl"));
  EXPECT_EQ(user[35], Seeded("Effect"));
  EXPECT_EQ(user[41], Seeded("PageCtrl"));
  EXPECT_EQ(adapter.APInterfaceEnable, Seeded("APInterfaceEnable"));
  EXPECT_EQ(adapter.PowerSavingMode, Seeded("PowerSavingMode"));
  EXPECT_EQ(adapter.PSMode2Interval1, 300u);  // the seeded 13 ms held to the shortest wait
  EXPECT_EQ(adapter.PSMode2Interval2, Seeded("PSMode2Interval2"));
  // The copy-back refills the entries that mirror a block word ("LowLight" becomes AE0013).
  EXPECT_EQ(user[24], SeededWord(kBlockAe, 13));  // low light
  // Brightness is compared after the ASIC word 9 range is applied, while low light and LED mode
  // are compared with the raw seeded words.
  EXPECT_EQ(user[2], Held(kBlockAsic, 9, SeededWord(kBlockAsic, 9)));  // brightness
  EXPECT_EQ(user[29], SeededWord(kBlockAsc, 3));  // LED mode
}

TEST_F(DefaultSettingsLoad, EffectWiderThanAByteMeansNoEffect) {
  // 255 is the widest value kept; 0x103 is expected as 0 and not as its low byte 3, and 0xFFFFFFFF
  // is also expected as 0.
  for (ULONG effect : {255u, 0x103u, 0xFFFFFFFFu}) {
    HostRegistry::SetDword(DefaultsKey("OV7660"), "Effect", effect);
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    EXPECT_EQ(settings.UserSettings[35], effect > 255 ? 0u : effect) << effect;
  }
}

// Words that feed the consumers' arithmetic are held to the range each consumer takes, also at
// the ends of the 32-bit values ("ASIC0035" 0x80000000 would give 255 - INT_MIN in the gamma
// curve, "Defect0001" an overflowing exposure difference, "AWB0014" one in its less 128).
TEST_F(DefaultSettingsLoad, ValuesAreHeldToTheirConsumersRanges) {
  const std::string key = DefaultsKey("OV7660");
  for (const WordRange& r : kWordRanges) {
    for (ULONG word = r.first; word <= r.last; ++word) {
      char name[32];
      // The value name is the family prefix and the word number in four digits, as "ASIC" and 35
      // give "ASIC0035".
      snprintf(name, sizeof(name), "%s%04u", kFamilies[r.family].prefix, word);
      // Midpoint of the range: a range of 0 to 255 gives 127; it is written last for each word.
      const ULONG inside = ULONG(r.minimum + (r.maximum - r.minimum) / 2);
      // Each word ends on its in-range midpoint, so the loads for later words never meet an
      // earlier word still holding an end value.
      for (ULONG value : {0x80000000u, 0xFFFFFFFFu, 0x7FFFFFFFu, ULONG(r.maximum) + 1, ULONG(r.minimum) - 1, inside}) {
        HostRegistry::SetDword(key, name, value);
        ASSERT_EQ(Load(), STATUS_SUCCESS);
        // The value is read as signed: 0x80000000 is INT_MIN and 0xFFFFFFFF is -1, so both become
        // the minimum, and 0x7FFFFFFF becomes the maximum. ULONG(minimum) - 1 with a minimum of 0
        // wraps to 0xFFFFFFFF, which is -1 and is again held to 0.
        const LONG v = LONG(value);
        const ULONG expected = ULONG(v < r.minimum ? r.minimum : v > r.maximum ? r.maximum : v);
        EXPECT_EQ(kFamilies[r.family].words(settings)[word], expected) << name << " " << std::hex << value;
      }
    }
  }
  // A word no consumer limits is kept as it is.
  HostRegistry::SetDword(key, "FaceTrack0012", 0xFFFFFFFE);
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  EXPECT_EQ(settings.FaceTrackSettings[12], 0xFFFFFFFEu);
}

// The device thread's waits: the power-saving poll of 300 ms to a minute (shorter ones poll
// the button that often), its delay up to a minute (a longer or negative one stalls the thread).
TEST_F(DefaultSettingsLoad, DeviceThreadWaitsAreHeldToTheirRanges) {
  struct Case {
    const char* name;
    // A pointer to member lets one loop check both adapter fields against their own bounds.
    ULONG AdapterSwitches::*field;
    LONG minimum, maximum;
  };
  const Case cases[] = {{"PSMode2Interval1", &AdapterSwitches::PSMode2Interval1, 300, 60000},
                        {"PSMode2Interval2", &AdapterSwitches::PSMode2Interval2, 0, 60000}};
  for (const Case& c : cases) {
    // For Interval1, the values 0, 1 and 299 become 300, 60001 becomes 60000, and 0x80000000 and
    // 0xFFFFFFFF count as negative and become 300. For Interval2 the same negatives become 0.
    for (ULONG value : {0u, 1u, 299u, 300u, 60000u, 60001u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
      HostRegistry::SetDword(DefaultsKey("OV7660"), c.name, value);
      ASSERT_EQ(Load(), STATUS_SUCCESS);
      const LONG v = LONG(value);
      EXPECT_EQ(adapter.*c.field, ULONG(v < c.minimum ? c.minimum : v > c.maximum ? c.maximum : v))
          << c.name << " " << value;
    }
  }
}

TEST_F(DefaultSettingsLoad, MirrorAndFlipChangePlacesWithShellValues) {
  // The 77 shows that user entry 1 is overwritten by the load and not kept.
  settings.UserSettings[1] = 77;
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  // Shell words 1 and 2 end up holding the named Mirror and Flip values, while the words read from
  // the Shell family move to defaultMirror and defaultFlip.
  EXPECT_EQ(settings.ShellSettings[1], Seeded("Mirror"));
  EXPECT_EQ(settings.UserSettings[0], Seeded("Mirror"));
  EXPECT_EQ(settings.defaultMirror, SeededWord(kBlockShell, 1));
  EXPECT_EQ(settings.ShellSettings[2], Seeded("Flip"));
  EXPECT_EQ(settings.defaultFlip, SeededWord(kBlockShell, 2));
  // Entry 1 is refilled from Shell value 2 by the copy-back, before the exchange.
  EXPECT_EQ(settings.UserSettings[1], SeededWord(kBlockShell, 2));
}

TEST_F(DefaultSettingsLoad, SetsPropertyDefaultsClearsZoomAndResetsFramePath) {
  const std::string key = DefaultsKey("OV7660");
  // The raw values are chosen so that the expected defaults read as 15000 to 150, 1800000 to 180,
  // 1280000 to 128 and 10500 to 105.
  HostRegistry::SetDword(key, "ASIC0010", 15000);    // contrast
  HostRegistry::SetDword(key, "ASIC0011", 1800000);  // hue
  // AE0000 and AWB0000 are set to 1 together with the AE target and the red gain from which the
  // expected exposure and white balance come.
  HostRegistry::SetDword(key, "AE0000", 1);
  HostRegistry::SetDword(key, "AE0004", 1280000);    // target
  HostRegistry::SetDword(key, "AWB0000", 1);
  HostRegistry::SetDword(key, "ASIC0025", 10500);    // red gain while automatic
  // A nonzero zoom makes it visible that the load clears it.
  settings.UserSettings[28] = 40;  // the digital zoom factor
  // The frame path starts as a full file name; after the load only the "\DosDevices\" prefix is
  // left.
  const WCHAR other[] = L"\\DosDevices\\C:\\x.bmp";
  RtlCopyMemory(settings.frameFilePath, other, sizeof(other));
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  EXPECT_EQ(settings.propertyDefaults.contrast, 150);
  EXPECT_EQ(settings.propertyDefaults.hue, 180);
  EXPECT_EQ(settings.propertyDefaults.exposure, 128);
  EXPECT_EQ(settings.propertyDefaults.whiteBalance, 105);
  EXPECT_EQ(settings.propertyDefaults.brightness, LONG(Held(kBlockAsic, 9, SeededWord(kBlockAsic, 9))));
  EXPECT_EQ(settings.UserSettings[28], 0u);
  EXPECT_EQ(HostRegistry::Narrow(HostRegistry::FromWide(settings.frameFilePath)), "\\DosDevices\\");
}

TEST_F(DefaultSettingsLoad, MissingRequiredValueKeepsEarlierValuesAndFails) {
  HostRegistry::DeleteValue(DefaultsKey("OV7660"), "AE0007");
  // The poisoned AE and AWB words show how far the load got: AE words 0 to 6 take their seeds
  // before the missing AE0007, and the later words and families keep 0xDEAD.
  for (ULONG& w : settings.AeSettings) w = 0xDEAD;
  for (ULONG& w : settings.AwbSettings) w = 0xDEAD;
  settings.UserSettings[28] = 9;
  EXPECT_EQ(Load(), STATUS_OBJECT_NAME_NOT_FOUND);
  for (ULONG n = 0; n < 7; ++n) EXPECT_EQ(settings.AeSettings[n], SeededWord(kBlockAe, n));
  for (ULONG n = 7; n <= 30; ++n) EXPECT_EQ(settings.AeSettings[n], 0xDEADu);  // AE0007 to AE0030
  EXPECT_EQ(settings.AwbSettings[0], 0xDEADu);
  EXPECT_EQ(settings.AsicSettings[59], SeededWord(kBlockAsic, 59));  // an earlier family
  EXPECT_EQ(settings.UserSettings[28], 9u);                   // nothing after the query ran
}

TEST_F(DefaultSettingsLoad, MissingKeyFailsAndChangesNothing) {
  // PAS202 was never seeded, so its key is missing, and the sentinel 5 shows that nothing was
  // written.
  settings.AscSettings[0] = 5;
  EXPECT_EQ(LoadDefaultSettings(settings, adapter, WidePath(DefaultsKey("PAS202")), 4), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(settings.AscSettings[0], 5u);
}

TEST_F(DefaultSettingsLoad, OptionalValuesTakeTheirDefaultsWhenAbsent) {
  adapter.DumpEEPROM = adapter.MotorCtrlEnable = adapter.MotorCtrlSCLGPIO = 7;
  adapter.MotorCtrlSDAGPIO = adapter.PowerSavingFor215 = 7;
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  EXPECT_EQ(adapter.DumpEEPROM, 0u);
  EXPECT_EQ(adapter.MotorCtrlEnable, 0u);
  EXPECT_EQ(adapter.MotorCtrlSCLGPIO, 0u);
  EXPECT_EQ(adapter.MotorCtrlSDAGPIO, 1u);
  EXPECT_EQ(adapter.PowerSavingFor215, 0u);

  HostRegistry::SetDword(DefaultsKey("OV7660"), "MotorCtrlSDAGPIO", 3);
  HostRegistry::SetDword(DefaultsKey("OV7660"), "DumpEEPROM", 1);
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  EXPECT_EQ(adapter.MotorCtrlSDAGPIO, 3u);
  EXPECT_EQ(adapter.DumpEEPROM, 1u);
}

TEST_F(DefaultSettingsLoad, WrongTypedValueIsRefusedNotCopied) {
  struct Case {
    const char* name;
    bool text;
  } cases[] = {{"ASIC0005", true}, {"ASIC0005", false}, {"PowerSavingFor215", true}};
  for (const auto& c : cases) {
    // Reseeding before each case undoes the wrong-typed value that the previous case wrote.
    SeedDefaults(DefaultsKey("OV7660"));
    if (c.text) {
      HostRegistry::SetString(DefaultsKey("OV7660"), c.name, "a string that would overrun a ULONG slot");
    } else {
      HostRegistry::SetBinary(DefaultsKey("OV7660"), c.name, std::vector<uint8_t>(16, 0xAB));
    }
    // Fresh structures carry per-case sentinels. For ASIC0005, neither word 5 nor word 6 changes,
    // so nothing spills into the next slot. For PowerSavingFor215, the earlier ASIC family is
    // loaded, but the switch keeps 0x77.
    DeviceSettings fresh;
    fresh.AsicSettings[5] = 0x5555;
    fresh.AsicSettings[6] = 0x6666;
    AdapterSwitches switches = {};
    switches.PowerSavingFor215 = 0x77;
    EXPECT_EQ(LoadDefaultSettings(fresh, switches, WidePath(DefaultsKey("OV7660")), 4), STATUS_OBJECT_TYPE_MISMATCH)
        << c.name;
    EXPECT_EQ(fresh.AsicSettings[5], c.name[0] == 'A' ? 0x5555u : SeededWord(kBlockAsic, 5)) << c.name;
    EXPECT_EQ(fresh.AsicSettings[6], c.name[0] == 'A' ? 0x6666u : SeededWord(kBlockAsic, 6)) << c.name;
    EXPECT_EQ(switches.PowerSavingFor215, 0x77u) << c.name;
  }
}

TEST_F(DefaultSettingsLoad, PowerSavingRulesByBridgeKindAndWdmVersion) {
  struct Case {
    ULONG kind;
    UCHAR wdmMinor;
    ULONG for215;
    ULONG expectedMode;
    bool clockCleared;
  } cases[] = {
      {0, 0x20, 0, 0, false}, {1, 0x20, 0, 0, false}, {2, 0x20, 0, 5, false}, {4, 0x20, 0, 5, false},
      {5, 0x10, 0, 0, false}, {3, 0x20, 1, 5, true},  {0, 0x20, 1, 0, true},  {4, 0x20, 1, 5, false},
      {5, 0x20, 1, 5, false},
  };
  // From the table, kinds 2 and 4 keep mode 5, while kinds 0 and 1, and kind 5 under WDM minor
  // 0x10, clear it. With PowerSavingFor215 at 1, kind 3 keeps mode 5 and clears ASIC word 32, and
  // kind 0 loses both.
  for (const auto& c : cases) {
    HostDeviceProperties::SetWdmVersion(1, c.wdmMinor);
    HostRegistry::SetDword(DefaultsKey("OV7660"), "PowerSavingMode", 5);
    HostRegistry::SetDword(DefaultsKey("OV7660"), "PowerSavingFor215", c.for215);
    ASSERT_EQ(Load(c.kind), STATUS_SUCCESS);
    EXPECT_EQ(adapter.PowerSavingMode, c.expectedMode) << c.kind;
    EXPECT_EQ(settings.AsicSettings[32], c.clockCleared ? 0u : SeededWord(kBlockAsic, 32)) << c.kind;
  }
}

TEST_F(DefaultSettingsLoad, ExhaustedPoolFailsBeforeTheQuery) {
  settings.AscSettings[0] = 5;
  // Failing the first allocation makes the load return STATUS_UNSUCCESSFUL with the sentinel
  // intact, so the allocation comes before any copying.
  host::kernel::FailNthAllocation(1);
  EXPECT_EQ(Load(), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(settings.AscSettings[0], 5u);
}

}  // namespace
}  // namespace settings_test
