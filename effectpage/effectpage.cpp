// The module: DLL entry, class table and the registration that makes capture applications show
// the page for every filter serving the camera-control property set.
#include <windows.h>

#include "base/factory.h"
#include "spcl_func_page.h"

namespace {

// PROPSETID_VIDCAP_CAMERACONTROL {C6E13370-30AC-11D0-A18C-00A0C9118956}
constexpr GUID kCameraControlSet = {
    0xC6E13370, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
constexpr wchar_t kMediaSets[] = L"System\\CurrentControlSet\\Control\\MediaSets\\";
constexpr size_t kKeyPathSize = 1024;

DWORD g_platformId = VER_PLATFORM_WIN32_WINDOWS;

// Appends to a key path of kKeyPathSize characters; false when it does not fit.
bool AppendPath(wchar_t* path, const wchar_t* text) {
  size_t used = lstrlenW(path), added = lstrlenW(text);
  if (used + added >= kKeyPathSize) return false;
  CopyMemory(path + used, text, (added + 1) * sizeof(wchar_t));
  return true;
}

bool AppendGuid(wchar_t* path, REFGUID guid) {
  wchar_t text[40];
  return StringFromGUID2(guid, text, 40) != 0 && AppendPath(path, text);
}

LONG CreateKey(HKEY root, const wchar_t* path, HKEY* key) {
  return RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                         key, nullptr);
}

}  // namespace

CFactoryTemplate g_Templates[] = {
    {L"", &CLSID_SpclFuncPage, CSpclFuncPage::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(instance);
    OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof version;
    g_platformId = GetVersionExW(&version) ? version.dwPlatformId : VER_PLATFORM_WIN32_WINDOWS;
    g_hInst = instance;
  }
  if (reason == DLL_PROCESS_ATTACH || reason == DLL_PROCESS_DETACH)
    BaseDllEntry(instance, reason, reserved);
  return TRUE;
}

STDAPI DllRegisterServer() {
  HRESULT hr = RegisterServerClasses();
  if (FAILED(hr)) return hr;
  wchar_t path[kKeyPathSize] = {};
  if (!AppendPath(path, kMediaSets) || !AppendGuid(path, kCameraControlSet) ||
      !AppendPath(path, L"\\PropertyPages\\") || !AppendGuid(path, CLSID_SpclFuncPage))
    return HresultFromWin32(ERROR_INSUFFICIENT_BUFFER);
  HKEY key;
  LONG rc = CreateKey(HKEY_LOCAL_MACHINE, path, &key);
  if (rc != ERROR_SUCCESS) return HresultFromWin32(rc);
  rc = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(kPageName),
                      sizeof kPageName);
  RegCloseKey(key);
  return HresultFromWin32(rc);
}

// Removes this page's key, then the set's keys when nothing else is registered below them: a
// key is deleted only when it has no subkeys, and the first deletion that fails ends the removal.
STDAPI DllUnregisterServer() {
  UnregisterServerClasses();
  wchar_t setPath[kKeyPathSize] = {};
  wchar_t pageGuid[40];
  wchar_t setGuid[40];
  if (!StringFromGUID2(CLSID_SpclFuncPage, pageGuid, 40) ||
      !StringFromGUID2(kCameraControlSet, setGuid, 40) || !AppendPath(setPath, kMediaSets) ||
      !AppendPath(setPath, setGuid))
    return HresultFromWin32(ERROR_INSUFFICIENT_BUFFER);

  HKEY setKey;
  LONG rc = CreateKey(HKEY_LOCAL_MACHINE, setPath, &setKey);
  if (rc != ERROR_SUCCESS) return HresultFromWin32(rc);
  HKEY pages;
  rc = CreateKey(setKey, L"PropertyPages", &pages);
  if (rc == ERROR_SUCCESS) {
    rc = RegDeleteKeyW(pages, pageGuid);
    RegCloseKey(pages);
    if (rc == ERROR_SUCCESS) rc = RegDeleteKeyW(setKey, L"PropertyPages");
  }
  RegCloseKey(setKey);
  if (rc != ERROR_SUCCESS) return HresultFromWin32(rc);

  HKEY mediaSets;
  wchar_t mediaPath[kKeyPathSize] = {};
  AppendPath(mediaPath, kMediaSets);
  rc = CreateKey(HKEY_LOCAL_MACHINE, mediaPath, &mediaSets);
  if (rc != ERROR_SUCCESS) return HresultFromWin32(rc);
  rc = RegDeleteKeyW(mediaSets, setGuid);
  RegCloseKey(mediaSets);
  return HresultFromWin32(rc);
}
