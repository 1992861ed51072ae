// camuninst: removes a camera-driver installation described by the ini file named on the
// command line. Always exits with 0.
#include <stdio.h>

#include "../common/device_setup.h"
#include "../common/removal.h"
#include "../common/text.h"
#include "trace_client.h"
#include "uninstall.h"

char g_iniPath[kIniChars];

namespace {

constexpr int kIdCount = 10;

bool ReadIni(const char* key, const char* fallback, char (&text)[kIniChars]) {
  return ReadProfileText(kIniSection, key, fallback, g_iniPath, text, sizeof text);
}

// Disables, cleans up and removes the devices of every id; false at the first id that fails.
bool RemoveAllIds(const OSVERSIONINFOEXA& version) {
  for (int i = 0; i < kIdCount; ++i) {
    char key[16];
    snprintf(key, sizeof key, "DeviceID_%d", i);
    char id[kIniChars];
    if (!ReadIni(key, i == 0 ? "USB\\VID_2f6b&PID_0927&MI_00" : "NULL", id)) return false;
    g_trace.Printf("%s = %s", key, id);
    // Empty ids and the "NULL" placeholders of unused keys name no device.
    if (id[0] == '\0' || tools::EqualsNoCase(id, "NULL")) continue;
    // Any other id that is no USB hardware id would select devices that are not the camera's.
    if (!tools::IsUsbHardwareId(id)) return false;
    if (!DisableCaptureDevice(id) || !DeleteOemInfFiles(id)) return false;
    if (version.dwPlatformId == VER_PLATFORM_WIN32_NT)
      RemoveDeviceNT(id);
    else
      RemoveDevice(id);
  }
  return true;
}

void ShowFailure() { MessageBoxA(nullptr, "Uninstall Driver Fail !", "ERROR", MB_ICONERROR); }

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
  // The command line is the ini path; a launcher quotes it when it holds blanks.
  char guid[kIniChars];
  if (!tools::CopyUnquoted(g_iniPath, sizeof g_iniPath, commandLine) ||
      !ReadIni("UNINSTALL_GUID", "{C41A7E92-5D03-4B68-A1F7-3E90D25B6C48}", guid) ||
      !SetUninstallGuid(guid)) {
    ShowFailure();
    return 0;
  }
  g_trace.Printf("ini %s, guid %s", g_iniPath, guid);
  OSVERSIONINFOEXA version;
  if (!ReadWindowsVersion(&version)) return 0;
  // Where the devices cannot be disabled and removed, nothing is touched: deleting the INF and
  // the registration alone would report a removal that did not happen.
  if (devices::ChangesRefused()) {
    ShowFailure();
    return 0;
  }
  if (!HasUninstallRegistration() &&
      MessageBoxA(nullptr, "Are you want to uninstall camer driver ?", "WARNING",
                  MB_ICONWARNING | MB_YESNO) != IDYES)
    return 0;
  TerminateCameraApplications();
  if (RemoveAllIds(version) && DeleteUninstallKey()) return 0;
  ShowFailure();
  return 0;
}
