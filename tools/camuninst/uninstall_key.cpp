// The product's uninstall registration.
#include <windows.h>
#include <shlwapi.h>
#include <string.h>

#include "../common/text.h"
#include "trace_client.h"
#include "uninstall.h"

namespace {

#if ORBCAM_UNINSTALL_WOW64
const char kUninstallRoot[] = "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
#else
const char kUninstallRoot[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
#endif

// This stays empty until SetUninstallGuid succeeds, and the other two routines use whatever it
// holds.
char g_uninstallKey[kIniChars];

}  // namespace

bool SetUninstallGuid(const char* guid) {
  // An empty name would make the key path the Uninstall key of every product.
  if (guid[0] == '\0' || strchr(guid, '\\') != nullptr) return false;
  // JoinText checks the total length before it writes, so a refused GUID leaves the earlier key
  // path in place.
  return tools::JoinText(g_uninstallKey, sizeof g_uninstallKey, kUninstallRoot, guid);
}

bool HasUninstallRegistration() {
  HKEY key;
  // The registration counts as present when its "ProductGuid" value can be read, whatever its type
  // or content.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, g_uninstallKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return false;
  BYTE value[kIniChars];
  // size goes in as the room and comes back as the bytes read. A value longer than kIniChars bytes
  // fails with ERROR_MORE_DATA and counts as absent.
  DWORD size = sizeof value;
  bool found = RegQueryValueExA(key, "ProductGuid", nullptr, nullptr, value, &size) == ERROR_SUCCESS;
  RegCloseKey(key);
  g_trace.Printf("HasUninstallRegistration: %s %d", g_uninstallKey, found);
  return found;
}

bool DeleteUninstallKey() {
#if ORBCAM_UNINSTALL_WOW64
  // With KEY_WOW64_32KEY the key is deleted in the 32-bit view. SHDeleteKeyA removes the key
  // together with its whole subtree.
  LONG status = RegDeleteKeyExA(HKEY_LOCAL_MACHINE, g_uninstallKey, KEY_WOW64_32KEY, 0);
#else
  LONG status = static_cast<LONG>(SHDeleteKeyA(HKEY_LOCAL_MACHINE, g_uninstallKey));
#endif
  g_trace.Printf("DeleteUninstallKey: %s %ld", g_uninstallKey, status);
  return status == ERROR_SUCCESS;
}
