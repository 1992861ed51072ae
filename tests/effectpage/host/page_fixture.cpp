#include "page_fixture.h"

#include <stdio.h>

const CLSID kPageClsid = {0x5B2C7D10, 0x3E6A, 0x4F81, {0x9C, 0x27, 0x6A, 0x1D, 0x0B, 0x4E, 0x93, 0xF5}};
const wchar_t kEffectFolder[] = L"C:\\windows\\EffectResources\\QX0742";

namespace {

// Reference counting and IUnknown for a test object with one interface.
template <typename Interface>
class Counted : public Interface {
 public:
  // iid_ is held by reference, so the IID passed must outlive the object; the callers here pass
  // global IIDs.
  explicit Counted(REFIID iid) : iid_(iid) {}
  virtual ~Counted() = default;
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_)) {
      *out = this;
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
  STDMETHODIMP_(ULONG) Release() override {
    LONG n = InterlockedDecrement(&refs_);
    // At zero the object deletes itself through the virtual destructor.
    if (n == 0) delete this;
    return n;
  }

 private:
  REFIID iid_;
  // Starts at 1: the creator owns the first reference and releases it once it has handed the
  // object over.
  LONG refs_ = 1;
};

class PageSite final : public Counted<IPropertyPageSite> {
 public:
  PageSite() : Counted(IID_IPropertyPageSite) {}
  STDMETHODIMP OnStatusChange(DWORD) override { return S_OK; }
  STDMETHODIMP GetLocaleID(LCID* locale) override {
    *locale = LOCALE_USER_DEFAULT;
    return S_OK;
  }
  // There is no container: out is set to null and E_NOTIMPL is returned.
  STDMETHODIMP GetPageContainer(IUnknown** out) override {
    *out = nullptr;
    return E_NOTIMPL;
  }
  // S_FALSE: the site handles no keystroke.
  STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }
};

// What the page is shown for: an object with IUnknown only.
class FilterStandIn final : public Counted<IUnknown> {
 public:
  FilterStandIn() : Counted(IID_IUnknown) {}
};

LRESULT CALLBACK FrameProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  return DefWindowProcW(window, message, w, l);
}

}  // namespace

IUnknown* NewFilterStandIn() { return new FilterStandIn; }

// All seven exports must resolve. If any is missing the load fails, though the module stays
// loaded.
bool FeatureDouble::Load() {
  HMODULE module = LoadLibraryW(L"C:\\test\\featurecontrol.dll");
  if (!module) return false;
  SetState = reinterpret_cast<FcSetStateFn>(GetProcAddress(module, "FcSetState"));
  Calls = reinterpret_cast<FcCallsFn>(GetProcAddress(module, "FcCalls"));
  Reset = reinterpret_cast<FcResetFn>(GetProcAddress(module, "FcReset"));
  Notify = reinterpret_cast<FcNotifyFn>(GetProcAddress(module, "FcNotify"));
  Window = reinterpret_cast<FcWindowFn>(GetProcAddress(module, "FcWindow"));
  Registered = reinterpret_cast<FcCountFn>(GetProcAddress(module, "FcRegistered"));
  LiveObjects = reinterpret_cast<FcCountFn>(GetProcAddress(module, "FcLiveObjects"));
  return SetState && Calls && Reset && Notify && Window && Registered && LiveObjects;
}

int FeatureDouble::Effects(FcCall* out, int max) {
  // A static buffer: only the first 4096 logged calls are read, and out must hold max entries.
  static FcCall all[4096];
  int n = Calls(all, 4096), k = 0;
  for (int i = 0; i < n && k < max; ++i)
    if (all[i].kind == kFcSetEffect) out[k++] = all[i];
  return k;
}

int FeatureDouble::Count(int kind) {
  static FcCall all[4096];
  int n = Calls(all, 4096), k = 0;
  for (int i = 0; i < n; ++i) k += all[i].kind == kind;
  return k;
}

