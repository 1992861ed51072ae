// campreinst: removes an older driver's OEM INF files and devices for the id named by the
// registry key on the command line, then copies the new INF from the Windows temp folder into
// the INF store. Reports problems in message boxes and always exits with 0.
#include "../common/device_setup.h"
#include "../common/removal.h"
#include "../common/text.h"

namespace {

constexpr DWORD kValueBuffer = kValueBytes + 1;

bool OpenToolKey(const char* keyName, HKEY* key) {
  return keyName[0] != '\0' &&
         RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyName, 0, KEY_ALL_ACCESS, key) == ERROR_SUCCESS;
}

// The "CamID" text, or the built-in id when the value is missing. False (id empty) when the key
// cannot be opened; a value that does not fit leaves the id empty.
bool ReadDeviceId(char (&id)[kValueBuffer], const char* keyName) {
  id[0] = '\0';
  HKEY key;
  if (!OpenToolKey(keyName, &key)) return false;
  if (ReadValueText(key, "CamID", id, sizeof id) == ValueRead::kMissing)
    tools::CopyText(id, sizeof id, "USB\\VID_2F6B&PID_604B");
  RegCloseKey(key);
  return true;
}

// The Windows directory + "\TEMP\" + the "INF" text (or "usbqx604.inf" when missing). False when
// the key cannot be opened; the path is empty when the name or the joined path does not fit.
bool ReadInfPath(char (&path)[kPathChars], const char* keyName) {
  path[0] = '\0';
  HKEY key;
  if (!OpenToolKey(keyName, &key)) return false;
  char name[kValueBuffer];
  ValueRead read = ReadValueText(key, "INF", name, sizeof name);
  RegCloseKey(key);
  if (read == ValueRead::kMissing) tools::CopyText(name, sizeof name, "usbqx604.inf");
  // A name with a folder part would copy (and, when that copy exists, delete) a file outside
  // the temp folder, such as one of the INF store.
  if (read == ValueRead::kRefused || !tools::IsPlainFileName(name)) return true;
  char windows[kPathChars];
  UINT n = GetWindowsDirectoryA(windows, sizeof windows);
  if (n == 0 || n >= sizeof windows || !tools::JoinText(path, sizeof path, windows, "\\TEMP\\", name))
    path[0] = '\0';
  return true;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
  char id[kValueBuffer];
  char path[kPathChars];
  bool haveKey = ReadDeviceId(id, commandLine);
  bool havePath = ReadInfPath(path, commandLine);
  // The removal routines act on nothing else: the installer is told that no older driver was
  // removed for it. The new INF is still copied.
  if (haveKey && !tools::IsUsbHardwareId(id)) ShowError("CamID is no USB hardware id");
  // Where the older devices cannot be removed, neither their INF files nor the new INF are
  // touched: the removal failure is reported once.
  if (tools::IsUsbHardwareId(id) && devices::ChangesRefused()) {
    ShowError("CallClassInstaller(REMOVE)");
    return 0;
  }
  DeleteOemInfFiles(id);
  OSVERSIONINFOEXA version;
  if (!ReadWindowsVersion(&version)) return 0;
  if (version.dwPlatformId == VER_PLATFORM_WIN32_NT)
    RemoveDeviceNT(id);
  else
    RemoveDevice(id);
  if (havePath) {
    // A name or path that does not fit is not cut short into another file.
    if (path[0] != '\0')
      CopyOemInf(path);
    else
      ShowError("CopyOemInf Failed");
  }
  return 0;
}
