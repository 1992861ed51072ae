/*
 * Keeps the seven defect settings that LoadSettings copies in, and on each Update writes the frame
 * processor's defect control. At or below the threshold, or with enable 0, the mode is 0. Above
 * it, the mode is enable's low two bits and both limits drop by the slope, clamped at their
 * floors.
 */
#include "core/defect_correction_tuner.h"

DefectCorrectionTuner* DefectCorrectionTuner::Create(FrameProcessor* processor) {
  return new DefectCorrectionTuner(processor);
}

void DefectCorrectionTuner::LoadSettings(const ULONG* s) {
  // A null settings array leaves every field as it was, which is 0 after Create.
  if (s == nullptr) return;
  enable_ = static_cast<LONG>(s[kDefectEnable]);
  threshold_ = static_cast<LONG>(s[kDefectThreshold]);
  lumaStart_ = static_cast<LONG>(s[kDefectLumaStart]);
  chromaStart_ = static_cast<LONG>(s[kDefectChromaStart]);
  lumaFloor_ = static_cast<LONG>(s[kDefectLumaFloor]);
  chromaFloor_ = static_cast<LONG>(s[kDefectChromaFloor]);
  slope_ = static_cast<LONG>(s[kDefectSlope]);
}

void DefectCorrectionTuner::Update(LONG exposure) {
  DefectControl* control = processor_->GetDefectControl();
  if (enable_ == 0 || exposure <= threshold_) {
    control->mode = 0;
    return;
  }
  control->mode = enable_ & 3;
  // A 32-bit product as the hardware-facing code computes it, without signed overflow.
  const LONG lowered = static_cast<LONG>(static_cast<ULONG>(slope_) *
                                         static_cast<ULONG>(exposure - threshold_)) >> 10;
  // For example, slope 512, exposure 300 and threshold 100 give lowered = 512 * 200 >> 10 = 100,
  // so a luma start of 150 becomes a limit of 50 unless lumaFloor_ is higher.
  const LONG luma = lumaStart_ - lowered, chroma = chromaStart_ - lowered;
  control->lumaLimit = luma < lumaFloor_ ? lumaFloor_ : luma;
  control->chromaLimit = chroma < chromaFloor_ ? chromaFloor_ : chroma;
}
