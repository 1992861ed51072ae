// The simulated camera's video source: its scans, put back behind JPEG headers, decode with an
// independent decoder to the scene within the loss of the quantisation tables used.
#include <gtest/gtest.h>

#include <jpeglib.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <fstream>

#include "control/quality_level.h"
#include "sim/video/scene_video.h"
#include "sim/video/video_stream.h"

namespace {

// Everything of a JPEG file before its scan: the headers the bridge leaves out.
std::vector<uint8_t> HeadersFor(const sim::QuantTables& tables) {
  // The scan is the tail of the encoded file, so cutting its length off the end leaves every
  // header before it, including the DQT segments that carry the given tables; the test below them
  // shows those segments hold the tables byte for byte.
  const std::vector<uint8_t> file = sim::EncodeJpegFile(sim::Scene::Uniform(0, 0, 0).Render(), tables);
  const std::vector<uint8_t> scan = sim::ScanOf(file);
  return std::vector<uint8_t>(file.begin(), file.end() - static_cast<ptrdiff_t>(scan.size()));
}

// A libjpeg decoder over a file in memory, its headers read.
struct JpegReader {
  // The error manager is set before jpeg_create_decompress. jpeg_mem_src reads straight from the
  // caller's buffer, so `file` must outlive the reader. The headers are read at once, so callers
  // can inspect `info` or start decompression.
  explicit JpegReader(const std::vector<uint8_t>& file) {
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), file.size());
    jpeg_read_header(&info, TRUE);
  }
  ~JpegReader() { jpeg_destroy_decompress(&info); }
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
};

sim::Picture Decode(const std::vector<uint8_t>& file) {
  JpegReader reader(file);
  jpeg_decompress_struct& info = reader.info;
  // Set after the header is read and before decompression starts, so libjpeg converts the decoded
  // YCbCr to interleaved RGB.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  sim::Picture picture;
  picture.width = static_cast<int>(info.output_width);
  picture.height = static_cast<int>(info.output_height);
  picture.rgb.resize(static_cast<size_t>(picture.width) * picture.height * 3);
  // One scanline per call, written at offset scanline × width × 3; for a 640-pixel row that is
  // 1920 bytes per line.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = &picture.rgb[static_cast<size_t>(info.output_scanline) * picture.width * 3];
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  return picture;
}

// Mean squared error over every channel sample of both pictures, as decibels against a peak of
// 255. `b` is read at the same indices, so it must be at least as large as `a`. Example: a mean
// squared error of 65.025 gives 10·log10(65025 / 65.025) = 10·log10(1000) = 30 dB, the bound the
// decode test uses.
double Psnr(const sim::Picture& a, const sim::Picture& b) {
  double squared = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) {
    const double d = static_cast<double>(a.rgb[i]) - b.rgb[i];
    squared += d * d;
  }
  return 10.0 * std::log10(255.0 * 255.0 / (squared / a.rgb.size()));
}

// Each power-on entry is multiplied and clamped to 1..255, so it fits a byte and never becomes
// zero. For example, an entry of 6 becomes 1.2, then 1, at factor 0.2, and 102 at factor 17.
sim::QuantTables ScaledTables(double factor) {
  sim::QuantTables tables = sim::PowerOnQuantTables();
  for (int i = 0; i < 64; ++i) {
    tables.luma[i] = static_cast<uint8_t>(std::fmin(255, std::fmax(1, tables.luma[i] * factor)));
    tables.chroma[i] = static_cast<uint8_t>(std::fmin(255, std::fmax(1, tables.chroma[i] * factor)));
  }
  return tables;
}

