// The snapshot button and its handshake with a user-mode program through "SnapShotState":
// 0 idle, 1 pressed while no stream runs, 2 armed, 3 still written, 5 the program waits for a
// stream. A press while streaming makes the next read write the still file: a 24-byte header
// (header length, 1 for I420, width, height, image size, target size) and the frame as
// delivered.
#include <cstring>
#include <regex>

#include "host/registry/device_properties.h"

#include "host/registry/file_store.h"
#include "tests/streaming/snapshot_program.h"
#include "tests/streaming/streaming_fixture.h"

namespace {

using streamingtest::SnapshotProgram;
using streamingtest::StreamingTest;

constexpr LONGLONG kSecond = 10000000;

enum class Button { kInterruptReport, kRegisterPoll };

class SnapshotTest : public StreamingTest {
 protected:
  void SetUp() override {
    StreamingTest::SetUp();
    HostFiles::Reset();
  }
  void OpenCamera(LONG width = 640, LONG height = 480) {
    Open("HV7131R", width, height);
    program = std::make_unique<SnapshotProgram>(devicetest::Narrow(Device()->settingsPath));
  }
  // A press and release as the user makes it; the poll path sends no interrupt report.
  void Press(Button path) {
    camera->Usb().SetButtonReports(path == Button::kInterruptReport);
    camera->Usb().PressButton();
  }

  // The still by the name the driver published.
  std::optional<std::vector<uint8_t>> Still() { return program->Still(); }
  // The button seen only through the interrupt report: a system without the register poll
  // (below WDM 1.20), so that one press is one report.
  void WithoutRegisterPoll() { HostDeviceProperties::SetWdmVersion(1, 0x10); }

  // A press and release while no stream runs; the program sees "pressed".
  void PressWhileIdle() {
    WithoutRegisterPoll();
    OpenCamera();
    Press(Button::kInterruptReport);
    ASSERT_GE(program->WaitFor(1, kSecond), 0);
    camera->Usb().ReleaseButton();
  }

  std::unique_ptr<SnapshotProgram> program;
};

struct StillCase {
  Button path;
  LONG width, height;
  ULONG imageSizeSetting;  // "SnapShotImageSize"
  ULONG targetWidth, targetHeight;
};

class StillWhileStreaming : public SnapshotTest, public ::testing::WithParamInterface<StillCase> {};

// The still holds the header the program parses and exactly the frame the application got.
TEST_P(StillWhileStreaming, NextReadWritesTheStillAndTheStateRunsToWritten) {
  const StillCase c = GetParam();
  OpenCamera(c.width, c.height);
  Device()->settings.UserSettings[kUserSnapshotImageSize] = c.imageSizeSetting;
  ASSERT_EQ(rig->SetStreamState(KSSTATE_RUN), STATUS_SUCCESS);
  std::vector<uint8_t> picture;
  ASSERT_EQ(Read(&picture), STATUS_SUCCESS);
  EXPECT_EQ(program->WaitFor(2), 0) << "a running stream arms the handshake";
  EXPECT_FALSE(Still());

  Press(c.path);
  std::optional<std::vector<uint8_t>> still;
  for (int i = 0; i < 10 && !still; ++i) {
    ASSERT_EQ(Read(&picture), STATUS_SUCCESS);
    still = Still();
  }
  camera->Usb().ReleaseButton();
  ASSERT_TRUE(still) << "no still after ten reads";
  // "img2-%03d.raw" with the instance number, on drive C.
  EXPECT_TRUE(std::regex_match(program->StillPath(), std::regex(R"(\\DosDevices\\C:\\img2-\d{3}\.raw)")))
      << program->StillPath();

  const ULONG size = format.header.bmiHeader.biSizeImage;
  ASSERT_EQ(still->size(), 24u + size);
  uint8_t header[24] = {};
  auto put = [&](int at, ULONG v, int bytes) {
    for (int b = 0; b < bytes; ++b) header[at + b] = uint8_t(v >> (8 * b));
  };
  put(0, 24, 2);
  put(2, 0, 1);  // RGB24
  put(4, ULONG(c.width), 4);
  put(8, ULONG(c.height), 4);
  put(12, size, 4);
  put(16, c.targetWidth, 4);
  put(20, c.targetHeight, 4);
  EXPECT_EQ(std::vector<uint8_t>(still->begin(), still->begin() + 24), std::vector<uint8_t>(header, header + 24));
  EXPECT_TRUE(std::equal(picture.begin(), picture.end(), still->begin() + 24)) << "the still is the delivered frame";

  EXPECT_GE(program->WaitFor(3, kSecond), 0);
  EXPECT_TRUE(program->Holds(3, 2 * kSecond)) << "written stays until the program answers";
  // The program takes the still and goes back to idle; the running stream re-arms.
  program->Write(0);
  EXPECT_GE(program->WaitFor(2, kSecond), 0);
  // One press, one still.
  HostFiles::DeleteFile(program->StillPath());
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Read(&picture), STATUS_SUCCESS);
  EXPECT_FALSE(Still());
}

