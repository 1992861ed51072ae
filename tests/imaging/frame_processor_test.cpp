// The frame processor: its one-frame latency, black, skipped, raw and JPEG frames, conversion
// with mirror and flip, defect repair, deferred geometry and averaging. Expected pictures come
// from models of the conversion and repair rules written here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "control/quality_level.h"
#include "imaging/frame_processor.h"
#include "tests/face/face_words.h"
#include "tests/support_jpeg/camera_jpeg.h"
#include "tests/support_jpeg/test_pictures.h"

namespace {

constexpr int kPlaneW = 1296, kPlaneH = 1040;
constexpr int kFrameW = 640, kFrameH = 480;
constexpr size_t kFooter = 56;

struct Geometry {
  int cropX = 0, cropY = 0, cropW = kFrameW, cropH = kFrameH, outW = kFrameW, outH = kFrameH;
  int shift = 0, zoom = 128;
};

uint8_t Clamp9(int sum) { return sum < 0 ? 0 : sum > 130560 ? 255 : uint8_t(sum >> 9); }

struct Harness {
  std::unique_ptr<FrameStatistics> stats{FrameStatistics::Create()};
  std::unique_ptr<FrameProcessor> fp{FrameProcessor::Create(stats.get())};
  std::vector<uint8_t> raw = std::vector<uint8_t>(589 + 700000, 0);
  std::vector<uint8_t> work = std::vector<uint8_t>(kFrameWorkBufferBytes, 0);
  std::vector<uint8_t> avg = std::vector<uint8_t>(kFrameWorkBufferBytes, 0);
  std::vector<uint8_t> out = std::vector<uint8_t>(2304 * 1728 * 3, 0xEE);
  QuantTableBank bank{};
  size_t scanLength = 0;
  bool averaging = false;
  Geometry g;

  explicit Harness(int rgb = 1) {
    bank.Reset();
    ULONG shell[5] = {0, 0, 0, ULONG(rgb), 0};
    fp->LoadSettings(shell);
    EXPECT_EQ(Apply(g), 1);
  }
  LONG Apply(const Geometry& geo, int deferred = 0) {
    return fp->SetGeometry(kFrameW, kFrameH, kPlaneW, kPlaneH, geo.cropX, geo.cropY, geo.cropW,
                           geo.cropH, geo.outW, geo.outH, geo.shift, geo.zoom, deferred);
  }
  // A raw 8-bit frame with luma f(x, y).
  void RawFrame(const std::function<uint8_t(int, int)>& f, size_t length = kFrameW * kFrameH) {
    for (int y = 0; y < kFrameH; ++y)
      for (int x = 0; x < kFrameW; ++x) {
        size_t i = size_t(y) * kFrameW + x;
        if (i < length) raw[589 + i] = f(x, y);
      }
    scanLength = length;
    std::fill(std::begin(stats->words), std::end(stats->words), 0);
    stats->words[kStatUncompressed] = 1;
  }
  void JpegFrame(const jpegtest::CameraFrame& frame, int bankBit) {
    std::copy(frame.Scan(), frame.Scan() + frame.scanLength, raw.begin() + 589);
    scanLength = frame.scanLength;
    std::fill(std::begin(stats->words), std::end(stats->words), 0);
    stats->words[kStatQuantBank] = bankBit;
  }
  BOOLEAN Process(int hold = 0) {
    const LONG length = LONG(scanLength + 2 * kFooter + 2);
    if (averaging)
      fp->SetFrameBuffersAveraged(length, raw.data(), work.data(), avg.data(), out.data(), &bank, 1);
    else
      fp->SetFrameBuffers(length, raw.data(), work.data(), out.data(), &bank);
    return fp->ProcessFrame(hold);
  }
  uint8_t OutByte(size_t i) const { return out[i]; }
};

// The whole plane of a work buffer: luma value f, chroma planes cb and cr.
void FillPlane(std::vector<uint8_t>& plane, const std::function<uint8_t(int, int)>& luma,
               const std::function<uint8_t(int, int)>& cb, const std::function<uint8_t(int, int)>& cr) {
  for (int y = 0; y < kPlaneH; ++y)
    for (int x = 0; x < kPlaneW; ++x) plane[size_t(y) * kPlaneW + x] = luma(x, y);
  uint8_t* b = plane.data() + size_t(kPlaneW) * kPlaneH;
  uint8_t* r = b + size_t(kPlaneW / 2) * (kPlaneH / 2);
  for (int y = 0; y < kPlaneH / 2; ++y)
    for (int x = 0; x < kPlaneW / 2; ++x) {
      b[size_t(y) * (kPlaneW / 2) + x] = cb(x, y);
      r[size_t(y) * (kPlaneW / 2) + x] = cr(x, y);
    }
}

uint8_t PatternY(int x, int y) { return uint8_t((x * 7 + y * 13) & 0xFF); }
uint8_t PatternCb(int x, int y) { return uint8_t((x * 5 + y * 3 + 40) & 0xFF); }
uint8_t PatternCr(int x, int y) { return uint8_t((x * 11 + y * 2 + 90) & 0xFF); }

// The output picture the conversion rule gives for a plane, as RGB24 (B, G, R) or I420.
std::vector<uint8_t> ModelOutput(const std::vector<uint8_t>& plane, const Geometry& g, bool mirror,
                                 bool flip, bool rgb) {
  const int W = g.outW, H = g.outH, t = 1 << g.shift;
  auto Y = [&](int x, int y) { return int(plane[size_t(y) * kPlaneW + x]); };
  const uint8_t* cbp = plane.data() + size_t(kPlaneW) * kPlaneH;
  const uint8_t* crp = cbp + size_t(kPlaneW / 2) * (kPlaneH / 2);
  auto C = [&](const uint8_t* p, int x, int y) { return int(p[size_t(y) * (kPlaneW / 2) + x]); };
  std::vector<uint8_t> out;
  if (rgb) {
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        int xs = mirror ? W - 1 - x : x, ys = flip ? H - 1 - y : y;
        int l = Y(g.cropX + t * xs, g.cropY + t * ys);
        int cb = C(cbp, g.cropX / 2 + t * (xs / 2), g.cropY / 2 + t * (ys / 2)) - 128;
        int cr = C(crp, g.cropX / 2 + t * (xs / 2), g.cropY / 2 + t * (ys / 2)) - 128;
        out.push_back(Clamp9(512 * l + 907 * cb));
        out.push_back(Clamp9(512 * l - 365 * cr - 176 * cb));
        out.push_back(Clamp9(512 * l + 717 * cr));
      }
  } else {
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        out.push_back(uint8_t(Y(g.cropX + t * (mirror ? W - 1 - x : x), g.cropY + t * (flip ? H - 1 - y : y))));
    for (const uint8_t* p : {cbp, crp})
      for (int v = 0; v < H / 2; ++v)
        for (int u = 0; u < W / 2; ++u)
          out.push_back(uint8_t(C(p, g.cropX / 2 + t * (mirror ? W / 2 - 1 - u : u),
                                  g.cropY / 2 + t * (flip ? H / 2 - 1 - v : v))));
  }
  return out;
}

