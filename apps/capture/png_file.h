// Writes 8-bit RGB pictures as PNG files.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace capture {

// rgb: R, G, B per pixel, rows top first. False with a message when the file cannot be written.
bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb, std::string* error);

}  // namespace capture
