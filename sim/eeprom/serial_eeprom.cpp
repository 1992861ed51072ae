/*
 * Models the serial EEPROM as 256-byte pages, one per device address from kFirstAddress, with one
 * address counter shared by writes and reads. Image builds the byte layout that carries a defect
 * list.
 */
#include "sim/eeprom/serial_eeprom.h"

#include <algorithm>

namespace sim {

std::vector<uint8_t> SerialEepromModel::Image(const std::vector<std::pair<uint16_t, uint16_t>>& defects) {
  // The cap keeps count << 1 within byte 9: 127 entries give 254. The default three defects give a
  // 24-byte image with byte 9 set to 6.
  const size_t count = std::min<size_t>(defects.size(), 127);
  std::vector<uint8_t> image(12 + 4 * count, 0);
  image[0] = 0x01, image[1] = 0x12, image[2] = 0x23, image[3] = 0x34;
  image[9] = static_cast<uint8_t>(count << 1);
  for (size_t i = 0; i < count; ++i) {
    // Each entry takes four bytes, column then row, low byte first, so column 320 is stored as
    // 0x40, 0x01.
    image[12 + 4 * i] = static_cast<uint8_t>(defects[i].first);
    image[13 + 4 * i] = static_cast<uint8_t>(defects[i].first >> 8);
    image[14 + 4 * i] = static_cast<uint8_t>(defects[i].second);
    image[15 + 4 * i] = static_cast<uint8_t>(defects[i].second >> 8);
  }
  return image;
}

SerialEepromModel::SerialEepromModel() : SerialEepromModel(Image({{101, 57}, {320, 240}, {517, 401}})) {}

SerialEepromModel::SerialEepromModel(const std::vector<uint8_t>& image) { Load(image); }

void SerialEepromModel::Load(const std::vector<uint8_t>& image) {
  // Bytes past the image read 0xFF, and an image longer than kBytes is cut off.
  bytes_.assign(kBytes, 0xFF);
  std::copy(image.begin(), image.begin() + std::min(image.size(), kBytes), bytes_.begin());
}

bool SerialEepromModel::Answers(uint8_t address) const {
  return present_ && address >= kFirstAddress && address < kFirstAddress + kPages;
}

bool SerialEepromModel::Write(uint8_t address, const uint8_t* bytes, size_t count) {
  // A write with no address byte is not acknowledged, and one with only the address byte just sets
  // the counter.
  if (!Answers(address) || count == 0) return false;
  const size_t page = static_cast<size_t>(address - kFirstAddress) * 256;
  size_t offset = bytes[0];
  for (size_t i = 1; i < count; ++i) {
    bytes_[page + offset] = bytes[i];
    // The offset wraps within the page: a write of {0xFE, a, b, c} puts c at offset 0 of the same
    // page and leaves the counter at offset 1.
    offset = (offset + 1) & 0xFF;
  }
  counter_ = page + offset;
  return true;
}

bool SerialEepromModel::Read(uint8_t address, uint8_t* bytes, size_t count) {
  if (!Answers(address)) return false;
  // The counter's page came with the last address write; the device address of a read selects
  // the page as well.
  const size_t page = static_cast<size_t>(address - kFirstAddress) * 256;
  // Only the counter's offset is used; the page comes from the read's own device address.
  size_t offset = counter_ & 0xFF;
  for (size_t i = 0; i < count; ++i) {
    bytes[i] = bytes_[page + offset];
    offset = (offset + 1) & 0xFF;
  }
  counter_ = page + offset;
  return true;
}

}  // namespace sim
