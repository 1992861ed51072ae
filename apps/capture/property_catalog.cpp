/*
 * Holds the static tables that name the driver's property sets and items for the command line, and
 * looks items up from "SET.ITEM" text. Each set entry ties a GUID and a stream flag to an item
 * array, and the SET macro counts that array so CatalogSet::itemCount always matches it.
 * FindCatalogItem and ItemName convert between text and table entries. PropertyClient walks the
 * same tables through CatalogSets and CatalogSetCount.
 */
#include "apps/capture/property_catalog.h"

#include <cstdlib>

#include "core/property_tables.h"

namespace capture {

namespace {

using L = PropertyLayout;

// These are standard KS property ids. Names such as brightness also appear in the usersettings
// set, so the set prefix decides which item is meant.
const CatalogItem kProcAmp[] = {
    {KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, "brightness", L::kValue}, {KSPROPERTY_VIDEOPROCAMP_CONTRAST, "contrast", L::kValue},
    {KSPROPERTY_VIDEOPROCAMP_HUE, "hue", L::kValue},               {KSPROPERTY_VIDEOPROCAMP_SATURATION, "saturation", L::kValue},
    {KSPROPERTY_VIDEOPROCAMP_SHARPNESS, "sharpness", L::kValue},   {KSPROPERTY_VIDEOPROCAMP_GAMMA, "gamma", L::kValue},
    {KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE, "whitebalance", L::kValue}};
// Exposure is the only item under the standard camera-control set.
const CatalogItem kCameraControl[] = {{KSPROPERTY_CAMERACONTROL_EXPOSURE, "exposure", L::kValue}};
const CatalogItem kVideoControl[] = {{KSPROPERTY_VIDEOCONTROL_CAPS, "caps", L::kCaps},
                                     {KSPROPERTY_VIDEOCONTROL_MODE, "mode", L::kMode},
                                     {KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE, "actualframerate", L::kActualRate},
                                     {KSPROPERTY_VIDEOCONTROL_FRAME_RATES, "framerates", L::kFrameRates}};
// In the order of the driver's table; the names are those of the entries' registry values.
const CatalogItem kUserSettings[] = {
    {2, "brightness", L::kValue},         {3, "contrast", L::kValue},        {4, "gamma", L::kValue},
    {5, "hue", L::kValue},                {6, "saturation", L::kValue},      {7, "sharpness", L::kValue},
    {9, "usbbandwidthauto", L::kValue},   {10, "usbbandwidth", L::kValue},   {13, "whitebalanceauto", L::kValue},
    {11, "exposureauto", L::kValue},      {12, "exposure", L::kValue},       {17, "inoutdoor", L::kValue},
    {18, "flicker", L::kValue},           {0, "mirror", L::kValue},          {1, "verticalflip", L::kValue},
    {20, "backlightcomp", L::kValue},     {14, "rgain", L::kValue},          {15, "bgain", L::kValue},
    {16, "ggain", L::kValue},             {21, "snapshotimagesize", L::kValue}, {25, "reloaddefaults", L::kValue},
    {26, "savecopy", L::kValue},          {27, "loadcopy", L::kValue},       {8, nullptr, L::kValue},
    {19, nullptr, L::kValue},             {24, "lowlight", L::kValue},       {28, "zoom", L::kValue},
    {29, "auxledmode", L::kValue},        {30, "bwmode", L::kValue},         {35, "effect", L::kValue},
    {36, "framefile", L::kPath},          {37, "width", L::kValue},          {38, "height", L::kValue},
    {31, "led0", L::kValue},              {32, "led1", L::kValue},           {33, "led2", L::kValue},
    {34, "defectlist", L::kDefects},      {39, "bridgefamily", L::kValue},   {40, "facetrackmode", L::kValue},
    {41, "pagectrl", L::kValue}};
// A single item; its value is three command bytes, which PropertyClient parses from
// COMMAND,SUBCOMMAND,ARGUMENT.
const CatalogItem kMotor[] = {{0, "command", L::kMotor}};
// Writes answer no get, the reads' values are got after a set, frame count and item 7 are read only.
const CatalogItem kRegister[] = {{0, "bridgeread", L::kRegister},        {1, "bridgewrite", L::kRegister, true},
                                 {2, "sensorread", L::kRegister},        {3, "sensorwrite", L::kRegister, true},
                                 {4, "tuningread", L::kRegister},        {5, "tuningwrite", L::kRegister, true},
                                 {6, "framecount", L::kRegister, false, true}, {7, nullptr, L::kRegister, false, true}};
// Items 0 to 7 are set only (the pan steps; 0, 2, 4 and 6 neither), the reported values get only.
const CatalogItem kZoomTrack[] = {
    {0, nullptr, L::kValue, true, true}, {1, "panleft", L::kValue, true},  {2, nullptr, L::kValue, true, true},
    {3, "panup", L::kValue, true},       {4, nullptr, L::kValue, true, true}, {5, "panright", L::kValue, true},
    {6, nullptr, L::kValue, true, true}, {7, "pandown", L::kValue, true},  {8, "zoom", L::kValue},
    {9, "maxzoom", L::kValue, false, true}, {10, "zoomresult", L::kValue, false, true},
    {11, "facetrack", L::kValue},        {12, "facetracking", L::kValue, false, true},
    {13, "maxpanx", L::kValue},          {14, "panx", L::kValue},         {15, "maxpany", L::kValue},
    {16, "pany", L::kValue}};
// These two sets are marked as stream sets in kSets below, so their requests go to the video
// stream rather than the device.
const CatalogItem kConnection[] = {{KSPROPERTY_CONNECTION_ALLOCATORFRAMING, "allocatorframing", L::kFraming}};
const CatalogItem kDroppedFrames[] = {{KSPROPERTY_DROPPEDFRAMES_CURRENT, "current", L::kDropped}};

// sizeof(items) / sizeof(CatalogItem) gives the element count at compile time, so adding an item
// to a table needs no other change.
#define SET(name, guid, stream, items) {name, &guid, stream, items, sizeof(items) / sizeof(CatalogItem)}
const CatalogSet kSets[] = {
    SET("procamp", kVideoProcAmpPropertySet, false, kProcAmp),
    SET("cameracontrol", kCameraControlPropertySet, false, kCameraControl),
    SET("videocontrol", kVideoControlPropertySet, false, kVideoControl),
    SET("usersettings", kUserSettingsPropertySet, false, kUserSettings),
    SET("motorcontrol", kMotorControlPropertySet, false, kMotor),
    SET("registeraccess", kRegisterAccessPropertySet, false, kRegister),
    SET("zoomtrack", kZoomTrackPropertySet, false, kZoomTrack),
    SET("connection", kConnectionPropertySet, true, kConnection),
    SET("droppedframes", kDroppedFramesPropertySet, true, kDroppedFrames)};
#undef SET

}  // namespace

const CatalogSet* CatalogSets() { return kSets; }
// The count comes from the array itself, which is nine for the sets listed above.
ULONG CatalogSetCount() { return sizeof(kSets) / sizeof(kSets[0]); }

std::string ItemName(const CatalogSet& set, const CatalogItem& item) {
  // An item without a name prints by id, e.g. usersettings.8 for the unnamed entry with id 8.
  return std::string(set.name) + "." + (item.name ? std::string(item.name) : std::to_string(item.id));
}

bool FindCatalogItem(const std::string& name, const CatalogSet** set, const CatalogItem** item, std::string* error) {
  // Without a dot, the whole text is the set name and the item name is empty, which matches no
  // item.
  const size_t dot = name.find('.');
  const std::string setName = name.substr(0, dot);
  const std::string itemName = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  for (const CatalogSet& s : kSets) {
    if (setName != s.name) continue;
    char* end = nullptr;
    // The item text is also tried as a decimal number. numeric needs a leading digit and no
    // trailing text, so "12" matches id 12 but "12a" and "+12" do not.
    const unsigned long number = std::strtoul(itemName.c_str(), &end, 10);
    const bool numeric = !itemName.empty() && *end == 0 && itemName[0] >= '0' && itemName[0] <= '9';
    for (ULONG i = 0; i < s.itemCount; ++i) {
      const CatalogItem& candidate = s.items[i];
      // Ids and names are tested item by item in table order, and the first match wins. A number
      // matches by id even when that item has a name, so usersettings.12 is exposure.
      if ((numeric && candidate.id == number) || (candidate.name && itemName == candidate.name)) {
        *set = &s;
        *item = &candidate;
        return true;
      }
    }
    *error = "property set '" + setName + "' has no item '" + itemName + "'";
    // A known set with an unknown item ends the search at once; each set name appears once in
    // kSets.
    return false;
  }
  *error = "unknown property set '" + setName + "' in '" + name + "' (SET.ITEM expected)";
  // Reached only when no set name matched.
  return false;
}

}  // namespace capture
