#include "text.h"

#include <string.h>

namespace tools {

bool CopyText(char* dst, size_t cap, const char* src) {
  size_t n = strlen(src);
  if (n >= cap) return false;
  memcpy(dst, src, n + 1);
  return true;
}

bool AppendText(char* dst, size_t cap, const char* src) {
  size_t have = strlen(dst);
  size_t n = strlen(src);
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

}  // namespace tools
