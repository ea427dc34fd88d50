// The start-up page (shell/startup_page.html), what a window shows while its server is not up yet,
// and what the shell and the backends make of it.
//
// A web view paints nothing of a page for a while after the window maps; until then the window
// shows its own background and the web view's, which the backends set to the page's
// (STARTUP_BACKGROUND, in the variant the page itself will show) so that the window looks like the
// start-up page from its first frame. The colours are read from the page at compile time: the page
// is the one place they are written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/pages_html.h"

namespace quillmar::shell {

struct PageColour {
  std::uint8_t red = 0, green = 0, blue = 0;
  bool operator==(const PageColour&) const = default;
};

namespace detail {

constexpr int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct FoundColour {
  bool found = false;
  PageColour colour;
};

// The colour of the `index`th (0-based) "--bg: #rrggbb" of `page`.
constexpr FoundColour background_declaration(std::string_view page, int index) {
  constexpr std::string_view DECLARATION = "--bg: #";
  std::size_t at = 0;
  for (int i = 0; i <= index; ++i) {
    at = page.find(DECLARATION, i == 0 ? 0 : at + 1);
    if (at == std::string_view::npos) return {};
  }
  const std::string_view digits = page.substr(at + DECLARATION.size(), 6);
  if (digits.size() != 6) return {};
  int values[3] = {};
  for (int part = 0; part < 3; ++part) {
    const int high = hex_digit(digits[2 * part]), low = hex_digit(digits[2 * part + 1]);
    if (high < 0 || low < 0) return {};
    values[part] = high * 16 + low;
  }
  return {true, {static_cast<std::uint8_t>(values[0]), static_cast<std::uint8_t>(values[1]),
                 static_cast<std::uint8_t>(values[2])}};
}

}  // namespace detail

inline constexpr std::string_view STARTUP_PAGE = STARTUP_PAGE_HTML;

// The page's background: its first --bg (the light variant), then the one of its
// prefers-color-scheme: dark rule.
struct StartupBackground {
  PageColour light, dark;
  // The one the page shows when the web view's colour scheme is dark, or light.
  PageColour shown(bool dark_scheme) const { return dark_scheme ? dark : light; }
};
inline constexpr StartupBackground STARTUP_BACKGROUND{detail::background_declaration(STARTUP_PAGE, 0).colour,
                                                     detail::background_declaration(STARTUP_PAGE, 1).colour};
static_assert(detail::background_declaration(STARTUP_PAGE, 0).found &&
                  detail::background_declaration(STARTUP_PAGE, 1).found &&
                  STARTUP_PAGE.find("prefers-color-scheme: dark") < STARTUP_PAGE.find("--bg: #", STARTUP_PAGE.find("--bg: #") + 1),
              "startup_page.html declares --bg: #rrggbb for the light variant, then in its dark rule");

// The start-up page with `script` run at the end of its body, as the page is read: what a window
// shows again once the failure notice (app/server.h FAILURE_PAGE_SCRIPT, which replaces the body)
// was shown in the start-up page and the page must come back. The notice is drawn in the first
// paint, and nothing of the start-up page's own runs before it is replaced.
std::string startup_page_with_script(std::string_view script);

// The start-up page with `body` (a whole body element, "<body ...>...</body>") in place of its
// own: a page of ours (a notice) in the start-up page's look, its stylesheet with its colours, type
// and dark variant, and nothing of its own that runs.
std::string startup_page_with_body(std::string_view body);

}  // namespace quillmar::shell
