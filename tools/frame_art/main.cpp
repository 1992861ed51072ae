// Draws the ten built-in photo frames (640x480, bytes B, G, R, rows bottom-up) and writes them
// as zlib streams in a C++ source of frame records.
//   frame_art OUTPUT.cpp [BMP_DIR]   BMP_DIR also receives frame0.bmp ... frame9.bmp to look at
// Pure blue (255, 0, 0) is the see-through key colour of every frame; frame 9's window is pure
// green (0, 255, 0): exactly 36,474 pixels in x 189..405, rows 55..268.
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kW = 640, kH = 480;

struct Colour {
  uint8_t b, g, r;
};
constexpr Colour kKey = {255, 0, 0};
constexpr Colour kWindow = {0, 255, 0};

class Picture {
 public:
  Picture() : bytes_(kW * kH * 3) { Fill(kKey); }
  void Set(int x, int y, Colour c) {
    if (x < 0 || y < 0 || x >= kW || y >= kH) return;
    uint8_t* p = &bytes_[(y * kW + x) * 3];
    p[0] = c.b, p[1] = c.g, p[2] = c.r;
  }
  Colour Get(int x, int y) const {
    const uint8_t* p = &bytes_[(y * kW + x) * 3];
    return {p[0], p[1], p[2]};
  }
  void Fill(Colour c) {
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) Set(x, y, c);
  }
  template <class F>
  void Paint(F colourAt) {  // colourAt(x, y, current) -> colour
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) Set(x, y, colourAt(x, y, Get(x, y)));
  }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Distance in pixels from the picture's edge.
int EdgeDistance(int x, int y) { return std::min(std::min(x, kW - 1 - x), std::min(y, kH - 1 - y)); }

bool InCircle(int x, int y, int cx, int cy, int r) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; }

// A covering or blended colour must never equal one of the two special colours.
Colour Safe(Colour c) {
  if ((c.b == 255 && c.g == 0 && c.r == 0) || (c.b == 0 && c.g == 255 && c.r == 0)) c.r = 1;
  return c;
}

Colour Mix(Colour a, Colour b, double t) {
  auto m = [t](uint8_t u, uint8_t v) { return uint8_t(std::lround(u + (v - u) * t)); };
  return Safe({m(a.b, b.b), m(a.g, b.g), m(a.r, b.r)});
}

// Frame 0: a soft warm band; frame 1: a striped band with dots; frame 2: a checkered band;
// frame 8: rosettes in the corners. These four are blended over the picture.
Picture Frame0() {
  Picture p;
  p.Paint([](int x, int y, Colour c) {
    const int d = EdgeDistance(x, y);
    return d < 36 ? Mix({40, 120, 230}, {150, 210, 250}, d / 36.0) : c;
  });
  return p;
}

Picture Frame1() {
  Picture p;
  p.Paint([](int x, int y, Colour c) {
    const int d = EdgeDistance(x, y);
    if (d >= 48) return c;
    if (d > 12 && d < 36 && ((x / 24 + y / 24) % 2 == 0) && InCircle(x % 24, y % 24, 12, 12, 7))
      return Safe({230, 230, 240});
    return ((x + y) / 10) % 2 ? Safe({160, 60, 40}) : Safe({200, 110, 70});
  });
  return p;
}

Picture Frame2() {
  Picture p;
  p.Paint([](int x, int y, Colour c) {
    const int d = EdgeDistance(x, y);
    if (d >= 40) return c;
    const bool dark = ((x / 8) + (y / 8)) % 2 == 0;
    return dark ? Mix({30, 30, 30}, {90, 90, 90}, d / 40.0) : Safe({240, 240, 240});
  });
  return p;
}

Picture Frame8() {
  Picture p;
  const int corners[4][2] = {{60, 60}, {579, 60}, {60, 419}, {579, 419}};
  p.Paint([&](int x, int y, Colour c) {
    for (const auto& k : corners) {
      const double dx = x - k[0], dy = y - k[1];
      const double r = std::sqrt(dx * dx + dy * dy), a = std::atan2(dy, dx);
      if (r < 30 + 14 * std::cos(5 * a)) return Mix({120, 40, 200}, {200, 160, 255}, r / 44.0);
    }
    return c;
  });
  return p;
}

// Covering frames. Frame 3: a wooden frame; 4: a thin double line; 5: an oval mask with a
// pattern; 6: a film strip with sprocket holes; 7: an instant-photo border; 9: a television
// with its window and two see-through knobs.
Picture Frame3() {
  Picture p;
  p.Paint([](int x, int y, Colour c) {
    const int d = EdgeDistance(x, y);
    if (d >= 44) return c;
    const double grain = 0.5 + 0.5 * std::sin((x * 0.07 + y * 0.31) + 3 * std::sin(x * 0.013 + y * 0.02));
    Colour wood = Mix({20, 60, 110}, {50, 110, 170}, grain);
    if (d < 4 || (d > 38)) wood = Safe({15, 40, 70});
    return wood;
  });
  return p;
}

Picture Frame4() {
  Picture p;
  p.Paint([](int x, int y, Colour c) {
    const int d = EdgeDistance(x, y);
    if (d < 10) return Safe({250, 250, 250});
    if (d < 14) return Safe({20, 20, 20});
    if (d < 18) return Safe({250, 250, 250});
    return c;
  });
  return p;
}