// ---- Conversion ---------------------------------------------------------------------------

struct ConversionCase {
  bool rgb, mirror, flip;
  Geometry g;
};

class Conversion : public ::testing::TestWithParam<ConversionCase> {};

// Both instruction sets (SSE2 and, where the processor has it, SSSE3) against the model.
TEST_P(Conversion, MatchesTheConversionRule) {
  const ConversionCase c = GetParam();
  for (SimdLevel level : {kSimdSse2, kSimdSsse3}) {
    SCOPED_TRACE(level == kSimdSse2 ? "SSE2" : "SSSE3");
    Harness h(c.rgb ? 1 : 0);
    h.fp->SetSimdLevel(level);
    ASSERT_EQ(h.Apply(c.g), 1);
    h.fp->SetMirror(c.mirror);
    h.fp->SetFlip(c.flip);
    FillPlane(h.work, PatternY, PatternCb, PatternCr);
    const std::vector<uint8_t> plane = h.work;
    // A held frame: nothing enters the plane after the conversion.
    h.stats->words[kStatOversized] = 1;
    ASSERT_TRUE(h.Process());
    const std::vector<uint8_t> expected = ModelOutput(plane, c.g, c.mirror, c.flip, c.rgb);
    ASSERT_EQ(std::vector<uint8_t>(h.out.begin(), h.out.begin() + expected.size()), expected);
  }
}

Geometry Crop(int x, int y, int w, int h, int ow, int oh, int shift) {
  Geometry g;
  g.cropX = x, g.cropY = y, g.cropW = w, g.cropH = h, g.outW = ow, g.outH = oh, g.shift = shift;
  return g;
}

INSTANTIATE_TEST_SUITE_P(
    OutputFormats, Conversion,
    ::testing::Values(ConversionCase{true, false, false, Geometry{}}, ConversionCase{true, true, false, Geometry{}},
                      ConversionCase{true, false, true, Geometry{}}, ConversionCase{true, true, true, Geometry{}},
                      ConversionCase{false, false, false, Geometry{}}, ConversionCase{false, true, true, Geometry{}},
                      ConversionCase{true, true, false, Crop(32, 16, 320, 240, 320, 240, 0)},
                      ConversionCase{false, true, false, Crop(32, 16, 320, 240, 160, 120, 1)},
                      ConversionCase{true, false, true, Crop(0, 0, 640, 480, 176, 144, 0)},
                      // Widths that end a row in a few pixels, and an odd one.
                      ConversionCase{true, true, true, Crop(6, 4, 200, 150, 200, 150, 0)},
                      ConversionCase{true, true, false, Crop(8, 8, 406, 302, 203, 151, 1)},
                      ConversionCase{true, false, false, Crop(2, 2, 203, 151, 203, 151, 0)}));

