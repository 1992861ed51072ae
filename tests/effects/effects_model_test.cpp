// Every effect code against the model of its rules, byte for byte, on a photograph and on a
// random picture, RGB24 and I420, at every output size the engine serves and at the sizes
// whose rows an effect tells apart (the wave's heights, the squeeze steps and mosaic blocks of
// width 80, the frame-9 window of width 800). Stateful effects run over several frames.
#include "effect_models.h"
#include "tests/support_jpeg/test_pictures.h"

namespace effects_test {
namespace {

struct Size {
  int w, h;
};

// The output formats the filters serve: the camera device passes them up to 640x480 only.
const std::vector<Size> kServed = {{160, 120}, {176, 144}, {320, 240}, {352, 288}, {640, 480}};

struct ModelCase {
  const char* name;
  ULONG code;
  std::vector<Size> extra;  // sizes beyond the served ones whose rows the effect tells apart
  int frames;               // 0: as many as a whole squeeze cycle takes
  bool onlyExtra = false;   // the case runs at its extra sizes alone
};

void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

// The photograph at w x h (nearest sample), in buffer order: the bottom picture row first.
Picture PhotoAt(int w, int h) {
  static const jpegtest::RgbPicture photo = jpegtest::Photo("astronaut");
  Picture p(w, h);
  if (photo.width == 0) return p;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* s = &photo.rgb[(size_t((h - 1 - y) * photo.height / h) * photo.width + x * photo.width / w) * 3];
      p.Set(x, y, {s[2], s[1], s[0]});
    }
  return p;
}

// Frames a whole squeeze cycle (both phases, back to full size) takes at w x h, plus one.
int SqueezeCycle(int w, int h) {
  SqueezeModel m;
  int frames = 0;
  bool vertical = false;
  while (frames < 1000) {
    m.Next(w, h);
    ++frames;
    if (!m.horizontal) vertical = true;
    if (vertical && m.horizontal) break;
  }
  return frames + 1;
}

// The squeeze's long cycle is compared on its first frames, every fourth frame and its last;
// the model's rectangle follows every frame. Every other effect is compared on every frame.
bool Checked(ULONG code, int frame, int frames) {
  return code != effect_code::kSqueeze || frame < 3 || frame % 4 == 0 || frame == frames - 1;
}

size_t Differing(const Bytes& a, const Bytes& b) {
  size_t n = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) n += a[i] != b[i];
  return n;
}

class EffectModel : public EffectsTest, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(EffectModel, MatchesTheRulesAtEverySize) {
  const ModelCase& c = GetParam();
  ASSERT_GT(jpegtest::Photo("astronaut").width, 0) << "the photograph is missing";
  std::vector<Size> sizes = c.onlyExtra ? std::vector<Size>{} : kServed;
  sizes.insert(sizes.end(), c.extra.begin(), c.extra.end());
  for (const Size s : sizes) {
    const int frames = c.frames ? c.frames : SqueezeCycle(s.w, s.h);
    for (const bool photo : {true, false}) {
      const Picture picture = photo ? PhotoAt(s.w, s.h) : Noise(s.w, s.h, c.code * 7 + s.w);
      const std::string where = std::to_string(s.w) + "x" + std::to_string(s.h) + (photo ? " photo" : " noise");
      // RGB24.
      ResetEffectsEngine();
      EngineModel rgbModel;
      for (int frame = 0; frame < frames; ++frame) {
        Picture p = picture, model = picture;
        Apply(p, c.code);
        if (!Checked(c.code, frame, frames)) {
          rgbModel.squeeze.Next(s.w, s.h);
          continue;
        }
        rgbModel.Rgb(model, c.code);
        ASSERT_EQ(p.bytes.size(), model.bytes.size());
        ASSERT_TRUE(p.bytes == model.bytes) << where << " RGB24, frame " << frame << ": "
                                            << Differing(p.bytes, model.bytes) << " bytes differ";
      }
      // I420.
      ResetEffectsEngine();
      EngineModel i420Model;
      const Bytes f = RgbToI420Model(picture);
      for (int frame = 0; frame < frames; ++frame) {
        Bytes out = f, model = f;
        ApplyI420(out, s.w, s.h, c.code);
        if (!Checked(c.code, frame, frames)) {
          i420Model.squeeze.Next(s.w, s.h);
          continue;
        }
        i420Model.I420(model, s.w, s.h, c.code);
        ASSERT_TRUE(out == model) << where << " I420, frame " << frame << ": " << Differing(out, model)
                                  << " bytes differ";
      }
    }
  }
}

