#pragma once
// Small helpers for the COM interfaces that the Windows backend calls.

#include <windows.h>

#include <unknwn.h>

#include <atomic>
#include <functional>
#include <type_traits>

namespace murra::shell::win32 {

// Owns one reference; pass `&ptr.raw` where a call hands one out.
template <class T>
struct ComPtr {
  T* raw = nullptr;
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() { reset(); }
  void reset(T* value = nullptr) {
    if (raw) raw->Release();
    raw = value;
  }
  T* operator->() const { return raw; }
  explicit operator bool() const { return raw != nullptr; }
};

// The marker of objects that may be called from any apartment without marshalling.
inline constexpr GUID kIidAgileObject = {
    0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}};

// The IUnknown part of an object of ours that implements `Interface` (whose IID is `iid`); it is
// deleted with its last reference. An agile one also answers for IAgileObject, so that the system
// may call it on any thread.
template <class Interface>
class ComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_) ||
        (agile_ && IsEqualIID(riid, kIidAgileObject))) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  explicit ComObject(const GUID& iid, bool agile = false) : iid_(iid), agile_(agile) {}
  virtual ~ComObject() = default;

 private:
  GUID iid_;
  bool agile_;
  std::atomic<ULONG> refs_{1};
};

// A COM object whose one method calls a function; `Interface` declares Invoke(Args...).
template <class Interface, class... Args>
class Callback final : public ComObject<Interface> {
 public:
  Callback(const GUID& iid, std::function<HRESULT(Args...)> fn, bool agile = false)
      : ComObject<Interface>(iid, agile), fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_ ? fn_(args...) : S_OK; }

 private:
  std::function<HRESULT(Args...)> fn_;
};

// Hands a fresh callback to `register_it` and drops our own reference.
template <class Interface, class... Args, class Register>
HRESULT with_callback(const GUID& iid, std::type_identity_t<std::function<HRESULT(Args...)>> fn,
                      Register register_it, bool agile = false) {
  auto* callback = new Callback<Interface, Args...>(iid, std::move(fn), agile);
  HRESULT result = register_it(callback);
  callback->Release();
  return result;
}

}  // namespace murra::shell::win32
