// Starting a program from a Wine helper. A Wine prefix under heavy load now and then refuses a
// start with an internal error that a second try does not see; a program that is not there is
// reported at once.
#pragma once
#include <windows.h>
#include <stdio.h>

inline bool StartProcess(const char* path, char* line, PROCESS_INFORMATION* info) {
  STARTUPINFOA startup = {sizeof startup};
  for (int attempt = 1;; ++attempt) {
    if (CreateProcessA(path, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, info)) return true;
    const DWORD error = GetLastError();
    const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                         error == ERROR_BAD_EXE_FORMAT;
    if (missing || attempt == 10) {
      SetLastError(error);
      return false;
    }
    fprintf(stderr, "start of %s refused (error %lu), trying again\n", path, error);
    Sleep(500);
  }
}
