// A plain model of the frame path from a decoded 640x480 frame to the RGB24 picture a read
// returns: the output window of the format, zoom and pan; the decoder's crop on the 16 x 8 MCU
// grid; the crop's extension by one column and row; the zoom scaler's enlargement, computed in
// place in its tile order; the truncated mean of two frames for the averaging sensors; and the
// conversion to B, G, R with mirror and flip. Written from the description of each step, as
// loops over samples, without the driver's code.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

namespace framemodel {

constexpr int kSensorW = 640, kSensorH = 480;
constexpr int kSizes[12][2] = {{160, 120},  {176, 144},  {320, 240},  {352, 288},   {640, 480},   {800, 600},
                               {1024, 768}, {1280, 960}, {1280, 1024}, {1600, 1200}, {2048, 1536}, {2304, 1728}};

// The output window of a size, the zoom (limited to its largest) and the pan (limited likewise).
struct Window {
  int m = 0, o = 0;     // output size
  int r = 0, k = 0;     // scale in 1/128 steps, power-of-two subsampling
  int maxZoom = 0, zoom = 0, s = 0;
  int w = 0, h = 0;     // crop
  int maxPanX = 0, maxPanY = 0, panX = 0, panY = 0;
  int x0 = 0, y0 = 0;   // crop origin
};

inline int EvenDown(int v) { return v & ~1; }

inline Window OutputWindow(int m, int o, int zoom, int panX, int panY) {
  Window g;
  g.m = m, g.o = o;
  g.r = std::min(81920 / m, 61440 / o);
  while (g.r < 1 || g.r > 128) g.r >>= 1, ++g.k;
  g.maxZoom = m <= 640 && o <= 480 ? g.r - 42 : 0;
  g.zoom = std::min(std::max(zoom, 0), g.maxZoom);
  g.s = g.r - g.zoom;
  g.w = int(((int64_t(m) << g.k) * g.s + 127) / 128);
  g.h = int(((int64_t(o) << g.k) * g.s + 127) / 128);
  g.maxPanX = EvenDown(320 - (g.w + 1) / 2);
  g.maxPanY = EvenDown(240 - (g.h + 1) / 2);
  g.panX = std::min(std::max(panX, -g.maxPanX), g.maxPanX);
  g.panY = std::min(std::max(panY, -g.maxPanY), g.maxPanY);
  g.x0 = EvenDown(320 - (g.w + 1) / 2 + g.panX);
  g.y0 = EvenDown(240 - (g.h + 1) / 2 + g.panY);
  return g;
}

// The crop widened to whole 16 x 8 MCUs: what the decoder writes.
struct Rect {
  int x, y, w, h;
};
inline Rect DecodedCrop(const Window& g) {
  return Rect{g.x0 & ~15, g.y0 & ~7, (g.w + g.x0 % 16 + 15) & ~15, (g.h + g.y0 % 8 + 7) & ~7};
}

// One decoded frame: luma 640 x 480, chroma 320 x 240 per plane.
struct Frame {
  std::vector<uint8_t> y, cb, cr;
};

// An I420 plane large enough for the frame, the extension and the zoomed picture. Samples the
// decoder does not write hold `unwritten`.
struct Plane {
  int width = 0, height = 0;
  std::vector<uint8_t> y, cb, cr;
  uint8_t& Y(int x, int yy) { return y[size_t(yy) * width + x]; }
  uint8_t& C(std::vector<uint8_t>& p, int x, int yy) { return p[size_t(yy) * (width / 2) + x]; }
};

inline Plane DecodedPlane(const Frame& f, const Window& g, uint8_t unwritten) {
  Plane p;
  p.width = std::max(kSensorW + 2, g.x0 + (g.m << g.k) + 2) & ~1;
  p.height = std::max(kSensorH + 2, g.y0 + (g.o << g.k) + 2) & ~1;
  p.y.assign(size_t(p.width) * p.height, unwritten);
  p.cb.assign(size_t(p.width / 2) * (p.height / 2), unwritten);
  p.cr = p.cb;
  const Rect c = DecodedCrop(g);
  for (int yy = c.y; yy < c.y + c.h; ++yy)
    for (int x = c.x; x < c.x + c.w; ++x) p.Y(x, yy) = f.y[size_t(yy) * kSensorW + x];
  for (int yy = c.y / 2; yy < (c.y + c.h) / 2; ++yy)
    for (int x = c.x / 2; x < (c.x + c.w) / 2; ++x) {
      p.C(p.cb, x, yy) = f.cb[size_t(yy) * (kSensorW / 2) + x];
      p.C(p.cr, x, yy) = f.cr[size_t(yy) * (kSensorW / 2) + x];
    }
  return p;
}

// The scaler's tables: for output position i of a tile, d = (i - 1) zoom in 1/128 samples.
struct Tables {
  int step[128], weight[128];
};
inline Tables ZoomTables(int zoom) {
  Tables t{};
  for (int i = 0; i < 128; ++i) {
    const int d = (i - 1) * zoom;
    if (d >= 0) {
      const int f = d % 128;
      t.step[i] = f > 0 ? (d >> 7) + 1 : d >> 7;
      t.weight[i] = f > 0 ? 128 - f : 0;
    } else {
      t.step[i] = d / 128;
      t.weight[i] = (-d) % 128;
    }
  }
  return t;
}

// How far from the window's origin the enlargement of n samples (every g-th formed) reads: one
// past the right (lower) neighbour of the last sample formed.
inline int Reach(int n, int zoom, int g) {
  const Tables t = ZoomTables(zoom);
  int reach = 0;
  for (int x = 0; x < n; x += g) reach = std::max(reach, x / 128 * zoom + t.step[x % 128] + 2);
  return reach;
}

// One more column and row around the decoded crop: each row's sample right of the crop takes
// its left neighbour, and the row below the crop, from the crop's first column on, is a copy
// of the row above. Where the enlargement reads further (to endX, endY), the crop's edge
// column and row are repeated up to there.
inline void ExtendOne(uint8_t* plane, int pitch, int x0, int y0, int w, int h, int endX, int endY) {
  const int lastX = std::max(x0 + w, endX - 1), lastY = std::max(y0 + h, endY - 1);
  for (int yy = y0; yy < y0 + h; ++yy)
    for (int x = x0 + w; x <= lastX; ++x) plane[size_t(yy) * pitch + x] = plane[size_t(yy) * pitch + x0 + w - 1];
  for (int yy = y0 + h; yy <= lastY; ++yy)
    for (int x = x0; x <= lastX; ++x) plane[size_t(yy) * pitch + x] = plane[size_t(y0 + h - 1) * pitch + x];
}
inline void ExtendCrop(Plane& p, const Window& g) {
  const Rect c = DecodedCrop(g);
  const int wz = g.m << g.k, hz = g.o << g.k, step = 1 << g.k;
  ExtendOne(p.y.data(), p.width, c.x, c.y, c.w, c.h, g.x0 + Reach(wz, g.s, step), g.y0 + Reach(hz, g.s, step));
  const int endX = g.x0 / 2 + Reach(wz / 2, g.s, step), endY = g.y0 / 2 + Reach(hz / 2, g.s, step);
  ExtendOne(p.cb.data(), p.width / 2, c.x / 2, c.y / 2, c.w / 2, c.h / 2, endX, endY);
  ExtendOne(p.cr.data(), p.width / 2, c.x / 2, c.y / 2, c.w / 2, c.h / 2, endX, endY);
}

// Enlarges width x height samples from (ox, oy) in place: tile rows last to first, tiles last
// to first, rows and samples last to first, only samples at multiples of g within a tile.
inline void ZoomArea(uint8_t* plane, int pitch, int ox, int oy, int width, int height, int zoom, int g) {
  const Tables t = ZoomTables(zoom);
  auto at = [&](int x, int yy) -> uint8_t& { return plane[size_t(oy + yy) * pitch + ox + x]; };
  for (int ty = (height - 1) / 128; ty >= 0; --ty)
    for (int tx = (width - 1) / 128; tx >= 0; --tx)
      for (int j = std::min(127, height - 1 - 128 * ty); j >= 0; --j) {
        if (j % g) continue;
        for (int i = std::min(127, width - 1 - 128 * tx); i >= 0; --i) {
          if (i % g) continue;
          const int sx = tx * zoom + t.step[i], sy = ty * zoom + t.step[j];
          const int wx = t.weight[i], wy = t.weight[j];
          const int v = at(sx, sy) * wy * wx + at(sx + 1, sy) * wy * (128 - wx) + at(sx, sy + 1) * (128 - wy) * wx +
                        at(sx + 1, sy + 1) * (128 - wy) * (128 - wx);
          at(128 * tx + i, 128 * ty + j) = uint8_t(v >> 14);
        }
      }
}
inline void Zoom(Plane& p, const Window& g) {
  if (g.s == 128) return;
  const int wz = g.m << g.k, hz = g.o << g.k, step = 1 << g.k;
  ZoomArea(p.y.data(), p.width, g.x0, g.y0, wz, hz, g.s, step);
  ZoomArea(p.cb.data(), p.width / 2, g.x0 / 2, g.y0 / 2, wz / 2, hz / 2, g.s, step);
  ZoomArea(p.cr.data(), p.width / 2, g.x0 / 2, g.y0 / 2, wz / 2, hz / 2, g.s, step);
}

// The plane a frame leaves for conversion: decoded, extended where it is zoomed, enlarged.
inline Plane ProcessedPlane(const Frame& f, const Window& g, uint8_t unwritten) {
  Plane p = DecodedPlane(f, g, unwritten);
  if (g.s != 128) {
    ExtendCrop(p, g);
    Zoom(p, g);
  }
  return p;
}

// The averaging sensors below 1280 wide: the previous frame's plane, with the luma of the
// decoded crop the truncated mean of both frames.
inline Plane Averaged(const Plane& current, Plane previous, const Window& g) {
  const Rect c = DecodedCrop(g);
  for (int yy = c.y; yy < c.y + c.h; ++yy)
    for (int x = c.x; x < c.x + c.w; ++x) {
      const size_t i = size_t(yy) * previous.width + x;
      previous.y[i] = uint8_t((current.y[i] + previous.y[i]) >> 1);
    }
  return previous;
}

inline uint8_t Clamp9(int sum) { return sum < 0 ? 0 : sum > 130560 ? 255 : uint8_t(sum >> 9); }

// The output picture: pixel (x, y) takes luma at (x0 + t x', y0 + t y') and chroma at
// (x0/2 + t floor(x'/2), y0/2 + t floor(y'/2)), x' and y' mirrored and flipped; B, G, R, top
// row first, JPEG full-range YCbCr in 9-bit fixed point.
inline std::vector<uint8_t> ToRgb24(Plane& p, const Window& g, bool mirror, bool flip) {
  const int W = g.m, H = g.o, t = 1 << g.k;
  std::vector<uint8_t> out(size_t(W) * H * 3);
  size_t n = 0;
  for (int yy = 0; yy < H; ++yy)
    for (int x = 0; x < W; ++x) {
      const int xs = mirror ? W - 1 - x : x, ys = flip ? H - 1 - yy : yy;
      const int l = p.Y(g.x0 + t * xs, g.y0 + t * ys);
      const int cb = p.C(p.cb, g.x0 / 2 + t * (xs / 2), g.y0 / 2 + t * (ys / 2)) - 128;
      const int cr = p.C(p.cr, g.x0 / 2 + t * (xs / 2), g.y0 / 2 + t * (ys / 2)) - 128;
      out[n++] = Clamp9(512 * l + 907 * cb);
      out[n++] = Clamp9(512 * l - 365 * cr - 176 * cb);
      out[n++] = Clamp9(512 * l + 717 * cr);
    }
  return out;
}

}  // namespace framemodel
