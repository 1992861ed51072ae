// The I/O manager stand-in: stack locations and completion routines, threaded IRPs,
// cancellation and the verifier checks.
#include <gtest/gtest.h>

#include "host/io/host_io.h"
#include "host/kernel/host_kernel.h"
#include "host/wdk/io.h"

namespace orbcam::test {
namespace {

// A device whose dispatch routine either completes at once or keeps the IRP (pending) with a
// cancel routine, for the test to finish.
struct FakeDevice {
  DRIVER_OBJECT driver{};
  PDEVICE_OBJECT device = nullptr;
  static inline PIRP held = nullptr;
  static inline bool completeAtOnce = true;

  FakeDevice() {
    driver.MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = Dispatch;
    EXPECT_EQ(IoCreateDevice(&driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device), STATUS_SUCCESS);
    held = nullptr;
  }
  ~FakeDevice() { IoDeleteDevice(device); }

  static NTSTATUS Dispatch(PDEVICE_OBJECT, PIRP irp) {
    if (completeAtOnce) {
      irp->IoStatus.Status = STATUS_SUCCESS;
      irp->IoStatus.Information = 7;
      IoCompleteRequest(irp, IO_NO_INCREMENT);
      return STATUS_SUCCESS;
    }
    IoMarkIrpPending(irp);
    IoSetCancelRoutine(irp, Cancel);
    held = irp;
    return STATUS_PENDING;
  }
  static void Cancel(PDEVICE_OBJECT, PIRP irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    held = nullptr;
    irp->IoStatus.Status = STATUS_CANCELLED;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
  }
};

struct Seen {
  int calls = 0;
  NTSTATUS status = 0;
  bool pendingReturned = false;
};

NTSTATUS Keep(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  auto* seen = static_cast<Seen*>(context);
  seen->calls++;
  seen->status = irp->IoStatus.Status;
  seen->pendingReturned = irp->PendingReturned;
  return STATUS_MORE_PROCESSING_REQUIRED;
}

PIRP SubmitUrbIrp(FakeDevice& fake, Seen* seen, BOOLEAN onSuccess, BOOLEAN onError, BOOLEAN onCancel) {
  PIRP irp = IoAllocateIrp(fake.device->StackSize, FALSE);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  IoSetCompletionRoutine(irp, Keep, seen, onSuccess, onError, onCancel);
  return irp;
}

TEST(IoManager, ThreadedIrpReportsStatusSetsTheEventAndIsFreed) {
  FakeDevice fake;
  FakeDevice::completeAtOnce = true;
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb{};
  PIRP irp = IoBuildDeviceIoControlRequest(0x220003, fake.device, nullptr, 0, nullptr, 0, TRUE, &event, &iosb);
  ASSERT_NE(irp, nullptr);
  EXPECT_EQ(IoGetNextIrpStackLocation(irp)->MajorFunction, IRP_MJ_INTERNAL_DEVICE_CONTROL);
  EXPECT_EQ(IoGetNextIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode, 0x220003u);
  EXPECT_EQ(IoCallDriver(fake.device, irp), STATUS_SUCCESS);
  EXPECT_EQ(KeReadStateEvent(&event), 1);
  EXPECT_EQ(iosb.Information, 7u);
  EXPECT_EQ(host::io::OutstandingIrps(), 0u);
}

TEST(IoManager, CompletionRoutineRunsByOutcome) {
  FakeDevice fake;
  FakeDevice::completeAtOnce = true;
  Seen onCancelOnly, onSuccess;
  PIRP a = SubmitUrbIrp(fake, &onCancelOnly, FALSE, FALSE, TRUE);
  PIRP b = SubmitUrbIrp(fake, &onSuccess, TRUE, FALSE, FALSE);
  {
    // A driver-allocated IRP finished by the I/O manager is a driver fault.
    host::kernel::ViolationCapture capture;
    IoCallDriver(fake.device, a);
    EXPECT_TRUE(capture.Contains("without STATUS_MORE_PROCESSING_REQUIRED"));
  }
  IoCallDriver(fake.device, b);
  EXPECT_EQ(onCancelOnly.calls, 0);
  EXPECT_EQ(onSuccess.calls, 1);
  IoFreeIrp(a);
  IoFreeIrp(b);
}

// An IRP the fake device holds, pending with a cancel routine.
PIRP PendingIrp(FakeDevice& fake, Seen* seen) {
  FakeDevice::completeAtOnce = false;
  PIRP irp = SubmitUrbIrp(fake, seen, TRUE, TRUE, TRUE);
  EXPECT_EQ(IoCallDriver(fake.device, irp), STATUS_PENDING);
  return irp;
}

TEST(IoManager, CancelRunsTheCancelRoutineAndTheIrpComesBackCancelled) {
  FakeDevice fake;
  Seen seen;
  PIRP irp = PendingIrp(fake, &seen);
  EXPECT_EQ(host::io::IrpsInFlight(), 1u);
  EXPECT_TRUE(IoCancelIrp(irp));
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.status, STATUS_CANCELLED);
  EXPECT_TRUE(seen.pendingReturned);
  EXPECT_EQ(host::io::IrpsInFlight(), 0u);
  EXPECT_FALSE(IoCancelIrp(irp));  // no cancel routine any more
  // Reuse clears the cancel flag for the next round.
  IoReuseIrp(irp, STATUS_SUCCESS);
  EXPECT_FALSE(irp->Cancel);
  IoFreeIrp(irp);
}

TEST(IoManager, VerifierCatchesMisuseOfAnIrpInFlight) {
  FakeDevice fake;
  Seen seen;
  PIRP irp = PendingIrp(fake, &seen);
  {
    host::kernel::ViolationCapture capture;
    IoReuseIrp(irp, STATUS_SUCCESS);
    EXPECT_TRUE(capture.Contains("still in flight"));
  }
  // Complete it properly, then a second completion is caught.
  IoCancelIrp(irp);
  {
    host::kernel::ViolationCapture capture;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    EXPECT_TRUE(capture.Contains("already complete"));
  }
  IoFreeIrp(irp);
}

// IoAllocateIrp marks where the packet came from; IoInitializeIrp wipes that mark, and the
// release or reuse of such an IRP is then wrong, as on Windows. IoReuseIrp keeps the mark.
TEST(IoManager, InitializingAnAllocatedIrpBreaksItsReleaseAndReuse) {
  PIRP reused = IoAllocateIrp(2, FALSE);
  const UCHAR flags = reused->AllocationFlags;
  EXPECT_NE(flags, 0);
  IoReuseIrp(reused, STATUS_SUCCESS);
  EXPECT_EQ(reused->AllocationFlags, flags);
  IoFreeIrp(reused);

  for (bool reuse : {false, true}) {
    PIRP irp = IoAllocateIrp(2, FALSE);
    IoInitializeIrp(irp, IoSizeOfIrp(2), 2);
    host::kernel::ViolationCapture capture;
    if (reuse) IoReuseIrp(irp, STATUS_SUCCESS);
    IoFreeIrp(irp);
    EXPECT_TRUE(capture.Contains("allocation flags")) << (reuse ? "reuse" : "free");
  }
}

}  // namespace
}  // namespace orbcam::test
