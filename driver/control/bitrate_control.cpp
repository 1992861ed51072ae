// Bit-rate control: the JPEG quality level follows the compressed frame sizes against the byte
// budget, through the bridge's two quantisation-table banks.
#include "control/image_controller.h"

namespace {

constexpr LONG kTopLevel = kQualityLevelCount - 1;
constexpr LONG kMaxRateReduction = 8;
constexpr LONG kOversizeTrigger = 5;
constexpr LONG kCleanFramesToRecover = -20;
constexpr LONG kUnderBudgetFrames = 10;

}  // namespace

// Loads the level's tables into the bank the bridge is not encoding with, then switches to it.
// The bank is recorded only when the tables and the switch reached the bridge; otherwise the
// level is retried on the next frame, so that no frame is decoded with tables the chip lacks.
void ImageController::SetQualityLevel(int level) {
  if (bridge_ == nullptr) return;
  if (static_cast<LONG>(bridge_->CachedField(kBridgeQuantBank)) != bank_.currentBank) {
    bridge_->SelectQuantBank(bank_.currentBank);
  }
  pendingLevel_ = kQualityLevelNone;
  if (bank_.level[bank_.currentBank & 1] == level) return;
  const LONG other = 1 - bank_.currentBank;
  if (!bridge_->LoadQuantTables(QualityLumaTable(level), QualityChromaTable(level)) ||
      !bridge_->SelectQuantBank(other)) {
    pendingLevel_ = level;
    return;
  }
  bank_.Record(other, level);
  bank_.currentBank = other;
  bank_.confirmed = 0;
}

void ImageController::ControlBitrate(int frameBytes) {
  const ULONG* w = statistics_->words;
  if (w[kStatUncompressed] != 0) return;
  if (refillHistory_) {
    for (LONG& entry : sizeHistory_) entry = state_.byteBudget;
    historySum_ = state_.byteBudget * kSizeHistoryLength;
    historyIndex_ = 0;
    refillHistory_ = false;
  } else if (w[kStatOversized] == 0) {
    historySum_ += frameBytes - sizeHistory_[historyIndex_];
    sizeHistory_[historyIndex_] = frameBytes;
    historyIndex_ = (historyIndex_ + 1) % kSizeHistoryLength;
  }
  if (pendingLevel_ != kQualityLevelNone) {
    SetQualityLevel(pendingLevel_);
    return;
  }
  if (!bank_.confirmed) {
    if (static_cast<LONG>(w[kStatQuantBank]) == bank_.currentBank) bank_.confirmed = 1;
    return;
  }
  LONG level = bank_.level[bank_.currentBank & 1];
  if (level == kQualityLevelNone) level = kQualityLevelStart;
  const LONG excess = static_cast<LONG>(w[kStatSizeExcess]);

  if (w[kStatOversized] != 0) {
    if (oversize_ < 0) oversize_ = 0;
    if (level < kTopLevel) {
      level += excess;
    } else {
      if (++oversize_ > kOversizeTrigger) {
        if (state_.rateReduction < kMaxRateReduction) {
          state_.rateReduction += 2;
          state_.rateReductionChanged = 1;
          oversize_ = 0;
        } else {
          oversize_ = kOversizeTrigger;
        }
      }
      underBudget_ = 0;
      return;
    }
  } else {
    if (excess == 0 && --oversize_ < kCleanFramesToRecover) oversize_ = kCleanFramesToRecover;
    if (state_.rateReduction > 0) {
      if (oversize_ <= kCleanFramesToRecover) {
        oversize_ = 0;
        state_.rateReduction -= 1;
        state_.rateReductionChanged = 1;
      }
      return;
    }
    if (excess != 0) {
      if (frameBytes < state_.byteBudgetCap) {
        underBudget_ = 0;
        return;
      }
      level += 1;
    } else if (state_.byteBudget * kSizeHistoryLength * 0.85 > historySum_ && level > 0) {
      if (++underBudget_ < kUnderBudgetFrames) return;
      level -= 1;
    } else if (frameBytes > state_.byteBudget) {
      level += 1;
    } else {
      return;
    }
  }
  if (level < 0) level = 0;
  if (level > kTopLevel) level = kTopLevel;
  SetQualityLevel(level);
  underBudget_ = 0;
}
