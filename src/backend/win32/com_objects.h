// COM objects the launcher hands to the system and to the WebView2 runtime: IUnknown for an
// object of our own, completion and event handlers made from a C++ callable, and a text the
// receiver frees with CoTaskMemFree.
//
// The receiver holds a reference while it may call the object and releases it when done; the
// last release deletes it. Made, called and released on the UI thread, so the count is plain.
#pragma once

#include <objbase.h>
#include <windows.h>

#include <cwchar>
#include <functional>
#include <string_view>
#include <utility>

namespace quillmar::backend::win32 {

// IUnknown for an object of ours that implements `Interface`, and answers to the identifiers
// `Iids` (that interface's and those it extends) and IUnknown's. Made with one reference, the
// maker's.
template <class Interface, const IID&... Iids>
class ComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || (IsEqualIID(iid, Iids) || ...)) {
      *object = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~ComObject() = default;

 private:
  ULONG references_ = 1;
};

namespace detail {
template <class Method>
struct InvokeSignature;
template <class Owner, class... Params>
struct InvokeSignature<HRESULT (STDMETHODCALLTYPE Owner::*)(Params...)> {
  using type = HRESULT(Params...);
};
}  // namespace detail

// Implements `Interface` (identified by `Iid`) by calling `body` from Invoke.
template <class Interface, const IID& Iid,
          class Signature = typename detail::InvokeSignature<decltype(&Interface::Invoke)>::type>
class ComCallback;

template <class Interface, const IID& Iid, class... Params>
class ComCallback<Interface, Iid, HRESULT(Params...)> final : public ComObject<Interface, Iid> {
 public:
  explicit ComCallback(std::function<HRESULT(Params...)> body) : body_(std::move(body)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Params... params) override { return body_(params...); }

 private:
  std::function<HRESULT(Params...)> body_;
};

// A new handler with one reference, the caller's: pass it to the runtime, then Release it.
template <class Interface, const IID& Iid, class Body>
Interface* make_callback(Body body) {
  using Callback = ComCallback<Interface, Iid>;
  return new Callback(std::move(body));
}

// A copy of `text` that the receiver frees with CoTaskMemFree, as COM getters hand out text.
inline HRESULT co_task_copy(std::wstring_view text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::wmemcpy(*out, text.data(), text.size());
  (*out)[text.size()] = L'\0';
  return S_OK;
}

}  // namespace quillmar::backend::win32
