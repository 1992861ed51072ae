// The capture tool as a property client: lists, reads and writes the driver's property items
// through the stream class, with the requests an application sends (KSPROPERTY records, basic
// support queries for the access and the ranges).
#pragma once
#include <string>
#include <vector>

#include "apps/capture/property_catalog.h"
#include "host/streamclass/stream_class.h"

namespace capture {

struct PropertyAction {
  enum Kind { kList, kGet, kSet } kind = kList;
  const CatalogSet* set = nullptr;
  const CatalogItem* item = nullptr;
  std::string text;        // SET.ITEM or SET.ITEM=VALUE as given
  ULONG words[4] = {};     // the parsed value: one signed value, or the register or motor fields
  ULONG wordCount = 0;
  std::string path;        // the frame-file path
};

// A --get (SET.ITEM) or --set (SET.ITEM=VALUE) argument; false with a message when the name is
// not known or the value does not suit the item.
bool ParsePropertyAction(PropertyAction::Kind kind, const std::string& argument, PropertyAction* action,
                         std::string* error);

class PropertyClient {
 public:
  // `width` and `height` are the picture size the frame-rate query asks about.
  PropertyClient(host::streamclass::Device& device, LONG width, LONG height)
      : device_(device), width_(width), height_(height) {}

  // Whether the actions run while the stream runs (the stream properties answer only then).
  void SetDuringStream(bool duringStream) { duringStream_ = duringStream; }
  // The host folder that is the driver's drive C: (empty: in memory), where a refused frame
  // file is looked at to say why.
  void SetFilesFolder(const std::string& folder) { filesFolder_ = folder; }

  // Checks every get and set against the access the driver gives its item, so that a refused
  // request is found before any request changes the device.
  bool Check(const std::vector<PropertyAction>& actions, std::string* error);
  // Runs the actions in order, appending their answers to *out; stops at the first failure
  // with a message in *error.
  bool Run(const std::vector<PropertyAction>& actions, std::string* out, std::string* error);

  // Every set and item: access, current value (or why there is none) and range where reported.
  std::string List();
  // The item's access flags (KSPROPERTY_TYPE_GET / _SET): the basic support answer less what
  // the item's handler refuses; false when the driver has no such item.
  bool Access(const CatalogSet& set, const CatalogItem& item, ULONG* flags);
  // Reads the item; its value as text in *value.
  NTSTATUS Get(const CatalogSet& set, const CatalogItem& item, std::string* value);
  NTSTATUS Set(const PropertyAction& action);

 private:
  NTSTATUS Send(const CatalogSet& set, const CatalogItem& item, ULONG flags, std::vector<unsigned char>& property,
                std::vector<unsigned char>& data);
  std::string Range(const CatalogSet& set, const CatalogItem& item);

  host::streamclass::Device& device_;
  LONG width_, height_;
  bool duringStream_ = false;
  std::string filesFolder_;
};

// "invalid parameter (0xC000000D)" and the like.
std::string StatusText(NTSTATUS status);

}  // namespace capture