TEST(ConversionClamp, RgbSaturatesAtBothEnds) {
  Harness h(1);
  // Y 255 with Cb, Cr 255 overflows B and R; Y 0 with Cb, Cr 0 underflows them.
  FillPlane(h.work, [](int x, int) { return uint8_t(x < 320 ? 255 : 0); },
            [](int x, int) { return uint8_t(x < 160 ? 255 : 0); }, [](int x, int) { return uint8_t(x < 160 ? 255 : 0); });
  h.stats->words[kStatOversized] = 1;
  ASSERT_TRUE(h.Process());
  EXPECT_EQ(h.out[0], 255);  // B
  EXPECT_EQ(h.out[1], Clamp9(512 * 255 - 365 * 127 - 176 * 127));
  EXPECT_EQ(h.out[2], 255);  // R
  const size_t right = size_t(639) * 3;
  EXPECT_EQ(h.out[right], 0);
  EXPECT_EQ(h.out[right + 1], Clamp9(365 * 128 + 176 * 128));
  EXPECT_EQ(h.out[right + 2], 0);
}

// ---- The frame sequence -------------------------------------------------------------------

TEST(FrameSequence, OutputLagsOneFrameAndFirstCallShowsThePlane) {
  Harness h(0);
  FillPlane(h.work, [](int, int) { return uint8_t(7); }, [](int, int) { return uint8_t(128); },
            [](int, int) { return uint8_t(128); });
  h.RawFrame([](int x, int y) { return uint8_t(x + y); });
  ASSERT_TRUE(h.Process());
  EXPECT_EQ(h.out[0], 7);  // what the plane held before
  h.RawFrame([](int, int) { return uint8_t(99); });
  ASSERT_TRUE(h.Process());
  EXPECT_EQ(h.out[size_t(3) * kFrameW + 5], 8);   // the first raw frame
  EXPECT_EQ(h.out[size_t(kFrameW) * kFrameH], 128);  // grey: chroma 128
}

TEST(FrameSequence, BlackFrameBlanksOutputAndKeepsThePlane) {
  for (int rgb : {1, 0}) {
    Harness h(rgb);
    ULONG shell[5] = {1, 0, 0, ULONG(rgb), 1000};
    h.fp->LoadSettings(shell);
    h.RawFrame([](int, int) { return uint8_t(150); });
    for (int i = 0; i < 9; ++i) h.stats->words[kStatWindowSum0 + i] = 500;  // bright
    h.Process();
    h.RawFrame([](int, int) { return uint8_t(20); });
    for (int i = 0; i < 9; ++i) h.stats->words[kStatWindowSum0 + i] = 100;  // 900 < 1000
    ASSERT_TRUE(h.Process());
    const size_t pixels = size_t(kFrameW) * kFrameH;
    if (rgb) {
      EXPECT_TRUE(std::all_of(h.out.begin(), h.out.begin() + 3 * pixels, [](uint8_t b) { return b == 0; }));
    } else {
      EXPECT_TRUE(std::all_of(h.out.begin(), h.out.begin() + pixels, [](uint8_t b) { return b == 0; }));
      EXPECT_TRUE(std::all_of(h.out.begin() + pixels, h.out.begin() + pixels * 3 / 2,
                              [](uint8_t b) { return b == 128; }));
    }
    // The next call shows the last good frame, not the black one's samples.
    for (int i = 0; i < 9; ++i) h.stats->words[kStatWindowSum0 + i] = 500;
    h.stats->words[kStatOversized] = 1;
    ASSERT_TRUE(h.Process());
    EXPECT_EQ(h.out[0], rgb ? Clamp9(512 * 150) : 150);
  }
}

