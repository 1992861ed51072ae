// Placeholder entry until the adapter registration lands.
#include "os/os.h"
extern "C" NTSTATUS DriverEntry(PVOID, PVOID) { return STATUS_SUCCESS; }
