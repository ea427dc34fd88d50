#include "backend/win32/win32_drop_target.h"

#include <ole2.h>
#include <shellapi.h>

#include <utility>

#include "backend/win32/com_objects.h"
#include "platform/win32/utf16.h"

namespace quillmar::backend::win32 {
namespace {

// The files a drag carries, as UTF-8 paths; none when it carries no files.
std::vector<std::string> dragged_files(IDataObject* data) {
  std::vector<std::string> paths;
  if (data == nullptr) return paths;
  FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  if (FAILED(data->GetData(&format, &medium))) return paths;
  if (auto* drop = static_cast<HDROP>(GlobalLock(medium.hGlobal))) {
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
      std::wstring path(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
      path.resize(DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size())));
      if (auto utf8 = platform::win32::utf8_from_utf16(path)) paths.push_back(std::move(utf8).value());
    }
    GlobalUnlock(medium.hGlobal);
  }
  ReleaseStgMedium(&medium);
  return paths;
}

class DropTarget final : public ComObject<IDropTarget, IID_IDropTarget> {
 public:
  DropTarget(HWND window, DropReport report) : window_(window), report_(std::move(report)) {}

  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL at, DWORD* effect) override {
    paths_ = dragged_files(data);
    return report("enter", at, effect);
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL at, DWORD* effect) override { return report("over", at, effect); }
  HRESULT STDMETHODCALLTYPE DragLeave() override {
    if (!paths_.empty()) report_("leave", {}, POINT{0, 0});
    paths_.clear();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL at, DWORD* effect) override {
    paths_ = dragged_files(data);
    const HRESULT result = report("drop", at, effect);
    paths_.clear();
    return result;
  }

 private:
  // Only drags that carry files are the page's business; anything else is refused.
  HRESULT report(const char* phase, POINTL at, DWORD* effect) {
    if (effect != nullptr) *effect = paths_.empty() ? DROPEFFECT_NONE : DROPEFFECT_COPY;
    if (paths_.empty()) return S_OK;
    POINT client{at.x, at.y};
    ScreenToClient(window_, &client);
    report_(phase, paths_, client);
    return S_OK;
  }

  HWND window_;
  DropReport report_;
  std::vector<std::string> paths_;
};

}  // namespace

Result<WindowDropTarget> WindowDropTarget::attach(HWND window, DropReport report) {
  auto* target = new DropTarget(window, std::move(report));
  const HRESULT registered = RegisterDragDrop(window, target);
  target->Release();  // the registration holds it from here on
  if (FAILED(registered)) {
    return platform::win32::windows_error("cannot take file drops on the window", static_cast<unsigned long>(registered));
  }
  return WindowDropTarget(window);
}

WindowDropTarget::WindowDropTarget(WindowDropTarget&& other) noexcept : window_(std::exchange(other.window_, nullptr)) {}

WindowDropTarget& WindowDropTarget::operator=(WindowDropTarget&& other) noexcept {
  if (this != &other) {
    if (window_ != nullptr) RevokeDragDrop(window_);
    window_ = std::exchange(other.window_, nullptr);
  }
  return *this;
}

WindowDropTarget::~WindowDropTarget() {
  if (window_ != nullptr) RevokeDragDrop(window_);
}

}  // namespace quillmar::backend::win32
