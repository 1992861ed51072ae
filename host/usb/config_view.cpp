/*
 * Walks a configuration descriptor block held as raw bytes, where each descriptor starts with its
 * length byte and then its type byte. FindInterface begins after the configuration header and
 * stops at the first matching interface descriptor. EndpointsOf begins just past a given interface
 * descriptor and collects endpoint descriptors until the next interface descriptor. Both walks
 * stop early at a descriptor whose length is below 2 or runs past the end of the block.
 */
#include "host/usb/config_view.h"

#include "host/wdk/usb.h"

namespace host::usb {
namespace {

// Calls f(offset) for every whole descriptor after the configuration header; stops when f
// returns false or a descriptor is malformed.
template <typename F>
void ForEachDescriptor(const std::vector<uint8_t>& config, size_t from, F f) {
  size_t at = from;
  // The length and type bytes must both lie inside the block before either is read.
  while (at + 2 <= config.size()) {
    const uint8_t length = config[at];
    // A length below 2 would never move `at` forward, and a length that runs past the end would
    // let the callback read outside the vector.
    if (length < 2 || at + length > config.size()) return;
    if (!f(at)) return;
    at += length;
  }
}

}  // namespace

const uint8_t* FindInterface(const std::vector<uint8_t>& config, uint8_t number, uint8_t alternate) {
  const uint8_t* found = nullptr;
  if (config.size() < sizeof(USB_CONFIGURATION_DESCRIPTOR)) return nullptr;
  // config[0] is the header's own length byte, so for a header of length 9 the walk starts at
  // offset 9.
  ForEachDescriptor(config, config[0], [&](size_t at) {
    // The descriptor must hold a whole interface descriptor before its interface number at +2 and
    // its alternate setting at +3 are read.
    if (config[at + 1] == USB_INTERFACE_DESCRIPTOR_TYPE && config[at] >= sizeof(USB_INTERFACE_DESCRIPTOR) &&
        config[at + 2] == number && config[at + 3] == alternate) {
      found = &config[at];
      return false;
    }
    return true;
  });
  return found;
}

std::vector<const uint8_t*> EndpointsOf(const std::vector<uint8_t>& config, const uint8_t* interfaceDescriptor) {
  std::vector<const uint8_t*> endpoints;
  // The walk starts right after the interface descriptor; the pointer must point into `config`,
  // since its offset is taken from config.data().
  const size_t start = static_cast<size_t>(interfaceDescriptor - config.data()) + interfaceDescriptor[0];
  ForEachDescriptor(config, start, [&](size_t at) {
    // Reaching the next interface descriptor ends the list, so only the endpoints that belong to
    // this interface are returned.
    if (config[at + 1] == USB_INTERFACE_DESCRIPTOR_TYPE) return false;
    if (config[at + 1] == USB_ENDPOINT_DESCRIPTOR_TYPE && config[at] >= sizeof(USB_ENDPOINT_DESCRIPTOR)) {
      endpoints.push_back(&config[at]);
    }
    return true;
  });
  return endpoints;
}

}  // namespace host::usb
