// Translation through the language file: the page's texts, and the translator's operations on
// windows, lists and menus of the test's own.
#include <windows.h>
#include <commctrl.h>
#include <stdio.h>

#include "check.h"
#include "expected.h"
#include "lang_translator.h"
#include "page_cases.h"
#include "page_fixture.h"

namespace {

// The section header written into each language file and named by every lookup below; a lookup
// under a section the file lacks leaves the text as it is.
constexpr wchar_t kSection[] = L"QXFEATUREPROPERTY";

// A UTF-16 language file of the given lines under the section.
bool WriteLanguageFile(const wchar_t* path, const wchar_t* const* lines, int count) {
  // Creates each parent folder in turn: the scan starts after the drive root ("C:\"), cuts the
  // path at every backslash, creates that prefix and puts the backslash back. A folder that
  // already exists only makes CreateDirectoryW fail, which is ignored.
  wchar_t folder[MAX_PATH];
  lstrcpynW(folder, path, MAX_PATH);
  for (wchar_t* at = folder + 3; *at; ++at)
    if (*at == L'\\') {
      *at = 0;
      CreateDirectoryW(folder, nullptr);
      *at = L'\\';
    }
  // CREATE_ALWAYS replaces any earlier file, so a case reads only the lines it wrote.
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written;
  // The byte-order mark comes first so the file reads as UTF-16 little-endian.
  const wchar_t bom = 0xFEFF;
  WriteFile(file, &bom, 2, &written, nullptr);
  auto put = [&](const wchar_t* text) {
    // Byte counts are character counts times two; no terminator is written, only CRLF after each
    // line.
    WriteFile(file, text, lstrlenW(text) * 2, &written, nullptr);
    WriteFile(file, L"\r\n", 4, &written, nullptr);
  };
  // The header matches kSection; every entry follows it.
  put(L"[QXFEATUREPROPERTY]");
  for (int i = 0; i < count; ++i) put(lines[i]);
  CloseHandle(file);
  return true;
}

// The page's language file for the system default language: LANGID 1031 gives QX0742_1031.lrc, and
// %04d pads a shorter id to four digits.
void PageLanguagePath(wchar_t (&path)[MAX_PATH]) {
  wsprintfW(path, L"C:\\windows\\TWAIN_32\\QX0742\\QX0742_%04d.lrc",
            static_cast<int>(GetSystemDefaultLangID()));
}

// One shared buffer: each LongValue call overwrites the last, so its result must be written out
// before the next call. It holds a key of up to 98 characters, the '=', 300 fill characters and
// the terminator.
wchar_t g_long[400];

// Builds "key=" followed by 300 copies of fill, which is longer than the 255 characters a lookup
// keeps.
const wchar_t* LongValue(const wchar_t* key, wchar_t fill) {
  int n = wsprintfW(g_long, L"%s=", key);
  for (int i = 0; i < 300; ++i) g_long[n + i] = fill;
  g_long[n + 300] = 0;
  return g_long;
}

void ExpectText(HWND window, const wchar_t* want, const char* what) {
  // 600 characters is more than any expected text, so a cut seen here comes from the translator,
  // not from this read.
  wchar_t text[600] = {};
  GetWindowTextW(window, text, 600);
  CHECK(lstrcmpW(text, want) == 0, "%s: '%ls', want '%ls'", what, text, want);
}

// The page shown, connected, with the missing-resources flag (so that its message shows).
bool ShowPage(FeatureDouble& fc, PageFixture& f) {
  // A frame file with one value, so the page has parameters to read when shown.
  WriteTextFile(L"C:\\windows\\EffectResources\\QX0742\\QXImage.ini",
                "[Image_Para]\r\nImagePara_8=1,\r\n");
  CHECK(fc.Load(), "test double");
  // Connected, effect 0, feature flags 2.
  fc.SetState(TRUE, 0, 2);
  // Create must come before Activate; && skips Activate when Create fails.
  bool shown = f.Create() && f.Activate();
  CHECK(shown, "page shown");
  return shown;
}

}  // namespace

