// The module as a COM server: its entry points called directly, and registry queries for the
// shell cases.
#include <windows.h>
#include <ocidl.h>
#include <stdio.h>

#include "check.h"
#include "page_cases.h"
#include "page_fixture.h"

namespace {

// Matches DllGetClassObject's signature; CaseFactory looks the export up by name and calls it
// directly, without COM's registry lookup.
typedef HRESULT(WINAPI* GetClassObjectFn)(REFCLSID, REFIID, void**);
// Serves DllRegisterServer, DllUnregisterServer and DllCanUnloadNow, since each takes no arguments
// and returns an HRESULT.
typedef HRESULT(WINAPI* ServerFn)();

// Maps a five-character root prefix to its predefined key and points rest just past it, ignoring
// case. A path without one of the three prefixes is read whole under HKEY_LOCAL_MACHINE, e.g.
// "Software\X" gives HKLM with rest "Software\X".
HKEY SplitRoot(const wchar_t* path, const wchar_t** rest) {
  struct Root {
    const wchar_t* name;
    HKEY key;
  };
  const Root roots[] = {{L"HKLM\\", HKEY_LOCAL_MACHINE}, {L"HKCR\\", HKEY_CLASSES_ROOT},
                        {L"HKCU\\", HKEY_CURRENT_USER}};
  for (const Root& r : roots)
    if (_wcsnicmp(path, r.name, 5) == 0) {
      *rest = path + 5;
      return r.key;
    }
  *rest = path;
  return HKEY_LOCAL_MACHINE;
}

// An outer object that aggregates the page.
class Outer : public IUnknown {
 public:
  // Answers IUnknown itself and forwards every other interface to the page's inner IUnknown. Until
  // CreateInstance fills inner, any other interface gets E_NOINTERFACE.
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown)) {
      *out = this;
      AddRef();
      return S_OK;
    }
    return inner ? inner->QueryInterface(iid, out) : E_NOINTERFACE;
  }
  // The object lives on the stack, so Release never deletes. refs starts at 1 for that owner, and
  // the checks read refs directly to see which object a reference was counted on.
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  LONG refs = 1;
  // Filled by the aggregated CreateInstance with the page's inner IUnknown, and released by hand
  // at the end of the aggregation checks.
  IUnknown* inner = nullptr;
};

}  // namespace

// regsvr32-like commands and registry queries; prints one line per command.
//   register|unregister <dll>   "HR 0x........"
//   value <root>\<path> <name|@>  "VALUE <type> <bytes> <text>" or "VALUE missing"
//   subkeys <root>\<path>         "SUBKEYS <n>" or "SUBKEYS missing"
int RegistryCommand(int argc, wchar_t** argv) {
  // The command word picks one of three forms. An unknown word, or too few arguments for its form,
  // returns -1 and prints nothing.
  const wchar_t* cmd = argv[1];
  if ((!lstrcmpW(cmd, L"register") || !lstrcmpW(cmd, L"unregister")) && argc > 2) {
    // If the DLL does not load or lacks the export, 0xFFFFFFFF is printed in place of an HRESULT.
    HMODULE module = LoadLibraryW(argv[2]);
    auto fn = module ? reinterpret_cast<ServerFn>(GetProcAddress(
                           module, !lstrcmpW(cmd, L"register") ? "DllRegisterServer"
                                                               : "DllUnregisterServer"))
                     : nullptr;
    printf("HR 0x%08lx\n", fn ? static_cast<unsigned long>(fn()) : 0xFFFFFFFFul);
    return 0;
  }
  if (!lstrcmpW(cmd, L"value") && argc > 3) {
    const wchar_t* rest;
    HKEY root = SplitRoot(argv[2], &rest);
    wchar_t data[1024] = {};
    // Two bytes short of the zero-filled buffer, so a string that fills it still ends in a zero
    // character for %ls.
    DWORD type = 0, bytes = sizeof data - 2;
    // "@" passes a null name, which reads the key's default value. RRF_NOEXPAND keeps
    // REG_EXPAND_SZ text unexpanded and under its own type.
    LONG rc = RegGetValueW(root, rest, lstrcmpW(argv[3], L"@") ? argv[3] : nullptr, RRF_RT_ANY |
                           RRF_NOEXPAND, &type, data, &bytes);
    if (rc != ERROR_SUCCESS) printf("VALUE missing\n");
    else printf("VALUE %lu %lu %ls\n", type, bytes, data);
    return 0;
  }
  if (!lstrcmpW(cmd, L"subkeys") && argc > 2) {
    const wchar_t* rest;
    HKEY root = SplitRoot(argv[2], &rest), key;
    if (RegOpenKeyExW(root, rest, 0, KEY_READ, &key) != ERROR_SUCCESS) {
      printf("SUBKEYS missing\n");
      return 0;
    }
    DWORD count = 0;
    // Only the subkey count is asked for; every other output is null.
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr);
    RegCloseKey(key);
    printf("SUBKEYS %lu\n", count);
    return 0;
  }
  return -1;
}

