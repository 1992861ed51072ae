// The PO1030xC control step on its simulated chip: the step size of auto exposure walks the
// exposure-table index, the row's exposure and gain code reach the chip, the index stays in the
// table (normal and low light, across table switches), the clock code picks the column and the
// change flag follows the thresholds and boundaries of each table.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "control/po1030xc_tables.h"
#include "sensors/po1030xc.h"
#include "sim/sensors/po1030xc.h"
#include "tests/camera_control/controller_fixture.h"

namespace orbcam::test {
namespace {

// Luma values that make auto exposure (target 100, band 90..110) ask each step.
double LumaFor(int step) {
  switch (step) {
    case 15: return 10;
    case 8: return 40;
    case 1: return 85;
    case 0: return 100;
    case -1: return 115;
    case -8: return 160;
    default: return 250;  // -15
  }
}

class Po1030xcStepTest : public ControllerTest {
 protected:
  Po1030xcStepTest() : ControllerTest(16, std::make_unique<sim::Po1030xcModel>()) {
    settings.asc[0] = 1;  // every controlled frame is phase 0
  }
  void SetUp() override { ASSERT_TRUE(OpenAndStart()); }
  Po1030xcSensor* Sensor() { return static_cast<Po1030xcSensor*>(controller->Sensor()); }
  sim::Po1030xcModel& Chip() { return static_cast<sim::Po1030xcModel&>(camera.SensorModel()); }

