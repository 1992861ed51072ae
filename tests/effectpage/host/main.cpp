// Windows test host of the effects page: pagehost <case> runs one case and exits with the count
// of failed checks; registry commands print their answers (see server_cases.cpp).
#include <windows.h>
#include <objbase.h>
#include <stdio.h>

#include "page_cases.h"

int g_failures = 0;

namespace {

struct Case {
  const wchar_t* name;
  void (*run)();
};
const Case kCases[] = {
    {L"radios", CaseRadios},
    {L"notifications", CaseNotifications},
    {L"disconnected", CaseDisconnected},
    {L"no_feature_object", CaseNoFeatureObject},
    {L"parameter_files", CaseParameterFiles},
    {L"notify_balance", CaseNotifyBalance},
    {L"demo_full", CaseDemoFull},
    {L"demo_toggle", CaseDemoToggle},
    {L"frame_editor", CaseFrameEditor},
    {L"frame_editor_cancel", CaseFrameEditorCancel},
    {L"frame_editor_missing", CaseFrameEditorMissing},
    {L"language", CaseLanguage},
    {L"language_missing", CaseLanguageMissing},
    {L"translator", CaseTranslator},
    {L"factory", CaseFactory},
    {L"screenshot", CaseScreenshot},
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc < 2) {
    fprintf(stderr, "usage: pagehost <case> | register|unregister <dll> | value ... | subkeys ...\n");
    return 2;
  }
  int rc = RegistryCommand(argc, argv);
  if (rc >= 0) return rc;
  for (const Case& c : kCases) {
    if (lstrcmpW(c.name, argv[1]) != 0) continue;
    // Run under the box watcher, whose pipe the case does not inherit: the report goes to a
    // file that the shell case prints.
    _wfreopen(L"C:\\test\\pagehost.log", L"w", stdout);
    setvbuf(stdout, nullptr, _IONBF, 0);
    CoInitialize(nullptr);
    c.run();
    CoUninitialize();
    printf("%ls: %d failure(s)\n", c.name, g_failures);
    return g_failures;
  }
  fprintf(stderr, "pagehost: unknown case %ls\n", argv[1]);
  return 2;
}
