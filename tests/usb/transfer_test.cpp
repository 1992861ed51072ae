// Asynchronous transfers: isochronous URBs, bulk and interrupt completions, abort, reset,
// stalls and unplug.
#include <atomic>
#include <memory>

#include "tests/usb/usb_fixture.h"

namespace orbcam::test {
namespace {

// One row of the table: the pipe's packet size and transfer size, and the packet count that
// IsoPacketCount must return for them.
struct PacketCountCase {
  USHORT packetSize;
  ULONG transferSize;
  ULONG packets;
};

class IsoPacketCount : public testing::TestWithParam<PacketCountCase> {};

// Only the two sizes are set on an otherwise zeroed pipe, so the count depends on nothing else.
// With a 4096-byte transfer, four 1023-byte packets (4092 bytes) fit and a fifth would not, so
// that row expects 4.
TEST_P(IsoPacketCount, IsAtMost24AndFitsTheBuffer) {
  USBD_PIPE_INFORMATION pipe{};
  pipe.MaximumPacketSize = GetParam().packetSize;
  pipe.MaximumTransferSize = GetParam().transferSize;
  EXPECT_EQ(UsbTransport::IsoPacketCount(pipe), GetParam().packets);
}

INSTANTIATE_TEST_SUITE_P(Usb, IsoPacketCount,
                         // The video transfer's buffer holds 24640 bytes: 24 packets of 1024 bytes
                         // fit, and 8 of 3072.
                         testing::Values(PacketCountCase{1023, 0x6000, 24}, PacketCountCase{128, 0x6000, 24},
                                         PacketCountCase{900, 0x6000, 24}, PacketCountCase{1023, 4096, 4},
                                         PacketCountCase{1024, 0x6000, 24},
                                         PacketCountCase{0, 0x6000, 0},  // no bandwidth: no transfer
                                         PacketCountCase{3072, 0x6000, 8}),
                         [](const testing::TestParamInfo<PacketCountCase>& info) {
                           // The name is built from both sizes, e.g. Packet1023Transfer24576. No
                           // two rows share a pair, so every instance name is unique.
                           return "Packet" + std::to_string(info.param.packetSize) + "Transfer" +
                                  std::to_string(info.param.transferSize);
                         });

// Each test starts with an empty completion log and a configured device.
class Transfers : public UsbFixture {
 protected:
  void SetUp() override {
    // The completion log is reached through static calls, so it is shared across tests and must be
    // emptied first. Otherwise an earlier test's completions would be counted here.
    Transfer::ClearLog();
    Configure();
  }
  // The index tags the transfer, so the tests can check the order in which its completions were
  // logged.
  std::unique_ptr<Transfer> NewTransfer(ULONG size, int index = 0) {
    return std::make_unique<Transfer>(bus.DeviceObject(), size, index);
  }
  // Submits an IN read of length bytes into t.buffer. Transfer::Completed logs the outcome, with t
  // as its context.
  NTSTATUS Read(Transfer& t, const USBD_PIPE_INFORMATION& pipe, ULONG length) {
    return usb.SubmitBulkOrInterrupt(t.irp, t.urb, &pipe, true, t.buffer, nullptr, length, Transfer::Completed, &t);
  }
  // An isochronous read pending on pipe 0 in the alternate setting.
  std::unique_ptr<Transfer> PendingIsoRead(UCHAR alternateSetting) {
    // Selecting the setting first gives pipe 0 the packet size from which the isochronous URB is
    // sized.
    EXPECT_EQ(usb.SelectAlternateSetting(alternateSetting, 0), STATUS_SUCCESS);
    const USBD_PIPE_INFORMATION pipe = Pipe(0);
    // A buffer of kMaxIsoTransferBytes, so that any packet count the transport chooses fits in it.
    auto t = NewTransfer(UsbTransport::kMaxIsoTransferBytes);
    EXPECT_EQ(usb.SubmitIsochronous(t->irp, t->urb, &pipe, true, t->buffer, nullptr, Transfer::Completed, t.get()),
              STATUS_PENDING);
    return t;
  }
};

TEST_F(Transfers, IsochronousUrbCarries24PacketsOfTheSettingsSize) {
  // Queued first, so the one transfer carries all 24.
  for (int i = 0; i < 24; ++i) {
    // Packet 7 is reported with a CRC error. The checks below expect it to arrive with length 0
    // and to be the URB's only error.
    const USBD_STATUS status = i == 7 ? USBD_STATUS_CRC : USBD_STATUS_SUCCESS;
    // Packet i holds i x 40 bytes, each equal to i. For example, packet 5 has 200 bytes of value
    // 5, which is read back after completion.
    camera.Queue().QueueIsoPacket(std::vector<uint8_t>(i * 40, static_cast<uint8_t>(i)), status);
  }
  auto t = PendingIsoRead(8);
  const auto& iso = t->urb->UrbIsochronousTransfer;
  EXPECT_EQ(iso.Hdr.Length, 440);
  EXPECT_EQ(iso.NumberOfPackets, 24u);
  // Packets lie back to back at the setting's packet size, so packet 23 starts at 23 x 1023.
  EXPECT_EQ(iso.IsoPacket[23].Offset, 23u * 1023);
  EXPECT_EQ(iso.TransferFlags, ULONG(USBD_START_ISO_TRANSFER_ASAP | USBD_SHORT_TRANSFER_OK | USBD_TRANSFER_DIRECTION_IN));

  ASSERT_TRUE(Transfer::WaitForCompletions(1));
  const auto done = Transfer::Completions()[0];
  EXPECT_EQ(done.status, STATUS_SUCCESS);
  // The completion routine ran at DISPATCH_LEVEL, as Transfer recorded it.
  EXPECT_EQ(done.irql, DISPATCH_LEVEL);
  EXPECT_EQ(iso.IsoPacket[5].Length, 200u);
  EXPECT_EQ(t->buffer[iso.IsoPacket[5].Offset], 5);
  EXPECT_EQ(iso.IsoPacket[7].Status, USBD_STATUS_CRC);
  EXPECT_EQ(iso.IsoPacket[7].Length, 0u);
  // ErrorCount counts the failed packets: here only the CRC one.
  EXPECT_EQ(iso.ErrorCount, 1u);
}

// A source that has its data only at a given kernel time.
struct PacedSource : sim::VideoSource {
  // Kept so the source can ask the camera for a wake-up when its data is not due yet.
  sim::SimCamera* camera;
  // The kernel time from which the data exists, in the units of host::kernel::Now.
  LONGLONG due;
  PacedSource(sim::SimCamera* c, LONGLONG d) : camera(c), due(d) {}
  // Before due, it asks the camera to wake at due and returns false, filling nothing. From due on,
  // it puts the single byte 0xAB in the first packet and reports the read filled.
  bool FillIsochronous(host::usb::PipeRead& read) override {
    if (host::kernel::Now() < due) {
      camera->WakeAt(due);
      return false;
    }
    read.packets[0].data[0] = 0xAB;
    read.packets[0].length = 1;
    return true;
  }
  // Bulk reads never get data from this source.
  bool FillBulk(host::usb::PipeRead&) override { return false; }
};

TEST_F(Transfers, SourceCanPaceItsDataOnTheTestClock) {
  // Data is due 50 ms of test time ahead, so the completion can come only after the clock reaches
  // that point.
  PacedSource source(&camera, host::kernel::Now() + 50 * kMs);
  camera.SetVideoSource(&source);
  auto t = PendingIsoRead(6);
  ASSERT_TRUE(Transfer::WaitForCompletions(1));
  // The completion came no earlier than due, so the read waited on the test clock instead of
  // finishing at once.
  EXPECT_GE(host::kernel::Now(), source.due);
  EXPECT_EQ(t->buffer[0], 0xAB);
  EXPECT_EQ(t->urb->UrbIsochronousTransfer.IsoPacket[0].Length, 1u);
  // Only the first packet was filled; the second came back empty.
  EXPECT_EQ(t->urb->UrbIsochronousTransfer.IsoPacket[1].Length, 0u);
  // Detached before the stack object goes out of scope, since the camera holds a pointer to it.
  camera.SetVideoSource(nullptr);
}

TEST_F(Transfers, SmallPacketsStillGiveAtMost24) {
  auto t = PendingIsoRead(1);
  // Setting 1's packets are 128 bytes: still 24 packets, for a buffer length of 24 x 128 = 3072
  // bytes.
  EXPECT_EQ(t->urb->UrbIsochronousTransfer.NumberOfPackets, 24u);
  EXPECT_EQ(t->urb->UrbIsochronousTransfer.TransferBufferLength, 24u * 128);
  // Aborting pipe 0 completes the pending read before the call returns, so one completion is
  // logged without waiting.
  EXPECT_EQ(usb.PipeRequest(0, 0, true), STATUS_SUCCESS);
  ASSERT_EQ(Transfer::Completions().size(), 1u);
}

// Setting 0 has zero-byte packets. Both submission paths must refuse the pipe up front, so no IRP
// is left in flight.
TEST_F(Transfers, IsochronousOnAZeroBandwidthSettingIsRefused) {
  ASSERT_EQ(usb.SelectAlternateSetting(0, 0), STATUS_SUCCESS);
  const USBD_PIPE_INFORMATION pipe = Pipe(0);
  ASSERT_EQ(pipe.MaximumPacketSize, 0);
  auto t = NewTransfer(UsbTransport::kMaxIsoTransferBytes);
  EXPECT_EQ(usb.SubmitIsochronous(t->irp, t->urb, &pipe, true, t->buffer, nullptr, Transfer::Completed, t.get()),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(usb.SubmitBulkOrInterrupt(t->irp, t->urb, &pipe, true, nullptr, nullptr, 8, Transfer::Completed, t.get()),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(host::io::IrpsInFlight(), 0u);
}

TEST_F(Transfers, BulkCompletionsArriveInOrderAtDispatchOnTheStacksThread) {
  ASSERT_EQ(usb.SelectAlternateSetting(0, 0), STATUS_SUCCESS);
  const USBD_PIPE_INFORMATION pipe = Pipe(1);
  std::vector<std::unique_ptr<Transfer>> reads;
  for (int i = 0; i < 3; ++i) {
    // Buffers of 1056 bytes, larger than the 1024 bytes each read asks for.
    reads.push_back(NewTransfer(1056, i));
    ASSERT_EQ(Read(*reads.back(), pipe, 1024), STATUS_PENDING);
  }
  EXPECT_TRUE(Transfer::Completions().empty());  // nothing yet: the device has no data
  std::vector<uint8_t> data(3000);
  // Byte i holds i / 1024, so each read's first byte equals its index: 0 at offset 0, 1 at 1024
  // and 2 at 2048. The 3000 bytes split as 1024, 1024 and the remaining 952.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i / 1024);
  camera.QueueBulkData(data);
  ASSERT_TRUE(Transfer::WaitForCompletions(3));
  const auto done = Transfer::Completions();
  const ULONG lengths[] = {1024, 1024, 952};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(done[i].index, i);
    EXPECT_EQ(done[i].length, lengths[i]);
    EXPECT_EQ(done[i].irql, DISPATCH_LEVEL);
    // Completions run on a thread other than the test's own.
    EXPECT_NE(done[i].thread, std::this_thread::get_id());
    EXPECT_EQ(reads[i]->buffer[0], i);
  }
}

// Resubmitting from the completion routine queues the read; its completion never runs inside
// the routine that submitted it.
struct Resubmitter {
  // Resubmits the same IRP and URB from its own completion routine, and records how deeply the
  // routine nests.
  UsbTransport* usb;
  USBD_PIPE_INFORMATION pipe;
  Transfer* transfer;
  // depth counts the routines running right now, and deepest keeps the highest value seen. A
  // completion that ran inside the routine that submitted it would push depth to 2.
  std::atomic<int> depth{0}, deepest{0}, completions{0};
  std::thread::id lastThread;

  static NTSTATUS Completed(PDEVICE_OBJECT, PIRP, PVOID context) {
    auto* self = static_cast<Resubmitter*>(context);
    const int depth = ++self->depth;
    if (depth > self->deepest) self->deepest = depth;
    self->lastThread = std::this_thread::get_id();
    // The first four completions resubmit and the fifth stops, so one submission yields five
    // completions. Starting the count higher shortens the chain.
    if (++self->completions < 5) {
      self->usb->SubmitBulkOrInterrupt(self->transfer->irp, self->transfer->urb, &self->pipe, true,
                                       self->transfer->buffer, nullptr, 1, Completed, self);
    }
    --self->depth;
    // Keeps the IRP with the test, so the same IRP can be resubmitted and later freed by Transfer.
    return STATUS_MORE_PROCESSING_REQUIRED;
  }
};

TEST_F(Transfers, ResubmissionFromTheCompletionRoutineIsNotReentrant) {
  auto t = NewTransfer(8);
  // Pipe 2 is the interrupt pipe.
  Resubmitter r{&usb, Pipe(2), t.get()};
  // Five one-byte reports, one for each read in the chain.
  for (int i = 0; i < 5; ++i) camera.QueueInterruptReport({static_cast<uint8_t>(i)});
  ASSERT_EQ(usb.SubmitBulkOrInterrupt(t->irp, t->urb, &r.pipe, true, t->buffer, nullptr, 1, Resubmitter::Completed, &r),
            STATUS_PENDING);
  ASSERT_TRUE(host::kernel::WaitUntil([&] { return r.completions == 5; }));
  // A deepest of 1 shows that no completion ran nested inside another.
  EXPECT_EQ(r.deepest, 1);
  // Waits for the last IRP to come back before the transfer it belongs to is destroyed.
  EXPECT_EQ(host::kernel::WaitUntil([] { return host::io::IrpsInFlight() == 0; }), true);
}

// As on Windows, the aborted transfers complete in the aborting caller's context, before the
// abort returns.
TEST_F(Transfers, AbortCompletesEveryPendingTransferBeforeItReturns) {
  ASSERT_EQ(usb.SelectAlternateSetting(0, 0), STATUS_SUCCESS);
  const USBD_PIPE_INFORMATION pipe = Pipe(1);
  auto a = NewTransfer(1056, 0);
  auto b = NewTransfer(1056, 1);
  ASSERT_EQ(Read(*a, pipe, 1024), STATUS_PENDING);
  ASSERT_EQ(Read(*b, pipe, 1024), STATUS_PENDING);
  // Aborts pipe 1. The checks right after it need no wait, because both reads have completed by
  // the time it returns.
  ASSERT_EQ(usb.PipeRequest(0, 1, true), STATUS_SUCCESS);
  const auto done = Transfer::Completions();
  ASSERT_EQ(done.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(done[i].index, i);
    EXPECT_EQ(done[i].status, STATUS_CANCELLED);
    EXPECT_EQ(done[i].urbStatus, USBD_STATUS_CANCELED);
    // Each cancelled read completed on this test thread, which made the abort call.
    EXPECT_EQ(done[i].thread, std::this_thread::get_id());
    EXPECT_EQ(done[i].irql, DISPATCH_LEVEL);
  }
  // No read is left queued on the bulk endpoint.
  EXPECT_EQ(bus.PendingReads(sim::kBulkEndpoint), 0u);
  // The pipe takes new reads afterwards.
  ASSERT_EQ(Read(*a, pipe, 1024), STATUS_PENDING);
  camera.QueueBulkData({9, 9, 9});
  // The new read's completion is the third entry, after the two cancelled ones still in the log.
  ASSERT_TRUE(Transfer::WaitForCompletions(3));
  EXPECT_EQ(Transfer::Completions()[2].length, 3u);
}

// A read already off the pipe when the abort comes completes with its data on the stack's
// thread, after the flush and before the abort returns; what its completion sends survives
// the abort.
TEST_F(Transfers, ReadInFlightCompletesDuringTheAbortOnTheStacksThread) {
  auto t = NewTransfer(8);
  Resubmitter r{&usb, Pipe(2), t.get()};
  // Starting at 3, the first completion makes 4 and resubmits once; the second makes 5 and stops.
  r.completions = 3;  // one resubmission only
  // The bus keeps the next interrupt read in flight even after the device answers it, so the abort
  // meets a read already off the pipe.
  bus.HoldNextReadInFlight(sim::kInterruptEndpoint);
  camera.QueueInterruptReport({7});
  ASSERT_EQ(usb.SubmitBulkOrInterrupt(t->irp, t->urb, &r.pipe, true, t->buffer, nullptr, 1, Resubmitter::Completed, &r),
            STATUS_PENDING);
  ASSERT_TRUE(host::kernel::WaitUntil([&] { return bus.ReadsInFlight() == 1; }));
  EXPECT_EQ(r.completions, 3);  // held on the bus: not completed by the device's answer
  // This abort returns only after the held read has completed.
  ASSERT_EQ(usb.PipeRequest(0, 2, true), STATUS_SUCCESS);
  EXPECT_EQ(r.completions, 4);
  // That completion ran on the stack's thread, not the aborting test thread.
  EXPECT_NE(r.lastThread, std::this_thread::get_id());
  EXPECT_EQ(t->buffer[0], 7);
  EXPECT_EQ(bus.ReadsInFlight(), 0u);
  // The read resubmitted from that completion reaches the bus as a pending read, instead of being
  // swept away by the abort.
  EXPECT_TRUE(host::kernel::WaitUntil([&] { return bus.PendingReads(sim::kInterruptEndpoint) == 1; }));
  // A second abort completes the resubmitted read, so the count reaches 5 and nothing more is
  // sent.
  ASSERT_EQ(usb.PipeRequest(0, 2, true), STATUS_SUCCESS);
  EXPECT_EQ(r.completions, 5);
}

TEST_F(Transfers, CancelledIrpCompletesWithCancelled) {
  const USBD_PIPE_INFORMATION pipe = Pipe(2);
  auto t = NewTransfer(8);
  ASSERT_EQ(Read(*t, pipe, 1), STATUS_PENDING);
  // Returns true because the pending read has a cancel routine set.
  EXPECT_TRUE(IoCancelIrp(t->irp));
  // Completed by the cancel itself, in the cancelling thread's context.
  ASSERT_EQ(Transfer::Completions().size(), 1u);
  EXPECT_EQ(Transfer::Completions()[0].status, STATUS_CANCELLED);
  EXPECT_EQ(Transfer::Completions()[0].thread, std::this_thread::get_id());
  // A reused IRP starts afresh: the cancel does not stick to the next submission.
  ASSERT_EQ(Read(*t, pipe, 1), STATUS_PENDING);
  camera.QueueInterruptReport({1});
  ASSERT_TRUE(Transfer::WaitForCompletions(2));
  EXPECT_EQ(Transfer::Completions()[1].status, STATUS_SUCCESS);
}

TEST_F(Transfers, StallHaltsThePipeUntilItIsReset) {
  const USBD_PIPE_INFORMATION pipe = Pipe(2);
  auto t = NewTransfer(8);
  // The next interrupt read fails with a stall.
  camera.FailReads(sim::kInterruptEndpoint, 1, USBD_STATUS_STALL_PID);
  ASSERT_EQ(Read(*t, pipe, 1), STATUS_PENDING);
  ASSERT_TRUE(Transfer::WaitForCompletions(1));
  EXPECT_EQ(Transfer::Completions()[0].urbStatus, USBD_STATUS_STALL_PID);
  EXPECT_FALSE(NT_SUCCESS(Transfer::Completions()[0].status));

  // The report is queued but the pipe is halted, so the next read fails with ENDPOINT_HALTED and
  // does not get the data.
  camera.QueueInterruptReport({1});
  ASSERT_EQ(Read(*t, pipe, 1), STATUS_PENDING);
  ASSERT_TRUE(Transfer::WaitForCompletions(2));
  EXPECT_EQ(Transfer::Completions()[1].urbStatus, USBD_STATUS_ENDPOINT_HALTED);

  // Passing false resets the pipe and clears the halt. The queued report is then delivered to the
  // next read, one byte long.
  ASSERT_EQ(usb.PipeRequest(0, 2, false), STATUS_SUCCESS);
  ASSERT_EQ(Read(*t, pipe, 1), STATUS_PENDING);
  ASSERT_TRUE(Transfer::WaitForCompletions(3));
  EXPECT_EQ(Transfer::Completions()[2].status, STATUS_SUCCESS);
  EXPECT_EQ(Transfer::Completions()[2].length, 1u);
}

TEST_F(Transfers, UnplugFailsPendingAndLaterTransfers) {
  const USBD_PIPE_INFORMATION pipe = Pipe(2);
  auto t = NewTransfer(8);
  ASSERT_EQ(Read(*t, pipe, 1), STATUS_PENDING);
  // Unplugging fails the read that is already pending, through its completion.
  camera.Unplug();
  ASSERT_TRUE(Transfer::WaitForCompletions(1));
  EXPECT_EQ(Transfer::Completions()[0].status, STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(Transfer::Completions()[0].urbStatus, USBD_STATUS_DEVICE_GONE);
  // Later requests fail inside the call: the completion routine has run when it returns.
  ASSERT_EQ(Read(*t, pipe, 1), STATUS_DEVICE_NOT_CONNECTED);
  ASSERT_EQ(Transfer::Completions().size(), 2u);
  EXPECT_EQ(Transfer::Completions()[1].urbStatus, USBD_STATUS_DEVICE_GONE);
}

TEST_F(Transfers, StackRefusesABadPipeHandle) {
  USBD_PIPE_INFORMATION pipe = Pipe(2);
  // A handle value the stack never issued. Submission still returns pending, and the refusal
  // arrives in the completion.
  pipe.PipeHandle = reinterpret_cast<USBD_PIPE_HANDLE>(0x1234);
  auto t = NewTransfer(8);
  ASSERT_EQ(Read(*t, pipe, 1), STATUS_PENDING);
  ASSERT_TRUE(Transfer::WaitForCompletions(1));
  EXPECT_EQ(Transfer::Completions()[0].urbStatus, USBD_STATUS_INVALID_PIPE_HANDLE);
  EXPECT_EQ(bus.RejectedUrbs(), 1u);
}

TEST_F(Transfers, NoPoolIsLeftAfterAFullSession) {
  // Frees the descriptors read by the fixture, so the mark covers only the allocations of this
  // session.
  usb.FreeDescriptors();
  const uint64_t mark = host::kernel::PoolMark();
  Configure();
  ASSERT_EQ(usb.SelectAlternateSetting(4, 0), STATUS_SUCCESS);
  ASSERT_EQ(usb.SelectAlternateSetting(2, 0), STATUS_SUCCESS);
  UCHAR byte = 0;
  ASSERT_EQ(usb.VendorRequest(URB_FUNCTION_VENDOR_INTERFACE, true, 0, 0, 0, &byte, 1), STATUS_SUCCESS);
  ASSERT_EQ(usb.PipeRequest(0, 0, true), STATUS_SUCCESS);
  ASSERT_EQ(usb.PipeRequest(0, 0, false), STATUS_SUCCESS);
  usb.Reset();
  // The leak report is an empty string only if every allocation made since the mark has been
  // freed.
  EXPECT_EQ(host::kernel::LeakReport(mark), "");
  // Reset also drops the lower device and the interface table.
  EXPECT_EQ(usb.LowerDevice(), nullptr);
  EXPECT_EQ(usb.InterfaceCount(), 0u);
}

}  // namespace
}  // namespace orbcam::test
