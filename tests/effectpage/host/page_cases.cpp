// The page driven as a user and the effect-control object would: effects sent, controls
// switched by the object's notifications, parameter files read.
#include <stdio.h>
#include <string.h>

#include "check.h"
#include "expected.h"
#include "feature_control.h"
#include "page_cases.h"
#include "page_fixture.h"

namespace {

FcCall g_effects[4096];

bool LastEffect(FeatureDouble& fc, FcCall* out) {
  int n = fc.Effects(g_effects, 4096);
  if (n == 0) return false;
  *out = g_effects[n - 1];
  return true;
}

bool Checked(PageFixture& f, int id) {
  return SendMessageW(f.Control(id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void ExpectEnabled(PageFixture& f, bool enabled, const char* when) {
  for (int id : kSwitchedControls)
    CHECK((IsWindowEnabled(f.Control(id)) != 0) == enabled, "%s: control %d", when, id);
}

int CountHeapBlocks(SIZE_T size) {
  HANDLE heap = GetProcessHeap();
  PROCESS_HEAP_ENTRY entry = {};
  int n = 0;
  HeapLock(heap);
  while (HeapWalk(heap, &entry))
    if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) && entry.cbData == size) ++n;
  HeapUnlock(heap);
  return n;
}

// The frame file of this name with this parameter list, or none (null).
void FrameFile(const wchar_t* name, const char* list) {
  wchar_t path[MAX_PATH];
  wsprintfW(path, L"%s\\%s", kEffectFolder, name);
  DeleteFileW(path);
  if (!list) return;
  char text[2048];
  wsprintfA(text, "[Image_Para]\r\nImagePara_8=%s\r\n", list);
  WriteTextFile(path, text);
}

void FrameFiles(const char* user, const char* qx) {
  FrameFile(L"UserImage.ini", user);
  FrameFile(L"QXImage.ini", qx);
}

bool Start(FeatureDouble& fc, PageFixture& f, BOOL connected, int effect, UINT flags) {
  if (!fc.Load()) {
    CHECK(false, "test double not loaded");
    return false;
  }
  fc.SetState(connected, effect, flags);
  fc.Reset();
  if (!f.Create() || !f.Activate()) {
    CHECK(false, "page not created and activated");
    return false;
  }
  return true;
}

}  // namespace

// Every radio button sends its effect id; 109 carries the frame parameters in the record itself.
void CaseRadios() {
  FrameFiles(nullptr, "10,20,30;");
  FeatureDouble fc;
  PageFixture f;
  if (!Start(fc, f, TRUE, 117, 0)) return;
  HWND page = f.Page();
  CHECK(fc.Count(kFcRegister) == 1 && fc.Window() == page, "registered the page window");
  CHECK(fc.Count(kFcIsConnected) >= 1 && fc.Count(kFcGetState) == 1, "connection and state read");
  CHECK(Checked(f, 1014), "the object's effect 117 checks Canvas");
  ExpectEnabled(f, true, "connected");
  CHECK(f.page->IsPageDirty() == S_FALSE, "never dirty");
  CHECK(f.page->Help(L"x") == E_NOTIMPL && f.page->TranslateAccelerator(nullptr) == E_NOTIMPL,
        "no help, no accelerators");

  for (const RadioCase& c : kRadioCases) {
    if (c.hidden) f.Command(c.control);
    else f.Click(c.control);
    FcCall last = {};
    CHECK(LastEffect(fc, &last) && last.effectId == c.effect, "control %d sent %d, want %d",
          c.control, last.effectId, c.effect);
    CHECK(last.reserved == 0, "control %d: second field %d", c.control, last.reserved);
    if (c.effect == 109) {
      static const BYTE want[32] = {10, 20, 30};
      CHECK(last.dataSize == 32 && last.dataIsOwnParams, "109 carries 32 bytes of its own");
      CHECK(memcmp(last.params, want, 32) == 0, "109 parameters %u %u %u %u", last.params[0],
            last.params[1], last.params[2], last.params[3]);
    } else {
      CHECK(last.dataSize == 0 && last.dataIsNull, "control %d: no data", c.control);
    }
    if (!c.hidden) CHECK(Checked(f, c.control), "control %d checked after its click", c.control);
  }
  CHECK(fc.Effects(g_effects, 4096) == static_cast<int>(sizeof kRadioCases / sizeof kRadioCases[0]),
        "one request per click");
  // Notification code 1 (an accelerator's) is no click.
  SendMessageW(page, WM_COMMAND, MAKEWPARAM(1013, 1), 0);
  CHECK(fc.Effects(g_effects, 4096) == static_cast<int>(sizeof kRadioCases / sizeof kRadioCases[0]),
        "notification code 1 sends nothing");
  CHECK(f.info.size.cx > 200 && f.info.size.cy > 200 && f.info.pszTitle &&
            lstrcmpW(f.info.pszTitle, L"Special Effect") == 0,
        "page info: %ldx%ld '%ls'", f.info.size.cx, f.info.size.cy,
        f.info.pszTitle ? f.info.pszTitle : L"(none)");

  // Requests are released once the object has read them.
  int before = CountHeapBlocks(sizeof(EffectRequest));
  for (int i = 0; i < 400; ++i) f.Command(i % 2 ? 1031 : 1013);
  int after = CountHeapBlocks(sizeof(EffectRequest));
  CHECK(after - before < 50, "request records left on the heap: %d before, %d after", before, after);

  fc.Reset();
  f.Deactivate();
  CHECK(fc.Count(kFcUnregister) == 1, "deactivation unregisters the window");
}

// Notifications of the object switch the controls; the feature flags show their texts.
void CaseNotifications() {
  FrameFiles(nullptr, "1,");
  FeatureDouble fc;
  PageFixture f;
  if (!Start(fc, f, TRUE, 0, 0)) return;
  ExpectEnabled(f, true, "connected");
  CHECK(!IsWindowVisible(f.Control(kFeatureMessage)), "no feature message");

  fc.SetState(FALSE, 0, 0);
  fc.Notify(kDeviceChange, 0);
  ExpectEnabled(f, false, "camera removed");
  int sent = fc.Effects(g_effects, 4096);
  f.Command(1013);
  CHECK(fc.Effects(g_effects, 4096) == sent, "nothing sent while not connected");

  fc.SetState(TRUE, 105, 0);
  int states = fc.Count(kFcGetState);
  fc.Notify(kDeviceChange, 1);
  ExpectEnabled(f, true, "camera arrived");
  CHECK(fc.Count(kFcGetState) == states + 1, "arrival re-reads the state");
  CHECK(Checked(f, 1027) && !Checked(f, 1012), "effect 105 checks Angel only");

  fc.SetState(TRUE, 105, 2);
  fc.Notify(kDeviceChange, 1);
  wchar_t text[300] = {};
  GetWindowTextW(f.Control(kFeatureMessage), text, 300);
  CHECK(IsWindowVisible(f.Control(kFeatureMessage)) &&
            lstrcmpW(text, L"Failed to get resources for this feature") == 0,
        "missing resources shown");
  ExpectEnabled(f, false, "resources missing");

  // Disabled: a message box at every refresh while connected (the caller counts them).
  fc.SetState(TRUE, 105, 1);
  fc.Notify(kDeviceChange, 1);
  GetWindowTextW(f.Control(kFeatureMessage), text, 300);
  CHECK(lstrcmpW(text, L"This feature is disabled") == 0, "disabled text shown");
  ExpectEnabled(f, false, "feature disabled");
  fc.Notify(kRefresh, 0);
  ExpectEnabled(f, false, "feature disabled, refreshed");
}

// Activated while the object reports no camera: everything disabled, nothing sent.
void CaseDisconnected() {
  FrameFiles(nullptr, "1,");
  FeatureDouble fc;
  PageFixture f;
  if (!Start(fc, f, FALSE, 0, 0)) return;
  ExpectEnabled(f, false, "not connected");
  CHECK(fc.Count(kFcGetState) == 0, "no state read without a camera");
  f.Command(1013);
  f.Command(1031);
  fc.Notify(kDemo, 1);
  Pump(1700);
  fc.Notify(kDemo, 0);
  CHECK(fc.Count(kFcSetEffect) == 0, "nothing sent without a camera");
}

// The object cannot be created: the page still shows, with its controls disabled.
void CaseNoFeatureObject() {
  FrameFiles(nullptr, "1,");
  PageFixture f;
  if (!f.Create()) {
    CHECK(false, "page not created");
    return;
  }
  CHECK(FAILED(f.objectsResult), "connecting reports the creation failure 0x%08lx", f.objectsResult);
  CHECK(f.Activate(), "page activated");
  ExpectEnabled(f, false, "no effect-control object");
  f.Command(1013);
  Pump(50);
}

// Parameter files: the user's frame file first, the list rule, its limits.
void CaseParameterFiles() {
  struct Row {
    const char* user;
    const char* qx;
    BYTE want[32];
  };
  static const Row rows[] = {
      {"1,2,3", "9,9,", {1, 2}},
      {nullptr, "300,", {44}},
      {nullptr, "1;2:3.4,5", {1, 2, 3, 4}},
      {nullptr, "-1,256,0,", {255, 0, 0}},
      {nullptr,
       "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,"
       "33,34,35,36,37,38,39,40,",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
        26, 27, 28, 29, 30, 31, 32}},
      // Nine characters of a number are kept: 123456789 has the low byte 0x15.
      {nullptr, "1234567890123,5,", {0x15, 5}},
      // The longest text read, 255 characters: its last separator is the 255th.
      {nullptr,
       "000000001,000000002,000000003,000000004,000000005,000000006,000000007,000000008,"
       "000000009,000000010,000000011,000000012,000000013,000000014,000000015,000000016,"
       "000000017,000000018,000000019,000000020,000000021,000000022,000000023,000000024,"
       "000000025,0026,",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
        26}},
      // 256 characters: the 256th, the separator closing the 26th number, is not read.
      {nullptr,
       "000000001,000000002,000000003,000000004,000000005,000000006,000000007,000000008,"
       "000000009,000000010,000000011,000000012,000000013,000000014,000000015,000000016,"
       "000000017,000000018,000000019,000000020,000000021,000000022,000000023,000000024,"
       "000000025,00026,",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25}},
      // After a long list, a short one leaves no tail of it.
      {nullptr, "7,", {7}},
  };
  FeatureDouble fc;
  PageFixture f;
  FrameFiles(nullptr, "1,");
  if (!Start(fc, f, TRUE, 0, 0)) return;
  for (const Row& row : rows) {
    f.Deactivate();
    FrameFiles(row.user, row.qx);
    f.Activate();
    f.Command(1031);
    FcCall last = {};
    CHECK(LastEffect(fc, &last) && last.effectId == 109, "user frame sent");
    CHECK(memcmp(last.params, row.want, 32) == 0, "'%s': got %u %u %u %u ... %u", row.qx,
          last.params[0], last.params[1], last.params[2], last.params[3], last.params[31]);
  }
  // No frame file at all: a message box (the caller counts it) and effect 0 while connected.
  f.Deactivate();
  FrameFiles(nullptr, nullptr);
  fc.Reset();
  f.Activate();
  FcCall first = {};
  CHECK(fc.Effects(&first, 1) == 1 && first.effectId == 0 && first.dataIsNull,
        "no frame file: effect 0 without data");
}

