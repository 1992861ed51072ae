#include "tools/facetrain/tables_writer.h"

#include <cmath>
#include <cstdio>

namespace facetrain {
namespace {

// Shortest exact text of a value that is a multiple of 1/64.
void Number(FILE* f, float v) {
  if (v == std::floor(v)) {
    std::fprintf(f, "%d", static_cast<int>(v));
  } else {
    std::fprintf(f, "%.9g", v);
  }
}

void Scores(FILE* f, const float* scores) {
  for (int k = 0; k < kCodes; ++k) {
    if (k % 32 == 0) std::fprintf(f, "\n     ");
    std::fputc(' ', f);
    Number(f, scores[k]);
    std::fputc(',', f);
  }
}

void WriteStage(FILE* f, const Stage& s, const char* name, const char* count) {
  std::fprintf(f, "const FaceFeature %s[%s] = {\n", name, count);
  for (size_t i = 0; i < s.offset.size(); ++i) {
    std::fprintf(f, "    {%d, %d, {", s.offset[i][0], s.offset[i][1]);
    Scores(f, s.score[i].data());
    std::fprintf(f, "}},\n");
  }
  std::fprintf(f, "};\n\n");
}

}  // namespace

bool WriteTables(const Cascade& cascade, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  std::fprintf(f,
               "// Face classifier tables made by tools/facetrain from the lfw_subset.npy crops and\n"
               "// the pictures of the python3-skimage data folder. Generated: do not edit.\n"
               "// Stage scores are whole numbers; final scores are multiples of 1/64.\n"
               "#include \"imaging/face_classifier.h\"\n\nnamespace {\n\n");
  WriteStage(f, cascade.stages[0], "kStage1", "kFaceStage1Features");
  WriteStage(f, cascade.stages[1], "kStage2", "kFaceStage2Features");
  WriteStage(f, cascade.stages[2], "kStage3", "kFaceStage3Features");
  std::fprintf(f, "// By window row, then column, then census code.\nconst float kFinalStage[kFaceFinalScores] = {");
  for (int p = 0; p < kWindow * kWindow; ++p) {
    std::fprintf(f, "\n    // row %d, column %d", p / kWindow, p % kWindow);
    Scores(f, cascade.finalScore.data() + p * kCodes);
  }
  std::fprintf(f, "\n};\n\n}  // namespace\n\n"
                  "const FaceClassifier kFaceClassifier = {kStage1, kStage2, kStage3, kFinalStage};\n");
  return std::fclose(f) == 0;
}

}  // namespace facetrain
