/*
 * Serves the module's classes through COM. DllGetClassObject finds the g_Templates entry whose
 * CLSID matches and hands out a new ClassFactory bound to it, and the factory's CreateInstance
 * calls that entry's creation function. Every factory and every CBaseObject-derived object adds to
 * the live-object count, which DllCanUnloadNow checks together with the LockServer count.
 * Registration writes or removes one CLSID key per template, each with an InprocServer32 subkey,
 * under HKEY_CLASSES_ROOT.
 */
#include "base/factory.h"

#include <stdio.h>

#include <new>

// Set on process attach; GetModuleFileNameW, dialog creation and string loading read it, so it
// must be set before any of them run.
HINSTANCE g_hInst = nullptr;

namespace {

// LockServer(TRUE) calls minus LockServer(FALSE) calls, across all factories; DllCanUnloadNow
// needs it at zero.
volatile LONG g_serverLocks = 0;

// Class factory of one template; lives as long as its references and, while it does, keeps the
// server loaded.
class ClassFactory final : public IClassFactory, public CBaseObject {
 public:
  explicit ClassFactory(const CFactoryTemplate* entry) : entry_(entry) {}
  virtual ~ClassFactory() = default;

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory))
      return GetInterface(this, out);
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
  // Counting starts at 0 and GetInterface takes the first reference, so the factory is deleted by
  // the Release that matches the last AddRef.
  STDMETHODIMP_(ULONG) Release() override {
    LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // An aggregating caller may only ask for the inner IUnknown.
    if (outer && !IsEqualIID(iid, IID_IUnknown)) return E_NOINTERFACE;
    HRESULT hr = S_OK;
    // The creation function reports through both the pointer and hr: a null object with a success
    // code counts as out of memory, and an object with a failure code is deleted here.
    CUnknown* object = entry_->m_lpfnNew(outer, &hr);
    if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    if (FAILED(hr)) {
      delete object;
      return hr;
    }
    // Hold the object across the query so that a refused interface frees it.
    object->NonDelegatingAddRef();
    hr = object->NonDelegatingQueryInterface(iid, out);
    object->NonDelegatingRelease();
    return hr;
  }

  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock) InterlockedIncrement(&g_serverLocks);
    else InterlockedDecrement(&g_serverLocks);
    return S_OK;
  }

 private:
  const CFactoryTemplate* entry_;
  volatile LONG refs_ = 0;
};

// "{xxxxxxxx-...}" into a buffer of 39 characters.
bool GuidText(REFGUID guid, wchar_t (&text)[40]) {
  // StringFromGUID2 returns 0 when the buffer is too small; 38 characters plus the terminator fit
  // in 40.
  return StringFromGUID2(guid, text, 40) != 0;
}

// Bounded "CLSID\{class}[\sub]"; false when it does not fit.
bool ClassKeyPath(REFCLSID clsid, const wchar_t* sub, wchar_t* path, size_t size) {
  wchar_t guid[40];
  if (!GuidText(clsid, guid)) return false;
  // _snwprintf returns a negative count, or fills the buffer without a terminator, when the text
  // does not fit; both cases are refused below.
  int n = _snwprintf(path, size, sub ? L"CLSID\\%ls\\%ls" : L"CLSID\\%ls", guid, sub);
  return n >= 0 && static_cast<size_t>(n) < size;
}

LONG SetText(HKEY key, const wchar_t* name, const wchar_t* text) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                        static_cast<DWORD>((lstrlenW(text) + 1) * sizeof(wchar_t)));
}

LONG RegisterTemplate(const CFactoryTemplate& entry, const wchar_t* modulePath) {
  wchar_t path[128];
  if (!ClassKeyPath(*entry.m_ClsID, nullptr, path, 128)) return ERROR_INVALID_DATA;
  HKEY key;
  LONG rc = RegCreateKeyExW(HKEY_CLASSES_ROOT, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  rc = SetText(key, nullptr, entry.m_Name ? entry.m_Name : L"");
  HKEY server = nullptr;
  // Each step runs only if the one before succeeded; rc keeps the first failure, and each key
  // opened is closed on every path.
  if (rc == ERROR_SUCCESS)
    rc = RegCreateKeyExW(key, L"InprocServer32", 0, nullptr, REG_OPTION_NON_VOLATILE,
                         KEY_ALL_ACCESS, nullptr, &server, nullptr);
  if (rc == ERROR_SUCCESS) {
    rc = SetText(server, nullptr, modulePath);
    if (rc == ERROR_SUCCESS) rc = SetText(server, L"ThreadingModel", L"Both");
    RegCloseKey(server);
  }
  RegCloseKey(key);
  return rc;
}

LONG UnregisterTemplate(const CFactoryTemplate& entry) {
  wchar_t path[128];
  if (!ClassKeyPath(*entry.m_ClsID, L"InprocServer32", path, 128)) return ERROR_INVALID_DATA;
  // The subkey goes first because RegDeleteKeyW does not remove a key that still has subkeys; an
  // absent subkey is no failure.
  LONG rc = RegDeleteKeyW(HKEY_CLASSES_ROOT, path);
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return rc;
  // This path is shorter than the one just built, so it fits.
  ClassKeyPath(*entry.m_ClsID, nullptr, path, 128);
  rc = RegDeleteKeyW(HKEY_CLASSES_ROOT, path);
  return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

}  // namespace

HRESULT HresultFromWin32(LONG code) {
  // Example: ERROR_FILE_NOT_FOUND (2) becomes 0x80070002; 0 stays S_OK, and negative values are
  // taken as HRESULTs already.
  return code > 0 ? static_cast<HRESULT>(0x80070000u | (static_cast<ULONG>(code) & 0xFFFFu))
                  : static_cast<HRESULT>(code);
}

BOOL WINAPI BaseDllEntry(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_hInst = instance;
  if (reason == DLL_PROCESS_ATTACH || reason == DLL_PROCESS_DETACH) {
    // Init routines get TRUE on attach and FALSE on detach; thread notifications run none.
    for (int i = 0; i < g_cTemplates; ++i)
      if (g_Templates[i].m_lpfnInit)
        g_Templates[i].m_lpfnInit(reason == DLL_PROCESS_ATTACH, g_Templates[i].m_ClsID);
  }
  return TRUE;
}

HRESULT RegisterServerClasses() {
  wchar_t modulePath[MAX_PATH];
  DWORD n = GetModuleFileNameW(g_hInst, modulePath, MAX_PATH);
  // A cut path would register another file as the server.
  if (n == 0) return HresultFromWin32(static_cast<LONG>(GetLastError()));
  if (n >= MAX_PATH) return HresultFromWin32(ERROR_INSUFFICIENT_BUFFER);
  // Registration stops at the first failing template, and the templates before it stay registered.
  for (int i = 0; i < g_cTemplates; ++i) {
    LONG rc = RegisterTemplate(g_Templates[i], modulePath);
    if (rc != ERROR_SUCCESS) return HresultFromWin32(rc);
  }
  return S_OK;
}

HRESULT UnregisterServerClasses() {
  HRESULT result = S_OK;
  // Unlike registration, every template is tried, and the first failure is the one reported.
  for (int i = 0; i < g_cTemplates; ++i) {
    LONG rc = UnregisterTemplate(g_Templates[i]);
    if (rc != ERROR_SUCCESS && SUCCEEDED(result)) result = HresultFromWin32(rc);
  }
  return result;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) return E_NOINTERFACE;
  for (int i = 0; i < g_cTemplates; ++i) {
    if (!g_Templates[i].IsClassID(clsid)) continue;
    ClassFactory* factory = new (std::nothrow) ClassFactory(&g_Templates[i]);
    if (!factory) return E_OUTOFMEMORY;
    return GetInterface(factory, out);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow() {
  return g_serverLocks == 0 && CBaseObject::ActiveObjects() == 0 ? S_OK : S_FALSE;
}