  void Move(int step) {
    controller->Exposure().luma = LumaFor(step);
    controller->Run3aPo1030xc();
  }
  // Walks to `index` in steps of 15, 8 and 1, then forgets the flag those moves raised.
  void WalkTo(int index) {
    for (int guard = 0; controller->ExposureTableIndex() != index && guard < 100; ++guard) {
      const int gap = index - controller->ExposureTableIndex();
      const int size = (gap < 0 ? -gap : gap) >= 15 ? 15 : ((gap < 0 ? -gap : gap) >= 8 ? 8 : 1);
      Move(gap < 0 ? -size : size);
    }
    ASSERT_EQ(controller->ExposureTableIndex(), index);
    controller->ConsumeChangeFlag();
  }
  void SelectTable(bool antiFlicker, int frequency) {
    controller->Exposure().SetAntiFlicker(antiFlicker);
    controller->Exposure().SetFlickerFrequency(frequency);
  }
  ULONG ChipExposure() {
    return ((Chip().Register(0x1A) & 0x3F) << 14) | (Chip().Register(0x1B) << 6) | (Chip().Register(0x1C) >> 2);
  }
};

TEST_F(Po1030xcStepTest, OpenSetsTheFlickerModeAndStartsAtRowOne) {
  EXPECT_EQ(controller->ExposureTableIndex(), 1);
  EXPECT_EQ(Sensor()->flickerFrameLines, 570);  // anti-flicker off in these settings
}

TEST_F(Po1030xcStepTest, StepSizesMoveTheIndexAndTheRowReachesTheChip) {
  // Without anti-flicker the table starts with exposures about 3 % apart at gain code 3.
  const LONG shortRows[] = {193, 199, 205, 211, 217, 224, 231};
  struct Case {
    int step;
    int index;
  };
  const Case cases[] = {{1, 2}, {1, 3}, {0, 3}, {-1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {-1, 5}};
  for (const Case& c : cases) {
    Move(c.step);
    EXPECT_EQ(controller->ExposureTableIndex(), c.index);
    EXPECT_EQ(ChipExposure(), static_cast<ULONG>(shortRows[c.index])) << c.index;
    EXPECT_EQ(Chip().Register(0x15), 3);
  }
  const int walk[][2] = {{8, 13}, {15, 28}, {-8, 20}, {-15, 5}, {-15, 0}, {-1, 0}};
  for (const auto& w : walk) {
    Move(w[0]);
    EXPECT_EQ(controller->ExposureTableIndex(), w[1]) << w[0];
  }
  EXPECT_EQ(ChipExposure(), 193u);
}

TEST_F(Po1030xcStepTest, NoStepNoMoveNoWriteNoFlag) {
  Move(1);
  controller->ConsumeChangeFlag();
  camera.ClearLogs();
  Move(0);
  EXPECT_EQ(controller->ExposureTableIndex(), 2);
  EXPECT_FALSE(controller->ConsumeChangeFlag());
  for (const auto& t : camera.I2c()) EXPECT_FALSE(t.reg >= 0x15 && t.reg <= 0x1C && !t.read) << int(t.reg);
}

TEST_F(Po1030xcStepTest, FlickerTablesStepByBandsWithRisingGain) {
  struct Case {
    int frequency;
    LONG oneBand, twoBands, last;
    int highest;
  };
  for (const Case& c : {Case{120, 9275, 18551, 519420, 85}, Case{100, 11130, 22261, 523130, 76}}) {
    SelectTable(true, c.frequency);
    WalkTo(0);
    for (int row = 0; row <= 18; ++row) {
      if (row > 0) Move(1);
      EXPECT_EQ(ChipExposure(), static_cast<ULONG>(row < 18 ? c.oneBand : c.twoBands)) << row;
      EXPECT_EQ(Chip().Register(0x15), row < 18 ? 3 + row : 3) << row;
    }
    // To the end of the table: normal light stops at the highest index, low light at the last row.
    for (int i = 0; i < 20; ++i) Move(15);
    EXPECT_EQ(controller->ExposureTableIndex(), c.highest);
    controller->Exposure().SetLowLight(true);
    for (int i = 0; i < 20; ++i) Move(15);
    EXPECT_EQ(Sensor()->exposure, static_cast<ULONG>(c.last));
    controller->Exposure().SetLowLight(false);
    Move(-1);
    EXPECT_EQ(controller->ExposureTableIndex(), c.highest);
  }
}

TEST_F(Po1030xcStepTest, SwitchingTablesKeepsTheIndexWithinTheNewTable) {
  for (int i = 0; i < 20; ++i) Move(15);
  EXPECT_EQ(controller->ExposureTableIndex(), 216);
  SelectTable(true, 120);
  Move(1);
  EXPECT_EQ(controller->ExposureTableIndex(), 85);
  SelectTable(true, 100);
  Move(1);
  EXPECT_EQ(controller->ExposureTableIndex(), 76);
  SelectTable(false, 100);
  Move(1);
  EXPECT_EQ(controller->ExposureTableIndex(), 77);
}

TEST_F(Po1030xcStepTest, ClockCodePicksTheColumn) {
  WalkTo(150);
  const ULONG full = Sensor()->exposure;
  struct Case {
    USHORT code;
    double fraction;
  };
  for (const Case& c : {Case{2, 0.5}, Case{3, 0.25}, Case{4, 0.25}, Case{0, 1.0}}) {
    Sensor()->WriteField(28, c.code, 0);
    Move(1);
    Move(-1);
    EXPECT_NEAR(Sensor()->exposure, full * c.fraction, 1.0) << c.code;
  }
}

TEST_F(Po1030xcStepTest, ChangeFlagFollowsThresholdsAndBoundaries) {
  struct Case {
    bool antiFlicker;
    int frequency;
    int from;
    int step;
    bool flag;
  };
  const Case cases[] = {
      // Without anti-flicker: at or below 168 down / 169 up, steps of 8 or 15 up to 214 / 215,
      // and the rows where the exposure changes.
      {false, 100, 100, 1, true},   {false, 100, 168, 1, true},   {false, 100, 169, 1, false},
      {false, 100, 170, -1, false}, {false, 100, 169, -1, true},  {false, 100, 175, 1, false},
      {false, 100, 176, 1, true},   {false, 100, 177, -1, true},  {false, 100, 178, -1, false},
      {false, 100, 200, 8, true},   {false, 100, 200, 15, true},  {false, 100, 208, 8, false},
      {false, 100, 214, 1, true},   {false, 100, 216, -8, true},  {false, 100, 216, -1, false},
      {false, 100, 215, -1, true},  {false, 100, 50, 0, false},
      // Flicker 120: 45 / 46, 83 / 84 for large steps.
      {true, 120, 40, 1, true},     {true, 120, 46, 1, false},    {true, 120, 46, -1, true},
      {true, 120, 51, 1, true},     {true, 120, 52, -1, true},    {true, 120, 53, -1, false},
      {true, 120, 60, 8, true},     {true, 120, 77, 8, false},    {true, 120, 83, 1, true},
      // Flicker 100: 43 / 44, 73 / 74.
      {true, 100, 43, 1, true},     {true, 100, 44, 1, false},    {true, 100, 49, 1, true},
      {true, 100, 50, -1, true},    {true, 100, 74, -1, true},    {true, 100, 60, 8, true},
      {true, 100, 75, 1, false},
  };
  for (const Case& c : cases) {
    SelectTable(c.antiFlicker, c.frequency);
    WalkTo(c.from);
    Move(c.step);
    EXPECT_EQ(controller->ConsumeChangeFlag(), c.flag)
        << c.antiFlicker << " " << c.frequency << " " << c.from << " " << c.step;
    EXPECT_FALSE(controller->ConsumeChangeFlag());
  }
}

// Every boundary row of each table raises the flag when a single step lands on it from its
// neighbour; landing one row short of it does not.
TEST_F(Po1030xcStepTest, EachBoundaryRowRaisesTheFlagAndTheRowBeforeItDoesNot) {
  struct Table {
    bool antiFlicker;
    int frequency;
    std::vector<int> down, up;
  };
  const Table tables[] = {
      {false, 100, {176, 182, 187, 191, 195, 199, 202, 205, 208, 211, 214},
       {177, 183, 188, 192, 196, 200, 203, 206, 209, 212, 215}},
      {true, 120, {51, 56, 60, 64, 68, 71, 74, 77, 80, 83}, {52, 57, 61, 65, 69, 72, 75, 78, 81, 84}},
      {true, 100, {49, 54, 58, 62, 66, 70, 73}, {50, 55, 59, 63, 67, 71, 74}},
  };
  for (const Table& t : tables) {
    SelectTable(t.antiFlicker, t.frequency);
    for (int step : {1, -1}) {
      for (int row : step > 0 ? t.up : t.down) {
        for (int landing : {row, row - step}) {
          WalkTo(landing - step);
          Move(step);
          EXPECT_EQ(controller->ConsumeChangeFlag(), landing == row)
              << t.antiFlicker << " " << t.frequency << " step " << step << " to " << landing;
        }
      }
    }
  }
}

TEST_F(Po1030xcStepTest, RecordsTheRateAndAppliesTheManualGainsWhenBalanceIsOff) {
  controller->SetEnabled(false);
  controller->SetManualGains(1.5, 1.0, 0.75);
  Move(0);
  EXPECT_NEAR(controller->ControlState().frameRate, 12e6 / (580.0 * 689), 1e-6);
  EXPECT_EQ(Chip().Register(0x16), 96);
  EXPECT_EQ(Chip().Register(0x18), 48);
  EXPECT_DOUBLE_EQ(controller->ControlState().redGain, 1.5);
  EXPECT_DOUBLE_EQ(controller->ControlState().blueGain, 0.75);
}

TEST_F(Po1030xcStepTest, DisabledExposureKeepsTheIndex) {
  controller->Exposure().SetEnabled(false);
  Move(15);
  EXPECT_EQ(controller->ExposureTableIndex(), 1);
  EXPECT_FALSE(controller->ConsumeChangeFlag());
}

// Without anti-flicker: 131 short exposures at gain code 3, each about 3 % longer than the one
// before and the last (row 130) 9005, then the whole flicker-120 table.
TEST_F(Po1030xcStepTest, TableWithoutAntiFlickerIsShortExposuresThenTheFlicker120Table) {
  const PoExposureTable& plain = PoTableFor(false, 120);
  const PoExposureTable& banded = PoTableFor(true, 120);
  ASSERT_EQ(plain.rows, 272);
  ASSERT_EQ(banded.rows, 141);
  EXPECT_EQ(plain.exposure[130][0], 9005);
  for (int row = 0; row <= 130; ++row) {
    EXPECT_EQ(plain.gain[row], 3) << row;
    if (row == 0) continue;
    const double growth = static_cast<double>(plain.exposure[row][0]) / plain.exposure[row - 1][0];
    EXPECT_GT(growth, 1.025) << row;
    EXPECT_LT(growth, 1.035) << row;
  }
  for (int row = 0; row < banded.rows; ++row) {
    EXPECT_EQ(plain.gain[131 + row], banded.gain[row]) << row;
    for (int column = 0; column < kPoColumns; ++column)
      EXPECT_EQ(plain.exposure[131 + row][column], banded.exposure[row][column]) << row << " " << column;
  }
  WalkTo(130);
  EXPECT_EQ(ChipExposure(), 9005u);
  EXPECT_EQ(Chip().Register(0x15), 3);
  Move(1);
  EXPECT_EQ(ChipExposure(), 9275u);  // the first flicker-120 row
}

}  // namespace
}  // namespace orbcam::test
