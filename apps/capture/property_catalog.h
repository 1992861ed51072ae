// The property sets and items the capture tool knows by name, with the data layout each item
// uses. Items are also reachable by number (SET.N).
#pragma once
#include <string>

#include "os/os.h"

namespace capture {

enum class PropertyLayout {
  kValue,       // KSPROPERTY, a signed value and two words (standard and private value items)
  kRegister,    // KSPROPERTY, address, value, width, device
  kMotor,       // KSPROPERTY, three command bytes, padding
  kPath,        // KSPROPERTY, an ANSI path of 264 bytes
  kDefects,     // KSPROPERTY, a length in bytes, 516 bytes of pixels
  kCaps,        // KSPROPERTY_VIDEOCONTROL_CAPS_S
  kMode,        // KSPROPERTY_VIDEOCONTROL_MODE_S
  kActualRate,  // KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S
  kFrameRates,  // KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S; answers a KSMULTIPLE_ITEM of intervals
  kFraming,     // KSPROPERTY; answers KSALLOCATOR_FRAMING
  kDropped,     // KSPROPERTY_DROPPEDFRAMES_CURRENT_S
};

struct CatalogItem {
  ULONG id;
  const char* name;  // null: known by number only
  PropertyLayout layout;
  // The driver's handler refuses the request although the property tables (and so the basic
  // support answer) offer it.
  bool getRefused = false;
  bool setRefused = false;
};

struct CatalogSet {
  const char* name;
  const GUID* guid;
  bool stream;  // a property of the video stream rather than of the device
  const CatalogItem* items;
  ULONG itemCount;
};

const CatalogSet* CatalogSets();
ULONG CatalogSetCount();

// "SET.ITEM" with ITEM a name or a number of the set's items; false with a message when the set
// or the item is not known.
bool FindCatalogItem(const std::string& name, const CatalogSet** set, const CatalogItem** item, std::string* error);
// "set.name", or "set.N" for an item known by number only.
std::string ItemName(const CatalogSet& set, const CatalogItem& item);

}  // namespace capture
