// What the test double of the effect-control object records and how a test drives it. The
// test host loads the same DLL that the page creates its object from and calls these exports.
#pragma once
#include <windows.h>

enum FcCallKind { kFcRegister = 1, kFcUnregister, kFcIsConnected, kFcSetEffect, kFcGetState };

struct FcCall {
  int kind;
  HWND window;              // RegisterNotifyWindow, UnregisterNotifyWindow
  int effectId;             // SetEffect
  int reserved;
  unsigned dataSize;
  int dataIsOwnParams;      // the data pointer named the record's own parameter bytes
  int dataIsNull;
  BYTE params[32];
  double ms;                // NowMs at the call
};

// Milliseconds of the performance counter. Under Wine GetTickCount is a copy that the server
// refreshes, which lags on a loaded machine; this counter reads the clock itself.
inline double NowMs() {
  LARGE_INTEGER now, rate;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&rate);
  return 1000.0 * static_cast<double>(now.QuadPart) / static_cast<double>(rate.QuadPart);
}

typedef void (*FcSetStateFn)(BOOL connected, int effectId, UINT flags);
typedef int (*FcCallsFn)(FcCall* out, int max);
typedef void (*FcResetFn)();
typedef LRESULT (*FcNotifyFn)(UINT message, LPARAM lParam);
typedef HWND (*FcWindowFn)();
typedef int (*FcCountFn)();
