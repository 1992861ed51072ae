/*
 * Loads pictures from PNG files (through libpng's simplified API) or binary PPM files, and builds
 * scenes from them or from built-in patterns. Each scene holds one capture-sized window.
 * FromPicture resamples any picture to that window by nearest neighbour, and Render returns a copy
 * scaled by a light level in 1/256 steps. The loaders check the size from the header against
 * kMaxSceneSide before allocating, and report failure through the error string.
 */
#include "sim/video/scene.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace sim {
namespace {

// False with a message when the header's size is not that of a scene.
bool CheckSceneSize(const std::string& path, unsigned long width, unsigned long height, std::string* error) {
  if (width <= static_cast<unsigned long>(kMaxSceneSide) && height <= static_cast<unsigned long>(kMaxSceneSide))
    return true;
  *error = path + ": " + std::to_string(width) + "x" + std::to_string(height) + " is too large for a scene (at most " +
           std::to_string(kMaxSceneSide) + "x" + std::to_string(kMaxSceneSide) + ")";
  return false;
}

bool LoadPng(const std::string& path, Picture* picture, std::string* error) {
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    *error = path + ": " + image.message;
    return false;
  }
  // The size is checked from the header alone, before the sample buffer is allocated.
  if (!CheckSceneSize(path, image.width, image.height, error)) {
    png_image_free(&image);
    return false;
  }
  // Asking for PNG_FORMAT_RGB has libpng convert the file's own format to 8-bit RGB, three bytes
  // per pixel, which is what PNG_IMAGE_SIZE then sizes.
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means packed rows with no padding, matching Picture's layout.
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
    *error = path + ": " + image.message;
    png_image_free(&image);
    return false;
  }
  picture->width = static_cast<int>(image.width);
  picture->height = static_cast<int>(image.height);
  picture->rgb = std::move(rgb);
  return true;
}

// Skips blanks and comments of a PPM header, then reads one decimal number.
bool ReadPpmNumber(FILE* file, int* value) {
  int c = std::fgetc(file);
  // A comment runs to the end of its line; the '\n' that ends it is then skipped like any other
  // blank.
  while (c == '#' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
    if (c == '#') {
      while (c != '\n' && c != EOF) c = std::fgetc(file);
    }
    c = std::fgetc(file);
  }
  if (c < '0' || c > '9') return false;
  long number = 0;
  while (c >= '0' && c <= '9') {
    number = number * 10 + (c - '0');
    // Numbers above 100000 are refused while they are read, so a long run of digits cannot
    // overflow `number`.
    if (number > 100000) return false;
    c = std::fgetc(file);
  }
  *value = static_cast<int>(number);
  return true;  // the one blank after the number has been read
}

bool LoadPpm(const std::string& path, Picture* picture, std::string* error) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) {
    *error = path + ": cannot open";
    return false;
  }
  char magic[2];
  int width = 0, height = 0, maxval = 0;
  if (std::fread(magic, 1, 2, file.get()) != 2 || magic[0] != 'P' || magic[1] != '6' ||
      !ReadPpmNumber(file.get(), &width) || !ReadPpmNumber(file.get(), &height) ||
      !ReadPpmNumber(file.get(), &maxval) || width <= 0 || height <= 0 || maxval != 255) {
    *error = path + ": not a binary PPM with 8-bit samples";
    return false;
  }
  if (!CheckSceneSize(path, static_cast<unsigned long>(width), static_cast<unsigned long>(height), error)) return false;
  // The samples must be in the file before memory is taken for them.
  const long start = std::ftell(file.get());
  const size_t bytes = static_cast<size_t>(width) * height * 3;
  // The remaining length is measured by seeking to the end and back. Extra bytes after the samples
  // are ignored.
  if (start < 0 || std::fseek(file.get(), 0, SEEK_END) != 0 || std::ftell(file.get()) - start < static_cast<long>(bytes) ||
      std::fseek(file.get(), start, SEEK_SET) != 0) {
    *error = path + ": truncated";
    return false;
  }
  std::vector<uint8_t> rgb(bytes);
  if (std::fread(rgb.data(), 1, rgb.size(), file.get()) != rgb.size()) {
    *error = path + ": truncated";
    return false;
  }
  picture->width = width;
  picture->height = height;
  picture->rgb = std::move(rgb);
  return true;
}

}  // namespace

