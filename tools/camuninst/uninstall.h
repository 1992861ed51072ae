// The uninstaller's own routines (the shared removal routines are in common/removal.h).
#pragma once
#include <windows.h>

// ORBCAM_UNINSTALL_WOW64: the build for 64-bit Windows, whose uninstall registration lies in the
// 32-bit registry view and is deleted only when it has no subkeys.
#ifndef ORBCAM_UNINSTALL_WOW64
#define ORBCAM_UNINSTALL_WOW64 0
#endif

constexpr DWORD kIniChars = 260;

// The ini file of this run (the command line) and its section.
extern char g_iniPath[kIniChars];
constexpr char kIniSection[] = "DrvUninstall";

// Sets the uninstall key path from the product's GUID; false for a GUID that is empty, holds a
// folder separator or does not fit.
bool SetUninstallGuid(const char* guid);
bool HasUninstallRegistration();
bool DeleteUninstallKey();

bool TerminateCameraApplications();
bool DisableCaptureDevice(const char* id);
