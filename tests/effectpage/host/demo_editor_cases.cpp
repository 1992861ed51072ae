// The demonstration timer and the frame-editor round trip.
#include <stdio.h>
#include <string.h>

#include "check.h"
#include "expected.h"
#include "page_cases.h"
#include "page_fixture.h"

namespace {

FcCall g_effects[4096];

bool Start(FeatureDouble& fc, PageFixture& f, int effect) {
  if (!fc.Load()) {
    CHECK(false, "test double not loaded");
    return false;
  }
  fc.SetState(TRUE, effect, 0);
  fc.Reset();
  WriteTextFile(L"C:\\windows\\EffectResources\\QX0742\\UserImage.ini",
                "[Image_Para]\r\nImagePara_8=1,2,3\r\n");
  if (!f.Create() || !f.Activate()) {
    CHECK(false, "page not created and activated");
    return false;
  }
  return true;
}

// Effects sent from index from on.
int EffectsFrom(FeatureDouble& fc, int from, FcCall* out, int max) {
  int n = fc.Effects(g_effects, 4096), k = 0;
  for (int i = from; i < n && k < max; ++i) out[k++] = g_effects[i];
  return k;
}

int Sent(FeatureDouble& fc) { return fc.Effects(g_effects, 4096); }

bool WaitSent(FeatureDouble& fc, int count, DWORD timeoutMs) {
  return PumpUntil([&] { return Sent(fc) >= count; }, timeoutMs);
}

}  // namespace

// Started by the object: every 1500 ms the next of the controls 1013 to 1031, then the stop
// restores the effect saved by the last toggle (none: 0).
//
// The pace is checked against the start, not between steps: a timer's period runs from its
// schedule, so a step delivered late (a loaded machine) is followed by a shorter gap, but no step
// comes before its time. Step i (from 0) comes at least (i + 1) periods after the start, less the
// 16 ms of timer granularity that Windows allows.
void CaseDemoFull() {
  FeatureDouble fc;
  PageFixture f;
  if (!Start(fc, f, 121)) return;
  const double start = NowMs();
  fc.Notify(kDemo, 1);
  const int steps = 1031 - 1013 + 1;
  CHECK(WaitSent(fc, steps + 1, 120000), "demonstration ran through (sent %d)", Sent(fc));
  Pump(200);
  FcCall got[64];
  int n = EffectsFrom(fc, 0, got, 64);
  CHECK(n == steps + 1, "%d steps and the restore, saw %d requests", steps, n);
  for (int i = 0; i < steps && i < n; ++i) {
    CHECK(got[i].effectId == EffectOf(1013 + i), "step %d sent %d, want %d", i, got[i].effectId,
          EffectOf(1013 + i));
    const double due = (i + 1) * 1500.0 - 16.0, came = got[i].ms - start;
    CHECK(came >= due, "step %d came %.0f ms after the start, due at %.0f", i, came, due);
  }
  if (n > steps) CHECK(got[steps].effectId == 0, "stop restores 0, sent %d", got[steps].effectId);
  CHECK(SendMessageW(f.Control(1031), BM_GETCHECK, 0, 0) == BST_UNCHECKED &&
            SendMessageW(f.Control(1012), BM_GETCHECK, 0, 0) == BST_CHECKED,
        "the restored effect is checked");
}

