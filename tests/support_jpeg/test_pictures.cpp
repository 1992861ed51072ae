/*
 * Makes RGB pictures in memory for the JPEG tests, from closed-form formulas and a seeded xorshift
 * generator, and loads photographs through the simulated camera's scene renderer. Every picture is
 * width x height pixels of three bytes, rows top first.
 */
#include "tests/support_jpeg/test_pictures.h"

#include <cmath>

#include "sim/video/scene.h"

namespace jpegtest {
namespace {
// Rounds to the nearest integer and clamps to 0..255.
uint8_t Clamp(double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v + 0.5); }
}  // namespace

RgbPicture SmoothPicture(int width, int height) {
  RgbPicture p{width, height, std::vector<uint8_t>(size_t(width) * height * 3)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double u = double(x) / width, v = double(y) / height;
      // A soft bright spot centred at 35% of the width and 45% of the height, falling off with
      // squared distance.
      double blob = std::exp(-((u - 0.35) * (u - 0.35) + (v - 0.45) * (v - 0.45)) * 18.0);
      double wall = 0.5 + 0.25 * std::sin(u * 3.1 + v * 1.7);
      uint8_t* px = &p.rgb[(size_t(y) * width + x) * 3];
      px[0] = Clamp(255 * (0.55 * wall + 0.45 * blob));
      px[1] = Clamp(255 * (0.45 * wall + 0.25 * blob + 0.1 * v));
      px[2] = Clamp(255 * (0.35 * wall + 0.15 * blob + 0.3 * (1 - v)));
    }
  }
  return p;
}

RgbPicture DetailedPicture(int width, int height, uint32_t seed) {
  RgbPicture p{width, height, std::vector<uint8_t>(size_t(width) * height * 3)};
  // The seed is mixed into the starting state; seed 0 starts from state 1, not from 0, where the
  // shifts and xors would stay stuck at 0.
  uint32_t state = seed * 2654435761u + 1;
  auto noise = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // The low six bits shifted to -32..31, drawn once per channel in order, so one seed always
    // gives the same picture.
    return int(state & 63) - 32;
  };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // 3x3-pixel checks; every 17th column and 13th row draw a dark line over them, with base 20.
      bool check = ((x / 3) + (y / 3)) & 1;
      bool line = (x % 17 == 0) || (y % 13 == 0);
      double ring = 0.5 + 0.5 * std::sin((x * x + y * y) * 0.0009);
      uint8_t* px = &p.rgb[(size_t(y) * width + x) * 3];
      int base = line ? 20 : check ? 200 : 70;
      px[0] = Clamp(base * 0.6 + 100 * ring + noise());
      px[1] = Clamp(base * 0.8 + 60 * (1 - ring) + noise());
      px[2] = Clamp(((x * 7 + y * 3) & 255) * 0.5 + base * 0.4 + noise());
    }
  }
  return p;
}

RgbPicture ExtremePicture(int width, int height) {
  RgbPicture p{width, height, std::vector<uint8_t>(size_t(width) * height * 3)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // 64x64 tiles cycle diagonally through four patterns: one-pixel checks, vertical stripes,
      // horizontal stripes and 2x2 checks.
      int region = (x / 64 + y / 64) % 4;
      bool on = region == 0   ? ((x + y) & 1)
                : region == 1 ? (x & 1)
                : region == 2 ? (y & 1)
                              : ((x / 2 + y / 2) & 1);
      uint8_t* px = &p.rgb[(size_t(y) * width + x) * 3];
      px[0] = on ? 255 : 0;
      // Green follows red in odd tiles and is its inverse in even ones.
      px[1] = (region & 1) ? px[0] : uint8_t(255 - px[0]);
      px[2] = on ? 0 : 255;
    }
  }
  return p;
}

const char* const kPhotoNames[3] = {"astronaut", "chelsea", "coffee"};

RgbPicture Photo(const std::string& name) {
  sim::Picture source;
  std::string error;
  if (!sim::LoadPicture(std::string(ORBCAM_PHOTO_DIR) + "/" + name + ".png", &source, &error))
    return RgbPicture{};
  sim::Picture p = sim::Scene::FromPicture(std::move(source)).Render();
  return RgbPicture{p.width, p.height, std::move(p.rgb)};
}

}  // namespace jpegtest
