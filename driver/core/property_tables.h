// The device and stream property sets handed to the stream class, the private sets' GUIDs and
// data layouts, and the lookup the handlers use to check buffer sizes against the tables.
#pragma once
#include "os/os.h"

struct StandardPropertyDefaults;

// Private property sets.
// {3C9E1F47-8B25-4D6A-9F03-B27E51C0D84A}
#define STATIC_UserSettingsPropertySet 0x3C9E1F47, 0x8B25, 0x4D6A, 0x9F, 0x03, 0xB2, 0x7E, 0x51, 0xC0, 0xD8, 0x4A
// {6F4D2A18-E397-4B5C-A1E8-90C3D7B24F61}
#define STATIC_MotorControlPropertySet 0x6F4D2A18, 0xE397, 0x4B5C, 0xA1, 0xE8, 0x90, 0xC3, 0xD7, 0xB2, 0x4F, 0x61
// {8A2E7C51-0F64-4B93-A7D2-1E95A3F06B30}
#define STATIC_RegisterAccessPropertySet 0x8A2E7C51, 0x0F64, 0x4B93, 0xA7, 0xD2, 0x1E, 0x95, 0xA3, 0xF0, 0x6B, 0x30
// {8A2E7C51-0F64-4B93-A7D2-1E95A3F06B31}
#define STATIC_ZoomTrackPropertySet 0x8A2E7C51, 0x0F64, 0x4B93, 0xA7, 0xD2, 0x1E, 0x95, 0xA3, 0xF0, 0x6B, 0x31

extern const GUID kUserSettingsPropertySet;
extern const GUID kMotorControlPropertySet;
extern const GUID kRegisterAccessPropertySet;
extern const GUID kZoomTrackPropertySet;
extern const GUID kVideoProcAmpPropertySet;
extern const GUID kCameraControlPropertySet;
extern const GUID kVideoControlPropertySet;
extern const GUID kConnectionPropertySet;
extern const GUID kDroppedFramesPropertySet;

// Data of the user-settings and zoom-track items: a value and two words a get clears.
struct PropertyValueData {
  KSPROPERTY Property;
  LONG value;
  ULONG reserved[2];
};
// Data of the register-access items.
struct RegisterAccessData {
  KSPROPERTY Property;
  ULONG address;  // register number or tuning item
  ULONG value;
  ULONG width;    // 1: 8-bit, 2: 16-bit sensor register
  ULONG device;   // I2C device selector, or the tuning group
};
// Data of the motor command.
struct MotorCommandData {
  KSPROPERTY Property;
  UCHAR command;
  UCHAR subCommand;
  UCHAR argument;
  UCHAR padding[5];
};
constexpr ULONG kFrameFilePathBytes = 264;  // at most 259 characters and the zero, padded
struct FrameFilePathData {
  KSPROPERTY Property;
  CHAR path[kFrameFilePathBytes];
};
constexpr ULONG kDefectListBytes = 516;     // 127 pixels of a 16-bit column and a 16-bit row
struct DefectListData {
  KSPROPERTY Property;
  ULONG length;
  UCHAR pixels[kDefectListBytes];
};

// Item numbers of the user-settings set that are actions or answers rather than entries.
constexpr ULONG kItemReloadDefaults = 25, kItemSaveCopy = 26, kItemLoadCopy = 27;
constexpr ULONG kItemLedLine0 = 31, kItemDefectList = 34, kItemFrameFile = 36, kItemFormatWidth = 37,
                kItemFormatHeight = 38, kItemBridgeFamily = 39, kItemFaceTrackMode = 40;

constexpr ULONG kDevicePropertySetCount = 7;
constexpr ULONG kStreamPropertySetCount = 2;
PKSPROPERTY_SET DevicePropertySets();
PKSPROPERTY_SET StreamPropertySets();

// The item of the set in the tables, or null when the set or the item is not there.
const KSPROPERTY_ITEM* FindPropertyItem(const KSPROPERTY_SET* sets, ULONG setCount, const GUID& set, ULONG id);

// The defaults that the standard items' value descriptions report; every load of the defaults
// sets them (one set for the driver).
void PublishStandardPropertyDefaults(const StandardPropertyDefaults& defaults);

// One standard control: the UserSettings entry it stands for, the scale and the range.
struct StandardControl {
  ULONG item;
  ULONG entry;
  ULONG scale;
  LONG minimum, maximum;
};
// The controls of VIDEOPROCAMP (cameraControl false) or CAMERACONTROL; null for another item.
const StandardControl* FindStandardControl(bool cameraControl, ULONG item);
