// Registry settings of a camera: the nine settings blocks read from the DefaultSettings key, the
// user settings kept in the Settings key (and a saved copy in the driver key), and the exchange
// between the user settings, the blocks and the live objects that act on them.
//
// Every registry value is read with a type check: a value of another type than the slot expects
// fails the query instead of being stored over the slot.
#pragma once
#include "os/os.h"

#ifndef RTL_QUERY_REGISTRY_TYPECHECK
#define RTL_QUERY_REGISTRY_TYPECHECK 0x00000100
#define RTL_QUERY_REGISTRY_TYPECHECK_SHIFT 24
#endif

// Words per settings block; the registry family of each is in settings_tables.cpp.
constexpr ULONG kAscSettingsCount = 10;        // "ASC%04d"
constexpr ULONG kSensorTuningCount = 35;       // "Sensor%04d"
constexpr ULONG kAsicSettingsCount = 60;       // "ASIC%04d"
constexpr ULONG kAeSettingsCount = 31;         // "AE%04d"
constexpr ULONG kAwbSettingsCount = 26;        // "AWB%04d"
constexpr ULONG kShellSettingsCount = 5;       // "Shell%04d"
constexpr ULONG kScaleSettingsCount = 1;       // "Scale%04d"
constexpr ULONG kFaceTrackSettingsCount = 26;  // "FaceTrack%04d"
constexpr ULONG kDefectSettingsCount = 7;      // "Defect%04d"
constexpr ULONG kSettingsFamilyCount = 9;
constexpr ULONG kSettingsWordCount = 201;      // all nine blocks

constexpr ULONG kUserSettingsCount = 42;
constexpr ULONG kFrameFilePathChars = 272;     // with the terminating zero
constexpr ULONG kNamedDefaultCount = 19;       // named values of the DefaultSettings key
constexpr ULONG kUserValueCount = 23;          // REG_DWORD user values of the Settings key

// UserSettings entries named by the settings code (the index is also the property item).
enum UserSetting : ULONG {
  kUserMirror = 0,
  kUserVerticalFlip = 1,
  kUserBrightness = 2,
  kUserContrast = 3,
  kUserGamma = 4,
  kUserHue = 5,
  kUserSaturation = 6,
  kUserSharpness = 7,
  kUserBandwidthAuto = 9,
  kUserBandwidth = 10,
  kUserExposureAuto = 11,
  kUserExposure = 12,
  kUserWhiteBalanceAuto = 13,
  kUserRedGain = 14,
  kUserBlueGain = 15,
  kUserGreenGain = 16,
  kUserInOutDoor = 17,
  kUserFlicker = 18,
  kUserBacklightComp = 20,
  kUserSnapshotImageSize = 21,
  kUserImageFormatControl = 22,
  kUserVgaSubSample = 23,
  kUserLowLight = 24,
  kUserZoom = 28,
  kUserAuxLedMode = 29,
  kUserBwMode = 30,
  kUserEffect = 35,
  kUserPageCtrl = 41,
};

// The adapter's registry switches (kept in the AdapterContext).
struct AdapterSwitches {
  ULONG APInterfaceEnable;
  ULONG PowerSavingMode;
  ULONG PSMode2Interval1;
  ULONG PSMode2Interval2;
  ULONG DumpEEPROM;
  ULONG MotorCtrlEnable;
  ULONG MotorCtrlSCLGPIO;
  ULONG MotorCtrlSDAGPIO;
  ULONG PowerSavingFor215;
};

// Defaults of the standard video property ranges, set by every load of the defaults and read
// by the property handlers.
struct StandardPropertyDefaults {
  LONG brightness;
  LONG contrast;
  LONG gamma;
  LONG hue;
  LONG saturation;
  LONG sharpness;
  LONG whiteBalance;
  LONG exposure;
};

// The live objects that the settings act on at once: auto exposure and auto white balance and
// the LED mode of the image controller, the orientation of the frame processor, and the device
// The device provides them once streaming has created the objects; a device without them
// (consumers null) changes only the blocks. The push of the image controls to the device
// thread goes through DeviceSettings::pushFlags and pushSemaphore, which exist from the
// device's construction on.
class SettingsConsumers {
 public:
  // The image controller exists (created at the first stream start).
  virtual bool HasImageController() = 0;
  virtual void SetAutoExposureEnabled(bool on) = 0;        // AutoExposure::SetEnabled
  virtual void SetAutoExposureTarget(double target) = 0;   // AutoExposure::SetTarget
  virtual void SetAutoExposureLowLight(bool on) = 0;       // AutoExposure::SetLowLight
  virtual double AutoExposureManualLevel() = 0;            // the manual exposure level
  virtual void SetAutoWhiteBalanceEnabled(bool on) = 0;    // AutoWhiteBalance::SetEnabled
  virtual void SetAuxLedMode(ULONG mode) = 0;              // ImageController::SetAuxLedMode
  // The frame processor exists; its setters report whether they took the value.
  virtual bool HasFrameProcessor() = 0;
  virtual bool SetMirror(bool on) = 0;                     // FrameProcessor::SetMirror
  virtual bool SetFlip(bool on) = 0;                       // FrameProcessor::SetFlip
};

