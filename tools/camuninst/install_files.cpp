// Deleting the files that a driver's INF sections installed.
#include <windows.h>
#include <setupapi.h>
#include <stdio.h>

#include "../common/removal.h"
#include "../common/text.h"
#include "trace_client.h"
#include "uninstall.h"

namespace {

// Ten slots with four filled: the rest are null and are read with an empty fallback, so only an
// ini key can fill them.
const char* const kDelSections[10] = {"USBCamera.Files.Drv", "USBCamera.Files.Rsf",
                                      "USBCamera.Ctrl.Files", "USBCamera.TWAIN.Files"};
const char* const kDelSectionsX64[10] = {"USBCamera.Files.Drv.NTamd64", "USBCamera.Files.Rsf",
                                         "USBCamera.Ctrl.Files.NTamd64", "USBCamera.TWAIN.Files"};

bool IsWindows52(const OSVERSIONINFOEXA& version) {
  return version.dwMajorVersion == 5 && version.dwMinorVersion == 2;
}

}  // namespace

// Queues a delete of each section the ini keys name, commits the queue with the default callback
// and, on version 5.2 only, deletes the driver file in the system's drivers folder. False when the
// INF or the queue cannot be opened or the commit fails.
bool DelInstallFiles(const char* infPath, const OSVERSIONINFOEXA& version) {
  g_trace.Printf("DelInstallFiles: %s", infPath);
  HINF inf = SetupOpenInfFileA(infPath, "Image", INF_STYLE_WIN4, nullptr);
  if (inf == INVALID_HANDLE_VALUE) return false;
  HSPFILEQ queue = SetupOpenFileQueue();
  if (queue == INVALID_HANDLE_VALUE) {
    SetupCloseInfFile(inf);
    return false;
  }
  bool x64 = IsWindows52(version);
  for (int i = 0; i < 10; ++i) {
    char key[32];
    // For example slot 3 on version 5.2 reads the key "DelSectionX64_3", with the fallback
    // "USBCamera.TWAIN.Files".
    snprintf(key, sizeof key, "%s%d", x64 ? "DelSectionX64_" : "DelSection_", i);
    const char* fallback = (x64 ? kDelSectionsX64 : kDelSections)[i];
    char section[kIniChars];
    if (!ReadProfileText(kIniSection, key, fallback ? fallback : "", g_iniPath, section,
                         sizeof section) ||
        section[0] == '\0')
      continue;
    SetupQueueDeleteSectionA(queue, inf, nullptr, section);
  }
  void* context = SetupInitDefaultQueueCallback(nullptr);
  bool committed = SetupCommitFileQueueA(nullptr, queue, SetupDefaultQueueCallbackA, context);
  SetupTermDefaultQueueCallback(context);
  SetupCloseFileQueue(queue);
  SetupCloseInfFile(inf);
  // A failed commit returns before the driver file is deleted.
  if (!committed) return false;
  if (x64) {
    char driver[MAX_PATH];
    UINT n = GetSystemDirectoryA(driver, sizeof driver);
    if (n > 0 && n < sizeof driver && tools::AppendText(driver, sizeof driver, "\\drivers\\qx927avs.sys"))
      DeleteFileA(driver);
  }
  return true;
}
