// The frame-parameter list of the frame files: decimal numbers, each closed by one of , . : ;
#pragma once
#include <stdint.h>

constexpr int kMaxParamBytes = 32;   // numbers stored at most
constexpr int kMaxNumberText = 9;    // characters of one number kept at most

// Stores the low 8 bits of each closed number in out (at most kMaxParamBytes of them); the text
// after the last separator is not stored. Returns the count stored.
int ParseParamList(const wchar_t* text, uint8_t* out);
