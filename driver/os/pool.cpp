#include "os/os.h"

PVOID AllocatePool(SIZE_T size) {
  // Non-executable: code integrity refuses data in executable pool.
  return ExAllocatePoolWithTag(NonPagedPoolNx, size, kPoolTag);
}

void FreePool(PVOID p) {
  if (p != nullptr && KeGetCurrentIrql() <= DISPATCH_LEVEL) {
    ExFreePool(p);
  }
}