// The page's own toggle saves the current effect; a click during the demonstration is sent and
// the sequence goes on; a stopped demonstration resumes where it stopped.
void CaseDemoToggle() {
  FeatureDouble fc;
  PageFixture f;
  if (!Start(fc, f, 0)) return;
  f.Click(1020);  // Mosaic, 123: the effect the toggle saves
  f.Command(kDemoButton);
  CHECK(WaitSent(fc, 3, 30000), "two steps");
  f.Click(1021);  // Paint, 121, while the demonstration runs
  CHECK(WaitSent(fc, 5, 30000), "next step after the click");
  f.Command(kDemoButton);  // stop: restores 123
  Pump(100);
  fc.Notify(kDemo, 1);     // started by the object: the saved effect stays 123
  CHECK(WaitSent(fc, 7, 30000), "resumed");
  fc.Notify(kDemo, 0);
  Pump(100);
  const int want[] = {123, 115, 117, 121, 124, 123, 116, 123};
  FcCall got[16];
  int n = EffectsFrom(fc, 0, got, 16);
  CHECK(n == 8, "requests: %d", n);
  for (int i = 0; i < n && i < 8; ++i)
    CHECK(got[i].effectId == want[i], "request %d sent %d, want %d", i, got[i].effectId, want[i]);
  // Deactivation ends a running demonstration.
  fc.Notify(kDemo, 1);
  f.Deactivate();
  int sent = Sent(fc);
  Pump(3200);
  CHECK(Sent(fc) == sent, "no step after deactivation");
}

namespace {

bool EditorRan(wchar_t* handle) {
  return GetPrivateProfileStringW(L"Editor", L"SawHandle", L"", handle, 64,
                                  L"C:\\test\\editor-ran.ini") > 0;
}

void EditorAnswer(const char* answer, const char* para) {
  char text[512];
  wsprintfA(text, "[Editor]\r\nAnswer=%s\r\nImagePara=%s\r\n", answer, para);
  WriteTextFile(L"C:\\test\\editor.ini", text);
  DeleteFileW(L"C:\\test\\editor-ran.ini");
}

}  // namespace

// "Load Frame": the page writes its window for the editor and starts it; the editor's OK sends
// the user frame with the parameters it left.
void CaseFrameEditor() {
  FeatureDouble fc;
  PageFixture f;
  if (!Start(fc, f, 0)) return;
  EditorAnswer("ok", "7,8,9,300,");
  f.Click(kLoadFrame);
  CHECK(WaitSent(fc, 1, 30000), "the editor's answer sent an effect");
  wchar_t written[64] = {}, seen[64] = {}, want[64];
  wsprintfW(want, L"%x", static_cast<unsigned>(reinterpret_cast<UINT_PTR>(f.Page())));
  GetPrivateProfileStringW(L"Driver Page", L"WindowHandle", L"", written, 64,
                           L"C:\\windows\\EffectResources\\QX0742\\DriverPage.ini");
  CHECK(lstrcmpW(written, want) == 0, "WindowHandle %ls, want %ls", written, want);
  CHECK(EditorRan(seen) && lstrcmpW(seen, want) == 0, "editor saw %ls", seen);
  FcCall last[4];
  int n = EffectsFrom(fc, 0, last, 4);
  static const BYTE params[32] = {7, 8, 9, 44};
  CHECK(n == 1 && last[0].effectId == 109 && last[0].dataSize == 32 &&
            memcmp(last[0].params, params, 32) == 0,
        "effect 109 with the new parameters (%d requests, effect %d)", n, last[0].effectId);
  CHECK(SendMessageW(f.Control(1031), BM_GETCHECK, 0, 0) == BST_CHECKED, "UserDefine checked");
}

void CaseFrameEditorCancel() {
  FeatureDouble fc;
  PageFixture f;
  if (!Start(fc, f, 0)) return;
  EditorAnswer("cancel", "5,5,");
  f.Click(kLoadFrame);
  wchar_t seen[64];
  CHECK(PumpUntil([&] { return EditorRan(seen); }, 30000), "editor started");
  Pump(1500);
  CHECK(Sent(fc) == 0, "cancel sends nothing");
}

void CaseFrameEditorMissing() {
  FeatureDouble fc;
  PageFixture f;
  if (!Start(fc, f, 0)) return;
  DeleteFileW(L"C:\\windows\\EffectResources\\QX0742\\DriverPage.ini");
  f.Click(kLoadFrame);
  Pump(1500);
  CHECK(GetFileAttributesW(L"C:\\windows\\EffectResources\\QX0742\\DriverPage.ini") ==
            INVALID_FILE_ATTRIBUTES,
        "no editor: nothing written");
  CHECK(Sent(fc) == 0, "no editor: nothing sent");
}
