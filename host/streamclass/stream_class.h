// Test side of the stream-class stand-in: the registered adapter, devices with their zeroed
// device extension and stream object, SRBs built by tests and delivered to the driver, cancel
// and time-out, and the completion checks.
//
// Every SRB a test sends is tracked from delivery to completion. A completion of an SRB that
// is not outstanding (never sent, or completed already), one with the wrong notification kind
// (StreamClassStreamNotification for an SRB sent as a device request or the other way round)
// or with the wrong extension or stream object is a violation (host_kernel.h). An SRB sent
// and never completed is listed by UncompletedRequests(), which the test support checks after
// the last test.
//
// Typical use:
//   DriverEntry(nullptr, nullptr);             // registers through StreamClassRegisterAdapter
//   host::streamclass::Device device;          // one adapter instance, zeroed extension
//   host::streamclass::Srb init(device, SRB_INITIALIZE_DEVICE);
//   device.Send(init);                         // HwReceivePacket at PASSIVE_LEVEL
//   ASSERT_TRUE(init.WaitCompleted());         // kernel wait: the clock may advance
//   EXPECT_EQ(init.CompletedStatus(), STATUS_SUCCESS);
#pragma once
#include <string>
#include <vector>

#include "host/wdk/wdk.h"

namespace host::streamclass {

// The record the driver registered; null before StreamClassRegisterAdapter.
const HW_INITIALIZATION_DATA* Registration();
// The two arguments the driver passed with it.
PVOID RegisteredArgument1();
PVOID RegisteredArgument2();
// What the next StreamClassRegisterAdapter returns (STATUS_SUCCESS by default; once).
void FailNextRegistration(NTSTATUS status);

class Srb;

// One adapter instance (one camera) of the registered driver.
class Device {
 public:
  Device();
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  PVOID Extension() const { return extension_; }
  PHW_STREAM_OBJECT Stream() { return &stream_; }
  PORT_CONFIGURATION_INFORMATION* ConfigInfo() { return &config_; }
  // The device objects SRB_INITIALIZE_DEVICE reports in its configuration information.
  void SetDeviceObjects(struct _DEVICE_OBJECT* physical, struct _DEVICE_OBJECT* classObject = nullptr);

  // Delivers the SRB: to the stream object's ReceiveDataPacket (reads and writes) or
  // ReceiveControlPacket (other stream SRBs) once the driver has set them, else to the
  // registered HwReceivePacket. Runs on the calling thread at `irql`.
  void Send(Srb& srb, KIRQL irql = PASSIVE_LEVEL);
  // Sends each SRB from its own thread at `irql` and returns when every call has returned.
  void SendConcurrently(const std::vector<Srb*>& srbs, KIRQL irql = DISPATCH_LEVEL);
  // The registered HwCancelPacket, called at DISPATCH_LEVEL as the stream class does.
  void Cancel(Srb& srb);
  // One second of the stream class's request timer: every outstanding SRB of this device
  // whose TimeoutCounter is not 0 counts down; at 0 the HwRequestTimeoutHandler is called.
  void TickTimeouts();

  // An application's KS property request (the property IOCTL), handled as the stream class
  // does before a property SRB reaches the driver. The set and the item are looked up in the
  // tables of the descriptor that the driver returned for SRB_GET_STREAM_INFO (the device
  // sets, or the sets of stream 0 for `streamProperty`):
  // - a set or item that is not there, or a direction the item does not support:
  //   STATUS_NOT_FOUND, and the driver is not called;
  // - a property shorter than the item's MinProperty or data shorter than its MinData:
  //   STATUS_BUFFER_TOO_SMALL with *returned = the size needed;
  // - KSPROPERTY_TYPE_BASICSUPPORT: answered from the item's value description (a ULONG of
  //   access flags, or the KSPROPERTY_DESCRIPTION followed by the members when they fit);
  // - otherwise a get or set property SRB is built, sent and waited for; its status, and
  //   *returned = its ActualBytesTransferred.
  NTSTATUS Property(bool streamProperty, void* property, ULONG propertyBytes, void* data, ULONG dataBytes,
                    ULONG* returned);
  // The stream descriptor the driver returned last; null before SRB_GET_STREAM_INFO succeeded.
  const HW_STREAM_DESCRIPTOR* Descriptor() const { return haveDescriptor_ ? &descriptor_ : nullptr; }
  void RememberDescriptor(const HW_STREAM_DESCRIPTOR& descriptor);

