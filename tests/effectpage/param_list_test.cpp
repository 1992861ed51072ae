// The frame-parameter list: numbers closed by a separator, low 8 bits, bounded output.
#include <gtest/gtest.h>

#include <string.h>

#include "param_list.h"

namespace {

struct Case {
  const wchar_t* text;
  int count;
  uint8_t want[kMaxParamBytes];
};

const Case kCases[] = {
    {L"1,2,3", 2, {1, 2}},
    {L"300,", 1, {44}},
    {L"1;2:3.4,", 4, {1, 2, 3, 4}},
    {L"", 0, {}},
    {L"12", 0, {}},
    {L",,", 2, {0, 0}},
    {L" 7,-1,+5,x9,", 4, {7, 255, 5, 0}},
    {L"1234567890123,5,", 2, {0x15, 5}},  // nine characters kept: 123456789
};

TEST(ParseParamList, Cases) {
  for (const Case& c : kCases) {
    uint8_t out[kMaxParamBytes + 8];
    memset(out, 0xEE, sizeof out);
    EXPECT_EQ(ParseParamList(c.text, out), c.count);
    EXPECT_EQ(memcmp(out, c.want, c.count), 0);
    EXPECT_EQ(out[c.count], 0xEE) << "nothing written beyond the numbers stored";
  }
}

TEST(ParseParamList, StopsAtThirtyTwoNumbers) {
  // Built by hand: the host's wide C library does not take the 16-bit texts of this build.
  wchar_t text[400] = {};
  for (int i = 0; i < 40; ++i) {
    text[2 * i] = L'0' + (i % 10);
    text[2 * i + 1] = L',';
  }
  uint8_t out[kMaxParamBytes + 8];
  memset(out, 0xEE, sizeof out);
  EXPECT_EQ(ParseParamList(text, out), kMaxParamBytes);
  for (int i = 0; i < kMaxParamBytes; ++i) EXPECT_EQ(out[i], i % 10);
  for (int i = kMaxParamBytes; i < kMaxParamBytes + 8; ++i) EXPECT_EQ(out[i], 0xEE);
}

}  // namespace
