// USB transport: the driver's only path to the USB driver stack.
#pragma once
#include "os/os.h"

// Filled in by the USB transport: descriptors, configuration, pipes, vendor and pipe requests,
// synchronous and asynchronous URB submission.
class UsbTransport {
 public:
  // A vendor or class control request; direction in reads into the buffer.
  NTSTATUS VendorRequest(USHORT urbFunction, bool directionIn, UCHAR request, USHORT value, USHORT index,
                         PVOID buffer, ULONG length);
};
