/*
 * Runs the effects property page. OnConnect creates the page's own effect-control object.
 * OnActivate registers the page window for that object's notifications, then reads the connection
 * and the current effect before it enables the controls. Radio buttons, the timer-driven
 * demonstration and the frame editor's answer all end in SendEffect, which passes a heap request
 * to that object. Texts come from an ini language file whose path the constructor builds;
 * GetPageInfo translates the four shared texts.
 */
#include "spcl_func_page.h"

#include <shellapi.h>
#include <vfwmsgs.h>

#include <new>

#include "base/factory.h"
#include "page_files.h"
#include "param_list.h"
#include "resource.h"

namespace {

constexpr wchar_t kSection[] = L"QXFEATUREPROPERTY";
constexpr UINT_PTR kDemoTimer = 1;
// Each demonstration step shows one effect for 1.5 seconds before the timer moves on.
constexpr UINT kDemoStepMs = 1500;
constexpr int kFirstRadio = IDC_NORMAL;
constexpr int kLastRadio = IDC_USERDEFINE;
// The demonstration walks control ids one by one from IDC_RAINDROP up to IDC_USERDEFINE; an id in
// that range with no row in kRadioEffects sends no effect.
constexpr int kFirstDemoControl = IDC_RAINDROP;
constexpr int kLastDemoControl = IDC_USERDEFINE;

// Radio button -> effect id of the effect-control object.
struct RadioEffect {
  int control;
  int effect;
};
// EffectOfControl takes the first row whose control matches. RefreshControls takes the last row
// whose effect matches, and a current effect found in no row unchecks every button.
constexpr RadioEffect kRadioEffects[] = {
    {IDC_NORMAL, 0},         {IDC_BLACKWHITE, 4},   {IDC_RELIEF, 1},       {IDC_NEGATIVE, 2},
    {IDC_SEPIA, 3},          {IDC_RAINDROP, 115},   {IDC_CANVAS, 117},     {IDC_TV, 124},
    {IDC_BLOCK, 116},        {IDC_PARTICLE, 120},   {IDC_DITHERING, 118},  {IDC_SHIFT, 119},
    {IDC_MOSAIC, 123},       {IDC_PAINT, 121},      {IDC_GLASSTILE, 122},  {IDC_CLOUD, 101},
    {IDC_PLAYER, 102},       {IDC_AZALEA, 103},     {IDC_PELODYNE, 104},   {IDC_ANGEL, 105},
    {IDC_MAGICMIRROR, 106},  {IDC_ORCHIDPOST, 107}, {IDC_REDTELESCOPE, 108},
    {IDC_USERDEFINE, kUserFrameEffect},
};

// Controls enabled only while the effect control can be used.
constexpr int kEffectControls[] = {IDC_DEMO, IDC_LOAD_FRAME, IDC_EFFECT_GROUP, IDC_FRAME_GROUP};

// Module-wide texts, replaced by their translations when the page hands out its info.
constexpr int kTextSize = LangFileTranslator::kMaxText + 1;
constexpr wchar_t kDemoEnglish[] = L"Demo";
constexpr wchar_t kStopEnglish[] = L"Stop";
constexpr wchar_t kNoResourcesEnglish[] = L"Failed to get resources for this feature";
constexpr wchar_t kDisabledEnglish[] = L"This feature is disabled";
// These buffers are shared by every page instance in the module, so the most recent GetPageInfo
// call decides their text.
wchar_t g_demoText[kTextSize] = L"Demo";
wchar_t g_stopText[kTextSize] = L"Stop";
wchar_t g_noResourcesText[kTextSize] = L"Failed to get resources for this feature";
wchar_t g_disabledText[kTextSize] = L"This feature is disabled";

// These message numbers are known only at run time, so OnReceiveMessage compares them before its
// switch on fixed messages.
UINT g_frameOkMessage = 0;
UINT g_frameCancelMessage = 0;
// Next control of the demonstration; a stopped demonstration resumes here.
int g_demoControl = kFirstDemoControl;

const RadioEffect* EffectOfControl(int control) {
  for (const RadioEffect& row : kRadioEffects)
    if (row.control == control) return &row;
  return nullptr;
}

// Checks one radio button of the group (none for 0) and clears the others.
void CheckEffectRadio(HWND dialog, int control) {
  for (const RadioEffect& row : kRadioEffects)
    CheckDlgButton(dialog, row.control, row.control == control ? BST_CHECKED : BST_UNCHECKED);
}

// Each tick sends the next control id as a WM_COMMAND, which sends that control's effect through
// OnReceiveMessage, and then checks its button. The tick after IDC_USERDEFINE resets the index and
// sends WM_FC_DEMO with lParam 0, which stops the demonstration and restores the saved effect.
void CALLBACK DemoTimerProc(HWND window, UINT, UINT_PTR, DWORD) {
  if (g_demoControl > kLastDemoControl) {
    g_demoControl = kFirstDemoControl;
    SendMessageW(window, WM_FC_DEMO, 0, 0);
    return;
  }
  SendMessageW(window, WM_COMMAND, static_cast<WPARAM>(g_demoControl), 0);
  CheckEffectRadio(window, g_demoControl);
  ++g_demoControl;
}

void TranslateInto(LangFileTranslator& translator, const wchar_t* english, wchar_t* dst) {
  WideStr translated;
  translator.TranslateText(english, kSection, &translated);
  // A missing translation keeps the English text; lstrcpynW cuts the copy to kTextSize - 1
  // characters and always terminates it.
  lstrcpynW(dst, translated.Text() ? translated.Text() : english, kTextSize);
}

// Starts the frame editor, which answers with one of the two registered messages.
int LaunchFrameEditor(HWND window) {
  wchar_t editor[MAX_PATH], ini[MAX_PATH];
  // Nothing is launched when either path does not fit or the editor file is absent; the result is
  // 1 in every case.
  if (!EffectResourcePath(L"Borderly_742.exe", editor) || !FileExists(editor)) return 1;
  if (!EffectResourcePath(L"DriverPage.ini", ini)) return 1;
  wchar_t handle[20];
  // The window handle is written in hexadecimal under the Driver Page section's WindowHandle key
  // before the editor is started.
  FormatPath(handle, 20, L"%x", static_cast<unsigned>(reinterpret_cast<UINT_PTR>(window)));
  WritePrivateProfileStringW(L"Driver Page", L"WindowHandle", handle, ini);
  ShellExecuteW(window, L"open", editor, nullptr, nullptr, SW_SHOWNORMAL);
  return 1;
}

}  // namespace

