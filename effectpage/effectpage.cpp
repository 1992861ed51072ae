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

// Deletes the subkey name of parent unless other entries are registered below it. A key that is
// not there, or that is still in use, is no failure.
LONG DeleteKeyIfUnused(HKEY parent, const wchar_t* name) {
  HKEY key;
  LONG rc = RegOpenKeyExW(parent, name, 0, KEY_READ, &key);
  if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (rc != ERROR_SUCCESS) return rc;
  DWORD subkeys = 0;
  rc = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || subkeys > 0) return rc;
  rc = RegDeleteKeyW(parent, name);
  return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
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

// Removes this page's key, then the set's keys where nothing else is registered below them
// (the system's own camera-control page usually is): those stay, and that is no failure. Keys
// that are not there are not created.
STDAPI DllUnregisterServer() {
  UnregisterServerClasses();
  wchar_t setPath[kKeyPathSize] = {};
  wchar_t mediaPath[kKeyPathSize] = {};
  wchar_t pageGuid[40];
  wchar_t setGuid[40];
  if (!StringFromGUID2(CLSID_SpclFuncPage, pageGuid, 40) ||
      !StringFromGUID2(kCameraControlSet, setGuid, 40) || !AppendPath(mediaPath, kMediaSets) ||
      !AppendPath(setPath, mediaPath) || !AppendPath(setPath, setGuid))
    return HresultFromWin32(ERROR_INSUFFICIENT_BUFFER);

  HKEY setKey;
  LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, setPath, 0, KEY_ALL_ACCESS, &setKey);
  if (rc == ERROR_FILE_NOT_FOUND) return S_OK;
  if (rc != ERROR_SUCCESS) return HresultFromWin32(rc);
  HKEY pages;
  rc = RegOpenKeyExW(setKey, L"PropertyPages", 0, KEY_ALL_ACCESS, &pages);
  if (rc == ERROR_SUCCESS) {
    rc = RegDeleteKeyW(pages, pageGuid);
    if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
    RegCloseKey(pages);
    if (rc == ERROR_SUCCESS) rc = DeleteKeyIfUnused(setKey, L"PropertyPages");
  } else if (rc == ERROR_FILE_NOT_FOUND) {
    rc = ERROR_SUCCESS;
  }
  RegCloseKey(setKey);
  if (rc != ERROR_SUCCESS) return HresultFromWin32(rc);

  HKEY mediaSets;
  rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, mediaPath, 0, KEY_ALL_ACCESS, &mediaSets);
  if (rc != ERROR_SUCCESS) return HresultFromWin32(rc);
  rc = DeleteKeyIfUnused(mediaSets, setGuid);
  RegCloseKey(mediaSets);
  return HresultFromWin32(rc);
}
