// The simulated camera's USB descriptors: one configuration with interface 0 in nine
// alternate settings, each with an isochronous, a bulk and an interrupt IN endpoint; the
// settings from kFourEndpointSettings on also carry a fourth endpoint (a status interrupt IN
// endpoint the driver does not use), so settings differ in their endpoint counts.
#pragma once
#include <stdint.h>

#include <vector>

namespace sim {

constexpr uint8_t kIsoEndpoint = 0x81;
constexpr uint8_t kBulkEndpoint = 0x82;
constexpr uint8_t kInterruptEndpoint = 0x83;
constexpr int kAlternateSettings = 9;
// Isochronous bytes per 1 ms frame by alternate setting; setting 0 reserves no bandwidth
// (the camera then streams over the bulk pipe).
constexpr uint16_t kIsoPacketSizes[kAlternateSettings] = {0, 128, 256, 384, 512, 680, 800, 900, 1023};
constexpr uint16_t kBulkPacketSize = 64;
constexpr uint16_t kInterruptPacketSize = 1;
constexpr uint8_t kStatusEndpoint = 0x84;
constexpr uint16_t kStatusPacketSize = 8;
constexpr int kFourEndpointSettings = 5;

std::vector<uint8_t> CameraDeviceDescriptor(uint16_t vendorId, uint16_t productId);
// 9 + 9 x (9 + 3 x 7) + 4 x 7 = 307 bytes.
std::vector<uint8_t> CameraConfigurationDescriptor();

}  // namespace sim
