// The OV76xx control steps on their sensor classes and simulated chips: the OV7648's dark
// scene, prescaler and held output, the OV7630's divider table and stretched line, and the
// banded steps' bridge divider, gain halves, register 14 and the OV7628's dark scene.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "host/kernel/host_kernel.h"
#include "sensors/ov7628.h"
#include "sensors/ov7630.h"
#include "sensors/ov7648.h"
#include "sensors/ov7660.h"
#include "sim/sensors/ov7628.h"
#include "sim/sensors/ov7630.h"
#include "sim/sensors/ov7648.h"
#include "sim/sensors/ov7660.h"
#include "tests/camera_control/controller_fixture.h"
#include "tests/control/bridge_fields.h"

namespace orbcam::test {
namespace {

class Ov76xxStepTest : public ControllerTest {
 protected:
  Ov76xxStepTest(std::unique_ptr<sim::SimSensor> chip, int id) : ControllerTest(std::move(chip), id) {}
  void Start() {
    ASSERT_TRUE(OpenAndStart());
    SetWindowSums(500000);
  }
  // The nine window sums of the next frame adding up to `sum`.
  void SetWindowSums(ULONG sum) {
    for (ULONG& w : statistics->words) w = 0;
    for (int i = 0; i < 9; ++i) statistics->words[kStatWindowSum0 + i] = sum / 9 + (i < static_cast<int>(sum % 9) ? 1 : 0);
  }
  // One step at phase 0 that applies `total` seconds (a rate-reduction change restarts the period
  // and skips the exposure measurement).
  void StepWithTotal(double total) {
    AutoExposure& ae = controller->Exposure();
    ae.requestedTotal = total;
    ae.luma = 100;
    controller->MutableControlState().rateReductionChanged = 1;
    Step();
  }
  // The step of the controller's SensorId alone, as frame control calls it last.
  void Step() {
    switch (controller->SensorId()) {
      case 5: controller->Run3aOv7648(); break;
      case 6: controller->Run3aOv7630(); break;
      case 7: controller->Run3aOv7628(); break;
      default: controller->Run3aOv7660(); break;
    }
  }
  sim::SensorPhysics Physics() { return camera.Chip()->Physics(); }
};

// ---- OV7648 ----

class Ov7648StepTest : public Ov76xxStepTest {
 protected:
  Ov7648StepTest() : Ov76xxStepTest(std::make_unique<sim::Ov7648Model>(), 5) {}
  Ov7648Sensor* Sensor() { return static_cast<Ov7648Sensor*>(controller->Sensor()); }
};

// Dark below a window total of 100,000, light again only above 900,000: entering writes the
// sensor's gamma field 6, the bridge gamma range 10..255 and saturation 1.7; leaving writes 0x86,
// 0..255 and 2.0.
TEST_F(Ov7648StepTest, DarkSceneSettingsFollowTheWindowTotalWithHysteresis) {
  Start();
  struct Case {
    ULONG sum;
    int applied;
  } cases[] = {{950000, 0}, {100000, 0}, {99999, 1}, {500000, 1}, {900000, 1}, {900001, 0}, {99999, 1}};
  bool switched = false;
  for (const Case& c : cases) {
    SetWindowSums(c.sum);
    Step();
    SCOPED_TRACE(c.sum);
    EXPECT_EQ(Sensor()->darkModeApplied, c.applied);
    switched = switched || c.applied;
    if (!switched) continue;  // before the first switch the settings are those of the start
    EXPECT_EQ(Sensor()->CachedField(71), c.applied ? 6 : 0x86);
    EXPECT_EQ(controller->Bridge()->Signal().gammaLow, c.applied ? 10 : 0);
    EXPECT_EQ(controller->Bridge()->Signal().gammaHigh, 255);
    EXPECT_DOUBLE_EQ(controller->Bridge()->Signal().saturation, c.applied ? 1.7 : 2.0);
  }
}

// Mode 1 without the gain flag: exposures of fewer than 7 bands run at prescaler 1, of 7 or more
// at prescaler 2, each a whole number of bands on the chip; the fixed dark gain only in mode 1.
TEST_F(Ov7648StepTest, PrescalerByBandCountAndWholeBandsOnTheChip) {
  settings.asc[2] = 1000;  // minimum rate 3 fps: the band count stands
  settings.ae[1] = 1;      // anti-flicker at 100 Hz
  settings.ae[12] = 0;     // no gain on band change
  Start();
  struct Case {
    double total;
    int bands;
    USHORT prescaler;
  } cases[] = {{0.0305, 3, 1}, {0.0699, 6, 1}, {0.0701, 7, 2}, {0.0905, 9, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    StepWithTotal(c.total);
    EXPECT_EQ(Sensor()->CachedField(17), c.prescaler);
    const double lineSeconds = Sensor()->GetLineLength() / static_cast<double>(Sensor()->GetPixelClock());
    EXPECT_NEAR(Physics().exposureSeconds, c.bands / 100.0, lineSeconds);
    EXPECT_LE(Physics().exposureSeconds, c.bands / 100.0);
  }
  SetWindowSums(1000);
  StepWithTotal(0.0305);
  EXPECT_EQ(Sensor()->darkFixedGain, 1);
  controller->ov7648Mode = 0;
  StepWithTotal(0.0305);
  EXPECT_EQ(Sensor()->darkFixedGain, 0);
}

// Mode 0 caps the exposure at 735 lines; mode 1 does not.
TEST_F(Ov7648StepTest, ModeZeroCapsTheExposureAt735Lines) {
  settings.ae[12] = 1;  // the gain flag: the exposure is the whole total
  Start();
  controller->ov7648Mode = 0;
  StepWithTotal(0.2);
  EXPECT_EQ(Sensor()->exposure, 735u);
  EXPECT_EQ(controller->ControlState().requestedExposure, 735u);
  controller->ov7648Mode = 1;
  StepWithTotal(0.06);
  EXPECT_GT(Sensor()->exposure, 735u);
}

// Held at phase 2 (predicted and entry 0 around entry 1), 3 (entries 3 and 1 around 2) and 4
// (entries 4 and 1 around 3), only after a step that changed the exposure.
TEST_F(Ov7648StepTest, OutputIsHeldAtPhasesTwoToFourAfterAnExposureChange) {
  Start();
  const double lumas[] = {50, 1000, 500, 600, 700, 60};
  AutoExposure& ae = controller->Exposure();
  std::vector<int> held;
  for (double luma : lumas) {
    ae.luma = luma;
    controller->Run3aOv7648();
    held.push_back(controller->ControlState().holdOutput);
  }
  EXPECT_EQ(held, (std::vector<int>{0, 0, 1, 1, 1, 0}));
  ae.enabled = false;
  held.clear();
  for (double luma : lumas) {
    ae.luma = luma;
    controller->Run3aOv7648();
    held.push_back(controller->ControlState().holdOutput);
  }
  EXPECT_EQ(held, (std::vector<int>(6, 0)));
}

// The frame-rate setter runs the class's own rate operation with the controller's mode and keeps
// the frame-rate member.
TEST_F(Ov7648StepTest, FrameRateGoesThroughTheModeOperation) {
  Start();
  controller->ov7648Mode = 0;
  ASSERT_TRUE(controller->SetFrameRate(15));
  EXPECT_EQ(Sensor()->frameRateMode, 0);
  EXPECT_DOUBLE_EQ(controller->FrameRateSetting(), 30.0);
  EXPECT_EQ(controller->Bridge()->CachedField(bridge_field::kClock48MHz), 1);
}

// ---- OV7630 ----

class Ov7630StepTest : public Ov76xxStepTest {
 protected:
  Ov7630StepTest() : Ov76xxStepTest(std::make_unique<sim::Ov7630Model>(), 6) {}
  Ov7630Sensor* Sensor() { return static_cast<Ov7630Sensor*>(controller->Sensor()); }
};

// The index is the first i from the current one whose entry i + 1 exceeds the total; the last
// index is 62 and a current index past it gives 0.
TEST_F(Ov7630StepTest, DividerComesFromTheNextEntryOfTheTable) {
  settings.ae[12] = 1;
  Start();
  struct Case {
    double total;
    int current;
    USHORT divider;
  } cases[] = {{0.025, 0, 1}, {0.005, 0, 0}, {0.005, 3, 3}, {100.0, 0, 62}, {0.025, 63, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    for (int i = 0; i < 64; ++i) Sensor()->maxExposureTime[i] = 0.01 * (i + 1);
    Sensor()->clockDivider = c.current;
    StepWithTotal(c.total);
    EXPECT_EQ(Sensor()->CachedField(22), c.divider);
  }
}

// A total longer than the frame at the current line stretches the line to trunc(pclk x time) / F
// pixel clocks; the dummy pixels go to fields 113 (bits 9-8) and 119 (even), and the chip then
// exposes the total within a line.
TEST_F(Ov7630StepTest, LongExposuresStretchTheLine) {
  settings.ae[12] = 1;
  Start();
  for (int i = 0; i < 64; ++i) Sensor()->maxExposureTime[i] = 10.0;
  Sensor()->clockDivider = 0;
  const double total = 0.06;
  StepWithTotal(total);
  const ULONG pclk = static_cast<ULONG>(controller->Bridge()->SensorClockHz()) / 2;
  const ULONG frame = static_cast<ULONG>(Sensor()->timingValue);
  const ULONG line = static_cast<ULONG>(pclk * total) / frame;
  ASSERT_GT(line, 764u);
  const ULONG dummy = line - 764;
  EXPECT_EQ(Sensor()->CachedField(113), (dummy >> 8) & 3);
  EXPECT_EQ(Sensor()->CachedField(119), dummy & 0xFE);
  EXPECT_NEAR(Physics().exposureSeconds, total, 2.0 * line / pclk);
  EXPECT_NEAR(Physics().frameSeconds, total, 2.0 * line * frame / pclk / frame + 0.001);
}

void RecordFreedSize(void* context, const void*, size_t size) { static_cast<std::vector<size_t>*>(context)->push_back(size); }

// The step takes no write list from the pool on the device thread (only the transfers allocate),
// and the stretched line's dummy pixels reach the chip with the exposure. A line longer than
// 764 + 1023 clocks is more than the dummy pixels hold: it stops there.
TEST_F(Ov7630StepTest, DummyPixelsGoOutWithoutAllocationAndStopAtTheirLargest) {
  settings.ae[12] = 1;
  Start();
  const ULONG pclk = static_cast<ULONG>(controller->Bridge()->SensorClockHz()) / 2;
  const ULONG frame = static_cast<ULONG>(Sensor()->timingValue);
  struct Case {
    double total;
    ULONG dummy;
  } cases[] = {{0.06, static_cast<ULONG>(pclk * 0.06) / frame - 764}, {0.5, 1023}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    for (int i = 0; i < 64; ++i) Sensor()->maxExposureTime[i] = 10.0;
    Sensor()->clockDivider = 0;
    std::vector<size_t> freed;
    host::kernel::AddFreeWatcher(RecordFreedSize, &freed);
    StepWithTotal(c.total);
    host::kernel::RemoveFreeWatcher(RecordFreedSize, &freed);
    EXPECT_EQ(std::count(freed.begin(), freed.end(), sizeof(RegisterWriteList)), 0);
    EXPECT_EQ(Sensor()->CachedField(113), (c.dummy >> 8) & 3);
    EXPECT_EQ(Sensor()->CachedField(119), c.dummy & 0xFE);
    const double line = 764.0 + (c.dummy & 0x3FE);
    EXPECT_NEAR(Physics().exposureSeconds, c.total < 0.1 ? c.total : frame * line / pclk, 2.0 * line / pclk);
  }
}

// ---- OV7628, OV7660 ----

template <typename Model, int kId>
struct BandedChip {
  static std::unique_ptr<sim::SimSensor> Make() { return std::make_unique<Model>(); }
  static constexpr int id = kId;
};

template <typename Chip>
class BandedStepTest : public Ov76xxStepTest {
 protected:
  BandedStepTest() : Ov76xxStepTest(Chip::Make(), Chip::id) {}
  int& Divider() {
    return Chip::id == 7 ? static_cast<Ov7628Sensor*>(controller->Sensor())->clockDivider
                         : static_cast<Ov7670Sensor*>(controller->Sensor())->clockDivider;
  }
  double* Table() {
    return Chip::id == 7 ? static_cast<Ov7628Sensor*>(controller->Sensor())->maxExposureTime
                         : static_cast<Ov7670Sensor*>(controller->Sensor())->maxExposureTime;
  }
};

using BandedChips = testing::Types<BandedChip<sim::Ov7628Model, 7>, BandedChip<sim::Ov7660Model, 9>>;
TYPED_TEST_SUITE(BandedStepTest, BandedChips);

// The divider goes to bridge field 52 from the 32-entry table and is never 0.
TYPED_TEST(BandedStepTest, DividerGoesToTheBridgeAndIsNeverZero) {
  this->settings.ae[12] = 1;
  this->Start();
  struct Case {
    double total;
    int current;
    USHORT divider;
  } cases[] = {{0.025, 1, 3}, {0.001, 0, 1}, {0.001, 5, 5}, {100.0, 1, 31}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    for (int i = 0; i < 32; ++i) this->Table()[i] = 0.01 * i;
    this->Table()[0] = 1.0;  // an entry below every divider the class chose
    this->Divider() = c.current;
    this->StepWithTotal(c.total);
    EXPECT_EQ(this->controller->Bridge()->CachedField(bridge_field::kClockDivider), c.divider);
  }
}

// At phase 0 the gain goes half way from the achieved to the requested gain; at phase 2 the
// requested gain itself.
TYPED_TEST(BandedStepTest, GainGoesHalfWayAtOnceAndTheRestAtPhaseTwo) {
  this->settings.ae[12] = 1;
  this->Start();
  SensorBase* sensor = this->controller->Sensor();
  const double before = sensor->gain;
  AutoExposure& ae = this->controller->Exposure();
  // A short exposure asked with a gain of 3: the exposure the total in lines, the gain from
  // the lines the sensor can hold.
  ae.gainOnBandChange = false;
  this->StepWithTotal(0.5);
  const double requested = this->controller->ControlState().requestedGain;
  ASSERT_GT(requested, before * 1.5);
  EXPECT_NEAR(sensor->gain, (before + requested) / 2, 0.07 * requested);
  this->Step();  // phase 1
  this->Step();  // phase 2
  EXPECT_NEAR(sensor->gain, requested, 0.07 * requested);
}

// With anti-flicker the band lines are 1 / f in lines, rounded.
TYPED_TEST(BandedStepTest, BandLinesAreRoundedFlickerPeriods) {
  this->settings.ae[1] = 1;
  this->Start();
  this->StepWithTotal(0.03);
  SensorBase* sensor = this->controller->Sensor();
  const ULONG base = this->controller->Bridge()->CachedField(bridge_field::kClock48MHz) ? 48000000u : 24000000u;
  const double pclk = base / this->controller->Bridge()->CachedField(bridge_field::kClockDivider) / 2;
  const double lines = pclk / sensor->GetLineLength() / 100.0;
  EXPECT_EQ(this->controller->ControlState().bandLines, static_cast<ULONG>(lines + 0.5));
}

// ---- OV7628 only ----

class Ov7628StepTest : public Ov76xxStepTest {
 protected:
  Ov7628StepTest() : Ov76xxStepTest(std::make_unique<sim::Ov7628Model>(), 7) {}
  Ov7628Sensor* Sensor() { return static_cast<Ov7628Sensor*>(controller->Sensor()); }
};

// Dark below 100,000, light above 600,000: bridge field 49 := 5 with the 640x480 window (0
// without) on entering, 8 on leaving.
TEST_F(Ov7628StepTest, DarkSceneWritesRegister14ByTheWindow) {
  for (int vga : {1, 0}) {
    SCOPED_TRACE(vga);
    ASSERT_TRUE(OpenAndStart());
    controller->SetWindowForFormat(640, 480, 0, 0, 0, 0, vga);
    struct Case {
      ULONG sum;
      int field49;
    } cases[] = {{99999, vga ? 5 : 0}, {600000, vga ? 5 : 0}, {600001, 8}, {100000, 8}, {50000, vga ? 5 : 0}};
    for (const Case& c : cases) {
      SetWindowSums(c.sum);
      controller->Exposure().enabled = false;
      Step();
      EXPECT_EQ(controller->Bridge()->CachedField(bridge_field::kRegister14), c.field49) << c.sum;
    }
    SetWindowSums(700000);
    Step();
  }
}

// An exposure in effect above 1600 lines sets register 14 to 0.
TEST_F(Ov7628StepTest, LongExposureClearsRegister14) {
  settings.ae[12] = 1;
  Start();
  controller->Bridge()->SetRegister14(8);
  for (int i = 0; i < 32; ++i) Sensor()->maxExposureTime[i] = 10.0;
  StepWithTotal(0.02);
  EXPECT_EQ(controller->Bridge()->CachedField(bridge_field::kRegister14), 8);
  StepWithTotal(0.5);
  ASSERT_GT(Sensor()->exposure, 1600u);
  EXPECT_EQ(controller->Bridge()->CachedField(bridge_field::kRegister14), 0);
}

}  // namespace
}  // namespace orbcam::test
