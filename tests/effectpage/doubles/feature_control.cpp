// Test double of the outside effect-control object: an in-process COM server whose object
// answers with the state the test set, records every call and sends the registered window the
// object's notification messages on request.
#include <windows.h>

#include <new>

#include "base/factory.h"
#include "feature_control.h"
#include "feature_control_log.h"

namespace {

// Capacity of the call log; once it is full, later calls go unrecorded.
constexpr int kMaxCalls = 4096;
FcCall g_calls[kMaxCalls];
volatile LONG g_callCount = 0;
// Values that IsDeviceConnected and GetEffectState report, set through FcSetState.
BOOL g_connected = TRUE;
int g_effectId = 0;
UINT g_flags = 0;
// The window that RegisterNotifyWindow registered last; FcNotify sends to it.
HWND g_window = nullptr;
// Windows registered and not unregistered, one entry per registration.
constexpr int kMaxWindows = 64;
HWND g_registered[kMaxWindows];
int g_registeredCount = 0;
// Raised by each constructor and lowered by each destructor, so FcLiveObjects counts objects not
// yet released.
volatile LONG g_liveObjects = 0;

FcCall* NewCall(int kind) {
  // The interlocked increment reserves a unique slot. With the log full the count is pulled back
  // to kMaxCalls, so the 4097th call gets n = 4096, null is returned, and FcCalls never copies
  // past the array.
  LONG n = InterlockedIncrement(&g_callCount) - 1;
  if (n >= kMaxCalls) {
    g_callCount = kMaxCalls;
    return nullptr;
  }
  FcCall* call = &g_calls[n];
  ZeroMemory(call, sizeof *call);
  call->kind = kind;
  call->ms = NowMs();
  return call;
}

class FeatureControl : public IFeatureControl, public CUnknown {
 public:
  explicit FeatureControl(IUnknown* owner) : CUnknown(L"FeatureControl", owner) {
    InterlockedIncrement(&g_liveObjects);
  }
  ~FeatureControl() override { InterlockedDecrement(&g_liveObjects); }
  // Any other interface goes to CUnknown, and so does a null out pointer.
  DECLARE_IUNKNOWN

  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (out && IsEqualIID(iid, IID_IFeatureControl))
      return GetInterface(static_cast<IFeatureControl*>(this), out);
    return CUnknown::NonDelegatingQueryInterface(iid, out);
  }

  HRESULT STDMETHODCALLTYPE RegisterNotifyWindow(HWND window) override {
    if (FcCall* call = NewCall(kFcRegister)) call->window = window;
    g_window = window;
    // Registrations beyond 64 still set g_window but are not counted.
    if (g_registeredCount < kMaxWindows) g_registered[g_registeredCount++] = window;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UnregisterNotifyWindow(HWND window) override {
    if (FcCall* call = NewCall(kFcUnregister)) call->window = window;
    if (g_window == window) g_window = nullptr;
    // Only the first matching entry is removed, with the last entry moved into its place, so a
    // window registered twice needs two unregistrations before FcRegistered drops by two.
    for (int i = 0; i < g_registeredCount; ++i) {
      if (g_registered[i] != window) continue;
      g_registered[i] = g_registered[--g_registeredCount];
      break;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsDeviceConnected(BOOL* connected) override {
    NewCall(kFcIsConnected);
    *connected = g_connected;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reserved6() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved7() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetEffect(EffectRequest* request) override {
    FcCall* call = NewCall(kFcSetEffect);
    // With the log full the effect is still accepted.
    if (!call) return S_OK;
    // Copied during the call: the page may free the record once the call returns.
    call->effectId = request->effectId;
    call->reserved = request->reserved;
    call->dataSize = request->dataSize;
    call->dataIsNull = request->data == nullptr;
    call->dataIsOwnParams = request->data == request->frameParams;
    // The parameter bytes are copied only when data is present and fits; otherwise params stay
    // zero from NewCall.
    if (request->data && request->dataSize <= sizeof call->params)
      CopyMemory(call->params, request->data, request->dataSize);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetEffectState(EffectState* state) override {
    NewCall(kFcGetState);
    state->effectId = g_effectId;
    state->flags = g_flags;
    return S_OK;
  }
};

// On allocation failure this reports E_OUTOFMEMORY and returns null; on success hr is left as the
// caller set it.
CUnknown* WINAPI CreateFeatureControl(IUnknown* owner, HRESULT* hr) {
  auto* object = new (std::nothrow) FeatureControl(owner);
  if (!object) *hr = E_OUTOFMEMORY;
  return object;
}

}  // namespace

// The class factory table that the base library reads to create the object; g_cTemplates must
// match its one entry.
CFactoryTemplate g_Templates[] = {
    {L"FeatureControl test double", &CLSID_FeatureControl, CreateFeatureControl, nullptr, nullptr},
};
int g_cTemplates = 1;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  return BaseDllEntry(instance, reason, reserved);
}

STDAPI DllRegisterServer() { return RegisterServerClasses(); }
STDAPI DllUnregisterServer() { return UnregisterServerClasses(); }

extern "C" __declspec(dllexport) void FcSetState(BOOL connected, int effectId, UINT flags) {
  g_connected = connected;
  g_effectId = effectId;
  g_flags = flags;
}

// Copies as many calls as were logged, capped at max.
extern "C" __declspec(dllexport) int FcCalls(FcCall* out, int max) {
  int n = g_callCount < max ? g_callCount : max;
  CopyMemory(out, g_calls, n * sizeof(FcCall));
  return n;
}

// Clears only the log: the state, the registered windows and the live objects stay.
extern "C" __declspec(dllexport) void FcReset() { g_callCount = 0; }

extern "C" __declspec(dllexport) HWND FcWindow() { return g_window; }

// Registrations not undone, and objects not released.
extern "C" __declspec(dllexport) int FcRegistered() { return g_registeredCount; }
extern "C" __declspec(dllexport) int FcLiveObjects() { return g_liveObjects; }

// Sends one of the object's notifications to the registered window, as the object does.
extern "C" __declspec(dllexport) LRESULT FcNotify(UINT message, LPARAM lParam) {
  // SendMessageW is synchronous, so the window's handler has run by the time this returns its
  // result; without a registered window the result is 0.
  return g_window ? SendMessageW(g_window, message, 0, lParam) : 0;
}