// The page's title, its control texts and its messages come from the language file.
void CaseLanguage() {
  wchar_t path[MAX_PATH];
  PageLanguagePath(path);
  const wchar_t* lines[] = {L"Special Effect=Spezialeffekt", L"Normal=Normál",
                            L"Load Frame=Rahmen laden", L"Image Effect=Bildeffekt",
                            LongValue(L"Failed to get resources for this feature", L'r')};
  // Written before ShowPage, so the file is already there when the page is created and shown.
  WriteLanguageFile(path, lines, 5);
  FeatureDouble fc;
  PageFixture f;
  if (!ShowPage(fc, f)) return;
  CHECK(f.info.pszTitle && lstrcmpW(f.info.pszTitle, L"Spezialeffekt") == 0, "title '%ls'",
        f.info.pszTitle ? f.info.pszTitle : L"(none)");
  ExpectText(f.Control(1012), L"Normál", "Normal");
  ExpectText(f.Control(kLoadFrame), L"Rahmen laden", "Load Frame");
  ExpectText(f.Control(1044), L"Bildeffekt", "Image Effect");
  // A control whose text has no entry keeps its own text.
  ExpectText(f.Control(1013), L"RainDrop", "a text without an entry");
  // A translation longer than the lookup holds is cut to 255 characters.
  wchar_t want[256];
  // 255 copies of 'r': the 300-character value cut to the lookup's limit.
  for (int i = 0; i < 255; ++i) want[i] = L'r';
  want[255] = 0;
  ExpectText(f.Control(kFeatureMessage), want, "feature message");
}

void CaseLanguageMissing() {
  FeatureDouble fc;
  PageFixture f;
  if (!ShowPage(fc, f)) return;
  // No language file is written in this case; the page's own English texts are expected.
  CHECK(f.info.pszTitle && lstrcmpW(f.info.pszTitle, L"Special Effect") == 0, "title");
  ExpectText(f.Control(1012), L"Normal", "Normal");
  ExpectText(f.Control(kLoadFrame), L"Load Frame", "Load Frame");
  ExpectText(f.Control(kFeatureMessage), L"Failed to get resources for this feature", "message");
}

