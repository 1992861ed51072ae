/*
 * Implements the camera model the USB stack drives. Control sends each setup packet to the
 * standard handler (descriptors, configuration, interface) or to the vendor handler, which reads
 * and writes the bridge register file. Read answers pipe reads from the interrupt report queue or
 * from the current video source. One mutex guards configuration state, fault counters, the log and
 * the report queue. The port, the bridge and the video source are always called with that mutex
 * released. Setters that add readable data or faults then wake the port through DataReady.
 */
#include "sim/usb/sim_camera.h"

#include <algorithm>
#include <cstring>

namespace sim {

using host::usb::ControlAnswer;
using host::usb::PipeRead;
using host::usb::SetupPacket;

// Both descriptors are built once here. SetIds rebuilds only the device descriptor, so new ids
// show only in later GET_DESCRIPTOR replies.
SimCamera::SimCamera()
    : device_(CameraDeviceDescriptor(0x5E3A, 0x3D70)), configuration_(CameraConfigurationDescriptor()) {}

void SimCamera::SetIds(uint16_t vendorId, uint16_t productId) {
  std::lock_guard<std::mutex> guard(lock_);
  device_ = CameraDeviceDescriptor(vendorId, productId);
}

void SimCamera::Attach(host::usb::UsbPort* port) {
  std::lock_guard<std::mutex> guard(lock_);
  port_ = port;
}

void SimCamera::DataReady() {
  // The port is copied under the lock and called without it, so a port that calls back into Read
  // or Control from here can still take the lock.
  host::usb::UsbPort* port;
  {
    std::lock_guard<std::mutex> guard(lock_);
    port = port_;
  }
  if (port != nullptr) port->DataReady();
}

void SimCamera::WakeAt(LONGLONG time) {
  host::usb::UsbPort* port;
  {
    std::lock_guard<std::mutex> guard(lock_);
    port = port_;
  }
  if (port != nullptr) port->WakeAt(time);
}

void SimCamera::SetVideoSource(VideoSource* source) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    source_ = source;
  }
  // Waking the port after the switch lets a read already pending be asked again of the new source,
  // or of the queue when the source is null.
  DataReady();
}

void SimCamera::QueueIsoPacket(std::vector<uint8_t> bytes, USBD_STATUS status) {
  queue_.QueueIsoPacket(std::move(bytes), status);
  DataReady();
}

void SimCamera::QueueBulkData(const std::vector<uint8_t>& bytes) {
  queue_.QueueBulk(bytes);
  DataReady();
}

void SimCamera::QueueInterruptReport(const std::vector<uint8_t>& report) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    interruptReports_.push_back(report);
  }
  DataReady();
}

namespace {
constexpr uint8_t kButtonBit = 0x10;
constexpr uint8_t kButtonPressReport = 1;
}  // namespace

void SimCamera::PressButton() {
  // The level is set before the report is queued, so a driver woken by the report and then reading
  // the register already sees the button down.
  bridge_.SetHardware(bridge_reg::kControl, kButtonBit);
  bool report;
  {
    std::lock_guard<std::mutex> guard(lock_);
    report = buttonReports_;
  }
  if (report) QueueInterruptReport({kButtonPressReport});
}

void SimCamera::ReleaseButton() { bridge_.SetHardware(bridge_reg::kControl, 0); }

void SimCamera::SetButtonReports(bool on) {
  std::lock_guard<std::mutex> guard(lock_);
  buttonReports_ = on;
}

uint8_t SimCamera::Configuration() const {
  std::lock_guard<std::mutex> guard(lock_);
  return configurationValue_;
}

uint8_t SimCamera::AlternateSetting() const {
  std::lock_guard<std::mutex> guard(lock_);
  return alternateSetting_;
}

std::vector<SetupPacket> SimCamera::ControlLog() const {
  std::lock_guard<std::mutex> guard(lock_);
  return controlLog_;
}

// ---- Faults ----

void SimCamera::FailReads(uint8_t endpoint, int count, USBD_STATUS status) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // A new call replaces any fault still pending on that endpoint rather than adding to its
    // count.
    readFaults_[endpoint] = {count, status};
  }
  DataReady();
}

void SimCamera::IgnoreControlRequests(int count) {
  std::lock_guard<std::mutex> guard(lock_);
  // Control only counts down positive values, so -1 ignores every later request.
  ignoreControl_ = count;
}

void SimCamera::StallVendorRequests(int count) {
  std::lock_guard<std::mutex> guard(lock_);
  stallVendor_ = count;
}

void SimCamera::LimitDescriptorReply(uint8_t type, uint32_t maxBytes) {
  std::lock_guard<std::mutex> guard(lock_);
  replyLimit_[type] = maxBytes;
}

void SimCamera::ReportTotalLength(uint16_t totalLength) {
  std::lock_guard<std::mutex> guard(lock_);
  // Stored as an int so the default -1 can mean the true length; every uint16_t value is a real
  // override.
  reportedTotalLength_ = totalLength;
}

void SimCamera::RefuseAlternateSetting(uint8_t alternateSetting) {
  std::lock_guard<std::mutex> guard(lock_);
  // The default -1 matches no wValue, so nothing is refused until this is called.
  refusedAlternate_ = alternateSetting;
}

void SimCamera::Unplug() {
  host::usb::UsbPort* port;
  {
    std::lock_guard<std::mutex> guard(lock_);
    port = port_;
  }
  if (port != nullptr) port->Unplug();
}

