/*
 * Implements IPropertyPage around a dialog resource. The frame first gives the page a site and one
 * object, then Activate creates the dialog and Move and Show place it. Apply calls OnApplyChanges
 * while the page is dirty, and Deactivate destroys the window. The dialog procedure finds the page
 * through the pointer stored at WM_INITDIALOG and passes messages to OnReceiveMessage.
 */
#include "base/property_page.h"

#include "base/factory.h"

CBasePropertyPage::CBasePropertyPage(const wchar_t* name, IUnknown* owner, int dialogId,
                                     int titleId)
    : CUnknown(name, owner), m_DialogId(dialogId), m_TitleId(titleId) {}

CBasePropertyPage::~CBasePropertyPage() = default;

HRESULT STDMETHODCALLTYPE CBasePropertyPage::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (out && IsEqualIID(iid, IID_IPropertyPage))
    return GetInterface(static_cast<IPropertyPage*>(this), out);
  return CUnknown::NonDelegatingQueryInterface(iid, out);
}

ULONG STDMETHODCALLTYPE CBasePropertyPage::NonDelegatingRelease() {
  LONG left = InterlockedDecrement(&refs_);
  if (left > 0) return static_cast<ULONG>(left);
  // Last reference: drop the site and the objects before the page goes, so that the derived
  // page's disconnect hook still runs on a whole object.
  refs_ = 1;
  if (m_pPageSite) SetPageSite(nullptr);
  if (m_bObjectSet) SetObjects(0, nullptr);
  delete this;
  return 0;
}

STDMETHODIMP CBasePropertyPage::SetPageSite(IPropertyPageSite* site) {
  if (site) {
    // A site is set once and cleared once: setting over a site, or clearing when none is set,
    // returns E_UNEXPECTED.
    if (m_pPageSite) return E_UNEXPECTED;
    m_pPageSite = site;
    m_pPageSite->AddRef();
  } else {
    if (!m_pPageSite) return E_UNEXPECTED;
    m_pPageSite->Release();
    m_pPageSite = nullptr;
  }
  return S_OK;
}

STDMETHODIMP CBasePropertyPage::SetObjects(ULONG count, IUnknown** objects) {
  // Only one object is supported; a count above one returns E_UNEXPECTED without changing the
  // state.
  if (count == 1) {
    if (!objects || !*objects) return E_POINTER;
    m_bObjectSet = TRUE;
    return OnConnect(*objects);
  }
  if (count == 0) {
    m_bObjectSet = FALSE;
    return OnDisconnect();
  }
  return E_UNEXPECTED;
}

STDMETHODIMP CBasePropertyPage::Activate(HWND parent, LPCRECT rect, BOOL) {
  if (!rect) return E_POINTER;
  // The page is shown for one object, once at a time.
  if (!m_bObjectSet || m_hwnd) return E_UNEXPECTED;
  // WM_INITDIALOG arrives inside this call and already stores the window in m_hwnd and m_Dlg; the
  // returned handle is the same window.
  m_hwnd = CreateDialogParamW(g_hInst, MAKEINTRESOURCEW(m_DialogId), parent, DialogProc,
                              reinterpret_cast<LPARAM>(this));
  if (!m_hwnd) return E_OUTOFMEMORY;
  // OnActivate runs once the dialog and its controls exist, but before the window is placed and
  // shown.
  OnActivate();
  Move(rect);
  return Show(SW_SHOWNORMAL);
}

STDMETHODIMP CBasePropertyPage::Deactivate() {
  if (!m_hwnd) return E_UNEXPECTED;
  HWND window = m_hwnd;
  // The hook runs while the window still exists, so it can still read the controls.
  OnDeactivate();
  DestroyWindow(window);
  m_hwnd = nullptr;
  m_Dlg = nullptr;
  return S_OK;
}