bool LoadPicture(const std::string& path, Picture* picture, std::string* error) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) {
    *error = path + ": cannot open";
    return false;
  }
  unsigned char head[8] = {};
  const size_t got = std::fread(head, 1, sizeof(head), file.get());
  // The probe's file is closed before the chosen loader reopens the path.
  file.reset();
  // A PNG needs all 8 signature bytes, while a PPM needs only "P6", so a shorter file can still
  // load as PPM.
  if (got == sizeof(head) && png_sig_cmp(head, 0, sizeof(head)) == 0) return LoadPng(path, picture, error);
  if (got >= 2 && head[0] == 'P' && head[1] == '6') return LoadPpm(path, picture, error);
  *error = path + ": neither PNG nor PPM";
  return false;
}

Scene Scene::TestPattern() {
  static const uint8_t kBars[8][3] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                                      {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};
  Picture p;
  p.width = kCaptureWidth;
  p.height = kCaptureHeight;
  p.rgb.resize(static_cast<size_t>(p.width) * p.height * 3);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      uint8_t* out = &p.rgb[(static_cast<size_t>(y) * p.width + x) * 3];
      if (y < 240) {
        // x * 8 / width picks one of eight equal-width bars: in a 640-wide picture, x = 639 falls
        // in bar 7.
        std::memcpy(out, kBars[x * 8 / p.width], 3);
      } else if (y < 320) {
        // Makes a checkerboard of 32-pixel cells: the parity of the cell's column plus row picks
        // 200 or 50.
        const uint8_t v = ((x / 32 + y / 32) & 1) ? 200 : 50;
        out[0] = out[1] = out[2] = v;
      } else {
        // Red ramps from 0 to 255 across the width and blue falls the other way, while green adds
        // the row and so wraps every 256 rows.
        const uint8_t v = static_cast<uint8_t>(x * 255 / (p.width - 1));
        out[0] = v;
        out[1] = static_cast<uint8_t>((v + y) & 0xFF);
        out[2] = static_cast<uint8_t>(255 - v);
      }
    }
  }
  return FromPicture(std::move(p));
}

Scene Scene::WhiteBalanceChart() {
  struct Fill {
    SceneArea area;
    uint8_t rgb[3];
  };
  const Fill fills[] = {{kChartGreyCard, {40, 40, 40}},
                        {kChartGreenPatch, {20, 150, 20}},
                        {kChartWhite, {255, 255, 255}},
                        {kChartNearWhite, {255, 240, 165}}};
  Picture p;
  p.width = kCaptureWidth;
  p.height = kCaptureHeight;
  p.rgb.resize(static_cast<size_t>(p.width) * p.height * 3);
  // Pixels outside the four areas keep the zeros from resize, so the chart's background is black.
  for (const Fill& f : fills) {
    for (int y = f.area.y; y < f.area.y + f.area.height; ++y) {
      for (int x = f.area.x; x < f.area.x + f.area.width; ++x) {
        std::memcpy(&p.rgb[(static_cast<size_t>(y) * p.width + x) * 3], f.rgb, 3);
      }
    }
  }
  return FromPicture(std::move(p));
}

Scene Scene::FromPicture(Picture picture) {
  Scene scene;
  Picture& out = scene.window_;
  out.width = kCaptureWidth;
  out.height = kCaptureHeight;
  if (picture.width == out.width && picture.height == out.height) {
    out.rgb = std::move(picture.rgb);
    return scene;
  }
  out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
  for (int y = 0; y < out.height; ++y) {
    // Integer division gives nearest-neighbour sampling: a 320-wide picture maps output x = 639 to
    // source x = 319, and a 1x1 picture fills the window with its one colour.
    const int sy = y * picture.height / out.height;
    uint8_t* o = &out.rgb[static_cast<size_t>(y) * out.width * 3];
    for (int x = 0; x < out.width; ++x, o += 3) std::memcpy(o, picture.Pixel(x * picture.width / out.width, sy), 3);
  }
  return scene;
}

Scene Scene::Uniform(uint8_t red, uint8_t green, uint8_t blue) {
  Picture p;
  p.width = p.height = 1;
  p.rgb = {red, green, blue};
  return FromPicture(std::move(p));
}

Picture Scene::Render(double level) const {
  // The level is clamped to 0..64 and rounded to a gain in 1/256 steps, so 1.0 gives 256 and the
  // copy is returned untouched.
  const int gain = static_cast<int>(std::clamp(level, 0.0, 64.0) * 256.0 + 0.5);
  Picture out = window_;
  if (gain == 256) return out;  // (v * 256 + 128) >> 8 is v
  // With level 0.5 the gain is 128, and v = 200 gives (25600 + 128) >> 8 = 100. Products above 255
  // clip.
  for (uint8_t& v : out.rgb) v = static_cast<uint8_t>(std::min(255, (v * gain + 128) >> 8));
  return out;
}

}  // namespace sim
