#include "param_list.h"

namespace {

bool IsSeparator(wchar_t c) { return c == L',' || c == L'.' || c == L':' || c == L';'; }

// Decimal value as the C library's wide atoi reads it: blanks, a sign, digits, the rest ignored.
int DecimalValue(const wchar_t* text) {
  while (*text == L' ' || *text == L'\t' || *text == L'\r' || *text == L'\n' || *text == L'\v' ||
         *text == L'\f')
    ++text;
  bool negative = *text == L'-';
  if (*text == L'-' || *text == L'+') ++text;
  // At most kMaxNumberText digits reach here, so the value fits.
  int value = 0;
  for (; *text >= L'0' && *text <= L'9'; ++text) value = value * 10 + (*text - L'0');
  return negative ? -value : value;
}

}  // namespace

int ParseParamList(const wchar_t* text, uint8_t* out) {
  wchar_t number[kMaxNumberText + 1];
  int length = 0;
  int stored = 0;
  if (!text) return 0;
  for (; *text && stored < kMaxParamBytes; ++text) {
    if (IsSeparator(*text)) {
      number[length] = 0;
      out[stored++] = static_cast<uint8_t>(DecimalValue(number) & 0xFF);
      length = 0;
    } else if (length < kMaxNumberText) {
      // Characters beyond the limit of one number are dropped, not written past it.
      number[length++] = *text;
    }
  }
  return stored;
}