// The translator's operations on their own.
void CaseTranslator() {
  // A separate file and set of lines, apart from the page's language file.
  const wchar_t* path = L"C:\\test\\lang.lrc";
  const wchar_t* lines[] = {L"Demo=Vorführung", L"Stop=Halt", L"File=Datei", L"Open=Öffnen",
                            LongValue(L"Wide", L'w')};
  WriteLanguageFile(path, lines, 5);
  LangFileTranslator t;
  t.SetPath(path);
  struct Row {
    const wchar_t* text;
    const wchar_t* want;  // null: no text
  };
  // Text is translated line by line and its newlines are kept, including an empty line at either
  // end; a line without an entry stays as it is between translated ones. Empty input yields no
  // text at all.
  const Row rows[] = {
      {L"Demo", L"Vorführung"},   {L"Other", L"Other"},          {L"Demo\nStop", L"Vorführung\nHalt"},
      {L"Demo\n", L"Vorführung\n"}, {L"\nStop", L"\nHalt"},      {L"", nullptr},
      {L"Demo\nOther\nStop", L"Vorführung\nOther\nHalt"},
  };
  for (const Row& row : rows) {
    WideStr out;
    // Preset, so the empty-text row proves that TranslateText clears an earlier value instead of
    // leaving it.
    out.Assign(L"old");
    t.TranslateText(row.text, kSection, &out);
    if (!row.want) CHECK(out.Text() == nullptr, "'%ls' gives no text", row.text);
    else CHECK(out.Text() && lstrcmpW(out.Text(), row.want) == 0, "'%ls' gave '%ls'", row.text,
               out.Text() ? out.Text() : L"(none)");
  }
  // A line longer than a key is looked up by its first 255 characters and cut to them; the
  // next line is translated as usual. 4000 characters would overrun the lookup buffer.
  {
    // 4000 'x', then "\nDemo" and the terminator: 4006 characters.
    static wchar_t longText[4000 + 6];
    for (int i = 0; i < 4000; ++i) longText[i] = L'x';
    lstrcpyW(longText + 4000, L"\nDemo");
    WideStr out;
    t.TranslateText(longText, kSection, &out);
    // 255 'x', the 11 characters of "\nVorführung" and the terminator.
    static wchar_t want[255 + 12];
    for (int i = 0; i < 255; ++i) want[i] = L'x';
    lstrcpyW(want + 255, L"\nVorführung");
    CHECK(out.Text() && lstrcmpW(out.Text(), want) == 0, "a 4000-character line: %d characters",
          out.Text() ? lstrlenW(out.Text()) : -1);
  }
  WideStr other;
  // The key exists, but only under kSection.
  t.TranslateText(L"Demo", L"OTHERSECTION", &other);
  CHECK(other.Text() && lstrcmpW(other.Text(), L"Demo") == 0, "another section: unchanged");

  // Windows: own text, children, lists keep their item data and selection, menus.
  HWND window = CreateWindowW(L"STATIC", L"Demo", WS_OVERLAPPEDWINDOW, 0, 0, 300, 300, nullptr,
                              nullptr, nullptr, nullptr);
  HWND label = CreateWindowW(L"STATIC", L"Demo\nStop", WS_CHILD, 0, 0, 100, 40, window, nullptr,
                             nullptr, nullptr);
  // Each "Wide" line translates to 300 'w', so the joined translation would far exceed 255
  // characters.
  HWND wide = CreateWindowW(L"STATIC", L"Wide\nWide", WS_CHILD, 0, 0, 100, 40, window, nullptr,
                            nullptr, nullptr);
  HWND combo = CreateWindowW(L"COMBOBOX", L"", WS_CHILD | CBS_DROPDOWNLIST, 0, 50, 100, 100, window,
                             nullptr, nullptr, nullptr);
  HWND list = CreateWindowW(L"LISTBOX", L"", WS_CHILD, 0, 150, 100, 100, window, nullptr, nullptr,
                            nullptr);
  const wchar_t* items[] = {L"Demo", L"Other", L"Stop"};
  for (int i = 0; i < 3; ++i) {
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(items[i]));
    // Item data 100–102 and 200–102 apart, set per item so the checks can prove translation keeps
    // each item's data in place; the selections set next are checked the same way.
    SendMessageW(combo, CB_SETITEMDATA, i, 100 + i);
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(items[i]));
    SendMessageW(list, LB_SETITEMDATA, i, 200 + i);
  }
  SendMessageW(combo, CB_SETCURSEL, 2, 0);
  SendMessageW(list, LB_SETCURSEL, 1, 0);
  HMENU bar = CreateMenu(), popup = CreatePopupMenu();
  AppendMenuW(popup, MF_STRING, 11, L"Open");
  AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(popup, MF_STRING, 12, L"Stop");
  // A bar with one popup: item 11, a separator, item 12. The ids and the separator are checked
  // after translation.
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), L"File");
  SetMenu(window, bar);

  // One call on the top-level window covers its caption, its children, their list items and its
  // menu bar with its popup.
  t.TranslateWindow(window, kSection);
  ExpectText(window, L"Vorführung", "window");
  ExpectText(label, L"Vorführung\nHalt", "two-line label");
  // Only the total length is checked: the two translated lines together are cut to 255 characters.
  CHECK(GetWindowTextLengthW(wide) == 255, "a long two-line translation is cut to 255, got %d",
        GetWindowTextLengthW(wide));
  const wchar_t* want[] = {L"Vorführung", L"Other", L"Halt"};
  for (int i = 0; i < 3; ++i) {
    wchar_t text[64] = {};
    SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
    CHECK(lstrcmpW(text, want[i]) == 0 && SendMessageW(combo, CB_GETITEMDATA, i, 0) == 100 + i,
          "combo item %d '%ls'", i, text);
    SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text));
    CHECK(lstrcmpW(text, want[i]) == 0 && SendMessageW(list, LB_GETITEMDATA, i, 0) == 200 + i,
          "list item %d '%ls'", i, text);
  }
  CHECK(SendMessageW(combo, CB_GETCURSEL, 0, 0) == 2, "combo selection kept");
  CHECK(SendMessageW(list, LB_GETCURSEL, 0, 0) == 1, "list selection kept");
  HMENU menu = GetMenu(window);
  HMENU sub = GetSubMenu(menu, 0);
  wchar_t text[64] = {};
  GetMenuStringW(menu, 0, text, 64, MF_BYPOSITION);
  // The bar item must keep its popup handle, so the submenu is still reachable after its text
  // changes.
  CHECK(lstrcmpW(text, L"Datei") == 0 && sub, "menu bar '%ls' keeps its popup", text);
  if (sub) {
    GetMenuStringW(sub, 0, text, 64, MF_BYPOSITION);
    CHECK(lstrcmpW(text, L"Öffnen") == 0 && GetMenuItemID(sub, 0) == 11, "popup item '%ls'", text);
    // cbSize and MIIM_FTYPE only, so just the item type is read.
    MENUITEMINFOW info = {sizeof info, MIIM_FTYPE};
    GetMenuItemInfoW(sub, 1, TRUE, &info);
    CHECK(info.fType & MFT_SEPARATOR, "separator stays");
    GetMenuStringW(sub, 2, text, 64, MF_BYPOSITION);
    CHECK(lstrcmpW(text, L"Halt") == 0 && GetMenuItemID(sub, 2) == 12, "popup item '%ls'", text);
  }
  // A static control is neither kind of list, so both calls return false.
  CHECK(!t.TranslateComboBox(label, kSection) && !t.TranslateListBox(label, kSection),
        "a static is no list");
  // A null menu makes TranslateMenu return false.
  CHECK(!t.TranslateMenu(nullptr, window, kSection), "no menu");

  // List view: the first columns of every item.
  INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&icc);
  HWND view = CreateWindowW(WC_LISTVIEWW, L"", WS_CHILD | LVS_REPORT, 0, 0, 200, 100, window,
                            nullptr, nullptr, nullptr);
  // Width 80 only. Three columns leave a third one beyond the count of 2 passed to
  // TranslateListView.
  LVCOLUMNW column = {LVCF_WIDTH, 0, 80};
  SendMessageW(view, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
  SendMessageW(view, LVM_INSERTCOLUMNW, 1, reinterpret_cast<LPARAM>(&column));
  SendMessageW(view, LVM_INSERTCOLUMNW, 2, reinterpret_cast<LPARAM>(&column));
  // LVIF_TEXT for item 0, subitem 0; the same struct is then reused for subitems 1 and 2.
  LVITEMW item = {LVIF_TEXT, 0, 0};
  item.pszText = const_cast<wchar_t*>(L"Demo");
  SendMessageW(view, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
  item.iSubItem = 1;
  item.pszText = const_cast<wchar_t*>(L"Stop");
  SendMessageW(view, LVM_SETITEMTEXTW, 0, reinterpret_cast<LPARAM>(&item));
  item.iSubItem = 2;
  SendMessageW(view, LVM_SETITEMTEXTW, 0, reinterpret_cast<LPARAM>(&item));
  // A count of 2 translates subitems 0 and 1; subitem 2 keeps "Stop", as cells expects.
  t.TranslateListView(view, 2, kSection);
  const wchar_t* cells[] = {L"Vorführung", L"Halt", L"Stop"};
  for (int sub = 0; sub < 3; ++sub) {
    wchar_t cell[64] = {};
    LVITEMW get = {};
    get.iSubItem = sub;
    get.pszText = cell;
    get.cchTextMax = 64;
    // The text is copied into get.pszText, bounded by cchTextMax.
    SendMessageW(view, LVM_GETITEMTEXTW, 0, reinterpret_cast<LPARAM>(&get));
    CHECK(lstrcmpW(cell, cells[sub]) == 0, "list view cell %d '%ls'", sub, cell);
  }

  // String resources of the page module.
  HMODULE page = LoadLibraryExW(L"C:\\test\\effectpage.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  // Maps the text of the page module's string 4001 to "Efecto".
  const wchar_t* titleLines[] = {L"Special Effect=Efecto"};
  WriteLanguageFile(L"C:\\test\\title.lrc", titleLines, 1);
  LangFileTranslator titles;
  titles.SetPath(L"C:\\test\\title.lrc");
  wchar_t dst[32];
  // The result counts the characters written plus the terminator: "Efecto" is 6 + 1 = 7.
  CHECK(titles.LoadTranslatedString(page, 4001, dst, 32, kSection) == 7 &&
            lstrcmpW(dst, L"Efecto") == 0,
        "string 4001 translated '%ls'", dst);
  // A buffer of exactly 7 is enough.
  CHECK(titles.LoadTranslatedString(page, 4001, dst, 7, kSection) == 7 &&
            lstrcmpW(dst, L"Efecto") == 0,
        "a buffer of the text and its terminator '%ls'", dst);
  // A buffer one character short gives 0 instead of a cut text.
  CHECK(titles.LoadTranslatedString(page, 4001, dst, 6, kSection) == 0, "too short a buffer");
  CHECK(titles.LoadTranslatedString(page, 4999, dst, 32, kSection) == 0, "missing string");
  // String 4002's text has no entry, so its own text comes back, counted the same way.
  CHECK(titles.LoadTranslatedString(page, 4002, dst, 32, kSection) == 7 &&
            lstrcmpW(dst, L"QX0742") == 0,
        "untranslated string '%ls'", dst);

  // Without a language file nothing changes.
  LangFileTranslator none;
  // No file exists at this path.
  none.SetPath(L"C:\\test\\missing.lrc");
  WideStr out;
  none.TranslateText(L"Demo\nStop", kSection, &out);
  CHECK(out.Text() && lstrcmpW(out.Text(), L"Demo\nStop") == 0, "missing file: unchanged");
  // Destroying the top-level window also destroys its children and the menu assigned to it.
  DestroyWindow(window);
}
