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
