// The device thread's push of changed user controls into camera control, at each completed
// frame: a setter runs only when the user value differs from the block word that holds the last
// applied value, and that word takes the value only when the setter accepted it.
#include "control/image_controller.h"
#include "core/camera_device.h"

namespace {

enum class Control {
  kBrightness, kContrast, kGamma, kHue, kSaturation, kSharpness, kBandwidth, kExposureTarget,
  kAntiFlicker, kBacklight, kMonochrome,
};

struct ControlLink {
  ULONG user;            // UserSettings entry
  SettingsBlockId block; // block holding the last applied value
  ULONG word;
  Control control;
};

constexpr ControlLink kControlLinks[] = {
    {kUserBrightness, kBlockAsic, 9, Control::kBrightness},
    {kUserContrast, kBlockAsic, 10, Control::kContrast},
    {kUserGamma, kBlockAsic, 8, Control::kGamma},
    {kUserHue, kBlockAsic, 11, Control::kHue},
    {kUserSaturation, kBlockAsic, 12, Control::kSaturation},
    {kUserSharpness, kBlockAsic, 31, Control::kSharpness},
    {kUserBandwidth, kBlockAsic, 0, Control::kBandwidth},
    {kUserExposure, kBlockAe, 4, Control::kExposureTarget},
    {kUserInOutDoor, kBlockAe, 1, Control::kAntiFlicker},
    {kUserBacklightComp, kBlockAe, 25, Control::kBacklight},
    {kUserBwMode, kBlockAsic, 33, Control::kMonochrome},
};

double Fraction(ULONG v) { return v / 10000.0; }

bool Apply(ImageController& ic, const DeviceSettings& s, Control control, ULONG v) {
  BridgeChip& bridge = *ic.Bridge();
  AutoExposure& ae = ic.Exposure();
  switch (control) {
    case Control::kBrightness: return bridge.SetBrightness(v);
    case Control::kContrast: return bridge.SetContrast(Fraction(v));
    case Control::kGamma: return bridge.SetGamma(Fraction(v));
    case Control::kHue: return bridge.SetHue(Fraction(v) - 180.0);
    case Control::kSaturation: return bridge.SetSaturation(Fraction(v));
    case Control::kSharpness: return bridge.SetSharpness(Fraction(v), Fraction(s.AsicSettings[59]));
    case Control::kBandwidth: return bridge.SetBandwidthIndex(static_cast<int>(v));
    case Control::kExposureTarget: return s.UserSettings[kUserExposureAuto] != 0 && ae.SetTarget(Fraction(v));
    case Control::kAntiFlicker: return v <= 1 && ae.SetAntiFlicker(v != 0);
    case Control::kBacklight: return ae.SetBacklightCompensation(v != 0, Fraction(s.AeSettings[30]));
    case Control::kMonochrome: return bridge.SetMonochrome(v != 0);
  }
  return false;
}

}  // namespace

void CameraDevice::PushUserControls() {
  ImageController& ic = *imageController;
  DeviceSettings& s = settings;
  const ULONG* user = s.UserSettings;
  for (const ControlLink& link : kControlLinks) {
    ULONG* word = &BlockWords(s, link.block)[link.word];
    const ULONG v = user[link.user];
    if (v != *word && Apply(ic, s, link.control, v)) *word = v;
  }

  // The colour gains go to the bridge while white balance is automatic, to white balance
  // itself while it is manual.
  const bool awbOn = s.AwbSettings[0] != 0;
  ULONG* gains = awbOn ? &s.AsicSettings[25] : &s.AwbSettings[2];
  const ULONG red = user[kUserRedGain], green = user[kUserGreenGain], blue = user[kUserBlueGain];
  if (red != gains[0] || green != gains[1] || blue != gains[2]) {
    const bool taken = awbOn ? ic.Bridge()->SetManualGains(Fraction(red), Fraction(green), Fraction(blue))
                             : ic.SetManualGains(Fraction(red), Fraction(green), Fraction(blue));
    if (taken) gains[0] = red, gains[1] = green, gains[2] = blue;
  }

  // The flicker frequency is given on every frame.
  const ULONG flicker = user[kUserFlicker];
  if (flicker <= 1) {
    const ULONG hz = flicker == 0 ? 100 : 120;
    if (ic.Exposure().SetFlickerFrequency(static_cast<int>(hz))) s.AeSettings[2] = hz;
  }
}
