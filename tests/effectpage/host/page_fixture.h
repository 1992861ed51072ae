// The page as a property frame holds it: created through COM, given a page site and one object
// (a capture-filter stand-in), activated in a real top-level window; and the recording
// effect-control double beside it.
#pragma once
#include <windows.h>
#include <ocidl.h>

#include "feature_control_log.h"

// The test double's exports (the same module the page's object comes from).
struct FeatureDouble {
  bool Load();
  FcSetStateFn SetState = nullptr;
  FcCallsFn Calls = nullptr;
  FcResetFn Reset = nullptr;
  FcNotifyFn Notify = nullptr;
  FcWindowFn Window = nullptr;
  FcCountFn Registered = nullptr;   // registrations not undone
  FcCountFn LiveObjects = nullptr;  // effect-control objects not released

  // SetEffect calls recorded so far, in order.
  int Effects(FcCall* out, int max);
  int Count(int kind);
};

class PageFixture {
 public:
  ~PageFixture();
  // Creates the page and connects it to a filter stand-in (SetObjects).
  bool Create();
  bool Activate();
  void Deactivate();
  void Release();

  HWND Page() const;                 // the page's dialog window
  HWND Control(int id) const { return GetDlgItem(Page(), id); }
  void Click(int id);                // a user's click on a control
  void Command(int id);              // WM_COMMAND for a control id, as the page's code sees it

  IPropertyPage* page = nullptr;
  HWND frame = nullptr;
  HRESULT objectsResult = E_FAIL;
  PROPPAGEINFO info = {};
};

// Runs the thread's messages for ms milliseconds.
void Pump(DWORD ms);
// Runs messages until done() holds or timeoutMs passes; returns done().
template <typename F>
bool PumpUntil(F done, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > timeoutMs) return false;
    Pump(20);
  }
  return true;
}

// A minimal IUnknown object: what the page is shown for.
IUnknown* NewFilterStandIn();

// {5B2C7D10-3E6A-4F81-9C27-6A1D0B4E93F5}
extern const CLSID kPageClsid;
extern const wchar_t kEffectFolder[];
bool WriteTextFile(const wchar_t* path, const char* text);
