// Replaced by the kernel stand-in.
#include "host/wdk/ntbase.h"
PVOID ExAllocatePoolWithTag(POOL_TYPE, SIZE_T, ULONG) { return nullptr; }
void ExFreePool(PVOID) {}
KIRQL KeGetCurrentIrql(void) { return PASSIVE_LEVEL; }
