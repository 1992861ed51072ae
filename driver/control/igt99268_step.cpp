// The IGT99268 control step: the chip runs its own exposure and white-balance loops, so the step
// only switches them, and the chip's low-light register set, when the settings change, and gives
// the bridge the colour gains (unity while the chip balances).
#include "control/image_controller.h"
#include "sensors/sensor_tables.h"

namespace {

// Stand-ins in the low-light-off set for the frame length - 1 the rate programmed.
constexpr USHORT kFrameHigh = 0xFFF0;
constexpr USHORT kFrameLow = 0xFFF1;

const FieldValue kAutoExposureOn[] = {{128, 7}};
const FieldValue kAutoExposureOff[] = {{128, 4}, {142, 18}, {143, 2}, {148, 58}, {149, 64}};
const FieldValue kLowLightOn[] = {{144, 93}, {16, 4},   {15, 0},   {17, 1},   {18, 48},  {35, 59},  {36, 0},
                                  {37, 187}, {38, 2},   {39, 26},  {40, 0},   {41, 220}, {42, 3},   {34, 1},
                                  {195, 95}, {196, 0},  {197, 159}, {204, 158}, {212, 133}};
const FieldValue kLowLightOff[] = {{144, 93}, {16, kFrameHigh}, {15, kFrameLow}, {17, 0},   {18, 176},
                                   {35, 61},  {36, 0},          {37, 191},       {38, 2},   {39, 20},
                                   {40, 0},   {41, 250},        {42, 1},         {34, 3},   {195, 0},
                                   {196, 3},  {197, 39},        {204, 190},      {212, 36}};
const FieldValue kWhiteBalanceOn[] = {{88, 165}};
const FieldValue kWhiteBalanceOff[] = {{88, 164}};

// Each switch's register sets (off, on): sensor fields written one at a time, in order.
const FieldValueList kAutoExposureSets[2] = {ListOf(kAutoExposureOff), ListOf(kAutoExposureOn)};
const FieldValueList kLowLightSets[2] = {ListOf(kLowLightOff), ListOf(kLowLightOn)};
const FieldValueList kWhiteBalanceSets[2] = {ListOf(kWhiteBalanceOff), ListOf(kWhiteBalanceOn)};

void WriteSet(SensorBase* sensor, const FieldValueList& set, int frameLength) {
  const ULONG last = static_cast<ULONG>(frameLength - 1);
  for (ULONG i = 0; i < set.count; ++i) {
    ULONG value = set.runs[i].value;
    if (value == kFrameHigh) value = last >> 8;
    if (value == kFrameLow) value = last & 0xFF;
    sensor->WriteField(set.runs[i].field, value, 0);
  }
}

// Writes the set of the switch's new state when it changed (or is not known yet).
void Switch(SensorBase* sensor, bool known, bool now, bool* last, const FieldValueList (&sets)[2], int frameLength) {
  if (known && now == *last) return;
  *last = now;
  WriteSet(sensor, sets[now ? 1 : 0], frameLength);
}

}  // namespace

void ImageController::Run3aIgt99268() {
  ChipSwitches& s = chipSwitches_;
  Switch(sensor_, s.known, exposure_.enabled, &s.aeEnabled, kAutoExposureSets, 0);
  const int frameLength = sensor_->GetFrameLength();
  Switch(sensor_, s.known, exposure_.lowLight, &s.lowLight, kLowLightSets, frameLength);
  Switch(sensor_, s.known, awbEnabled, &s.awbEnabled, kWhiteBalanceSets, 0);
  s.known = true;
  if (awbEnabled) {
    sensor_->SetColorGains(1.0, 1.0, 1.0, 4);
  } else {
    sensor_->SetColorGains(manualRed, manualGreen, manualBlue, 4);
  }
}
