// What the simulated camera looks at: a picture file or a built-in test pattern, rendered into
// the bridge's 640x480 capture window.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

constexpr int kCaptureWidth = 640;
constexpr int kCaptureHeight = 480;

// 8-bit RGB, rows top to bottom, no padding.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;

  const uint8_t* Pixel(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

// The largest scene picture, in either direction: larger ones are refused before any memory is
// taken for their samples.
constexpr int kMaxSceneSide = 8192;

// Reads a PNG or a binary PPM (P6, maxval 255) of at most kMaxSceneSide in each direction; false
// with a message when the file cannot be used.
bool LoadPicture(const std::string& path, Picture* picture, std::string* error);

// A rectangle of the capture window.
struct SceneArea {
  int x, y, width, height;
};

// The white-balance chart's areas: a dark grey card, the only neutral surface; a saturated green
// patch; highlights that clip once exposed to the chart's mean: pure white, and a warm near-white
// whose blue stays below full scale.
inline constexpr SceneArea kChartGreyCard{0, 0, 352, 480};
inline constexpr SceneArea kChartGreenPatch{352, 0, 288, 336};
inline constexpr SceneArea kChartWhite{352, 336, 288, 48};
inline constexpr SceneArea kChartNearWhite{352, 384, 288, 96};

class Scene {
 public:
  // The built-in test pattern: colour bars over a grey ramp, with a checkered band.
  static Scene TestPattern();
  // The white-balance chart (areas above): its picture-wide colour is far from its grey card's.
  static Scene WhiteBalanceChart();
  static Scene FromPicture(Picture picture);
  // A scene of one colour.
  static Scene Uniform(uint8_t red, uint8_t green, uint8_t blue);

  // Renders the scene into the capture window; level scales the light (exposure times gain).
  Picture Render(double level = 1.0) const;
  // The scene in the capture window at level 1.0 (what Render(1.0) returns), without a copy.
  const Picture& Window() const { return window_; }

 private:
  Scene() = default;
  // The source sampled into the capture window (nearest sample) once, when the scene is made:
  // the scene never changes, and every frame starts from this picture.
  Picture window_;
};

}  // namespace sim