INSTANTIATE_TEST_SUITE_P(
    Stills, StillWhileStreaming,
    ::testing::Values(StillCase{Button::kInterruptReport, 640, 480, 2, 1024, 768},
                      StillCase{Button::kRegisterPoll, 640, 480, 2, 1024, 768},
                      StillCase{Button::kInterruptReport, 640, 480, 0, 640, 480},
                      StillCase{Button::kRegisterPoll, 640, 480, 9, 3200, 2400},
                      StillCase{Button::kInterruptReport, 640, 480, 7, 2304, 1728},
                      StillCase{Button::kInterruptReport, 320, 240, 5, 320, 240},
                      StillCase{Button::kRegisterPoll, 352, 288, 8, 352, 288}));

// A still file that cannot be written. The driver opens it for writing and shares writing only,
// so a program still reading the previous still keeps it from opening; a full volume lets the
// open succeed and a write fail. Either way the read delivers its frame, the request is consumed
// and the program is not told of a still (the state stays armed); the next press writes one.
enum class StillBlock { kReaderSharingRead, kReaderSharingAll, kDirectory, kVolumeFull, kRoomForTheHeaderOnly };

class StillNotWritten : public SnapshotTest, public ::testing::WithParamInterface<StillBlock> {
 protected:
  void TearDown() override {
    HostFiles::ClearFaults();
    SnapshotTest::TearDown();
  }
};

TEST_P(StillNotWritten, ReadDeliversTheTriggerIsConsumedAndTheStateStaysArmed) {
  const StillBlock block = GetParam();
  WithoutRegisterPoll();
  OpenCamera(320, 240);
  ASSERT_EQ(rig->SetStreamState(KSSTATE_RUN), STATUS_SUCCESS);
  std::vector<uint8_t> picture;
  ASSERT_EQ(Read(&picture), STATUS_SUCCESS);
  ASSERT_GE(program->WaitFor(2, kSecond), 0);
  const std::string path = program->StillPath();
  const std::vector<uint8_t> previous(100, 0x5A);
  uint64_t hold = 0;
  switch (block) {
    case StillBlock::kReaderSharingRead:
    case StillBlock::kReaderSharingAll:
      HostFiles::SetFile(path, previous);
      ASSERT_EQ(HostFiles::Hold(path, GENERIC_READ,
                                block == StillBlock::kReaderSharingRead ? FILE_SHARE_READ
                                                                        : FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &hold),
                STATUS_SUCCESS);
      break;
    case StillBlock::kDirectory:
      ASSERT_TRUE(HostFiles::MakeDirectory(path));
      break;
    case StillBlock::kVolumeFull:
      HostFiles::SetVolumeSize(0);
      break;
    case StillBlock::kRoomForTheHeaderOnly:
      HostFiles::SetVolumeSize(24);
      break;
  }

  Press(Button::kInterruptReport);
  ASSERT_TRUE(host::kernel::WaitUntil([&] { return Device()->stillTrigger == 1; }, kSecond));
  camera->Usb().ReleaseButton();
  ASSERT_EQ(Read(&picture), STATUS_SUCCESS);
  EXPECT_EQ(picture.size(), format.header.bmiHeader.biSizeImage) << "the frame is delivered";
  EXPECT_EQ(Device()->stillTrigger, 0) << "the request is consumed";
  EXPECT_TRUE(program->Holds(2, kSecond)) << "no still is reported";
  const std::optional<std::vector<uint8_t>> still = Still();
  switch (block) {
    case StillBlock::kReaderSharingRead:
    case StillBlock::kReaderSharingAll:
      EXPECT_EQ(still, previous) << "the still being read is left whole";
      HostFiles::Release(hold);
      break;
    case StillBlock::kDirectory:
      EXPECT_FALSE(still);
      HostFiles::Reset();
      break;
    case StillBlock::kVolumeFull:
    case StillBlock::kRoomForTheHeaderOnly:
      ASSERT_TRUE(still);
      EXPECT_LT(still->size(), 24u + picture.size());
      HostFiles::ClearFaults();
      break;
  }

  // Once the file can be written, the next press writes the still and reports it.
  Press(Button::kInterruptReport);
  ASSERT_TRUE(host::kernel::WaitUntil([&] { return Device()->stillTrigger == 1; }, kSecond));
  camera->Usb().ReleaseButton();
  ASSERT_EQ(Read(&picture), STATUS_SUCCESS);
  EXPECT_GE(program->WaitFor(3, kSecond), 0);
  ASSERT_TRUE(Still());
  EXPECT_EQ(Still()->size(), 24u + picture.size());
}

