// Reads that carry several stream headers, as an application's stream class may send them: each
// header is followed by its frame info and may be larger than the two (its Size says how far
// the next header lies). Every header is found by the Size of the one before, filled with a
// picture of the scene and stamped by the delivery model (stamp_model.h); a header too small
// for the image goes back empty and marked; nothing is written past a frame info.
#include "tests/streaming/stamp_model.h"
#include "tests/streaming/streaming_fixture.h"

namespace {

using host::streamclass::Srb;
using streamingtest::StampModel;
using streamingtest::StreamingTest;

constexpr LONGLONG kSecond = 10000000;
const HANDLE kClock = reinterpret_cast<HANDLE>(0xC10E);
constexpr ULONG kExact = sizeof(KSSTREAM_HEADER) + sizeof(KS_FRAME_INFO);

struct HeaderCase {
  const char* name;
  std::vector<ULONG> sizes;  // Size of each header
  int tooSmall;              // the header whose buffer cannot hold the image, or -1
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class ReadHeaders : public StreamingTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(ReadHeaders, AreWalkedByTheirSizeAndEachFilledAndStamped) {
  const HeaderCase& c = GetParam();
  Open("HV7131R", 320, 240);
  const ULONG image = format.header.bmiHeader.biSizeImage;
  StampModel model(format.header.AvgTimePerFrame);
  host::streamclass::SetMasterClockOffset(kClock, 41 * kSecond);
  {
    Srb open(rig->StreamDevice(), SRB_OPEN_MASTER_CLOCK);
    open->StreamObject = rig->StreamDevice().Stream();
    open->CommandData.MasterClockHandle = kClock;
    ASSERT_EQ(rig->Send(open), STATUS_SUCCESS);
  }
  ASSERT_EQ(rig->SetStreamState(KSSTATE_RUN), STATUS_SUCCESS);

  const ULONG count = static_cast<ULONG>(c.sizes.size());
  for (int round = 0; round < 2; ++round) {
    Srb srb(rig->StreamDevice(), SRB_READ_DATA);
    srb->StreamObject = rig->StreamDevice().Stream();
    srb.SetReadBuffers(count, image, c.sizes);
    if (c.tooSmall >= 0) srb.Header(c.tooSmall)->FrameExtent = image - 1;
    const size_t readingsBefore = host::streamclass::MasterClockReadings(kClock).size();
    ASSERT_EQ(rig->Send(srb), STATUS_SUCCESS);
    const auto readings = host::streamclass::MasterClockReadings(kClock);
    const ULONG filled = count - (c.tooSmall >= 0 ? 1 : 0);
    ASSERT_EQ(readings.size(), readingsBefore + filled) << "the clock is read once per filled header";
    EXPECT_EQ(srb->ActualBytesTransferred, filled * image);

    size_t reading = readingsBefore;
    for (ULONG i = 0; i < count; ++i) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", header " << i);
      const KSSTREAM_HEADER& h = *srb.Header(i);
      const KS_FRAME_INFO& info = *srb.FrameInfo(i);
      EXPECT_EQ(h.Size, c.sizes[i]);
      EXPECT_EQ(info.ExtendedHeaderSize, sizeof(KS_FRAME_INFO));
      // The bytes between the frame info and the next header are the application's.
      const auto* tail = reinterpret_cast<const uint8_t*>(&h) + kExact;
      EXPECT_EQ(std::count(tail, tail + (c.sizes[i] - kExact), Srb::kHeaderTailFill), c.sizes[i] - kExact);
      const auto* data = static_cast<const uint8_t*>(h.Data);
      if (static_cast<int>(i) == c.tooSmall) {
        EXPECT_EQ(h.DataUsed, 0u);
        EXPECT_EQ(h.OptionsFlags, KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY);
        EXPECT_EQ(info.PictureNumber, model.last.number);
        EXPECT_EQ(info.DropCount, model.last.dropCount);
        EXPECT_EQ(std::count(data, data + h.FrameExtent, Srb::kReadBufferFill), h.FrameExtent);
        continue;
      }
      const StampModel::Picture want = model.Next(readings[reading++].streamTime);
      EXPECT_EQ(h.DataUsed, image);
      EXPECT_EQ(h.OptionsFlags, KSSTREAM_HEADER_OPTIONSF_TIMEVALID | KSSTREAM_HEADER_OPTIONSF_DURATIONVALID |
                                    KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT);
      EXPECT_EQ(h.Duration, format.header.AvgTimePerFrame);
      EXPECT_EQ(h.PresentationTime.Time, want.stamp);
      EXPECT_EQ(info.PictureNumber, want.number);
      EXPECT_EQ(info.DropCount, want.dropCount);
      // Each buffer is written; once the camera has settled, with the scene (its first frames
      // of a stream differ from those it keeps for the comparison).
      EXPECT_LT(std::count(data, data + image, Srb::kReadBufferFill), image / 16);
      if (round > 0) EXPECT_GT(BestPsnr(std::vector<uint8_t>(data, data + image)), 20.0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ReadHeaders,
    ::testing::Values(HeaderCase{"ExactPair", {kExact, kExact}, -1},
                      HeaderCase{"LargerByEight", {kExact + 8, kExact + 8, kExact + 8}, -1},
                      HeaderCase{"MixedSizes", {kExact + 64, kExact, kExact + 16}, -1},
                      HeaderCase{"LargeFirstHeaderTooSmall", {kExact + 40, kExact + 8, kExact}, 0},
                      HeaderCase{"TooSmallBetweenLargerOnes", {kExact + 24, kExact + 56, kExact + 8}, 1}),
    [](const ::testing::TestParamInfo<HeaderCase>& p) { return std::string(p.param.name); });

}  // namespace
