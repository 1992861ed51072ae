// The property tables: item lists with their minimum sizes, and the value descriptions of the
// standard controls (a stepped range and the default, which every load of the defaults sets).
#include "core/property_tables.h"

#include "core/settings.h"

// The real x64 kernel-streaming layouts, in both builds.
static_assert(sizeof(KSPROPERTY) == 24, "x64 layout");
// These asserts pin the layouts that the tables' minimum sizes and the handlers' casts rely on, so
// a different packing fails the build instead of shifting fields.
static_assert(sizeof(KSPROPERTY_VIDEOPROCAMP_S) == 40 && sizeof(KSPROPERTY_CAMERACONTROL_S) == 40, "x64 layout");
static_assert(sizeof(KSPROPERTY_VIDEOCONTROL_CAPS_S) == 32 && sizeof(KSPROPERTY_VIDEOCONTROL_MODE_S) == 32,
              "x64 layout");
static_assert(sizeof(KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S) == 56, "x64 layout");
static_assert(sizeof(KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S) == 40, "x64 layout");
static_assert(sizeof(KSMULTIPLE_ITEM) == 8 && sizeof(KSALLOCATOR_FRAMING) == 24, "x64 layout");
static_assert(sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S) == 48, "x64 layout");
static_assert(sizeof(KSPROPERTY_STEPPING_LONG) == 16 && sizeof(KSPROPERTY_MEMBERSHEADER) == 16, "x64 layout");
static_assert(sizeof(KSPROPERTY_MEMBERSLIST) == 24 && sizeof(KSPROPERTY_VALUES) == 40, "x64 layout");
static_assert(sizeof(KSPROPERTY_ITEM) == 72 && sizeof(KSPROPERTY_SET) == 40, "x64 layout");
// Each private record is the 24-byte KSPROPERTY header followed by its fields with no extra
// padding: PropertyValueData is 24 + 4 + 8 = 40, RegisterAccessData 24 + 16 = 40, MotorCommandData
// 24 + 3 + 5 = 32, FrameFilePathData 24 + 264 = 288 and DefectListData 24 + 4 + 516 = 544.
static_assert(sizeof(PropertyValueData) == 40 && sizeof(RegisterAccessData) == 40, "property data layout");
static_assert(sizeof(MotorCommandData) == 32, "property data layout");
static_assert(sizeof(FrameFilePathData) == 288 && sizeof(DefectListData) == 544, "property data layout");

// Definitions for the header's extern GUIDs, built from the STATIC_ initialiser lists.
const GUID kUserSettingsPropertySet = {STATIC_UserSettingsPropertySet};
const GUID kMotorControlPropertySet = {STATIC_MotorControlPropertySet};
const GUID kRegisterAccessPropertySet = {STATIC_RegisterAccessPropertySet};
const GUID kZoomTrackPropertySet = {STATIC_ZoomTrackPropertySet};
const GUID kVideoProcAmpPropertySet = {STATIC_PROPSETID_VIDCAP_VIDEOPROCAMP};
const GUID kCameraControlPropertySet = {STATIC_PROPSETID_VIDCAP_CAMERACONTROL};
const GUID kVideoControlPropertySet = {STATIC_PROPSETID_VIDCAP_VIDEOCONTROL};
const GUID kConnectionPropertySet = {STATIC_KSPROPSETID_Connection};
const GUID kDroppedFramesPropertySet = {STATIC_PROPSETID_VIDCAP_DROPPEDFRAMES};

