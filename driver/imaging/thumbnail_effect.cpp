// Thumbnails: every tenth frame a monochrome copy of the picture fills the next cell of a
// 3 x 3 grid kept in buffer B.
#include "imaging/effects_state.h"

namespace {

struct ThumbnailLayout {
  LONG width;       // output width served
  LONG thumbWidth, thumbHeight;
  LONG gapX, gapY;
};
constexpr ThumbnailLayout kThumbnailLayouts[] = {
    {160, 51, 38, 2, 2},    {176, 56, 45, 2, 2},    {320, 101, 76, 4, 3},
    {352, 112, 92, 4, 3},   {640, 207, 154, 5, 4},  {800, 258, 192, 6, 5},
};

}  // namespace

void EffectThumbnails(LONG w, LONG h, const UCHAR* frame, PUCHAR out) {
  EffectsState& s = gEffects;
  if (w != s.thumbWidth || h != s.thumbHeight) {
    RtlZeroMemory(out, ULONG(w) * ULONG(h) * 3);
    s.thumbCell = 0;
    // 12 makes the first call after a reset capture at once; after that a capture happens when the
    // counter reaches 9, so one call in ten draws.
    s.thumbCounter = 12;
    s.thumbWidth = w;
    s.thumbHeight = h;
  }
  if (s.thumbCounter + 1 < 10) {
    ++s.thumbCounter;
    return;
  }
  s.thumbCounter = 0;
  const ThumbnailLayout* layout = nullptr;
  for (const ThumbnailLayout& l : kThumbnailLayouts) {
    if (l.width == w) layout = &l;
  }
  // An unlisted width resets the counter but draws nothing.
  if (!layout) return;
  const LONG tw = layout->thumbWidth, th = layout->thumbHeight;
  const LONG cellX = (s.thumbCell % 3) * (layout->gapX + tw) + layout->gapX;
  // Cells 0 to 2 take the band with the largest row offset, cells 6 to 8 the band at gapY.
  const LONG cellRow = (2 - s.thumbCell / 3) * (layout->gapY + th) + layout->gapY;
  if (cellX + tw > w || cellRow + th > h) return;
  ScaleBilinearRgb24({frame, w, h, 0, 0, w - 1, h - 1}, {EffectScratchBuffer, tw, th});
  for (LONG j = 0; j < th; ++j) {
    const UCHAR* from = EffectScratchBuffer + j * tw * 3;
    PUCHAR to = out + ((cellRow + j) * w + cellX) * 3;
    for (LONG i = 0; i < tw; ++i, from += 3, to += 3) {
      // Weights 38, 76 and 14 over 64 sum to 2; grey 100 gives v = 200, so green 200 and the other
      // two bytes 160.
      const LONG v = ((from[2] + 2 * from[1]) * 38 + 14 * from[0]) >> 6;  // twice the luminance
      to[0] = to[2] = UCHAR(Min(4 * v / 5, 255));
      to[1] = UCHAR(Min(v, 255));
    }
  }
  // The grid in out persists between calls; only a size change clears it.
  s.thumbCell = (s.thumbCell + 1) % 9;
}
