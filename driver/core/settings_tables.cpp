// The registry value names of the settings and where each value goes.
#include <stddef.h>

#include "core/settings.h"

const WCHAR kFrameFileValueName[] = L"FrameFileName";
const WCHAR kEffectValueName[] = L"Effect";
const WCHAR kFrameFilePathPrefix[] = L"\\DosDevices\\";

// In the order of the DefaultSettings query.
const SettingsFamily kSettingsFamilies[kSettingsFamilyCount] = {
    {L"ASC", kAscSettingsCount, offsetof(DeviceSettings, AscSettings)},
    {L"Sensor", kSensorTuningCount, offsetof(DeviceSettings, SensorTuning)},
    {L"ASIC", kAsicSettingsCount, offsetof(DeviceSettings, AsicSettings)},
    {L"AE", kAeSettingsCount, offsetof(DeviceSettings, AeSettings)},
    {L"AWB", kAwbSettingsCount, offsetof(DeviceSettings, AwbSettings)},
    {L"Shell", kShellSettingsCount, offsetof(DeviceSettings, ShellSettings)},
    {L"Scale", kScaleSettingsCount, offsetof(DeviceSettings, ScaleSettings)},
    {L"FaceTrack", kFaceTrackSettingsCount, offsetof(DeviceSettings, FaceTrackSettings)},
    {L"Defect", kDefectSettingsCount, offsetof(DeviceSettings, DefectSettings)},
};

#define ADAPTER_WORD(field) (offsetof(AdapterSwitches, field) / sizeof(ULONG))

// The named DefaultSettings values, in query order; the last five are optional.
const NamedSetting kNamedDefaults[kNamedDefaultCount] = {
    {L"VGASubSample", kSlotUser, kUserVgaSubSample, FALSE, 0},
    {L"USBBandWidthAuto", kSlotUser, kUserBandwidthAuto, FALSE, 0},
    {L"USBBandWidth", kSlotUser, kUserBandwidth, FALSE, 0},
    {L"SnapShotImageSize", kSlotUser, kUserSnapshotImageSize, FALSE, 0},
    {L"ImageFormatControl", kSlotUser, kUserImageFormatControl, FALSE, 0},
    {L"LowLight", kSlotUser, kUserLowLight, FALSE, 0},
    {L"Effect", kSlotUser, kUserEffect, FALSE, 0},
    {L"PageCtrl", kSlotUser, kUserPageCtrl, FALSE, 0},
    {L"Mirror", kSlotDefaultMirror, 0, FALSE, 0},
    {L"Flip", kSlotDefaultFlip, 0, FALSE, 0},
    {L"APInterfaceEnable", kSlotAdapter, ADAPTER_WORD(APInterfaceEnable), FALSE, 0},
    {L"PowerSavingMode", kSlotAdapter, ADAPTER_WORD(PowerSavingMode), FALSE, 0},
    {L"PSMode2Interval1", kSlotAdapter, ADAPTER_WORD(PSMode2Interval1), FALSE, 0},
    {L"PSMode2Interval2", kSlotAdapter, ADAPTER_WORD(PSMode2Interval2), FALSE, 0},
    {L"DumpEEPROM", kSlotAdapter, ADAPTER_WORD(DumpEEPROM), TRUE, 0},
    {L"MotorCtrlEnable", kSlotAdapter, ADAPTER_WORD(MotorCtrlEnable), TRUE, 0},
    {L"MotorCtrlSCLGPIO", kSlotAdapter, ADAPTER_WORD(MotorCtrlSCLGPIO), TRUE, 0},
    {L"MotorCtrlSDAGPIO", kSlotAdapter, ADAPTER_WORD(MotorCtrlSDAGPIO), TRUE, 1},
    {L"PowerSavingFor215", kSlotAdapter, ADAPTER_WORD(PowerSavingFor215), TRUE, 0},
};

#undef ADAPTER_WORD

// The REG_DWORD user values of the Settings key (and the saved copy), in query and write order.
const NamedSetting kUserValues[kUserValueCount] = {
    {L"Mirror", kSlotUser, kUserMirror, FALSE, 0},
    {L"VerticalFlip", kSlotUser, kUserVerticalFlip, FALSE, 0},
    {L"Brightness", kSlotUser, kUserBrightness, FALSE, 0},
    {L"Contrast", kSlotUser, kUserContrast, FALSE, 0},
    {L"Gamma", kSlotUser, kUserGamma, FALSE, 0},
    {L"Hue", kSlotUser, kUserHue, FALSE, 0},
    {L"Saturation", kSlotUser, kUserSaturation, FALSE, 0},
    {L"Sharpness", kSlotUser, kUserSharpness, FALSE, 0},
    {L"SnapShotImageSize", kSlotUser, kUserSnapshotImageSize, FALSE, 0},
    {L"USBBandWidthAuto", kSlotUser, kUserBandwidthAuto, FALSE, 0},
    {L"USBBandWidth", kSlotUser, kUserBandwidth, FALSE, 0},
    {L"ExposureAuto", kSlotUser, kUserExposureAuto, FALSE, 0},
    {L"Exposure", kSlotUser, kUserExposure, FALSE, 0},
    {L"WhiteBalanceAuto", kSlotUser, kUserWhiteBalanceAuto, FALSE, 0},
    {L"RGain", kSlotUser, kUserRedGain, FALSE, 0},
    {L"GGain", kSlotUser, kUserGreenGain, FALSE, 0},
    {L"BGain", kSlotUser, kUserBlueGain, FALSE, 0},
    {L"InOutDoor", kSlotUser, kUserInOutDoor, FALSE, 0},
    {L"Flicker", kSlotUser, kUserFlicker, FALSE, 0},
    {L"BackLightComp", kSlotUser, kUserBacklightComp, FALSE, 0},
    {L"LowLight", kSlotUser, kUserLowLight, FALSE, 0},
    {L"AuxLEDMode", kSlotUser, kUserAuxLedMode, FALSE, 0},
    {L"BWMode", kSlotUser, kUserBwMode, FALSE, 0},
};