// A black frame after a coloured picture, at every output size of the format list: RGB24 is
// 3·W·H zero bytes; I420 is Y 0 and both chroma planes 128, with nothing of the picture's
// colour left; the buffer beyond the frame is not written.
TEST(FrameSequence, BlackFrameCoversTheWholeOutputAtEverySize) {
  const std::pair<int, int> sizes[] = {{88, 72},    {160, 120},  {176, 144},   {320, 240},  {352, 288},
                                       {640, 480},  {800, 600},  {1024, 768},  {1280, 960}, {1280, 1024},
                                       {1600, 1200}, {2048, 1536}, {2304, 1728}};
  for (int rgb : {1, 0}) {
    Harness h(rgb);
    ULONG shell[5] = {1, 0, 0, ULONG(rgb), 1000};
    h.fp->LoadSettings(shell);
    for (auto [w, hgt] : sizes) {
      SCOPED_TRACE(testing::Message() << (rgb ? "RGB24 " : "I420 ") << w << "x" << hgt);
      const int planeW = std::max(kPlaneW, w + 16), planeH = std::max(kPlaneH, hgt + 16);
      ASSERT_EQ(h.fp->SetGeometry(kFrameW, kFrameH, planeW, planeH, 0, 0, kFrameW, kFrameH, w, hgt, 0, 128, 0), 1);
      const size_t pixels = size_t(w) * hgt, frameBytes = rgb ? 3 * pixels : pixels * 3 / 2;
      const size_t planeBytes = size_t(planeW) * planeH, checked = std::min(frameBytes + 4096, h.out.size());
      // A coloured picture first: luma 90, Cb 60, Cr 200 everywhere in the plane.
      std::fill(h.work.begin(), h.work.begin() + planeBytes, uint8_t(90));
      std::fill(h.work.begin() + planeBytes, h.work.begin() + planeBytes * 5 / 4, uint8_t(60));
      std::fill(h.work.begin() + planeBytes * 5 / 4, h.work.begin() + planeBytes * 3 / 2, uint8_t(200));
      std::fill(h.out.begin(), h.out.begin() + checked, uint8_t(0xEE));
      std::fill(std::begin(h.stats->words), std::end(h.stats->words), 0);
      for (int i = 0; i < 9; ++i) h.stats->words[kStatWindowSum0 + i] = 500;  // bright
      h.stats->words[kStatOversized] = 1;                                      // nothing decoded
      ASSERT_TRUE(h.Process());
      if (!rgb) ASSERT_EQ(h.out[frameBytes - 1], 200);  // the picture's Cr
      // Then a black one: 9 x 100 < 1000.
      for (int i = 0; i < 9; ++i) h.stats->words[kStatWindowSum0 + i] = 100;
      ASSERT_TRUE(h.Process());
      const size_t luma = rgb ? frameBytes : pixels;
      auto expected = [&](size_t i) { return uint8_t(i < luma ? 0 : i < frameBytes ? 128 : 0xEE); };
      size_t i = 0;
      while (i < checked && h.out[i] == expected(i)) ++i;
      ASSERT_EQ(i, checked) << "byte " << i << " of " << frameBytes << " is " << int(h.out[i]);
    }
  }
}

TEST(FrameSequence, SkippedFrameIsCountedAndThePreviousPictureRepeats) {
  Harness h(0);
  h.RawFrame([](int, int) { return uint8_t(60); });
  h.Process();
  h.RawFrame([](int, int) { return uint8_t(61); });
  h.stats->words[kStatOversized] = 1;
  ASSERT_TRUE(h.Process());
  EXPECT_EQ(h.out[0], 60);
  ASSERT_TRUE(h.Process());
  EXPECT_EQ(h.out[0], 60);
  EXPECT_EQ(h.fp->GetDefectControl()->skippedFrames, 2u);
}

TEST(FrameSequence, HeldOutputLeavesTheBufferUntouched) {
  Harness h(0);
  h.RawFrame([](int, int) { return uint8_t(60); });
  h.Process();
  h.out.assign(h.out.size(), 0xEE);
  EXPECT_FALSE(h.Process(1));
  EXPECT_EQ(h.out[0], 0xEE);
}

TEST(FrameSequence, ShortRawFrameDoesNotEnterThePlane) {
  Harness h(0);
  h.RawFrame([](int, int) { return uint8_t(60); });
  h.Process();
  h.Process();  // shows 60
  h.RawFrame([](int, int) { return uint8_t(61); }, kFrameW * kFrameH - 1);
  h.Process();
  EXPECT_EQ(h.fp->GetDefectControl()->decodeErrors, 1u);
  h.out.assign(h.out.size(), 0xEE);
  EXPECT_FALSE(h.Process());  // nothing good to show
  EXPECT_EQ(h.out[0], 0xEE);
}

// A frame whose uncompressed flag is neither 0 nor 1 brings nothing in, and the plane is not
// repaired or zoomed again: the next call shows the last picture once more.
TEST(FrameSequence, UnknownUncompressedFlagEndsTheFrame) {
  Harness h(0);
  Geometry zoomed = Crop(160, 120, 320, 240, 640, 480, 0);
  zoomed.zoom = 64;  // the crop enlarged twice
  ASSERT_EQ(h.Apply(zoomed), 1);
  h.RawFrame([](int x, int y) { return uint8_t((x * 3 + y * 5) & 0xFF); });
  h.Process();
  h.RawFrame([](int, int) { return uint8_t(9); });
  h.stats->words[kStatUncompressed] = 2;
  ASSERT_TRUE(h.Process());  // shows the first frame
  const std::vector<uint8_t> shown(h.out.begin(), h.out.begin() + kFrameW * kFrameH * 3 / 2);
  h.stats->words[kStatUncompressed] = 0;
  h.stats->words[kStatOversized] = 1;
  ASSERT_TRUE(h.Process());
  EXPECT_EQ(std::vector<uint8_t>(h.out.begin(), h.out.begin() + shown.size()), shown);
  EXPECT_EQ(h.fp->GetDefectControl()->decodeErrors, 0u);
}

