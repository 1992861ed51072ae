// The decoder against the model of its arithmetic, and both near libjpeg's own decode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/imaging/decoder_fixture.h"
#include "tests/support_jpeg/camera_jpeg.h"
#include "tests/support_jpeg/jpeg_model.h"

namespace jpegtest {
namespace {

// Chroma row r of the decoder's 4:2:0 plane is row 0, 2, 5 or 7 of its MCU row's blocks.
int ChromaSourceRow(int r) {
  static const int kRows[4] = {0, 2, 5, 7};
  // The quarter-resolution row r maps into eight reference rows per MCU row; for example, r = 5
  // gives (5 / 4) * 8 + kRows[1] = 8 + 2 = 10.
  return (r / 4) * 8 + kRows[r % 4];
}

// Absolute sample error between the decoder and libjpeg, pooled over Y, Cb and Cr.
struct Difference {
  int max = 0;
  double mean = 0;
};

// The reference is 4:2:2, so its chroma planes have every row; the harness's chroma has a quarter
// of the rows, and ChromaSourceRow picks the reference row each of them is checked against.
Difference Compare(const DecoderHarness& h, const Yuv422& ref) {
  Difference d;
  long sum = 0, count = 0;
  auto add = [&](int a, int b) {
    int e = std::abs(a - b);
    d.max = e > d.max ? e : d.max;
    sum += e;
    ++count;
  };
  for (int y = 0; y < ref.height; ++y)
    for (int x = 0; x < ref.width; ++x) add(h.Y(x, y), ref.y[size_t(y) * ref.width + x]);
  // Pitch of the reference chroma rows: 320 for a 640-wide picture, over all 480 rows, of which
  // 240 are compared.
  const int cw = ref.width / 2;
  for (int r = 0; r < ref.height / 2; ++r)
    for (int x = 0; x < cw; ++x) {
      add(h.Cb(x, r), ref.cb[size_t(ChromaSourceRow(r)) * cw + x]);
      add(h.Cr(x, r), ref.cr[size_t(ChromaSourceRow(r)) * cw + x]);
    }
  // The mean counts luma and both chroma samples together.
  d.mean = double(sum) / count;
  return d;
}

// Decodes a raw buffer with the model into a plane laid out like the harness's.
std::vector<uint8_t> ModelDecode(const DecoderHarness& h, const std::vector<uint8_t>& raw,
                                 size_t scanLength, const uint8_t* luma, const uint8_t* chroma,
                                 ModelStatus* status) {
  JpegModel model;
  model.SetTables(luma, chroma);
  // The model gets the decoder's current crop, so both write the same region of the plane.
  ModelGeometry g{h.jpegWidth,          h.jpegHeight,           h.planeWidth,
                  h.planeHeight,        h.decoder->CropX(),     h.decoder->CropY(),
                  h.decoder->CropWidth(), h.decoder->CropHeight()};
  // 0x55 fills the samples outside the crop, matching the harness plane, so untouched areas
  // compare equal too.
  std::vector<uint8_t> plane(h.plane.size(), 0x55);
  *status = model.Decode(raw.data(), 589 + scanLength, g, plane.data());
  return plane;
}

// Where two planes differ first, for the failure message.
std::string FirstDifference(const DecoderHarness& h, const std::vector<uint8_t>& expected) {
  // The plane is laid out as Y, then Cb, then Cr, each chroma part a quarter of the luma size.
  // With a 1296 × 1040 plane, index luma + 1300 is Cb at (1300 % 648, 1300 / 648) = (4, 2).
  const size_t luma = size_t(h.planeWidth) * h.planeHeight;
  for (size_t i = 0; i < expected.size(); ++i) {
    if (h.plane[i] == expected[i]) continue;
    size_t at = i < luma ? i : (i - luma) % (luma / 4);
    int pitch = i < luma ? h.planeWidth : h.planeWidth / 2;
    const char* plane = i < luma ? "Y" : i < luma * 5 / 4 ? "Cb" : "Cr";
    return std::string(plane) + " (" + std::to_string(at % pitch) + ", " +
           std::to_string(at / pitch) + "): " + std::to_string(h.plane[i]) + " instead of " +
           std::to_string(expected[i]);
  }
  // Empty when the planes agree, so a passing check adds nothing to the message.
  return "";
}

struct ReferenceCase {
  std::string picture;  // smooth, detailed, extreme or a photograph's name
  int level;
  int bank;
};

RgbPicture MakePicture(const std::string& name) {
  if (name == "smooth") return SmoothPicture(640, 480);
  if (name == "detailed") return DetailedPicture(640, 480);
  if (name == "extreme") return ExtremePicture(640, 480);
  // Any other name is a photograph; the width check in the test catches one that could not be
  // loaded.
  return Photo(name);
}

std::vector<ReferenceCase> AllCases() {
  std::vector<ReferenceCase> cases;
  std::vector<std::string> pictures = {"smooth", "detailed", "extreme"};
  for (const char* photo : kPhotoNames) pictures.push_back(photo);
  // Every picture runs at four levels in each of the two banks.
  for (const std::string& p : pictures)
    for (int level : {0, 7, 15, 29})
      for (int bank : {0, 1}) cases.push_back({p, level, bank});
  return cases;
}

class ReferenceTest : public ::testing::TestWithParam<ReferenceCase> {};

// The decoder's output is the model's, sample for sample; the model itself stays close to
// libjpeg's accurate decode of the same file (which checks the model's tables and order).
TEST_P(ReferenceTest, EqualsTheModelAndStaysCloseToLibjpeg) {
  const ReferenceCase& c = GetParam();
  RgbPicture picture = MakePicture(c.picture);
  ASSERT_EQ(picture.width, 640) << c.picture << " is missing";
  // The bank the frame names holds the case's level; the other bank another one.
  QuantTableBank bank;
  bank.Reset();
  ASSERT_TRUE(bank.Record(c.bank, c.level));
  // Level 29 is among the cases, so kQualityLevelCount exceeds 29 and the offset of 11 never lands
  // back on the case's level. Decoding with the wrong bank would therefore show up.
  ASSERT_TRUE(bank.Record(1 - c.bank, (c.level + 11) % kQualityLevelCount));
  CameraFrame frame = EncodeCameraFrame(picture, bank.LumaTable(c.bank), bank.ChromaTable(c.bank));

  DecoderHarness h;
  // The bank's tables array holds luma at the bank index and chroma two entries further on.
  h.decoder->SetLumaQuantTable(bank.tables[c.bank]);
  h.decoder->SetChromaQuantTable(bank.tables[c.bank + 2]);
  std::vector<uint8_t> raw = frame.RawBuffer();
  const DecoderStatus& s = h.Decode(raw, frame.scanLength, 1);
  EXPECT_EQ(s.incomplete, 0);
  EXPECT_EQ(s.error, 0);
  // The decoder reports consuming the 589-byte header room plus the whole scan.
  EXPECT_EQ(s.length, LONG(589 + frame.scanLength));

  ModelStatus ms;
  std::vector<uint8_t> expected = ModelDecode(h, raw, frame.scanLength,
                                              bank.LumaTable(c.bank), bank.ChromaTable(c.bank), &ms);
  EXPECT_EQ(ms.incomplete, 0);
  EXPECT_EQ(ms.error, 0);
  // The decoder must match the model bit for bit, not just approximately.
  EXPECT_TRUE(h.plane == expected) << FirstDifference(h, expected);

  Yuv422 ref = ReferenceDecode(frame.jpeg.data(), frame.jpeg.size());
  ASSERT_EQ(ref.width, 640);
  Difference d = Compare(h, ref);
  // The looser bounds allow for rounding differences against libjpeg's accurate IDCT and colour
  // handling.
  EXPECT_LE(d.max, 4);
  EXPECT_LT(d.mean, 0.55);
}

INSTANTIATE_TEST_SUITE_P(Pictures, ReferenceTest, ::testing::ValuesIn(AllCases()),
                         [](const auto& info) {
                           // The case names become the test names, such as smooth_l7_b1.
                           return info.param.picture + "_l" + std::to_string(info.param.level) +
                                  "_b" + std::to_string(info.param.bank);
                         });

TEST(JpegHeader, HeaderPlusScanIsTheSameImageForLibjpeg) {
  CameraFrame frame =
      EncodeCameraFrame(DetailedPicture(640, 480), QualityLumaTable(3), QualityChromaTable(3));
  // The detailed picture's scan holds stuffed FF 00 pairs.
  bool stuffed = false;
  // Checks that the frame really contains stuffed bytes, so the header-and-scan decode exercises
  // unstuffing.
  for (size_t i = 0; i + 1 < frame.scanLength; ++i)
    stuffed |= frame.Scan()[i] == 0xFF && frame.Scan()[i + 1] == 0x00;
  EXPECT_TRUE(stuffed);

  DecoderHarness h;
  h.SetLevel(3);
  std::vector<uint8_t> raw = frame.RawBuffer();
  h.Decode(raw, frame.scanLength, /*writeHeader=*/1);
  // With writeHeader set, the decoder writes the header into the first 589 bytes: the frame height
  // at 7–8, the width at 9–10, the two tables at 26 and 91, and the SOS segment's 14 bytes from
  // 575.
  EXPECT_EQ(raw[0], 0xFF);
  EXPECT_EQ(raw[1], 0xD8);
  EXPECT_EQ((raw[7] << 8) | raw[8], 480);
  EXPECT_EQ((raw[9] << 8) | raw[10], 640);
  EXPECT_EQ(std::memcmp(&raw[26], QualityLumaTable(3), 64), 0);
  EXPECT_EQ(std::memcmp(&raw[91], QualityChromaTable(3), 64), 0);
  EXPECT_EQ(raw[575], 0xFF);
  EXPECT_EQ(raw[576], 0xDA);

  // The written header must make libjpeg see exactly the image of the complete file.
  Yuv422 fromHeader = ReferenceDecode(raw.data(), 589 + frame.scanLength);
  Yuv422 original = ReferenceDecode(frame.jpeg.data(), frame.jpeg.size());
  ASSERT_EQ(fromHeader.width, 640);
  EXPECT_EQ(fromHeader.y, original.y);
  EXPECT_EQ(fromHeader.cb, original.cb);
  EXPECT_EQ(fromHeader.cr, original.cr);
}

TEST(JpegHeader, SizeFieldsFollowTheGeometry) {
  DecoderHarness h(320, 240, 400, 300);
  h.SetLevel(7);
  // A scan of only FF D9 is enough for the decoder to write the header.
  std::vector<uint8_t> raw(589 + 2, 0);
  raw[589] = 0xFF;
  raw[590] = 0xD9;
  h.Decode(raw, 2, 1);
  EXPECT_EQ((raw[7] << 8) | raw[8], 240);
  EXPECT_EQ((raw[9] << 8) | raw[10], 320);
}

TEST(JpegCrop, OnlyTheAlignedCropIsTransformed) {
  CameraFrame frame =
      EncodeCameraFrame(SmoothPicture(640, 480), QualityLumaTable(7), QualityChromaTable(7));
  Yuv422 ref = ReferenceDecode(frame.jpeg.data(), frame.jpeg.size());
  DecoderHarness h;
  // The crop widens to whole MCUs of 16 × 8 luma samples. x 21 rounds down to 16 and its right
  // edge 121 rounds up to 128, giving width 112. y 13 rounds down to 8 and its bottom 63 rounds up
  // to 64, giving height 56.
  ASSERT_EQ(h.decoder->SetGeometry(640, 480, 1296, 1040, 21, 13, 100, 50), 1);
  EXPECT_EQ(h.decoder->CropX(), 16);
  EXPECT_EQ(h.decoder->CropY(), 8);
  EXPECT_EQ(h.decoder->CropWidth(), 112);
  EXPECT_EQ(h.decoder->CropHeight(), 56);
  h.SetLevel(7);
  std::vector<uint8_t> raw = frame.RawBuffer();
  EXPECT_EQ(h.Decode(raw, frame.scanLength).incomplete, 0);
  ModelStatus ms;
  std::vector<uint8_t> expected =
      ModelDecode(h, raw, frame.scanLength, QualityLumaTable(7), QualityChromaTable(7), &ms);
  EXPECT_TRUE(h.plane == expected) << FirstDifference(h, expected);
  // MCU columns 1..7 and rows 1..7: luma x 16..127, y 8..63.
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 160; ++x) {
      // Inside the crop the luma is checked against libjpeg; outside it must still be the 0x55
      // fill.
      bool inside = x >= 16 && x < 128 && y >= 8 && y < 64;
      if (inside)
        EXPECT_NEAR(h.Y(x, y), ref.y[size_t(y) * 640 + x], 4) << x << "," << y;
      else
        EXPECT_EQ(h.Y(x, y), 0x55) << x << "," << y;
    }
  for (int r = 0; r < 40; ++r)
    for (int x = 0; x < 80; ++x) {
      // The chroma crop is half as wide and half as tall: x 8–63, rows 4–31. Only the untouched
      // outside is checked there.
      bool inside = x >= 8 && x < 64 && r >= 4 && r < 32;
      if (!inside) {
        EXPECT_EQ(h.Cb(x, r), 0x55);
        EXPECT_EQ(h.Cr(x, r), 0x55);
      }
    }
}

}  // namespace
}  // namespace jpegtest