// Device-thread flag: the user settings changed; the device thread pushes the image controls.
constexpr LONG kDeviceFlagUserSettingsChanged = 0x10;

// Everything the settings code keeps per device (held by the CameraDevice).
struct DeviceSettings {
  ULONG AscSettings[kAscSettingsCount] = {};
  ULONG SensorTuning[kSensorTuningCount] = {};
  ULONG AsicSettings[kAsicSettingsCount] = {};
  ULONG AeSettings[kAeSettingsCount] = {};
  ULONG AwbSettings[kAwbSettingsCount] = {};
  ULONG ShellSettings[kShellSettingsCount] = {};
  ULONG ScaleSettings[kScaleSettingsCount] = {};
  ULONG FaceTrackSettings[kFaceTrackSettingsCount] = {};
  ULONG DefectSettings[kDefectSettingsCount] = {};
  ULONG UserSettings[kUserSettingsCount] = {};
  ULONG defaultMirror = 0;  // value 1 of "Shell%04d" after a load (the registry "Mirror" goes to entry 0)
  ULONG defaultFlip = 0;    // value 2 of "Shell%04d" after a load
  // The user's frame file, "\DosDevices\" and a drive path, or "\DosDevices\" alone for none.
  WCHAR frameFilePath[kFrameFilePathChars] = L"\\DosDevices\\";
  StandardPropertyDefaults propertyDefaults = {};
  SettingsConsumers* consumers = nullptr;  // null until the live objects exist
  // The device thread's flags word and semaphore, set by the device at construction: a
  // deferred apply sets kDeviceFlagUserSettingsChanged and releases the semaphore once.
  volatile LONG* pushFlags = nullptr;
  PRKSEMAPHORE pushSemaphore = nullptr;
  ULONG refusedFrameFileNames = 0;   // "FrameFileName" values refused by the reads
};

// Reads the DefaultSettings key (the path ends with the sensor name when the sensor has its own
// subkey): the 201 values of the nine families and the 19 named values, all REG_DWORD and
// required except "DumpEEPROM", "MotorCtrlEnable", "MotorCtrlSCLGPIO", "MotorCtrlSDAGPIO" and
// "PowerSavingFor215" (defaults 0, 0, 0, 1, 0). A failed query is returned as it is, with the
// values read before the failing one kept. On success UserSettings is refilled from the
// blocks, the property defaults are set, the zoom cleared, the frame-file path reset, the
// default mirror and flip exchanged with ShellSettings 1 and 2, PowerSavingMode forced to 0
// without WDM 1.20 and for bridge kinds 0 and 1, and AsicSettings 32 cleared for kinds 0 to 3
// when PowerSavingFor215 is set. STATUS_UNSUCCESSFUL when the pool is exhausted.
NTSTATUS LoadDefaultSettings(DeviceSettings& settings, AdapterSwitches& adapter, PCWSTR defaultSettingsPath,
                             ULONG bridgeKind);

// Reads (read true) or writes the user values under keyPath: the device's Settings key, or the
// driver key for the saved copy.
// Read: the 23 REG_DWORD values into UserSettings and "FrameFileName" (REG_SZ), all required;
// on success the user values are applied (ApplySettings(true, false)) and the frame-file name
// replaces the frame-file path when it is acceptable (see IsAcceptableFrameFilePath; a refused
// one keeps the path, is counted in refusedFrameFileNames and reported on the debug output).
// A failed query is returned with the entries read before it kept and nothing applied.
// Write: refreshes UserSettings from the blocks, writes the 23 values and "Effect" as REG_DWORD
// and "FrameFileName" as REG_SZ; write failures are not reported (result 0).
// A read answers STATUS_INSUFFICIENT_RESOURCES when the pool has no room for its query table
// (nothing read).
NTSTATUS TransferUserSettings(DeviceSettings& settings, PCWSTR keyPath, bool read);

