/*
 * Implements the hand-fed video source. Packets and bulk bytes are pushed under the queue's own
 * mutex, and the camera's pipe reads drain them in order.
 */
#include "sim/usb/video_source.h"

#include <algorithm>
#include <cstring>

namespace sim {

void QueuedVideo::QueueIsoPacket(std::vector<uint8_t> bytes, USBD_STATUS status) {
  std::lock_guard<std::mutex> guard(lock_);
  iso_.push_back({std::move(bytes), status});
}

void QueuedVideo::QueueBulk(const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> guard(lock_);
  bulk_.insert(bulk_.end(), bytes.begin(), bytes.end());
}

size_t QueuedVideo::QueuedIsoPackets() const {
  std::lock_guard<std::mutex> guard(lock_);
  return iso_.size();
}

size_t QueuedVideo::QueuedBulkBytes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return bulk_.size();
}

bool QueuedVideo::FillIsochronous(host::usb::PipeRead& read) {
  std::lock_guard<std::mutex> guard(lock_);
  if (iso_.empty()) return false;
  // Each transfer packet takes exactly one queued packet, cut to the smallest of its size, the
  // packet's room and maxPacketSize. 1000 queued bytes with maxPacketSize 512 send 512 and lose
  // the rest. Packets past the queue's end are left untouched.
  for (uint32_t i = 0; i < read.packetCount && !iso_.empty(); ++i) {
    auto& packet = read.packets[i];
    const Packet& next = iso_.front();
    const size_t n = std::min<size_t>({next.bytes.size(), packet.room, read.maxPacketSize});
    if (n) memcpy(packet.data, next.bytes.data(), n);
    packet.length = static_cast<uint32_t>(n);
    packet.status = next.status;
    iso_.pop_front();
  }
  return true;
}

bool QueuedVideo::FillBulk(host::usb::PipeRead& read) {
  std::lock_guard<std::mutex> guard(lock_);
  if (bulk_.empty()) return false;
  // The bulk bytes form one stream split across reads: with 3000 queued and capacity 1024, 1024 go
  // now and 1976 remain.
  const size_t n = std::min<size_t>(bulk_.size(), read.capacity);
  std::copy(bulk_.begin(), bulk_.begin() + n, read.buffer);
  bulk_.erase(bulk_.begin(), bulk_.begin() + n);
  read.length = static_cast<uint32_t>(n);
  return true;
}

}  // namespace sim
