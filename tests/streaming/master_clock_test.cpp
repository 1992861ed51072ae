// Time stamps and pacing under a master clock that does not keep pace with the system: one that
// stands still (a paused graph), drifts slower or faster, or is set back, also below zero. Each
// read is checked against the delivery model (stamp_model.h) fed with the clock time the driver
// was told; whatever the clock does, a stamp is never negative nor far ahead of the pictures,
// delivery is never held back longer than one frame interval and every read completes.
#include "tests/streaming/stamp_model.h"
#include "tests/streaming/streaming_fixture.h"

namespace {

using streamingtest::StampModel;
using streamingtest::StreamingTest;

constexpr LONGLONG kSecond = 10000000;
const HANDLE kClock = reinterpret_cast<HANDLE>(0xC10D);
constexpr LONGLONG kClockStart = 77 * kSecond;

// What the clock does after the first reads at pace: a new rate, then a jump.
struct ClockCase {
  const char* name;
  int readsAtPace;
  LONGLONG numerator, denominator;
  LONGLONG jump;
  int readsAfter;
};

void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

class MasterClockTest : public StreamingTest, public ::testing::WithParamInterface<ClockCase> {
 protected:
  void OpenAndRun() {
    Open("HV7131R", 320, 240);
    model = StampModel(format.header.AvgTimePerFrame);
    ASSERT_GT(model.interval, 0);
    host::streamclass::SetMasterClockOffset(kClock, kClockStart - host::kernel::Now());
    host::streamclass::Srb srb(rig->StreamDevice(), SRB_OPEN_MASTER_CLOCK);
    srb->StreamObject = rig->StreamDevice().Stream();
    srb->CommandData.MasterClockHandle = kClock;
    ASSERT_EQ(rig->Send(srb), STATUS_SUCCESS);
    ASSERT_EQ(rig->SetStreamState(KSSTATE_RUN), STATUS_SUCCESS);
  }

  // One read of one picture, checked against the model.
  void ReadAndCheck() {
    const size_t readingsBefore = host::streamclass::MasterClockReadings(kClock).size();
    host::streamclass::Srb srb(rig->StreamDevice(), SRB_READ_DATA);
    srb->StreamObject = rig->StreamDevice().Stream();
    srb.SetReadBuffers(1, format.header.bmiHeader.biSizeImage);
    const LONGLONG sent = host::kernel::Now();
    ASSERT_EQ(rig->Send(srb), STATUS_SUCCESS);
    LONGLONG completed = -1;
    for (const auto& c : host::streamclass::CompletionLog())
      if (c.srb == srb.get()) completed = c.time;
    // The worker never stalls: a read takes the camera's next frame and at most one interval.
    EXPECT_LE(completed - sent, kSecond) << "read " << count;

    const auto readings = host::streamclass::MasterClockReadings(kClock);
    ASSERT_EQ(readings.size(), readingsBefore + 1) << "the clock is read once per picture";
    const host::streamclass::ClockReading& r = readings.back();
    const StampModel::Picture want = model.Next(r.streamTime);
    const KSSTREAM_HEADER& h = *srb.Header(0);
    const KS_FRAME_INFO& info = *srb.FrameInfo(0);
    EXPECT_EQ(info.PictureNumber, want.number) << "read " << count;
    EXPECT_EQ(info.DropCount, want.dropCount) << "read " << count;
    EXPECT_EQ(h.PresentationTime.Time, want.stamp) << "read " << count << " at clock " << r.streamTime;
    EXPECT_TRUE(h.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_TIMEVALID);
    EXPECT_EQ(h.Duration, model.interval);
    // Never negative, never past the later of the clock and the picture's due time.
    EXPECT_GE(h.PresentationTime.Time, 0) << "read " << count;
    EXPECT_LE(h.PresentationTime.Time, std::max(r.streamTime, model.start + info.PictureNumber * model.interval));
    // Held back for the model's time (whole milliseconds), never beyond one frame interval.
    const LONGLONG held = completed - r.virtualTime;
    EXPECT_LE(held, model.interval) << "read " << count;
    EXPECT_LE(held, want.sleep) << "read " << count;
    EXPECT_GT(held, want.sleep - 10000) << "read " << count;
    if (count > 0) EXPECT_GT(info.PictureNumber, lastNumber);
    lastNumber = info.PictureNumber;
    ++count;
  }

  StampModel model{1};
  int count = 0;
  LONGLONG lastNumber = 0;
};

TEST_P(MasterClockTest, StampsAndPacingFollowTheDeliveryRules) {
  const ClockCase& c = GetParam();
  OpenAndRun();
  for (int i = 0; i < c.readsAtPace; ++i) ASSERT_NO_FATAL_FAILURE(ReadAndCheck());
  host::streamclass::SetMasterClockRate(kClock, c.numerator, c.denominator);
  host::streamclass::JumpMasterClock(kClock, c.jump);
  for (int i = 0; i < c.readsAfter; ++i) ASSERT_NO_FATAL_FAILURE(ReadAndCheck());
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, MasterClockTest,
    ::testing::Values(ClockCase{"Paused", 3, 0, 1, 0, 40},                   //
                      ClockCase{"PausedFromTheStart", 0, 0, 1, 0, 12},       //
                      ClockCase{"HalfPace", 2, 1, 2, 0, 16},                 //
                      ClockCase{"DoublePace", 2, 2, 1, 0, 12},               //
                      ClockCase{"BackOneSecond", 6, 1, 1, -kSecond, 10},     //
                      ClockCase{"BackTwoFrames", 6, 1, 1, -666666, 10},      //
                      ClockCase{"BackBelowZero", 4, 1, 1, -80 * kSecond, 10},  //
                      ClockCase{"BackBelowZeroAndPaused", 4, 0, 1, -80 * kSecond, 10}),
    [](const ::testing::TestParamInfo<ClockCase>& p) { return std::string(p.param.name); });

}  // namespace
