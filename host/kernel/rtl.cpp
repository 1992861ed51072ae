// Run-time library pieces: memory comparison, counted UTF-16 strings and DbgPrint.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "host/kernel/host_kernel.h"
#include "host/wdk/ntbase.h"

namespace {

SIZE_T WideLength(PCWSTR text) {
  SIZE_T n = 0;
  while (text[n] != 0) ++n;
  return n;
}

WCHAR Upcase(WCHAR c) {
  if ((c >= L'a' && c <= L'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<WCHAR>(c - 0x20);
  return c;
}

// Appends `bytes` bytes of UTF-16 text; STATUS_BUFFER_TOO_SMALL when it does not fit.
NTSTATUS Append(PUNICODE_STRING dest, PCWSTR src, SIZE_T bytes) {
  // Sizes are in bytes. For example, with Length 6 and MaximumLength 10, appending 4 bytes fits
  // exactly and Length becomes 10, but no room is left for a terminator.
  if (dest->Length + bytes > dest->MaximumLength) return STATUS_BUFFER_TOO_SMALL;
  RtlMoveMemory(reinterpret_cast<PUCHAR>(dest->Buffer) + dest->Length, src, bytes);
  dest->Length = static_cast<USHORT>(dest->Length + bytes);
  // A zero terminator is written only when a whole WCHAR is still free past the new Length, so
  // callers cannot count on the result being terminated.
  if (dest->Length + sizeof(WCHAR) <= dest->MaximumLength) dest->Buffer[dest->Length / sizeof(WCHAR)] = 0;
  return STATUS_SUCCESS;
}

// Stops at `count` or at the first zero code unit, whichever comes first; code units of 0x80 and
// above each become '?', so the output is 7-bit ASCII.
void AppendNarrow(std::string& out, const WCHAR* text, SIZE_T count) {
  for (SIZE_T i = 0; i < count && text[i] != 0; ++i) out += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
}

// printf-style formatting with the kernel's extensions: %ws, %ls and %S take UTF-16 text,
// %wZ a UNICODE_STRING, I64 and ll a 64-bit argument.
std::string Format(PCSTR format, va_list args) {
  std::string out;
  for (const char* p = format; *p != 0; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    // `spec` collects the flags, width and precision that are handed to snprintf. A '*' consumes
    // an int argument and writes its value into the spec, so "%*d" with 5 and 42 becomes "%5d".
    std::string spec = "%";
    ++p;
    while (*p != 0 && strchr("-+ #0123456789.*", *p) != nullptr) {
      if (*p == '*') {
        spec += std::to_string(va_arg(args, int));
      } else {
        spec += *p;
      }
      ++p;
    }
    int size = 32;
    bool wide = false;
    // Length prefixes may repeat in any order. "ll", "I64", 'z' and a lone 'I' select a 64-bit
    // argument; a lone 'l' or 'w' only marks text as wide and leaves integers at 32 bits; 'h' is
    // skipped.
    for (;;) {
      if (*p == 'l' && p[1] == 'l') { size = 64; p += 2; }
      else if (*p == 'I' && p[1] == '6' && p[2] == '4') { size = 64; p += 3; }
      else if (*p == 'l') { wide = true; ++p; }
      else if (*p == 'w') { wide = true; ++p; }
      else if (*p == 'h') { ++p; }
      else if (*p == 'z' || *p == 'I') { size = 64; ++p; }
      else break;
    }
    char buffer[128];
    switch (*p) {
      case 'd': case 'i': case 'u': case 'x': case 'X': case 'o':
        if (size == 64) {
          // A 64-bit argument is read as long long and "ll" is appended to the spec. Output longer
          // than 127 characters is cut short by snprintf.
          snprintf(buffer, sizeof buffer, (spec + "ll" + *p).c_str(), va_arg(args, long long));
        } else {
          snprintf(buffer, sizeof buffer, (spec + *p).c_str(), va_arg(args, int));
        }
        out += buffer;
        break;
      case 'c':
        // %c and %p ignore any flags, width or precision collected in `spec`.
        out += static_cast<char>(va_arg(args, int));
        break;
      case 'p':
        snprintf(buffer, sizeof buffer, "%p", va_arg(args, void*));
        out += buffer;
        break;
      case 's': case 'S':
        if (wide || *p == 'S') {
          const WCHAR* text = va_arg(args, const WCHAR*);
          if (text == nullptr) out += "(null)"; else AppendNarrow(out, text, WideLength(text));
        } else {
          const char* text = va_arg(args, const char*);
          out += text != nullptr ? text : "(null)";
        }
        break;
      case 'Z': {
        const UNICODE_STRING* s = va_arg(args, const UNICODE_STRING*);
        // Length is in bytes, so it is halved to get code units; AppendNarrow also stops early at
        // an embedded zero.
        if (s == nullptr || s->Buffer == nullptr) out += "(null)"; else AppendNarrow(out, s->Buffer, s->Length / 2);
        break;
      }
      case '%':
        out += '%';
        break;
      // A format that ends right after '%' or its prefixes ends the output here, and the partial
      // spec is dropped.
      case 0:
        return out;
      default:
        // An unknown conversion is copied to the output as text, spec included, and consumes no
        // argument.
        out += spec + *p;
        break;
    }
  }
  return out;
}

}  // namespace

// Returns how many leading bytes are equal: n when the blocks match, and 0 when the first bytes
// differ or n is 0.
SIZE_T RtlCompareMemory(const void* a, const void* b, SIZE_T n) {
  const auto* x = static_cast<const UCHAR*>(a);
  const auto* y = static_cast<const UCHAR*>(b);
  SIZE_T i = 0;
  while (i < n && x[i] == y[i]) ++i;
  return i;
}

void RtlInitUnicodeString(PUNICODE_STRING s, PCWSTR text) {
  s->Buffer = const_cast<PWSTR>(text);
  // MaximumLength counts the terminator, so L"abc" gives Length 6 and MaximumLength 8. A null text
  // gives zero for both lengths and a null Buffer.
  const SIZE_T bytes = text != nullptr ? WideLength(text) * sizeof(WCHAR) : 0;
  s->Length = static_cast<USHORT>(bytes);
  s->MaximumLength = static_cast<USHORT>(text != nullptr ? bytes + sizeof(WCHAR) : 0);
}

NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING dest, PCWSTR src) {
  // A null source appends nothing and still succeeds.
  if (src == nullptr) return STATUS_SUCCESS;
  return Append(dest, src, WideLength(src) * sizeof(WCHAR));
}

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING dest, PCUNICODE_STRING src) {
  return Append(dest, src->Buffer, src->Length);
}

