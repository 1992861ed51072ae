// Kernel stand-in as a verifier: IRQL rules, spin locks, the pool and its failure injection.
#include <gtest/gtest.h>

#include "host/kernel/host_kernel.h"

namespace {

using namespace host::kernel;

// Runs the body at DISPATCH_LEVEL.
template <typename F>
void AtDispatch(F body) {
  KIRQL old;
  // The previous level is kept in old so that the KeLowerIrql after the body returns to whatever
  // level the caller had, not to a fixed level.
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  body();
  KeLowerIrql(old);
}

// Each blocking call made at DISPATCH_LEVEL yields one violation naming the call and the level 2,
// so two calls give exactly two reports.
TEST(KernelIrql, BlockingCallsAbovePassiveAreViolations) {
  ViolationCapture capture;
  AtDispatch([] {
    LARGE_INTEGER delay;
    delay.QuadPart = -10000;
    KeDelayExecutionThread(KernelMode, FALSE, &delay);
    HANDLE h;
    // The handle is closed only when creation succeeded; the empty thread still runs, and
    // JoinSystemThreads below waits for it before the count is checked.
    if (PsCreateSystemThread(&h, 0, nullptr, nullptr, nullptr, [](PVOID) {}, nullptr) == STATUS_SUCCESS) ZwClose(h);
  });
  JoinSystemThreads();
  ASSERT_EQ(capture.Count(), 2u);
  EXPECT_TRUE(capture.Contains("KeDelayExecutionThread called at IRQL 2"));
  EXPECT_TRUE(capture.Contains("PsCreateSystemThread called at IRQL 2"));
}

// A wait with a zero timeout only polls, so it is allowed at DISPATCH_LEVEL; the event is set
// first so the poll succeeds.
TEST(KernelIrql, ZeroTimeoutWaitAndSignallingAreAllowedAtDispatch) {
  ViolationCapture capture;
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  AtDispatch([&] {
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
  });
  EXPECT_EQ(capture.Count(), 0u);
}

// The raise to a lower level and the lower to a higher level each count once, and the last lower
// still leaves the level at passive.
TEST(KernelIrql, RaisingDownAndLoweringUpAreViolations) {
  ViolationCapture capture;
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  KeRaiseIrql(APC_LEVEL, &old);
  KeLowerIrql(DISPATCH_LEVEL);
  KeLowerIrql(PASSIVE_LEVEL);
  EXPECT_EQ(capture.Count(), 2u);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

// Acquiring returns the level in force before it (passive here) and raises to DISPATCH_LEVEL;
// release takes that value back.
TEST(KernelSpinLock, RaisesToDispatchAndRestores) {
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  const KIRQL old = KeAcquireSpinLockRaiseToDpc(&lock);
  EXPECT_EQ(old, PASSIVE_LEVEL);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  KeReleaseSpinLock(&lock, old);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

// Release before acquire gives "does not hold", the second acquire "acquired again", and the delay
// under the lock a single report naming KeDelayExecutionThread, although it is also made at
// DISPATCH_LEVEL, so the total is three.
TEST(KernelSpinLock, MisuseIsReported) {
  ViolationCapture capture;
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  KeReleaseSpinLock(&lock, PASSIVE_LEVEL);  // not held
  const KIRQL old = KeAcquireSpinLockRaiseToDpc(&lock);
  KeAcquireSpinLockAtDpcLevel(&lock);  // recursive: would deadlock
  LARGE_INTEGER delay;
  delay.QuadPart = -10000;
  KeDelayExecutionThread(KernelMode, FALSE, &delay);  // blocking while holding it
  KeReleaseSpinLock(&lock, old);
  ASSERT_EQ(capture.Count(), 3u);
  EXPECT_TRUE(capture.Contains("does not hold"));
  EXPECT_TRUE(capture.Contains("acquired again"));
  EXPECT_TRUE(capture.Contains("KeDelayExecutionThread"));
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

constexpr ULONG kTagA = 0x41414141;  // "AAAA"
constexpr ULONG kTagB = 0x42424242;  // "BBBB"

// OutstandingBlocks and LeakReport look only at blocks allocated after the mark, which is why
// exactly two appear here.
TEST(KernelPool, TracksBlocksAndReportsLeaksWithTagSizeAndContext) {
  const uint64_t mark = PoolMark();
  // The context string is recorded with each later allocation and shows up in the leak report.
  SetAllocationContext("LeakCase");
  PVOID a = ExAllocatePoolWithTag(NonPagedPool, 24, kTagA);
  PVOID b = ExAllocatePoolWithTag(NonPagedPool, 8, kTagB);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(OutstandingBlocks(mark).size(), 2u);
  ExFreePool(a);
  const std::vector<PoolBlock> left = OutstandingBlocks(mark);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].size, 8u);
  EXPECT_EQ(left[0].tag, kTagB);
  const std::string report = LeakReport(mark);
  EXPECT_NE(report.find("8 bytes, tag 'BBBB'"), std::string::npos) << report;
  EXPECT_NE(report.find("LeakCase"), std::string::npos) << report;
  ExFreePoolWithTag(b, kTagB);
  EXPECT_EQ(LeakReport(mark), "");
}

// The free with the wrong tag is reported with the tag it was given, yet it still releases the
// block, so the second free finds no allocated block.
TEST(KernelPool, DoubleFreeAndWrongTagAreViolations) {
  ViolationCapture capture;
  PVOID a = ExAllocatePoolWithTag(NonPagedPool, 4, kTagA);
  ExFreePoolWithTag(a, kTagB);
  ExFreePool(a);
  ASSERT_EQ(capture.Count(), 2u);
  EXPECT_TRUE(capture.Contains("tag 'BBBB'"));
  EXPECT_TRUE(capture.Contains("not an allocated pool block"));
}

// A write past a block, at the first or the last of the 32 guard bytes, is reported when the
// block is freed, and while it is still allocated by the guard check that ends every test.
TEST(KernelPool, OverrunPastABlockIsAViolation) {
  ViolationCapture capture;
  auto* a = static_cast<unsigned char*>(ExAllocatePoolWithTag(NonPagedPool, 24, kTagA));
  EXPECT_EQ(CheckPoolGuards(), "");
  // A 24-byte block is followed by 32 guard bytes at offsets 24 to 55, so these are the first and
  // the last of them.
  for (size_t past : {size_t{24}, size_t{24 + 31}}) {
    a[past] = 0;
    EXPECT_NE(CheckPoolGuards().find("24 bytes, tag 'AAAA'"), std::string::npos) << past;
    a[past] = 0xFD;  // as the guard pattern: undone
    EXPECT_EQ(CheckPoolGuards(), "");
  }
  // Offset 31 lies inside the guard, so freeing the block reports it; once freed, no guard is left
  // to check.
  a[31] = 1;
  ExFreePoolWithTag(a, kTagA);
  ASSERT_EQ(capture.Count(), 1u);
  EXPECT_TRUE(capture.Contains("written past its end"));
  EXPECT_EQ(CheckPoolGuards(), "");
}

// The count starts at this call: only the second allocation fails, and the third succeeds again.
TEST(KernelPool, NthAllocationFailsOnce) {
  FailNthAllocation(2);
  PVOID first = ExAllocatePoolWithTag(NonPagedPool, 4, kTagA);
  PVOID second = ExAllocatePoolWithTag(NonPagedPool, 4, kTagA);
  PVOID third = ExAllocatePoolWithTag(NonPagedPool, 4, kTagA);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  ExFreePool(first);
  ExFreePool(third);
}

// Each failed attempt adds one to the failure counter, so the two refused 'BBBB' allocations raise
// it by 2.
TEST(KernelPool, TagFilteredFailuresLeaveOtherTagsAlone) {
  const uint64_t failures = GetPoolStats().failures;
  FailAllocations(kTagB);
  PVOID a = ExAllocatePoolWithTag(NonPagedPool, 4, kTagA);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPool, 4, kTagB), nullptr);
  EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPool, 4, kTagB), nullptr);
  ClearAllocationFailures();
  PVOID b = ExAllocatePoolWithTag(NonPagedPool, 4, kTagB);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(GetPoolStats().failures, failures + 2);
  ExFreePool(a);
  ExFreePool(b);
}

TEST(KernelPool, FreshBlocksAreNotZeroed) {
  auto* p = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, 16, kTagA));
  // Fresh blocks are filled with 0xCD, so code that expects zeroed memory reads this pattern.
  EXPECT_EQ(p[0], 0xCD);
  EXPECT_EQ(p[15], 0xCD);
  ExFreePool(p);
}

}  // namespace
