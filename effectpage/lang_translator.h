// Run-time translation of the page's texts through an ini-format language file: one key per
// English text (one line of it), the translation as the value.
#pragma once
#include <windows.h>

struct ListMessages;

// A heap wide text; no pointer means no text.
class WideStr {
 public:
  WideStr() = default;
  ~WideStr() { Free(); }
  WideStr(const WideStr&) = delete;
  WideStr& operator=(const WideStr&) = delete;

  void Assign(const wchar_t* text);
  void Append(const wchar_t* text);
  void Free();
  const wchar_t* Text() const { return text_; }
  bool Empty() const { return !text_ || !*text_; }

 private:
  wchar_t* text_ = nullptr;
};

class LangFileTranslator {
 public:
  // Longest key and translated text (without the terminator); longer window and item texts are
  // cut to it.
  static constexpr int kMaxText = 255;

  void SetPath(const wchar_t* path) { path_.Assign(path); }
  const wchar_t* Path() const { return path_.Text(); }

  void TranslateText(const wchar_t* text, const wchar_t* section, WideStr* out);
  void TranslateWindow(HWND window, const wchar_t* section);
  bool TranslateComboBox(HWND window, const wchar_t* section);
  bool TranslateListBox(HWND window, const wchar_t* section);
  bool TranslateMenu(HMENU menu, HWND window, const wchar_t* section);
  void TranslateListView(HWND window, int columns, const wchar_t* section);
  unsigned LoadTranslatedString(HINSTANCE instance, int id, wchar_t* dst, short dstLength,
                                const wchar_t* section);

 private:
  // Translation of text into a buffer of kMaxText + 1 characters (cut when longer).
  void TranslateInto(const wchar_t* text, const wchar_t* section, wchar_t (&dst)[kMaxText + 1]);
  LRESULT TranslateEntries(HWND window, const ListMessages& messages, const wchar_t* section,
                           bool* had);

  WideStr path_;
};
