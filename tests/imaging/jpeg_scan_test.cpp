// Hand-made scans: DC values, runs, stuffing, endings, bounds, tables and geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "imaging/jpeg_tables.h"
#include "sim/video/scan_encoder.h"
#include "tests/imaging/decoder_fixture.h"
#include "tests/support_jpeg/camera_jpeg.h"
#include "tests/support_jpeg/scan_writer.h"

namespace jpegtest {
namespace {

// The decoder's error codes: a coefficient run past the 64th coefficient, a scan not ending in FF D9.
constexpr LONG kRunPastEnd = -227;
constexpr LONG kNoEndMarker = -232;

// A raw buffer holding `scan` after the header room, exactly as long as it needs to be.
std::vector<uint8_t> Raw(const std::vector<uint8_t>& scan) {
  std::vector<uint8_t> raw(kHeaderRoom, 0);
  raw.insert(raw.end(), scan.begin(), scan.end());
  return raw;
}

// A flat table of quantiser q.
std::vector<uint8_t> Flat(int q) { return std::vector<uint8_t>(64, uint8_t(q)); }

// The sample a DC-only block of value d with quantiser q gives: about q d / 8 + 128.
int DcSample(int d, int q) {
  int v = int(std::floor(d * q / 8.0 + 128.5));
  return v < 0 ? 0 : v > 255 ? 255 : v;
}

struct Mcu {
  int y0, y1, cb, cr;  // DC differences
};

void PutDcOnlyMcus(ScanWriter& w, const std::vector<Mcu>& mcus) {
  for (const Mcu& m : mcus) {
    w.PutDcOnlyBlock(false, m.y0);
    w.PutDcOnlyBlock(false, m.y1);
    w.PutDcOnlyBlock(true, m.cb);
    w.PutDcOnlyBlock(true, m.cr);
  }
}

std::vector<uint8_t> DcOnlyScan(const std::vector<Mcu>& mcus) {
  ScanWriter w;
  PutDcOnlyMcus(w, mcus);
  return w.Finish();
}

// One-MCU-row pictures of n MCUs in a small plane.
DecoderHarness McuRow(int n, int lumaQ = 4, int chromaQ = 8) {
  DecoderHarness h(16 * n, 8, 16 * n + 16, 16);
  h.decoder->SetLumaQuantTable(Flat(lumaQ).data());
  h.decoder->SetChromaQuantTable(Flat(chromaQ).data());
  return h;
}

TEST(JpegDcOnly, BlocksGiveFlatSamplesAndPredictionsCarryOn) {
  // Differences accumulate per component; Y1 predicts from Y0 and the next Y0 from Y1.
  std::vector<Mcu> mcus = {{10, 5, -20, 30}, {-100, 50, 7, -7}, {2047, -2000, 0, 0}};
  int lumaDc[6] = {10, 15, -85, -35, 2012, 12};
  int cbDc[3] = {-20, -13, -13}, crDc[3] = {30, 23, 23};
  DecoderHarness h = McuRow(3);
  std::vector<uint8_t> raw = Raw(DcOnlyScan(mcus));
  const DecoderStatus& s = h.Decode(raw, raw.size() - kHeaderRoom);
  EXPECT_EQ(s.incomplete, 0);
  EXPECT_EQ(s.error, 0);
  for (int b = 0; b < 6; ++b)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) ASSERT_EQ(h.Y(b * 8 + x, y), DcSample(lumaDc[b], 4)) << b;
  for (int m = 0; m < 3; ++m)
    for (int r = 0; r < 4; ++r)
      for (int x = 0; x < 8; ++x) {
        ASSERT_EQ(h.Cb(m * 8 + x, r), DcSample(cbDc[m], 8));
        ASSERT_EQ(h.Cr(m * 8 + x, r), DcSample(crDc[m], 8));
      }
}

// The chroma DC code of size 11 is the one code longer than the decoder's first table step:
// the largest differences still decode, and the blocks after them too.
TEST(JpegDcOnly, LargestChromaDifferencesDecode) {
  std::vector<Mcu> mcus = {{0, 0, 2047, -2047}, {0, 0, -2047, 2047}, {0, 0, -1024, 1023}};
  int cbDc[3] = {2047, 0, -1024}, crDc[3] = {-2047, 0, 1023};
  DecoderHarness h = McuRow(3, 4, 1);
  std::vector<uint8_t> raw = Raw(DcOnlyScan(mcus));
  const DecoderStatus& s = h.Decode(raw, raw.size() - kHeaderRoom);
  EXPECT_EQ(s.incomplete, 0);
  EXPECT_EQ(s.error, 0);
  for (int m = 0; m < 3; ++m)
    for (int r = 0; r < 4; ++r)
      for (int x = 0; x < 8; ++x) {
        ASSERT_EQ(h.Cb(m * 8 + x, r), DcSample(cbDc[m], 1)) << m;
        ASSERT_EQ(h.Cr(m * 8 + x, r), DcSample(crDc[m], 1)) << m;
      }
}

TEST(JpegStuffing, StuffedFfDecodesAsDataAndTheZeroIsSkipped) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> diff(-255, 255);
  std::vector<Mcu> mcus(40);
  // +255 is the code 111110 and eight 1 bits: a data byte FF somewhere in every other MCU.
  for (size_t i = 0; i < mcus.size(); ++i)
    mcus[i] = {i % 2 ? -255 : 255, diff(rng), diff(rng), diff(rng)};
  std::vector<uint8_t> scan = DcOnlyScan(mcus);
  int stuffed = 0;
  for (size_t i = 0; i + 1 < scan.size() - 2; ++i) stuffed += scan[i] == 0xFF && scan[i + 1] == 0;
  ASSERT_GT(stuffed, 0);