// ---- Control transfers ----

ControlAnswer SimCamera::Control(const SetupPacket& setup, uint8_t* data) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Ignored requests are logged too, so the log shows what the driver sent, not what was
    // answered.
    controlLog_.push_back(setup);
    if (ignoreControl_ != 0) {
      if (ignoreControl_ > 0) ignoreControl_--;
      return ControlAnswer::NoAnswer();
    }
  }
  // Type() is the request-type field of bmRequestType: 0 standard, 2 vendor; class and reserved
  // requests stall.
  switch (setup.Type()) {
    case 0: return Standard(setup, data);
    case 2: return Vendor(setup, data);
    default: return ControlAnswer::Stall();
  }
}

ControlAnswer SimCamera::Standard(const SetupPacket& setup, uint8_t* data) {
  std::lock_guard<std::mutex> guard(lock_);
  switch (setup.bRequest) {
    case host::usb::kRequestGetDescriptor: {
      if (!setup.DirectionIn()) return ControlAnswer::Stall();
      // The high byte of wValue is the descriptor type and the low byte is the index; 0x0200 asks
      // for configuration descriptor 0.
      const uint8_t type = static_cast<uint8_t>(setup.wValue >> 8);
      const uint8_t index = static_cast<uint8_t>(setup.wValue);
      std::vector<uint8_t> reply;
      if (type == 0x01 && index == 0) {
        reply = device_;
      } else if (type == 0x02 && index == 0) {
        reply = configuration_;
        // Bytes 2 and 3 hold wTotalLength, little-endian. Only the reported value changes; the
        // reply still carries the whole descriptor.
        if (reportedTotalLength_ >= 0) {
          reply[2] = static_cast<uint8_t>(reportedTotalLength_);
          reply[3] = static_cast<uint8_t>(reportedTotalLength_ >> 8);
        }
      } else {
        return ControlAnswer::Stall();
      }
      // The reply is cut to the smallest of its size, wLength and any per-type limit. For example,
      // wLength 9 with a limit of 4 sends 4 bytes, and Done reports 4.
      size_t n = std::min<size_t>(reply.size(), setup.wLength);
      auto limit = replyLimit_.find(type);
      if (limit != replyLimit_.end()) n = std::min<size_t>(n, limit->second);
      if (n) memcpy(data, reply.data(), n);
      return ControlAnswer::Done(static_cast<uint32_t>(n));
    }
    case host::usb::kRequestSetConfiguration:
      // Only configurations 0 (unconfigured) and 1 exist; either one resets the alternate setting
      // to 0.
      if (setup.wValue > 1) return ControlAnswer::Stall();
      configurationValue_ = static_cast<uint8_t>(setup.wValue);
      alternateSetting_ = 0;
      return ControlAnswer::Done(0);
    case host::usb::kRequestSetInterface:
      // Only interface 0 exists, and only while configured. kAlternateSettings bounds wValue,
      // which IsoPacketSize later uses as an index into kIsoPacketSizes.
      if (configurationValue_ == 0 || setup.wIndex != 0 || setup.wValue >= kAlternateSettings ||
          setup.wValue == refusedAlternate_) {
        return ControlAnswer::Stall();
      }
      alternateSetting_ = static_cast<uint8_t>(setup.wValue);
      return ControlAnswer::Done(0);
    default:
      return ControlAnswer::Stall();
  }
}

ControlAnswer SimCamera::Vendor(const SetupPacket& setup, uint8_t* data) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (stallVendor_ > 0) {
      stallVendor_--;
      return ControlAnswer::Stall();
    }
  }
  // The bridge is reached with the camera's own lock released: its hooks may call back.
  bool ok = false;
  // A direction that does not match bRequest leaves ok false, so the request stalls.
  if (setup.bRequest == kVendorRead && setup.DirectionIn()) {
    ok = bridge_.Read(setup.wValue, data, setup.wLength);
  } else if (setup.bRequest == kVendorWrite && !setup.DirectionIn()) {
    ok = bridge_.Write(setup.wValue, data, setup.wLength);
  }
  return ok ? ControlAnswer::Done(setup.wLength) : ControlAnswer::Stall();
}

// ---- Pipes ----

bool SimCamera::Read(PipeRead& read) {
  VideoSource* source;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto fault = readFaults_.find(read.endpoint);
    // A fault wins over data: the read completes with the fault status and no bytes, and the count
    // drops toward zero.
    if (fault != readFaults_.end() && fault->second.count > 0) {
      fault->second.count--;
      read.status = fault->second.status;
      return true;
    }
    if (read.endpoint == kInterruptEndpoint) {
      // Returning false leaves the read pending until QueueInterruptReport calls DataReady.
      if (interruptReports_.empty()) return false;
      const std::vector<uint8_t>& report = interruptReports_.front();
      // Bytes of a report beyond read.capacity are dropped with it.
      const size_t n = std::min<size_t>(report.size(), read.capacity);
      if (n) memcpy(read.buffer, report.data(), n);
      read.length = static_cast<uint32_t>(n);
      interruptReports_.pop_front();
      return true;
    }
    // The source is chosen under the lock but filled without it, because a source may call
    // DataReady or WakeAt, which take lock_.
    source = source_ != nullptr ? source_ : &queue_;
  }
  if (read.endpoint == kIsoEndpoint) return source->FillIsochronous(read);
  if (read.endpoint == kBulkEndpoint) return source->FillBulk(read);
  return false;
}

}  // namespace sim
