// The default window icon: the 16 x 16 image of icons/icon.ico as top-down RGBA rows.
//
// The pixels are constant data of the executable (generated from the icon file by
// tools/make_icons.py); AppSettings refers to them and never copies them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quillmar::settings {

inline constexpr std::uint32_t DEFAULT_WINDOW_ICON_WIDTH = 16;
inline constexpr std::uint32_t DEFAULT_WINDOW_ICON_HEIGHT = 16;
inline constexpr std::size_t DEFAULT_WINDOW_ICON_BYTES =
    DEFAULT_WINDOW_ICON_WIDTH * DEFAULT_WINDOW_ICON_HEIGHT * 4;

extern const std::array<std::uint8_t, DEFAULT_WINDOW_ICON_BYTES> DEFAULT_WINDOW_ICON_RGBA;

}  // namespace quillmar::settings
