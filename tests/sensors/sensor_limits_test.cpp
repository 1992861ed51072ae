// The bounds of every class's limit and scale setters and of the colour-gain clamps whose codes go
// to the bridge's channel gains: each bound taken at the bound and just beyond it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sensors/gc0305.h"
#include "sensors/hv7131gp.h"
#include "sensors/hv7131r.h"
#include "sensors/icm105c.h"
#include "sensors/igt99268.h"
#include "sensors/mi0360.h"
#include "sensors/mo4000.h"
#include "sensors/mt9v111.h"
#include "sensors/om6802.h"
#include "sensors/ov7628.h"
#include "sensors/ov7630.h"
#include "sensors/ov7648.h"
#include "sensors/ov7660.h"
#include "sensors/ov7670.h"
#include "sensors/pas202.h"
#include "sensors/po1030xc.h"
#include "sensors/po2030n.h"
#include "sensors/s5k53beb.h"
#include "tests/sensors/sensor_rig.h"
#include "tests/control/bridge_fields.h"

namespace sensor_limits_test {
namespace {

using orbcam::test::SensorRig;

constexpr double kStep = 1e-6;  // "just beyond" a bound

// A range of accepted values.
struct Range {
  double low, high;
  bool highIncluded = true;
  bool lowIncluded = true;
};

// ---- Gain limits: (gain scale, maximum gain) ----

// Refused when the scale is below `lowestScale`, the maximum below `lowestMaximum` or the product
// above `product` (at or above it when the product's bound is excluded).
struct GainRule {
  double lowestScale;
  double lowestMaximum;  // 0: no bound
  Range product;         // its low end is not used
};

struct GainCase {
  double scale, maximum;
  bool accepted;
};

std::vector<GainCase> GainCases(const GainRule& r) {
  const double p = r.product.high;
  const double m = r.lowestMaximum > 0 ? r.lowestMaximum : 1.0;
  std::vector<GainCase> cases = {
      {r.lowestScale, m, true},
      {r.lowestScale - kStep, m, false},
      {1.0, p, r.product.highIncluded},
      {1.0, p - kStep, true},
      {1.0, p + kStep, false},
  };
  if (r.lowestMaximum > 0) cases.push_back({1.0, r.lowestMaximum - kStep, false});
  return cases;
}

// ---- Colour-gain scales: one channel at a time, the others at 1.0 ----

std::vector<std::pair<double, bool>> RangeCases(const Range& r) {
  return {{r.low, r.lowIncluded},
          {r.low - kStep, false},
          {r.low + kStep, true},
          {r.high, r.highIncluded},
          {r.high - kStep, true},
          {r.high + kStep, false}};
}

// ---- Colour-gain limits: each maximum against its upper bound, each minimum against its lower ----

// Green either free within the range or held at exactly 1.0.
struct LimitRule {
  Range red, green, blue;
  bool greenFixed;
  Range blueMaximum;  // the blue maximum's own range
};

struct LimitCase {
  double values[6];  // red max, red min, green max, green min, blue max, blue min
  bool accepted;
  std::string what;
};

std::vector<LimitCase> LimitCases(const LimitRule& r) {
  std::vector<LimitCase> cases;
  const double g = 1.0;
  auto add = [&](double rMax, double rMin, double gMax, double gMin, double bMax, double bMin, bool ok,
                 std::string what) { cases.push_back({{rMax, rMin, gMax, gMin, bMax, bMin}, ok, std::move(what)}); };
  add(r.red.high, r.red.low, g, g, r.blueMaximum.high, r.blue.low, true, "every bound");
  add(r.red.high + kStep, r.red.low, g, g, 1.0, 1.0, false, "red maximum above");
  add(r.red.high, r.red.low - kStep, g, g, 1.0, 1.0, false, "red minimum below");
  add(1.0, 1.0, g, g, r.blueMaximum.high + kStep, r.blue.low, false, "blue maximum above");
  add(1.0, 1.0, g, g, r.blueMaximum.high, r.blue.high, true, "blue minimum at its top");
  add(1.0, 1.0, g, g, r.blueMaximum.high, r.blue.high + kStep, false, "blue minimum above");
  add(1.0, 1.0, g, g, r.blueMaximum.high, r.blue.low - kStep, false, "blue minimum below");
  add(1.0, 1.0 + kStep, g, g, 1.0, 1.0, false, "red maximum below its minimum");
  add(1.0, 1.0, g, g, 1.0, 1.0 + kStep, false, "blue maximum below its minimum");
  if (r.greenFixed) {
    add(1.0, 1.0, 1.0 + kStep, 1.0, 1.0, 1.0, false, "green maximum not 1.0");
    add(1.0, 1.0, 1.0, 1.0 - kStep, 1.0, 1.0, false, "green minimum not 1.0");
  } else {
    add(1.0, 1.0, r.green.high, r.green.low, 1.0, 1.0, true, "green bounds");
    add(1.0, 1.0, r.green.high + kStep, 1.0, 1.0, 1.0, false, "green maximum above");
    add(1.0, 1.0, 1.0, r.green.low - kStep, 1.0, 1.0, false, "green minimum below");
    add(1.0, 1.0, 1.0, 1.0 + kStep, 1.0, 1.0, false, "green maximum below its minimum");
  }
  return cases;
}

LimitRule Same(Range range, bool greenFixed) { return {range, range, range, greenFixed, range}; }

// A class with the rules of its three setters; a setter that accepts everything is
// checked with values far outside any range.
struct ClassRules {
  const char* name;
  std::function<SensorBase*(BridgeChip*)> make;
  const GainRule* gain;      // null: every pair accepted
  const Range* scale;        // null: every scale accepted
  const LimitRule* limits;   // null: not checked here (a class with its own limit rule)
};

template <class Sensor>
std::function<SensorBase*(BridgeChip*)> Make() {
  return [](BridgeChip* bridge) -> SensorBase* { return new Sensor(bridge, nullptr); };
}

const GainRule kHv7131rGain = {0.5, 2.0, {0, 16.4375, false}};
const GainRule kMi0360Gain = {1.0, 2.0, {0, 15.874}};
const GainRule kPrescalerGain = {1.0, 2.0, {0, 7.75}};
const GainRule kOv7628Gain = {1.0, 0, {0, 31.0}};
const GainRule kOv7670Gain = {1.0, 2.0, {0, 31.0}};
const GainRule kMo4000Gain = {1.0, 2.0, {0, 4.96875, false}};
const GainRule kPas202Gain = {1.0, 2.0, {0, 4.875}};
const GainRule kPo1030xcGain = {1.0, 2.0, {0, 32.0}};
const GainRule kPo2030nGain = {1.0, 1.0, {0, 16.0}};
const GainRule kS5k53bebGain = {1.0, 2.0, {0, 31.0, false}};

const Range kHv7131rScale = {0.5, 2.46875, false};
// Zero is refused: a zero scale would divide the achieved gains by zero.
const Range kMi0360Scale = {0.0, 15.874, true, false};
const Range kOv7648Scale = {0.2, 1.8};
const Range kOv7630Scale = {0.5, 1.5};
const Range kNarrowScale = {0.3, 1.6};
const Range kWideScale = {0.5, 2.49, false};
const Range kOm6802Scale = {0.5, 2.49};
const Range kPas202Scale = {1.0, 2.875};
const Range kPo2030nScale = {0.3, 4.0};

const LimitRule kHv7131rLimits = Same({0.5, 2.46875}, false);
const LimitRule kMi0360Limits = Same({0.5, 2.5}, false);
const LimitRule kOv7648Limits = Same({0.2, 1.8}, false);
const LimitRule kOv7630Limits = Same({0.5, 1.5}, false);
const LimitRule kNarrowLimits = Same({0.3, 1.6}, true);
const LimitRule kWideLimits = Same({0.5, 2.49}, true);
const LimitRule kIgt99268Limits = Same({0.5, 3.96}, false);
const LimitRule kIcm105cLimits = {{0.3, 1.6}, {1.0, 1.0}, {0.3, 1.6}, true, {0.3, 3.0}};
const LimitRule kPas202Limits = Same({0.5, 5.75}, false);
const LimitRule kPo2030nLimits = Same({0.3, 4.0}, false);

const ClassRules kClasses[] = {
    {"HV7131R", Make<Hv7131rSensor>(), &kHv7131rGain, &kHv7131rScale, &kHv7131rLimits},
    {"HV7131GP", Make<Hv7131gpSensor>(), &kHv7131rGain, &kHv7131rScale, &kHv7131rLimits},
    {"MI0360", Make<Mi0360Sensor>(), &kMi0360Gain, &kMi0360Scale, &kMi0360Limits},
    {"MT9V111", Make<Mt9v111Sensor>(), &kMi0360Gain, &kMi0360Scale, &kMi0360Limits},
    {"GC0305", Make<Gc0305Sensor>(), &kMi0360Gain, &kMi0360Scale, &kMi0360Limits},
    {"OV7648", Make<Ov7648Sensor>(), &kPrescalerGain, &kOv7648Scale, &kOv7648Limits},
    {"OV7630", Make<Ov7630Sensor>(), &kPrescalerGain, &kOv7630Scale, &kOv7630Limits},
    {"OV7628", Make<Ov7628Sensor>(), &kOv7628Gain, &kNarrowScale, &kNarrowLimits},
    {"IGT99268", Make<Igt99268Sensor>(), nullptr, nullptr, &kIgt99268Limits},
    {"OV7670", Make<Ov7670Sensor>(), &kOv7670Gain, &kNarrowScale, &kNarrowLimits},
    {"OV7660", Make<Ov7660Sensor>(), &kOv7670Gain, &kNarrowScale, &kNarrowLimits},
    {"ICM105C", Make<Icm105cSensor>(), &kOv7670Gain, &kNarrowScale, &kIcm105cLimits},
    {"MO4000", Make<Mo4000Sensor>(), &kMo4000Gain, &kWideScale, &kWideLimits},
    {"OM6802", Make<Om6802Sensor>(), nullptr, &kOm6802Scale, &kWideLimits},
    {"S5K53BEB", Make<S5k53bebSensor>(), &kS5k53bebGain, &kWideScale, &kWideLimits},
    {"PO1030xC", Make<Po1030xcSensor>(), &kPo1030xcGain, nullptr, nullptr},
    {"PO2030N", Make<Po2030nSensor>(), &kPo2030nGain, &kPo2030nScale, &kPo2030nLimits},
    {"PAS202", Make<Pas202Sensor>(), &kPas202Gain, &kPas202Scale, &kPas202Limits},
};

void PrintTo(const ClassRules& c, std::ostream* os) { *os << c.name; }

struct SetterBounds : testing::TestWithParam<ClassRules> {};

TEST_P(SetterBounds, EachBoundAcceptedOrRefusedAsItsRuleSays) {
  const ClassRules& c = GetParam();
  SensorRig<Hv7131rSensor> rig;
  std::unique_ptr<SensorBase> sensor(c.make(rig.bridge));

  const std::vector<GainCase> gains =
      c.gain ? GainCases(*c.gain) : std::vector<GainCase>{{0.01, 0.01, true}, {100.0, 100.0, true}};
  for (const GainCase& g : gains) {
    EXPECT_EQ(sensor->SetGainLimits(g.scale, g.maximum), g.accepted) << "gain limits " << g.scale << ", " << g.maximum;
  }
  // A refused pair keeps the last accepted one.
  if (c.gain) {
    ASSERT_TRUE(sensor->SetGainLimits(1.0, 2.0));
    ASSERT_FALSE(sensor->SetGainLimits(1.0, c.gain->product.high + kStep));
    EXPECT_EQ(sensor->maxGain, 2.0);
    EXPECT_EQ(sensor->gainScale, 1.0);
  }

  const std::vector<std::pair<double, bool>> scales =
      c.scale ? RangeCases(*c.scale) : std::vector<std::pair<double, bool>>{{-1.0, true}, {100.0, true}};
  for (int channel = 0; channel < 3; ++channel) {
    for (const auto& [value, accepted] : scales) {
      double s[3] = {1.0, 1.0, 1.0};
      s[channel] = value;
      EXPECT_EQ(sensor->SetColorGainScale(s[0], s[1], s[2]), accepted) << "scale of channel " << channel << " " << value;
    }
  }

  if (c.limits) {
    for (const LimitCase& l : LimitCases(*c.limits)) {
      const double* v = l.values;
      EXPECT_EQ(sensor->SetColorGainLimits(v[0], v[1], v[2], v[3], v[4], v[5]), l.accepted) << "limits: " << l.what;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryClass, SetterBounds, testing::ValuesIn(kClasses),
                         [](const testing::TestParamInfo<ClassRules>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) ch = isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

// ---- Colour-gain codes on the bridge's channel gains ----

// The requests, their channel scales and the codes they give (-1: the channel's field is left as
// it was). Limits are each class's widest.
struct CodeCase {
  double red, green, blue;
  double redScale, greenScale, blueScale;
  int redCode, greenCode, blueCode;
};

template <class Sensor>
void ExpectBridgeCodes(const double (&limits)[6], const std::vector<CodeCase>& cases) {
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "request " << c.red << " " << c.green << " " << c.blue << ", scales "
                                    << c.redScale << " " << c.greenScale << " " << c.blueScale);
    SensorRig<Sensor> rig;
    Sensor& s = *rig.sensor;
    for (USHORT f : {bridge_field::kRedGain, bridge_field::kBlueGain, bridge_field::kGreenGain})
      rig.bridge->WriteField(f, 5);
    ASSERT_TRUE(s.SetGainLimits(1.0, 2.0));
    s.SetGain(1.0, 0);
    ASSERT_TRUE(s.SetColorGainLimits(limits[0], limits[1], limits[2], limits[3], limits[4], limits[5]));
    ASSERT_TRUE(s.SetColorGainScale(c.redScale, c.greenScale, c.blueScale));
    ASSERT_TRUE(s.SetColorGains(c.red, c.green, c.blue, 0));
    const int codes[3] = {c.redCode, c.greenCode, c.blueCode};
    const USHORT fields[3] = {bridge_field::kRedGain, bridge_field::kGreenGain, bridge_field::kBlueGain};
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(rig.bridge->CachedField(fields[k]), codes[k] < 0 ? 5 : codes[k]) << "channel " << k;
    }
  }
}

// Code trunc((x - 0.5) x 64) of the channel's gain times its scale, held to [0.5, 2.49]: 127 at
// the top, 0 at the bottom. Green's limits are 1.0; scales stay below 2.49, which the shared
// scale setter refuses.
const double kWideLimitValues[6] = {2.49, 0.5, 1.0, 1.0, 2.49, 0.5};
const std::vector<CodeCase> kWideCases = {
    {2.49, 1.0, 0.5, 2.48, 1.0, 0.5, 127, 32, 0},
    {0.5, 1.0, 2.49, 0.5, 2.48, 2.48, 0, 126, 127},
    {2.0, 1.0, 1.5, 1.0, 0.5, 1.0, 96, 0, 64},
};

TEST(BridgeColourCodes, Om6802HoldsEachChannelToItsRange) { ExpectBridgeCodes<Om6802Sensor>(kWideLimitValues, kWideCases); }

// The same range for red and blue; green stays 1.0 and its field is not written.
TEST(BridgeColourCodes, SharedBridgeBodyHoldsRedAndBlueToTheirRange) {
  std::vector<CodeCase> cases = kWideCases;
  for (CodeCase& c : cases) c.greenCode = -1;
  ExpectBridgeCodes<Mo4000Sensor>(kWideLimitValues, cases);
  ExpectBridgeCodes<S5k53bebSensor>(kWideLimitValues, cases);
}

// The GC0305 holds the whole gain (global times colour) to [1.0, 2.0]: codes 32 to 96.
TEST(BridgeColourCodes, Gc0305HoldsTheWholeGainToOneToTwo) {
  const double limits[6] = {2.5, 0.5, 2.5, 0.5, 2.5, 0.5};
  ExpectBridgeCodes<Gc0305Sensor>(limits, {
                                              {2.5, 1.0, 0.5, 1.0, 1.0, 1.0, 96, 32, 32},
                                              {0.5, 2.5, 2.0, 1.0, 1.0, 1.0, 32, 96, 96},
                                              {1.5, 0.5, 2.5, 1.0, 4.0, 0.5, 64, 96, 48},
                                              {2.5, 2.5, 2.5, 15.874, 0.3, 0.45, 96, 32, 40},
                                          });
}

}  // namespace
}  // namespace sensor_limits_test
