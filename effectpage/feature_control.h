// The outside effect-control object as the page uses it: its interface, the records exchanged
// and the messages it sends to the registered window.
#pragma once
#include <windows.h>
#include <unknwn.h>

#include <stddef.h>

// {2D8F4A61-7C3B-4E05-B1A9-58E2C06D7314}
constexpr CLSID CLSID_FeatureControl = {
    0x2D8F4A61, 0x7C3B, 0x4E05, {0xB1, 0xA9, 0x58, 0xE2, 0xC0, 0x6D, 0x73, 0x14}};
// {6E1B9C35-0A47-4D2F-8E63-C49F27A1B508}
constexpr IID IID_IFeatureControl = {
    0x6E1B9C35, 0x0A47, 0x4D2F, {0x8E, 0x63, 0xC4, 0x9F, 0x27, 0xA1, 0xB5, 0x08}};

// Effect with the frame parameters as its data.
constexpr int kUserFrameEffect = 109;
constexpr int kFrameParamBytes = 32;

struct EffectRequest {
  INT32 effectId;
  INT32 reserved;        // 0
  UINT32 dataSize;       // kFrameParamBytes for the user frame, else 0
  BYTE* data;            // frameParams of this record for the user frame, else null
  BYTE frameParams[kFrameParamBytes];
};
#if !defined(_WIN64)
static_assert(sizeof(EffectRequest) == 48 && offsetof(EffectRequest, frameParams) == 16,
              "the effect-control object reads the 32-bit layout");
#endif

struct EffectState {
  INT32 effectId;
  UINT32 flags;  // kFeatureDisabled, kFeatureNoResources
  INT32 value1;
  INT32 value2;
};
static_assert(sizeof(EffectState) == 16, "16-byte record");

constexpr UINT32 kFeatureDisabled = 1u << 0;
constexpr UINT32 kFeatureNoResources = 1u << 1;

// Messages of the effect-control object to the registered window.
constexpr UINT WM_FC_DEVICECHANGE = WM_USER + 1000;  // lParam 1 arrived, 0 removed
constexpr UINT WM_FC_REFRESH = WM_USER + 108;
constexpr UINT WM_FC_DEMO = WM_USER + 1001;          // lParam non-zero start, 0 stop

struct IFeatureControl : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE RegisterNotifyWindow(HWND window) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnregisterNotifyWindow(HWND window) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsDeviceConnected(BOOL* connected) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved6() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetEffect(EffectRequest* request) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetEffectState(EffectState* state) = 0;
};
