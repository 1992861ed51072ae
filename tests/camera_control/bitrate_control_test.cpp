// Bit-rate control: the two table banks and their confirmation, the level against the budget and
// the 20-frame sum, the rate-reduction ladder at the coarsest level, and failed table loads.
#include <gtest/gtest.h>

#include <vector>

#include "control/quality_level.h"
#include "core/camera_device.h"
#include "tests/camera_control/controller_fixture.h"

namespace orbcam::test {
namespace {

constexpr LONG kBudget = 1000;

class BitrateTest : public ControllerTest {
 protected:
  BitrateTest() : ControllerTest(MakeRecordingSensor) {
    Configure();
    controller->Start();
    FrameControlState& state = controller->MutableControlState();
    state.byteBudget = kBudget;
    state.byteBudgetCap = kBudget;
  }
  // One compressed frame of this many bytes, encoded with a bank.
  void Frame(int bytes, int bank, bool oversized = false, ULONG excess = 0) {
    for (ULONG& w : statistics->words) w = 0;
    statistics->words[kStatQuantBank] = static_cast<ULONG>(bank);
    statistics->words[kStatOversized] = oversized ? 1 : 0;
    statistics->words[kStatSizeExcess] = excess;
    controller->ControlBitrate(bytes);
  }
  const QuantTableBank& Bank() { return controller->QuantBank(); }
  LONG Level() { return Bank().level[Bank().currentBank]; }
  // Frames of the current bank until it is confirmed.
  void Confirm() {
    Frame(kBudget, Bank().currentBank);
    ASSERT_TRUE(Bank().confirmed);
  }
};

TEST_F(BitrateTest, StartLoadsLevelSevenIntoBankZeroAndWaitsForAFrameOfIt) {
  EXPECT_EQ(Bank().currentBank, 0);
  EXPECT_EQ(Bank().level[0], 7);
  EXPECT_EQ(camera.BridgeRegister(0x18) & 0x40, 0);  // the bridge encodes with bank 0
  std::vector<uint8_t> luma = camera.QuantTable(0, 0);
  EXPECT_EQ(std::vector<uint8_t>(QualityLumaTable(7), QualityLumaTable(7) + 64), luma);
  EXPECT_EQ(Bank().LumaTable(1), nullptr);  // bank 1 holds nothing: no tables to decode with

  Frame(5000, 1);  // refills the history and decides nothing
  EXPECT_FALSE(Bank().confirmed);
  Frame(5000, 1);  // still the old bank
  EXPECT_FALSE(Bank().confirmed);
  EXPECT_EQ(Level(), 7);
  Frame(kBudget, 0);
  EXPECT_TRUE(Bank().confirmed);
  EXPECT_EQ(Level(), 7);
}

TEST_F(BitrateTest, AFrameAtTheBudgetChangesNothingAndOneByteMoreRaisesTheLevel) {
  Confirm();
  for (int i = 0; i < 5; ++i) Frame(kBudget, 0);
  EXPECT_EQ(Level(), 7);
  Frame(kBudget + 1, 0);
  EXPECT_EQ(Bank().currentBank, 1);
  EXPECT_EQ(Level(), 8);
  EXPECT_FALSE(Bank().confirmed);
  EXPECT_EQ(camera.BridgeRegister(0x18) & 0x40, 0x40);
  EXPECT_EQ(camera.QuantTable(1, 1), std::vector<uint8_t>(QualityChromaTable(8), QualityChromaTable(8) + 64));
  Frame(kBudget + 500, 0);  // encoded before the switch: waits
  EXPECT_EQ(Level(), 8);
}

TEST_F(BitrateTest, TenFramesWellUnderTheBudgetLowerTheLevel) {
  Confirm();
  // 100-byte frames: the sum falls 900 a frame from 20000; it is under 17000 (85 %) from the
  // fourth frame on, and the tenth such frame lowers the level.
  std::vector<LONG> levels;
  for (int i = 0; i < 14; ++i) {
    Frame(100, 0);
    levels.push_back(Level());
  }
  EXPECT_EQ(levels, (std::vector<LONG>{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 6, 6}));
  EXPECT_EQ(controller->UnderBudgetCount(), 0);
}

TEST_F(BitrateTest, SizeExcessAboveTheCapRaisesTheLevel) {
  Confirm();
  Frame(kBudget - 1, 0, false, 3);  // under the cap: nothing
  EXPECT_EQ(Level(), 7);
  Frame(kBudget, 0, false, 3);
  EXPECT_EQ(Level(), 8);
}

TEST_F(BitrateTest, OversizedFrameAddsTheExcessAndTheLevelStaysWithinRange) {
  Confirm();
  Frame(kBudget, 0, true, 7);
  EXPECT_EQ(Level(), 14);
  controller->SetQualityLevel(25);
  Confirm();
  Frame(kBudget, Bank().currentBank, true, 7);
  EXPECT_EQ(Level(), 29);
  controller->SetQualityLevel(0);
  Confirm();
  for (int i = 0; i < 30; ++i) Frame(10, Bank().currentBank);
  EXPECT_EQ(Level(), 0);
}

TEST_F(BitrateTest, AtTheCoarsestLevelEverySixthOversizedFrameReducesTheRate) {
  controller->SetQualityLevel(29);
  Confirm();
  std::vector<LONG> reductions;
  std::vector<int> changedAt;
  for (int frame = 1; frame <= 30; ++frame) {
    controller->MutableControlState().rateReductionChanged = 0;
    Frame(kBudget * 3, Bank().currentBank, true, 7);
    if (controller->ControlState().rateReductionChanged) changedAt.push_back(frame);
    if (frame % 6 == 0) reductions.push_back(controller->ControlState().rateReduction);
  }
  EXPECT_EQ(reductions, (std::vector<LONG>{2, 4, 6, 8, 8}));
  EXPECT_EQ(changedAt, (std::vector<int>{6, 12, 18, 24}));
  EXPECT_EQ(Level(), 29);

  // Twenty clean frames without size excess lower it by one.
  std::vector<int> loweredAt;
  for (int frame = 1; frame <= 40; ++frame) {
    controller->MutableControlState().rateReductionChanged = 0;
    Frame(kBudget, Bank().currentBank);
    if (controller->ControlState().rateReductionChanged) loweredAt.push_back(frame);
  }
  // The first oversized-free frame starts from the count the ladder left (5): 25 frames to -20.
  EXPECT_EQ(loweredAt, (std::vector<int>{25}));
  EXPECT_EQ(controller->ControlState().rateReduction, 7);
}

TEST_F(BitrateTest, UncompressedFramesAreNotCounted) {
  Confirm();
  for (ULONG& w : statistics->words) w = 0;
  statistics->words[kStatUncompressed] = 1;
  controller->ControlBitrate(kBudget * 10);
  EXPECT_EQ(Level(), 7);
  EXPECT_TRUE(Bank().confirmed);
}

TEST_F(BitrateTest, AFailedTableLoadIsNotRecordedAndIsRetriedOnTheNextFrame) {
  Confirm();
  camera.FailRequestsAfter(0);
  Frame(kBudget + 1, 0);
  EXPECT_EQ(Bank().currentBank, 0);
  EXPECT_EQ(Bank().level[1], kQualityLevelNone);
  EXPECT_EQ(Bank().LumaTable(1), nullptr);
  camera.StopFailing();
  Frame(kBudget, 0);  // the retry
  EXPECT_EQ(Bank().currentBank, 1);
  EXPECT_EQ(Level(), 8);
  EXPECT_EQ(camera.QuantTable(1, 0), std::vector<uint8_t>(QualityLumaTable(8), QualityLumaTable(8) + 64));
}

}  // namespace
}  // namespace orbcam::test

