// The page in the system's property frame, photographed from the screen: the picture is written
// as a PNG, and the page's controls must be drawn in it (text pixels in each control's own text
// area).
#include <windows.h>
#include <olectl.h>
#include <stdint.h>
#include <stdio.h>

#include <vector>

#include "check.h"
#include "page_cases.h"
#include "page_fixture.h"

namespace {

constexpr wchar_t kCaption[] = L"Orbcam Camera";

uint32_t Crc32(const uint8_t* data, size_t n, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

void Chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
  Put32(png, static_cast<uint32_t>(data.size()));
  size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  Put32(png, Crc32(&png[start], png.size() - start));
}

// RGB rows as a PNG with stored (uncompressed) deflate blocks.
bool WritePng(const wchar_t* path, const std::vector<uint8_t>& rgb, int width, int height) {
  std::vector<uint8_t> raw;
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), rgb.begin() + y * width * 3, rgb.begin() + (y + 1) * width * 3);
  }
  std::vector<uint8_t> z = {0x78, 0x01};
  for (size_t at = 0; at < raw.size();) {
    size_t n = raw.size() - at < 65535 ? raw.size() - at : 65535;
    z.push_back(at + n == raw.size() ? 1 : 0);
    z.push_back(n & 0xFF);
    z.push_back(n >> 8);
    z.push_back(~n & 0xFF);
    z.push_back((~n >> 8) & 0xFF);
    z.insert(z.end(), raw.begin() + at, raw.begin() + at + n);
    at += n;
  }
  uint32_t a = 1, b = 0;
  for (uint8_t c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  Put32(z, (b << 16) | a);
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  Put32(header, width);
  Put32(header, height);
  header.insert(header.end(), {8, 2, 0, 0, 0});
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", z);
  Chunk(png, "IEND", {});
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written;
  WriteFile(file, png.data(), static_cast<DWORD>(png.size()), &written, nullptr);
  CloseHandle(file);
  return written == png.size();
}

struct Shot {
  HWND frame = nullptr;
  bool taken = false;
  int checkedControls = 0;
};