// The tracker runs on every plane the formats use, the wider ones included (it follows the
// plane's pitch; the face tests check that it samples at it).
TEST(FrameSequence, FaceTrackingRunsOnEveryPlaneWidth) {
  ULONG words[face_word::kCount] = {};
  words[face_word::kMode] = 2;
  words[face_word::kRequiredHits] = 10;
  words[face_word::kStage1Count] = 20;
  words[face_word::kStage2Count] = 40;
  words[face_word::kStage3Count] = 238;
  words[face_word::kLostZoomStep] = ULONG(-3);
  words[face_word::kLostImages] = 0;  // the first analysis image without a decision counts as lost
  words[face_word::kLostCycles] = 100;
  for (const int planeW : {face_search::kPlanePitch, 1328, 1616, 2320}) {
    Harness h(0);
    ASSERT_EQ(h.fp->SetGeometry(kFrameW, kFrameH, planeW, 1216, 0, 0, kFrameW, kFrameH, kFrameW, kFrameH, 0, 128, 0), 1);
    h.fp->LoadFaceTrackSettings(words);
    h.fp->SetFaceDetect(1);
    h.fp->GetFaceTrackResult()->currentZoom = 10;  // zoomed in: the lost face zooms out
    h.RawFrame([](int x, int y) { return uint8_t((x ^ y) & 0xFF); });
    h.Process();
    EXPECT_EQ(h.fp->GetFaceTrackResult()->zoomStep, -3) << planeW;
  }
}

// A stream start resets the processor: the planes hold no frame then, whatever their bytes.
TEST(FrameSequence, AfterResetTheFirstCallWritesNothing) {
  Harness h(1);
  FillPlane(h.work, [](int, int) { return uint8_t(0xCD); }, [](int, int) { return uint8_t(0xCD); },
            [](int, int) { return uint8_t(0xCD); });
  h.fp->Reset();
  h.RawFrame([](int, int) { return uint8_t(90); });
  EXPECT_FALSE(h.Process());
  EXPECT_EQ(h.out[0], 0xEE);
  h.RawFrame([](int, int) { return uint8_t(30); });
  ASSERT_TRUE(h.Process());
  EXPECT_EQ(h.out[0], Clamp9(512 * 90));
}

// ---- JPEG frames and their bank -----------------------------------------------------------

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) se += double(int(a[i]) - int(b[i])) * (int(a[i]) - int(b[i]));
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(n) / se);
}

TEST(JpegFrames, DecodeWithTheBankTheFrameNames) {
  const jpegtest::RgbPicture picture = jpegtest::SmoothPicture(kFrameW, kFrameH);
  const int level = 12;
  const auto frame = jpegtest::EncodeCameraFrame(picture, QualityLumaTable(level), QualityChromaTable(level));
  const jpegtest::Yuv422 ref = jpegtest::ReferenceDecode(frame.jpeg.data(), frame.jpeg.size());

  for (int bankBit : {0, 1}) {
    Harness h(0);
    h.bank.Record(bankBit, level);       // the bank the frame names holds its level
    h.bank.Record(1 - bankBit, 29);      // the other a coarser one
    h.JpegFrame(frame, bankBit);
    h.Process();
    ASSERT_EQ(h.fp->GetDecoderStatus()->incomplete, 0);
    h.stats->words[kStatOversized] = 1;
    ASSERT_TRUE(h.Process());
    EXPECT_GT(Psnr(h.out, ref.y, size_t(kFrameW) * kFrameH), 45.0) << "bank " << bankBit;
  }
}

TEST(JpegFrames, BankWithNoLevelIsADecodeErrorAndRawFramesStillFollow) {
  const jpegtest::RgbPicture picture = jpegtest::SmoothPicture(kFrameW, kFrameH);
  const auto frame = jpegtest::EncodeCameraFrame(picture, QualityLumaTable(7), QualityChromaTable(7));
  Harness h(0);
  h.bank.Record(0, 7);  // bank 1 holds nothing
  h.RawFrame([](int, int) { return uint8_t(40); });
  h.Process();
  h.JpegFrame(frame, 1);
  h.Process();
  EXPECT_EQ(h.fp->GetDefectControl()->decodeErrors, 1u);
  h.out.assign(h.out.size(), 0xEE);
  h.RawFrame([](int, int) { return uint8_t(41); });
  EXPECT_FALSE(h.Process());  // the failed frame is not shown
  EXPECT_EQ(h.out[0], 0xEE);
  h.RawFrame([](int, int) { return uint8_t(42); });
  ASSERT_TRUE(h.Process());  // the raw frame after it is
  EXPECT_EQ(h.out[0], 41);
}