// Luma sampled 2×1 and both chroma components 1×1 means chroma is halved horizontally only. No
// restart interval and no progressive mode mean the scan is one baseline run.
TEST(VideoStream, ScanIsBaselineFourTwoTwoWithTheBankTables) {
  const sim::QuantTables tables = sim::PowerOnQuantTables();
  const std::vector<uint8_t> file = sim::EncodeJpegFile(sim::Scene::TestPattern().Render(), tables);
  JpegReader reader(file);
  const jpeg_decompress_struct& info = reader.info;
  EXPECT_EQ(info.image_width, 640u);
  EXPECT_EQ(info.image_height, 480u);
  EXPECT_FALSE(info.progressive_mode);
  EXPECT_EQ(info.restart_interval, 0u);
  ASSERT_EQ(info.num_components, 3);
  EXPECT_EQ(info.comp_info[0].h_samp_factor, 2);
  EXPECT_EQ(info.comp_info[0].v_samp_factor, 1);
  for (int c = 1; c < 3; ++c) {
    EXPECT_EQ(info.comp_info[c].h_samp_factor, 1);
    EXPECT_EQ(info.comp_info[c].v_samp_factor, 1);
  }
  // The tables as sent in DQT (zig-zag order) are the bank's tables byte for byte.
  for (int i = 0; i < 64; ++i) {
    // libjpeg keeps quantval in natural order, so zig-zag position i is looked up through
    // kZigZagToNatural before it is compared with the bank's byte.
    EXPECT_EQ(info.quant_tbl_ptrs[0]->quantval[sim::kZigZagToNatural[i]], tables.luma[i]) << i;
    EXPECT_EQ(info.quant_tbl_ptrs[1]->quantval[sim::kZigZagToNatural[i]], tables.chroma[i]) << i;
  }
}

TEST(VideoStream, PowerOnTablesAreTheLevelSevenScaleOfTheStandardTables) {
  // The standard tables' first entries are 16 (luma) and 17 (chroma); quality 90 makes them
  // 3 and 3, and 1.1 to the 7th (1.9487) makes 6.35 -> 6.
  const sim::QuantTables tables = sim::PowerOnQuantTables();
  EXPECT_EQ(tables.luma[0], 6);
  EXPECT_EQ(tables.chroma[0], 6);
  // No entry may be 0, since every coefficient is divided by its entry.
  for (int i = 0; i < 64; ++i) {
    EXPECT_GE(tables.luma[i], 1);
    EXPECT_GE(tables.chroma[i], 1);
  }
}

TEST(VideoStream, ScanWithHeadersPutBackDecodesToTheScene) {
  sim::VideoStream source;
  const sim::SentFrame& frame = source.QueueFrame();
  ASSERT_GE(frame.data.size(), 2u);
  // The frame data is expected to end with the JPEG end-of-image marker FF D9.
  EXPECT_EQ(frame.data[frame.data.size() - 2], 0xFF);
  EXPECT_EQ(frame.data.back(), 0xD9);
  // Headers for the same tables followed by the frame's data make a complete JPEG file for
  // libjpeg.
  std::vector<uint8_t> file = HeadersFor(sim::PowerOnQuantTables());
  file.insert(file.end(), frame.data.begin(), frame.data.end());
  const sim::Picture decoded = Decode(file);
  ASSERT_EQ(decoded.width, 640);
  ASSERT_EQ(decoded.height, 480);
  // Colour bars, a checker band and ramps at level 7 with horizontal chroma halving.
  EXPECT_GT(Psnr(decoded, frame.picture), 30.0);
}

TEST(VideoStream, CoarserTablesLoseMore) {
  const sim::Picture scene = sim::Scene::TestPattern().Render();
  // The starting values of 1e9 and SIZE_MAX let the first factor pass. Each larger factor must
  // then give both a lower PSNR and a shorter scan than the one before.
  double last = 1e9;
  size_t lastSize = SIZE_MAX;
  for (double factor : {0.2, 1.0, 5.0, 17.0}) {
    const sim::QuantTables tables = ScaledTables(factor);
    const std::vector<uint8_t> scan = sim::EncodeScan(scene, tables);
    std::vector<uint8_t> file = HeadersFor(tables);
    file.insert(file.end(), scan.begin(), scan.end());
    const double psnr = Psnr(Decode(file), scene);
    EXPECT_LT(psnr, last) << factor;
    EXPECT_LT(scan.size(), lastSize) << factor;
    last = psnr;
    lastSize = scan.size();
  }
}

