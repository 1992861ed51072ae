// Stand-in of the outside frame editor: reads the page's window handle from "DriverPage.ini"
// beside it, optionally writes new frame parameters into "UserImage.ini" beside it, records what
// it read and posts the page one of the two answers. What to answer comes from
// C:\test\editor.ini, section [Editor]: Answer=ok|cancel, ImagePara=<text>.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  wchar_t folder[MAX_PATH], ini[MAX_PATH], frame[MAX_PATH];
  GetModuleFileNameW(nullptr, folder, MAX_PATH);
  *wcsrchr(folder, L'\\') = 0;
  _snwprintf(ini, MAX_PATH, L"%ls\\DriverPage.ini", folder);
  _snwprintf(frame, MAX_PATH, L"%ls\\UserImage.ini", folder);
  const wchar_t* config = L"C:\\test\\editor.ini";

  wchar_t handle[64] = {}, answer[16] = {}, para[512] = {};
  GetPrivateProfileStringW(L"Driver Page", L"WindowHandle", L"", handle, 64, ini);
  GetPrivateProfileStringW(L"Editor", L"Answer", L"ok", answer, 16, config);
  GetPrivateProfileStringW(L"Editor", L"ImagePara", L"", para, 512, config);
  if (para[0]) WritePrivateProfileStringW(L"Image_Para", L"ImagePara_8", para, frame);
  WritePrivateProfileStringW(L"Editor", L"SawHandle", handle, L"C:\\test\\editor-ran.ini");

  HWND page = reinterpret_cast<HWND>(static_cast<UINT_PTR>(wcstoul(handle, nullptr, 16)));
  UINT message = RegisterWindowMessageW(lstrcmpiW(answer, L"cancel") == 0
                                            ? L"WM_SETFRAME_CANCEL_742"
                                            : L"WM_SETFRAME_OK_742");
  return PostMessageW(page, message, 0, 0) ? 0 : 1;
}
