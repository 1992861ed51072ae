// Paths and files of the page: the resource folder under the Windows directory and its files.
#pragma once
#include <windows.h>

#include <stddef.h>

// Formats into dst of size characters; false (and an empty dst) when the text does not fit, so
// that a cut path never names another file.
bool FormatPath(wchar_t* dst, size_t size, const wchar_t* format, ...);

// The Windows directory + "\EffectResources\QX0742\" + name into dst (MAX_PATH characters).
bool EffectResourcePath(const wchar_t* name, wchar_t (&dst)[MAX_PATH]);

// Looks the file up; keeps no search handle open.
bool FileExists(const wchar_t* path);
