/*
 * Sleeps the calling thread; a negative interval in 100 ns units is a relative wait.
 */
#include "control/delay.h"

void DelayMs(int ms) {
  LARGE_INTEGER interval;
  interval.QuadPart = -static_cast<LONGLONG>(ms) * 10000;
  KeDelayExecutionThread(KernelMode, FALSE, &interval);
}
