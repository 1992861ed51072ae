// Feeds arbitrary bytes to JpegDecoder as a camera scan. The first bytes choose the frame's
// bank, the levels the two banks hold (or none) and the crop; the rest is the scan, in a
// buffer exactly as long as the decoder is told, so any read beyond it is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "control/quality_level.h"
#include "imaging/jpeg_decoder.h"

namespace {

struct Crop {
  LONG x, y, w, h;
};
const Crop kCrops[4] = {
    {0, 0, 640, 480}, {21, 13, 100, 50}, {320, 240, 320, 240}, {0, 472, 640, 8}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const LONG frameBank = data[0] & 1;
  const Crop& crop = kCrops[(data[0] >> 1) & 3];
  QuantTableBank bank;
  bank.Reset();
  bank.Record(0, data[1] % (kQualityLevelCount + 1));  // 30: the bank holds no level
  bank.Record(1, data[2] % (kQualityLevelCount + 1));
  data += 3;
  size -= 3;

  static JpegDecoder decoder;  // reused, as the frame processor reuses its decoder
  static std::vector<uint8_t> plane(size_t(1296) * 1040 * 3 / 2);
  if (!decoder.SetGeometry(640, 480, 1296, 1040, crop.x, crop.y, crop.w, crop.h)) __builtin_trap();
  decoder.SetLumaQuantTable(bank.LumaTable(frameBank));
  decoder.SetChromaQuantTable(bank.ChromaTable(frameBank));

  std::vector<uint8_t> raw(kJpegHeaderSize + size);
  if (size) std::memcpy(raw.data() + kJpegHeaderSize, data, size);
  decoder.Decode(raw.data(), plane.data(), LONG(raw.size()), 1);
  const DecoderStatus* s = decoder.GetStatus();
  if (s->incomplete == 0 && s->error != 0) __builtin_trap();
  if (s->length != LONG(raw.size())) __builtin_trap();
  return 0;
}