  DecoderHarness h = McuRow(40, 1, 1);
  std::vector<uint8_t> raw = Raw(scan);
  EXPECT_EQ(h.Decode(raw, scan.size()).incomplete, 0);
  int y = 0, cb = 0, cr = 0;
  for (int m = 0; m < 40; ++m) {
    y += mcus[m].y0;
    EXPECT_EQ(h.Y(m * 16, 0), DcSample(y, 1));
    y += mcus[m].y1;
    EXPECT_EQ(h.Y(m * 16 + 8, 0), DcSample(y, 1));
    cb += mcus[m].cb;
    cr += mcus[m].cr;
    EXPECT_EQ(h.Cb(m * 8, 0), DcSample(cb, 1));
    EXPECT_EQ(h.Cr(m * 8, 0), DcSample(cr, 1));
  }
}

struct RunCase {
  const char* name;
  int values;      // AC values of 1 at k = 1, 2, ... before the final code
  int finalRun;    // run of the final code (15 with value 0: a run of sixteen zeros)
  int finalValue;  // 0 for the sixteen-zero code
  LONG error;
};

class JpegRunTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(JpegRunTest, RunsMayEndAtButNotPassTheLastCoefficient) {
  const RunCase& c = GetParam();
  ScanWriter w;
  w.PutDc(kJpegDcLuma, 0);
  for (int i = 0; i < c.values; ++i) w.PutAc(kJpegAcLuma, 0, 1);
  if (c.finalValue == 0)
    w.PutSymbol(kJpegAcLuma, 0xF0);
  else
    w.PutAc(kJpegAcLuma, c.finalRun, c.finalValue);
  // The block is full at k = 64 without an end-of-block code; the rest of the MCU is flat.
  w.PutDcOnlyBlock(false, 0);
  w.PutDcOnlyBlock(true, 0);
  w.PutDcOnlyBlock(true, 0);
  std::vector<uint8_t> scan = w.Finish();
  DecoderHarness h = McuRow(1);
  std::vector<uint8_t> raw = Raw(scan);
  const DecoderStatus& s = h.Decode(raw, scan.size());
  EXPECT_EQ(s.error, c.error);
  EXPECT_EQ(s.incomplete, c.error ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Runs, JpegRunTest,
                         ::testing::Values(RunCase{"zeros_at_48", 47, 15, 0, 0},
                                           RunCase{"zeros_at_49", 48, 15, 0, kRunPastEnd},
                                           RunCase{"run_to_63", 60, 2, 5, 0},
                                           RunCase{"run_past_63", 60, 3, 5, kRunPastEnd}),
                         [](const auto& info) { return std::string(info.param.name); });

// A run past the 64th coefficient in one block of the fourth MCU ends the decode there: the
// three MCUs before it are in the plane whole, the failing MCU is not.
TEST(JpegRunPastEnd, EarlierMcusAreWrittenAndTheFailingOneIsNot) {
  const std::vector<Mcu> good = {{40, -8, 12, -30}, {-60, 4, -25, 9}, {13, 21, 6, 17}};
  for (int failing = 0; failing < 4; ++failing) {
    ScanWriter w;
    PutDcOnlyMcus(w, good);
    for (int b = 0; b < 4; ++b) {
      const bool chroma = b >= 2;
      if (b != failing) {
        w.PutDcOnlyBlock(chroma, 100);
        continue;
      }
      w.PutDc(chroma ? kJpegDcChroma : kJpegDcLuma, 100);
      for (int i = 0; i < 60; ++i) w.PutAc(chroma ? kJpegAcChroma : kJpegAcLuma, 0, 1);
      w.PutAc(chroma ? kJpegAcChroma : kJpegAcLuma, 3, 5);  // lands past coefficient 63
      break;
    }
    std::vector<uint8_t> scan = w.Finish();
    DecoderHarness h = McuRow(4);
    std::vector<uint8_t> raw = Raw(scan);
    const DecoderStatus& s = h.Decode(raw, scan.size());
    EXPECT_EQ(s.error, kRunPastEnd) << failing;
    EXPECT_EQ(s.incomplete, 1) << failing;
    int y = 0, cb = 0, cr = 0;
    for (int m = 0; m < 3; ++m) {
      const int y0 = y += good[m].y0, y1 = y += good[m].y1;
      cb += good[m].cb;
      cr += good[m].cr;
      for (int r = 0; r < 8; ++r)
        for (int x = 0; x < 8; ++x) {
          ASSERT_EQ(h.Y(m * 16 + x, r), DcSample(y0, 4)) << failing << " mcu " << m;
          ASSERT_EQ(h.Y(m * 16 + 8 + x, r), DcSample(y1, 4)) << failing << " mcu " << m;
          if (r >= 4) continue;
          ASSERT_EQ(h.Cb(m * 8 + x, r), DcSample(cb, 8)) << failing << " mcu " << m;
          ASSERT_EQ(h.Cr(m * 8 + x, r), DcSample(cr, 8)) << failing << " mcu " << m;
        }
    }
    for (int r = 0; r < 8; ++r)
      for (int x = 48; x < 64; ++x) ASSERT_EQ(h.Y(x, r), 0x55) << failing;
    for (int r = 0; r < 4; ++r)
      for (int x = 24; x < 32; ++x) {
        ASSERT_EQ(h.Cb(x, r), 0x55) << failing;
        ASSERT_EQ(h.Cr(x, r), 0x55) << failing;
      }
  }
}

struct EndingCase {
  const char* name;
  std::vector<uint8_t> closing;
  LONG error;
};

class JpegEndingTest : public ::testing::TestWithParam<EndingCase> {};

TEST_P(JpegEndingTest, OnlyFfD9CompletesTheFrame) {
  const EndingCase& c = GetParam();
  ScanWriter w;
  for (int i = 0; i < 4; ++i) w.PutDcOnlyBlock(i >= 2, 3);
  std::vector<uint8_t> scan = w.Finish(c.closing);
  DecoderHarness h = McuRow(1);
  std::vector<uint8_t> raw = Raw(scan);
  const DecoderStatus& s = h.Decode(raw, scan.size());
  EXPECT_EQ(s.error, c.error);
  EXPECT_EQ(s.incomplete, c.error ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, JpegEndingTest,
    ::testing::Values(EndingCase{"ff_d9", {0xFF, 0xD9}, 0},
                      EndingCase{"ff_d9_then_footer", {0xFF, 0xD9, 0x12, 0x34, 0xFF}, 0},
                      EndingCase{"ff_d8", {0xFF, 0xD8}, kNoEndMarker},
                      EndingCase{"other_bytes", {0x12, 0x34}, kNoEndMarker},
                      EndingCase{"lone_ff", {0xFF}, kNoEndMarker},
                      EndingCase{"nothing", {}, kNoEndMarker}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JpegBounds, AShortScanDoesNotReadOnIntoAnOlderFrame) {
  // The buffer still holds the whole older frame; the length says the new scan is half as long.
  CameraFrame frame =
      EncodeCameraFrame(SmoothPicture(640, 480), QualityLumaTable(7), QualityChromaTable(7));
  std::vector<uint8_t> raw = frame.RawBuffer();
  DecoderHarness h;
  h.SetLevel(7);
  const DecoderStatus& s = h.Decode(raw, frame.scanLength / 2);
  EXPECT_EQ(s.incomplete, 1);
  EXPECT_EQ(s.error, kNoEndMarker);
  // The whole scan completes.
  EXPECT_EQ(h.Decode(raw, frame.scanLength).incomplete, 0);
}

TEST(JpegBounds, TruncatedAndCorruptScansStayInsideTheirBytes) {
  CameraFrame frame =
      EncodeCameraFrame(DetailedPicture(640, 480), QualityLumaTable(0), QualityChromaTable(0));
  std::mt19937 rng(3);
  DecoderHarness h;
  h.SetLevel(0);
  const std::vector<uint8_t> whole = frame.RawBuffer();
  for (size_t cut : {size_t(0), size_t(1), size_t(5), size_t(7), frame.scanLength / 3,
                     frame.scanLength - 2, frame.scanLength - 1}) {
    // Exactly as long as the length says, so a read beyond it is a sanitizer error.
    std::vector<uint8_t> raw(whole.begin(), whole.begin() + kHeaderRoom + cut);
    if (cut > 100) raw[kHeaderRoom + cut / 2] ^= 0x5A;  // and corrupt in the middle
    const DecoderStatus& s = h.Decode(raw, cut);
    EXPECT_EQ(s.incomplete, 1) << cut;
    EXPECT_NE(s.error, 0) << cut;
  }
  for (int i = 0; i < 20; ++i) {
    std::vector<uint8_t> raw(kHeaderRoom + 1 + rng() % 4000);
    for (size_t j = kHeaderRoom; j < raw.size(); ++j) raw[j] = uint8_t(rng() % 3 ? rng() : 0xFF);
    EXPECT_EQ(h.Decode(raw, raw.size() - kHeaderRoom).incomplete, 1);
  }
}

TEST(JpegTables, FramesWithoutTablesAreRefused) {
  std::vector<uint8_t> scan = DcOnlyScan({{1, 1, 1, 1}});
  std::vector<uint8_t> raw = Raw(scan);
  DecoderHarness h(16, 8, 32, 16);
  EXPECT_EQ(h.decoder->GetStatus()->incomplete, 0);  // a new decoder reports nothing pending
  EXPECT_EQ(h.Decode(raw, scan.size()).error, kJpegErrorNoTables);
  EXPECT_EQ(h.decoder->GetStatus()->incomplete, 1);

  // A bank the bridge was never given tables for has none to offer.
  QuantTableBank bank;
  bank.Reset();
  bank.Record(0, kQualityLevelStart);
  h.decoder->SetLumaQuantTable(bank.LumaTable(0));
  h.decoder->SetChromaQuantTable(bank.ChromaTable(0));
  EXPECT_EQ(h.Decode(raw, scan.size()).incomplete, 0);
  h.decoder->SetLumaQuantTable(bank.LumaTable(1));
  h.decoder->SetChromaQuantTable(bank.ChromaTable(1));
  EXPECT_EQ(h.Decode(raw, scan.size()).error, kJpegErrorNoTables);
  EXPECT_EQ(h.plane[0], DcSample(1, QualityLumaTable(kQualityLevelStart)[0]));  // untouched
}

TEST(JpegTables, DequantisationFoldsInTheTransformScale) {
  JpegDecoder d;
  for (int level : {0, 7, 29}) {
    const uint8_t* luma = QualityLumaTable(level);
    d.SetLumaQuantTable(luma);
    d.SetChromaQuantTable(QualityChromaTable(level));
    EXPECT_EQ(d.DequantEntry(FALSE, 0), luma[0] * 64);
    for (int k = 0; k < 64; ++k) {
      int n = sim::kZigZagToNatural[k], u = n / 8, v = n % 8;
      auto c = [](int i) {
        return i ? std::cos(i * 3.141592653589793 / 16) * 0.5 : std::sqrt(2.0) * 0.25;
      };
      EXPECT_EQ(d.DequantEntry(FALSE, n), SHORT(LONG(luma[k] * (c(u) * c(v)) * 512 + 0.5))) << k;
    }
  }
}

struct GeometryCase {
  const char* name;
  LONG jw, jh, pw, ph, cx, cy, cw, ch;
  LONG accepted;
};

class JpegGeometryTest : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(JpegGeometryTest, RefusedGeometryKeepsThePreviousOne) {
  const GeometryCase& c = GetParam();
  JpegDecoder d;
  ASSERT_EQ(d.SetGeometry(640, 480, 1296, 1040, 32, 16, 64, 32), 1);
  EXPECT_EQ(d.SetGeometry(c.jw, c.jh, c.pw, c.ph, c.cx, c.cy, c.cw, c.ch), c.accepted);
  if (!c.accepted) {
    EXPECT_EQ(d.CropX(), 32);
    EXPECT_EQ(d.CropY(), 16);
    EXPECT_EQ(d.CropWidth(), 64);
    EXPECT_EQ(d.CropHeight(), 32);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Geometry, JpegGeometryTest,
    ::testing::Values(GeometryCase{"camera", 640, 480, 1296, 1040, 0, 0, 640, 480, 1},
                      GeometryCase{"widest", 800, 480, 816, 496, 0, 0, 800, 480, 1},
                      GeometryCase{"crop_wider_than_plane", 640, 480, 640, 480, 8, 0, 640, 480, 0},
                      GeometryCase{"crop_taller_than_plane", 640, 480, 640, 480, 0, 1, 640, 480, 0},
                      GeometryCase{"picture_too_wide", 816, 480, 1296, 1040, 0, 0, 640, 480, 0},
                      GeometryCase{"aligned_crop_leaves_plane", 640, 480, 650, 480, 600, 0, 50, 8,
                                   0},
                      // Rows 470 to 475 align to MCU rows 464 to 479, inside the picture: a
                      // 480-row plane holds them, a 479-row plane does not.
                      GeometryCase{"aligned_crop_ends_with_the_plane", 640, 480, 640, 480, 0, 470, 640, 6, 1},
                      GeometryCase{"aligned_crop_one_row_below_the_plane", 640, 480, 640, 479, 0, 470, 640, 6, 0},
                      GeometryCase{"crop_beyond_picture", 320, 240, 1296, 1040, 0, 0, 640, 480, 0},
                      GeometryCase{"negative_crop", 640, 480, 1296, 1040, -16, 0, 64, 32, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace jpegtest