void RtlCopyUnicodeString(PUNICODE_STRING dest, PCUNICODE_STRING src) {
  if (src == nullptr) {
    dest->Length = 0;
    return;
  }
  // Copies at most dest's MaximumLength bytes, truncating silently; dest's Length reports how much
  // arrived.
  const USHORT bytes = src->Length <= dest->MaximumLength ? src->Length : dest->MaximumLength;
  RtlMoveMemory(dest->Buffer, src->Buffer, bytes);
  dest->Length = bytes;
  if (bytes + sizeof(WCHAR) <= dest->MaximumLength) dest->Buffer[bytes / sizeof(WCHAR)] = 0;
}

NTSTATUS RtlIntegerToUnicodeString(ULONG value, ULONG base, PUNICODE_STRING s) {
  // A base of 0 means decimal.
  if (base == 0) base = 10;
  if (base != 2 && base != 8 && base != 10 && base != 16) return STATUS_INVALID_PARAMETER;
  // 33 slots hold the 32 binary digits of the largest ULONG, with one to spare.
  WCHAR digits[33];
  int n = 0;
  // Digits are produced least significant first and then reversed. The do-while makes a value of 0
  // give "0". For example, 255 in base 16 yields "FF", which needs 6 bytes including the
  // terminator.
  do {
    const ULONG d = value % base;
    digits[n++] = static_cast<WCHAR>(d < 10 ? L'0' + d : L'A' + d - 10);
    value /= base;
  } while (value != 0);
  // The buffer must hold the digits plus a terminator; on failure `s` is left untouched.
  if ((n + 1) * sizeof(WCHAR) > s->MaximumLength) return STATUS_BUFFER_OVERFLOW;
  for (int i = 0; i < n; ++i) s->Buffer[i] = digits[n - 1 - i];
  s->Buffer[n] = 0;
  s->Length = static_cast<USHORT>(n * sizeof(WCHAR));
  return STATUS_SUCCESS;
}

// Returns the difference of the first unequal code units, after optional upcasing, or else the
// difference in length in code units. So "abc" vs "abd" gives -1, and "ab" vs "abc" also gives -1.
LONG RtlCompareUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive) {
  const SIZE_T na = a->Length / sizeof(WCHAR);
  const SIZE_T nb = b->Length / sizeof(WCHAR);
  for (SIZE_T i = 0; i < na && i < nb; ++i) {
    WCHAR x = a->Buffer[i];
    WCHAR y = b->Buffer[i];
    if (caseInsensitive) {
      x = Upcase(x);
      y = Upcase(y);
    }
    if (x != y) return static_cast<LONG>(x) - static_cast<LONG>(y);
  }
  return static_cast<LONG>(na) - static_cast<LONG>(nb);
}

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive) {
  // Comparing byte lengths first skips the character loop when the lengths differ.
  return a->Length == b->Length && RtlCompareUnicodeString(a, b, caseInsensitive) == 0;
}

// Debug output goes to stderr only when ORBCAM_DBGPRINT is set, so test runs stay quiet.
namespace {
std::mutex g_debugLock;
// Allocated with new and never deleted, so the log stays usable while static objects are being
// destroyed.
std::vector<std::string>* g_debugMessages = new std::vector<std::string>;
}  // namespace

// Returns a copy made under the lock, so the caller can read it while other threads keep printing.
std::vector<std::string> host::kernel::DebugMessages() {
  std::lock_guard<std::mutex> guard(g_debugLock);
  return *g_debugMessages;
}

void host::kernel::ClearDebugMessages() {
  std::lock_guard<std::mutex> guard(g_debugLock);
  g_debugMessages->clear();
}

// Kept for tests; printed when ORBCAM_DBGPRINT is set.
ULONG DbgPrint(PCSTR format, ...) {
  // The environment is read once, on the first call; later changes to ORBCAM_DBGPRINT have no
  // effect.
  static const bool enabled = getenv("ORBCAM_DBGPRINT") != nullptr;
  va_list args;
  va_start(args, format);
  const std::string text = Format(format, args);
  va_end(args);
  {
    std::lock_guard<std::mutex> guard(g_debugLock);
    // Every message is recorded for DebugMessages, whether or not it is printed.
    g_debugMessages->push_back(text);
  }
  if (enabled) fputs(text.c_str(), stderr);
  return STATUS_SUCCESS;
}