// The frame's title holds the caption given (its wording around it is the system's).
HWND FindFrame() {
  struct Search {
    DWORD process;
    HWND found;
  } search = {GetCurrentProcessId(), nullptr};
  EnumWindows(
      [](HWND window, LPARAM arg) -> BOOL {
        auto* s = reinterpret_cast<Search*>(arg);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t title[256] = {};
        GetWindowTextW(window, title, 256);
        if (owner == s->process && IsWindowVisible(window) && wcsstr(title, kCaption)) {
          s->found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND FindPage(HWND frame) {
  HWND found = nullptr;
  EnumChildWindows(
      frame,
      [](HWND child, LPARAM out) -> BOOL {
        if (GetDlgCtrlID(child) == 1012 && IsWindowVisible(child)) {
          *reinterpret_cast<HWND*>(out) = GetParent(child);
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// Where a button control draws its text, in screen coordinates: a group box its label along its
// top edge (the controls inside it lie below), a radio button beside its glyph, a push button
// inside its edges. Each area is as wide as the text in the control's font, so that neither the
// glyph nor a neighbouring control is counted.
RECT TextArea(HWND control) {
  RECT r;
  GetWindowRect(control, &r);
  wchar_t text[256] = {};
  GetWindowTextW(control, text, 256);
  HDC dc = GetDC(control);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
  SIZE extent = {0, 0};
  GetTextExtentPoint32W(dc, text, lstrlenW(text), &extent);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  // The glyph of a radio button is a square of about the menu check mark's size.
  const int glyph = GetSystemMetrics(SM_CXMENUCHECK) + 2;
  RECT area = r;
  switch (GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK) {
    case BS_GROUPBOX:
      area.bottom = r.top + extent.cy;
      area.right = r.left + extent.cx + 16;
      break;
    case BS_AUTORADIOBUTTON:
    case BS_RADIOBUTTON:
      area.left = r.left + glyph;
      area.right = area.left + extent.cx + 8;
      break;
    default:
      InflateRect(&area, -4, -4);
      break;
  }
  if (area.right > r.right) area.right = r.right;
  return area;
}

// Dark (text) pixels of the picture inside a control's text area.
int DarkPixels(const std::vector<uint8_t>& rgb, int width, const RECT& frame, HWND control) {
  RECT r = TextArea(control);
  int dark = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      int px = x - frame.left, py = y - frame.top;
      if (px < 0 || py < 0 || px >= width || py >= frame.bottom - frame.top) continue;
      const uint8_t* p = &rgb[(py * width + px) * 3];
      if (p[0] + p[1] + p[2] < 3 * 90) ++dark;
    }
  return dark;
}

// The frame's window as the screen shows it, in RGB rows.
std::vector<uint8_t> Capture(const RECT& r) {
  int width = r.right - r.left, height = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO bi = {};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 24, BI_RGB};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
  GdiFlush();
  std::vector<uint8_t> rgb(width * height * 3);
  int stride = (width * 3 + 3) & ~3;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = static_cast<uint8_t*>(bits) + y * stride + x * 3;
      uint8_t* q = &rgb[(y * width + x) * 3];
      q[0] = p[2];
      q[1] = p[1];
      q[2] = p[0];
    }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return rgb;
}

constexpr int kControls[] = {1012, 1013, 1022, 1023, 1031, 1040, 1044, 1045};
constexpr int kDrawn = 15;  // text pixels that show a control's text was drawn

// Whether every control's text is drawn in the picture.
bool AllControlsDrawn(const std::vector<uint8_t>& rgb, const RECT& r, HWND page) {
  for (int id : kControls)
    if (DarkPixels(rgb, r.right - r.left, r, GetDlgItem(page, id)) < kDrawn) return false;
  return true;
}

DWORD WINAPI Photographer(LPVOID arg) {
  Shot* shot = static_cast<Shot*>(arg);
  HWND page = nullptr;
  for (int i = 0; i < 400 && !page; ++i) {
    shot->frame = FindFrame();
    if (shot->frame) page = FindPage(shot->frame);
    if (!page) Sleep(50);
  }
  if (!page) {
    printf("no property frame with the page appeared\n");
    if (shot->frame) PostMessageW(shot->frame, WM_CLOSE, 0, 0);
    return 0;
  }
  SetForegroundWindow(shot->frame);
  // The frame and the page paint in their own time, slower on a loaded machine: the screen is
  // photographed again until every control is drawn, for at most 30 s.
  RECT r;
  std::vector<uint8_t> rgb;
  const DWORD start = GetTickCount();
  for (;;) {
    Sleep(250);
    GetWindowRect(shot->frame, &r);
    rgb = Capture(r);
    if (AllControlsDrawn(rgb, r, page) || GetTickCount() - start > 30000) break;
  }
  printf("photographed after %lu ms\n", static_cast<unsigned long>(GetTickCount() - start));
  const int width = r.right - r.left, height = r.bottom - r.top;
  shot->taken = WritePng(L"C:\\test\\page.png", rgb, width, height);

  for (int id : kControls) {
    int dark = DarkPixels(rgb, width, r, GetDlgItem(page, id));
    printf("control %d: %d text pixels\n", id, dark);
    CHECK(dark >= kDrawn, "control %d is not drawn in the picture (%d dark pixels)", id, dark);
    shot->checkedControls += dark >= kDrawn;
  }
  PostMessageW(shot->frame, WM_COMMAND, IDCANCEL, 0);
  Sleep(1000);
  if (IsWindow(shot->frame)) PostMessageW(shot->frame, WM_CLOSE, 0, 0);
  return 0;
}

}  // namespace

void CaseScreenshot() {
  FeatureDouble fc;
  CHECK(fc.Load(), "test double");
  fc.SetState(TRUE, 115, 0);
  WriteTextFile(L"C:\\windows\\EffectResources\\QX0742\\QXImage.ini",
                "[Image_Para]\r\nImagePara_8=1,\r\n");
  Shot shot;
  HANDLE thread = CreateThread(nullptr, 0, Photographer, &shot, 0, nullptr);
  IUnknown* filter = NewFilterStandIn();
  CLSID page = kPageClsid;
  HRESULT hr = OleCreatePropertyFrame(nullptr, 30, 30, kCaption, 1, &filter, 1, &page,
                                      LOCALE_USER_DEFAULT, 0, nullptr);
  // The photographer's own waits are bounded; the shot it fills lives on this stack.
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  filter->Release();
  CHECK(SUCCEEDED(hr), "OleCreatePropertyFrame 0x%08lx", hr);
  CHECK(shot.taken, "picture written");
}
