#include "removal.h"

#include "text.h"

bool ReadProfileText(const char* section, const char* key, const char* defaultText,
                     const char* file, char* text, DWORD cap) {
  // Read with room to spare: a text filling the larger buffer did not fit the caller's.
  char wide[4 * kPathChars];
  DWORD n = GetPrivateProfileStringA(section, key, defaultText, wide, sizeof wide, file);
  if (n >= sizeof wide - 2) return false;
  return tools::CopyText(text, cap, wide);
}

ValueRead ReadValueText(HKEY key, const char* name, char* text, DWORD cap) {
  DWORD size = cap - 1;
  DWORD type = REG_NONE;
  LONG status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  if (status == ERROR_FILE_NOT_FOUND) return ValueRead::kMissing;
  // Only a string value is text: the bytes of a number or a binary value that happen to spell
  // an id must not select devices or files.
  if (status != ERROR_SUCCESS || type != REG_SZ || size > cap - 1) {
    text[0] = '\0';
    return ValueRead::kRefused;
  }
  text[size] = '\0';
  return ValueRead::kRead;
}

bool ReadWindowsVersion(OSVERSIONINFOEXA* version) {
  ZeroMemory(version, sizeof(*version));
  version->dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXA);
  if (GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(version))) return true;
  version->dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
  return GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(version)) != FALSE;
}

#if ORBCAM_SHOW_ERRORS
void ShowError(const char* text) { MessageBoxA(nullptr, text, nullptr, MB_OK); }
void ReportProblem(const char* text) { ShowError(text); }
#else
void ReportProblem(const char*) {}
#endif
