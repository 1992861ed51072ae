// OEM INF files of earlier driver installations: finding them through the driver keys of the
// imaging class and deleting them with their PNF files; copying a new INF into the store.
#include <windows.h>
#include <setupapi.h>
#include <string.h>

#include "removal.h"
#include "text.h"

namespace {

const char kImageClassNT[] = "\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
const char kImageClass9x[] = "System\\CurrentControlSet\\Services\\Class\\Image";

bool InfFolder(char (&folder)[kPathChars]) {
  UINT n = GetWindowsDirectoryA(folder, kPathChars);
  return n > 0 && n < kPathChars && tools::AppendText(folder, kPathChars, "\\INF");
}

bool FileExists(const char* path) {
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA(path, &found);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return true;
}

// Turns "...\oem3.inf" into "...\oem3.pnf".
bool ToPnfName(char* path) {
  size_t n = strlen(path);
  if (n < 4) return false;
  memcpy(path + n - 3, "pnf", 3);
  return true;
}

// Deletes one OEM INF (and before it, in the uninstaller, the files of its sections) and its
// PNF file. On NT the attributes are reset first so that read-only copies go as well.
void DeleteOemPair(const char* folder, const char* infName, bool resetAttributes,
                   bool withInstallFiles, const OSVERSIONINFOEXA& version) {
  char path[kPathChars];
  // Only the OEM copies: "InfPath" of a driver key can name one of the system's own INF files.
  if (!tools::IsOemInfName(infName) || !tools::JoinText(path, sizeof path, folder, "\\", infName))
    return;
  for (int file = 0; file < 2; ++file) {
    if (file == 1 && !ToPnfName(path)) return;
    if (!FileExists(path)) continue;
    if (resetAttributes && !SetFileAttributesA(path, FILE_ATTRIBUTE_ARCHIVE)) continue;
#if ORBCAM_DELETE_INSTALL_FILES
    if (file == 0 && withInstallFiles) DelInstallFiles(path, version);
#else
    (void)withInstallFiles;
    (void)version;
#endif
    DeleteFileA(path);
  }
}

// Goes through the driver keys under classPath; for each whose "MatchingDeviceId" contains id
// (the value upper-cased on NT, as stored on 9x) deletes its OEM INF and PNF files.
void DeleteForClassKey(const char* classPath, const char* upperId, bool nt,
                       const OSVERSIONINFOEXA& version) {
  HKEY classKey;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, classPath, 0, KEY_READ, &classKey) != ERROR_SUCCESS)
    return;
  char folder[kPathChars];
  char other[kPathChars];
  bool haveFolder = InfFolder(folder);
  bool haveOther = haveFolder && tools::JoinText(other, sizeof other, folder, "\\OTHER");
  char name[kPathChars];
  for (DWORD index = 0; haveFolder && RegEnumKeyA(classKey, index, name, sizeof name) ==
                                          ERROR_SUCCESS;
       ++index) {
    HKEY driverKey;
    if (RegOpenKeyExA(classKey, name, 0, KEY_QUERY_VALUE, &driverKey) != ERROR_SUCCESS) continue;
    char matching[kValueBytes + 1];
    char infName[kValueBytes + 1];
    bool match = ReadValueText(driverKey, "MatchingDeviceId", matching, sizeof matching) ==
                 ValueRead::kRead;
    if (match && nt) tools::UpperText(matching);
    match = match && tools::ContainsText(matching, upperId) &&
            ReadValueText(driverKey, "InfPath", infName, sizeof infName) == ValueRead::kRead;
    RegCloseKey(driverKey);
    if (!match) continue;
    DeleteOemPair(folder, infName, nt, true, version);
    if (!nt && haveOther) DeleteOemPair(other, infName, false, false, version);
  }
  RegCloseKey(classKey);
}

void DeleteForControlSet(const char* controlSet, const char* upperId,
                         const OSVERSIONINFOEXA& version) {
  char classPath[kPathChars];
  if (tools::JoinText(classPath, sizeof classPath, "SYSTEM\\", controlSet, kImageClassNT))
    DeleteForClassKey(classPath, upperId, true, version);
}

void DeleteForControlSets(const char* upperId, const OSVERSIONINFOEXA& version) {
#if ORBCAM_FIXED_CONTROL_SETS
  static const char* const kControlSets[] = {"CurrentControlSet", "ControlSet001", "ControlSet002"};
  for (const char* set : kControlSets) DeleteForControlSet(set, upperId, version);
#else
  HKEY system;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM", 0, KEY_ENUMERATE_SUB_KEYS, &system) !=
      ERROR_SUCCESS)
    return;
  char name[kPathChars];
  char upper[kPathChars];
  for (DWORD index = 0; RegEnumKeyA(system, index, name, sizeof name) == ERROR_SUCCESS; ++index) {
    tools::CopyText(upper, sizeof upper, name);
    tools::UpperText(upper);
    if (tools::ContainsText(upper, "CONTROLSET")) DeleteForControlSet(name, upperId, version);
  }
  RegCloseKey(system);
#endif
}

}  // namespace

bool DeleteOemInfFiles(const char* id) {
  OSVERSIONINFOEXA version;
  if (!ReadWindowsVersion(&version)) return false;
  char upperId[kIdChars];
  if (!tools::IsUsbHardwareId(id) || !tools::CopyText(upperId, sizeof upperId, id)) return true;
  tools::UpperText(upperId);
  if (version.dwPlatformId == VER_PLATFORM_WIN32_NT)
    DeleteForControlSets(upperId, version);
  else if (version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS)
    DeleteForClassKey(kImageClass9x, upperId, false, version);
  return true;
}

bool CopyOemInf(const char* source) {
  // A few delete-and-retry passes; each must remove the copy it met or the routine stops.
  constexpr int kPasses = 4;
  char dest[kValueBytes + 1] = {};
  if (SetupCopyOEMInfA(source, nullptr, SPOST_PATH, SP_COPY_NOOVERWRITE, dest, kValueBytes,
                       nullptr, nullptr))
    return true;
  for (int pass = 0; pass < kPasses && GetLastError() == ERROR_FILE_EXISTS; ++pass) {
    dest[kValueBytes] = '\0';
    char lower[kValueBytes + 1];
    tools::CopyText(lower, sizeof lower, dest);
    tools::LowerText(lower);
    const char* ext = nullptr;
    for (const char* at = strstr(lower, ".inf"); at; at = strstr(at + 1, ".inf")) ext = at;
    if (!ext) break;
    char pnf[kValueBytes + 1];
    tools::CopyText(pnf, sizeof pnf, dest);
    memcpy(pnf + (ext - lower), ".PNF", 4);
    DeleteFileA(dest);
    DeleteFileA(pnf);
    if (GetFileAttributesA(dest) != INVALID_FILE_ATTRIBUTES) break;
    ZeroMemory(dest, sizeof dest);
    if (SetupCopyOEMInfA(source, nullptr, SPOST_PATH, SP_COPY_NOOVERWRITE, dest, kValueBytes,
                         nullptr, nullptr))
      return true;
  }
  ReportProblem("CopyOemInf Failed");
  return false;
}
