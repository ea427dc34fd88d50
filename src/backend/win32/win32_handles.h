// Owners for the Win32 handles the backend creates: each is released when its owner goes out of
// scope, so no early return can leak a GDI object, an icon or a loaded library.
#pragma once

#include <windows.h>

#include <memory>
#include <type_traits>

namespace quillmar::backend::win32 {

struct IconDeleter {
  void operator()(HICON icon) const { DestroyIcon(icon); }
};
using UniqueIcon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;

struct BitmapDeleter {
  void operator()(HBITMAP bitmap) const { DeleteObject(bitmap); }
};
using UniqueBitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, BitmapDeleter>;

struct BrushDeleter {
  void operator()(HBRUSH brush) const { DeleteObject(brush); }
};
using UniqueBrush = std::unique_ptr<std::remove_pointer_t<HBRUSH>, BrushDeleter>;

struct LibraryDeleter {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};
using UniqueLibrary = std::unique_ptr<std::remove_pointer_t<HMODULE>, LibraryDeleter>;

struct ScreenDcDeleter {
  void operator()(HDC dc) const { ReleaseDC(nullptr, dc); }
};
using UniqueScreenDc = std::unique_ptr<std::remove_pointer_t<HDC>, ScreenDcDeleter>;

// A function of a library loaded at run time, typed by the caller. Null when the library or the
// export is missing; the function is only callable while `library` is held.
template <class Function>
Function library_function(HMODULE library, const char* name) {
  if (library == nullptr) return nullptr;
  // GetProcAddress hands out every export under one generic type; the caller names the real one.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

}  // namespace quillmar::backend::win32
