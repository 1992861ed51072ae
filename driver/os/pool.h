// Pool allocation for every driver object and buffer.
#pragma once

// The driver's pool tag, "Wdm " as it reads in a pool dump.
constexpr ULONG kPoolTag = 0x206D6457;

// Non-paged pool with the driver's tag; null when the pool is exhausted.
PVOID AllocatePool(SIZE_T size);
// Frees a block; does nothing for null or above DISPATCH_LEVEL (the block stays allocated).
void FreePool(PVOID p);

// Base of every driver class that is created with new: its storage comes from the pool.
struct PoolObject {
  static void* operator new(SIZE_T size) noexcept { return AllocatePool(size); }
  static void operator delete(void* p) noexcept { FreePool(p); }
  static void* operator new(SIZE_T, void* where) noexcept { return where; }
};
