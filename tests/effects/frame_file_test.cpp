// The user's frame file: loading, header checks and the overlay.
#include <atomic>
#include <chrono>
#include <thread>

#include "effects_fixture.h"
#include "host/kernel/host_kernel.h"
#include "host/registry/file_store.h"

namespace effects_test {
namespace {

constexpr char kPath[] = "\\DosDevices\\C:\\frames\\frame.bmp";
const WCHAR kWidePath[] = L"\\DosDevices\\C:\\frames\\frame.bmp";
const FrameKey kCameraKey = {0, 0, 255, 0, 0};  // pure blue is see-through

struct BmpOptions {
  int bitsPerPixel = 24;
  int compression = 0;
  bool padRows = true;
  int extraHeader = 0;  // bytes between the 54-byte header and the pixels
};

// A BMP of the picture's rows in buffer order (first row = bottom of the BMP picture).
Bytes MakeBmp(const Picture& p, BmpOptions o = {}) {
  const int rowBytes = o.padRows ? (p.w * 3 + 3) & ~3 : p.w * 3;
  Bytes f(54 + o.extraHeader, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> (8 * i));
  };
  f[0] = 'B', f[1] = 'M';
  put32(2, uint32_t(f.size() + rowBytes * p.h));
  put32(10, uint32_t(54 + o.extraHeader));
  put32(14, 40);
  put32(18, uint32_t(p.w));
  put32(22, uint32_t(p.h));
  f[26] = 1;
  f[28] = uint8_t(o.bitsPerPixel);
  put32(30, uint32_t(o.compression));
  for (int y = 0; y < p.h; ++y) {
    f.insert(f.end(), p.At(0, y), p.At(0, y) + p.w * 3);
    f.insert(f.end(), rowBytes - p.w * 3, 0);
  }
  return f;
}

class FrameFileTest : public EffectsTest {
 protected:
  void SetUp() override {
    EffectsTest::SetUp();
    HostFiles::Reset();
  }
  void TearDown() override {
    HostFiles::Reset();
    EffectsTest::TearDown();
  }
  ULONG Load(const Bytes& file, LONG alpha = 255, LONG keyCount = 1, const FrameKey* keys = &kCameraKey) {
    HostFiles::SetFile(kPath, file);
    return LoadFrameFile(kWidePath, alpha, keyCount, keys);
  }
  // The overlay draws nothing: 254 leaves a live picture unchanged.
  bool DrawsNothing() {
    Picture p = Noise(320, 240, 50);
    const Bytes before = p.bytes;
    Apply(p, effect_code::kFrameFile);
    return p.bytes == before;
  }
};

// Art with blue see-through pixels in a checker pattern.
Picture KeyedArt(int w, int h) {
  Picture art = Noise(w, h, 51);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if ((x / 8 + y / 8) % 2 == 0) art.Set(x, y, {255, 0, 0});
      else if (art.Pixel(x, y) == (Bgr{255, 0, 0})) art.Set(x, y, {254, 0, 0});
    }
  return art;
}

TEST_F(FrameFileTest, FullSizeFileCoversWhereNotKeyed) {
  const Picture art = KeyedArt(640, 480);
  const Bytes file = MakeBmp(art);
  ASSERT_EQ(file.size(), 921654u);
  ASSERT_EQ(Load(file), 1u);
  const Picture live = Noise(640, 480, 52);
  Picture p = live;
  Apply(p, effect_code::kFrameFile);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      const bool key = art.Pixel(x, y) == (Bgr{255, 0, 0});
      ASSERT_EQ(p.Pixel(x, y), key ? live.Pixel(x, y) : art.Pixel(x, y)) << x << "," << y;
    }
  EXPECT_EQ(HostFiles::OpensWithoutKernelHandle(), 0u);
}

TEST_F(FrameFileTest, HalfSizeFileRepeatsEachPixelInTwoByTwoBlocks) {
  const Picture art = Noise(320, 240, 53);
  ASSERT_EQ(Load(MakeBmp(art), 255, 0, nullptr), 1u);
  Picture p = Noise(640, 480, 54);
  Apply(p, effect_code::kFrameFile);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) ASSERT_EQ(p.Pixel(x, y), art.Pixel(x / 2, y / 2));
}

TEST_F(FrameFileTest, FrameAlphaBlendsEveryPixelWithoutKeys) {
  const Picture art = Noise(320, 240, 55);
  ASSERT_EQ(Load(MakeBmp(art), 128, 0, nullptr), 1u);
  const Picture live = Noise(320, 240, 56);
  Picture p = live;
  Apply(p, effect_code::kFrameFile);
  for (size_t i = 0; i < p.bytes.size(); ++i) ASSERT_EQ(p.bytes[i], (live.bytes[i] * 127 + art.bytes[i] * 128) / 255);
}

