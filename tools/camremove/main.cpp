// camremove: removes every device whose hardware id contains the id named by the registry key on
// the command line, with the OEM INF and PNF files of its driver keys. Shows nothing; exits with
// 0, or with ERROR_IN_WOW64 when run where it cannot remove devices.
#include "../common/device_setup.h"
#include "../common/removal.h"
#include "../common/text.h"

namespace {

constexpr DWORD kIdBuffer = 256;

// The id from "CamID" of the key, else from the fallback ini file, else the built-in one. False
// (id empty) when the key cannot be opened; a value that does not fit leaves the id empty too.
bool ReadDeviceId(char (&id)[kIdBuffer], const char* keyName) {
  id[0] = '\0';
  HKEY key;
  if (keyName[0] == '\0' || RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyName, 0, KEY_ALL_ACCESS, &key) !=
                                ERROR_SUCCESS)
    return false;
  if (ReadValueText(key, "CamID", id, sizeof id) == ValueRead::kMissing) {
    char ini[kPathChars];
    UINT n = GetWindowsDirectoryA(ini, sizeof ini);
    if (n > 0 && n < sizeof ini && tools::AppendText(ini, sizeof ini, "\\temp\\PelodyneCamera.ini") &&
        !ReadProfileText("Camera", "PID&VID", "usb\\VID_2f6b&PID_0818", ini, id, sizeof id))
      id[0] = '\0';
  }
  RegCloseKey(key);
  return true;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
  char id[kIdBuffer];
  ReadDeviceId(id, commandLine);
  // Where the devices cannot be removed, nothing is touched and the exit code (the program's
  // only report) says why.
  if (tools::IsUsbHardwareId(id) && devices::ChangesRefused())
    return static_cast<int>(ERROR_IN_WOW64);
  DeleteOemInfFiles(id);
  OSVERSIONINFOEXA version;
  if (!ReadWindowsVersion(&version)) return 0;
  if (version.dwPlatformId == VER_PLATFORM_WIN32_NT)
    RemoveDeviceNT(id);
  else
    RemoveDevice(id);
  return 0;
}
