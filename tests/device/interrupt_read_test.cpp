// The snapshot button's interrupt read: armed at device start, re-armed after a button report,
// stopped by any other report, and drained by the tear-down.
#include "sim/usb/descriptors.h"
#include "tests/device/device_fixture.h"

namespace devicetest {
namespace {

constexpr LONG kButtonFlag = 0x02;

class InterruptReadTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    Start("OV7660", 4);
  }
  void TearDown() override {
    if (rig && Worker()) EXPECT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
    DeviceTest::TearDown();
  }
  LONG Pending() { return Device()->PendingTransfers(); }
  LONG Flags() { return InterlockedCompareExchange(&Device()->deviceFlags, 0, 0); }
};

TEST_F(InterruptReadTest, DeviceStartArmsTheRead) {
  EXPECT_EQ(Pending(), 1);
  EXPECT_EQ(Flags() & kButtonFlag, 0);
}

TEST_F(InterruptReadTest, ButtonReportRaisesTheFlagAndRearms) {
  camera->Usb().QueueInterruptReport({1});
  ASSERT_TRUE(host::kernel::WaitUntil([&] { return (Flags() & kButtonFlag) != 0; }));
  // The read is back in flight for the next press.
  EXPECT_TRUE(host::kernel::WaitUntil([&] { return Pending() == 1; }));
  camera->Usb().QueueInterruptReport({1});
  EXPECT_TRUE(host::kernel::WaitUntil([&] { return Pending() == 1; }));
}

TEST_F(InterruptReadTest, OtherReportsEndTheRead) {
  camera->Usb().QueueInterruptReport({0});
  ASSERT_TRUE(host::kernel::WaitUntil([&] { return Pending() == 0; }));
  EXPECT_EQ(Flags() & kButtonFlag, 0);
}

// A button report already off the pipe when the halt's abort comes completes on the stack's
// thread while the abort runs on this one: the halted read must neither take it nor arm again.
TEST_F(InterruptReadTest, HaltedReadIsNotRearmedByACompletionDuringItsAbort) {
  host::usb::UsbBusDevice& bus = rig->Bus();
  bus.HoldNextReadInFlight(sim::kInterruptEndpoint);
  camera->Usb().QueueInterruptReport({1});
  ASSERT_TRUE(host::kernel::WaitUntil([&] { return bus.ReadsInFlight() == 1; }));
  Device()->HaltInterruptRead();
  EXPECT_EQ(bus.ReadsInFlight(), 0u);
  EXPECT_EQ(Pending(), 0);
  EXPECT_EQ(Flags() & kButtonFlag, 0);
  EXPECT_TRUE(host::kernel::WaitUntil([&] { return bus.PendingReads(sim::kInterruptEndpoint) == 0; }));
}

TEST_F(InterruptReadTest, UninitialiseWaitsForTheAbortedRead) {
  const uint64_t mark = host::kernel::PoolMark();
  ASSERT_EQ(Pending(), 1);
  EXPECT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
  rig.reset();
  EXPECT_TRUE(host::kernel::OutstandingBlocks(mark).empty()) << host::kernel::LeakReport(mark);
}

}  // namespace
}  // namespace devicetest
