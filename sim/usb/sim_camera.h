// The simulated camera as the USB stack sees it: descriptors, configuration and interface
// selection, the bridge's vendor register protocol (bRequest 0x00 reads, 0x08 writes, wValue
// the first register), the video pipes fed by a VideoSource, the interrupt pipe's reports,
// and fault injection.
#pragma once
#include <stdint.h>

#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "host/usb/usb_device.h"
#include "sim/bridge/bridge_registers.h"
#include "sim/usb/descriptors.h"
#include "sim/usb/video_source.h"

namespace sim {

constexpr uint8_t kVendorRead = 0x00;
constexpr uint8_t kVendorWrite = 0x08;

class SimCamera : public host::usb::UsbDeviceModel {
 public:
  SimCamera();

  void SetIds(uint16_t vendorId, uint16_t productId);
  BridgeRegisterFile& Bridge() { return bridge_; }

  // Video: the built-in queue unless a source is set (not owned; null restores the queue).
  void SetVideoSource(VideoSource* source);
  QueuedVideo& Queue() { return queue_; }
  void QueueIsoPacket(std::vector<uint8_t> bytes, USBD_STATUS status = USBD_STATUS_SUCCESS);
  void QueueBulkData(const std::vector<uint8_t>& bytes);
  // The interrupt pipe (snapshot button): each report answers one read.
  void QueueInterruptReport(const std::vector<uint8_t>& report);
  // The snapshot button. Its level is bit 4 of register 0x01 (a read-only status bit); a press
  // also sends an interrupt report whose first byte is 1, unless reports are turned off (a
  // camera seen only through the register poll). A release changes the level only.
  void PressButton();
  void ReleaseButton();
  void SetButtonReports(bool on);
  // Tell the stack that the source has data now, or will have at kernel time `time`.
  void DataReady();
  void WakeAt(LONGLONG time);

  uint8_t Configuration() const;
  uint8_t AlternateSetting() const;
  uint16_t IsoPacketSize() const { return kIsoPacketSizes[AlternateSetting()]; }
  // Every control request seen, in order.
  std::vector<host::usb::SetupPacket> ControlLog() const;

  // ---- Faults ----
  // The next `count` reads on the endpoint fail with `status`; USBD_STATUS_STALL_PID also
  // halts the pipe until the driver resets it.
  void FailReads(uint8_t endpoint, int count, USBD_STATUS status);
  // The next `count` control requests (-1: all from now) are never answered.
  void IgnoreControlRequests(int count);
  // The next `count` vendor requests stall.
  void StallVendorRequests(int count);
  // Replies to GET_DESCRIPTOR of `type` carry at most `maxBytes` bytes.
  void LimitDescriptorReply(uint8_t type, uint32_t maxBytes);
  // Configuration descriptor replies report this wTotalLength instead of the true one.
  void ReportTotalLength(uint16_t totalLength);
  // SET_INTERFACE to this alternate setting stalls.
  void RefuseAlternateSetting(uint8_t alternateSetting);
  // The camera is pulled out: everything pending and later fails.
  void Unplug();

  // UsbDeviceModel
  void Attach(host::usb::UsbPort* port) override;
  host::usb::ControlAnswer Control(const host::usb::SetupPacket& setup, uint8_t* data) override;
  bool Read(host::usb::PipeRead& read) override;

 private:
  host::usb::ControlAnswer Standard(const host::usb::SetupPacket& setup, uint8_t* data);
  host::usb::ControlAnswer Vendor(const host::usb::SetupPacket& setup, uint8_t* data);

  BridgeRegisterFile bridge_;
  QueuedVideo queue_;

  mutable std::mutex lock_;
  host::usb::UsbPort* port_ = nullptr;
  VideoSource* source_ = nullptr;
  std::vector<uint8_t> device_;
  std::vector<uint8_t> configuration_;
  uint8_t configurationValue_ = 0;
  uint8_t alternateSetting_ = 0;
  std::deque<std::vector<uint8_t>> interruptReports_;
  bool buttonReports_ = true;
  std::vector<host::usb::SetupPacket> controlLog_;
  struct ReadFault {
    int count;
    USBD_STATUS status;
  };
  std::map<uint8_t, ReadFault> readFaults_;
  int ignoreControl_ = 0;
  int stallVendor_ = 0;
  std::map<uint8_t, uint32_t> replyLimit_;
  int reportedTotalLength_ = -1;
  int refusedAlternate_ = -1;
};

}  // namespace sim
