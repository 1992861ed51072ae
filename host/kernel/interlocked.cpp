// Interlocked operations: sequentially consistent atomics.
#include "host/wdk/ntbase.h"

// Increment and Decrement use add_fetch and so return the value after the change. Exchange,
// ExchangeAdd, Or and And use exchange or fetch_op and so return the value before it.
LONG InterlockedIncrement(LONG volatile* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedDecrement(LONG volatile* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedExchange(LONG volatile* p, LONG value) { return __atomic_exchange_n(p, value, __ATOMIC_SEQ_CST); }
LONG InterlockedExchangeAdd(LONG volatile* p, LONG value) { return __atomic_fetch_add(p, value, __ATOMIC_SEQ_CST); }
LONG InterlockedCompareExchange(LONG volatile* p, LONG exchange, LONG comparand) {
  // When the compare fails, the builtin writes the current value into comparand. When it succeeds,
  // comparand already held that value. So returning comparand always gives the value the target
  // had before the call.
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
LONG InterlockedOr(LONG volatile* p, LONG value) { return __atomic_fetch_or(p, value, __ATOMIC_SEQ_CST); }
LONG InterlockedAnd(LONG volatile* p, LONG value) { return __atomic_fetch_and(p, value, __ATOMIC_SEQ_CST); }
BOOLEAN InterlockedBitTestAndSet(LONG volatile* p, LONG bit) {
  // bit & 31 keeps the shift inside 32 bits, so bit 33 tests bit 1. The shift is done on an
  // unsigned 1, so bit 31 gives 0x80000000 without signed overflow.
  const LONG mask = static_cast<LONG>(1u << (bit & 31));
  return (__atomic_fetch_or(p, mask, __ATOMIC_SEQ_CST) & mask) != 0;
}
BOOLEAN InterlockedBitTestAndReset(LONG volatile* p, LONG bit) {
  const LONG mask = static_cast<LONG>(1u << (bit & 31));
  return (__atomic_fetch_and(p, ~mask, __ATOMIC_SEQ_CST) & mask) != 0;
}
PVOID InterlockedExchangePointer(PVOID volatile* p, PVOID value) {
  return __atomic_exchange_n(p, value, __ATOMIC_SEQ_CST);
}
PVOID InterlockedCompareExchangePointer(PVOID volatile* p, PVOID exchange, PVOID comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
