// The registry value names of the settings and where each value goes.
#include <stddef.h>

#include "core/settings.h"

// Tables that map registry value names to storage in DeviceSettings and tie user entries to block
// words. kSettingsFamilies gives each block's prefix, word count and byte offset, so the load
// builds names such as "AE0004" (prefix plus four digits) and stores the word at that offset plus
// the index times the ULONG size. kNamedDefaults and kUserValues route named values to
// UserSettings, AdapterSwitches or the default mirror and flip. kSettingsLinks and kGainLinks
// drive the copy-back and the apply, and kSettingsRanges records each word's consumer and load
// rule. "FrameFileName" is the REG_SZ user value read and written beside the REG_DWORD ones.
const WCHAR kFrameFileValueName[] = L"FrameFileName";
// Written as REG_DWORD after the 23 kUserValues entries, yet not listed in kUserValues, so a read
// of the Settings key does not query it; it reaches UserSettings entry 35 (kUserEffect) through
// row 6 of kNamedDefaults during the defaults load.
const WCHAR kEffectValueName[] = L"Effect";
// Prefix of every frame-file path; frameFilePath starts as this alone, which
// IsAcceptableFrameFilePath takes as no file. It is 12 characters, so the 272-character buffer
// (kFrameFilePathChars, terminator included) leaves 259 characters for the drive letter, colon and
// names: 12 + 259 + 1 = 272.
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

// Turns a field of AdapterSwitches into its word index by dividing the byte offset by the ULONG
// size, so kNamedDefaults can address the switches as an array of words: PowerSavingMode, the
// second field, sits at byte 4 and gives 1; PowerSavingFor215, the ninth, at byte 32 gives 8. The
// division holds only while every field is a ULONG. In kNamedDefaults the row index is also the
// word number of the kBlockNamed rows in kSettingsRanges, and an optional row carries the value
// the load uses when the registry lacks it, such as 1 for "MotorCtrlSDAGPIO".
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