 private:
  HW_STREAM_DESCRIPTOR descriptor_{};
  bool haveDescriptor_ = false;
  PVOID extension_ = nullptr;
  HW_STREAM_OBJECT stream_{};
  PORT_CONFIGURATION_INFORMATION config_{};
};

// An SRB built by a test: the request block with its per-request extension and payload.
// Stream codes (0 to 0x10) are stream requests of the device's stream 0; every other code
// is a device request.
class Srb {
 public:
  Srb(Device& device, ULONG command);
  ~Srb();
  Srb(const Srb&) = delete;
  Srb& operator=(const Srb&) = delete;

  HW_STREAM_REQUEST_BLOCK* get() { return &block_; }
  HW_STREAM_REQUEST_BLOCK* operator->() { return &block_; }
  Device& device() { return device_; }
  bool IsStreamRequest() const { return (block_.Flags & SRB_HW_FLAGS_STREAM_REQUEST) != 0; }

  // Zeroed payload storage owned by the SRB (e.g. a stream descriptor or property buffer);
  // also sets NumberOfBytesToTransfer.
  void* Payload(size_t bytes);
  // For reads: `count` stream headers, each followed by a KS_FRAME_INFO, each with a data
  // buffer of `frameExtent` bytes. The buffers hold kReadBufferFill, as an application's
  // buffer holds whatever it held before: a byte the driver did not write shows.
  // `headerSizes` gives header i the Size headerSizes[i] (at least the header and its frame
  // info); the next header starts that many bytes further on, and the bytes past the frame
  // info hold kHeaderTailFill. Without it every header is exactly a header and a frame info.
  static constexpr unsigned char kReadBufferFill = 0xA5;
  static constexpr unsigned char kHeaderTailFill = 0x5C;
  void SetReadBuffers(ULONG count, ULONG frameExtent, const std::vector<ULONG>& headerSizes = {});
  PKSSTREAM_HEADER Header(ULONG i);
  PKS_FRAME_INFO FrameInfo(ULONG i);

  bool Completed() const;
  // Waits (kernel wait, virtual time) for the completion; false on time-out.
  bool WaitCompleted(LONGLONG timeout = 100000000 /* 10 s */);
  NTSTATUS CompletedStatus() const;  // Status at completion
  bool CompletedAsStream() const;
  int Completions() const;

 private:
  friend class Device;
  HW_STREAM_REQUEST_BLOCK block_{};
  Device& device_;
  KEVENT done_;
  std::vector<unsigned char> extension_;
  std::vector<unsigned char> payload_;
  std::vector<unsigned char> headers_;
  std::vector<size_t> headerOffsets_;
  std::vector<std::vector<unsigned char>> buffers_;
};

struct CompletionRecord {
  ULONG command;
  NTSTATUS status;
  bool asStream;
  HW_STREAM_REQUEST_BLOCK* srb;
  LONGLONG time;  // virtual time of the completion
};
// Completions in the order they happened.
std::vector<CompletionRecord> CompletionLog();
void ClearCompletionLog();
// SRBs sent and never completed (also those destroyed meanwhile), as readable lines.
std::vector<std::string> UncompletedRequests();
// Forgets the SRBs outstanding now (a test that leaves one behind on purpose).
void ForgetUncompletedRequests();

// Master clocks a test steers. StreamClassQueryMasterClockSync reports for `clock` a stream
// time that moves with the virtual clock at numerator / denominator of its pace from the last
// change on: 1 / 1 keeps pace, 0 stands still (a paused graph), other rates drift. A clock the
// test never set is the virtual clock itself.
// SetMasterClockOffset: the virtual clock plus `offset`, at pace.
void SetMasterClockOffset(HANDLE clock, LONGLONG offset);
void SetMasterClockRate(HANDLE clock, LONGLONG numerator, LONGLONG denominator);
// Moves the stream time by `delta` at once (negative: backwards, also below zero).
void JumpMasterClock(HANDLE clock, LONGLONG delta);
// Every query of `clock` since its last SetMasterClockOffset, in order.
struct ClockReading {
  LONGLONG virtualTime;  // when the driver asked
  LONGLONG streamTime;   // what it was told
};
std::vector<ClockReading> MasterClockReadings(HANDLE clock);

}  // namespace host::streamclass
