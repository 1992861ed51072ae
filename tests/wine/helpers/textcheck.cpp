// Checks of the setup programs' text rules, run under Wine. Prints each failing case and exits
// with the number of failures.
#include <stdio.h>
#include <string.h>

#include "../../../tools/common/text.h"

namespace {

struct NameCase {
  const char* name;
  bool plain;  // what the rule answers
};

// Plain file names, as the pre-install tool's "INF" must give one.
const NameCase kNames[] = {
    {"oem12.inf", true},       {"OEM3.INF", true},       {"usb camera.inf", true},
    {"", false},               {".", false},             {"..", false},
    {"..\\system32\\x.dll", false}, {"sub\\oem1.inf", false}, {"sub/oem1.inf", false},
    {"C:oem1.inf", false},     {"C:\\oem1.inf", false},  {"oem*.inf", false},
    {"*", false},              {"oem?.inf", false},      {"oem<.inf", false},
    {"oem>.inf", false},       {"oem\".inf", false},     {"oem|.inf", false},
    {"oem1.inf\t", false},    {"oem1\x1f.inf", false},  {"oem1 .inf", true},
};

// The ids the removal routines act on: USB hardware ids, every one the programs ship with.
const NameCase kIds[] = {
    {"USB\\VID_2f6b&PID_0927&MI_00", true}, {"usb\\VID_2f6b&PID_0818", true},
    {"USB\\VID_2F6B&PID_604B", true},       {"USB\\VID_2F6B&PID_0818&REV_0100", true},
    {"", false},                    {"NULL", false},               {"\\", false},
    {"USB", false},                 {"USB\\", false},             {"USB\\VID_2F6B", false},
    {"USB\\VID_2F6B&PID_081", false}, {"USB\\VID_2F6B&PID_0818X", false},
    {"USB\\VID_2F6G&PID_0818", false}, {"VID_2F6B&PID_0818", false},
    {"PCI\\VEN_2F6B&DEV_0818", false}, {"USB\\VID_2F6B&PID_0818\\0000", false},
    {" USB\\VID_2F6B&PID_0818", false},
    // The ends of the hex digits: 0-9, a-f and A-F, and the characters beside them.
    {"USB\\VID_09AF&PID_afaf", true},  {"USB\\VID_2F6/&PID_0818", false},
    {"USB\\VID_2F6:&PID_0818", false}, {"USB\\VID_2F6@&PID_0818", false},
    {"USB\\VID_2F6G&PID_0818", false}, {"USB\\VID_2F6`&PID_0818", false},
    {"USB\\VID_2F6B&PID_081g", false},
};

// The INF names that the removal routines delete: the store's OEM copies only.
const NameCase kOemInfNames[] = {
    {"oem12.inf", true},  {"OEM3.INF", true},   {"oem0.Inf", true},
    {"", false},          {"oem.inf", false},   {"usb.inf", false},  {"oemx.inf", false},
    {"oem1.inf.inf", false}, {"oem1.pnf", false}, {"oem1.in", false}, {"..\\oem1.inf", false},
    {"oem1 .inf", false}, {"xoem1.inf", false},
};

// The uninstaller's ini path from its command line: one pair of quotes around the whole line
// belongs to the path; anything else is the path as it stands. nullptr: refused (does not fit).
struct UnquoteCase {
  const char* line;
  const char* path;
  size_t room = 64;
};
const UnquoteCase kUnquoted[] = {
    {"C:\\test\\uninst.ini", "C:\\test\\uninst.ini"},
    {"\"C:\\Program Files\\Cam Setup\\uninst.ini\"", "C:\\Program Files\\Cam Setup\\uninst.ini"},
    {"\"\"", ""},
    {"\"", "\""},
    {"\"C:\\a.ini", "\"C:\\a.ini"},
    {"C:\\a.ini\"", "C:\\a.ini\""},
    {" \"C:\\a.ini\"", " \"C:\\a.ini\""},
    {"\"C:\\a.ini\" ", "\"C:\\a.ini\" "},
    {"\"\"C:\\a.ini\"\"", "\"C:\\a.ini\""},
    // Room for eight characters and the terminator: the path that fills it, and one more.
    {"\"abcdefgh\"", "abcdefgh", 9}, {"\"abcdefghi\"", nullptr, 9},
    {"abcdefgh", "abcdefgh", 9},     {"abcdefghi", nullptr, 9},
};

int CheckUnquoted() {
  int failures = 0;
  for (const UnquoteCase& c : kUnquoted) {
    char path[64] = "x";
    bool copied = tools::CopyUnquoted(path, c.room, c.line);
    if (c.path ? copied && strcmp(path, c.path) == 0 : !copied && strcmp(path, "x") == 0) continue;
    printf("CopyUnquoted(\"%s\") gave %s \"%s\", want %s\n", c.line, copied ? "true" : "false",
           path, c.path ? c.path : "refused");
    ++failures;
  }
  return failures;
}

// Joined texts are all or nothing: a text that fills its room with the terminator is made, one
// character more is refused and leaves the buffer as it was. nullptr: refused.
struct JoinCase {
  const char* have;  // the buffer's text before (AppendText) or null (JoinText)
  const char* a;
  const char* b;
  const char* c;
  const char* want;
};
const JoinCase kJoins[] = {
    {"C:\\wind", "\\INF", nullptr, nullptr, "C:\\wind\\INF"},  // 11 characters: fills 12
    {"C:\\windo", "\\INF", nullptr, nullptr, nullptr},
    {"C:\\windows\\", "", nullptr, nullptr, "C:\\windows\\"},
    {"C:\\windows\\x", "", nullptr, nullptr, nullptr},  // already over its room
    {nullptr, "Enum\\", "USB\\VI", nullptr, "Enum\\USB\\VI"},
    {nullptr, "Enum\\", "USB\\VID", nullptr, nullptr},
    {nullptr, "C:", "\\TEMP\\", "abc", "C:\\TEMP\\abc"},
    {nullptr, "C:", "\\TEMP\\", "abcd", nullptr},
    {nullptr, "", nullptr, "", ""},
};
constexpr size_t kJoinRoom = 12;

int CheckJoins() {
  int failures = 0;
  for (const JoinCase& c : kJoins) {
    char text[64] = "before";
    if (c.have) snprintf(text, sizeof text, "%s", c.have);
    char old[64];
    memcpy(old, text, sizeof text);
    bool made = c.have ? tools::AppendText(text, kJoinRoom, c.a)
                       : tools::JoinText(text, kJoinRoom, c.a, c.b, c.c);
    if (c.want ? made && strcmp(text, c.want) == 0 : !made && strcmp(text, old) == 0) continue;
    printf("%s(\"%s\", \"%s\", \"%s\") gave %s \"%s\", want %s\n",
           c.have ? "AppendText" : "JoinText", c.have ? c.have : c.a, c.have ? c.a : c.b,
           c.c ? c.c : "", made ? "true" : "false", text, c.want ? c.want : "refused");
    ++failures;
  }
  return failures;
}

// Letter case: the letters from a to z change, the characters beside them (@ [ ` {) do not.
int CheckCase() {
  struct CaseCase {
    const char* text;
    const char* upper;
    const char* lower;
  };
  static const CaseCase kCases[] = {
      {"azAZ@[`{09", "AZAZ@[`{09", "azaz@[`{09"},
      {"usb\\vid_0a5f&pid_zz", "USB\\VID_0A5F&PID_ZZ", "usb\\vid_0a5f&pid_zz"},
  };
  int failures = 0;
  for (const CaseCase& c : kCases) {
    char upper[64], lower[64];
    snprintf(upper, sizeof upper, "%s", c.text);
    snprintf(lower, sizeof lower, "%s", c.text);
    tools::UpperText(upper);
    tools::LowerText(lower);
    if (strcmp(upper, c.upper) != 0 || strcmp(lower, c.lower) != 0) {
      printf("letter case of \"%s\": \"%s\", \"%s\"\n", c.text, upper, lower);
      ++failures;
    }
  }
  return failures;
}

int Check(const char* rule, bool (*test)(const char*), const NameCase* cases, size_t count) {
  int failures = 0;
  for (size_t i = 0; i < count; ++i) {
    if (test(cases[i].name) == cases[i].plain) continue;
    printf("%s(\"%s\") should be %s\n", rule, cases[i].name, cases[i].plain ? "true" : "false");
    ++failures;
  }
  return failures;
}

}  // namespace

int main() {
  int failures = 0;
  failures += Check("IsPlainFileName", tools::IsPlainFileName, kNames, sizeof kNames / sizeof kNames[0]);
  failures += Check("IsUsbHardwareId", tools::IsUsbHardwareId, kIds, sizeof kIds / sizeof kIds[0]);
  failures += Check("IsOemInfName", tools::IsOemInfName, kOemInfNames,
                    sizeof kOemInfNames / sizeof kOemInfNames[0]);
  failures += CheckUnquoted();
  failures += CheckJoins();
  failures += CheckCase();
  printf("%d failure(s)\n", failures);
  return failures;
}
