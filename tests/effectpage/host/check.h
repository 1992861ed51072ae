// Checks of the Windows test host: each failed check prints one "FAIL:" line; the program's exit
// code is the count of failures (0 passes).
#pragma once
#include <stdio.h>

extern int g_failures;

#define CHECK(cond, ...)                                             \
  do {                                                               \
    if (!(cond)) {                                                   \
      ++g_failures;                                                  \
      printf("FAIL: %s:%d: %s: ", __FILE__, __LINE__, #cond);        \
      printf(__VA_ARGS__);                                           \
      printf("\n");                                                  \
      fflush(stdout);                                                \
    }                                                                \
  } while (0)
