// The far side of the USB stack stand-in: the interface a simulated device implements.
// The stack calls it from its own thread, never while holding a lock of its own, so a device
// may call back into its UsbPort at any time.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "host/wdk/usb.h"

namespace host::usb {

// The eight bytes of a control transfer's setup stage.
struct SetupPacket {
  uint8_t bmRequestType;
  uint8_t bRequest;
  uint16_t wValue;
  uint16_t wIndex;
  uint16_t wLength;

  bool DirectionIn() const { return (bmRequestType & 0x80) != 0; }
  uint8_t Type() const { return (bmRequestType >> 5) & 3; }  // 0 standard, 1 class, 2 vendor
  uint8_t Recipient() const { return bmRequestType & 0x1F; }  // 0 device, 1 interface, 2 endpoint
};

// Standard requests the stack sends for select-configuration and select-interface.
constexpr uint8_t kRequestGetDescriptor = 6;
constexpr uint8_t kRequestSetConfiguration = 9;
constexpr uint8_t kRequestSetInterface = 11;

// How a device answers a control transfer.
struct ControlAnswer {
  enum Kind {
    kDone,      // data stage moved `length` bytes (IN: at most wLength, written to the buffer)
    kStall,     // the device stalled the request
    kError,     // the transfer failed with `status` (e.g. no response)
    kNoAnswer,  // the device never answers: the request stays pending until it is cancelled
  };
  Kind kind = kDone;
  uint32_t length = 0;
  USBD_STATUS status = USBD_STATUS_SUCCESS;

  static ControlAnswer Done(uint32_t length) { return {kDone, length, USBD_STATUS_SUCCESS}; }
  static ControlAnswer Stall() { return {kStall, 0, USBD_STATUS_STALL_PID}; }
  static ControlAnswer Error(USBD_STATUS status) { return {kError, 0, status}; }
  static ControlAnswer NoAnswer() { return {kNoAnswer, 0, USBD_STATUS_SUCCESS}; }
};

// One IN transfer on a bulk, interrupt or isochronous pipe, as the device sees it.
struct PipeRead {
  uint8_t endpoint = 0;
  USBD_PIPE_TYPE type = UsbdPipeTypeBulk;
  uint16_t maxPacketSize = 0;  // of the endpoint in the selected alternate setting

  // Bulk and interrupt: the device writes up to `capacity` bytes and sets `length`.
  uint8_t* buffer = nullptr;
  uint32_t capacity = 0;
  uint32_t length = 0;

  // Isochronous: one entry per packet; the device sets each packet's length (at most
  // min(room, maxPacketSize)) and status.
  struct Packet {
    uint8_t* data;
    uint32_t room;
    uint32_t length;
    USBD_STATUS status;
  };
  Packet* packets = nullptr;
  uint32_t packetCount = 0;

  // Set to fail the whole transfer; USBD_STATUS_STALL_PID also halts the pipe until it is reset.
  USBD_STATUS status = USBD_STATUS_SUCCESS;
};

// What the stack offers the device.
class UsbPort {
 public:
  virtual ~UsbPort() = default;
  // The device has new data: pending reads are offered to it again.
  virtual void DataReady() = 0;
  // Offer pending reads again once the kernel clock reaches `time` (100 ns units since boot);
  // lets a device pace its data on the test-controlled clock.
  virtual void WakeAt(LONGLONG time) = 0;
  // The device is gone: every pending and later request fails with USBD_STATUS_DEVICE_GONE.
  virtual void Unplug() = 0;
};

class UsbDeviceModel {
 public:
  virtual ~UsbDeviceModel() = default;
  // Called once when the device is attached to the stack.
  virtual void Attach(UsbPort* port) {}
  // A control transfer on the default pipe. `data` holds wLength bytes: the data stage of an
  // OUT request, or room for the answer of an IN request.
  virtual ControlAnswer Control(const SetupPacket& setup, uint8_t* data) = 0;
  // An IN transfer is pending: fill it and return true, or return false when there is nothing
  // to send yet (the stack keeps it, in order, and asks again after DataReady).
  virtual bool Read(PipeRead& read) = 0;
  // The stack aborted the pipe's transfers or reset the pipe (clearing a halt).
  virtual void PipeAborted(uint8_t endpoint) {}
  virtual void PipeReset(uint8_t endpoint) {}
};

}  // namespace host::usb
