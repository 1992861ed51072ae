// The format records, the advertised list and format matching for open and data intersection.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/stream_formats.h"
#include "tests/device/open_format.h"

namespace {

using devicetest::OpenFormat;
using devicetest::OpenFormatFor;

// The kernel-streaming GUIDs of the records: the video major format, the video-info specifier
// and the RGB24 and I420 subtypes.
const GUID kVideo = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
const GUID kVideoInfo = {0x05589f80, 0xc356, 0x11ce, {0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a}};
const GUID kRgb24 = {0xe436eb7d, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
const GUID kI420 = {0x30323449, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

struct Size {
  LONG width, height;
};

// Reads the width and height of every entry of the list last built, in list order.
std::vector<Size> Advertised() {
  std::vector<Size> sizes;
  for (ULONG i = 0; i < StreamFormatCount(); ++i) {
    const auto* range = reinterpret_cast<const KS_DATARANGE_VIDEO*>(StreamFormatArray()[i]);
    sizes.push_back({range->VideoInfoHeader.bmiHeader.biWidth, range->VideoInfoHeader.bmiHeader.biHeight});
  }
  return sizes;
}

bool operator==(const Size& a, const Size& b) { return a.width == b.width && a.height == b.height; }

const KS_DATARANGE_VIDEO& Entry(ULONG i) {
  return *reinterpret_cast<const KS_DATARANGE_VIDEO*>(StreamFormatArray()[i]);
}

class FormatTest : public ::testing::Test {
 protected:
  // In the BuildFormatArray value, the low bits choose the default record and bit 8 + n enables
  // record n. So 0x1FE03 means default 3 and bits 9 to 16 set.
  void SetUp() override { BuildFormatArray(0x1FE03); }  // default 320 x 240, records 1 to 8 enabled
};

TEST(FormatRecords, MatchTheirSizesAndSubtypes) {
  // 24 records: 0 to 12 RGB24, 13 to 23 I420.
  for (ULONG i = 0; i < 24; ++i) {
    const KS_DATARANGE_VIDEO* r = FormatRecord(i);
    ASSERT_NE(r, nullptr);
    const KS_BITMAPINFOHEADER& bmi = r->VideoInfoHeader.bmiHeader;
    const bool rgb = i <= 12;
    EXPECT_EQ(r->DataRange.FormatSize, 296u);
    EXPECT_TRUE(IsEqualGUID(r->DataRange.SubFormat, rgb ? kRgb24 : kI420)) << i;
    EXPECT_TRUE(IsEqualGUID(r->DataRange.MajorFormat, kVideo));
    EXPECT_TRUE(IsEqualGUID(r->DataRange.Specifier, kVideoInfo));
    EXPECT_EQ(bmi.biBitCount, rgb ? 24 : 12);
    EXPECT_EQ(bmi.biSize, 40u);
    // The image size is width * height * bits / 8; for record 3 that is 320 * 240 * 24 / 8 =
    // 230400 bytes, and SampleSize must equal it.
    EXPECT_EQ(bmi.biSizeImage, static_cast<ULONG>(bmi.biWidth) * bmi.biHeight * bmi.biBitCount / 8) << i;
    EXPECT_EQ(r->DataRange.SampleSize, bmi.biSizeImage);
    EXPECT_EQ(r->ConfigCaps.InputSize.cx, bmi.biWidth);
    EXPECT_EQ(r->ConfigCaps.MaxOutputSize.cy, bmi.biHeight);
  }
  // Index 24 is past the last record and yields null.
  EXPECT_EQ(FormatRecord(24), nullptr);
  // Record 7 is spot-checked here; the next test checks every record's flags.
  EXPECT_EQ(FormatRecord(7)->StreamDescriptionFlags, static_cast<DWORD>(KS_VIDEOSTREAM_CAPTURE));
}

// The times (100 ns) and rates of each record, as the format table gives them.
struct RecordTimes {
  LONGLONG avgTimePerFrame, minFrameInterval, maxFrameInterval;
  LONG minBitsPerSecond, maxBitsPerSecond;
  DWORD bitRate;
  bool capture;  // StreamDescriptionFlags KS_VIDEOSTREAM_CAPTURE
};

TEST(FormatRecords, CarryTheirFrameIntervalsAndBitRates) {
  // The bit rates follow from the frame size and the interval. Record 3 carries 1843200 bits a
  // frame, so the 666666 maximum interval (15 a second) gives 27648000 and the 333333 minimum
  // gives 55296000. Only records 7, 9, 11 and 12 are capture records.
  const RecordTimes rows[24] = {
      {333333, 333333, 666666, 2280960, 4561920, 570240, false},
      {333333, 333333, 666666, 6912000, 13824000, 1728000, false},
      {333333, 333333, 666666, 9123840, 18247680, 2280960, false},
      {333333, 333333, 666666, 27648000, 55296000, 6912000, false},
      {333333, 333333, 666666, 36495360, 72990720, 9123840, false},
      {666666, 333333, 666666, 110592000, 221184000, 27648000, false},
      {1250000, 1250000, 3333333, 34560000, 92160000, 11520000, false},
      {1000000, 1000000, 3333333, 56623104, 188743680, 188743680, true},
      {1250000, 1250000, 3333333, 88473600, 235929600, 29491200, false},
      {1250000, 1250000, 3333333, 94371840, 251658240, 251658240, true},
      {1250000, 1250000, 3333333, 138240000, 368640000, 46080000, false},
      {1250000, 1250000, 3333333, 226492416, 603979776, 603979776, true},
      {1250000, 1250000, 3333333, 286654464, 764411904, 764411904, true},
      {333333, 333333, 666666, 1140480, 2280960, 2280960, false},
      {333333, 333333, 666666, 3456000, 6912000, 6912000, false},
      {333333, 333333, 666666, 4561920, 9123840, 9123840, false},
      {333333, 333333, 666666, 13824000, 27648000, 27648000, false},
      {333333, 333333, 666666, 18247680, 36495360, 36495360, false},
      {666666, 333333, 666666, 55296000, 110592000, 110592000, false},
      {1250000, 1250000, 3333333, 17280000, 46080000, 46080000, false},
      {1000000, 1000000, 3333333, 44236800, 147456000, 147456000, false},
      {1250000, 1250000, 3333333, 69120000, 184320000, 184320000, false},
      {1250000, 1250000, 3333333, 113246208, 301989888, 301989888, false},
      {1250000, 1250000, 3333333, 143327232, 382205952, 382205952, false},
  };
  for (ULONG i = 0; i < 24; ++i) {
    const KS_DATARANGE_VIDEO& r = *FormatRecord(i);
    const RecordTimes& t = rows[i];
    EXPECT_EQ(r.VideoInfoHeader.AvgTimePerFrame, t.avgTimePerFrame) << i;
    EXPECT_EQ(r.ConfigCaps.MinFrameInterval, t.minFrameInterval) << i;
    EXPECT_EQ(r.ConfigCaps.MaxFrameInterval, t.maxFrameInterval) << i;
    EXPECT_EQ(r.ConfigCaps.MinBitsPerSecond, t.minBitsPerSecond) << i;
    EXPECT_EQ(r.ConfigCaps.MaxBitsPerSecond, t.maxBitsPerSecond) << i;
    EXPECT_EQ(r.VideoInfoHeader.dwBitRate, t.bitRate) << i;
    EXPECT_EQ(r.StreamDescriptionFlags, t.capture ? static_cast<DWORD>(KS_VIDEOSTREAM_CAPTURE) : 0u) << i;
  }
}

struct ListCase {
  ULONG imageFormatControl;
  std::vector<Size> sizes;
};

// The RGB24 record sizes, record 0 to 12.
const Size kRecordSizes[] = {{88, 72},     {160, 120},   {176, 144},   {320, 240},   {352, 288},
                             {640, 480},   {800, 600},   {1024, 768},  {1280, 960},  {1280, 1024},
                             {1600, 1200}, {2048, 1536}, {2304, 1728}};

TEST(FormatList, FollowsImageFormatControl) {
  // The default record leads and the other enabled records follow in record order. 0x3E03 enables
  // records 1 to 5 with default 3. When the default is not enabled it still leads and the highest
  // enabled record drops: 0x1603 enables 1, 2 and 4, so 352 x 288 is dropped.
  const ListCase cases[] = {
      {0x3E03, {{320, 240}, {160, 120}, {176, 144}, {352, 288}, {640, 480}}},
      // The default is not enabled: the highest other enabled record falls off.
      {0x1603, {{320, 240}, {160, 120}, {176, 144}}},
      {0x0C05, {{640, 480}, {176, 144}}},
      {0x1000C, {{2304, 1728}}},
      // Default record 1, not enabled, takes the place of the one enabled record; default
      // record 0 (88 x 72) is never offered, so the enabled record stands alone.
      {0x0401, {{160, 120}}},
      {0x0400, {{176, 144}}},
      // Every offered record with the default 0: all twelve, 88 x 72 not among them.
      {0x1FFE00,
       {{160, 120}, {176, 144}, {320, 240}, {352, 288}, {640, 480}, {800, 600}, {1024, 768}, {1280, 960},
        {1280, 1024}, {1600, 1200}, {2048, 1536}, {2304, 1728}}},
      {0x0000, {}},  // nothing enabled
  };
  for (const ListCase& c : cases) {
    BuildFormatArray(c.imageFormatControl);
    EXPECT_EQ(Advertised(), c.sizes) << std::hex << c.imageFormatControl;
    // Only RGB24 records are ever advertised, whatever the value.
    for (ULONG i = 0; i < StreamFormatCount(); ++i)
      EXPECT_TRUE(IsEqualGUID(Entry(i).DataRange.SubFormat, kRgb24));
  }
}

// Each enable bit on its own, with its record as the default, offers that one size; bit 8
// (88 x 72) is also the default's top bit, so it offers nothing.
TEST(FormatList, EachEnableBitOffersItsRecord) {
  for (ULONG n = 0; n <= 12; ++n) {
    // For n = 3 the value is 0x803. For n = 0 it is 0x100, and since bit 8 also counts in the
    // default, the default reads above 12 and nothing is offered.
    BuildFormatArray((1u << (8 + n)) | n);
    const std::vector<Size> expected = n == 0 ? std::vector<Size>{} : std::vector<Size>{kRecordSizes[n]};
    EXPECT_EQ(Advertised(), expected) << n;
  }
}

// Every offered record enabled: each valid default comes first, the rest follow in record order.
TEST(FormatList, EveryRecordWithEachDefault) {
  for (ULONG d = 1; d <= 12; ++d) {
    // 0x1FFE00 sets bits 9 to 20, which enables records 1 to 12.
    BuildFormatArray(0x1FFE00 | d);
    std::vector<Size> expected = {kRecordSizes[d]};
    for (ULONG n = 1; n <= 12; ++n)
      if (n != d) expected.push_back(kRecordSizes[n]);
    EXPECT_EQ(Advertised(), expected) << d;
  }
}

// A default above 12 names no record: nothing is offered, whatever an earlier value built.
TEST(FormatList, InvalidDefaultOffersNothing) {
  // 0x3E0D has default 13; the other four values have bit 8 set, so their default also lies above
  // 12.
  for (ULONG value : {0x3E0Du, 0x0103u, 0x1FFFFFu, 0x1FFF05u, 0xFFFFFFFFu}) {
    // The list is first rebuilt with five entries each time, so an empty result shows the old list
    // was discarded and not kept.
    BuildFormatArray(0x3E03);
    ASSERT_EQ(StreamFormatCount(), 5u);
    BuildFormatArray(value);
    EXPECT_EQ(StreamFormatCount(), 0u) << std::hex << value;
  }
  // 0x100C enables record 4 with default 12, which is not enabled, so record 4 drops and only 2304
  // x 1728 remains.
  BuildFormatArray(0x100C);  // default 12, the last record, is taken
  EXPECT_EQ(Advertised(), std::vector<Size>{kRecordSizes[12]});
}

TEST_F(FormatTest, OpenMatchesEveryAdvertisedFormat) {
  for (ULONG i = 0; i < StreamFormatCount(); ++i) {
    // Each advertised entry, turned into an open format, matches at its own list index, and the
    // copy length is sizeof(KS_VIDEOINFOHEADER).
    OpenFormat f = OpenFormatFor(Entry(i));
    // entry starts at 99 so that a match which left it unwritten could not pass as index 0.
    ULONG entry = 99, copy = 0;
    EXPECT_EQ(MatchOpenFormat(&f.format, sizeof(f), &entry, &copy), STATUS_SUCCESS);
    EXPECT_EQ(entry, i);
    EXPECT_EQ(copy, sizeof(KS_VIDEOINFOHEADER));
  }
}

TEST_F(FormatTest, OpenRefusesFormatsThatAreNotAdvertised) {
  ULONG entry, copy;
  // A format must be in the current list to match; being one of the 24 records is not enough.
  OpenFormat i420 = OpenFormatFor(*FormatRecord(16));  // 320 x 240 I420: never advertised
  EXPECT_EQ(MatchOpenFormat(&i420.format, sizeof(i420), &entry, &copy), STATUS_INVALID_PARAMETER);
  OpenFormat big = OpenFormatFor(*FormatRecord(12));  // 2304 x 1728 not enabled
  EXPECT_EQ(MatchOpenFormat(&big.format, sizeof(big), &entry, &copy), STATUS_INVALID_PARAMETER);
  OpenFormat wrongImage = OpenFormatFor(Entry(0));
  // The image size has to agree exactly; one byte more is refused.
  wrongImage.header.bmiHeader.biSizeImage += 1;
  EXPECT_EQ(MatchOpenFormat(&wrongImage.format, sizeof(wrongImage), &entry, &copy), STATUS_INVALID_PARAMETER);
}

TEST_F(FormatTest, OpenBoundsTheBitmapHeaderByTheFormatBuffer) {
  ULONG entry, copy;
  // With a buffer sized exactly for a 40-byte header, biSize must be 40: smaller values, 41, and
  // values near the top of the 32-bit range are all refused.
  for (ULONG biSize : {0u, 39u, 41u, 0xFFFFFF90u, 0xFFFFFFFFu}) {
    OpenFormat f = OpenFormatFor(Entry(0));
    f.header.bmiHeader.biSize = biSize;
    EXPECT_EQ(MatchOpenFormat(&f.format, sizeof(f), &entry, &copy), STATUS_INVALID_PARAMETER) << biSize;
  }
  // A larger buffer may carry a larger header (palette or masks after it).
  struct {
    OpenFormat f;
    UCHAR extra[12];
  } withMasks{};
  withMasks.f = OpenFormatFor(Entry(0));
  // The 12 extra bytes make room for a 52-byte header; the copy is the 48 bytes before bmiHeader
  // plus the 52 of the header.
  withMasks.f.header.bmiHeader.biSize = 52;
  EXPECT_EQ(MatchOpenFormat(&withMasks.f.format, sizeof(withMasks), &entry, &copy), STATUS_SUCCESS);
  EXPECT_EQ(copy, 48u + 52u);
  // A buffer too short for the header is refused before any of it is read.
  OpenFormat f = OpenFormatFor(Entry(0));
  // The stated length ends exactly where bmiHeader begins, so biSize lies outside it.
  EXPECT_EQ(MatchOpenFormat(&f.format, sizeof(KSDATAFORMAT) + 48, &entry, &copy), STATUS_INVALID_PARAMETER);
}

TEST_F(FormatTest, IntersectionReturnsTheFormatWithImageSizeRecomputed) {
  for (ULONG i = 0; i < StreamFormatCount(); ++i) {
    KS_DATARANGE_VIDEO request = Entry(i);
    // Each request has biSizeImage at 0 and a negated (top-down) height. The driver recomputes the
    // size from width * height * 3 with the positive height, e.g. 320 * 240 * 3 = 230400.
    request.VideoInfoHeader.bmiHeader.biSizeImage = 0;  // callers need not fill it
    request.VideoInfoHeader.bmiHeader.biHeight = -request.VideoInfoHeader.bmiHeader.biHeight;  // top-down
    UCHAR out[200];
    // The 0xCC fill shows whether anything is written past the 152-byte result.
    std::memset(out, 0xCC, sizeof(out));
    ULONG written = 0;
    ASSERT_EQ(IntersectDataRange(&request.DataRange, out, sizeof(out), &written), STATUS_SUCCESS);
    EXPECT_EQ(written, 152u);
    const auto* format = reinterpret_cast<const KSDATAFORMAT*>(out);
    const auto* header = reinterpret_cast<const KS_VIDEOINFOHEADER*>(out + sizeof(KSDATAFORMAT));
    const LONG w = Entry(i).VideoInfoHeader.bmiHeader.biWidth, h = Entry(i).VideoInfoHeader.bmiHeader.biHeight;
    EXPECT_EQ(format->FormatSize, 152u);
    EXPECT_EQ(header->bmiHeader.biSizeImage, static_cast<ULONG>(w * h * 3));
    EXPECT_EQ(format->SampleSize, header->bmiHeader.biSizeImage);
    EXPECT_EQ(header->bmiHeader.biWidth, w);
    EXPECT_EQ(out[152], 0xCC);  // nothing written past the result
  }
}

TEST_F(FormatTest, IntersectionSizeQueryAndShortBuffer) {
  KS_DATARANGE_VIDEO request = Entry(0);
  ULONG size = 0, written = 0;
  // A buffer of exactly four bytes is a size query: it receives the required 152 and 4 bytes are
  // reported written.
  EXPECT_EQ(IntersectDataRange(&request.DataRange, &size, sizeof(size), &written), STATUS_SUCCESS);
  EXPECT_EQ(size, 152u);
  EXPECT_EQ(written, 4u);
  UCHAR out[151];
  // A buffer one byte short of 152 gets STATUS_BUFFER_TOO_SMALL and a written count of 0.
  EXPECT_EQ(IntersectDataRange(&request.DataRange, out, sizeof(out), &written), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(written, 0u);
}

TEST_F(FormatTest, IntersectionWithoutMatchReportsNoMatch) {
  UCHAR out[200];
  // written starts at 7 so that the reset to 0 on a failed match can be seen.
  ULONG written = 7;
  KS_DATARANGE_VIDEO i420 = *FormatRecord(16);
  EXPECT_EQ(IntersectDataRange(&i420.DataRange, out, sizeof(out), &written), STATUS_NO_MATCH);
  EXPECT_EQ(written, 0u);
  KS_DATARANGE_VIDEO caps = Entry(0);
  // Changing the caps by one or changing bTemporalCompression is enough to lose the match, so
  // those fields must agree exactly.
  caps.ConfigCaps.MaxFrameInterval += 1;
  EXPECT_EQ(IntersectDataRange(&caps.DataRange, out, sizeof(out), &written), STATUS_NO_MATCH);
  KS_DATARANGE_VIDEO flags = Entry(0);
  flags.bTemporalCompression = FALSE;
  EXPECT_EQ(IntersectDataRange(&flags.DataRange, out, sizeof(out), &written), STATUS_NO_MATCH);
}

TEST_F(FormatTest, IntersectionRefusesAHostileBitmapHeaderSize) {
  // The same bounds on biSize as for open apply here, and a refused request writes nothing: the
  // count stays 0 and the first output byte keeps its fill.
  for (ULONG biSize : {0u, 39u, 41u, 0xFFFFFF98u, 0xFFFFFFFFu}) {
    KS_DATARANGE_VIDEO request = Entry(0);
    request.VideoInfoHeader.bmiHeader.biSize = biSize;
    UCHAR out[4096];
    std::memset(out, 0xCC, sizeof(out));
    ULONG written = 0;
    EXPECT_EQ(IntersectDataRange(&request.DataRange, out, sizeof(out), &written), STATUS_INVALID_PARAMETER) << biSize;
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(out[0], 0xCC);
  }
}

}  // namespace
