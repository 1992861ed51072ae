// What the page must send, written down from the page's documentation (not from its source).
#pragma once

// One radio button: its control id, the effect id the page sends for it, and whether the button is
// hidden.
struct RadioCase {
  int control;
  int effect;
  bool hidden;
};

// Read by EffectOf; the demonstration case expects the controls 1013 to 1031 in order.
constexpr RadioCase kRadioCases[] = {
    {1012, 0, false},   {1008, 4, true},    {1009, 1, true},    {1010, 2, true},
    {1011, 3, true},    {1013, 115, false}, {1014, 117, false}, {1015, 124, false},
    {1016, 116, false}, {1017, 120, false}, {1018, 118, false}, {1019, 119, false},
    {1020, 123, false}, {1021, 121, false}, {1022, 122, false}, {1023, 101, false},
    {1024, 102, false}, {1025, 103, false}, {1026, 104, false}, {1027, 105, false},
    {1028, 106, false}, {1029, 107, false}, {1030, 108, false}, {1031, 109, false},
};

// Controls that follow the connection state.
constexpr int kSwitchedControls[] = {1012, 1013, 1020, 1022, 1023, 1031, 1040, 1044, 1045};

constexpr int kLoadFrame = 1040;
constexpr int kDemoButton = 1041;
constexpr int kFeatureMessage = 1043;
// Message numbers counted from WM_USER (0x400); kDemo is 0x400 + 1001 = 2025, sent with lParam 1
// to start the demonstration and 0 to stop it.
constexpr unsigned kDeviceChange = 0x400 + 1000;
constexpr unsigned kRefresh = 0x400 + 108;
constexpr unsigned kDemo = 0x400 + 1001;

// Linear lookup: EffectOf(1020) is 123, and an unlisted control such as 1041 gives -1.
inline int EffectOf(int control) {
  for (const RadioCase& c : kRadioCases)
    if (c.control == control) return c.effect;
  return -1;
}