INSTANTIATE_TEST_SUITE_P(Blocks, StillNotWritten,
                         ::testing::Values(StillBlock::kReaderSharingRead, StillBlock::kReaderSharingAll,
                                           StillBlock::kDirectory, StillBlock::kVolumeFull,
                                           StillBlock::kRoomForTheHeaderOnly));

// While the still stays reported (3) and the program has not answered, the driver polls the
// value every 50 ms; a 30 fps stream goes on meanwhile without losing a frame: every read gets
// the next frame the camera completed.
TEST_F(SnapshotTest, WrittenStateLosesNoFrameOfA30FpsStream) {
  WithoutRegisterPoll();
  Open("OM6802", 160, 120);
  program = std::make_unique<SnapshotProgram>(devicetest::Narrow(Device()->settingsPath));
  ASSERT_EQ(format.header.AvgTimePerFrame, 333333);
  ASSERT_EQ(rig->SetStreamState(KSSTATE_RUN), STATUS_SUCCESS);
  std::vector<uint8_t> picture;
  ASSERT_EQ(Read(&picture), STATUS_SUCCESS);
  ASSERT_GE(program->WaitFor(2, kSecond), 0);
  Press(Button::kInterruptReport);
  ASSERT_TRUE(host::kernel::WaitUntil([&] { return Device()->stillTrigger == 1; }, kSecond));
  camera->Usb().ReleaseButton();
  ASSERT_EQ(Read(&picture), STATUS_SUCCESS);
  ASSERT_GE(program->WaitFor(3, kSecond), 0);

  constexpr int kReads = 30;  // one second of stream
  int failed = 0;
  const LONGLONG drops = lastInfo.DropCount;
  const LONGLONG number = lastInfo.PictureNumber;
  for (int i = 0; i < kReads; ++i) failed += Read(&picture) != STATUS_SUCCESS || picture.empty();
  EXPECT_EQ(failed, 0) << "reads without a frame while the still stays reported";
  // Picture after picture, none skipped.
  EXPECT_EQ(lastInfo.PictureNumber - number, kReads);
  EXPECT_EQ(lastInfo.DropCount, drops);
  EXPECT_EQ(program->State(), 3u) << "the program never answered";
}

// The driver gives the program 100 polling rounds, of 50 ms after a press and of 100 ms while
// the program waits for a stream, before it writes idle. The program reads the value every
// 10 ms, so it sees each change up to that much late.
constexpr LONGLONG kPollingRounds = 100;
constexpr LONGLONG kProgramReadEvery = kSecond / 100;

