/*
 * Bounded helpers for building terminated wide strings. Every length is counted only up to a given
 * capacity. An append either fits whole, with its terminator, or leaves the destination as it was.
 * FormatNumbered clears the destination and then builds on AppendWide and AppendDecimal.
 */
#include "core/wide_text.h"

namespace {
WCHAR UpperAscii(WCHAR c) { return (c >= L'a' && c <= L'z') ? static_cast<WCHAR>(c - L'a' + L'A') : c; }
}  // namespace

ULONG WideLength(PCWSTR text, ULONG capacity) {
  ULONG n = 0;
  while (n < capacity && text[n]) ++n;
  return n;
}

bool AppendWide(PWCHAR dest, ULONG capacity, PCWSTR text) {
  const ULONG used = WideLength(dest, capacity);
  const ULONG add = WideLength(text, capacity);
  // Uses >= because one slot must stay for the terminator. For example, capacity 8, 3 used and 5
  // to add give 8, which is refused.
  if (used + add >= capacity) return false;
  RtlCopyMemory(dest + used, text, add * sizeof(WCHAR));
  dest[used + add] = 0;
  return true;
}

bool AppendDecimal(PWCHAR dest, ULONG capacity, ULONG value, ULONG minDigits) {
  WCHAR digits[12];
  ULONG count = 0;
  // Digits come out least significant first, at most 10, which is the most a ULONG holds.
  do {
    digits[count++] = static_cast<WCHAR>(L'0' + value % 10);
    value /= 10;
  } while (value && count < 10);
  while (count < minDigits && count < 10) digits[count++] = L'0';
  WCHAR text[12];
  for (ULONG i = 0; i < count; ++i) text[i] = digits[count - 1 - i];
  text[count] = 0;
  return AppendWide(dest, capacity, text);
}

bool FormatNumbered(PWCHAR dest, ULONG capacity, PCWSTR prefix, ULONG value, ULONG minDigits) {
  // With capacity 0 nothing is written, not even the terminator.
  if (capacity == 0) return false;
  dest[0] = 0;
  return AppendWide(dest, capacity, prefix) && AppendDecimal(dest, capacity, value, minDigits);
}

bool EndsWithWide(PCWSTR text, ULONG length, PCWSTR suffix) {
  // The suffix is counted only up to 64 characters.
  const ULONG n = WideLength(suffix, 64);
  return length >= n && RtlEqualMemory(text + length - n, suffix, n * sizeof(WCHAR));
}

bool ContainsWideNoCase(PCWSTR text, ULONG length, PCWSTR pattern) {
  const ULONG n = WideLength(pattern, 256);
  // An empty pattern, or one longer than the text, never matches.
  if (n == 0 || n > length) return false;
  for (ULONG start = 0; start + n <= length; ++start) {
    ULONG i = 0;
    while (i < n && UpperAscii(text[start + i]) == UpperAscii(pattern[i])) ++i;
    if (i == n) return true;
  }
  return false;
}