// ---- Geometry -----------------------------------------------------------------------------

TEST(FrameGeometry, DeferredGeometryShowsOneCallLaterAndResetDropsIt) {
  Harness h(0);
  Geometry small = Crop(0, 0, 640, 480, 320, 240, 1);
  h.RawFrame([](int x, int) { return uint8_t(x & 0xFF); });
  h.Process();
  ASSERT_EQ(h.Apply(small, 1), 1);
  h.RawFrame([](int x, int) { return uint8_t(x & 0xFF); });
  h.Process();  // converts with the old geometry; decodes with the new one
  EXPECT_EQ(h.fp->OutputWidth(), 320);
  EXPECT_EQ(h.out[5], 5);
  h.Process();
  EXPECT_EQ(h.out[5], 10);  // every second sample

  Harness r(0);
  ASSERT_EQ(r.Apply(small, 1), 1);
  r.fp->Reset();
  r.RawFrame([](int, int) { return uint8_t(1); });
  r.Process();
  EXPECT_EQ(r.fp->OutputWidth(), 640);
}

TEST(FrameGeometry, RefusedGeometryKeepsBothPartsOnTheOldOne) {
  Harness h(0);
  h.fp->GetDefectControl()->mode = 1;
  h.fp->GetDefectControl()->lumaLimit = 20;
  // The decoder would take the 320-wide crop; the scaler refuses shift 3.
  EXPECT_EQ(h.Apply(Crop(0, 0, 320, 240, 320, 240, 3)), 0);
  // A plane larger than the work buffer is refused too.
  EXPECT_EQ(h.fp->SetGeometry(kFrameW, kFrameH, 4000, 4000, 0, 0, 640, 480, 640, 480, 0, 128, 0), 0);
  // Repair still runs: the decoder's crop is still 640 wide.
  h.RawFrame([](int x, int y) { return uint8_t(x == 100 && y == 100 ? 200 : 100); });
  h.Process();
  h.stats->words[kStatOversized] = 1;
  h.Process();
  EXPECT_EQ(h.out[size_t(100) * kFrameW + 100], 100);
}

// ---- Defect repair ------------------------------------------------------------------------

struct RepairCase {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> paint;  // on a flat luma of 100
  int mode, cropW;
  std::vector<std::pair<std::pair<int, int>, int>> expect;  // (x, y) -> luma after repair
};

class LumaRepair : public ::testing::TestWithParam<RepairCase> {};

void Put(std::vector<uint8_t>& frame, int x, int y, uint8_t v) { frame[size_t(y) * kFrameW + x] = v; }

TEST_P(LumaRepair, FollowsTheHotPixelRules) {
  const RepairCase c = GetParam();
  Harness h(0);
  Geometry g = Crop(0, 0, c.cropW, 480, c.cropW, 480, 0);
  ASSERT_EQ(h.Apply(g), 1);
  h.fp->GetDefectControl()->mode = c.mode;
  h.fp->GetDefectControl()->lumaLimit = 20;
  h.fp->GetDefectControl()->chromaLimit = 1000;
  std::vector<uint8_t> frame(size_t(kFrameW) * kFrameH, 100);
  c.paint(frame);
  h.RawFrame([&](int x, int y) { return frame[size_t(y) * kFrameW + x]; });
  h.Process();
  h.stats->words[kStatOversized] = 1;
  h.Process();
  for (const auto& [at, value] : c.expect)
    EXPECT_EQ(h.out[size_t(at.second) * c.cropW + at.first], value) << c.name << " at " << at.first << "," << at.second;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LumaRepair,
    ::testing::Values(
        RepairCase{"lone hot pixel", [](auto& f) { Put(f, 50, 40, 200); }, 1, 640, {{{50, 40}, 100}}},
        // A bright right neighbour is lowered with its distance-2 sample: (100 + 100) >> 1.
        RepairCase{"hot pair", [](auto& f) { Put(f, 50, 40, 200); Put(f, 51, 40, 180); }, 1, 640,
                   {{{50, 40}, 100}, {{51, 40}, 100}}},
        // Two of the seven samples within the limit: only 5 of 7 exceed it, the pixel stays.
        RepairCase{"five of seven", [](auto& f) { Put(f, 50, 40, 200); Put(f, 51, 41, 190); Put(f, 50, 42, 190); },
                   1, 640, {{{50, 40}, 200}}},
        // A brighter direct neighbour: this pixel is not hot, but the neighbour is, and its
        // repair lowers this one with its far sample: (100 + 100) >> 1.
        RepairCase{"brighter neighbour", [](auto& f) { Put(f, 50, 40, 200); Put(f, 50, 41, 201); }, 1, 640,
                   {{{50, 40}, 100}, {{50, 41}, 100}}},
        // A down-right diagonal above both its bounds by more than the limit: (d + max) >> 1.
        // (140 + 100) >> 1 = 120 is then within the limit, so the diagonal is not hot itself.
        RepairCase{"bright diagonal", [](auto& f) { Put(f, 50, 40, 220); Put(f, 51, 41, 140); }, 1, 640,
                   {{{51, 41}, 120}, {{50, 40}, 100}}},
        RepairCase{"mode 1, crop 320 wide", [](auto& f) { Put(f, 50, 40, 200); }, 1, 320, {{{50, 40}, 200}}},
        RepairCase{"mode 2, crop 640 wide", [](auto& f) { Put(f, 50, 40, 200); }, 2, 640, {{{50, 40}, 200}}},
        RepairCase{"edge column", [](auto& f) { Put(f, 1, 40, 200); }, 1, 640, {{{1, 40}, 200}}}));

