// Time stamps, picture numbers and drop counts on the virtual clock. Every read is checked
// against a model of the rules: the first read of a stream is picture 0 at the stream start
// time; later pictures are numbered by the time elapsed since the start in frame intervals, at
// least one more than the previous picture; the drop count grows by the pictures skipped, the
// dropped-frame count by those beyond an allowance; and
// delivery is never more than 16.6667 ms ahead of the picture's due time.
#include "tests/streaming/streaming_fixture.h"

namespace {

using streamingtest::StreamingTest;

constexpr LONGLONG kSecond = 10000000;
constexpr LONGLONG kAheadLimit = 166667;
const HANDLE kClock = reinterpret_cast<HANDLE>(0xC10C);
constexpr LONGLONG kClockOffset = 77 * kSecond;

struct Delivered {
  NTSTATUS status;
  KSSTREAM_HEADER header;
  KS_FRAME_INFO info;
};

class TimingTest : public StreamingTest, public ::testing::WithParamInterface<bool /* master clock */> {
 protected:
  void OpenAndRun() {
    Open("HV7131R", 640, 480);
    interval = format.header.AvgTimePerFrame;
    ASSERT_GT(interval, 0);
    if (GetParam()) {
      host::streamclass::SetMasterClockOffset(kClock, kClockOffset);
      host::streamclass::Srb srb(rig->StreamDevice(), SRB_OPEN_MASTER_CLOCK);
      srb->StreamObject = rig->StreamDevice().Stream();
      srb->CommandData.MasterClockHandle = kClock;
      ASSERT_EQ(rig->Send(srb), STATUS_SUCCESS);
    }
    ASSERT_EQ(rig->SetStreamState(KSSTATE_RUN), STATUS_SUCCESS);
  }
  // The clock the stamps should follow: the master clock, else the system time.
  LONGLONG Clock() {
    if (GetParam()) return host::kernel::Now() + kClockOffset;
    LARGE_INTEGER t;
    KeQuerySystemTime(&t);
    return t.QuadPart;
  }
  // One read, checked against the model; the reads so far are kept.
  void ReadAndCheck() {
    std::vector<uint8_t> picture;
    Delivered d{};
    const LONGLONG before = Clock();
    d.status = Read(&picture, &d.header);
    const LONGLONG after = Clock();
    d.info = lastInfo;
    ASSERT_EQ(d.status, STATUS_SUCCESS);
    const KSSTREAM_HEADER& h = d.header;
    const LONGLONG t = h.PresentationTime.Time;
    EXPECT_EQ(h.PresentationTime.Numerator, 1);
    EXPECT_EQ(h.PresentationTime.Denominator, 1);
    EXPECT_TRUE(h.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT);
    if (GetParam()) {
      EXPECT_TRUE(h.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_TIMEVALID);
      EXPECT_TRUE(h.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DURATIONVALID);
      EXPECT_EQ(h.Duration, interval);
    } else {
      EXPECT_FALSE(h.OptionsFlags & (KSSTREAM_HEADER_OPTIONSF_TIMEVALID | KSSTREAM_HEADER_OPTIONSF_DURATIONVALID));
      EXPECT_EQ(h.Duration, 0);
    }
    if (reads.empty()) {
      EXPECT_EQ(d.info.PictureNumber, 0);
      EXPECT_EQ(d.info.DropCount, 0);
      EXPECT_GE(t, before);
      EXPECT_LE(t, after);
      start = t;
      dropped = 0;
    } else {
      const KS_FRAME_INFO& prev = reads.back().info;
      // The dropped-frame count allows two pictures a second (the format is 640 wide) before
      // the previous picture, and never falls.
      dropped = std::max(dropped, d.info.DropCount - prev.PictureNumber * interval * 2 / kSecond);
      // A paced picture is stamped with its due time, which is later than the clock was.
      EXPECT_GE(t, before - 1);
      EXPECT_LE(t, std::max(after, start + d.info.PictureNumber * interval));
      EXPECT_EQ(d.info.PictureNumber, std::max(prev.PictureNumber + 1, (t - start) / interval)) << "at " << reads.size();
      EXPECT_EQ(d.info.DropCount, prev.DropCount + d.info.PictureNumber - prev.PictureNumber - 1);
      EXPECT_GE(t, start + d.info.PictureNumber * interval - kAheadLimit) << "delivered ahead of time";
      EXPECT_GE(t, reads.back().header.PresentationTime.Time);
    }
    EXPECT_EQ(Worker()->droppedFrames, dropped) << "at " << reads.size();
    reads.push_back(d);
  }
  size_t SentFrames() { return camera->Video()->SentFrames().size(); }