namespace orbcam::test {
namespace {

// A controlled frame keeps the tables it was encoded with: after the device thread has controlled
// a frame of bank 0 at level 7, two quality changes load another level into bank 0 before the
// read path decodes the frame; the frame's slot still names level 7's tables.
TEST_F(BitrateTest, AControlledFrameKeepsItsTablesWhenTheBankIsReloaded) {
  ASSERT_EQ(Bank().currentBank, 0);
  ASSERT_EQ(Bank().level[0], 7);  // the level a start asks for
  CameraDevice* device = camera.Device();
  ASSERT_EQ(device->AllocateFrameSlots(), STATUS_SUCCESS);
  device->imageController = controller;
  device->controllerStatistics = statistics;
  FrameSlot& slot = device->frameSlots[0];
  slot.length = 2 * kFooterLength + 64;
  RtlZeroMemory(slot.buffer, slot.length);  // footer byte 0 bit 1 clear: bank 0
  slot.state = kSlotComplete;
  slot.frameNumber = device->framesAtStart + 5;  // past the stream's first two, never controlled
  device->DoFrameWork();
  ASSERT_EQ(slot.state, kSlotReady);

  controller->SetQualityLevel(20);  // into bank 1
  controller->SetQualityLevel(25);  // into bank 0
  ASSERT_EQ(Bank().level[0], 25);
  const QuantTableBank* tables = reinterpret_cast<const FrameControlState*>(slot.controlState)->quantTables;
  ASSERT_NE(tables, nullptr);
  EXPECT_EQ(tables->LumaTable(0), QualityLumaTable(7));
  EXPECT_EQ(tables->ChromaTable(0), QualityChromaTable(7));

  device->imageController = nullptr;
  device->controllerStatistics = nullptr;
  for (FrameSlot& s : device->frameSlots) {
    FreePool(s.buffer);
    s.buffer = nullptr;
  }
}

}  // namespace
}  // namespace orbcam::test