// Wave heights: under 150, 150 to 299 and from 300 on, with both edges.
const std::vector<Size> kWaveHeights = {{320, 150}, {640, 300}, {320, 148}, {640, 298}};
const std::vector<Size> kWidth80 = {{80, 60}};
const std::vector<Size> kFrameWidths = {{800, 600}, {80, 60}};

INSTANTIATE_TEST_SUITE_P(
    Codes, EffectModel,
    ::testing::Values(ModelCase{"None", effect_code::kNone, {}, 1},
                      ModelCase{"OldPhoto", effect_code::kOldPhoto, kWidth80, 1},
                      ModelCase{"Grain", effect_code::kGrain, {}, 1}, ModelCase{"Sketch", effect_code::kSketch, {}, 1},
                      ModelCase{"Emboss", effect_code::kEmboss, {}, 1},
                      ModelCase{"Negative", effect_code::kNegative, {}, 1},
                      ModelCase{"ZoomBlur", effect_code::kZoomBlur, kWidth80, 1},
                      ModelCase{"Diffuse", effect_code::kDiffuse, {{318, 240}}, 2},
                      ModelCase{"Wave", effect_code::kWave, kWaveHeights, 2},
                      ModelCase{"Thumbnails", effect_code::kThumbnails, kWidth80, 21},
                      ModelCase{"Sphere", effect_code::kSphere, {}, 1}, ModelCase{"Curve", effect_code::kCurve, {}, 1},
                      ModelCase{"BlockPattern", effect_code::kBlockPattern, {}, 1},
                      ModelCase{"Streaks", effect_code::kStreaks, kWidth80, 2},
                      // The squeeze's whole cycles, one case per step row (and two of the 4 row).
                      ModelCase{"Squeeze80", effect_code::kSqueeze, {{80, 60}}, 0, true},
                      ModelCase{"Squeeze320", effect_code::kSqueeze, {{320, 240}}, 0, true},
                      ModelCase{"Squeeze640", effect_code::kSqueeze, {{640, 480}}, 0, true},
                      ModelCase{"Squeeze160And176", effect_code::kSqueeze, {{160, 120}, {176, 144}}, 0, true},
                      ModelCase{"Squeeze352", effect_code::kSqueeze, {{352, 288}}, 0, true},
                      ModelCase{"Mosaic", effect_code::kMosaic, kWidth80, 1},
                      ModelCase{"Stripes", effect_code::kStripes, {}, 1},
                      ModelCase{"Frame0", effect_code::kFirstBuiltinFrame + 0, kFrameWidths, 2},
                      ModelCase{"Frame1", effect_code::kFirstBuiltinFrame + 1, kFrameWidths, 1},
                      ModelCase{"Frame2", effect_code::kFirstBuiltinFrame + 2, kFrameWidths, 1},
                      ModelCase{"Frame3", effect_code::kFirstBuiltinFrame + 3, kFrameWidths, 1},
                      ModelCase{"Frame4", effect_code::kFirstBuiltinFrame + 4, kFrameWidths, 1},
                      ModelCase{"Frame5", effect_code::kFirstBuiltinFrame + 5, kFrameWidths, 1},
                      ModelCase{"Frame6", effect_code::kFirstBuiltinFrame + 6, kFrameWidths, 1},
                      ModelCase{"Frame7", effect_code::kFirstBuiltinFrame + 7, kFrameWidths, 1},
                      ModelCase{"Frame8", effect_code::kFirstBuiltinFrame + 8, kFrameWidths, 1},
                      ModelCase{"Frame9", effect_code::kLastBuiltinFrame, kFrameWidths, 2},
                      ModelCase{"RotationBlur", effect_code::kRotationBlur, kWidth80, 1},
                      ModelCase{"Unknown", 100, {}, 1}),
    [](const ::testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace effects_test