// The repair rules applied to a copy of a decoded plane, straight from their wording.
void ModelRepair(std::vector<uint8_t>& plane, int cw, int ch, int e, int d) {
  auto at = [&](uint8_t* base, int pitch, int x, int y) -> uint8_t& { return base[size_t(y) * pitch + x]; };
  uint8_t* L = plane.data();
  for (int y = 2; y <= ch - 3; ++y)
    for (int x = 2; x <= cw - 3; ++x) {
      auto P = [&](int dx, int dy) -> uint8_t& { return at(L, kPlaneW, x + dx, y + dy); };
      int s = P(0, 0), L2 = P(-2, 0), R2 = P(2, 0), U2 = P(0, -2), D2 = P(0, 2);
      int seven[7][2] = {{1, 1}, {0, 2}, {-1, 1}, {2, 0}, {1, -1}, {0, -2}, {-1, -1}};
      int over = 0;
      for (auto& o : seven) over += (s - P(o[0], o[1])) > e;
      if (!(s - L2 > e && over >= 6 && s >= P(-1, 0) && s >= P(1, 0) && s >= P(0, -1) && s >= P(0, 1))) continue;
      int a = P(1, 1), b = P(-1, 1), u = P(1, -1);
      int l1 = P(-1, 0), r1 = P(1, 0), u1 = P(0, -1), d1 = P(0, 1);
      auto diag = [&](uint8_t& dd, int p1, int p2) {
        int v = dd;
        if (v < p1 && v < p2) v = (p1 - p2 > e) ? p2 : (p2 - p1 > e) ? p1 : (p1 + p2) >> 1;
        else if (v - p1 > e && v - p2 > e) v = (v + std::max(p1, p2)) >> 1;
        dd = uint8_t(v);
      };
      diag(P(1, 1), R2, D2);
      diag(P(-1, 1), L2, D2);
      diag(P(1, -1), R2, U2);
      diag(P(-1, -1), L2, U2);
      int t1 = std::max(std::max(std::min(L2, D2), std::min(U2, R2)), std::min(std::max(L2, D2), std::max(U2, R2)));
      int t2 = std::max(std::max(std::min(a, b), std::min(u, t1)), std::min(std::max(a, b), std::max(u, t1)));
      int c = std::max(t1, t2);
      P(0, 0) = uint8_t(c);
      auto lower = [&](uint8_t& n, int value, int far) {
        if (value > c) n = uint8_t(far - c > e ? c : (far + c) >> 1);
      };
      lower(P(-1, 0), l1, L2);
      lower(P(1, 0), r1, R2);
      lower(P(0, -1), u1, U2);
      lower(P(0, 1), d1, D2);
    }
  uint8_t* cb = plane.data() + size_t(kPlaneW) * kPlaneH;
  uint8_t* cr = cb + size_t(kPlaneW / 2) * (kPlaneH / 2);
  const int crSet[7][2] = {{2, 0}, {0, -2}, {0, 2}, {-2, -2}, {2, -2}, {-2, 2}, {2, 2}};
  const int cbSet[7][2] = {{2, 0}, {0, -2}, {0, 2}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  for (int y = 2; y <= ch / 2 - 3; ++y)
    for (int x = 2; x <= cw / 2 - 3; ++x)
      for (int k = 0; k < 2; ++k) {
        uint8_t* base = k == 0 ? cr : cb;
        const int(*set)[2] = k == 0 ? crSet : cbSet;
        auto P = [&](int dx, int dy) { return int(at(base, kPlaneW / 2, x + dx, y + dy)); };
        int s = P(0, 0), L2 = P(-2, 0), R2 = P(2, 0), U2 = P(0, -2), D2 = P(0, 2);
        int bright = 0, dark = 0;
        for (int i = 0; i < 7; ++i) {
          bright += s - P(set[i][0], set[i][1]) > d;
          dark += P(set[i][0], set[i][1]) - s > d;
        }
        if (s - L2 > d && bright >= 6) at(base, kPlaneW / 2, x, y) = uint8_t(std::min(std::max(L2, R2), std::max(U2, D2)));
        else if (L2 - s > d && dark >= 6) at(base, kPlaneW / 2, x, y) = uint8_t(std::min(L2, R2));
      }
}

// A detailed picture with spots: the processor's repair equals the rules applied to the same
// decoded plane, and the rules do change the picture.
TEST(DefectRepair, EqualsTheRulesOnADecodedPicture) {
  jpegtest::RgbPicture picture = jpegtest::DetailedPicture(kFrameW, kFrameH, 3);
  for (int i = 0; i < 400; ++i) {  // bright and dark spots, some in colour
    int x = (i * 97) % kFrameW, y = (i * 61) % kFrameH;
    uint8_t* px = &picture.rgb[(size_t(y) * kFrameW + x) * 3];
    px[0] = i % 3 == 0 ? 255 : px[0];
    px[1] = i % 3 == 1 ? 0 : 255;
    px[2] = i % 2 ? 255 : 0;
  }
  const auto frame = jpegtest::EncodeCameraFrame(picture, QualityLumaTable(0), QualityChromaTable(0));

  Harness plain(0), repaired(0);
  for (Harness* h : {&plain, &repaired}) {
    h->bank.Record(0, 0);
    h->JpegFrame(frame, 0);
  }
  DefectControl* dc = repaired.fp->GetDefectControl();
  dc->mode = 1, dc->lumaLimit = 12, dc->chromaLimit = 10;
  plain.Process();
  repaired.Process();
  std::vector<uint8_t> model = plain.work;
  ModelRepair(model, kFrameW, kFrameH, 12, 10);
  ASSERT_NE(model, plain.work);
  EXPECT_EQ(repaired.work, model);
}

// ---- Averaging ----------------------------------------------------------------------------

TEST(Averaging, LumaIsTheMeanOfTheLastTwoFramesBelow1280) {
  Harness h(0);
  h.averaging = true;
  h.RawFrame([](int, int) { return uint8_t(100); });
  h.Process();
  h.RawFrame([](int, int) { return uint8_t(201); });
  h.Process();
  h.RawFrame([](int, int) { return uint8_t(50); });
  ASSERT_TRUE(h.Process());
  EXPECT_EQ(h.out[size_t(10) * kFrameW + 10], (100 + 201) >> 1);
  h.stats->words[kStatOversized] = 0;
  h.RawFrame([](int, int) { return uint8_t(0); });
  ASSERT_TRUE(h.Process());
  EXPECT_EQ(h.out[size_t(10) * kFrameW + 10], (201 + 50) >> 1);
}

// The first frame after a reset has no previous one to be averaged with: it is shown whole,
// luma and chroma, and the next picture is the mean of the two.
TEST(Averaging, FirstFrameAfterResetIsShownWhole) {
  Harness h(0);
  h.averaging = true;
  for (std::vector<uint8_t>* plane : {&h.work, &h.avg})
    FillPlane(*plane, [](int, int) { return uint8_t(0xCD); }, [](int, int) { return uint8_t(0xCD); },
              [](int, int) { return uint8_t(0xCD); });
  h.fp->Reset();
  h.RawFrame([](int, int) { return uint8_t(100); });
  EXPECT_FALSE(h.Process());
  h.RawFrame([](int, int) { return uint8_t(201); });
  ASSERT_TRUE(h.Process());
  const size_t pixels = size_t(kFrameW) * kFrameH;
  EXPECT_EQ(h.out[size_t(10) * kFrameW + 10], 100);
  EXPECT_EQ(h.out[pixels + 7], 128);
  EXPECT_EQ(h.out[pixels * 5 / 4 + 7], 128);
  h.RawFrame([](int, int) { return uint8_t(50); });
  ASSERT_TRUE(h.Process());
  EXPECT_EQ(h.out[size_t(10) * kFrameW + 10], (100 + 201) >> 1);
}

TEST(Averaging, NoAveragingAtWideOutput) {
  Harness h(0);
  h.averaging = true;
  Geometry wide = Crop(0, 0, 640, 480, 1280, 960, 0);
  wide.zoom = 64;
  ASSERT_EQ(h.Apply(wide), 1);
  h.RawFrame([](int, int) { return uint8_t(100); });
  h.Process();
  h.RawFrame([](int, int) { return uint8_t(200); });
  h.Process();
  EXPECT_EQ(h.out[0], 100);
  h.RawFrame([](int, int) { return uint8_t(30); });
  h.Process();
  EXPECT_EQ(h.out[0], 200);
}

}  // namespace