namespace {

// The default minimum for the private items is 40 bytes, which by the asserts is also the size of
// RegisterAccessData. That is why the register items can use the same default.
constexpr ULONG kValueBytes = sizeof(PropertyValueData);
constexpr ULONG kStandardBytes = sizeof(KSPROPERTY_VIDEOPROCAMP_S);

// Builds an item with no relations, no support handler and no serialisation. minProperty and
// minData are the smallest request and data buffers the item accepts, and values is the optional
// value description.
constexpr KSPROPERTY_ITEM Item(ULONG id, bool get, bool set, ULONG minProperty, ULONG minData,
                               const KSPROPERTY_VALUES* values = nullptr) {
  return KSPROPERTY_ITEM{.PropertyId = id,
                         .GetSupported = BOOLEAN(get),
                         .MinProperty = minProperty,
                         .MinData = minData,
                         .SetSupported = BOOLEAN(set),
                         .Values = values,
                         .RelationsCount = 0,
                         .Relations = nullptr,
                         .SupportHandler = nullptr,
                         .SerializedSize = 0};
}
// Each private data record begins with its own KSPROPERTY copy, so the request and data minimums
// are given the same size.
constexpr KSPROPERTY_ITEM Both(ULONG id, ULONG size = kValueBytes) { return Item(id, true, true, size, size); }
constexpr KSPROPERTY_ITEM GetOnly(ULONG id, ULONG size = kValueBytes) { return Item(id, true, false, size, size); }
constexpr KSPROPERTY_ITEM SetOnly(ULONG id, ULONG size = kValueBytes) { return Item(id, false, true, size, size); }

// ---- Standard controls ----
constexpr ULONG kScale = 10000;
// Each row is {item, UserSettings entry, scale, minimum, maximum}. The row order is load-bearing:
// kRanges, kMembers and kValues take index n from it, and kProcAmpItems passes the same n. For
// example, HUE is row 2, so its item reports kRanges[2] (0 to 360) and the default gDefaults.hue.
const StandardControl kProcAmpControls[] = {
    {KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, kUserBrightness, 1, 0, 63},
    {KSPROPERTY_VIDEOPROCAMP_CONTRAST, kUserContrast, 100, 100, 200},
    {KSPROPERTY_VIDEOPROCAMP_HUE, kUserHue, kScale, 0, 360},
    {KSPROPERTY_VIDEOPROCAMP_SATURATION, kUserSaturation, 100, 0, 299},
    {KSPROPERTY_VIDEOPROCAMP_SHARPNESS, kUserSharpness, 100, 0, 799},
    {KSPROPERTY_VIDEOPROCAMP_GAMMA, kUserGamma, 100, 0, 100},
    {KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE, kUserRedGain, 100, 80, 120},
};
// Exposure takes index 7 in kRanges, kMembers and kValues, after the seven VIDEOPROCAMP rows.
const StandardControl kExposureControl = {KSPROPERTY_CAMERACONTROL_EXPOSURE, kUserExposure, kScale, 0, 255};

// The defaults the value descriptions point at.
StandardPropertyDefaults gDefaults;

// The value type is the General set's VT_I4, so every range and default is described as a signed
// 32-bit value.
constexpr KSIDENTIFIER kGeneralLong = {{{{STATIC_KSPROPTYPESETID_General}, VT_I4, 0}}};

// Step delta 1 and bounds taken straight from the row, with no scale applied; for example,
// brightness becomes 0 to 63 in steps of 1.
constexpr KSPROPERTY_STEPPING_LONG Stepping(const StandardControl& c) {
  KSPROPERTY_STEPPING_LONG s{1, 0, {}};
  s.Bounds.SignedMinimum = c.minimum;
  s.Bounds.SignedMaximum = c.maximum;
  return s;
}
// The index order must stay in step with kProcAmpControls and kExposureControl.
const KSPROPERTY_STEPPING_LONG kRanges[8] = {
    Stepping(kProcAmpControls[0]), Stepping(kProcAmpControls[1]), Stepping(kProcAmpControls[2]),
    Stepping(kProcAmpControls[3]), Stepping(kProcAmpControls[4]), Stepping(kProcAmpControls[5]),
    Stepping(kProcAmpControls[6]), Stepping(kExposureControl)};

// One stepped range of 16 bytes without flags, and one LONG value flagged as the default.
constexpr KSPROPERTY_MEMBERSHEADER kRangeHeader = {KSPROPERTY_MEMBER_STEPPEDRANGES, sizeof(KSPROPERTY_STEPPING_LONG),
                                                   1, 0};
constexpr KSPROPERTY_MEMBERSHEADER kDefaultHeader = {KSPROPERTY_MEMBER_VALUES, sizeof(LONG), 1,
                                                     KSPROPERTY_MEMBER_FLAG_DEFAULT};
// Each control gets two member lists, range then default. The default is given by address into
// gDefaults, so a later PublishStandardPropertyDefaults changes what is reported without touching
// these constant tables.
#define MEMBERS(n, field) {{kRangeHeader, &kRanges[n]}, {kDefaultHeader, &gDefaults.field}}
const KSPROPERTY_MEMBERSLIST kMembers[8][2] = {
    MEMBERS(0, brightness), MEMBERS(1, contrast),     MEMBERS(2, hue),          MEMBERS(3, saturation),
    MEMBERS(4, sharpness),  MEMBERS(5, gamma),        MEMBERS(6, whiteBalance), MEMBERS(7, exposure)};
#undef MEMBERS
// Each value description carries the VT_I4 type and the two member lists of its control.
#define VALUES(n) {kGeneralLong, 2, kMembers[n]}
const KSPROPERTY_VALUES kValues[8] = {VALUES(0), VALUES(1), VALUES(2), VALUES(3),
                                      VALUES(4), VALUES(5), VALUES(6), VALUES(7)};
#undef VALUES

// Standard items accept get and set with 40-byte request and data buffers, matching the asserted
// sizes of KSPROPERTY_VIDEOPROCAMP_S and KSPROPERTY_CAMERACONTROL_S.
constexpr KSPROPERTY_ITEM Standard(ULONG id, ULONG n) {
  return Item(id, true, true, kStandardBytes, kStandardBytes, &kValues[n]);
}

// ---- Item tables ----
const KSPROPERTY_ITEM kUserSettingsItems[] = {
    Both(2),     Both(3),     Both(4),     Both(5),     Both(6),     Both(7),     Both(9),       Both(10),
    Both(13),    Both(11),    Both(12),    Both(17),    Both(18),    Both(0),     Both(1),       Both(20),
    Both(14),    Both(15),    Both(16),    Both(21),    SetOnly(25), SetOnly(26), SetOnly(27),   Both(8),
    Both(19),    Both(24),    Both(28),    Both(29),    Both(30),    Both(35),
    Both(kItemFrameFile, sizeof(FrameFilePathData)),
    GetOnly(37), GetOnly(38), Both(31),    Both(32),    Both(33),
    GetOnly(kItemDefectList, sizeof(DefectListData)),
    GetOnly(39), GetOnly(40), GetOnly(41)};
// Entries are not sorted by id (13 comes before 11, and 0 and 1 sit mid-table), and lookups scan
// linearly, so order does not matter. Ids 22 and 23 have no entry, so lookups for them return
// null.
static_assert(sizeof(kUserSettingsItems) / sizeof(KSPROPERTY_ITEM) == 40, "40 user-settings items");

// The single set-only item 0 takes 32-byte MotorCommandData records.
const KSPROPERTY_ITEM kMotorItems[] = {SetOnly(0, sizeof(MotorCommandData))};

// Items 0 to 7 all accept both get and set with 40-byte records.
const KSPROPERTY_ITEM kRegisterItems[] = {Both(0), Both(1), Both(2), Both(3), Both(4), Both(5), Both(6), Both(7)};

const KSPROPERTY_ITEM kProcAmpItems[] = {
    Standard(KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, 0), Standard(KSPROPERTY_VIDEOPROCAMP_CONTRAST, 1),
    Standard(KSPROPERTY_VIDEOPROCAMP_HUE, 2),        Standard(KSPROPERTY_VIDEOPROCAMP_SATURATION, 3),
    Standard(KSPROPERTY_VIDEOPROCAMP_SHARPNESS, 4),  Standard(KSPROPERTY_VIDEOPROCAMP_GAMMA, 5),
    Standard(KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE, 6)};

// The one exposure item, with value description 7.
const KSPROPERTY_ITEM kCameraControlItems[] = {Standard(KSPROPERTY_CAMERACONTROL_EXPOSURE, 7)};

// CAPS and ACTUAL_FRAME_RATE are get-only and MODE takes both; each minimum is its structure's
// size.
const KSPROPERTY_ITEM kVideoControlItems[] = {
    GetOnly(KSPROPERTY_VIDEOCONTROL_CAPS, sizeof(KSPROPERTY_VIDEOCONTROL_CAPS_S)),
    Both(KSPROPERTY_VIDEOCONTROL_MODE, sizeof(KSPROPERTY_VIDEOCONTROL_MODE_S)),
    GetOnly(KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE, sizeof(KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S)),
    // The handler checks the output size itself (a size query has none).
    Item(KSPROPERTY_VIDEOCONTROL_FRAME_RATES, true, false, sizeof(KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S), 0)};

// Seventeen items, ids 0 to 16; only 13 and 15 are get-only.
const KSPROPERTY_ITEM kZoomTrackItems[] = {
    Both(0), Both(1), Both(2),  Both(3),  Both(4),  Both(5),     Both(6),  Both(7),    Both(8),
    Both(9), Both(10), Both(11), Both(12), GetOnly(13), Both(14), GetOnly(15), Both(16)};

// The item count is taken from the array size, and each set has no fast I/O items.
#define SET(guid, items) {&guid, sizeof(items) / sizeof(KSPROPERTY_ITEM), items, 0, nullptr}
// Seven sets, filling the kDevicePropertySetCount bound; their order is the order handed to the
// stream class.
const KSPROPERTY_SET kDeviceSets[kDevicePropertySetCount] = {
    SET(kUserSettingsPropertySet, kUserSettingsItems), SET(kMotorControlPropertySet, kMotorItems),
    SET(kRegisterAccessPropertySet, kRegisterItems),   SET(kVideoProcAmpPropertySet, kProcAmpItems),
    SET(kCameraControlPropertySet, kCameraControlItems), SET(kVideoControlPropertySet, kVideoControlItems),
    SET(kZoomTrackPropertySet, kZoomTrackItems)};

// The request is a bare KSPROPERTY and the answer a 24-byte KSALLOCATOR_FRAMING, get only.
const KSPROPERTY_ITEM kConnectionItems[] = {
    Item(KSPROPERTY_CONNECTION_ALLOCATORFRAMING, true, false, sizeof(KSPROPERTY), sizeof(KSALLOCATOR_FRAMING))};
const KSPROPERTY_ITEM kDroppedFramesItems[] = {
    GetOnly(KSPROPERTY_DROPPEDFRAMES_CURRENT, sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S))};
