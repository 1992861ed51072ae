// A simulated camera on the USB stack stand-in with the driver's USB transport in front.
#pragma once
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "core/usb_transport.h"
#include "host/io/host_io.h"
#include "host/kernel/host_kernel.h"
#include "host/usb/usb_bus_device.h"
#include "sim/usb/sim_camera.h"

namespace orbcam::test {

constexpr LONGLONG kMs = 10000;  // 100 ns units per millisecond

class UsbFixture : public testing::Test {
 protected:
  UsbFixture() { usb.SetLowerDevice(bus.DeviceObject()); }
  // Frees the descriptors kept by ReadDeviceList in Configure before the members are destroyed.
  ~UsbFixture() override { usb.FreeDescriptors(); }

  // Descriptors read and the configuration selected.
  void Configure() { ASSERT_EQ(usb.ReadDeviceDescriptor(), STATUS_SUCCESS); }
  // On failure the EXPECT records the error and the zeroed pipe is still returned, so the test
  // goes on.
  USBD_PIPE_INFORMATION Pipe(ULONG index) {
    USBD_PIPE_INFORMATION pipe{};
    EXPECT_EQ(usb.PipeHandle(0, index, &pipe), STATUS_SUCCESS);
    return pipe;
  }

  // Declaration order matters: camera is built before bus, which takes it, and destroyed after it.
  sim::SimCamera camera;
  host::usb::UsbBusDevice bus{camera};
  UsbTransport usb;
};

// One reusable asynchronous read: IRP, URB and buffer, and what its completions saw.
struct Transfer {
  struct Completion {
    NTSTATUS status;
    USBD_STATUS urbStatus;
    ULONG length;
    KIRQL irql;
    std::thread::id thread;
    int index;
  };

  // The IRP gets one stack location beyond the lower device's, for this caller's completion
  // routine.
  Transfer(PDEVICE_OBJECT lower, ULONG bufferSize, int index = 0)
      : irp(IoAllocateIrp(static_cast<CCHAR>(lower->StackSize + 1), FALSE)),
        urb(static_cast<PURB>(AllocatePool(UsbTransport::kIsoUrbBytes))),
        buffer(static_cast<PUCHAR>(AllocatePool(bufferSize))),
        index(index) {}
  ~Transfer() {
    IoFreeIrp(irp);
    FreePool(urb);
    FreePool(buffer);
  }

  // Returning STATUS_MORE_PROCESSING_REQUIRED stops completion here, so the Transfer keeps the IRP
  // for reuse and for IoFreeIrp.
  static NTSTATUS Completed(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* t = static_cast<Transfer*>(context);
    std::lock_guard<std::mutex> guard(Log().lock);
    Log().completions.push_back({irp->IoStatus.Status, t->urb->UrbHeader.Status,
                                 t->urb->UrbBulkOrInterruptTransfer.TransferBufferLength, KeGetCurrentIrql(),
                                 std::this_thread::get_id(), t->index});
    return STATUS_MORE_PROCESSING_REQUIRED;
  }

  // Completions of every transfer, in the order they ran.
  struct CompletionLog {
    std::mutex lock;
    std::vector<Completion> completions;
  };
  // One log is shared by every Transfer and every test in the process; clear it before counting.
  static CompletionLog& Log() {
    static CompletionLog log;
    return log;
  }
  static void ClearLog() {
    std::lock_guard<std::mutex> guard(Log().lock);
    Log().completions.clear();
  }
  // Returns a copy, so callers read it without holding the lock while completions arrive.
  static std::vector<Completion> Completions() {
    std::lock_guard<std::mutex> guard(Log().lock);
    return Log().completions;
  }
  // Counts every entry in the log, including ones left from before the last ClearLog.
  static bool WaitForCompletions(size_t n) {
    return host::kernel::WaitUntil([n] { return Completions().size() >= n; });
  }

  PIRP irp;
  PURB urb;
  PUCHAR buffer;
  int index;
};

}  // namespace orbcam::test
