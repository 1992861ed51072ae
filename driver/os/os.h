// The driver's one view of the platform: the real DDK headers in the Windows build,
// the host stand-ins on Linux. Driver code includes this and nothing platform-specific.
#pragma once

#if defined(_WIN32)
#define __INTRINSIC_DEFINED_InterlockedBitTestAndSet
#define __INTRINSIC_DEFINED_InterlockedBitTestAndReset
extern "C" {
#include <ntddk.h>
}
#include <windef.h>
#ifndef TCHAR
typedef char TCHAR;
#endif
extern "C" {
#include <ks.h>
#include <ksmedia.h>
#include <strmini.h>
#include <usb.h>
#include <usbdi.h>
#include <usbdlib.h>
}
#else
#include "host/wdk/wdk.h"
#endif

#include "os/pool.h"
