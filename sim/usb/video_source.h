// Where the simulated camera's video comes from. The camera asks its source whenever the
// driver has a read pending on the isochronous or the bulk pipe; a source that has nothing
// yet returns false and calls SimCamera::DataReady (or SimCamera::WakeAt) when it has.
#pragma once
#include <stdint.h>

#include <deque>
#include <mutex>
#include <vector>

#include "host/usb/usb_device.h"

namespace sim {

class VideoSource {
 public:
  virtual ~VideoSource() = default;
  // One isochronous transfer: set each packet's length (at most min(room, read.maxPacketSize),
  // the selected alternate setting's packet size) and status. Packets left at length 0 are
  // sent empty.
  virtual bool FillIsochronous(host::usb::PipeRead& read) = 0;
  // One bulk read: write up to read.capacity bytes and set read.length.
  virtual bool FillBulk(host::usb::PipeRead& read) = 0;
};

// A source fed by hand: isochronous packets one by one and a bulk byte stream.
class QueuedVideo : public VideoSource {
 public:
  void QueueIsoPacket(std::vector<uint8_t> bytes, USBD_STATUS status = USBD_STATUS_SUCCESS);
  void QueueBulk(const std::vector<uint8_t>& bytes);
  size_t QueuedIsoPackets() const;
  size_t QueuedBulkBytes() const;

  // Fills packets in order until the queue runs out; false when it is empty.
  bool FillIsochronous(host::usb::PipeRead& read) override;
  bool FillBulk(host::usb::PipeRead& read) override;

 private:
  struct Packet {
    std::vector<uint8_t> bytes;
    USBD_STATUS status;
  };
  mutable std::mutex lock_;
  std::deque<Packet> iso_;
  std::deque<uint8_t> bulk_;
};

}  // namespace sim
