/*
 * Translates user-interface text through an INI-style language file. Each line of a text is a key
 * in the given section, and the value found replaces that line; otherwise the line stays. WideStr
 * collects results on the process heap. TranslateWindow covers a window's title, its direct
 * children and its menu; list views and string resources have their own entry points.
 */
#include "lang_translator.h"

#include <commctrl.h>

void WideStr::Free() {
  if (text_) HeapFree(GetProcessHeap(), 0, text_);
  text_ = nullptr;
}

void WideStr::Assign(const wchar_t* text) {
  Free();
  Append(text);
}

void WideStr::Append(const wchar_t* text) {
  // Appending null or an empty text leaves the string as it was, so assigning an empty text leaves
  // Text() null; a failed allocation also keeps the old text.
  if (!text || !*text) return;
  size_t added = lstrlenW(text);
  size_t old = text_ ? lstrlenW(text_) : 0;
  size_t bytes = (old + added + 1) * sizeof(wchar_t);
  void* grown = text_ ? HeapReAlloc(GetProcessHeap(), 0, text_, bytes)
                      : HeapAlloc(GetProcessHeap(), 0, bytes);
  if (!grown) return;
  text_ = static_cast<wchar_t*>(grown);
  CopyMemory(text_ + old, text, (added + 1) * sizeof(wchar_t));
}

void LangFileTranslator::TranslateText(const wchar_t* text, const wchar_t* section, WideStr* out) {
  out->Free();
  if (!text || !*text) return;
  WideStr result;
  wchar_t line[kMaxText + 1];
  wchar_t value[kMaxText + 1];
  const wchar_t* at = text;
  for (;;) {
    const wchar_t* end = at;
    while (*end && *end != L'\n') ++end;
    // A key longer than the lookup allows is looked up by its first kMaxText characters.
    size_t length = static_cast<size_t>(end - at);
    if (length > kMaxText) length = kMaxText;
    CopyMemory(line, at, length * sizeof(wchar_t));
    line[length] = 0;
    DWORD got = 0;
    // Without a language file, every line is kept as it is, up to kMaxText characters.
    if (Path())
      got = GetPrivateProfileStringW(section, line, line, value, kMaxText + 1, Path());
    result.Append(got ? value : line);
    if (!*end) break;
    // Example: a text of the lines Open and Save becomes the translation of Open, a newline, then
    // the translation of Save.
    result.Append(L"\n");
    at = end + 1;
  }
  out->Assign(result.Text());
}

void LangFileTranslator::TranslateInto(const wchar_t* text, const wchar_t* section,
                                       wchar_t (&dst)[kMaxText + 1]) {
  WideStr translated;
  TranslateText(text, section, &translated);
  // The result is cut to kMaxText characters; an empty or failed translation gives an empty
  // string.
  lstrcpynW(dst, translated.Text() ? translated.Text() : L"", kMaxText + 1);
}

// The messages of one kind of list control.
struct ListMessages {
  // One table per control kind lets TranslateEntries drive combo boxes and list boxes with the
  // same code.
  UINT getCurSel, getCount, getTextLen, getText, getItemData, deleteString, insertString,
      setItemData, setCurSel;
  LRESULT error;
};

namespace {

constexpr ListMessages kComboMessages = {CB_GETCURSEL,     CB_GETCOUNT,     CB_GETLBTEXTLEN,
                                         CB_GETLBTEXT,     CB_GETITEMDATA,  CB_DELETESTRING,
                                         CB_INSERTSTRING,  CB_SETITEMDATA,  CB_SETCURSEL,
                                         CB_ERR};
constexpr ListMessages kListMessages = {LB_GETCURSEL,    LB_GETCOUNT,    LB_GETTEXTLEN,
                                        LB_GETTEXT,      LB_GETITEMDATA, LB_DELETESTRING,
                                        LB_INSERTSTRING, LB_SETITEMDATA, LB_SETCURSEL,
                                        LB_ERR};

}  // namespace

// Replaces every entry by its translation at the same index, with its item data; returns the
// selection from before, or the list's error value when there were no entries.
LRESULT LangFileTranslator::TranslateEntries(HWND window, const ListMessages& m,
                                             const wchar_t* section, bool* had) {
  LRESULT selection = SendMessageW(window, m.getCurSel, 0, 0);
  LRESULT count = SendMessageW(window, m.getCount, 0, 0);
  *had = count != m.error && count != 0;
  if (!*had) return selection;
  for (LRESULT i = 0; i < count; ++i) {
    LRESULT length = SendMessageW(window, m.getTextLen, i, 0);
    // An entry whose length or buffer cannot be had stays untranslated.
    if (length == m.error) continue;
    wchar_t* buffer = static_cast<wchar_t*>(
        HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, (length + 1) * sizeof(wchar_t)));
    if (!buffer) continue;
    SendMessageW(window, m.getText, i, reinterpret_cast<LPARAM>(buffer));
    // Item data is read before the entry is deleted and then put back on the new entry; deleting
    // and inserting at the same index keeps the order.
    LRESULT data = SendMessageW(window, m.getItemData, i, 0);
    wchar_t translated[kMaxText + 1];
    TranslateInto(buffer, section, translated);
    HeapFree(GetProcessHeap(), 0, buffer);
    SendMessageW(window, m.deleteString, i, 0);
    SendMessageW(window, m.insertString, i, reinterpret_cast<LPARAM>(translated));
    if (data != m.error) SendMessageW(window, m.setItemData, i, data);
  }
  return selection;
}