STDMETHODIMP CBasePropertyPage::GetPageInfo(PROPPAGEINFO* info) {
  if (!info) return E_POINTER;
  wchar_t title[256] = {};
  // If the string is missing the title stays empty; it is copied with CoTaskMemAlloc because the
  // frame frees pszTitle.
  LoadStringW(g_hInst, m_TitleId, title, 256);
  size_t bytes = (lstrlenW(title) + 1) * sizeof(wchar_t);
  LPOLESTR copy = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
  if (!copy) return E_OUTOFMEMORY;
  CopyMemory(copy, title, bytes);
  info->cb = sizeof(PROPPAGEINFO);
  info->pszTitle = copy;
  info->size = DialogSize();
  info->pszDocString = nullptr;
  info->pszHelpFile = nullptr;
  info->dwHelpContext = 0;
  return S_OK;
}

namespace {
INT_PTR CALLBACK ProbeProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }
}  // namespace

SIZE CBasePropertyPage::DialogSize() {
  SIZE size = {0, 0};
  // ProbeProc handles nothing, so the probe never reaches DialogProc or touches m_hwnd; a template
  // that fails to load gives a size of 0 by 0.
  HWND probe = CreateDialogParamW(g_hInst, MAKEINTRESOURCEW(m_DialogId), GetDesktopWindow(),
                                  ProbeProc, 0);
  if (probe) {
    RECT rect;
    GetWindowRect(probe, &rect);
    size.cx = rect.right - rect.left;
    size.cy = rect.bottom - rect.top;
    DestroyWindow(probe);
  }
  return size;
}

STDMETHODIMP CBasePropertyPage::Show(UINT cmdShow) {
  if (!m_hwnd) return E_UNEXPECTED;
  if (cmdShow != SW_SHOW && cmdShow != SW_SHOWNORMAL && cmdShow != SW_HIDE) return E_INVALIDARG;
  ShowWindow(m_hwnd, cmdShow);
  InvalidateRect(m_hwnd, nullptr, TRUE);
  return S_OK;
}

STDMETHODIMP CBasePropertyPage::Move(LPCRECT rect) {
  if (!rect) return E_POINTER;
  if (!m_hwnd) return E_UNEXPECTED;
  // Example: a rectangle from (10, 20) to (310, 220) gives a 300 by 200 window at (10, 20).
  MoveWindow(m_hwnd, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
             TRUE);
  return S_OK;
}

STDMETHODIMP CBasePropertyPage::Apply() {
  if (!m_bObjectSet || !m_pPageSite) return E_UNEXPECTED;
  // A clean page returns S_OK without calling the hook; a failing hook leaves the page dirty, so a
  // later Apply calls it again.
  if (!m_bDirty) return S_OK;
  HRESULT hr = OnApplyChanges();
  if (SUCCEEDED(hr)) m_bDirty = FALSE;
  return hr;
}

INT_PTR CBasePropertyPage::OnReceiveMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
  // Property frames clear WS_EX_CONTROLPARENT on their pages; without it the tab key would
  // not move between the page's controls.
  if (message == WM_STYLECHANGING && wParam == static_cast<WPARAM>(GWL_EXSTYLE)) {
    reinterpret_cast<STYLESTRUCT*>(lParam)->styleNew |= WS_EX_CONTROLPARENT;
    return TRUE;
  }
  return FALSE;
}

INT_PTR CALLBACK CBasePropertyPage::DialogProc(HWND window, UINT message, WPARAM wParam,
                                               LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(window, DWLP_USER, lParam);
    auto* page = reinterpret_cast<CBasePropertyPage*>(lParam);
    // With a null parameter, the null pointer is stored, so every later message returns FALSE.
    if (!page) return TRUE;
    page->m_Dlg = window;
    page->m_hwnd = window;
    page->OnReceiveMessage(window, message, wParam, lParam);
    return TRUE;
  }
  auto* page = reinterpret_cast<CBasePropertyPage*>(GetWindowLongPtrW(window, DWLP_USER));
  // Messages before WM_INITDIALOG find no pointer, and those arriving after Deactivate has cleared
  // m_hwnd are not passed on.
  if (!page || !page->m_hwnd) return FALSE;
  return page->OnReceiveMessage(window, message, wParam, lParam);
}