CUnknown* WINAPI CSpclFuncPage::CreateInstance(IUnknown* owner, HRESULT* hr) {
  CSpclFuncPage* page = new (std::nothrow) CSpclFuncPage(owner);
  // When the allocation fails, *hr is set and a null page is returned; on success *hr is left
  // untouched.
  if (!page) {
    *hr = E_OUTOFMEMORY;
    MessageBoxW(nullptr, L"pPropertyPage == NULL", L"CSpclFuncPage", MB_OK);
  }
  return page;
}

CSpclFuncPage::CSpclFuncPage(IUnknown* owner)
    : CBasePropertyPage(kPageName, owner, IDD_SPCLFUNC_PAGE, IDS_PAGE_TITLE) {
  g_frameOkMessage = RegisterWindowMessageW(L"WM_SETFRAME_OK_742");
  g_frameCancelMessage = RegisterWindowMessageW(L"WM_SETFRAME_CANCEL_742");
  // <Windows>\TWAIN_32\<product>\<product>_<language>.lrc; no path (no translation) when it
  // does not fit.
  wchar_t windows[MAX_PATH], product[MAX_PATH] = {}, path[MAX_PATH];
  UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
  LoadStringW(g_hInst, IDS_PRODUCT_FOLDER, product, MAX_PATH);
  // With the Windows directory C:\Windows, the product string X and language id 1033, the path is
  // C:\Windows\TWAIN_32\X\X_1033.lrc.
  if (n > 0 && n < MAX_PATH &&
      FormatPath(path, MAX_PATH, L"%ls\\TWAIN_32\\%ls\\%ls_%04d.lrc", windows, product, product,
                 static_cast<int>(GetSystemDefaultLangID())))
    translator_.SetPath(path);
}

CSpclFuncPage::~CSpclFuncPage() {
  // feature_ is cleared before Release, so no later call through the page reaches the released
  // object.
  if (feature_) {
    IFeatureControl* feature = feature_;
    feature_ = nullptr;
    feature->Release();
  }
}

STDMETHODIMP CSpclFuncPage::GetPageInfo(PROPPAGEINFO* info) {
  HRESULT hr = CBasePropertyPage::GetPageInfo(info);
  if (FAILED(hr)) return hr;
  WideStr title;
  // A null text means no translation was found, and the base class's title stays.
  translator_.TranslateText(info->pszTitle, kSection, &title);
  if (title.Text()) {
    size_t bytes = (lstrlenW(title.Text()) + 1) * sizeof(wchar_t);
    LPOLESTR copy = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (copy) {
      CopyMemory(copy, title.Text(), bytes);
      // The old title is freed only after a copy exists, so a failed allocation keeps the
      // untranslated title.
      CoTaskMemFree(info->pszTitle);
      info->pszTitle = copy;
    }
  }
  TranslateInto(translator_, kDemoEnglish, g_demoText);
  TranslateInto(translator_, kStopEnglish, g_stopText);
  TranslateInto(translator_, kNoResourcesEnglish, g_noResourcesText);
  TranslateInto(translator_, kDisabledEnglish, g_disabledText);
  return S_OK;
}