bool LangFileTranslator::TranslateComboBox(HWND window, const wchar_t* section) {
  bool had;
  LRESULT selection = TranslateEntries(window, kComboMessages, section, &had);
  if (!had) return false;
  // True only when the earlier selection is set again.
  return SendMessageW(window, CB_SETCURSEL, selection, 0) != CB_ERR;
}

bool LangFileTranslator::TranslateListBox(HWND window, const wchar_t* section) {
  bool had;
  LRESULT selection = TranslateEntries(window, kListMessages, section, &had);
  if (!had) return false;
  // Unlike a combo box, a list box counts as translated even when no entry was selected.
  if (selection != LB_ERR) SendMessageW(window, LB_SETCURSEL, selection, 0);
  return true;
}

bool LangFileTranslator::TranslateMenu(HMENU menu, HWND window, const wchar_t* section) {
  if (!menu || !window) return false;
  int count = GetMenuItemCount(menu);
  // An error from GetMenuItemCount (-1) or an empty menu is no failure.
  if (count <= 0) return true;
  for (int i = 0; i < count; ++i) {
    wchar_t text[kMaxText + 1] = {};
    GetMenuStringW(menu, i, text, kMaxText + 1, MF_BYPOSITION);
    UINT id = GetMenuItemID(menu, i);
    HMENU sub = GetSubMenu(menu, i);
    // GetMenuItemID gives -1 for a popup, so popups take this branch; an item of id 0 is written
    // back as a separator.
    if (id != 0) {
      wchar_t translated[kMaxText + 1];
      TranslateInto(text, section, translated);
      // A popup's "id" is its menu handle.
      UINT_PTR newId = sub ? reinterpret_cast<UINT_PTR>(sub) : id;
      ModifyMenuW(menu, i, MF_BYPOSITION | MF_STRING | (sub ? MF_POPUP : 0), newId, translated);
    } else {
      ModifyMenuW(menu, i, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
    }
    DrawMenuBar(window);
    if (sub) TranslateMenu(sub, window, section);
  }
  return true;
}

void LangFileTranslator::TranslateWindow(HWND window, const wchar_t* section) {
  wchar_t text[kMaxText + 1] = {};
  wchar_t translated[kMaxText + 1];
  GetWindowTextW(window, text, kMaxText + 1);
  TranslateInto(text, section, translated);
  // The window's own title changes only to a non-empty translation; the children below are set
  // even when their translation is empty.
  if (translated[0]) SetWindowTextW(window, translated);
  // Only direct children are visited; each is tried as a combo box, then as a list box, and
  // otherwise its text is translated.
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (TranslateComboBox(child, section) || TranslateListBox(child, section)) continue;
    text[0] = 0;
    GetWindowTextW(child, text, kMaxText + 1);
    TranslateInto(text, section, translated);
    SetWindowTextW(child, translated);
  }
  if (HMENU menu = GetMenu(window)) TranslateMenu(menu, window, section);
}

void LangFileTranslator::TranslateListView(HWND window, int columns, const wchar_t* section) {
  LRESULT count = SendMessageW(window, LVM_GETITEMCOUNT, 0, 0);
  for (LRESULT item = 0; item < count; ++item) {
    for (int sub = 0; sub < columns; ++sub) {
      wchar_t text[kMaxText + 1] = {};
      LVITEMW lv = {};
      lv.iSubItem = sub;
      lv.pszText = text;
      lv.cchTextMax = kMaxText + 1;
      SendMessageW(window, LVM_GETITEMTEXTW, item, reinterpret_cast<LPARAM>(&lv));
      wchar_t translated[kMaxText + 1];
      TranslateInto(text, section, translated);
      lv.pszText = translated;
      SendMessageW(window, LVM_SETITEMTEXTW, item, reinterpret_cast<LPARAM>(&lv));
    }
  }
}

unsigned LangFileTranslator::LoadTranslatedString(HINSTANCE instance, int id, wchar_t* dst,
                                                  short dstLength, const wchar_t* section) {
  wchar_t text[kMaxText + 2] = {};
  if (!dst || dstLength <= 0) return 0;
  // LoadStringW cuts a string longer than the buffer, and its 0 also covers a missing resource.
  if (LoadStringW(instance, id, text, kMaxText + 2) <= 0) return 0;
  WideStr translated;
  TranslateText(text, section, &translated);
  const wchar_t* result = translated.Text() ? translated.Text() : L"";
  int length = lstrlenW(result);
  // A destination too short for the translation and its terminator gets nothing. Otherwise the
  // count returned includes the terminator, for example 5 for Zoom.
  if (dstLength < length + 1) return 0;
  CopyMemory(dst, result, (length + 1) * sizeof(wchar_t));
  return static_cast<unsigned>(length + 1);
}