// Fractions are kept x 10000: a range of [0.5, 2.0) is 5000 to 19999. Rows marked "no rule
// given" hold a value that no setter checks but whose arithmetic or register field cannot take
// every 32-bit value.
#define ANY(block, first, last, consumer) {block, first, last, kRuleAnyValue, 0, 0, consumer}
// Builds a row whose range a load enforces on each word from first to last: the word is read as a
// signed LONG and set to the minimum below it or the maximum above it. Example, ASIC word 9
// (brightness, 0 to 63): 70 becomes 63, and 0xFFFFFFFF reads as -1 and becomes 0. Fractions use
// the x 10000 scale, so contrast [1, 2] is 10000 to 20000 and a stored 15000 means 1.5. The ANY
// macro above fills the range with 0, 0, since kRuleAnyValue takes every value as read.
#define HELD(block, first, last, low, high, consumer) {block, first, last, kRuleHeld, low, high, consumer}
// Builds a row whose range the consumer enforces itself rather than the load: the value goes to
// the consumer's setter or check, which refuses it outside the range and keeps what it held. The
// range records that check. Example, Sensor word 11 (default exposure, 0 to 16383): 20000 is
// refused by the sensor class's setter and the exposure it held stays. For "Effect", named row 6,
// a value of 300 is wider than one byte and acts as no effect.
#define REFUSED(block, first, last, low, high, consumer) {block, first, last, kRuleRefused, low, high, consumer}
// Largest LONG, 0x7FFFFFFF, the upper bound of held rows that only need to exclude negatives.
// Because held values are compared as signed, a REG_DWORD of 0x80000000 or more reads negative and
// is raised to the minimum: for ASC words 7 and 8 (hold-off counts, 0 to kLongMax), 0xFFFFFFFE
// reads -2 and becomes 0, and 3000000000 reads -1294967296 and also becomes 0 rather than a large
// count.
constexpr LONG kLongMax = 0x7FFFFFFF;
// Rows run by block in the family order of kSettingsFamilies, then the named values; first and
// last are inclusive indexes, so Sensor 15 to 34 covers twenty words and the named row 12 to 12 is
// kNamedDefaults[12], "PSMode2Interval1". A read of the user values holds each linked entry to its
// word's row: Brightness to ASIC 9 (0 to 63), each colour gain to ASIC 25 to 27 and AWB 2 to 4
// (5000 to 19999), and the exposure target to AE 4 (0 to 2550000, that is 0 to 255 x 10000). Hue's
// 0 to 3600000 is 0 to 360 degrees.
const SettingsRange kSettingsRanges[kSettingsRangeCount] = {
    // ---- "ASC": the image controller ----
    ANY(kBlockAsc, 0, 0, "control period in frames (0 acts as 1)"),
    HELD(kBlockAsc, 1, 1, 10000, 300000, "frame rate the sensor is asked for, 1 to 30 per second (no rule given: "
                                         "0 or 429,496 per second reach the sensors' clock dividers)"),
    HELD(kBlockAsc, 2, 2, 0, 10000, "lowest frame rate as a share of the frame rate (no rule given)"),
    ANY(kBlockAsc, 3, 3, "LED mode 0 to 3 (others switch nothing)"),
    ANY(kBlockAsc, 4, 4, "LED line (one outside the line table has no line)"),
    ANY(kBlockAsc, 5, 6, "LED off and on exposure thresholds, stored as 10000 / value (0 is off)"),
    HELD(kBlockAsc, 7, 8, 0, kLongMax, "LED hold-off frames after off and on, a signed count (no rule given: "
                                       "a negative one never runs out)"),
    ANY(kBlockAsc, 9, 9, "alternate LED line"),
    // ---- "Sensor": the sensor class ----
    REFUSED(kBlockSensor, 0, 8, 3000, 24900, "colour gain limits and scales: the class's setters, 0.3 to 1.6 or "
                                             "0.5 to 2.49 by class"),
    HELD(kBlockSensor, 9, 9, 5000, 320000, "gain scale, 0.5 to 32: the class's setter where it has one (no rule "
                                           "given for the others: the gain they report is the code over it)"),
    HELD(kBlockSensor, 10, 10, 10000, 320000, "largest gain, 1 to 32: the class's setter where it has one"),
    REFUSED(kBlockSensor, 11, 11, 0, 16383, "default exposure: the class's setter, in the class's unit"),
    ANY(kBlockSensor, 12, 13, "mirror and flip of the chip"),
    ANY(kBlockSensor, 14, 14, "register override count (more than the pairs means all of them)"),
    REFUSED(kBlockSensor, 15, 34, 0, 0xFFFF, "register override pairs: a register the sensor has and a value of its "
                                             "register width (8 or 16 bits), else the pair is skipped (LoadTuning)"),
    // ---- "ASIC": the bridge ----
    ANY(kBlockAsic, 0, 3, "alternate setting (the pipeline takes rows 0 to 8 of the packet sizes that the device "
                          "has), EEPROM switch, two values kept"),
    HELD(kBlockAsic, 4, 6, 5000, 25000, "channel gain bases [0.5, 2.5] (SetChannelGainBase)"),
    HELD(kBlockAsic, 7, 7, 0, 255, "register 0x14 (SetRegister14)"),
    HELD(kBlockAsic, 8, 8, 0, 10000, "gamma [0, 1] (SetGamma)"),
    HELD(kBlockAsic, 9, 9, 0, 63, "brightness (SetBrightness)"),
    HELD(kBlockAsic, 10, 10, 10000, 20000, "contrast [1, 2] (SetContrast)"),
    HELD(kBlockAsic, 11, 11, 0, 3600000, "hue 0 to 360, less 180 (SetHue)"),
    HELD(kBlockAsic, 12, 12, 0, 29999, "saturation [0, 3) (SetSaturation)"),
    REFUSED(kBlockAsic, 13, 21, 0, 19999, "colour matrix: diagonal [0, 2), others below 0.5 (SetColorMatrix; a "
                                          "refused matrix leaves the one held)"),
    HELD(kBlockAsic, 22, 24, 0, 63, "colour offsets (SetColorMatrix)"),
    HELD(kBlockAsic, 25, 27, 5000, 19999, "manual gains [0.5, 2) (SetManualGains)"),
    HELD(kBlockAsic, 28, 29, 5000, 19999, "chroma scales [0.5, 2) (SetChromaScales)"),
    HELD(kBlockAsic, 30, 30, 0, 31, "register 0x9A (SetRegister9A)"),
    HELD(kBlockAsic, 31, 31, 0, 79999, "sharpness [0, 8) (SetSharpness)"),
    ANY(kBlockAsic, 32, 34, "sensor-clock mode (unknown modes act as 0), black-and-white switch, interface switch"),
    HELD(kBlockAsic, 35, 36, 0, 255, "gamma range low and high (SetGammaRange; a low not below the high "
                                     "leaves the range held)"),
    ANY(kBlockAsic, 37, 52, "gamma weighting switch and knot weights (a knot above 255 is 255)"),
    ANY(kBlockAsic, 53, 53, "low-light options, bits 0 and 1"),
    HELD(kBlockAsic, 54, 54, 0, kLongMax, "low-light band threshold (SetColorOptions; no rule given: a negative "
                                          "one overflows the band difference)"),
    HELD(kBlockAsic, 55, 55, 0, 10000, "low-light sharpness slope (SetColorOptions; no rule given: a negative "
                                       "one raises sharpness past its field)"),
    HELD(kBlockAsic, 56, 56, -255, 255, "low-light luma offset from the target (SetColorOptions; no rule given: "
                                        "the target less it overflows)"),
    HELD(kBlockAsic, 57, 57, 0, 10000, "low-light saturation slope (SetColorOptions; no rule given: a negative "
                                       "one raises saturation past the matrix's field)"),
    HELD(kBlockAsic, 58, 58, 0, 10000, "minimum low-light saturation factor [0, 1] (SetColorOptions; the rule "
                                       "given is only a factor not below 0)"),
    HELD(kBlockAsic, 59, 59, 0, 10000, "sharpness strength [0, 1] (SetSharpness)"),
    // ---- "AE": auto exposure ----
    ANY(kBlockAe, 0, 1, "auto exposure and anti-flicker switches"),
    REFUSED(kBlockAe, 2, 2, 100, 120, "flicker frequency, 100 or 120 (SetFlickerFrequency)"),
    HELD(kBlockAe, 3, 3, 0, 30, "least band count J (SetMinBandCount)"),
    HELD(kBlockAe, 4, 4, 0, 2550000, "target, 0 to 255 (the exposure control)"),
    HELD(kBlockAe, 5, 5, 10000, 15000, "upper band ratio [1, 1.5] (SetBandRatios)"),
    HELD(kBlockAe, 6, 6, 5000, 10000, "lower band ratio [0.5, 1] (SetBandRatios)"),
    HELD(kBlockAe, 7, 7, 0, 10000, "damping base [0, 1] (SetDamping)"),
    HELD(kBlockAe, 8, 8, 10000, 20000, "damping growth [1, 2] (SetDamping)"),
    HELD(kBlockAe, 9, 9, 5000, 10000, "damping decay [0.5, 1] (SetDamping)"),
    REFUSED(kBlockAe, 10, 11, 0, kLongMax, "shortest and longest exposure as rates 10000 / value, 0 keeps the "
                                           "limit (SetExposureLimits: shortest below both longest)"),
    ANY(kBlockAe, 12, 13, "gain on band change, low-light switch"),
    REFUSED(kBlockAe, 14, 14, 0, kLongMax, "longest low-light exposure as a rate (SetExposureLimits)"),
    ANY(kBlockAe, 15, 16, "gain on band change in low light; a value kept"),
    HELD(kBlockAe, 17, 17, 0, kLongMax, "dark trigger count (SetTriggerCounts)"),
    HELD(kBlockAe, 18, 18, 10000, 100000, "largest step ratio, 1 to 10 (no rule given: below 1 no step raises "
                                          "the exposure)"),
    HELD(kBlockAe, 19, 19, 1, 10000, "smallest step ratio, up to 1 (no rule given: 0 steps to no exposure)"),
    HELD(kBlockAe, 20, 20, 0, kLongMax, "bright trigger count (SetTriggerCounts)"),
    ANY(kBlockAe, 21, 24, "window weights (SetWindowWeights takes any)"),
    ANY(kBlockAe, 25, 25, "backlight compensation switch"),
    ANY(kBlockAe, 26, 29, "backlight window weights (SetBacklightWeights takes any)"),
    HELD(kBlockAe, 30, 30, 1, kLongMax, "backlight target factor above 0 (SetBacklightCompensation)"),
    // ---- "AWB": auto white balance ----
    ANY(kBlockAwb, 0, 0, "auto white balance switch"),
    HELD(kBlockAwb, 1, 1, 1, 10000, "speed (0, 1] (SetSpeed)"),
    HELD(kBlockAwb, 2, 4, 5000, 19999, "manual gains [0.5, 2) (the bridge's SetManualGains)"),
    ANY(kBlockAwb, 5, 8, "residual gain limits (the colour gains they give are limited by the bridge)"),
    REFUSED(kBlockAwb, 9, 13, 0, 900000, "white-pixel hue angle (0, 90) and its four limits "
                                         "(SetWhitePixelHue)"),
    HELD(kBlockAwb, 14, 21, 0, 255, "white-pixel gate limits A and B, stored plus 128"),
    HELD(kBlockAwb, 22, 22, 10000, 15000, "balanced red maximum [1, 1.5] (SetBalancedWindow)"),
    HELD(kBlockAwb, 23, 23, 5000, 10000, "balanced red minimum [0.5, 1] (SetBalancedWindow)"),
    HELD(kBlockAwb, 24, 24, 10000, 15000, "balanced blue maximum [1, 1.5] (SetBalancedWindow)"),
    HELD(kBlockAwb, 25, 25, 5000, 10000, "balanced blue minimum [0.5, 1] (SetBalancedWindow)"),
    // ---- "Shell": the frame processor ----
    ANY(kBlockShell, 0, 3, "black-frame test switch, applied mirror and flip, flip sense"),
    ANY(kBlockShell, 4, 4, "black-frame threshold"),
    // ---- "Scale": no reader ----
    ANY(kBlockScale, 0, 0, "kept"),
    // ---- "FaceTrack": the face tracker ----
    ANY(kBlockFaceTrack, 0, 25, "face-track mode and tracking parameters (the hit and feature counts are "
                                "limited by the tracker)"),
    // ---- "Defect": the defect-correction tuner ----
    HELD(kBlockDefect, 0, 0, 0, 3, "enable bits"),
    HELD(kBlockDefect, 1, 1, 0, kLongMax, "threshold of the positive exposure measure"),
    HELD(kBlockDefect, 2, 5, 0, 255, "level limits and floors of 8-bit samples"),
    HELD(kBlockDefect, 6, 6, 0, kLongMax, "slope that lowers the limits"),
    // ---- Named values, in the order of kNamedDefaults ----
    ANY(kBlockNamed, 0, 1, "\"VGASubSample\" (kept), \"USBBandWidthAuto\""),
    ANY(kBlockNamed, 2, 2, "\"USBBandWidth\" (the pipeline takes only the device's alternate settings)"),
    ANY(kBlockNamed, 3, 3, "\"SnapShotImageSize\" (an unknown code keeps the frame's size)"),
    ANY(kBlockNamed, 4, 5, "\"ImageFormatControl\" bits, \"LowLight\""),
    REFUSED(kBlockNamed, 6, 6, 0, 255, "\"Effect\", one byte (a wider value is no effect)"),
    ANY(kBlockNamed, 7, 11, "\"PageCtrl\", \"Mirror\", \"Flip\", \"APInterfaceEnable\", \"PowerSavingMode\""),
    HELD(kBlockNamed, 12, 12, 300, 60000, "\"PSMode2Interval1\", the device thread's wait in ms"),
    HELD(kBlockNamed, 13, 13, 0, 60000, "\"PSMode2Interval2\", the device thread's delay in ms (no rule given: "
                                        "a negative one or one of days stalls the thread)"),
    ANY(kBlockNamed, 14, 15, "\"DumpEEPROM\", \"MotorCtrlEnable\""),
    ANY(kBlockNamed, 16, 17, "\"MotorCtrlSCLGPIO\", \"MotorCtrlSDAGPIO\" (a line past the port's refuses the motor)"),
    ANY(kBlockNamed, 18, 18, "\"PowerSavingFor215\""),
};
#undef ANY
#undef HELD
#undef REFUSED