// Every registration of the page window with the object is undone: after a showing without a
// camera (again and again), after the camera was unplugged while shown, and when the page is
// disconnected while shown. Disconnecting releases the object, and so does a second connect.
void CaseNotifyBalance() {
  FrameFiles(nullptr, "1,");
  FeatureDouble fc;
  PageFixture f;
  if (!Start(fc, f, FALSE, 0, 0)) return;
  CHECK(fc.Registered() == 1, "shown without a camera: registered (%d)", fc.Registered());
  f.Deactivate();
  CHECK(fc.Registered() == 0, "closed without a camera: %d registrations left", fc.Registered());
  for (int i = 0; i < 3; ++i) {
    f.Activate();
    f.Deactivate();
  }
  CHECK(fc.Registered() == 0, "shown three times without a camera: %d left", fc.Registered());

  fc.SetState(TRUE, 0, 0);
  f.Activate();
  fc.SetState(FALSE, 0, 0);
  fc.Notify(kDeviceChange, 0);
  ExpectEnabled(f, false, "unplugged");
  f.Deactivate();
  CHECK(fc.Registered() == 0, "closed after the unplug: %d left", fc.Registered());

  fc.SetState(TRUE, 0, 0);
  f.Activate();
  CHECK(fc.Registered() == 1 && fc.LiveObjects() == 1, "shown: %d registrations, %d objects",
        fc.Registered(), fc.LiveObjects());
  f.page->SetObjects(0, nullptr);
  CHECK(fc.Registered() == 0, "disconnected while shown: %d left", fc.Registered());
  CHECK(fc.LiveObjects() == 0, "disconnected: %d objects not released", fc.LiveObjects());
  f.Deactivate();

  // The usual order, closed then disconnected, releases the object as well.
  IUnknown* filter = NewFilterStandIn();
  f.page->SetObjects(1, &filter);
  filter->Release();
  f.Activate();
  f.Deactivate();
  f.page->SetObjects(0, nullptr);
  CHECK(fc.Registered() == 0 && fc.LiveObjects() == 0, "closed and disconnected: %d, %d",
        fc.Registered(), fc.LiveObjects());

  // A second object without a disconnect between: the first one's object is released then, and
  // the disconnect releases the second.
  for (int i = 0; i < 2; ++i) {
    filter = NewFilterStandIn();
    f.page->SetObjects(1, &filter);
    filter->Release();
    CHECK(fc.LiveObjects() == 1, "object %d given: %d objects held", i + 1, fc.LiveObjects());
  }
  f.page->SetObjects(0, nullptr);
  CHECK(fc.LiveObjects() == 0, "given twice, disconnected: %d objects not released",
        fc.LiveObjects());
}