// Class object, class factory rules, aggregation and the module's unload answer.
void CaseFactory() {
  HMODULE module = LoadLibraryW(L"C:\\test\\effectpage.dll");
  auto getClass = reinterpret_cast<GetClassObjectFn>(GetProcAddress(module, "DllGetClassObject"));
  auto canUnload = reinterpret_cast<ServerFn>(GetProcAddress(module, "DllCanUnloadNow"));
  if (!getClass || !canUnload) {
    CHECK(false, "entry points");
    return;
  }
  const CLSID other = {0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  // Starts as a non-null marker, so the check can see DllGetClassObject clear it when it fails.
  void* out = reinterpret_cast<void*>(1);
  CHECK(getClass(other, IID_IClassFactory, &out) == CLASS_E_CLASSNOTAVAILABLE && !out,
        "unknown class");
  // The class object must refuse IPropertyPage; only its factory interface is expected to be given
  // out.
  CHECK(getClass(kPageClsid, IID_IPropertyPage, &out) == E_NOINTERFACE, "class object interfaces");
  IClassFactory* factory = nullptr;
  CHECK(getClass(kPageClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)) == S_OK,
        "class factory");
  if (!factory) return;
  // A class factory held keeps the server loaded, locked or not.
  CHECK(canUnload() == S_FALSE, "a class factory alive");
  // A lock taken and dropped again must leave the count where it was, or the later S_OK checks
  // would fail.
  factory->LockServer(TRUE);
  CHECK(canUnload() == S_FALSE, "locked");
  factory->LockServer(FALSE);

  IPropertyPage* page = nullptr;
  CHECK(factory->CreateInstance(nullptr, IID_IPropertyPage, reinterpret_cast<void**>(&page)) == S_OK,
        "a page");
  CHECK(canUnload() == S_FALSE, "a page alive");
  IUnknown* self = nullptr;
  if (page) {
    // QueryInterface adds a reference, which is released at once, so the page's single Release
    // below must return 0.
    page->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&self));
    CHECK(self != nullptr, "IUnknown");
    if (self) self->Release();
    CHECK(page->Release() == 0, "last reference frees the page");
  }

  Outer outer;
  void* refused = nullptr;
  // Created with an outer object, the factory must refuse any interface but IUnknown.
  CHECK(factory->CreateInstance(&outer, IID_IPropertyPage, &refused) == E_NOINTERFACE,
        "an aggregate asks for IUnknown only");
  CHECK(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)) ==
            S_OK,
        "aggregated");
  if (outer.inner) {
    IPropertyPage* inner = nullptr;
    // The interface handed out must delegate AddRef to the outer object, so refs goes from 1 to 2
    // while the page's own count is unaffected.
    outer.inner->QueryInterface(IID_IPropertyPage, reinterpret_cast<void**>(&inner));
    CHECK(inner && outer.refs == 2, "the aggregate's interface counts on the outer object (%ld)",
          outer.refs);
    IUnknown* back = nullptr;
    // IUnknown asked of the inner IPropertyPage must be the outer object, whose QueryInterface
    // AddRefs; the Release after it restores refs.
    if (inner) inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back));
    CHECK(back == &outer, "IUnknown of the aggregate is the outer object");
    if (back) back->Release();
    if (inner) inner->Release();
    // The last reference to the aggregated page; after it, only the factory holds the server.
    outer.inner->Release();
  }
  CHECK(canUnload() == S_FALSE, "the class factory still held");
  factory->Release();
  CHECK(canUnload() == S_OK, "page, aggregate and factory freed");

  // With the factory gone, a page alone keeps the server loaded, and so does a lock alone.
  CHECK(getClass(kPageClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)) == S_OK,
        "class factory again");
  if (!factory) return;
  page = nullptr;
  // The factory is released right after the page is made, so the page alone holds the server.
  factory->CreateInstance(nullptr, IID_IPropertyPage, reinterpret_cast<void**>(&page));
  factory->Release();
  CHECK(page && canUnload() == S_FALSE, "a page alone");
  if (page) page->Release();
  CHECK(canUnload() == S_OK, "the page freed");
  // The result is not checked; a null factory ends the case.
  getClass(kPageClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (!factory) return;
  // Taking the lock and then releasing the factory leaves the lock as the only hold.
  factory->LockServer(TRUE);
  factory->Release();
  CHECK(canUnload() == S_FALSE, "a lock alone");
  // A fresh factory is fetched to drop the lock, because the one that took it has been released.
  getClass(kPageClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (!factory) return;
  factory->LockServer(FALSE);
  factory->Release();
  CHECK(canUnload() == S_OK, "unlocked, nothing alive");
}