TEST(VideoStream, ScanNeverHoldsAFrameMarker) {
  sim::VideoStream source;
  const sim::SentFrame& frame = source.QueueFrame();
  // The last two bytes, the end-of-image marker, are left out of the search for an FF FF pair.
  for (size_t i = 0; i + 1 < frame.data.size() - 2; ++i) {
    ASSERT_FALSE(frame.data[i] == 0xFF && frame.data[i + 1] == 0xFF) << i;
  }
}

TEST(VideoStream, UncompressedFramesAreTheLumaSamples) {
  sim::VideoStream source;
  source.SetScene(sim::Scene::Uniform(255, 255, 255));
  sim::BridgeVideoState state;
  state.uncompressed = true;
  source.SetBridgeState(state);
  // A raw frame holds one byte per pixel, so its length is exactly 640 × 480.
  const sim::SentFrame& frame = source.QueueFrame();
  ASSERT_EQ(frame.data.size(), 640u * 480u);
  EXPECT_EQ(frame.data[0], 254);  // raw samples stop short of FF so no marker can appear
  // Bit 0 of the first footer byte marks raw data. The bridge test for compression off checks the
  // same bit.
  EXPECT_EQ(frame.footer[0] & 1, 1);
}

TEST(VideoStream, StreamIsMarkerFooterThenFrames) {
  sim::VideoStream source;
  const sim::SentFrame& frame = source.QueueFrame();
  const std::vector<uint8_t> bytes = source.TakeQueued(source.QueuedBytes());
  // Each marker is 6 bytes and each footer 56 bytes, so one queued frame gives 62 + data + 62. The
  // closing marker and footer follow the frame.
  ASSERT_EQ(bytes.size(), 62 + frame.data.size() + 62);
  EXPECT_TRUE(std::equal(sim::kFrameMarkerBytes, sim::kFrameMarkerBytes + 6, bytes.begin()));
  EXPECT_TRUE(std::equal(frame.data.begin(), frame.data.end(), bytes.begin() + 62));
  EXPECT_TRUE(std::equal(sim::kFrameMarkerBytes, sim::kFrameMarkerBytes + 6, bytes.end() - 62));
  EXPECT_TRUE(std::equal(frame.footer.begin(), frame.footer.end(), bytes.end() - 56));
}

TEST(VideoStream, ChunksFollowTheRequestedSizesAndFaults) {
  sim::VideoStream source;
  EXPECT_EQ(source.NextChunk(1023).bytes.size(), 1023u);
  // The next two chunks are cut to 100 bytes whatever size is asked. The third gets the full 1023
  // again.
  source.ShortenPackets(2, 100);
  EXPECT_EQ(source.NextChunk(1023).bytes.size(), 100u);
  EXPECT_EQ(source.NextChunk(1023).bytes.size(), 100u);
  EXPECT_EQ(source.NextChunk(1023).bytes.size(), 1023u);
  // Only the next chunk is reported lost. The one after it arrives normally.
  source.LosePackets(1);
  EXPECT_TRUE(source.NextChunk(512).lost);
  EXPECT_FALSE(source.NextChunk(512).lost);
}

TEST(VideoStream, CorruptScanStaysDelimited) {
  sim::VideoStream source;
  const std::vector<uint8_t> clean = source.QueueFrame().data;
  source.CorruptNextScan();
  const std::vector<uint8_t> corrupt = source.QueueFrame().data;
  ASSERT_EQ(clean.size(), corrupt.size());  // same scene, same tables
  EXPECT_NE(clean, corrupt);
  for (size_t i = 0; i + 1 < corrupt.size() - 2; ++i) ASSERT_FALSE(corrupt[i] == 0xFF && corrupt[i + 1] == 0xFF);
}