HRESULT CSpclFuncPage::OnConnect(IUnknown* object) {
  // The connected object is only checked for null. The page creates its own effect-control object,
  // first disconnecting any object left from an earlier connect.
  if (!object) return VFW_E_NEED_OWNER;
  if (feature_) OnDisconnect();
  return CoCreateInstance(CLSID_FeatureControl, nullptr, CLSCTX_INPROC_SERVER, IID_IFeatureControl,
                          reinterpret_cast<void**>(&feature_));
}

HRESULT CSpclFuncPage::OnDisconnect() {
  UnregisterNotify();
  IFeatureControl* feature = feature_;
  feature_ = nullptr;
  if (feature) feature->Release();
  return S_OK;
}

HRESULT CSpclFuncPage::OnActivate() {
  // UserImage.ini takes precedence and QXImage.ini is the fallback. When neither exists, the page
  // warns and, if a camera was connected before, resets it to effect 0.
  userFrameFile_ = FALSE;
  wchar_t path[MAX_PATH];
  if (EffectResourcePath(L"UserImage.ini", path) && FileExists(path)) {
    userFrameFile_ = TRUE;
  } else if (!EffectResourcePath(L"QXImage.ini", path) || !FileExists(path)) {
    MessageBoxW(m_hwnd, L"no *image.ini", L"Message", MB_OK);
    if (connected_) SendEffect(0);
  }
  // userFrameFile_ must be set first, because it picks the file to parse. ConnectHelper then sets
  // connected_ and the current effect, which RefreshControls needs.
  LoadFrameParams(frameParams_);
  ConnectHelper();
  RefreshControls();
  return S_OK;
}

HRESULT CSpclFuncPage::OnDeactivate() {
  // The timer is stopped here without restoring the saved effect, unlike SetDemo(FALSE).
  if (demoRunning_) {
    KillTimer(m_hwnd, kDemoTimer);
    demoRunning_ = FALSE;
  }
  UnregisterNotify();
  return S_OK;
}

// Every registration is undone, whether or not a camera was connected at either end: the object
// must not keep the page's destroyed window.
void CSpclFuncPage::UnregisterNotify() {
  if (notifyWindow_ && feature_) feature_->UnregisterNotifyWindow(notifyWindow_);
  notifyWindow_ = nullptr;
}

void CSpclFuncPage::ConnectHelper() {
  // The window texts are translated even when there is no effect-control object.
  translator_.TranslateWindow(m_hwnd, kSection);
  if (!feature_) return;
  feature_->RegisterNotifyWindow(m_hwnd);
  notifyWindow_ = m_hwnd;
  feature_->IsDeviceConnected(&connected_);
  if (connected_) ReadEffectState();
  else OutputDebugStringW(L"failed to connect driver");
}

// The list is parsed straight into the parameter bytes that the user frame sends.
static_assert(kMaxParamBytes <= kFrameParamBytes, "the parameter list fits the frame parameters");

void CSpclFuncPage::LoadFrameParams(BYTE* params) {
  wchar_t path[MAX_PATH];
  wchar_t text[256] = {};
  if (EffectResourcePath(userFrameFile_ ? L"UserImage.ini" : L"QXImage.ini", path))
    GetPrivateProfileStringW(L"Image_Para", L"ImagePara_8", L"", text, ARRAYSIZE(text), path);
  // A shorter list than the last one must not leave the last one's tail behind.
  ZeroMemory(params, kFrameParamBytes);
  // For example, ImagePara_8 = 10,20,300;7 stores 10, 20 and 44, the low 8 bits of 300. The 7 has
  // no closing separator, so it is not stored and the remaining bytes stay zero.
  ParseParamList(text, params);
}

bool CSpclFuncPage::ReadEffectState() {
  if (!connected_ || !feature_) return false;
  EffectState state = {};
  feature_->GetEffectState(&state);
  currentEffect_ = state.effectId;
  featureFlags_ = state.flags;
  return true;
}

