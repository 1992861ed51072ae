// The defect-correction tuner: repair on above the exposure threshold, limits lowered with the
// exposure down to their floors.
#include <gtest/gtest.h>

#include <memory>

#include "core/defect_correction_tuner.h"

namespace {

// Gives the seven settings words, one exposure, and the mode and limits expected after `Update`.
struct TunerCase {
  const char* name;
  ULONG settings[7];  // enable, threshold, luma start, chroma start, luma floor, chroma floor, slope
  LONG exposure;
  LONG mode, luma, chroma;  // expected; limits -1 when they must keep their earlier values
};

class Tuner : public ::testing::TestWithParam<TunerCase> {};

TEST_P(Tuner, WritesModeAndLimits) {
  const TunerCase c = GetParam();
  std::unique_ptr<FrameStatistics> stats{FrameStatistics::Create()};
  std::unique_ptr<FrameProcessor> fp{FrameProcessor::Create(stats.get())};
  std::unique_ptr<DefectCorrectionTuner> tuner{DefectCorrectionTuner::Create(fp.get())};
  DefectControl* dc = fp->GetDefectControl();
  // Mode 3 and limits -1 are written first, so a case expecting -1 shows the limits were left
  // alone.
  dc->mode = 3, dc->lumaLimit = -1, dc->chromaLimit = -1;
  tuner->LoadSettings(c.settings);
  tuner->Update(c.exposure);
  EXPECT_EQ(dc->mode, c.mode) << c.name;
  EXPECT_EQ(dc->lumaLimit, c.luma) << c.name;
  EXPECT_EQ(dc->chromaLimit, c.chroma) << c.name;
}

// The expected limits fit start − (exposure − threshold)·slope/1024, held at the floor. For
// example, 110 over 100 gives 40−10=30 and 30−10=20, while 200 reaches the floors 10 and 5. At
// slope 512, 120 gives the same 30 and 20. An exposure equal to the threshold turns repair off.
// The mode follows the enable word's two low bits (7 gives 3).
INSTANTIATE_TEST_SUITE_P(
    Cases, Tuner,
    ::testing::Values(TunerCase{"just above", {1, 100, 40, 30, 10, 5, 1024}, 110, 1, 30, 20},
                      TunerCase{"at the floor", {1, 100, 40, 30, 10, 5, 1024}, 200, 1, 10, 5},
                      TunerCase{"at the threshold", {1, 100, 40, 30, 10, 5, 1024}, 100, 0, -1, -1},
                      TunerCase{"wide crops only", {2, 100, 40, 30, 10, 5, 1024}, 150, 2, 10, 5},
                      TunerCase{"enable bits masked", {7, 100, 40, 30, 10, 5, 512}, 120, 3, 30, 20},
                      TunerCase{"disabled", {0, 100, 40, 30, 10, 5, 1024}, 500, 0, -1, -1},
                      TunerCase{"negative threshold", {1, ULONG(-50), 40, 30, 0, 0, 2048}, 1, 1, 0, 0}));

// Without loaded settings, any exposure sets mode 0.
TEST(TunerBeforeSettings, EveryUpdateTurnsRepairOff) {
  std::unique_ptr<FrameStatistics> stats{FrameStatistics::Create()};
  std::unique_ptr<FrameProcessor> fp{FrameProcessor::Create(stats.get())};
  std::unique_ptr<DefectCorrectionTuner> tuner{DefectCorrectionTuner::Create(fp.get())};
  fp->GetDefectControl()->mode = 1;
  tuner->Update(1000);
  EXPECT_EQ(fp->GetDefectControl()->mode, 0);
}

}  // namespace