// Dispatches every queued message, then waits up to 10 ms for new input, and repeats until ms have
// passed. It runs at least once even for 0, and the unsigned subtraction stays correct when the
// tick count wraps.
void Pump(DWORD ms) {
  DWORD start = GetTickCount();
  do {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  } while (GetTickCount() - start < ms);
}

PageFixture::~PageFixture() { Release(); }

bool PageFixture::Create() {
  HRESULT hr = CoCreateInstance(kPageClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                                reinterpret_cast<void**>(&page));
  if (FAILED(hr) || !page) {
    printf("page: CoCreateInstance 0x%08lx\n", hr);
    return false;
  }
  PageSite* site = new PageSite;
  page->SetPageSite(site);
  // The site was handed to the page, so the fixture drops its own reference here.
  site->Release();
  IUnknown* filter = NewFilterStandIn();
  // The result is kept so a case can check a connect that fails, as CaseNoFeatureObject does.
  objectsResult = page->SetObjects(1, &filter);
  filter->Release();
  // Frees the title from an earlier Create before info is cleared.
  if (info.pszTitle) CoTaskMemFree(info.pszTitle);
  info = {};
  info.cb = sizeof info;
  page->GetPageInfo(&info);
  return true;
}

bool PageFixture::Activate() {
  if (!frame) {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = FrameProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = L"PageHostFrame";
    // A second registration in the process fails, and the class that is already registered still
    // serves.
    RegisterClassW(&wc);
    frame = CreateWindowW(L"PageHostFrame", L"Page host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20,
                          460, 520, nullptr, nullptr, wc.hInstance, nullptr);
  }
  // Placed at 8,8, sized from the page's reported size, or 400 by 420 where that size is zero.
  RECT rect = {8, 8, 8 + (info.size.cx ? info.size.cx : 400), 8 + (info.size.cy ? info.size.cy : 420)};
  HRESULT hr = page->Activate(frame, &rect, FALSE);
  Pump(50);
  // Success also needs the page's dialog window to exist inside the frame.
  return SUCCEEDED(hr) && Page();
}

void PageFixture::Deactivate() {
  if (page) page->Deactivate();
  Pump(20);
}

// Order: deactivate, drop the objects, clear the site, then release the page. Title and frame are
// freed whether or not a page exists.
void PageFixture::Release() {
  if (page) {
    page->Deactivate();
    page->SetObjects(0, nullptr);
    page->SetPageSite(nullptr);
    page->Release();
    page = nullptr;
  }
  if (info.pszTitle) CoTaskMemFree(info.pszTitle);
  info.pszTitle = nullptr;
  if (frame) DestroyWindow(frame);
  frame = nullptr;
}

HWND PageFixture::Page() const {
  // 32770 is the system dialog class; this returns the frame's first child of that class.
  return frame ? FindWindowExW(frame, nullptr, MAKEINTATOM(32770), nullptr) : nullptr;
}

void PageFixture::Click(int id) {
  // BM_CLICK goes through the button itself, so its check state changes as it would for a user's
  // click.
  SendMessageW(Control(id), BM_CLICK, 0, 0);
  Pump(10);
}

void PageFixture::Command(int id) {
  // Sends BN_CLICKED straight to the page, which reaches the handler even for a control that
  // cannot be clicked.
  SendMessageW(Page(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
  Pump(10);
}

bool WriteTextFile(const wchar_t* path, const char* text) {
  wchar_t folder[MAX_PATH];
  lstrcpynW(folder, path, MAX_PATH);
  for (wchar_t* at = folder + 3; *at; ++at) {
    if (*at != L'\\') continue;
    *at = 0;
    CreateDirectoryW(folder, nullptr);
    *at = L'\\';
  }
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written;
  // Writes the ANSI bytes as given, with no terminator or byte-order mark.
  WriteFile(file, text, lstrlenA(text), &written, nullptr);
  CloseHandle(file);
  return true;
}
