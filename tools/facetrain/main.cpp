// Trains the face classifier tables of the driver from the lfw_subset.npy crops and the
// pictures of Debian's python3-skimage data folder, and writes them as a C++ source.
//   facetrain <skimage data folder> <output .cpp>
// Fixed seed and fixed order: the output is the same on every run (about a minute on one
// core). The last line printed gives the rates on held-back faces, crops and pictures.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/facetrain/cascade.h"
#include "tools/facetrain/face_data.h"
#include "tools/facetrain/tables_writer.h"

namespace {
using facedata::Grey;
using facetrain::Cascade;
using facetrain::kCodes;
using facetrain::kWindow;
using facetrain::Stage;
using facetrain::Window;

// Limits as the camera's settings ship them (FaceTrack0016 to 0019); the tables are scaled
// so that these limits keep the wanted share of faces.
constexpr int kStageLimit[3] = {60, 120, 300};
constexpr float kFinalLimit = 40.0f;
constexpr size_t kStageFeatures[3] = {20, 40, 238};
constexpr double kStageKeep[3] = {0.999, 0.999, 0.998};
constexpr double kFinalKeep = 0.99;
constexpr size_t kNegativesPerStage = 10000;
constexpr int kJitteredCopies = 30;  // shifted, scaled and turned copies of each face and its mirror

// Crops 0..79 are training faces, 80..99 held back; 100..179 training non-faces, 180..199 held back.
constexpr int kTrainFaces = 80;
constexpr int kFaces = 100;
constexpr int kTrainOthers = 180;

// Pictures without a person for training (textures, objects, an animal, text); coffee.png and
// horse.png are held back, and the pictures with people are left for the tracker's tests.
const char* const kTrainingPictures[] = {
    "brick.png", "grass.png", "gravel.png", "text.png", "bw_text.png", "page.png", "coins.png",
    "moon.png", "chelsea.png", "cell.png", "clock_motion.png", "motorcycle_left.png",
    "motorcycle_right.png", "rocket.jpg", "hubble_deep_field.jpg", "color.png", "logo.png",
    "ihc.png", "phantom.png", "retina.jpg"};
const char* const kHeldBackPictures[] = {"coffee.png", "horse.png"};

// splitmix64: the same numbers on every platform.
struct Random {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  double Uniform(double lo, double hi) { return lo + (hi - lo) * ((Next() >> 11) * (1.0 / 9007199254740992.0)); }
};

// 22 x 22 codes of a 24 x 24 patch.
std::vector<uint16_t> PatchCodes(const Grey& patch) {
  const std::vector<uint16_t> all = facedata::Census(patch);
  std::vector<uint16_t> codes(kWindow * kWindow);
  for (int y = 0; y < kWindow; ++y)
    for (int x = 0; x < kWindow; ++x) codes[y * kWindow + x] = all[(y + 1) * 24 + x + 1];
  return codes;
}

Grey Mirrored(const Grey& g) {
  Grey m = g;
  for (int y = 0; y < g.height; ++y)
    for (int x = 0; x < g.width; ++x) m.value[y * g.width + x] = g.At(g.width - 1 - x, y);
  return m;
}

// The crop as the window sees it: 25 crop pixels onto 24 samples, optionally shifted, scaled
// and turned a little.
Grey CropPatch(const Grey& crop, Random* random) {
  double dx = 0, dy = 0, scale = 1, angle = 0;
  if (random) {
    dx = random->Uniform(-1.2, 1.2);
    dy = random->Uniform(-1.2, 1.2);
    scale = random->Uniform(0.88, 1.14);
    angle = random->Uniform(-4.0, 4.0);
  }
  return facedata::Warp(crop, 24, 24, 12.5 + dx, 12.5 + dy, 25.0 / 24.0 * scale, angle);
}

struct CodeStore {
  std::vector<std::vector<uint16_t>> codes;
  std::vector<Window> Windows() const {
    std::vector<Window> w;
    for (const auto& c : codes) w.push_back({c.data(), kWindow});
    return w;
  }
};

// A picture at several sizes, with the census codes of each.
struct Level {
  int width, height;
  std::vector<uint16_t> codes;
};

std::vector<Level> Pyramid(const Grey& picture) {
  std::vector<Level> levels;
  for (double f = 1.0; picture.width * f >= 40 && picture.height * f >= 40; f /= 1.4) {
    const Grey g = f == 1.0 ? picture
                            : facedata::Resize(picture, static_cast<int>(picture.width * f),
                                               static_cast<int>(picture.height * f));
    levels.push_back({g.width, g.height, facedata::Census(g)});
  }
  return levels;
}

// Every window (stride 2) of a set of pyramids; its codes start at census position (x, y).
struct PictureWindows {
  std::vector<Level> levels;
  struct Place {
    uint32_t level;
    uint16_t x, y;
  };
  std::vector<Place> places;
  void Add(const Grey& picture) {
    for (Level& l : Pyramid(picture)) {
      const uint32_t index = static_cast<uint32_t>(levels.size());
      for (int y = 1; y + kWindow <= l.height - 1; y += 2)
        for (int x = 1; x + kWindow <= l.width - 1; x += 2)
          places.push_back({index, static_cast<uint16_t>(x), static_cast<uint16_t>(y)});
      levels.push_back(std::move(l));
    }
  }
  Window At(const Place& p) const {
    const Level& l = levels[p.level];
    return {l.codes.data() + static_cast<size_t>(p.y) * l.width + p.x, l.width};
  }
};

void Shuffle(std::vector<PictureWindows::Place>* places, Random* random) {
  for (size_t i = places->size(); i > 1; --i) std::swap((*places)[i - 1], (*places)[random->Next() % i]);
}

std::vector<Window> Passing(const std::vector<Window>& from, const Cascade& c, size_t stages) {
  std::vector<Window> out;
  for (const Window& w : from)
    if (c.Passes(w, stages)) out.push_back(w);
  return out;
}

// Negatives that the stages so far let through: the non-face crops, then picture windows.
std::vector<Window> CollectNegatives(const std::vector<Window>& crops, const PictureWindows& pictures,
                                     const Cascade& c, size_t stages, size_t count) {
  std::vector<Window> out = Passing(crops, c, stages);
  for (const auto& place : pictures.places) {
    if (out.size() >= count) break;
    const Window w = pictures.At(place);
    if (c.Passes(w, stages)) out.push_back(w);
  }
  return out;
}

double Quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))];
}

