// Switches the frame processor's defect-pixel repair on above an exposure threshold and lowers
// its two limits as the exposure grows, down to their floors.
#pragma once
#include "os/os.h"

#include "imaging/frame_processor.h"

// "Defect0000" to "Defect0006", in registry order.
enum DefectSetting : ULONG {
  kDefectEnable, kDefectThreshold, kDefectLumaStart, kDefectChromaStart, kDefectLumaFloor,
  kDefectChromaFloor, kDefectSlope, kDefectSettingCount
};

class DefectCorrectionTuner : public PoolObject {
 public:
  // A tuner with every setting 0; null when the pool is exhausted.
  static DefectCorrectionTuner* Create(FrameProcessor* processor);

  void LoadSettings(const ULONG* defectSettings);
  // exposure: the read path's exposure measure (flicker frequency x requested exposure).
  void Update(LONG exposure);

 private:
  explicit DefectCorrectionTuner(FrameProcessor* processor) : processor_(processor) {}

  FrameProcessor* processor_;
  LONG enable_ = 0;
  LONG lumaStart_ = 0;
  LONG chromaStart_ = 0;
  LONG lumaFloor_ = 0;
  LONG chromaFloor_ = 0;
  LONG slope_ = 0;      // 1/1024 per unit of exposure above the threshold
  LONG threshold_ = 0;
};
