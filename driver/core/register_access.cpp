// Bridge register access: one vendor request on the interface per contiguous register range.
#include "control/delay.h"
#include "core/camera_device.h"

namespace {
constexpr UCHAR kRequestRead = 0x00;
constexpr UCHAR kRequestWrite = 0x08;
constexpr USHORT kI2cCommandRegister = 0x08;
}  // namespace

void CameraDevice::LockI2c() { KeWaitForSingleObject(&i2cMutex, Executive, KernelMode, FALSE, nullptr); }
void CameraDevice::UnlockI2c() { KeReleaseMutex(&i2cMutex, FALSE); }

bool CameraDevice::AccessRegister(bool write, ULONG count, USHORT firstRegister, PUCHAR buffer) {
  // The count argument is one more than the number of bytes moved.
  const ULONG length = count > 0 ? count - 1 : 0;
  const NTSTATUS status = usb.VendorRequest(URB_FUNCTION_VENDOR_INTERFACE, !write,
                                            write ? kRequestWrite : kRequestRead, firstRegister, 0, buffer, length);
  if (firstRegister == kI2cCommandRegister) {
    // The I2C master needs a moment after every command access.
    DelayMs(1);
  }
  return NT_SUCCESS(status);
}
