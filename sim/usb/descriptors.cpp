/*
 * Builds the byte images of the device and configuration descriptors from the constants in
 * descriptors.h. Each 16-bit field is appended low byte first, and the configuration's total
 * length is patched in once every setting is written.
 */
#include "sim/usb/descriptors.h"

namespace sim {
namespace {

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void Endpoint(std::vector<uint8_t>& out, uint8_t address, uint8_t attributes, uint16_t packetSize,
              uint8_t interval) {
  // The seven bytes are length, type 5, address, attributes, a 16-bit packet size and the
  // interval.
  out.insert(out.end(), {7, 0x05, address, attributes});
  Put16(out, packetSize);
  out.push_back(interval);
}

}  // namespace

std::vector<uint8_t> CameraDeviceDescriptor(uint16_t vendorId, uint16_t productId) {
  std::vector<uint8_t> d = {18, 0x01};
  Put16(d, 0x0110);              // USB 1.1
  d.insert(d.end(), {0xFF, 0xFF, 0xFF, 8});  // vendor class, EP0 max packet 8
  Put16(d, vendorId);
  Put16(d, productId);
  Put16(d, 0x0101);              // device release
  d.insert(d.end(), {0, 0, 0, 1});  // no strings, one configuration
  return d;
}

std::vector<uint8_t> CameraConfigurationDescriptor() {
  // Bytes 2 and 3 hold the total length, filled in after the loop; max power 250 is in 2 mA units.
  std::vector<uint8_t> c = {9, 0x02, 0, 0, 1, 1, 0, 0x80, 250};  // 1 interface, bus powered, 500 mA
  for (int alt = 0; alt < kAlternateSettings; ++alt) {
    // Settings 5 to 8 carry the status endpoint, which makes four settings with 4 endpoints.
    const bool status = alt >= kFourEndpointSettings;
    c.insert(c.end(), {9, 0x04, 0, static_cast<uint8_t>(alt), static_cast<uint8_t>(status ? 4 : 3), 0xFF, 0xFF, 0xFF, 0});
    Endpoint(c, kIsoEndpoint, 0x05, kIsoPacketSizes[alt], 1);  // isochronous, asynchronous
    Endpoint(c, kBulkEndpoint, 0x02, kBulkPacketSize, 0);
    Endpoint(c, kInterruptEndpoint, 0x03, kInterruptPacketSize, 10);
    if (status) Endpoint(c, kStatusEndpoint, 0x03, kStatusPacketSize, 10);
  }
  // For example, 307 bytes are stored as 0x33 followed by 0x01.
  c[2] = static_cast<uint8_t>(c.size());
  c[3] = static_cast<uint8_t>(c.size() >> 8);
  return c;
}

}  // namespace sim
