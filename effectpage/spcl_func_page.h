// The effects property page: one image effect or photo frame at a time, a demonstration that
// steps through them, and the launch of the frame editor; every choice goes to the outside
// effect-control object.
#pragma once
#include "base/property_page.h"
#include "feature_control.h"
#include "lang_translator.h"

// {5B2C7D10-3E6A-4F81-9C27-6A1D0B4E93F5}
constexpr CLSID CLSID_SpclFuncPage = {
    0x5B2C7D10, 0x3E6A, 0x4F81, {0x9C, 0x27, 0x6A, 0x1D, 0x0B, 0x4E, 0x93, 0xF5}};

constexpr wchar_t kPageName[] = L"Pelodyne Special Function Property Page";

class CSpclFuncPage : public CBasePropertyPage {
 public:
  static CUnknown* WINAPI CreateInstance(IUnknown* owner, HRESULT* hr);

  explicit CSpclFuncPage(IUnknown* owner);
  ~CSpclFuncPage() override;

  STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override;
  STDMETHODIMP IsPageDirty() override { return m_bDirty ? S_OK : S_FALSE; }
  STDMETHODIMP Help(LPCOLESTR) override { return E_NOTIMPL; }
  STDMETHODIMP TranslateAccelerator(MSG*) override { return E_NOTIMPL; }

  HRESULT OnConnect(IUnknown* object) override;
  HRESULT OnDisconnect() override;
  HRESULT OnActivate() override;
  HRESULT OnDeactivate() override;
  HRESULT OnApplyChanges() override { return S_OK; }
  INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void ConnectHelper();
  void RefreshControls();
  bool ReadEffectState();
  bool SendEffect(int id);
  void LoadFrameParams(BYTE* params);
  void OnDeviceChange(LPARAM lParam);
  void SetDemo(BOOL start);
  void UnregisterNotify();

  IFeatureControl* feature_ = nullptr;
  // The window registered with feature_ for its notifications, until it is unregistered.
  HWND notifyWindow_ = nullptr;
  BOOL connected_ = FALSE;
  UINT32 featureFlags_ = 0;
  int currentEffect_ = 0;
  int savedEffect_ = 0;
  BOOL userFrameFile_ = FALSE;
  BYTE frameParams_[kFrameParamBytes] = {};
  LangFileTranslator translator_;
  BOOL demoRunning_ = FALSE;
};
