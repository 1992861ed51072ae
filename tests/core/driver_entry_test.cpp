// Driver entry and SRB intake without a worker: registration, the no-worker answers and the
// failures of worker creation.
#include "tests/core/worker_fixture.h"

namespace orbcam::test {
namespace {

TEST(DriverEntryTest, RegistersTheAdapterRecord) {
  // The test only compares this pointer with what the host recorded, so the address of a local int
  // is enough to pass as the driver object.
  int driverObject = 0;
  UNICODE_STRING path;
  RtlInitUnicodeString(&path, L"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\orbcam");
  // DriverEntry must register with the stream class host in one call; every field below is read
  // back from the HW_INITIALIZATION_DATA that the host kept.
  ASSERT_EQ(DriverEntry(reinterpret_cast<struct _DRIVER_OBJECT*>(&driverObject), &path), STATUS_SUCCESS);
  const HW_INITIALIZATION_DATA* data = host::streamclass::Registration();
  ASSERT_NE(data, nullptr);
  // Both DriverEntry arguments are handed to the registration as they came in, so the pointers
  // compare equal.
  EXPECT_EQ(host::streamclass::RegisteredArgument1(), &driverObject);
  EXPECT_EQ(host::streamclass::RegisteredArgument2(), &path);
  EXPECT_EQ(data->HwInitializationDataSize, 88u);
  EXPECT_EQ(data->HwInterrupt, nullptr);
  EXPECT_EQ(data->HwReceivePacket, ReceivePacket);
  EXPECT_EQ(data->HwCancelPacket, CancelPacket);
  // The time-out handler is the same routine as the cancel handler, so an SRB the stream class
  // times out takes the cancel path (the worker tests check this).
  EXPECT_EQ(data->HwRequestTimeoutHandler, CancelPacket);
  // The device extension and the per-request extension are both sized to AdapterContext.
  EXPECT_EQ(data->DeviceExtensionSize, sizeof(AdapterContext));
  EXPECT_EQ(data->PerRequestExtensionSize, sizeof(AdapterContext));
  EXPECT_EQ(data->PerStreamExtensionSize, 0u);
  EXPECT_EQ(data->FilterInstanceExtensionSize, 0u);
  EXPECT_FALSE(data->BusMasterDMA);
  EXPECT_FALSE(data->Dma24BitAddresses);
  EXPECT_EQ(data->BufferAlignment, 0u);
  EXPECT_EQ(data->DmaBufferSize, 0u);
  EXPECT_EQ(data->NumNameExtensions, 0u);
  // With TurnOffSynchronization set, ReceivePacket can be entered from several threads at once,
  // which the concurrent-send worker test relies on.
  EXPECT_TRUE(data->TurnOffSynchronization);
}

TEST(DriverEntryTest, ReturnsTheRegistrationResult) {
  // The host fails the next registration with this status, and DriverEntry must return that status
  // unchanged; null arguments are enough for that path.
  host::streamclass::FailNextRegistration(STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(DriverEntry(nullptr, nullptr), STATUS_INSUFFICIENT_RESOURCES);
}

using IntakeTest = AdapterTest;

// Before SRB_INITIALIZE_DEVICE there is no worker, so each SRB is answered inside Send. Only
// SRB_CLOSE_STREAM succeeds; every other code, including the unknown 0x50 and 0x200, gets
// STATUS_UNSUCCESSFUL.
TEST_F(IntakeTest, WithoutWorkerSrbsAreAnsweredAtOnce) {
  struct Case {
    ULONG code;
    NTSTATUS status;
  };
  const Case cases[] = {
      {SRB_CLOSE_STREAM, STATUS_SUCCESS},        {SRB_OPEN_STREAM, STATUS_UNSUCCESSFUL},
      {SRB_UNINITIALIZE_DEVICE, STATUS_UNSUCCESSFUL}, {SRB_GET_DEVICE_PROPERTY, STATUS_UNSUCCESSFUL},
      {SRB_READ_DATA, STATUS_UNSUCCESSFUL},      {SRB_SET_STREAM_STATE, STATUS_UNSUCCESSFUL},
      {0x50, STATUS_UNSUCCESSFUL},               {0x200, STATUS_UNSUCCESSFUL},
  };
  for (const Case& c : cases) {
    Srb srb(device(), c.code);
    device().Send(srb, DISPATCH_LEVEL);
    // The check runs straight after Send with no wait, which proves the answer was synchronous.
    ASSERT_TRUE(srb.Completed()) << std::hex << c.code;
    EXPECT_EQ(srb.CompletedStatus(), c.status) << std::hex << c.code;
    // Stream SRBs get the stream notification even here.
    EXPECT_EQ(srb.CompletedAsStream(), IsStreamCommand(c.code)) << std::hex << c.code;
  }
  // After all eight answers the busy count is back at zero, so no intake path keeps a count
  // raised.
  EXPECT_EQ(adapter()->busyCount, 0);
}

TEST_F(IntakeTest, NullAndExtensionlessSrbsAreIgnored) {
  // Null SRBs must be tolerated by both entry points.
  ReceivePacket(nullptr);
  CancelPacket(nullptr);
  // A zeroed SRB has no HwDeviceExtension, so ReceivePacket has no adapter to work on and must not
  // start a worker for it.
  HW_STREAM_REQUEST_BLOCK bare{};
  bare.Command = SRB_INITIALIZE_DEVICE;
  ReceivePacket(&bare);
  CancelPacket(&bare);
  // CancelPacket still marks the bare SRB STATUS_CANCELLED even though it can reach no adapter.
  EXPECT_EQ(bare.Status, STATUS_CANCELLED);
  EXPECT_EQ(adapter()->busyCount, 0);
  EXPECT_EQ(worker(), nullptr);
}

TEST_F(IntakeTest, WorkerAllocationFailureFailsInitialisation) {
  // The first allocation with the driver tag during initialisation fails. The SRB is then
  // completed as a device request with STATUS_UNSUCCESSFUL and no worker is left on the adapter.
  host::kernel::FailNthAllocation(1, kPoolTag);
  Srb init(device(), SRB_INITIALIZE_DEVICE);
  device().Send(init);
  ASSERT_TRUE(init.Completed());
  EXPECT_EQ(init.CompletedStatus(), STATUS_UNSUCCESSFUL);
  EXPECT_FALSE(init.CompletedAsStream());
  EXPECT_EQ(worker(), nullptr);
}

TEST_F(IntakeTest, WorkerThreadFailureFailsInitialisationAndFreesTheWorker) {
  // This is the count of outstanding pool blocks before the attempt. After thread creation fails
  // it must be the same again, so the worker allocated for the attempt was freed.
  const size_t blocks = host::kernel::GetPoolStats().outstandingBlocks;
  host::kernel::FailNthThreadCreation(1);
  Srb init(device(), SRB_INITIALIZE_DEVICE);
  device().Send(init);
  ASSERT_TRUE(init.Completed());
  EXPECT_EQ(init.CompletedStatus(), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(worker(), nullptr);
  EXPECT_EQ(host::kernel::GetPoolStats().outstandingBlocks, blocks);
}

TEST_F(IntakeTest, InitialiseThenUninitialiseEndToEnd) {
  // cancelNotice is set to 1 beforehand to show that initialisation resets it to 0.
  adapter()->cancelNotice = 1;
  Initialize();
  EXPECT_EQ(adapter()->cancelNotice, 0);
  EXPECT_EQ(host::kernel::OpenHandles(), 0u);  // the thread handle is closed at once
  const RequestWorker& w = *worker();
  EXPECT_EQ(w.streamState, KSSTATE_STOP);
  // These are the defaults the worker holds right after initialisation: the stream is stopped and
  // the default format is 320 x 240 at 24 bits with biSizeImage left at 0.
  EXPECT_EQ(w.videoControlMode, 12u);
  EXPECT_EQ(w.defaultFormat.bmiHeader.biWidth, 320);
  EXPECT_EQ(w.defaultFormat.bmiHeader.biHeight, 240);
  EXPECT_EQ(w.defaultFormat.bmiHeader.biBitCount, 24);
  EXPECT_EQ(w.defaultFormat.bmiHeader.biSizeImage, 0u);
  EXPECT_EQ(w.frameIntervals[5][6], 1666666);
  EXPECT_EQ(w.frameIntervals[6][0], 2500000);
  EXPECT_EQ(w.frameIntervals[12][6], 666666);
  Uninitialize();
}

TEST(PoolHelpers, AllocatePoolUsesTheDriverTagAndNonExecutablePool) {
  // Blocks allocated after this mark are the only ones OutstandingBlocks returns, so the single
  // AllocatePool call shows up as exactly one block.
  const uint64_t mark = host::kernel::PoolMark();
  PVOID p = AllocatePool(10);
  ASSERT_NE(p, nullptr);
  const auto blocks = host::kernel::OutstandingBlocks(mark);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(host::kernel::TagText(blocks[0].tag), "Wdm ");
  EXPECT_EQ(blocks[0].type, NonPagedPoolNx);
  FreePool(p);
  // FreePool accepts null.
  FreePool(nullptr);
}

TEST(PoolHelpers, FreePoolAboveDispatchFreesNothing) {
  const uint64_t mark = host::kernel::PoolMark();
  PVOID p = AllocatePool(10);
  KIRQL old;
  // At HIGH_LEVEL, FreePool must leave the block allocated; the count of 1 below confirms it.
  KeRaiseIrql(HIGH_LEVEL, &old);
  FreePool(p);
  KeLowerIrql(old);
  EXPECT_EQ(host::kernel::OutstandingBlocks(mark).size(), 1u);
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  // Freeing the same pointer at DISPATCH_LEVEL releases it, which also shows the earlier call
  // freed nothing.
  FreePool(p);
  KeLowerIrql(old);
  EXPECT_TRUE(host::kernel::OutstandingBlocks(mark).empty());
}

}  // namespace
}  // namespace orbcam::test
