// Bounded building of terminated wide strings (registry paths, value names, file names).
#pragma once
#include "os/os.h"

// Characters before the terminator, at most capacity.
ULONG WideLength(PCWSTR text, ULONG capacity);
// Appends text; false (and nothing appended) when the result would not fit with its terminator.
bool AppendWide(PWCHAR dest, ULONG capacity, PCWSTR text);
// Appends value in decimal with at least minDigits digits (leading zeros), like "%0*d".
bool AppendDecimal(PWCHAR dest, ULONG capacity, ULONG value, ULONG minDigits);
// dest := prefix followed by value with minDigits digits, e.g. "VP%02d".
bool FormatNumbered(PWCHAR dest, ULONG capacity, PCWSTR prefix, ULONG value, ULONG minDigits);
// True when text ends with suffix (exact case).
bool EndsWithWide(PCWSTR text, ULONG length, PCWSTR suffix);
// True when pattern occurs in text, comparing ASCII letters without case.
bool ContainsWideNoCase(PCWSTR text, ULONG length, PCWSTR pattern);
