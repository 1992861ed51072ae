// Tuning parameters: codes, scaling by 10000, the owners' range checks, multi-value setters.
// Expected values are the registry scaling: a fraction x 10000, a rate v standing for 10000 / v
// seconds, the hue as (v - 1800000) / 10000 degrees.
#include <functional>
#include <vector>

#include "sim/bridge/bridge_registers.h"
#include "tests/camera_control/controller_fixture.h"
#include "tests/control/bridge_fields.h"

namespace orbcam::test {
namespace {

// Bit 24 of a code asks for a read; a code carries the group from bit 16 and the item in the low
// bits.
constexpr ULONG kReadFlag = 0x1000000;
ULONG Code(ULONG group, ULONG item) { return (group << 16) | item; }

class TuningTest : public ControllerTest {
 protected:
  void SetUp() override { Configure(); }
  void Write(ULONG group, ULONG item, ULONG value) { controller->TuningParameter(Code(group, item), &value); }
  ULONG Read(ULONG group, ULONG item) {
    // A sentinel, so a read that does not answer leaves a value no valid item returns.
    ULONG value = 0xDEADBEEF;
    controller->TuningParameter(Code(group, item) | kReadFlag, &value);
    return value;
  }
  // Every listed item's read-back, group by group.
  std::vector<ULONG> ReadAll() {
    std::vector<ULONG> all;
    // All 256 codes of groups 0-3, including unknown ones that read back the sentinel, so any
    // change anywhere shows.
    for (ULONG group = 0; group < 4; ++group)
      for (ULONG item = 0; item < 64; ++item) all.push_back(Read(group, item));
    return all;
  }
  BridgeChip::SignalState Signal() { return controller->Bridge()->Signal(); }
};

// Every item of every group, with values inside the owner's range (HV7131R sensor).
struct RoundTrip {
  ULONG group, item;
  std::vector<ULONG> values;
};
// Values use the registry scaling; negatives are written as their two's complement ULONG, and hue
// 0, 1800000 and 3600000 stand for -180, 0 and +180 degrees. The values of an item are written in
// the listed order, so each must be accepted given the state the previous one left.
const RoundTrip kRoundTrips[] = {
    {0, 0, {0, 1}}, {0, 1, {1, 0}}, {0, 2, {120, 100}}, {0, 3, {3, 1, 0, 30}}, {0, 4, {1280000, 10003, 2550000}},
    {0, 5, {10000, 12345, 15000}}, {0, 6, {5000, 9999, 10000}}, {0, 7, {0, 3, 10000}}, {0, 8, {10000, 17777, 20000}},
    {0, 9, {5000, 7001, 10000}}, {0, 10, {300000, 1000000, 70001}}, {0, 11, {7, 30000, 40000}},
    {0, 13, {1, 0}}, {0, 14, {3, 7, 20000}}, {0, 17, {5, 0}}, {0, 20, {9, 2}}, {0, 21, {20000, 12345}},
    {0, 22, {3, 10000}}, {0, 23, {7, 15000}}, {0, 24, {9999, 10000}}, {0, 25, {1, 0}}, {0, 26, {30000, 3}},
    {0, 27, {11111, 7}}, {0, 28, {2, 10000}}, {0, 29, {40000, 1}}, {0, 30, {12000, 8001}},
    {1, 0, {0, 1}}, {1, 1, {3, 5000, 10000}}, {1, 2, {12345, 10000}}, {1, 3, {9999, 7}}, {1, 4, {15001, 3}},
    {1, 22, {10000, 14999, 15000}}, {1, 23, {5000, 7777, 9500}}, {1, 24, {11111, 15000}}, {1, 25, {5001, 10000}},
    {2, 1, {1, 0}}, {2, 4, {12345, 10000}}, {2, 5, {8001, 10000}}, {2, 6, {20003, 10000}}, {2, 7, {255, 0, 17}},
    {2, 8, {4500, 10000, 3}}, {2, 9, {63, 0, 20}}, {2, 10, {10000, 17001, 20000}},
    {2, 11, {1800000, 0, 3600000, 1234567, 2345678}}, {2, 12, {0, 12345, 29999}},
    {2, 13, {10000, 19999, 3}}, {2, 14, {static_cast<ULONG>(-2500), 4999, 0}}, {2, 15, {static_cast<ULONG>(-4999), 1}},
    {2, 16, {777, 0}}, {2, 17, {15000, 10000}}, {2, 18, {static_cast<ULONG>(-1), 0}}, {2, 19, {2222, 0}},
    {2, 20, {static_cast<ULONG>(-3333), 0}}, {2, 21, {5001, 10000}}, {2, 22, {63, 0}}, {2, 23, {17, 0}},
    {2, 24, {1, 0}}, {2, 25, {5000, 19999, 10000}}, {2, 26, {12345, 10000}}, {2, 27, {7777, 10000}},
    {2, 28, {5000, 19999}}, {2, 29, {13333, 10000}}, {2, 30, {31, 0}}, {2, 31, {0, 12345, 79999}},
    {2, 33, {1, 0}}, {2, 36, {200, 255}}, {2, 35, {16, 0}}, {2, 53, {3, 0}}, {2, 54, {0x7FFFFFFF, 40}},
    {2, 55, {12, 10000, 0}}, {2, 56, {static_cast<ULONG>(-255), 255, 99, 0}}, {2, 57, {10000, 7, 0}},
    {2, 58, {0, 10000, 4321}},
    {2, 59, {5000, 10000, static_cast<ULONG>(-2000)}},
    {3, 0, {5000, 9999}}, {3, 1, {24687, 20001}}, {3, 2, {5001, 24686}}, {3, 3, {7777, 5000}}, {3, 4, {19999, 24687}},
    {3, 5, {10000, 13000}}, {3, 6, {6001, 5000}}, {3, 7, {20000, 24687}}, {3, 8, {24000, 10000}},
    {3, 9, {5000, 12345, 10000}}, {3, 10, {20000, 80001}}, {3, 11, {0, 16777215, 100000}},
};

// Each value is written and read back before the next, checking that storage and read-back undo
// each other exactly.
TEST_F(TuningTest, EveryItemReadsBackWhatWasWritten) {
  for (const RoundTrip& c : kRoundTrips) {
    for (ULONG v : c.values) {
      Write(c.group, c.item, v);
      EXPECT_EQ(Read(c.group, c.item), v) << "group " << c.group << " item " << c.item;
    }
  }
}

// Values across whole ranges: the read-back is the nearest value, so none comes back one less.
TEST_F(TuningTest, ReadBackIsExactAcrossRanges) {
  // Targets 1.0 to 255.0 in steps of 0.0001, so every one of the 2540001 codes must survive
  // conversion.
  for (ULONG v = 10000; v <= 2550000; v += 1) {
    Write(0, 4, v);
    ASSERT_EQ(Read(0, 4), v) << "target";
  }
  // Rates 50001 to 400000 are shortest exposures from about 0.19999 s down to 0.025 s.
  for (ULONG v = 50001; v <= 400000; v += 1) {
    Write(0, 10, v);
    ASSERT_EQ(Read(0, 10), v) << "shortest exposure rate";
  }
}

struct MemberCase {
  const char* name;
  ULONG group, item, value;
  // Reads the member after the write, in its own units.
  std::function<double(ImageController&)> member;
  double expected;
};

TEST_F(TuningTest, WritesReachTheMembersInTheirUnits) {
  // Worked conversions: rate 300000 is 10000/300000 = 1/30 s, rate 40000 is 0.25 s, hue 1350000 is
  // (1350000 - 1800000) / 10000 = -45 degrees, -2500 is -0.25 and 5000 is 0.5. Any nonzero flag,
  // here 7, sets backlight, and the sensor exposure is taken unscaled.
  const MemberCase cases[] = {
      {"target", 0, 4, 128 * 10000, [](ImageController& c) { return c.Exposure().target; }, 128.0},
      {"shortest", 0, 10, 300000, [](ImageController& c) { return c.Exposure().shortestExposure; }, 1.0 / 30},
      {"longest", 0, 11, 40000, [](ImageController& c) { return c.Exposure().longestExposure; }, 0.25},
      {"low light", 0, 14, 10000, [](ImageController& c) { return c.Exposure().longestExposureLowLight; }, 1.0},
      {"flag", 0, 25, 7, [](ImageController& c) { return c.Exposure().backlight ? 1.0 : 0.0; }, 1.0},
      {"hue 0", 2, 11, 1800000, [](ImageController& c) { return c.Bridge()->Signal().hue; }, 0.0},
      {"hue -45", 2, 11, 1350000, [](ImageController& c) { return c.Bridge()->Signal().hue; }, -45.0},
      {"matrix -0.25", 2, 14, static_cast<ULONG>(-2500), [](ImageController& c) { return c.Bridge()->Signal().matrix[1]; }, -0.25},
      {"awb speed", 1, 1, 5000, [](ImageController& c) { return c.speed; }, 0.5},
      {"sensor red max", 3, 1, 20000, [](ImageController& c) { return c.Sensor()->redMax; }, 2.0},
      {"sensor exposure", 3, 11, 4321, [](ImageController& c) { return double(c.Sensor()->defaultExposure); }, 4321},
  };
  for (const MemberCase& c : cases) {
    Write(c.group, c.item, c.value);
    EXPECT_DOUBLE_EQ(c.member(*controller), c.expected) << c.name;
  }
}

TEST_F(TuningTest, BridgeWritesReachTheChip) {
  // Starts the chip's log afresh before the two writes.
  camera.SimBridge().ClearLog();
  Write(2, 7, 0x5A);  // register 0x14
  Write(2, 30, 17);   // bridge field 175
  EXPECT_EQ(camera.SimBridge().Value(0x14), 0x5A);
  // The bridge field is checked in the controller's cached copy, not on the simulated chip.
  EXPECT_EQ(controller->Bridge()->CachedField(bridge_field::kRegister9A), 17);
}

struct Refused {
  const char* name;
  ULONG group, item, value;
};

TEST_F(TuningTest, OutOfRangeValuesAreRefusedAndTheMemberKept) {
  const Refused cases[] = {
      {"flicker 0", 0, 2, 0},           {"flicker 50", 0, 2, 50},          {"band ratio 1.6", 0, 5, 16000},
      {"lower ratio 0.4", 0, 6, 4000},  {"damping growth 2.5", 0, 8, 25000}, {"rate 0 shortest", 0, 10, 0},
      {"rate 0 longest", 0, 11, 0},     {"rate 0 low light", 0, 14, 0},    {"shortest above longest", 0, 10, 3},
      {"awb speed 0", 1, 1, 0},         {"awb speed 1.1", 1, 1, 11000},    {"window red max 1.6", 1, 22, 16000},
      {"gain base 0", 2, 4, 0},         {"register 14 256", 2, 7, 256},    {"gamma 1.5", 2, 8, 15000},
      {"brightness 64", 2, 9, 64},      {"contrast 0.9", 2, 10, 9000},     {"hue 190", 2, 11, 3700000},
      {"saturation 3", 2, 12, 30000},   {"diagonal 2", 2, 13, 20000},      {"off-diagonal 0.5", 2, 14, 5000},
      {"offset 64", 2, 22, 64},         {"offset -1", 2, 23, static_cast<ULONG>(-1)}, {"manual gain 2", 2, 25, 20000},
      {"chroma 0.4", 2, 28, 4000},      {"field 175 32", 2, 30, 32},       {"sharpness 8", 2, 31, 80000},
      {"gamma low above high", 2, 35, 255}, {"min saturation -1", 2, 58, static_cast<ULONG>(-10000)},
      {"red max 2.5", 3, 1, 25000},     {"scale 0.4", 3, 2, 4000},
      {"gain max 1.9", 3, 10, 19000},   {"exposure 2^24", 3, 11, 16777216},
      {"band count 2^32 - 1", 0, 3, 0xFFFFFFFF}, {"band count 31", 0, 3, 31},
      {"dark trigger -1", 0, 17, 0xFFFFFFFF}, {"bright trigger 2^31", 0, 20, 0x80000000},
      {"backlight factor 0", 0, 30, 0},
      // The low-light step's arithmetic: a band difference, the target less the luma offset, and
      // factors that only lower saturation and sharpness.
      {"band threshold -1", 2, 54, 0xFFFFFFFF},  {"sharpness slope -1", 2, 55, 0xFFFFFFFF},
      {"sharpness slope 10001", 2, 55, 10001},   {"luma offset 2^31", 2, 56, 0x80000000},
      {"luma offset 256", 2, 56, 256},           {"luma offset -256", 2, 56, static_cast<ULONG>(-256)},
      {"saturation slope -1", 2, 57, 0xFFFFFFFF}, {"saturation slope 10001", 2, 57, 10001},
      {"min saturation 1.0001", 2, 58, 10001},   {"min saturation 2^32 - 1", 2, 58, 0xFFFFFFFF},
  };
  for (const Refused& c : cases) {
    // Snapshot before every case, so a change is laid at the right case's door.
    const std::vector<ULONG> before = ReadAll();
    Write(c.group, c.item, c.value);
    EXPECT_EQ(ReadAll(), before) << c.name;
  }
  // Ranges can depend on another item: after the minimum becomes 2.0, a maximum of 1.5 is refused
  // and the maximum still reads 24687.
  Write(3, 0, 20000);  // red minimum 2.0
  Write(3, 1, 15000);  // a maximum below it
  EXPECT_EQ(Read(3, 1), 24687u);
}

TEST_F(TuningTest, WritingOneMemberOfASetterKeepsTheOthers) {
  // Items 7, 8 and 9 of group 0 are set together; writing 8 must keep what 7 and 9 were given.
  Write(0, 7, 2500);
  Write(0, 9, 6000);
  Write(0, 8, 12000);
  EXPECT_EQ(Read(0, 7), 2500u);
  EXPECT_EQ(Read(0, 9), 6000u);
  // Longest rate 30000 is 1/3 s; the shortest must still read rate 20000000 (0.5 ms) and the
  // low-light longest rate 20000 (0.5 s).
  Write(0, 11, 30000);
  EXPECT_EQ(Read(0, 10), 2000u * 10000);
  EXPECT_EQ(Read(0, 14), 2u * 10000);
  // The white-balance gains not written keep every digit.
  Write(1, 2, 12345);
  Write(1, 4, 8765);
  Write(1, 3, 11111);
  EXPECT_EQ(Read(1, 2), 12345u);
  EXPECT_EQ(Read(1, 4), 8765u);
  // Item 54 shares its setter with 58, 59 with 31, and in group 3, 9 with 10.
  Write(2, 54, 77);
  Write(2, 58, 4321);
  EXPECT_EQ(Read(2, 54), 77u);
  Write(2, 59, 5000);
  Write(2, 31, 20000);
  EXPECT_EQ(Read(2, 59), 5000u);
  Write(3, 9, 12000);
  Write(3, 10, 30000);
  EXPECT_EQ(Read(3, 9), 12000u);
}

TEST_F(TuningTest, UnknownCodesDoNothing) {
  const std::vector<ULONG> before = ReadAll();
  // Gaps in a group, items past its end, groups 4 and 0xFF, and codes with stray bits above bit
  // 23.
  const ULONG codes[] = {Code(0, 12), Code(0, 31), Code(1, 5), Code(2, 0), Code(2, 32), Code(2, 60), Code(3, 12),
                         Code(4, 0), Code(0xFF, 4), 0x2000004 /* bits 24-31 = 2 */, 0x3000000 | Code(2, 9)};
  for (ULONG code : codes) {
    ULONG value = 1;
    controller->TuningParameter(code, &value);
    EXPECT_EQ(value, 1u) << std::hex << code;
    value = 0xDEADBEEF;
    controller->TuningParameter(code | kReadFlag, &value);
    // The sentinel is checked only for codes without their own high bits; the others, read with
    // the flag or'ed in, may land on a known item.
    if ((code >> 24) == 0) EXPECT_EQ(value, 0xDEADBEEFu) << std::hex << code;
  }
  EXPECT_EQ(ReadAll(), before);
  // Null value pointers: the test asks only that both calls return.
  controller->TuningParameter(Code(0, 4), nullptr);
  controller->TuningParameter(Code(0, 4) | kReadFlag, nullptr);
}

class TuningWithoutSensorTest : public ControllerTest {
 protected:
  TuningWithoutSensorTest() : ControllerTest(CreateSensor, 13) {}  // an id without a class
};

// Without a sensor the group 3 read leaves the sentinel, yet group 0 still works: 1280000 gives
// target 128.0.
TEST_F(TuningWithoutSensorTest, SensorGroupNeedsASensor) {
  ASSERT_FALSE(controller->HasSensor());
  ULONG value = 12345;
  controller->TuningParameter(Code(3, 1), &value);
  value = 0xDEADBEEF;
  controller->TuningParameter(Code(3, 1) | kReadFlag, &value);
  EXPECT_EQ(value, 0xDEADBEEFu);
  value = 1280000;
  controller->TuningParameter(Code(0, 4), &value);
  EXPECT_DOUBLE_EQ(controller->Exposure().target, 128.0);
}

}  // namespace
}  // namespace orbcam::test
