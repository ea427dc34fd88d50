// An X11 client of a display: its top-level windows, close requests as a window manager sends
// them, real input through XTEST, what the screen shows, and the moments windows are mapped.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillmar::harness {

namespace fs = std::filesystem;

// One top-level X window as the window system sees it.
struct XWindowInfo {
  unsigned long id = 0;
  std::string title;
  int width = 0, height = 0;
  bool mapped = false;
};

// A top-level window that was mapped, and when its MapNotify event was read.
struct WindowMapped {
  unsigned long id = 0;
  std::chrono::steady_clock::time_point seen;
};

class XClient {
 public:
  // "" is the display of $DISPLAY. Throws std::runtime_error when it can't be opened. A request
  // on a window that has gone fails that request only.
  explicit XClient(const std::string& display);
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  std::vector<XWindowInfo> top_level_windows();
  // The window's WM_NAME; "" when it has none.
  std::string title(unsigned long window);
  // The process the window says it belongs to (_NET_WM_PID); nothing when it doesn't say.
  std::optional<long> window_pid(unsigned long window);
  // The window's WM_CLASS: instance name, then class name; empty texts when it has none.
  std::pair<std::string, std::string> wm_class(unsigned long window);
  // The window a dialog says it belongs to (WM_TRANSIENT_FOR); nothing when it says none.
  std::optional<unsigned long> transient_for(unsigned long window);
  std::optional<XWindowInfo> wait_for_window(const std::string& title, std::chrono::milliseconds limit);
  // Asks the window to close the way a window manager's close button does.
  void request_close(unsigned long window);
  // Activates the window as a window manager would (WM_TAKE_FOCUS) and waits until it has the
  // keyboard focus; whether it got it within `limit`.
  bool activate(unsigned long window, std::chrono::milliseconds limit);
  // Whether the window still exists.
  bool exists(unsigned long window);
  // The text the CLIPBOARD selection holds (asked for as UTF-8), or nothing when its owner gave
  // none within `limit`.
  std::optional<std::string> clipboard_text(std::chrono::milliseconds limit);
  // The images of the window's _NET_WM_ICON property, each as width, height and ARGB pixels.
  struct Icon {
    unsigned width = 0, height = 0;
    std::vector<std::uint32_t> argb;
  };
  std::vector<Icon> icons(unsigned long window);
  void save_screenshot(const fs::path& png);
  // How many pixels of the whole screen are within `tolerance` of the colour in every channel.
  int count_pixels_near(int red, int green, int blue, int tolerance);
  // What the window shows now: its own pixels, top-down rows of 0xRRGGBB; no pixels when it can't
  // be read.
  struct Image {
    int width = 0, height = 0;
    std::vector<std::uint32_t> rgb;
    std::uint32_t at(int x, int y) const { return rgb[static_cast<std::size_t>(y) * width + x]; }
  };
  Image window_image(unsigned long window);
  // How many of the window's own pixels show each colour (0xRRGGBB); empty when it can't be read.
  std::map<std::uint32_t, int> window_colours(unsigned long window);

  // Watching windows appear, as events rather than by asking: after watch_top_level_maps(), each
  // call of take_top_level_maps() reads every event the X server has sent and returns the
  // top-level windows mapped meanwhile (override-redirect ones such as menus and tooltips left
  // out), each with the moment its event was read. connection_fd() turns readable when the
  // server has sent something, for poll() beside other descriptors.
  void watch_top_level_maps();
  std::vector<WindowMapped> take_top_level_maps();
  int connection_fd();

  // Real input through the XTEST extension, as a user's keyboard and mouse would give it. The
  // pointer is moved into the window first and the window gets the input focus.
  // A key combination like "ctrl+shift+i", "F12", "Escape", "Return", "ctrl+plus".
  void press_keys(unsigned long window, const std::string& combination);
  // The same for the window that has the keyboard focus now, without moving the pointer or the
  // focus.
  void press_keys(const std::string& combination);
  // A wheel turn (button 4 up, 5 down) with the given modifiers held ("ctrl" or "").
  void scroll(unsigned long window, int button, const std::string& modifiers);
  void move_pointer(int x, int y);
  void button(int number, bool press);

 private:
  void focus(unsigned long window);
  // Sends the window the WM_PROTOCOLS client message `protocol`, as a window manager does.
  void send_protocol(unsigned long window, const char* protocol);
  // The values of the window's CARDINAL property `property`, at most `most` of them; none when it
  // has no such property.
  std::vector<unsigned long> cardinals(unsigned long window, const char* property, long most);
  void* display_;  // Display*
  std::string name_;
};

}  // namespace quillmar::harness