TEST(VideoStream, PictureFilesAreRead) {
  const std::string path = ::testing::TempDir() + "/scene.ppm";
  {
    std::ofstream out(path, std::ios::binary);
    // A 2×1 PPM with a comment line in its header: a red pixel, then a blue one.
    out << "P6\n# a comment\n2 1\n255\n";
    const unsigned char pixels[] = {255, 0, 0, 0, 0, 255};
    out.write(reinterpret_cast<const char*>(pixels), sizeof(pixels));
  }
  sim::Picture picture;
  std::string error;
  ASSERT_TRUE(sim::LoadPicture(path, &picture, &error)) << error;
  EXPECT_EQ(picture.width, 2);
  const sim::Picture rendered = sim::Scene::FromPicture(picture).Render();
  // The picture is stretched to the 640×480 scene, so the top-left corner takes the red pixel and
  // the bottom-right corner the blue one.
  EXPECT_EQ(rendered.Pixel(0, 0)[0], 255);
  EXPECT_EQ(rendered.Pixel(639, 479)[2], 255);
  // A file that does not exist fails and leaves a message in `error`.
  EXPECT_FALSE(sim::LoadPicture(::testing::TempDir() + "/missing.png", &picture, &error));
  EXPECT_FALSE(error.empty());
}

// A PNG chunk: length, type, data, CRC-32 of type and data.
void PutChunk(std::string& file, const char* type, const std::string& data) {
  // The CRC is computed bit by bit with the reflected CRC-32 polynomial, starting from all ones
  // and inverted at the end. `0u - (crc & 1)` is all ones when the low bit is set and zero
  // otherwise, so the polynomial is XORed in without a branch.
  uint32_t crc = 0xFFFFFFFFu;
  const std::string covered = std::string(type, 4) + data;
  for (unsigned char c : covered) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  crc ^= 0xFFFFFFFFu;
  // The length, and later the CRC, are written big-endian, as PNG stores them. The length counts
  // only the data, not the type.
  for (uint32_t v : {uint32_t(data.size())}) file += {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  file += covered;
  file += {char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
}

// A PNG whose header gives the size and an 8-bit RGB picture, followed by the start of its
// compressed data (the header is all a reader sees before it sizes the samples).
std::string PngHeader(uint32_t width, uint32_t height) {
  // PNG signature, then IHDR with big-endian width and height, then a three-byte IDAT and an empty
  // IEND.
  std::string file = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  for (uint32_t v : {width, height}) ihdr += {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  ihdr += {8, 2, 0, 0, 0};
  PutChunk(file, "IHDR", ihdr);
  PutChunk(file, "IDAT", std::string("\x78\x9c\x00", 3));
  PutChunk(file, "IEND", "");
  return file;
}

struct OversizedCase {
  const char* name;
  std::string contents;
  // A null size means the file is within the size limit and must be refused as truncated instead.
  const char* size;  // as the message gives it
};

// A scene larger than 8192 in either direction is refused by its header, before its samples
// are read or memory is taken for them; so is a PPM whose samples are not in the file.
TEST(VideoStream, OversizedOrTruncatedPictureFilesAreRefusedByTheirHeader) {
  // wide.ppm and tall.ppm carry all their samples, so only the size check can refuse them.
  // short.ppm needs 8192 × 8192 × 3 sample bytes but has only 300.
  const OversizedCase cases[] = {
      {"huge.ppm", "P6\n99999 99999\n255\n", "99999x99999"},
      {"wide.ppm", "P6\n8193 1\n255\n" + std::string(8193 * 3, '\x40'), "8193x1"},
      {"tall.ppm", "P6\n1 8193\n255\n" + std::string(8193 * 3, '\x40'), "1x8193"},
      {"huge.png", PngHeader(30000, 30000), "30000x30000"},
      {"wide.png", PngHeader(8193, 2), "8193x2"},
      {"short.ppm", "P6\n8192 8192\n255\n" + std::string(300, '\x40'), nullptr},
  };
  for (const OversizedCase& c : cases) {
    const std::string path = ::testing::TempDir() + "/" + c.name;
    {
      std::ofstream out(path, std::ios::binary);
      out << c.contents;
    }
    sim::Picture picture;
    std::string error;
    EXPECT_FALSE(sim::LoadPicture(path, &picture, &error)) << c.name;
    if (c.size) {
      EXPECT_NE(error.find(std::string(c.size) + " is too large for a scene (at most 8192x8192)"), std::string::npos)
          << error;
    } else {
      EXPECT_NE(error.find("truncated"), std::string::npos) << error;
    }
    // On refusal the picture's samples stay empty, whichever of the two checks failed.
    EXPECT_EQ(picture.rgb.size(), 0u) << c.name;
  }
  // The largest size is a scene.
  const std::string path = ::testing::TempDir() + "/edge.ppm";
  {
    std::ofstream out(path, std::ios::binary);
    // 8192 is the limit itself, and every sample byte is present: 8192 × 2 × 3.
    out << "P6\n8192 2\n255\n" << std::string(8192 * 2 * 3, '\x40');
  }
  sim::Picture picture;
  std::string error;
  ASSERT_TRUE(sim::LoadPicture(path, &picture, &error)) << error;
  EXPECT_EQ(picture.width, 8192);
}

}  // namespace

namespace {

TEST(VideoStream, PowerOnTablesAreThoseOfTheStartingQualityLevel) {
  const sim::QuantTables tables = sim::PowerOnQuantTables();
  // The simulator's power-on tables match the control code's level-7 tables byte for byte.
  EXPECT_EQ(0, std::memcmp(tables.luma, QualityLumaTable(7), 64));
  EXPECT_EQ(0, std::memcmp(tables.chroma, QualityChromaTable(7), 64));
}

// The camera's video follows the bridge: its compression register and the bank tables.
class BridgeVideo : public ::testing::Test {
 protected:
  // The video source follows this bridge's register file and table banks, so register and bank
  // writes change the frames that come after them.
  BridgeVideo() { video.FollowBridge(bridge, banks); }
  // The frame is queued through WithStream and copied out, so the test keeps a frame of its own.
  sim::SentFrame NextFrame() {
    sim::SentFrame frame;
    video.WithStream([&](sim::VideoStream& stream) { frame = stream.QueueFrame(); });
    return frame;
  }
  // An ASSERT inside this void helper ends only the helper, not the test that calls it.
  void SetControl(uint8_t value) { ASSERT_TRUE(bridge.Write(0x18, &value, 1)); }

  sim::BridgeRegisterFile bridge;
  sim::QuantTableBanks banks{bridge};
  sim::SceneVideo video;
};

TEST_F(BridgeVideo, UsesThePowerOnTablesUntilABankIsLoaded) {
  const sim::SentFrame frame = NextFrame();
  EXPECT_EQ(frame.data, sim::EncodeScan(frame.picture, sim::PowerOnQuantTables()));
  // With no bank loaded, both low footer bits are clear: compressed data and the power-on tables.
  EXPECT_EQ(frame.footer[0] & 0x03, 0);
}

TEST_F(BridgeVideo, EncodesWithTheSelectedBank) {
  // Tables written while bank 0 is selected load bank 1; selecting bank 1 makes them used.
  const LONG level = 20;
  // 128 bytes in all: the 64 luma entries of level 20, then its 64 chroma entries.
  std::vector<uint8_t> tables(QualityLumaTable(level), QualityLumaTable(level) + 64);
  tables.insert(tables.end(), QualityChromaTable(level), QualityChromaTable(level) + 64);
  ASSERT_TRUE(bridge.Write(0x100, tables.data(), tables.size()));
  SetControl(0x40);
  const sim::SentFrame frame = NextFrame();
  sim::QuantTables expected;
  std::memcpy(expected.luma, QualityLumaTable(level), 64);
  std::memcpy(expected.chroma, QualityChromaTable(level), 64);
  EXPECT_EQ(frame.data, sim::EncodeScan(frame.picture, expected));
  EXPECT_EQ(frame.footer[0] & 0x03, 0x02);  // compressed, bank 1
}

// After this control value the frame is raw: one byte per pixel, with footer bit 0 set.
TEST_F(BridgeVideo, SendsRawSamplesWhenCompressionIsOff) {
  SetControl(0x80);
  const sim::SentFrame frame = NextFrame();
  EXPECT_EQ(frame.data.size(), 640u * 480u);
  EXPECT_EQ(frame.footer[0] & 0x01, 1);
}

}  // namespace