Picture Frame5() {
  Picture p;
  p.Paint([](int x, int y, Colour c) {
    const double ex = (x - 319.5) / 290.0, ey = (y - 239.5) / 210.0;
    const double r = ex * ex + ey * ey;
    if (r <= 1.0) return c;
    const bool diamond = ((std::abs((x % 32) - 16) + std::abs((y % 32) - 16)) < 10);
    return diamond ? Safe({60, 150, 200}) : Mix({30, 50, 90}, {10, 20, 40}, std::min(1.0, r - 1.0));
  });
  return p;
}

Picture Frame6() {
  Picture p;
  p.Paint([](int x, int y, Colour c) {
    const bool band = y < 56 || y >= kH - 56;
    if (!band) return x < 8 || x >= kW - 8 ? Safe({10, 10, 10}) : c;
    const int yy = y < 56 ? y : y - (kH - 56);
    const bool hole = yy >= 18 && yy < 38 && (x % 40) >= 12 && (x % 40) < 28;
    return hole ? c : Safe({12, 12, 12});
  });
  return p;
}

Picture Frame7() {
  Picture p;
  p.Paint([](int x, int y, Colour c) {
    // Buffer row 0 is the bottom of the picture: the wide strip is at low rows.
    const bool border = x < 30 || x >= kW - 30 || y < 110 || y >= kH - 30;
    if (!border) return c;
    return (x + y) % 97 == 0 ? Safe({225, 228, 230}) : Safe({240, 243, 245});
  });
  return p;
}

Picture Frame9() {
  Picture p;
  p.Fill(Safe({70, 70, 78}));
  // Bezel shading.
  p.Paint([](int x, int y, Colour) {
    const int d = EdgeDistance(x, y);
    return d < 12 ? Safe({30, 30, 34}) : Mix({70, 70, 78}, {110, 110, 120}, (x % 64) / 64.0);
  });
  // See-through knobs at the right.
  p.Paint([](int x, int y, Colour c) {
    return InCircle(x, y, 520, 300, 40) || InCircle(x, y, 520, 170, 40) ? kKey : c;
  });
  // The window: the box x 189..405, rows 55..268 with round bites out of the middle of each
  // side, so that exactly 36,474 pixels remain (the pixels farthest from the bites' centres).
  struct Candidate {
    double distance;
    int x, y;
  };
  const double bites[4][2] = {{297, 55}, {297, 268}, {189, 161.5}, {405, 161.5}};
  std::vector<Candidate> candidates;
  for (int y = 55; y <= 268; ++y)
    for (int x = 189; x <= 405; ++x) {
      double nearest = 1e9;
      for (const auto& b : bites) nearest = std::min(nearest, std::hypot(x - b[0], y - b[1]));
      candidates.push_back({nearest, x, y});
    }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.distance > b.distance; });
  for (size_t i = 0; i < 36474; ++i) p.Set(candidates[i].x, candidates[i].y, kWindow);
  return p;
}

std::vector<uint8_t> Compress(const std::vector<uint8_t>& raw) {
  uLongf size = compressBound(raw.size());
  std::vector<uint8_t> out(size);
  if (compress2(out.data(), &size, raw.data(), raw.size(), 9) != Z_OK) std::abort();
  out.resize(size);
  return out;
}

void WriteBmp(const std::string& path, const Picture& p) {
  std::vector<uint8_t> file(54, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + i] = uint8_t(v >> (8 * i));
  };
  file[0] = 'B', file[1] = 'M';
  put32(2, 54 + kW * kH * 3);
  put32(10, 54);
  put32(14, 40);
  put32(18, kW);
  put32(22, kH);
  file[26] = 1, file[28] = 24;
  file.insert(file.end(), p.Bytes().begin(), p.Bytes().end());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: frame_art OUTPUT.cpp [BMP_DIR]\n");
    return 2;
  }
  const Picture frames[10] = {Frame0(), Frame1(), Frame2(), Frame3(), Frame4(),
                              Frame5(), Frame6(), Frame7(), Frame8(), Frame9()};
  std::ostringstream out;
  out << "// Generated by tools/frame_art; do not edit.\n#include \"imaging/builtin_frames.h\"\n\nnamespace {\n";
  for (int n = 0; n < 10; ++n) {
    const std::vector<uint8_t> stream = Compress(frames[n].Bytes());
    out << "const UCHAR kStream" << n << "[" << stream.size() << "] = {";
    for (size_t i = 0; i < stream.size(); ++i) out << (i % 24 == 0 ? "\n" : "") << int(stream[i]) << ',';
    out << "};\nconst FrameRecord kRecord" << n << " = {" << stream.size() << ", 1, kStream" << n << "};\n";
    if (argc > 2) WriteBmp(std::string(argv[2]) + "/frame" + std::to_string(n) + ".bmp", frames[n]);
  }
  out << "}  // namespace\n\nconst FrameRecord* const BuiltinFrameTable[kBuiltinFrameCount] = {\n";
  for (int n = 0; n < 10; ++n) out << "    &kRecord" << n << ",\n";
  out << "};\n";
  std::ofstream(argv[1], std::ios::binary) << out.str();
  return 0;
}