  LONGLONG interval = 0, start = 0, dropped = 0;
  std::vector<Delivered> reads;
};

TEST_P(TimingTest, SteadyStreamCountsEveryPictureWithoutDrops) {
  OpenAndRun();
  for (int i = 0; i < 20; ++i) ASSERT_NO_FATAL_FAILURE(ReadAndCheck());
  // The camera keeps up with the reader, which reads as fast as it can: delivery is paced to
  // the frame interval, so no picture is dropped.
  EXPECT_EQ(reads.back().info.DropCount, 0);
  EXPECT_EQ(reads.back().info.PictureNumber, 19);
  for (const Delivered& d : reads) EXPECT_EQ(d.header.DataUsed, format.header.bmiHeader.biSizeImage);
}

TEST_P(TimingTest, FramesTheCameraSkippedCountAsDrops) {
  OpenAndRun();
  for (int i = 0; i < 5; ++i) ASSERT_NO_FATAL_FAILURE(ReadAndCheck());
  // The camera sends nothing for a while: the reads meanwhile deliver no new picture, once the
  // frames already sent are taken. The device holds two frame slots, so the first two reads of
  // the silence may still get frames that were on their way.
  camera->Video()->AllowFrames(static_cast<uint32_t>(SentFrames()));
  for (int i = 0; i < 4; ++i) ASSERT_NO_FATAL_FAILURE(ReadAndCheck());
  const LONGLONG gapStart = reads.back().header.PresentationTime.Time;
  host::kernel::AdvanceClock(kSecond);
  camera->Video()->AllowFrames(UINT32_MAX);
  camera->Usb().DataReady();
  for (int i = 0; i < 6; ++i) ASSERT_NO_FATAL_FAILURE(ReadAndCheck());

  // The pictures of the silent time are counted as dropped.
  const LONGLONG gap = reads[9].header.PresentationTime.Time - gapStart;
  EXPECT_GE(reads[9].info.PictureNumber - reads[8].info.PictureNumber, gap / interval - 1);
  EXPECT_GE(reads.back().info.DropCount, kSecond / interval - 2);
  // A read that got no frame is returned empty and marked, never passed off as a new picture.
  for (int i = 7; i < 9; ++i) {
    EXPECT_EQ(reads[i].header.DataUsed, 0u) << i;
    EXPECT_TRUE(reads[i].header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY) << i;
  }
  EXPECT_EQ(reads.back().header.DataUsed, format.header.bmiHeader.biSizeImage);
}

TEST_P(TimingTest, NewStreamStartsAtPictureZero) {
  OpenAndRun();
  for (int i = 0; i < 4; ++i) ASSERT_NO_FATAL_FAILURE(ReadAndCheck());
  ASSERT_EQ(rig->SetStreamState(KSSTATE_STOP), STATUS_SUCCESS);
  host::kernel::AdvanceClock(2 * kSecond);
  ASSERT_EQ(rig->SetStreamState(KSSTATE_RUN), STATUS_SUCCESS);
  reads.clear();
  for (int i = 0; i < 4; ++i) ASSERT_NO_FATAL_FAILURE(ReadAndCheck());
  EXPECT_EQ(reads.back().info.DropCount, 0);
}

INSTANTIATE_TEST_SUITE_P(Clocks, TimingTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "MasterClock" : "SystemTime"; });

}  // namespace
