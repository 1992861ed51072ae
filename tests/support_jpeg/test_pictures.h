// Deterministic RGB test pictures: a smooth, natural-looking one and a detailed one.
#pragma once
#include <cstdint>
#include <vector>

namespace jpegtest {

struct RgbPicture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // R, G, B per pixel, rows top first
};

// Soft colour gradients and blurred shapes, like a defocused room.
RgbPicture SmoothPicture(int width, int height);
// Fine texture, noise, thin lines and hard edges: many AC coefficients.
RgbPicture DetailedPicture(int width, int height, uint32_t seed = 1);
// Full-range one-pixel checks and stripes: the largest coefficients a picture can have.
RgbPicture ExtremePicture(int width, int height);

}  // namespace jpegtest