struct ClampCase {
  LONG alpha, keyCount;
  int expectedAlpha;  // applied to every pixel (the keys never match the art)
};

class LoadArguments : public FrameFileTest, public ::testing::WithParamInterface<ClampCase> {};

TEST_P(LoadArguments, OutOfRangeValuesAreStoredAsTheStatedDefaults) {
  const ClampCase& c = GetParam();
  const FrameKey keys[2] = {{1, 2, 3, 0, 9}, {4, 5, 6, 0, 9}};
  const Picture art = Flat(320, 240, {200, 200, 200});
  ASSERT_EQ(Load(MakeBmp(art), c.alpha, c.keyCount, keys), 1u);
  Picture p = Flat(320, 240, {0, 0, 0});
  Apply(p, effect_code::kFrameFile);
  EXPECT_EQ(p.Pixel(10, 10).b, 200 * c.expectedAlpha / 255);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadArguments,
                         ::testing::Values(ClampCase{300, 0, 255}, ClampCase{-1, 0, 255}, ClampCase{100, -1, 100},
                                           ClampCase{100, 256, 100}, ClampCase{100, 2, 255}));

TEST_F(FrameFileTest, PaddedRowsAndALongerHeaderAreHonoured) {
  const Picture art = Noise(6, 4, 57);  // 18 bytes of pixels in 20-byte rows
  ASSERT_EQ(Load(MakeBmp(art, {.extraHeader = 70}), 255, 0, nullptr), 1u);
  Picture p = Noise(12, 8, 58);
  Apply(p, effect_code::kFrameFile);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 12; ++x) ASSERT_EQ(p.Pixel(x, y), art.Pixel(x / 2, y / 2)) << x << "," << y;
}

Bytes Patched(Bytes f, size_t at, std::initializer_list<uint8_t> bytes) {
  std::copy(bytes.begin(), bytes.end(), f.begin() + at);
  return f;
}

TEST_F(FrameFileTest, RefusedFilesDrawNothing) {
  const Bytes good = MakeBmp(Noise(320, 240, 59));
  Bytes huge = good;
  huge.resize(1536001);
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"641 wide", MakeBmp(Noise(641, 2, 60))},
      {"481 high", MakeBmp(Noise(2, 481, 61))},
      {"32-bit", MakeBmp(Noise(320, 240, 62), {.bitsPerPixel = 32})},
      {"compressed", MakeBmp(Noise(320, 240, 63), {.compression = 1})},
      {"not BM", Patched(good, 0, {'M', 'B'})},
      {"negative height", Patched(good, 22, {0x10, 0xFF, 0xFF, 0xFF})},
      // Fields whose top byte alone puts them out of range.
      {"negative width, low bytes 320", Patched(good, 18, {0x40, 0x01, 0x00, 0x80})},
      {"height 2^24 + 240", Patched(good, 22, {0xF0, 0x00, 0x00, 0x01})},
      {"compression 2^24", Patched(good, 30, {0, 0, 0, 1})},
      {"zero width", Patched(good, 18, {0, 0, 0, 0})},
      {"truncated pixels", Bytes(good.begin(), good.end() - 1)},
      {"header only", Bytes(good.begin(), good.begin() + 54)},
      {"short header", Bytes(good.begin(), good.begin() + 40)},
      {"empty", Bytes()},
      {"pixels before the header's end", Patched(good, 10, {20, 0, 0, 0})},
      {"pixel offset past the end", Patched(good, 10, {0xFF, 0xFF, 0xFF, 0x7F})},
      {"larger than the buffer", huge},
  };
  for (const auto& [name, file] : cases) {
    ASSERT_EQ(Load(good), 1u);
    EXPECT_EQ(Load(file), 0u) << name;
    EXPECT_TRUE(DrawsNothing()) << name;
  }
}

// The engine reads files of up to 1,536,000 bytes: a good file grown to exactly that size with
// bytes after its pixels is read and drawn; one byte more is refused.
TEST_F(FrameFileTest, FileSizeBoundIsTheBuffersSize) {
  const Picture art = Noise(320, 240, 65);
  for (const auto& [size, accepted] : {std::pair<size_t, ULONG>{1536000, 1}, {1536001, 0}}) {
    Bytes file = MakeBmp(art);
    file.resize(size, 0x5A);
    ASSERT_EQ(Load(MakeBmp(Flat(8, 8, {1, 2, 3}))), 1u);
    EXPECT_EQ(Load(file, 255, 0, nullptr), accepted) << size;
    Picture p = Noise(320, 240, 66);
    const Picture live = p;
    Apply(p, effect_code::kFrameFile);
    EXPECT_EQ(p.bytes, accepted ? art.bytes : live.bytes) << size;
  }
}

