// Host stand-in for the DDK headers the driver includes. Each header holds one platform area.
#pragma once
#include "host/wdk/ntbase.h"     // types, status codes, IRQL, pool, locks, waits, threads
#if __has_include("host/wdk/io.h")
#include "host/wdk/io.h"         // driver and device objects, IRPs, the I/O manager
#endif
#if __has_include("host/wdk/registry.h")
#include "host/wdk/registry.h"   // registry queries and keys, device properties, files
#endif
#if __has_include("host/wdk/ks.h")
#include "host/wdk/ks.h"         // kernel-streaming structures and GUIDs
#endif
#if __has_include("host/wdk/strmini.h")
#include "host/wdk/strmini.h"    // the stream class: registration, SRBs, notifications
#endif
#if __has_include("host/wdk/usb.h")
#include "host/wdk/usb.h"        // USB descriptors, URBs and USBD helpers
#endif