// Integer scores floor(alpha * (hmax - h)): the largest alpha that keeps `keep` of the faces.
Stage MakeStage(const std::vector<facetrain::Round>& rounds, const std::vector<Window>& faces,
                int limit, double keep) {
  Stage s;
  s.limit = limit;
  std::vector<std::array<double, kCodes>> cost;
  for (const auto& r : rounds) {
    s.offset.push_back(r.offset);
    const double hmax = *std::max_element(r.h.begin(), r.h.end());
    std::array<double, kCodes> c;
    for (int k = 0; k < kCodes; ++k) c[k] = hmax - r.h[k];
    cost.push_back(c);
  }
  s.score.resize(rounds.size());
  auto fill = [&](double alpha) {
    for (size_t f = 0; f < rounds.size(); ++f)
      for (int k = 0; k < kCodes; ++k) s.score[f][k] = static_cast<float>(std::floor(alpha * cost[f][k]));
  };
  auto kept = [&]() {
    size_t n = 0;
    for (const Window& w : faces) n += s.Sum(w) <= limit;
    return static_cast<double>(n) / faces.size();
  };
  double lo = 1e-3, hi = 1e3;
  for (int i = 0; i < 60; ++i) {
    const double mid = std::sqrt(lo * hi);
    fill(mid);
    (kept() >= keep ? lo : hi) = mid;
  }
  fill(lo);
  return s;
}

// Final scores a * (-h) + c per position, quantised to 1/64, so that faces fall in [0, limit).
void MakeFinal(const std::vector<facetrain::Round>& rounds, const std::vector<Window>& faces, Cascade* c) {
  std::vector<double> sums;
  for (const Window& w : faces) {
    double s = 0;
    for (const auto& r : rounds) s -= r.h[w.At(r.offset[0], r.offset[1])];
    sums.push_back(s);
  }
  const double low = *std::min_element(sums.begin(), sums.end());
  const double t = Quantile(sums, kFinalKeep);
  const double m = low - 0.25 * (t - low);
  const double a = kFinalLimit / (t - m);
  c->finalScore.assign(kWindow * kWindow * kCodes, 0.0f);
  for (const auto& r : rounds) {
    const int position = r.offset[1] * kWindow + r.offset[0];
    for (int k = 0; k < kCodes; ++k) {
      const double v = -a * r.h[k] - a * m / (kWindow * kWindow);
      c->finalScore[position * kCodes + k] = static_cast<float>(std::round(v * 64.0) / 64.0);
    }
  }
  c->finalLimit = kFinalLimit;
}

