// Bounded walks over a configuration descriptor block, for the USB stack stand-in.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace host::usb {

// The interface descriptor (number, alternate setting) inside the block, or null.
const uint8_t* FindInterface(const std::vector<uint8_t>& config, uint8_t number, uint8_t alternate);
// The endpoint descriptors that follow an interface descriptor, up to the next interface.
std::vector<const uint8_t*> EndpointsOf(const std::vector<uint8_t>& config, const uint8_t* interfaceDescriptor);

}  // namespace host::usb