TEST_F(SnapshotTest, PressWithoutStreamReportsPressedThenIdleAfterFiveSeconds) {
  PressWhileIdle();
  const LONGLONG back = program->WaitFor(0);
  const LONGLONG rounds = kPollingRounds * (kSecond / 20);
  EXPECT_GE(back, rounds - kProgramReadEvery);
  EXPECT_LE(back, rounds + kProgramReadEvery);
  EXPECT_FALSE(Still());
}

TEST_F(SnapshotTest, PressWithoutStreamArmsWhenAStreamStarts) {
  PressWhileIdle();
  EXPECT_TRUE(program->Holds(1, 2 * kSecond));
  ASSERT_EQ(rig->SetStreamState(KSSTATE_RUN), STATUS_SUCCESS);
  EXPECT_GE(program->WaitFor(2, kSecond / 2), 0);
  EXPECT_TRUE(program->Holds(2, 6 * kSecond)) << "armed stays while the stream runs";
  // The press was answered by arming: no still without another press.
  std::vector<uint8_t> picture;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Read(&picture), STATUS_SUCCESS);
  EXPECT_FALSE(Still());
}

// A control change while no stream runs waits for the next stream's first frame; the button
// is answered meanwhile.
TEST_F(SnapshotTest, PendingControlChangeWithoutStreamDoesNotHoldTheButton) {
  WithoutRegisterPoll();
  OpenCamera();
  Device()->settings.UserSettings[kUserBrightness] += 1;
  Device()->ApplySettings(true, true);
  Press(Button::kInterruptReport);
  EXPECT_GE(program->WaitFor(1, kSecond), 0);
  camera->Usb().ReleaseButton();
}

// Without a stream, power-saving mode 2 wakes the device thread only by its time-out, and a
// time-out pass does not run the handshake: a press that the register poll sees must wake the
// thread itself, or it is never answered.
TEST_F(SnapshotTest, PressSeenByThePollWhileIdleInPowerSavingModeTwoIsReported) {
  Plug("HV7131R", 4);
  HostRegistry::SetDword(std::string(devicetest::kClassKey) + "\\DefaultSettings\\HV7131R", "PowerSavingMode", 2);
  OpenPlugged(640, 480, true);
  program = std::make_unique<SnapshotProgram>(devicetest::Narrow(Device()->settingsPath));
  Press(Button::kRegisterPoll);
  EXPECT_GE(program->WaitFor(1, kSecond), 0);
  camera->Usb().ReleaseButton();
}

// The program answers a press by writing 5: wait for a stream.
TEST_F(SnapshotTest, ProgramWaitingForAStreamFallsBackToIdleAfterTenSeconds) {
  PressWhileIdle();
  program->Write(5);
  const LONGLONG back = program->WaitFor(0);
  // The press round under way ends, and the round that reads 5 sleeps its 50 ms too.
  const LONGLONG rounds = kPollingRounds * (kSecond / 10);
  EXPECT_GE(back, rounds + kSecond / 20 - kProgramReadEvery);
  EXPECT_LE(back, rounds + kSecond / 10 + kProgramReadEvery);
}

TEST_F(SnapshotTest, ProgramWaitingForAStreamIsArmedWhenOneStarts) {
  PressWhileIdle();
  program->Write(5);
  EXPECT_TRUE(program->Holds(5, 3 * kSecond));
  ASSERT_EQ(rig->SetStreamState(KSSTATE_RUN), STATUS_SUCCESS);
  EXPECT_GE(program->WaitFor(2, kSecond / 2), 0);
  // Armed: a press now gives a still.
  Press(Button::kInterruptReport);
  std::vector<uint8_t> picture;
  for (int i = 0; i < 10 && !Still(); ++i) ASSERT_EQ(Read(&picture), STATUS_SUCCESS);
  camera->Usb().ReleaseButton();
  EXPECT_TRUE(Still());
  EXPECT_GE(program->WaitFor(3, kSecond), 0);
}

}  // namespace