TEST_F(FrameFileTest, OnlyPlainFilePathsAreOpened) {
  HostFiles::SetFile("\\DosDevices\\C:\\frame.bmp", MakeBmp(Noise(32, 32, 64)));
  HostFiles::SetFile("\\Device\\HarddiskVolume1\\frame.bmp", MakeBmp(Noise(32, 32, 64)));
  for (const WCHAR* path : {L"\\DosDevices\\C:\\x\\..\\frame.bmp", L"\\Device\\HarddiskVolume1\\frame.bmp",
                            L"\\DosDevices\\", L"\\DosDevices\\UNC\\host\\share\\frame.bmp",
                            L"\\DosDevices\\C:\\frame.bmp:stream"}) {
    EXPECT_EQ(LoadFrameFile(path, 255, 0, nullptr), 0u);
  }
  EXPECT_EQ(LoadFrameFile(L"\\DosDevices\\C:\\frame.bmp", 255, 0, nullptr), 1u);
  EXPECT_EQ(LoadFrameFile(L"\\DosDevices\\C:\\missing.bmp", 255, 0, nullptr), 0u);
  EXPECT_EQ(LoadFrameFile(nullptr, 255, 0, nullptr), 0u);
}

TEST_F(FrameFileTest, FailedLoadKeepsAlphaAndKeys) {
  ASSERT_EQ(Load(MakeBmp(Flat(320, 240, {200, 200, 200})), 51, 0, nullptr), 1u);
  EXPECT_EQ(LoadFrameFile(L"\\DosDevices\\C:\\missing.bmp", 255, 0, nullptr), 0u);
  EXPECT_EQ(gEffects.frameAlpha, 51);
  EXPECT_EQ(gEffects.keyCount, 0);
}

// The frame file and the built-in frames share the frame-picture buffer.
TEST_F(FrameFileTest, BuiltinFrameAndFrameFileDisplaceEachOther) {
  ASSERT_EQ(Load(MakeBmp(KeyedArt(320, 240))), 1u);
  EXPECT_FALSE(DrawsNothing());
  Picture p = Noise(320, 240, 65);
  Apply(p, effect_code::kFirstBuiltinFrame + 4);
  EXPECT_TRUE(DrawsNothing());  // until the file is loaded again
  ASSERT_EQ(Load(MakeBmp(KeyedArt(320, 240))), 1u);
  EXPECT_EQ(gEffects.cachedFrame, -1);
  EXPECT_FALSE(DrawsNothing());
}

// A frame-file load that reads slowly for one camera holds the engine; a frame of another
// camera waits for it at most the 1 s of the overlay wait and goes out without its effect.
TEST_F(FrameFileTest, FrameOfAnotherCameraWaitsForASlowLoadAtMostOneSecond) {
  HostFiles::SetFile(kPath, MakeBmp(Noise(64, 48, 61)));
  HostFiles::SlowReads(kPath, 50000000);  // 5 s
  std::thread load([] {
    host::kernel::SetThreadName("frame-file load");
    EXPECT_EQ(LoadFrameFile(kWidePath, 255, 1, &kCameraKey), 1u);
  });
  // The clock stands still while this thread runs: the load is held in its read until then.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (HostFiles::SlowReadsInProgress() == 0 && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
  ASSERT_EQ(HostFiles::SlowReadsInProgress(), 1u);

  const Picture live = Noise(160, 120, 62);
  Picture p = live;
  std::atomic<bool> started{false}, done{false};
  LONGLONG returnedAt = 0;
  std::thread frame([&] {
    host::kernel::SetThreadName("other camera's frame");
    started = true;
    const LONGLONG from = host::kernel::Now();
    Apply(p, effect_code::kNegative);
    returnedAt = host::kernel::Now() - from;
    done = true;
  });
  while (!started && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
  EXPECT_TRUE(host::kernel::WaitUntil([&] { return done.load(); }, 100000000));
  {
    host::kernel::ClockIdleScope idle;  // the load's read ends in virtual time
    frame.join();
    load.join();
  }
  EXPECT_LE(returnedAt, 10000000 + 10000);  // the 1 s wait, not the 5 s read
  EXPECT_TRUE(p.bytes == live.bytes) << "the effect waited for the load";
}

}  // namespace
}  // namespace effects_test
