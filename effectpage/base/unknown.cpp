/*
 * CBaseObject's constructor and destructor keep the module's live-object count. CUnknown adds a
 * reference count that starts at zero and deletes the object when the last non-delegating
 * reference goes.
 */
#include "base/unknown.h"

namespace {
volatile LONG g_activeObjects = 0;
}

CBaseObject::CBaseObject() { InterlockedIncrement(&g_activeObjects); }

CBaseObject::~CBaseObject() { InterlockedDecrement(&g_activeObjects); }

LONG CBaseObject::ActiveObjects() { return g_activeObjects; }

CUnknown::CUnknown(const wchar_t* name, IUnknown* owner)
    : owner_(owner ? owner
                   : reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(this))),
      name_(name) {}

CUnknown::~CUnknown() = default;

HRESULT STDMETHODCALLTYPE CUnknown::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown))
    return GetInterface(reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(this)), out);
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingAddRef() {
  return static_cast<ULONG>(InterlockedIncrement(&refs_));
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingRelease() {
  LONG left = InterlockedDecrement(&refs_);
  if (left == 0) {
    // A reference taken while the destructor runs must not start a second deletion.
    refs_ = 1;
    delete this;
    return 0;
  }
  return static_cast<ULONG>(left);
}

HRESULT GetInterface(IUnknown* object, void** out) {
  if (!out) return E_POINTER;
  *out = object;
  // The reference is taken through the interface handed out, so for an aggregated object it goes
  // to the owner.
  object->AddRef();
  return S_OK;
}
