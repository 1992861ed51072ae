/*
 * Turns picture files and an .npy array of float64 crops into Grey images with values 0..255,
 * resamples them, and derives 9-bit census codes. LoadLfwSubset reads the whole file, checks its
 * header with ParseNpyHeader, then scales each clamped double into a float. LoadPicture picks the
 * JPEG or PNG decoder by extension, and both convert RGB to grey with the same weights. Warp and
 * Resize build new Grey images through Sample's bilinear lookups, and Resize averages source
 * blocks when either axis shrinks. Census works on any Grey and leaves a one-pixel border of
 * zeros.
 */
#include "tools/facetrain/face_data.h"

#include <jpeglib.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace facedata {
namespace {

// Reads the shape tuple of a version 1 or 2 .npy header holding little-endian float64 in C order.
bool ParseNpyHeader(const std::string& bytes, std::vector<size_t>* shape, size_t* dataOffset,
                    std::string* error) {
  // Ten bytes is the smallest version 1 preamble: six magic bytes, two version bytes and two
  // length bytes.
  if (bytes.size() < 10 || std::memcmp(bytes.data(), "\x93NUMPY", 6) != 0) {
    *error = "not an .npy file";
    return false;
  }
  const int major = static_cast<unsigned char>(bytes[6]);
  size_t headerLength, start;
  // Every major version other than 1 is read with a four-byte little-endian header length at bytes
  // 8..11, so its header starts after a 12-byte preamble.
  if (major == 1) {
    // Version 1 stores the header length in two little-endian bytes; bytes 0x76, 0x00 give 118, so
    // the data starts at 10 + 118 = 128.
    headerLength = static_cast<unsigned char>(bytes[8]) | static_cast<unsigned char>(bytes[9]) << 8;
    start = 10;
  } else {
    if (bytes.size() < 12) return *error = "short header", false;
    headerLength = 0;
    for (int i = 0; i < 4; ++i) headerLength |= static_cast<size_t>(static_cast<unsigned char>(bytes[8 + i])) << (8 * i);
    start = 12;
  }
  if (start + headerLength > bytes.size()) return *error = "short header", false;
  const std::string header = bytes.substr(start, headerLength);
  // The header is matched as text, so these checks need exactly this quoting and spacing; a header
  // reading "descr":"<f8" is rejected.
  if (header.find("'descr': '<f8'") == std::string::npos) return *error = "not float64", false;
  if (header.find("'fortran_order': False") == std::string::npos) return *error = "not C order", false;
  const size_t open = header.find("'shape': (");
  if (open == std::string::npos) return *error = "no shape", false;
  size_t i = open + 10;
  shape->clear();
  // Runs of digits up to the closing parenthesis become dimensions and every other character is
  // skipped, so "(200, 25, 25)" yields 200, 25, 25 and "(200,)" yields a single dimension.
  while (i < header.size() && header[i] != ')') {
    if (header[i] >= '0' && header[i] <= '9') {
      size_t n = 0;
      while (i < header.size() && header[i] >= '0' && header[i] <= '9') n = n * 10 + (header[i++] - '0');
      shape->push_back(n);
    } else {
      ++i;
    }
  }
  *dataOffset = start + headerLength;
  return true;
}

Grey LoadJpeg(const std::string& path) {
  Grey g;
  // A file that cannot be opened returns the default Grey with width 0, which callers take to mean
  // unreadable.
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return g;
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  // Requesting RGB output makes each scanline three bytes per pixel, which is the layout the row
  // buffer and the grey weights below expect.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  g.width = cinfo.output_width;
  g.height = cinfo.output_height;
  g.value.resize(static_cast<size_t>(g.width) * g.height);
  std::vector<unsigned char> row(static_cast<size_t>(g.width) * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    // The row index is read before the call because jpeg_read_scanlines advances output_scanline.
    const int y = cinfo.output_scanline;
    unsigned char* p = row.data();
    jpeg_read_scanlines(&cinfo, &p, 1);
    for (int x = 0; x < g.width; ++x)
      g.value[static_cast<size_t>(y) * g.width + x] =
          0.299f * row[3 * x] + 0.587f * row[3 * x + 1] + 0.114f * row[3 * x + 2];
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(f);
  return g;
}

Grey LoadPng(const std::string& path) {
  Grey g;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return g;
  image.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
  png_color white = {255, 255, 255};  // transparent parts on white
  // With PNG_FORMAT_RGB, any alpha is composited onto the background colour passed here; a row
  // stride of 0 means tightly packed rows; on failure g keeps width 0.
  if (!png_image_finish_read(&image, &white, rgb.data(), 0, nullptr)) return g;
  g.width = image.width;
  g.height = image.height;
  g.value.resize(static_cast<size_t>(g.width) * g.height);
  for (size_t i = 0; i < g.value.size(); ++i)
    g.value[i] = 0.299f * rgb[3 * i] + 0.587f * rgb[3 * i + 1] + 0.114f * rgb[3 * i + 2];
  return g;
}

}  // namespace

std::vector<Grey> LoadLfwSubset(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path;
    return {};
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<size_t> shape;
  size_t offset = 0;
  if (!ParseNpyHeader(bytes, &shape, &offset, error)) return {};
  if (shape.size() != 3) {
    *error = "expected three dimensions";
    return {};
  }
  const size_t count = shape[0], h = shape[1], w = shape[2];
  // Each value takes 8 bytes, so 200 crops of 25 x 25 need at least 1,000,000 bytes after the
  // offset.
  if (bytes.size() < offset + count * h * w * 8) {
    *error = "data shorter than the shape";
    return {};
  }
  std::vector<Grey> crops(count);
  for (size_t n = 0; n < count; ++n) {
    crops[n].width = static_cast<int>(w);
    crops[n].height = static_cast<int>(h);
    crops[n].value.resize(w * h);
    for (size_t i = 0; i < w * h; ++i) {
      double v;
      std::memcpy(&v, bytes.data() + offset + (n * w * h + i) * 8, 8);  // little-endian host
      // Values are clamped to [0, 1] before scaling, so -0.2 becomes 0 and 0.5 becomes 127.5; the
      // result is not rounded.
      crops[n].value[i] = static_cast<float>(std::fmin(1.0, std::fmax(0.0, v)) * 255.0);
    }
  }
  return crops;
}

Grey LoadPicture(const std::string& path) {
  const size_t dot = path.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : path.substr(dot);
  // Only a lower-case .jpg or .jpeg suffix selects the JPEG decoder; any other name, including one
  // without a dot, goes to the PNG reader.
  return ext == ".jpg" || ext == ".jpeg" ? LoadJpeg(path) : LoadPng(path);
}

float Sample(const Grey& from, double x, double y) {
  // Clamping to [0, width - 1] makes positions outside the picture repeat the nearest edge pixel.
  x = std::fmin(std::fmax(x, 0.0), from.width - 1.0);
  y = std::fmin(std::fmax(y, 0.0), from.height - 1.0);
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  // x1 is capped, so at the last column x1 equals x0 and At stays in range; with width 25, x = 30
  // clamps to 24 and x0 = x1 = 24.
  const int x1 = std::min(x0 + 1, from.width - 1), y1 = std::min(y0 + 1, from.height - 1);
  // For x = 3.25, x0 is 3 and fx is 0.25, so the top value is 0.75 of column 3 plus 0.25 of column
  // 4.
  const double fx = x - x0, fy = y - y0;
  const double top = from.At(x0, y0) * (1 - fx) + from.At(x1, y0) * fx;
  const double bottom = from.At(x0, y1) * (1 - fx) + from.At(x1, y1) * fx;
  return static_cast<float>(top * (1 - fy) + bottom * fy);
}

Grey Warp(const Grey& from, int width, int height, double centreX, double centreY,
          double scale, double angleDegrees) {
  Grey g;
  g.width = width;
  g.height = height;
  g.value.resize(static_cast<size_t>(width) * height);
  // c and s combine rotation and scale, so an output offset (dx, dy) maps to the source point
  // centre + (c dx - s dy, s dx + c dy).
  const double a = angleDegrees * M_PI / 180.0, c = std::cos(a) * scale, s = std::sin(a) * scale;
  for (int j = 0; j < height; ++j)
    for (int i = 0; i < width; ++i) {
      // Offsets are measured between pixel centres: for width 24, i = 0 gives dx = -11.5 and i =
      // 23 gives 11.5; the -0.5 below converts back to the index grid that Sample uses.
      const double dx = i - width / 2.0 + 0.5, dy = j - height / 2.0 + 0.5;
      g.value[static_cast<size_t>(j) * width + i] =
          Sample(from, centreX + c * dx - s * dy - 0.5, centreY + s * dx + c * dy - 0.5);
    }
  return g;
}

Grey Resize(const Grey& from, int width, int height) {
  Grey g;
  g.width = width;
  g.height = height;
  g.value.resize(static_cast<size_t>(width) * height);
  const double sx = static_cast<double>(from.width) / width, sy = static_cast<double>(from.height) / height;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Bilinear sampling is used only when neither axis shrinks; if either axis shrinks, the area
      // average below applies to both axes.
      if (sx <= 1.0 && sy <= 1.0) {
        g.value[static_cast<size_t>(y) * width + x] = Sample(from, (x + 0.5) * sx - 0.5, (y + 0.5) * sy - 0.5);
        continue;
      }
      // Average over the source area of the pixel.
      const int x0 = static_cast<int>(x * sx), x1 = std::max(x0 + 1, static_cast<int>((x + 1) * sx));
      const int y0 = static_cast<int>(y * sy), y1 = std::max(y0 + 1, static_cast<int>((y + 1) * sy));
      double sum = 0;
      int n = 0;
      for (int v = y0; v < std::min(y1, from.height); ++v)
        for (int u = x0; u < std::min(x1, from.width); ++u, ++n) sum += from.At(u, v);
      // n is zero only when the block starts past the source edge, and then the pixel is 0.
      g.value[static_cast<size_t>(y) * width + x] = static_cast<float>(n ? sum / n : 0);
    }
  return g;
}

std::vector<uint16_t> Census(const Grey& picture) {
  const int w = picture.width, h = picture.height;
  std::vector<int> bytes(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<int>(std::lround(std::fmin(255.0f, std::fmax(0.0f, picture.value[i]))));
  std::vector<uint16_t> codes(bytes.size(), 0);
  // Border pixels lack a full neighbourhood and keep code 0.
  for (int y = 1; y + 1 < h; ++y)
    for (int x = 1; x + 1 < w; ++x) {
      int n[9], sum = 0;
      // k walks the 3 x 3 block column by column: k % 3 gives the row offset and k / 3 the column,
      // so k = 0..2 is the left column from top to bottom.
      for (int k = 0; k < 9; ++k) sum += n[k] = bytes[static_cast<size_t>(y + k % 3 - 1) * w + x + k / 3 - 1];
      // The mean is truncated and includes the centre pixel; a sum of 1000 gives 111, so a
      // neighbour of 112 sets its bit and one of 111 does not.
      const int mean = sum / 9;
      int code = 0;
      for (int k = 0; k < 9; ++k)
        if (n[k] > mean) code |= 1 << k;
      codes[static_cast<size_t>(y) * w + x] = static_cast<uint16_t>(code);
    }
  return codes;
}

}  // namespace facedata
