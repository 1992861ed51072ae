// Kernel C++ support for the Windows build: global new/delete on the non-paged pool and the
// pure-call handler. The host build keeps the C++ runtime's own; driver classes reach the
// pool there through PoolObject.
#if defined(_WIN32)
#include "os/os.h"

// The pool may be exhausted: new returns null then, and callers check; kernel code is built
// with -fcheck-new so the compiler keeps those checks.
void* operator new(size_t size) { return AllocatePool(size); }
void* operator new[](size_t size) { return AllocatePool(size); }
void operator delete(void* p) noexcept { FreePool(p); }
void operator delete[](void* p) noexcept { FreePool(p); }
void operator delete(void* p, size_t) noexcept { FreePool(p); }
void operator delete[](void* p, size_t) noexcept { FreePool(p); }

extern "C" void __cxa_pure_virtual() {
  // A call through a pure virtual slot is a driver fault: stop the system rather than run on.
  KeBugCheckEx(0x000000E2 /* MANUALLY_INITIATED_CRASH */, 0x50555245 /* "PURE" */, 0, 0, 0);
}
extern "C" int atexit(void (*)(void)) { return 0; }
#endif
