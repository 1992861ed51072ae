/*
 * Builds fixed-size wide paths under the Windows directory, refusing any path that would be cut
 * short, and checks whether a file exists.
 */
#include "page_files.h"

#include <stdarg.h>
#include <stdio.h>

bool FormatPath(wchar_t* dst, size_t size, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  int n = _vsnwprintf(dst, size, format, args);
  va_end(args);
  // A result of exactly size characters leaves no room for the terminator: with size 4 and the
  // text abcd, n is 4, so the call fails.
  if (n < 0 || static_cast<size_t>(n) >= size) {
    if (size) dst[0] = 0;
    return false;
  }
  return true;
}

bool EffectResourcePath(const wchar_t* name, wchar_t (&dst)[MAX_PATH]) {
  wchar_t windows[MAX_PATH];
  UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) {
    dst[0] = 0;
    return false;
  }
  return FormatPath(dst, MAX_PATH, L"%ls\\EffectResources\\QX0742\\%ls", windows, name);
}

bool FileExists(const wchar_t* path) {
  if (!path || !*path) return false;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(path, &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}
