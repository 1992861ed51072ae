// USB transport against the simulated camera: descriptors, selection, vendor requests and
// the synchronous time-out.
#include <atomic>
#include <functional>
#include <thread>

#include "tests/usb/usb_fixture.h"

namespace orbcam::test {
namespace {

using host::usb::SetupPacket;

class Descriptors : public UsbFixture {};

TEST_F(Descriptors, LongConfigurationIsReadTwiceThenSelected) {
  // The IDs are set before Configure, so the device descriptor read returns them.
  camera.SetIds(0x5E3A, 0x3D8C);
  Configure();
  EXPECT_EQ(usb.DeviceDescriptor().idVendor, 0x5E3A);
  EXPECT_EQ(usb.DeviceDescriptor().idProduct, 0x3D8C);
  ASSERT_NE(usb.Configuration(), nullptr);
  EXPECT_EQ(usb.Configuration()->wTotalLength, 307);  // 9 + 9 x (9 + 3 x 7) + 4 x 7
  EXPECT_EQ(usb.InterfaceCount(), 1u);
  EXPECT_TRUE(bus.Configured());

  const std::vector<SetupPacket> log = camera.ControlLog();
  // Four control requests: the device descriptor, the configuration twice, then set configuration.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].wValue, 0x0100);  // device descriptor
  EXPECT_EQ(log[0].wLength, 18);
  EXPECT_EQ(log[1].wValue, 0x0200);  // configuration 0, first 256 bytes
  EXPECT_EQ(log[1].wLength, 256);
  EXPECT_EQ(log[2].wValue, 0x0200);  // again, whole
  EXPECT_EQ(log[2].wLength, 307);
  EXPECT_EQ(log[3].bRequest, host::usb::kRequestSetConfiguration);

  USB_DEVICE_DESCRIPTOR copy;
  EXPECT_EQ(usb.CopyDeviceDescriptor(&copy), STATUS_SUCCESS);
  EXPECT_EQ(copy.bNumConfigurations, 1);
  // A null destination is refused with STATUS_UNSUCCESSFUL.
  EXPECT_EQ(usb.CopyDeviceDescriptor(nullptr), STATUS_UNSUCCESSFUL);
}

// After configuration alone, pipes 0 to 2 are isochronous, bulk and interrupt, each with a
// 4096-byte maximum transfer size.
TEST_F(Descriptors, ConfigurationPipesAreSetUpForTransfersOf4096Bytes) {
  Configure();
  const USBD_PIPE_TYPE types[] = {UsbdPipeTypeIsochronous, UsbdPipeTypeBulk, UsbdPipeTypeInterrupt};
  const UCHAR endpoints[] = {sim::kIsoEndpoint, sim::kBulkEndpoint, sim::kInterruptEndpoint};
  for (ULONG i = 0; i < 3; ++i) {
    const USBD_PIPE_INFORMATION pipe = Pipe(i);
    EXPECT_EQ(pipe.PipeType, types[i]);
    EXPECT_EQ(pipe.EndpointAddress, endpoints[i]);
    EXPECT_EQ(pipe.MaximumTransferSize, 4096u);
    EXPECT_NE(pipe.PipeHandle, nullptr);
  }
}

// Replies that are short or lie about their length never size a copy or a parse.
struct BadReply {
  // Becomes the test instance name.
  const char* name;
  // Applied to the camera before the descriptor read.
  std::function<void(sim::SimCamera&)> fault;
  // The status ReadDeviceDescriptor must return.
  NTSTATUS expected;
};

class BadDescriptorReplies : public UsbFixture, public testing::WithParamInterface<BadReply> {};

// Whatever fails, no configuration is kept and the device is not configured. After
// FreeDescriptors, nothing allocated since the mark remains.
TEST_P(BadDescriptorReplies, FailTheReadAndKeepNothing) {
  const uint64_t mark = host::kernel::PoolMark();
  GetParam().fault(camera);
  EXPECT_EQ(usb.ReadDeviceDescriptor(), GetParam().expected);
  EXPECT_EQ(usb.Configuration(), nullptr);
  EXPECT_FALSE(bus.Configured());
  usb.FreeDescriptors();
  EXPECT_EQ(host::kernel::LeakReport(mark), "");
}

// Bad device descriptors give STATUS_DEVICE_DATA_ERROR; every bad configuration reply gives
// STATUS_INSUFFICIENT_RESOURCES.
INSTANTIATE_TEST_SUITE_P(
    Usb, BadDescriptorReplies,
    testing::Values(
        BadReply{"ShortDeviceDescriptor", [](sim::SimCamera& c) { c.LimitDescriptorReply(1, 8); },
                 STATUS_DEVICE_DATA_ERROR},
        BadReply{"ConfigurationOfFiveBytes", [](sim::SimCamera& c) { c.LimitDescriptorReply(2, 5); },
                 STATUS_INSUFFICIENT_RESOURCES},
        BadReply{"EmptyConfiguration", [](sim::SimCamera& c) { c.LimitDescriptorReply(2, 0); },
                 STATUS_INSUFFICIENT_RESOURCES},
        BadReply{"TotalLengthBelowHeader", [](sim::SimCamera& c) { c.ReportTotalLength(4); },
                 STATUS_INSUFFICIENT_RESOURCES},
        // 256 bytes come back claiming 400; the second read returns only the true 307.
        BadReply{"TotalLengthLongerThanReply", [](sim::SimCamera& c) { c.ReportTotalLength(400); },
                 STATUS_INSUFFICIENT_RESOURCES},
        BadReply{"SecondReadCutShort", [](sim::SimCamera& c) { c.LimitDescriptorReply(2, 270); },
                 STATUS_INSUFFICIENT_RESOURCES},
        BadReply{"EmptyDeviceDescriptor", [](sim::SimCamera& c) { c.LimitDescriptorReply(1, 0); },
                 STATUS_DEVICE_DATA_ERROR}),
    [](const testing::TestParamInfo<BadReply>& info) { return std::string(info.param.name); });

TEST_F(Descriptors, ShorterTotalLengthBoundsTheParse) {
  // The device claims 100 bytes: only the settings wholly inside them are seen.
  camera.ReportTotalLength(100);
  Configure();
  // By the layout 9 + 9 x (9 + 3 x 7), the first three settings end at byte 99, and a fourth would
  // end at 129, past the claimed 100.
  EXPECT_EQ(usb.CountAlternateSettings(0), 3u);
}

TEST_F(Descriptors, AllocationFailureReturnsInsufficientResources) {
  // Every allocation with the driver's pool tag fails. This is cleared afterwards, so later tests
  // allocate normally.
  host::kernel::FailAllocations(kPoolTag);
  EXPECT_EQ(usb.ReadDeviceDescriptor(), STATUS_INSUFFICIENT_RESOURCES);
  host::kernel::ClearAllocationFailures();
}

class Selection : public UsbFixture {};

TEST_F(Selection, CountsTheNineAlternateSettings) {
  EXPECT_EQ(usb.CountAlternateSettings(0), 0u);  // nothing read yet
  Configure();
  // Interface 0 has nine settings; interface 1 does not exist, so its count is 0.
  EXPECT_EQ(usb.CountAlternateSettings(0), 9u);
  EXPECT_EQ(usb.CountAlternateSettings(1), 0u);
}

TEST_F(Selection, AlternateSettingGivesItsPacketSize) {
  Configure();
  for (UCHAR alt : {1, 5, 8, 0}) {
    ASSERT_EQ(usb.SelectAlternateSetting(alt, 0), STATUS_SUCCESS) << int(alt);
    const USBD_PIPE_INFORMATION iso = Pipe(0);
    EXPECT_EQ(iso.MaximumPacketSize, sim::kIsoPacketSizes[alt]);
    // Selecting a setting raises pipe 0's maximum transfer size from the 4096 bytes set at
    // configuration to 0x6000 (24576).
    EXPECT_EQ(iso.MaximumTransferSize, 0x6000u);
    EXPECT_EQ(camera.AlternateSetting(), alt);
    EXPECT_EQ(bus.AlternateSetting(0), alt);
  }
}

// Settings 5 to 8 carry a fourth endpoint: the request is sized for the setting selected, and
// the stored pipes follow it both ways.
TEST_F(Selection, PipeCountFollowsTheSelectedSetting) {
  Configure();
  const struct {
    UCHAR alt;
    ULONG pipes;
  } steps[] = {{0, 3}, {8, 4}, {6, 4}, {2, 3}, {5, 4}, {0, 3}};
  for (const auto& step : steps) {
    ASSERT_EQ(usb.SelectAlternateSetting(step.alt, 0), STATUS_SUCCESS) << int(step.alt);
    USBD_PIPE_INFORMATION pipe;
    // The last valid index is pipes - 1; the index equal to pipes is out of range.
    EXPECT_EQ(usb.PipeHandle(0, step.pipes - 1, &pipe), STATUS_SUCCESS) << int(step.alt);
    EXPECT_EQ(usb.PipeHandle(0, step.pipes, &pipe), STATUS_INVALID_PARAMETER) << int(step.alt);
    EXPECT_EQ(Pipe(2).EndpointAddress, sim::kInterruptEndpoint);
  }
  // The bus rejected no URB, so each selection request was sized correctly for its setting.
  EXPECT_EQ(bus.RejectedUrbs(), 0u);
}

// Completion routines read pipes at DISPATCH_LEVEL while the worker selects another setting:
// every read sees a whole table, the old one or the new one.
TEST_F(Selection, PipesReadDuringASelectionAreWhole) {
  Configure();
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, reads{0};
  // Reads pipe 2 at DISPATCH_LEVEL, as a completion routine would. Any failure, wrong endpoint or
  // wrong type counts as a torn read.
  std::thread reader([&] {
    host::kernel::SetThreadName("completion");
    while (!done) {
      KIRQL old;
      KeRaiseIrql(DISPATCH_LEVEL, &old);
      USBD_PIPE_INFORMATION pipe{};
      const NTSTATUS status = usb.PipeHandle(0, 2, &pipe);
      KeLowerIrql(old);
      reads++;
      if (status != STATUS_SUCCESS || pipe.EndpointAddress != sim::kInterruptEndpoint ||
          pipe.PipeType != UsbdPipeTypeInterrupt) {
        torn++;
      }
    }
  });
  // The reader may get no turn at first on a loaded machine: selections go on until it has read
  // a good number of times while they ran.
  while (reads == 0) std::this_thread::yield();
  // At least 200 selections. After that, selection goes on until the reader has made 1000 reads,
  // up to 100000 rounds.
  for (int i = 0; i < 200 || (reads < 1000 && i < 100000); ++i)
    ASSERT_EQ(usb.SelectAlternateSetting(i % 2 ? 8 : 1, 0), STATUS_SUCCESS);
  done = true;
  {
    host::kernel::ClockIdleScope idle;
    reader.join();
  }
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(torn.load(), 0);
}

TEST_F(Selection, FailedSelectionKeepsTheOldPipesUsable) {
  Configure();
  // Setting 3 gives pipe 0 its 384-byte packets, which the checks below show are kept.
  ASSERT_EQ(usb.SelectAlternateSetting(3, 0), STATUS_SUCCESS);
  const USBD_PIPE_INFORMATION before = Pipe(2);
  // The camera refuses setting 5, so that selection fails after the request is sent.
  camera.RefuseAlternateSetting(5);
  EXPECT_EQ(usb.SelectAlternateSetting(5, 0), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(usb.SelectAlternateSetting(9, 0), STATUS_UNSUCCESSFUL);  // no such setting
  const USBD_PIPE_INFORMATION after = Pipe(2);
  EXPECT_EQ(after.PipeHandle, before.PipeHandle);
  EXPECT_EQ(Pipe(0).MaximumPacketSize, 384);
  EXPECT_EQ(camera.AlternateSetting(), 3);

  // The interrupt pipe still works.
  Transfer::ClearLog();
  // A transfer on the stack; its completion goes to the log cleared just before.
  Transfer t(bus.DeviceObject(), 8);
  ASSERT_EQ(usb.SubmitBulkOrInterrupt(t.irp, t.urb, &after, true, t.buffer, nullptr, 1, Transfer::Completed, &t),
            STATUS_PENDING);
  camera.QueueInterruptReport({1});
  ASSERT_TRUE(Transfer::WaitForCompletions(1));
  EXPECT_EQ(Transfer::Completions()[0].status, STATUS_SUCCESS);
  EXPECT_EQ(t.buffer[0], 1);
}

TEST_F(Selection, SelectionNeedsAnInterfaceTable) {
  // Before Configure there is no interface table. After it, interface 1 still does not exist.
  EXPECT_EQ(usb.SelectAlternateSetting(1, 0), STATUS_UNSUCCESSFUL);
  Configure();
  EXPECT_EQ(usb.SelectAlternateSetting(1, 1), STATUS_UNSUCCESSFUL);
}

TEST_F(Selection, PipeHandleChecksItsArguments) {
  USBD_PIPE_INFORMATION pipe;
  EXPECT_EQ(usb.PipeHandle(0, 0, &pipe), STATUS_UNSUCCESSFUL);  // no interface table
  Configure();
  // A null output is refused with STATUS_INSUFFICIENT_RESOURCES. Pipe index 3 and interface 1 are
  // out of range, and PipeRequest checks the pipe index too.
  EXPECT_EQ(usb.PipeHandle(0, 0, nullptr), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(usb.PipeHandle(0, 3, &pipe), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(usb.PipeHandle(1, 0, &pipe), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(usb.PipeRequest(0, 3, true), STATUS_INVALID_PARAMETER);
}

TEST_F(Selection, FailedConfigurationKeepsTheInterfaceTable) {
  Configure();
  const USBD_PIPE_INFORMATION before = Pipe(1);
  // The camera ignores the next control request, so SelectConfiguration fails with
  // STATUS_IO_DEVICE_ERROR and the old pipe handles stay in place.
  camera.IgnoreControlRequests(1);
  EXPECT_EQ(usb.SelectConfiguration(), STATUS_IO_DEVICE_ERROR);
  EXPECT_EQ(Pipe(1).PipeHandle, before.PipeHandle);
}

class VendorRequests : public UsbFixture {
 protected:
  // A vendor OUT request to the interface: wValue is the first register, wIndex is 0, and the
  // bytes are the data.
  NTSTATUS WriteRegisters(USHORT first, std::vector<UCHAR> bytes) {
    return usb.VendorRequest(URB_FUNCTION_VENDOR_INTERFACE, false, sim::kVendorWrite, first, 0, bytes.data(),
                             static_cast<ULONG>(bytes.size()));
  }
  // The IN counterpart, which reads count registers from first into out.
  NTSTATUS ReadRegisters(USHORT first, UCHAR* out, ULONG count) {
    return usb.VendorRequest(URB_FUNCTION_VENDOR_INTERFACE, true, sim::kVendorRead, first, 0, out, count);
  }
};

TEST_F(VendorRequests, WritesAndReadsReachTheRegisterFile) {
  Configure();
  ASSERT_EQ(WriteRegisters(0x05, {0x21, 0x32, 0x43}), STATUS_SUCCESS);
  // Three bytes written at 0x05 land in 0x05, 0x06 and 0x07.
  EXPECT_EQ(camera.Bridge().Stored(0x06), 0x32);
  UCHAR back[3] = {};
  ASSERT_EQ(ReadRegisters(0x05, back, 3), STATUS_SUCCESS);
  EXPECT_EQ(back[0], 0x21);
  EXPECT_EQ(back[2], 0x43);
  ASSERT_EQ(WriteRegisters(0x140, {0x07}), STATUS_SUCCESS);  // wValue carries registers above 0xFF
  EXPECT_EQ(camera.Bridge().Stored(0x140), 0x07);

  const auto writes = camera.Bridge().Log(sim::BridgeEvent::kRegisterWrite);
  // Two write events: the three-byte write is logged once, followed by the 0x140 write.
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].reg, 0x05);
  EXPECT_EQ(writes[0].bytes, (std::vector<uint8_t>{0x21, 0x32, 0x43}));
  // The last control request was the write to 0x140.
  const auto setup = camera.ControlLog().back();
  EXPECT_EQ(setup.bmRequestType, 0x41);  // vendor, interface, out
  EXPECT_EQ(setup.wIndex, 0);
}

TEST_F(VendorRequests, ChipIdFollowsThePowerSavingRegister) {
  Configure();
  // The chip ID read at register 0 depends on register 0xF1: 0x11 when it holds 0, and 0x10
  // otherwise.
  camera.Bridge().SetChipIdSource([](uint8_t f1) -> uint8_t { return f1 == 0 ? 0x11 : 0x10; });
  UCHAR id = 0;
  ASSERT_EQ(WriteRegisters(0xF1, {1}), STATUS_SUCCESS);
  ASSERT_EQ(ReadRegisters(0x00, &id, 1), STATUS_SUCCESS);
  EXPECT_EQ(id, 0x10);
  ASSERT_EQ(WriteRegisters(0xF1, {0}), STATUS_SUCCESS);
  ASSERT_EQ(ReadRegisters(0x00, &id, 1), STATUS_SUCCESS);
  EXPECT_EQ(id, 0x11);
}

TEST_F(VendorRequests, StalledOrOutOfRangeRequestsFail) {
  Configure();
  // Only one vendor request stalls, so the first read fails and the second succeeds.
  camera.StallVendorRequests(1);
  UCHAR byte = 0;
  EXPECT_FALSE(NT_SUCCESS(ReadRegisters(0x01, &byte, 1)));
  EXPECT_EQ(ReadRegisters(0x01, &byte, 1), STATUS_SUCCESS);
  // The two-byte write from 0x17F is refused, and the write log shows that no register was
  // written.
  EXPECT_FALSE(NT_SUCCESS(WriteRegisters(0x17F, {1, 2})));
  EXPECT_EQ(camera.Bridge().Log(sim::BridgeEvent::kRegisterWrite).size(), 0u);
}

class SyncTimeout : public UsbFixture {};

TEST_F(SyncTimeout, UnansweredRequestTimesOutAfterTwoSecondsOfTestTime) {
  Configure();
  // The camera leaves one control request unanswered, so the read must give up on the test clock.
  camera.IgnoreControlRequests(1);
  UCHAR byte = 0;
  const LONGLONG start = host::kernel::Now();
  EXPECT_EQ(usb.VendorRequest(URB_FUNCTION_VENDOR_INTERFACE, true, sim::kVendorRead, 0x00, 0, &byte, 1),
            STATUS_IO_TIMEOUT);
  const LONGLONG elapsed = host::kernel::Now() - start;
  EXPECT_GE(elapsed, 2000 * kMs);
  EXPECT_LT(elapsed, 2100 * kMs);
  // It returned only once the cancelled request had come back, and its IRP is freed.
  EXPECT_EQ(bus.UnansweredControlRequests(), 0u);
  EXPECT_EQ(host::io::IrpsInFlight(), 0u);
  EXPECT_EQ(host::io::OutstandingIrps(), 0u);
  // The next request is answered as usual.
  EXPECT_EQ(usb.VendorRequest(URB_FUNCTION_VENDOR_INTERFACE, true, sim::kVendorRead, 0x00, 0, &byte, 1),
            STATUS_SUCCESS);
  EXPECT_EQ(byte, 0x11);
}

// Answered requests complete without the wait moving the test clock, so 20 of them leave Now
// unchanged.
TEST_F(SyncTimeout, AnsweredRequestDoesNotMoveTheClock) {
  Configure();
  const LONGLONG start = host::kernel::Now();
  UCHAR byte = 0;
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(usb.VendorRequest(URB_FUNCTION_VENDOR_INTERFACE, true, sim::kVendorRead, 0x01, 0, &byte, 1),
              STATUS_SUCCESS);
  }
  EXPECT_EQ(host::kernel::Now(), start);
}

TEST_F(SyncTimeout, NoLowerDeviceOrUnpluggedDeviceFails) {
  // A transport that was never configured has no lower device to send to.
  UsbTransport alone;
  UCHAR byte = 0;
  EXPECT_EQ(alone.VendorRequest(URB_FUNCTION_VENDOR_INTERFACE, true, 0, 0, 0, &byte, 1), STATUS_UNSUCCESSFUL);
  Configure();
  // After unplugging, a request fails with STATUS_DEVICE_NOT_CONNECTED instead of timing out.
  camera.Unplug();
  EXPECT_EQ(usb.VendorRequest(URB_FUNCTION_VENDOR_INTERFACE, true, 0, 0, 0, &byte, 1), STATUS_DEVICE_NOT_CONNECTED);
}

}  // namespace
}  // namespace orbcam::test