// Entries that mirror one block word. Copy-back fills the entry from the word; the apply
// without defer fills the word from the entry. Mirror, flip and the switches of auto exposure,
// auto white balance, low light and the LED mode are applied through the live objects instead.
const SettingsLink kSettingsLinks[kSettingsLinkCount] = {
    {kUserMirror, kBlockShell, 1, kLinkCopyBackOnly},
    {kUserVerticalFlip, kBlockShell, 2, kLinkCopyBackOnly},
    {kUserBrightness, kBlockAsic, 9, kLinkBoth},
    {kUserContrast, kBlockAsic, 10, kLinkBoth},
    {kUserGamma, kBlockAsic, 8, kLinkBoth},
    {kUserHue, kBlockAsic, 11, kLinkBoth},
    {kUserSaturation, kBlockAsic, 12, kLinkBoth},
    {kUserSharpness, kBlockAsic, 31, kLinkBoth},
    {kUserBandwidth, kBlockAsic, 0, kLinkApplyOnly},
    {kUserExposureAuto, kBlockAe, 0, kLinkCopyBackOnly},
    {kUserWhiteBalanceAuto, kBlockAwb, 0, kLinkCopyBackOnly},
    {kUserInOutDoor, kBlockAe, 1, kLinkBoth},
    {kUserLowLight, kBlockAe, 13, kLinkCopyBackOnly},
    {kUserBacklightComp, kBlockAe, 25, kLinkBoth},
    {kUserAuxLedMode, kBlockAsc, 3, kLinkCopyBackOnly},
    {kUserBwMode, kBlockAsic, 33, kLinkBoth},
};

// Red, blue and green are entries 14, 15 and 16; the blocks keep red, green, blue.
const GainLink kGainLinks[3] = {
    {kUserRedGain, 25, 2},
    {kUserGreenGain, 26, 3},
    {kUserBlueGain, 27, 4},
};

// Fractions are kept x 10000: a range of [0.5, 2.0) is 5000 to 19999.
const SettingsRange kSettingsRanges[kSettingsRangeCount] = {
    // The bridge: channel gain bases [0.5, 2.5], register 0x14, gamma [0, 1], brightness 0 to 63,
    // contrast [1, 2], hue 0 to 360 (less 180: [-180, 180]), saturation [0, 3).
    {kBlockAsic, 4, 5000, 25000},
    {kBlockAsic, 5, 5000, 25000},
    {kBlockAsic, 6, 5000, 25000},
    {kBlockAsic, 7, 0, 255},
    {kBlockAsic, 8, 0, 10000},
    {kBlockAsic, 9, 0, 63},
    {kBlockAsic, 10, 10000, 20000},
    {kBlockAsic, 11, 0, 3600000},
    {kBlockAsic, 12, 0, 29999},
    // Colour offsets 0 to 63, manual gains and chroma scales [0.5, 2), register 0x9A 0 to 31,
    // sharpness [0, 8), gamma range low and high 0 to 255, sharpness strength [0, 1].
    {kBlockAsic, 22, 0, 63},
    {kBlockAsic, 23, 0, 63},
    {kBlockAsic, 24, 0, 63},
    {kBlockAsic, 25, 5000, 19999},
    {kBlockAsic, 26, 5000, 19999},
    {kBlockAsic, 27, 5000, 19999},
    {kBlockAsic, 28, 5000, 19999},
    {kBlockAsic, 29, 5000, 19999},
    {kBlockAsic, 30, 0, 31},
    {kBlockAsic, 31, 0, 79999},
    {kBlockAsic, 35, 0, 255},
    {kBlockAsic, 36, 0, 255},
    {kBlockAsic, 59, 0, 10000},
    // Auto exposure: the target, as the exposure control takes it (0 to 255).
    {kBlockAe, 4, 0, 2550000},
    // Auto white balance: speed (0, 1], manual gains [0.5, 2), gate limits A and B (the stored
    // value less 128 in -128 to 127).
    {kBlockAwb, 1, 1, 10000},
    {kBlockAwb, 2, 5000, 19999},
    {kBlockAwb, 3, 5000, 19999},
    {kBlockAwb, 4, 5000, 19999},
    {kBlockAwb, 14, 0, 255},
    {kBlockAwb, 15, 0, 255},
    {kBlockAwb, 16, 0, 255},
    {kBlockAwb, 17, 0, 255},
    {kBlockAwb, 18, 0, 255},
    {kBlockAwb, 19, 0, 255},
    {kBlockAwb, 20, 0, 255},
    {kBlockAwb, 21, 0, 255},
    // The defect-correction tuner: enable bits 0 to 3, a threshold the positive exposure
    // measure is compared with, level limits and floors of 8-bit samples, a slope that lowers
    // the limits.
    {kBlockDefect, 0, 0, 3},
    {kBlockDefect, 1, 0, 0x7FFFFFFF},
    {kBlockDefect, 2, 0, 255},
    {kBlockDefect, 3, 0, 255},
    {kBlockDefect, 4, 0, 255},
    {kBlockDefect, 5, 0, 255},
    {kBlockDefect, 6, 0, 0x7FFFFFFF},
};
