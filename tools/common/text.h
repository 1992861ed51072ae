// Bounded ANSI text handling for the setup programs. Every copy and append checks the room of
// its buffer: a text that does not fit is refused (false, buffer unchanged), never cut short.
#pragma once
#include <stddef.h>

namespace tools {

// dst := src when src and its terminator fit into cap characters.
bool CopyText(char* dst, size_t cap, const char* src);
// dst := src without one pair of double quotes around the whole of it (as a launcher quotes a
// path with blanks); any other text is copied as it stands.
bool CopyUnquoted(char* dst, size_t cap, const char* src);
// dst += src when the joined text and its terminator fit into cap characters.
bool AppendText(char* dst, size_t cap, const char* src);
// dst := a + b + c (any may be null), all or nothing.
bool JoinText(char* dst, size_t cap, const char* a, const char* b, const char* c = nullptr);

// ASCII letter case, in place.
void UpperText(char* text);
void LowerText(char* text);

// True when needle is a non-empty substring of haystack. An empty needle matches nothing.
bool ContainsText(const char* haystack, const char* needle);

// ASCII letter case ignored.
bool EqualsNoCase(const char* a, const char* b);

// True when id is a USB hardware id: "USB\VID_", four hex digits, "&PID_", four hex digits, then
// nothing or "&..." (letter case ignored). An id is matched as a substring across every device
// class, so any other form ("\", "USB", "VID_...") would also select devices, driver keys and
// Enum keys that are not the camera's.
bool IsUsbHardwareId(const char* id);

// True when name is an OEM INF name of the INF folder: "oem", digits, ".inf" (letter case
// ignored). The system's own INF files have other names.
bool IsOemInfName(const char* name);

// True when name is a plain file name: not empty, no folder part or drive, no wildcard or other
// character that a file name cannot hold, not "." or "..".
bool IsPlainFileName(const char* name);

}  // namespace tools
