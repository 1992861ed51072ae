// The frame-file path taken from "FrameFileName": only a plain file behind "\DosDevices\",
// refused whole when it does not fit.
#include "settings_fixture.h"

namespace settings_test {
namespace {

struct PathCase {
  const char* path;
  bool accepted;
};

// Accepted rows cover the bare prefix, a lower-case prefix and drive letter, spaces, parentheses,
// dots inside names, and device words used only as a folder name or with extra letters (CONSOLE).
// Refused rows cover other prefixes, namespaces behind the prefix, dot segments, trailing or
// doubled separators, reserved device names with or without an extension or a trailing space,
// wildcards, stream colons, forward slashes, pipes, trailing dots or spaces, and malformed drive
// letters.
const PathCase kPaths[] = {
    {"\\DosDevices\\", true},  // no file chosen: what the driver itself writes
    {"\\DosDevices\\C:\\frame.bmp", true},
    {"\\dosdevices\\d:\\My Pictures\\frame 2.BMP", true},
    {"\\DosDevices\\C:\\a\\b.c\\d_e-f (1).bmp", true},
    {"\\DosDevices\\C:\\Device\\frame.bmp", true},  // a folder that happens to be named Device
    {"\\DosDevices\\C:\\CONSOLE.bmp", true},
    {"", false},
    {"C:\\frame.bmp", false},
    {"\\Device\\HarddiskVolume1\\frame.bmp", false},
    {"\\??\\C:\\frame.bmp", false},
    {"\\\\.\\C:\\frame.bmp", false},
    {"\\DosDevices\\PIPE\\frames", false},
    {"\\DosDevices\\UNC\\server\\share\\frame.bmp", false},
    {"\\DosDevices\\GLOBALROOT\\Device\\HarddiskVolume1\\frame.bmp", false},
    {"\\DosDevices\\C:\\..\\frame.bmp", false},
    {"\\DosDevices\\C:\\frames\\..\\..\\x.bmp", false},
    {"\\DosDevices\\C:\\.\\frame.bmp", false},
    {"\\DosDevices\\C:\\frames\\", false},
    {"\\DosDevices\\C:\\", false},
    {"\\DosDevices\\C:", false},
    {"\\DosDevices\\C:\\a\\\\b.bmp", false},
    {"\\DosDevices\\C:\\NUL", false},
    {"\\DosDevices\\C:\\frames\\con.bmp", false},
    {"\\DosDevices\\C:\\COM1", false},
    {"\\DosDevices\\C:\\lpt9.txt", false},
    {"\\DosDevices\\C:\\aux .bmp", false},
    {"\\DosDevices\\C:\\*.bmp", false},
    {"\\DosDevices\\C:\\frame?.bmp", false},
    {"\\DosDevices\\C:\\frame.bmp:stream", false},
    {"\\DosDevices\\C:\\a/b.bmp", false},
    {"\\DosDevices\\C:\\a|b.bmp", false},
    {"\\DosDevices\\C:\\frame.bmp.", false},
    {"\\DosDevices\\C:\\frame.bmp ", false},
    {"\\DosDevices\\1:\\frame.bmp", false},
    {"\\DosDevices\\C\\frame.bmp", false},
};

// Builds a path of exactly total characters when total is at least 19. The 15-character prefix
// grows one character at a time until it is 4 short of total, then ".bmp" is added. For example,
// Long(20) adds one 'a' to reach 16 and gives "\DosDevices\C:\a.bmp". A backslash goes in whenever
// the size is a multiple of 50, so no segment grows long.
std::string Long(size_t total) {
  std::string path = "\\DosDevices\\C:\\";
  while (path.size() + 4 < total) path += path.size() % 50 == 0 ? "\\" : "a";
  return path + ".bmp";
}

TEST(FrameFilePath, AcceptsOnlyPlainFilesBehindDosDevices) {
  // Each row is widened and checked against the capacity kFrameFilePathChars, and the row's own
  // text is streamed so that a failure names it.
  for (const auto& c : kPaths) {
    auto wide = HostRegistry::Widen(c.path);
    EXPECT_EQ(IsAcceptableFrameFilePath(reinterpret_cast<const WCHAR*>(wide.c_str()), kFrameFilePathChars), c.accepted)
        << c.path;
  }
  // Built element by element so that a raw 0x01 sits inside the last segment; this path must be
  // refused.
  const WCHAR control[] = {L'\\', L'D', L'o', L's', L'D', L'e', L'v', L'i', L'c', L'e', L's', L'\\',
                           L'C', L':', L'\\', L'a', 0x01, L'b', 0};
  EXPECT_FALSE(IsAcceptableFrameFilePath(control, kFrameFilePathChars));
}

// Fixture that writes every user value as a zero DWORD plus the given FrameFileName into the
// Settings key, then reads the key back into the same settings object.
class FrameFileNameRead : public SettingsTest {
 protected:
  void ReadWith(const std::string& frameFileName) {
    // All names in kUserValues are written each time, so only FrameFileName differs between reads.
    for (const NamedSetting& value : kUserValues) {
      HostRegistry::SetDword(SettingsKey(), HostRegistry::Narrow(HostRegistry::FromWide(value.name)), 0);
    }
    HostRegistry::SetString(SettingsKey(), "FrameFileName", frameFileName);
    ASSERT_EQ(TransferUserSettings(settings, WidePath(SettingsKey()), true), STATUS_SUCCESS);
  }
  std::string FramePath() { return HostRegistry::Narrow(HostRegistry::FromWide(settings.frameFilePath)); }
};

// A refused name must leave the earlier path in place and raise refusedFrameFileNames by one, and
// the counter carries over from read to read. After each accepted name the known path is read
// again, so the next refused row has it to keep.
TEST_F(FrameFileNameRead, RefusedNamesKeepThePathAndAreCounted) {
  const std::string kept = "\\DosDevices\\C:\\good.bmp";
  ReadWith(kept);
  ASSERT_EQ(FramePath(), kept);
  ULONG refused = 0;
  for (const auto& c : kPaths) {
    ReadWith(c.path);
    if (c.accepted) {
      EXPECT_EQ(FramePath(), c.path);
      ReadWith(kept);
    } else {
      EXPECT_EQ(FramePath(), kept) << c.path;
      EXPECT_EQ(settings.refusedFrameFileNames, ++refused) << c.path;
    }
  }
}

TEST_F(FrameFileNameRead, LongestFittingPathIsTakenWholeAndLongerOnesRefused) {
  constexpr size_t kPathChars = 272;  // the device's frame-file path, its terminating zero included
  // The longest accepted path is 271 characters, which leaves slot 271 for the terminating zero
  // checked below.
  const std::string fits = Long(kPathChars - 1);
  ASSERT_EQ(fits.size(), kPathChars - 1);
  ReadWith(fits);
  EXPECT_EQ(FramePath(), fits);
  EXPECT_EQ(settings.frameFilePath[kPathChars - 1], 0);

  // At 272, 273 and 600 characters each path is too long. Each must leave the 271-character path
  // in place rather than a cut copy, and each is counted once, hence 3.
  for (size_t size : {kPathChars, kPathChars + 1, size_t(600)}) {
    ReadWith(Long(size));
    EXPECT_EQ(FramePath(), fits) << size;  // not cut to fit
  }
  EXPECT_EQ(settings.refusedFrameFileNames, 3u);
}

TEST_F(FrameFileNameRead, ValueWithoutTerminatorIsReadByItsLength) {
  for (const NamedSetting& value : kUserValues) {
    HostRegistry::SetDword(SettingsKey(), HostRegistry::Narrow(HostRegistry::FromWide(value.name)), 0);
  }
  const std::u16string text = u"\\DosDevices\\C:\\x.bmp";
  // The byte length is 2 × 20 with no terminating zero, so the read must rely on that length and
  // still yield the whole path.
  HostRegistry::SetValue(SettingsKey(), "FrameFileName", REG_SZ, text.data(), text.size() * 2);
  ASSERT_EQ(TransferUserSettings(settings, WidePath(SettingsKey()), true), STATUS_SUCCESS);
  EXPECT_EQ(FramePath(), "\\DosDevices\\C:\\x.bmp");
}

}  // namespace
}  // namespace settings_test
