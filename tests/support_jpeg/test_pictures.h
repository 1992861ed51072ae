// RGB test pictures: synthetic ones made here, and photographs through the simulated camera.
#pragma once
#include <cstdint>
#include <string>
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

// The photographs taken out of a Debian package at configure time.
extern const char* const kPhotoNames[3];
// A photograph as the simulated camera sees it: rendered through its scene into the 640x480
// capture window. Empty (width 0) when the file is missing.
RgbPicture Photo(const std::string& name);

}  // namespace jpegtest
