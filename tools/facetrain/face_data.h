// Pictures and face crops for training and checking the face classifier: the lfw_subset.npy
// crops and the package's pictures, grey, resampled, and their census codes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace facedata {

struct Grey {
  int width = 0, height = 0;
  std::vector<float> value;  // 0..255, rows top first
  float At(int x, int y) const { return value[static_cast<size_t>(y) * width + x]; }
};

// The 200 crops of lfw_subset.npy (25 x 25, float64 in [0, 1], scaled to 0..255): 0..99 are
// faces, 100..199 not. Empty with a message in *error when the file cannot be read.
std::vector<Grey> LoadLfwSubset(const std::string& path, std::string* error);

// A PNG or JPEG picture as grey (0.299 R + 0.587 G + 0.114 B); empty when unreadable.
Grey LoadPicture(const std::string& path);

// Bilinear sample of `from` at (x, y); outside the picture the nearest edge sample.
float Sample(const Grey& from, double x, double y);

// A width x height picture whose pixel (i, j) is `from` at centre + R(angle) * scale * (i - w/2 + 0.5, j - h/2 + 0.5).
Grey Warp(const Grey& from, int width, int height, double centreX, double centreY,
          double scale, double angleDegrees);

// Resized to width x height by area averaging (shrinking) or bilinear sampling.
Grey Resize(const Grey& from, int width, int height);

// Census codes of a picture rounded to bytes: code at (x, y) for 1 <= x <= w-2, 1 <= y <= h-2
// (0 elsewhere); the 3 x 3 neighbours above the truncated mean, weights 1, 2, 4 down the
// left column, 8, 16, 32 down the middle, 64, 128, 256 down the right.
std::vector<uint16_t> Census(const Grey& picture);

}  // namespace facedata
