/*
 * Keeps ANSI strings inside fixed buffers. Each copy, append and join measures its sources first
 * and writes nothing when the text plus its terminator would exceed cap. Case changes and
 * comparisons touch only ASCII letters. The checks for USB hardware ids, OEM INF names and plain
 * file names test the text character by character.
 */
#include "text.h"

#include <string.h>

namespace tools {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(const char* text, const char* prefix) {
  // The loop stops at the end of prefix. A shorter text fails on its terminator, which no prefix
  // character equals, so text is never read past its end.
  for (; *prefix; ++text, ++prefix)
    if (Lower(*text) != Lower(*prefix)) return false;
  return true;
}

bool HexDigits(const char* text, int count) {
  for (int i = 0; i < count; ++i) {
    char c = Lower(text[i]);
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

bool CopyText(char* dst, size_t cap, const char* src) {
  size_t n = strlen(src);
  if (n >= cap) return false;
  memcpy(dst, src, n + 1);
  return true;
}

bool CopyUnquoted(char* dst, size_t cap, const char* src) {
  size_t n = strlen(src);
  if (n < 2 || src[0] != '"' || src[n - 1] != '"') return CopyText(dst, cap, src);
  // Example: the quoted text "C:\a b" with its quotes has n 8, so its six inner characters and the
  // terminator need a cap of 7.
  if (n - 2 >= cap) return false;
  memcpy(dst, src + 1, n - 2);
  dst[n - 2] = '\0';
  return true;
}

bool AppendText(char* dst, size_t cap, const char* src) {
  size_t have = strlen(dst);
  size_t n = strlen(src);
  // The check have >= cap catches a dst that already exceeds cap, so cap - have cannot wrap.
  // Example: with cap 8 and dst "abc", src "defg" fits in 7 characters plus the terminator, but
  // "defgh" does not.
  if (have >= cap || n >= cap - have) return false;
  memcpy(dst + have, src, n + 1);
  return true;
}

bool JoinText(char* dst, size_t cap, const char* a, const char* b, const char* c) {
  const char* parts[] = {a, b, c};
  size_t total = 0;
  for (const char* p : parts) total += p ? strlen(p) : 0;
  if (total >= cap) return false;
  size_t at = 0;
  for (const char* p : parts) {
    if (!p) continue;
    size_t n = strlen(p);
    // memmove is used because a part may lie inside dst itself.
    memmove(dst + at, p, n);
    at += n;
  }
  dst[at] = '\0';
  return true;
}

void UpperText(char* text) {
  for (; *text; ++text)
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
}

void LowerText(char* text) {
  for (; *text; ++text)
    if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text - 'A' + 'a');
}

bool ContainsText(const char* haystack, const char* needle) {
  return needle[0] != '\0' && strstr(haystack, needle) != nullptr;
}

bool IsPlainFileName(const char* name) {
  // Folder separators, a drive, wildcards (which a file search would expand) and the other
  // characters no file name may hold.
  if (name[0] == '\0' || strpbrk(name, "\\/:*?\"<>|") != nullptr) return false;
  for (const char* at = name; *at; ++at)
    if (static_cast<unsigned char>(*at) < 0x20) return false;
  return strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

bool EqualsNoCase(const char* a, const char* b) {
  // StartsWithNoCase has checked all of b, so a must end exactly where b ends.
  return StartsWithNoCase(a, b) && a[strlen(b)] == '\0';
}

bool IsUsbHardwareId(const char* id) {
  // Each check runs only after the earlier ones matched, so no index is read past a terminator; a
  // short id fails at its first '\0'. Example: "usb\vid_1234&pid_abcd&mi_00" passes, but
  // "USB\VID_1234&PID_ABCD0" fails at id[21].
  if (!StartsWithNoCase(id, "USB\\VID_") || !HexDigits(id + 8, 4) ||
      !StartsWithNoCase(id + 12, "&PID_") || !HexDigits(id + 17, 4))
    return false;
  return id[21] == '\0' || id[21] == '&';
}

bool IsOemInfName(const char* name) {
  if (!StartsWithNoCase(name, "oem")) return false;
  const char* at = name + 3;
  while (*at >= '0' && *at <= '9') ++at;
  return at > name + 3 && EqualsNoCase(at, ".inf");
}

}  // namespace tools
