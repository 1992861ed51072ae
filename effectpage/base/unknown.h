// Reference-counted COM object with a non-delegating IUnknown, so that an object can be
// aggregated: its public IUnknown forwards to the owner, its inner one counts itself.
#pragma once
#include <windows.h>
#include <unknwn.h>

// Same slot layout as IUnknown, under other names, so one object can carry both.
struct INonDelegatingUnknown {
  virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;
};

// Counts the module's live objects, COM objects and class factories alike: the server may
// unload only when none is left.
class CBaseObject {
 public:
  CBaseObject();
  ~CBaseObject();
  CBaseObject(const CBaseObject&) = delete;
  CBaseObject& operator=(const CBaseObject&) = delete;

  static LONG ActiveObjects();
};

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
 public:
  // owner: the aggregating object, or null for a stand-alone object (then the object's own
  // non-delegating side is its owner).
  CUnknown(const wchar_t* name, IUnknown* owner);
  virtual ~CUnknown();

  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
  ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

  IUnknown* GetOwner() const { return owner_; }
  const wchar_t* Name() const { return name_; }

 protected:
  volatile LONG refs_ = 0;

 private:
  IUnknown* owner_;
  const wchar_t* name_;
};

// Hands out an interface of an object with one reference taken through that interface.
HRESULT GetInterface(IUnknown* object, void** out);

// The public IUnknown of a class derived from CUnknown and from COM interfaces: forwards to the
// owner.
#define DECLARE_IUNKNOWN                                                              \
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {                     \
    return GetOwner()->QueryInterface(iid, out);                                      \
  }                                                                                   \
  STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }             \
  STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }
