// The module's class table, its class factory, the DLL entry and the server's registration.
#pragma once
#include "base/unknown.h"

typedef CUnknown* (WINAPI* NewComObjectFn)(IUnknown* owner, HRESULT* hr);
typedef void (WINAPI* InitRoutineFn)(BOOL loading, const CLSID* clsid);

// One creatable class of the module.
struct CFactoryTemplate {
  const wchar_t* m_Name;     // default value of the class key
  const CLSID* m_ClsID;
  NewComObjectFn m_lpfnNew;
  InitRoutineFn m_lpfnInit;  // optional: called at module load and unload
  const void* m_pAMovieSetup_Filter;  // unused by this module

  bool IsClassID(REFCLSID clsid) const { return IsEqualCLSID(clsid, *m_ClsID) != 0; }
};

// Defined by the module that links this layer.
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

// The module instance handle, kept by BaseDllEntry.
extern HINSTANCE g_hInst;

// The module's own DLL entry work: keeps the instance and runs the templates' init routines.
BOOL WINAPI BaseDllEntry(HINSTANCE instance, DWORD reason, LPVOID reserved);

// Writes (or removes) HKEY_CLASSES_ROOT\CLSID\{class} with its InprocServer32 key for every
// template of the module.
HRESULT RegisterServerClasses();
HRESULT UnregisterServerClasses();

// A Win32 error code as an HRESULT (codes that already are HRESULTs or 0 stay as they are).
HRESULT HresultFromWin32(LONG code);

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out);
STDAPI DllCanUnloadNow();
