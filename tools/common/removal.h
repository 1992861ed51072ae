// Device and INF removal routines shared by the setup programs. Each program compiles them with
// its own choices (compile definitions, all 0 or 1):
//   ORBCAM_FIXED_CONTROL_SETS        search only CurrentControlSet, ControlSet001, ControlSet002
//                                    instead of every "...ControlSet..." key under SYSTEM
//   ORBCAM_DELETE_INSTALL_FILES      delete the files of an OEM INF's sections before the INF
//                                    (the program provides DelInstallFiles)
//   ORBCAM_REMOVE_WITH_CLASS_INSTALLER  remove devices through DIF_REMOVE, not SetupDiRemoveDevice
//   ORBCAM_SHOW_ERRORS               report problems of the removal routines in message boxes
#pragma once
#include <windows.h>

#ifndef ORBCAM_FIXED_CONTROL_SETS
#define ORBCAM_FIXED_CONTROL_SETS 0
#endif
#ifndef ORBCAM_DELETE_INSTALL_FILES
#define ORBCAM_DELETE_INSTALL_FILES 0
#endif
#ifndef ORBCAM_REMOVE_WITH_CLASS_INSTALLER
#define ORBCAM_REMOVE_WITH_CLASS_INSTALLER 0
#endif
#ifndef ORBCAM_SHOW_ERRORS
#define ORBCAM_SHOW_ERRORS 0
#endif

// Room of an id, a registry value text and a path, terminator included.
constexpr DWORD kIdChars = 260;
constexpr DWORD kValueBytes = 255;
constexpr DWORD kPathChars = MAX_PATH;

// Reads a key of an ini file section into text (cap characters with the terminator). False when
// the text does not fit: it is refused, not cut short.
bool ReadProfileText(const char* section, const char* key, const char* defaultText,
                     const char* file, char* text, DWORD cap);

// Reads a registry string value (REG_SZ) into text (cap bytes with the terminator). A value of
// another type, or one that does not fit, is refused and leaves text empty.
enum class ValueRead { kRead, kMissing, kRefused };
ValueRead ReadValueText(HKEY key, const char* name, char* text, DWORD cap);

// GetVersionExA with the extended structure, then with the basic one.
bool ReadWindowsVersion(OSVERSIONINFOEXA* version);

// The three removal routines act only on an id that is a USB hardware id
// (tools::IsUsbHardwareId); any other id, the empty one included, matches nothing.

// Deletes the OEM INF and PNF files of every driver key whose "MatchingDeviceId" contains id.
// False only when the Windows version cannot be read.
bool DeleteOemInfFiles(const char* id);

// NT family: removes every device node with a hardware id containing id (case-insensitive).
bool RemoveDeviceNT(const char* id);

// 9x family: deletes the device's Enum key. True when the key is gone afterwards.
bool RemoveDevice(const char* id);

// Copies an INF into the system's INF store, replacing a copy that is already there.
bool CopyOemInf(const char* source);

#if ORBCAM_SHOW_ERRORS
// Message box with the system's default caption and an OK button.
void ShowError(const char* text);
#endif
// A problem of the removal routines: ShowError where the program reports them, else nothing.
void ReportProblem(const char* text);

#if ORBCAM_DELETE_INSTALL_FILES
// Deletes the files that the sections of the given OEM INF installed (the uninstaller's own).
bool DelInstallFiles(const char* infPath, const OSVERSIONINFOEXA& version);
#endif