bool CSpclFuncPage::SendEffect(int id) {
  if (!connected_ || !feature_) return false;
  currentEffect_ = id;
  auto* request = static_cast<EffectRequest*>(
      HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(EffectRequest)));
  if (!request) return false;
  request->effectId = id;
  // Only the user frame carries data, and its pointer refers to the request itself. The zeroed
  // allocation leaves every other effect with no data pointer and a size of 0.
  if (id == kUserFrameEffect) {
    request->dataSize = kFrameParamBytes;
    request->data = request->frameParams;
    CopyMemory(request->frameParams, frameParams_, kFrameParamBytes);
  }
  feature_->SetEffect(request);
  // The effect-control object reads the request during the call and keeps no pointer to it.
  HeapFree(GetProcessHeap(), 0, request);
  return true;
}

void CSpclFuncPage::RefreshControls() {
  BOOL enable = connected_;
  HWND message = GetDlgItem(m_hwnd, IDC_FEATURE_MESSAGE);
  // While connected, the disabled flag also raises a message box on every refresh. The
  // no-resources flag is checked even when no camera is connected.
  if (connected_ && (featureFlags_ & kFeatureDisabled)) {
    SetWindowTextW(message, g_disabledText);
    ShowWindow(message, SW_SHOW);
    MessageBoxW(m_hwnd, g_disabledText, L"g_szImgDisabled", MB_OK);
    enable = FALSE;
  } else if (featureFlags_ & kFeatureNoResources) {
    SetWindowTextW(message, g_noResourcesText);
    ShowWindow(message, SW_SHOW);
    enable = FALSE;
  }
  // Every id from IDC_NORMAL through IDC_USERDEFINE is enabled or disabled, whether or not it
  // appears in kRadioEffects.
  for (int id = kFirstRadio; id <= kLastRadio; ++id) EnableWindow(GetDlgItem(m_hwnd, id), enable);
  for (int id : kEffectControls) EnableWindow(GetDlgItem(m_hwnd, id), enable);
  SetDlgItemTextW(m_hwnd, IDC_DEMO, demoRunning_ ? g_stopText : g_demoText);
  if (connected_) {
    int control = 0;
    for (const RadioEffect& row : kRadioEffects)
      if (row.effect == currentEffect_) control = row.control;
    CheckEffectRadio(m_hwnd, control);
  }
}

void CSpclFuncPage::OnDeviceChange(LPARAM lParam) {
  // 0 means the device was removed and 1 means it arrived; any other value only refreshes the
  // controls.
  if (lParam == 0) {
    OutputDebugStringW(L"Device removed");
    if (feature_) feature_->IsDeviceConnected(&connected_);
  } else if (lParam == 1) {
    OutputDebugStringW(L"Device arrived");
    if (feature_) feature_->IsDeviceConnected(&connected_);
    ReadEffectState();
  }
  RefreshControls();
}

void CSpclFuncPage::SetDemo(BOOL start) {
  if (start) {
    // demoRunning_ is true only when SetTimer succeeded, so a failed start leaves the button
    // captioned with the Demo text.
    demoRunning_ = SetTimer(m_Dlg, kDemoTimer, kDemoStepMs, DemoTimerProc) != 0;
  } else {
    demoRunning_ = FALSE;
    KillTimer(m_Dlg, kDemoTimer);
    // Stopping sends the effect that was saved when the demonstration started.
    SendEffect(savedEffect_);
  }
  RefreshControls();
}

INT_PTR CSpclFuncPage::OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == g_frameCancelMessage) return 1;
  if (message == g_frameOkMessage) {
    LoadFrameParams(frameParams_);
    if (connected_) SendEffect(kUserFrameEffect);
    CheckEffectRadio(window, IDC_USERDEFINE);
    return 1;
  }
  switch (message) {
    case WM_COMMAND:
      // Commands with notification code 1 are skipped. The timer's WM_COMMAND carries 0, so
      // demonstration steps pass this check.
      if (HIWORD(wParam) != 1) {
        int control = LOWORD(wParam);
        if (const RadioEffect* row = EffectOfControl(control)) {
          SendEffect(row->effect);
        } else if (control == IDC_LOAD_FRAME) {
          LaunchFrameEditor(window);
        } else if (control == IDC_DEMO) {
          // The effect to restore is saved only when starting, so the effects the demonstration
          // itself sends never overwrite it.
          if (!demoRunning_) savedEffect_ = currentEffect_;
          SetDemo(!demoRunning_);
        }
      }
      break;
    case WM_FC_REFRESH:
      RefreshControls();
      break;
    case WM_FC_DEVICECHANGE:
      OnDeviceChange(lParam);
      break;
    case WM_FC_DEMO:
      SetDemo(static_cast<BOOL>(lParam != 0));
      break;
  }
  // Every message, handled here or not, also goes to the base class, and the base class's result
  // is returned.
  return CBasePropertyPage::OnReceiveMessage(window, message, wParam, lParam);
}