// With applyUserValues false copies the blocks back into UserSettings; with it true pushes
// UserSettings into the live objects and, unless defer is set, into the blocks (with defer the
// device thread pushes the image controls at the next completed frame).
void ApplySettings(DeviceSettings& settings, bool applyUserValues, bool defer);

// A frame-file path the driver may open: "\DosDevices\" followed by a drive letter, ':' and
// one or more '\'-separated names of ordinary files and directories, in at most maxChars - 1
// characters. Refused: "." and ".." elements, empty elements, wildcards and the characters
// < > : " / | and controls, reserved device names (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to
// LPT9, also with an extension), names ending in a dot or a blank, and any other form
// (\Device\, pipes, UNC, \\.\ or \??\ prefixes). "\DosDevices\" alone is accepted as "no file".
bool IsAcceptableFrameFilePath(const WCHAR* path, ULONG maxChars);

// ---- Value-name tables (settings_tables.cpp) ----

// A settings family: value names prefix + four decimal digits for 0 to count - 1, stored at
// byte offset `offset` of DeviceSettings.
struct SettingsFamily {
  const WCHAR* prefix;
  ULONG count;
  ULONG offset;
};
extern const SettingsFamily kSettingsFamilies[kSettingsFamilyCount];

// Destinations of the named values and the user values.
enum SettingsSlot : ULONG { kSlotUser, kSlotAdapter, kSlotDefaultMirror, kSlotDefaultFlip };
struct NamedSetting {
  const WCHAR* name;
  SettingsSlot slot;
  ULONG index;          // UserSettings entry, or word of AdapterSwitches
  BOOLEAN optional;
  ULONG defaultValue;   // of an optional value
};
extern const NamedSetting kNamedDefaults[kNamedDefaultCount];
extern const NamedSetting kUserValues[kUserValueCount];
extern const WCHAR kFrameFileValueName[];  // "FrameFileName"
extern const WCHAR kEffectValueName[];     // "Effect"
extern const WCHAR kFrameFilePathPrefix[]; // "\DosDevices\"

// Links between UserSettings entries and block words for the copy-back and the apply.
// kBlockNamed stands for the named DefaultSettings values in the range table (no block).
enum SettingsBlockId : ULONG { kBlockAsc, kBlockSensor, kBlockAsic, kBlockAe, kBlockAwb, kBlockShell,
                               kBlockScale, kBlockFaceTrack, kBlockDefect, kBlockNamed };
enum LinkDirection : ULONG { kLinkBoth, kLinkCopyBackOnly, kLinkApplyOnly };
struct SettingsLink {
  ULONG user;
  SettingsBlockId block;
  ULONG word;
  LinkDirection direction;
};
constexpr ULONG kSettingsLinkCount = 16;
extern const SettingsLink kSettingsLinks[kSettingsLinkCount];
// The colour gains: entry, word while white balance is automatic (AsicSettings), word while it
// is manual (AwbSettings).
struct GainLink {
  ULONG user;
  ULONG asicWord;
  ULONG awbWord;
};
extern const GainLink kGainLinks[3];

// The first word of a block inside the settings.
ULONG* BlockWords(DeviceSettings& settings, SettingsBlockId block);

// What a load does with a value outside the range its consumer takes.
enum SettingsRule : ULONG {
  kRuleAnyValue,  // every value has a meaning (switches tested for non-zero, codes whose unknown
                  // values act as a known one, words kept for their owner): taken as read
  kRuleHeld,      // held to [minimum, maximum], as a signed value: below becomes the minimum,
                  // above the maximum
  kRuleRefused,   // taken through the consumer's own setter or check, which refuses a value
                  // outside the range (or a combination its rule forbids): the consumer keeps
                  // what it held, as when its setter refuses
};

// One run of words (first to last) of a block, or of the named values (their indexes into
// kNamedDefaults), with its consumer, the range the consumer takes and the rule a load applies
// outside it. Every word of the nine families
// and every named value has exactly one row. Every load of the defaults applies the held rows;
// every read of the user values holds each entry linked to a held word (kSettingsLinks,
// kGainLinks, the exposure target) to that word's range, as the property paths refuse values
// outside it.
struct SettingsRange {
  SettingsBlockId block;
  ULONG first;
  ULONG last;
  SettingsRule rule;
  LONG minimum;
  LONG maximum;
  const char* consumer;  // who reads the value, and the rule of its setter where it has one
};
constexpr ULONG kSettingsRangeCount = 89;
extern const SettingsRange kSettingsRanges[kSettingsRangeCount];
