#include "os/os.h"

PVOID AllocatePool(SIZE_T size) {
  return ExAllocatePoolWithTag(NonPagedPool, size, kPoolTag);
}

void FreePool(PVOID p) {
  if (p != nullptr && KeGetCurrentIrql() <= DISPATCH_LEVEL) {
    ExFreePool(p);
  }
}
