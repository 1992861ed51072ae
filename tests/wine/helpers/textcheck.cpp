// Checks of the setup programs' text rules, run under Wine. Prints each failing case and exits
// with the number of failures.
#include <stdio.h>

#include "../../../tools/common/text.h"

namespace {

struct NameCase {
  const char* name;
  bool plain;
};

// A plain file name of the INF folder, as "InfPath" must give it.
const NameCase kNames[] = {
    {"oem12.inf", true},       {"OEM3.INF", true},       {"usb camera.inf", true},
    {"", false},               {".", false},             {"..", false},
    {"..\\system32\\x.dll", false}, {"sub\\oem1.inf", false}, {"sub/oem1.inf", false},
    {"C:oem1.inf", false},     {"C:\\oem1.inf", false},  {"oem*.inf", false},
    {"*", false},              {"oem?.inf", false},      {"oem<.inf", false},
    {"oem>.inf", false},       {"oem\".inf", false},     {"oem|.inf", false},
    {"oem1.inf\t", false},
};

}  // namespace

int main() {
  int failures = 0;
  for (const NameCase& c : kNames) {
    if (tools::IsPlainFileName(c.name) == c.plain) continue;
    printf("IsPlainFileName(\"%s\") should be %s\n", c.name, c.plain ? "true" : "false");
    ++failures;
  }
  printf("%d failure(s)\n", failures);
  return failures;
}