std::string Rate(size_t n, size_t of) {
  char text[64];
  std::snprintf(text, sizeof text, "%zu/%zu (%.4g%%)", n, of, of ? 100.0 * n / of : 0.0);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: facetrain <skimage data folder> <output .cpp>\n");
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/";
  std::string error;
  const std::vector<Grey> crops = facedata::LoadLfwSubset(dir + "lfw_subset.npy", &error);
  if (crops.size() != 200) {
    std::fprintf(stderr, "facetrain: lfw_subset.npy: %s\n", error.empty() ? "expected 200 crops" : error.c_str());
    return 1;
  }
  Random random{20261216};

  CodeStore faceCodes, otherCodes, heldFaces, heldOthers;
  for (int i = 0; i < kTrainFaces; ++i) {
    for (const Grey& crop : {crops[i], Mirrored(crops[i])}) {
      faceCodes.codes.push_back(PatchCodes(CropPatch(crop, nullptr)));
      for (int j = 0; j < kJitteredCopies; ++j) faceCodes.codes.push_back(PatchCodes(CropPatch(crop, &random)));
    }
  }
  for (int i = kTrainFaces; i < kFaces; ++i)
    for (const Grey& crop : {crops[i], Mirrored(crops[i])}) heldFaces.codes.push_back(PatchCodes(CropPatch(crop, nullptr)));
  for (int i = kFaces; i < kTrainOthers; ++i)
    for (const Grey& crop : {crops[i], Mirrored(crops[i])}) {
      otherCodes.codes.push_back(PatchCodes(CropPatch(crop, nullptr)));
      for (int j = 0; j < 3; ++j) otherCodes.codes.push_back(PatchCodes(CropPatch(crop, &random)));
    }
  for (int i = kTrainOthers; i < 200; ++i)
    for (const Grey& crop : {crops[i], Mirrored(crops[i])}) heldOthers.codes.push_back(PatchCodes(CropPatch(crop, nullptr)));

  PictureWindows training, heldBack;
  for (const char* name : kTrainingPictures) {
    const Grey g = facedata::LoadPicture(dir + name);
    if (g.width == 0) {
      std::fprintf(stderr, "facetrain: cannot read %s\n", name);
      return 1;
    }
    training.Add(g);
    training.Add(Mirrored(g));
  }
  Shuffle(&training.places, &random);
  for (const char* name : kHeldBackPictures) heldBack.Add(facedata::LoadPicture(dir + name));

  const std::vector<Window> faces = faceCodes.Windows(), others = otherCodes.Windows();
  std::vector<std::array<int, 2>> stageOffsets, allOffsets;
  for (int dv = 1; dv <= 20; ++dv)
    for (int du = 1; du <= 20; ++du) stageOffsets.push_back({du, dv});
  for (int dv = 0; dv < kWindow; ++dv)
    for (int du = 0; du < kWindow; ++du) allOffsets.push_back({du, dv});
  const std::vector<std::array<int, 2>> firstOffsets = {{1, 17}, {2, 14}, {4, 2}, {4, 8}, {5, 6}, {8, 1}};

  Cascade cascade;
  for (size_t k = 0; k < 3; ++k) {
    const std::vector<Window> p = Passing(faces, cascade, k);
    const std::vector<Window> n = CollectNegatives(others, training, cascade, k, kNegativesPerStage);
    const auto rounds = facetrain::Boost(p, n, k == 0 ? firstOffsets : std::vector<std::array<int, 2>>{},
                                         stageOffsets, kStageFeatures[k]);
    cascade.stages.push_back(MakeStage(rounds, p, kStageLimit[k], kStageKeep[k]));
    std::printf("stage %zu: %zu faces, %zu others; keeps %s of the faces, %s of the others\n", k + 1,
                p.size(), n.size(), Rate(Passing(p, cascade, k + 1).size(), p.size()).c_str(),
                Rate(Passing(n, cascade, k + 1).size(), n.size()).c_str());
  }
  {
    const std::vector<Window> p = Passing(faces, cascade, 3);
    // Hardly a picture window passes three stages: the final stage learns from those that pass two.
    const std::vector<Window> n = CollectNegatives(others, training, cascade, 2, kNegativesPerStage);
    const auto rounds = facetrain::Boost(p, n, {}, allOffsets, allOffsets.size(), false);
    MakeFinal(rounds, p, &cascade);
    std::printf("final: %zu faces, %zu others; keeps %s of the faces, %s of the others\n", p.size(),
                n.size(), Rate(Passing(p, cascade, 4).size(), p.size()).c_str(),
                Rate(Passing(n, cascade, 4).size(), n.size()).c_str());
  }
  std::printf("training faces accepted: %s\n", Rate(Passing(faces, cascade, 4).size(), faces.size()).c_str());

  if (!facetrain::WriteTables(cascade, argv[2])) {
    std::fprintf(stderr, "facetrain: cannot write %s\n", argv[2]);
    return 1;
  }
  for (size_t k = 1; k <= 4; ++k)
    std::printf("held-back faces through %zu stages: %zu\n", k, Passing(heldFaces.Windows(), cascade, k).size());
  size_t pictureHits = 0;
  for (const auto& place : heldBack.places) pictureHits += cascade.Passes(heldBack.At(place), 4);
  std::printf("held back: faces detected %s, non-face crops accepted %s, picture windows accepted %s\n",
              Rate(Passing(heldFaces.Windows(), cascade, 4).size(), heldFaces.codes.size()).c_str(),
              Rate(Passing(heldOthers.Windows(), cascade, 4).size(), heldOthers.codes.size()).c_str(),
              Rate(pictureHits, heldBack.places.size()).c_str());
  return 0;
}
