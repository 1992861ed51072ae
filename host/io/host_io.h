// Test view of the I/O manager stand-in.
#pragma once
#include <stddef.h>

namespace host::io {

// IRPs allocated (IoAllocateIrp, IoBuildDeviceIoControlRequest) and not yet freed.
size_t OutstandingIrps();
// IRPs sent down with IofCallDriver that have not come back to their originator.
size_t IrpsInFlight();

}  // namespace host::io