// Two stream sets, filling the kStreamPropertySetCount bound.
const KSPROPERTY_SET kStreamSets[kStreamPropertySetCount] = {SET(kConnectionPropertySet, kConnectionItems),
                                                             SET(kDroppedFramesPropertySet, kDroppedFramesItems)};
#undef SET

}  // namespace

// The stream class takes the tables as non-constant pointers and only reads them.
PKSPROPERTY_SET DevicePropertySets() { return const_cast<PKSPROPERTY_SET>(kDeviceSets); }
PKSPROPERTY_SET StreamPropertySets() { return const_cast<PKSPROPERTY_SET>(kStreamSets); }

// A linear scan in which the first set whose GUID matches decides the result: if its items lack
// the id, the lookup returns null without looking at any later set. A setCount of zero returns
// null.
const KSPROPERTY_ITEM* FindPropertyItem(const KSPROPERTY_SET* sets, ULONG setCount, const GUID& set, ULONG id) {
  for (ULONG s = 0; s < setCount; ++s) {
    if (!IsEqualGUID(*sets[s].Set, set)) continue;
    for (ULONG i = 0; i < sets[s].PropertiesCount; ++i) {
      if (sets[s].PropertyItem[i].PropertyId == id) return &sets[s].PropertyItem[i];
    }
    return nullptr;
  }
  return nullptr;
}

// Copies into gDefaults, which the default member lists point at, so later value-description
// queries report these values.
void PublishStandardPropertyDefaults(const StandardPropertyDefaults& defaults) { gDefaults = defaults; }

// With cameraControl set, only the exposure id matches, so a VIDEOPROCAMP id returns null.
// Otherwise the seven VIDEOPROCAMP rows are scanned; for example, GAMMA returns the row with scale
// 100 and range 0 to 100.
const StandardControl* FindStandardControl(bool cameraControl, ULONG item) {
  if (cameraControl) return item == kExposureControl.item ? &kExposureControl : nullptr;
  for (const StandardControl& c : kProcAmpControls) {
    if (c.item == item) return &c;
  }
  return nullptr;
}
