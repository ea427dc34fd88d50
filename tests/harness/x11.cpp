#include "harness/x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <climits>
#include <cstdlib>
#include <stdexcept>

#include "harness/process.h"

namespace quillmar::harness {
namespace {

// A request on a window that has just gone away must fail that request, not end the test run
// (Xlib's default handler calls exit()).
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

XClient::XClient(const std::string& display) {
  XSetErrorHandler(&ignore_x_errors);
  auto* dpy = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (dpy == nullptr) throw std::runtime_error("cannot open display " + (display.empty() ? "$DISPLAY" : display));
  display_ = dpy;
  name_ = DisplayString(dpy);
}

XClient::~XClient() { XCloseDisplay(static_cast<Display*>(display_)); }

std::vector<XWindowInfo> XClient::top_level_windows() {
  auto* dpy = static_cast<Display*>(display_);
  Window root_return, parent_return;
  Window* children = nullptr;
  unsigned count = 0;
  std::vector<XWindowInfo> windows;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root_return, &parent_return, &children, &count)) return windows;
  for (unsigned i = 0; i < count; ++i) {
    XWindowInfo info;
    info.id = children[i];
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(dpy, children[i], &attributes)) continue;
    info.width = attributes.width;
    info.height = attributes.height;
    info.mapped = attributes.map_state == IsViewable;
    info.title = title(children[i]);
    windows.push_back(info);
  }
  if (children != nullptr) XFree(children);
  return windows;
}

std::string XClient::title(unsigned long window) {
  char* name = nullptr;
  std::string result;
  if (XFetchName(static_cast<Display*>(display_), window, &name) && name != nullptr) result = name;
  if (name != nullptr) XFree(name);
  return result;
}

std::optional<long> XClient::window_pid(unsigned long window) {
  const auto values = cardinals(window, "_NET_WM_PID", 1);
  if (values.size() != 1) return std::nullopt;
  return static_cast<long>(values[0]);
}

std::pair<std::string, std::string> XClient::wm_class(unsigned long window) {
  XClassHint hint{};
  std::pair<std::string, std::string> names;
  if (XGetClassHint(static_cast<Display*>(display_), window, &hint)) {
    if (hint.res_name != nullptr) names.first = hint.res_name;
    if (hint.res_class != nullptr) names.second = hint.res_class;
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  return names;
}

std::optional<unsigned long> XClient::transient_for(unsigned long window) {
  Window owner = None;
  if (!XGetTransientForHint(static_cast<Display*>(display_), window, &owner) || owner == None) return std::nullopt;
  return owner;
}

std::optional<XWindowInfo> XClient::wait_for_window(const std::string& title, std::chrono::milliseconds limit) {
  std::optional<XWindowInfo> found;
  poll_until(limit, [&] {
    for (const auto& w : top_level_windows()) {
      if (w.title == title && w.mapped) found = w;
    }
    return found.has_value();
  });
  return found;
}

void XClient::send_protocol(unsigned long window, const char* protocol) {
  auto* dpy = static_cast<Display*>(display_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, protocol, False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, window, False, NoEventMask, &event);
  XFlush(dpy);
}

void XClient::request_close(unsigned long window) { send_protocol(window, "WM_DELETE_WINDOW"); }

bool XClient::activate(unsigned long window, std::chrono::milliseconds limit) {
  send_protocol(window, "WM_TAKE_FOCUS");
  auto* dpy = static_cast<Display*>(display_);
  return poll_until(limit, [&] {
    Window focused = None;
    int revert = 0;
    XGetInputFocus(dpy, &focused, &revert);
    return focused == window;
  });
}

bool XClient::exists(unsigned long window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(static_cast<Display*>(display_), window, &attributes) != 0;
}

std::optional<std::string> XClient::clipboard_text(std::chrono::milliseconds limit) {
  auto* dpy = static_cast<Display*>(display_);
  const Window requestor = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  const Atom property = XInternAtom(dpy, "QUILLMAR_HARNESS_CLIPBOARD", False);
  std::optional<std::string> text;
  // Asked again while nobody owns the selection yet: the copy that makes its owner may still be
  // on its way through the owner's event queue.
  poll_until(limit, [&] {
    XConvertSelection(dpy, clipboard, utf8, property, requestor, CurrentTime);
    XEvent event;
    const bool answered = poll_until(2s, [&] {
      XSync(dpy, False);
      return XCheckTypedWindowEvent(dpy, requestor, SelectionNotify, &event) != 0;
    });
    if (!answered || event.xselection.property != property) return false;
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, requestor, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
      text = std::string(reinterpret_cast<const char*>(data), count);
    }
    if (data != nullptr) XFree(data);
    return text.has_value();
  });
  XDestroyWindow(dpy, requestor);
  XSync(dpy, False);
  return text;
}

std::vector<XClient::Icon> XClient::icons(unsigned long window) {
  const auto values = cardinals(window, "_NET_WM_ICON", LONG_MAX / 4);
  std::vector<Icon> icons;
  for (std::size_t i = 0; i + 2 <= values.size();) {
    Icon icon;
    icon.width = static_cast<unsigned>(values[i]);
    icon.height = static_cast<unsigned>(values[i + 1]);
    i += 2;
    const std::size_t pixels = std::size_t{icon.width} * icon.height;
    if (pixels > values.size() - i) break;
    for (std::size_t p = 0; p < pixels; ++p) icon.argb.push_back(static_cast<std::uint32_t>(values[i + p]));
    i += pixels;
    icons.push_back(std::move(icon));
  }
  return icons;
}

std::vector<unsigned long> XClient::cardinals(unsigned long window, const char* property, long most) {
  auto* dpy = static_cast<Display*>(display_);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  if (XGetWindowProperty(dpy, window, XInternAtom(dpy, property, False), 0, most, False, XA_CARDINAL, &type, &format,
                         &count, &remaining, &data) == Success &&
      data != nullptr && format == 32) {
    // Format-32 properties arrive as an array of longs, whatever the size of a long.
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    values.assign(longs, longs + count);
  }
  if (data != nullptr) XFree(data);
  return values;
}

void XClient::watch_top_level_maps() {
  auto* dpy = static_cast<Display*>(display_);
  XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
  XSync(dpy, False);
}

std::vector<WindowMapped> XClient::take_top_level_maps() {
  auto* dpy = static_cast<Display*>(display_);
  const Window root = DefaultRootWindow(dpy);
  std::vector<WindowMapped> mapped;
  while (XPending(dpy) > 0) {
    const auto seen = std::chrono::steady_clock::now();
    XEvent event;
    XNextEvent(dpy, &event);
    if (event.type == MapNotify && event.xmap.event == root && !event.xmap.override_redirect) {
      mapped.push_back(WindowMapped{event.xmap.window, seen});
    }
  }
  return mapped;
}

int XClient::connection_fd() { return ConnectionNumber(static_cast<Display*>(display_)); }

namespace {

std::vector<std::string> split_combination(const std::string& combination) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : combination) {
    if (c == '+' && !part.empty()) {
      parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

KeySym keysym_of(const std::string& name) {
  if (name == "ctrl") return XK_Control_L;
  if (name == "shift") return XK_Shift_L;
  if (name == "alt") return XK_Alt_L;
  return XStringToKeysym(name.c_str());
}

}  // namespace

void XClient::focus(unsigned long window) {
  auto* dpy = static_cast<Display*>(display_);
  XWindowAttributes attributes;
  if (XGetWindowAttributes(dpy, window, &attributes)) {
    move_pointer(attributes.x + attributes.width / 2, attributes.y + attributes.height / 2);
  }
  XSetInputFocus(dpy, window, RevertToPointerRoot, CurrentTime);
  XSync(dpy, False);
}

void XClient::move_pointer(int x, int y) {
  auto* dpy = static_cast<Display*>(display_);
  XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
  XSync(dpy, False);
}

void XClient::button(int number, bool press) {
  auto* dpy = static_cast<Display*>(display_);
  XTestFakeButtonEvent(dpy, static_cast<unsigned>(number), press ? True : False, CurrentTime);
  XSync(dpy, False);
}

void XClient::press_keys(unsigned long window, const std::string& combination) {
  focus(window);
  press_keys(combination);
}

void XClient::press_keys(const std::string& combination) {
  auto* dpy = static_cast<Display*>(display_);
  std::vector<KeyCode> codes;
  for (const auto& name : split_combination(combination)) {
    KeySym sym = keysym_of(name);
    if (sym == NoSymbol) throw std::runtime_error("unknown key " + name);
    codes.push_back(XKeysymToKeycode(dpy, sym));
  }
  for (KeyCode code : codes) XTestFakeKeyEvent(dpy, code, True, CurrentTime);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(dpy, *it, False, CurrentTime);
  XSync(dpy, False);
}

void XClient::scroll(unsigned long window, int button_number, const std::string& modifiers) {
  auto* dpy = static_cast<Display*>(display_);
  focus(window);
  std::vector<KeyCode> held;
  for (const auto& name : split_combination(modifiers)) held.push_back(XKeysymToKeycode(dpy, keysym_of(name)));
  for (KeyCode code : held) XTestFakeKeyEvent(dpy, code, True, CurrentTime);
  button(button_number, true);
  button(button_number, false);
  for (auto it = held.rbegin(); it != held.rend(); ++it) XTestFakeKeyEvent(dpy, *it, False, CurrentTime);
  XSync(dpy, False);
}

void XClient::save_screenshot(const fs::path& png) {
  auto env = minimal_environment();
  env["DISPLAY"] = name_;
  Process import("/usr/bin/import", {"-window", "root", png.string()}, env, png.parent_path(),
                 png.string() + ".out", png.string() + ".err");
  import.wait_for_exit(30s);
}

int XClient::count_pixels_near(int red, int green, int blue, int tolerance) {
  auto* dpy = static_cast<Display*>(display_);
  Window root = DefaultRootWindow(dpy);
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(dpy, root, &attributes)) return 0;
  XImage* image = XGetImage(dpy, root, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  auto near = [tolerance](unsigned long value, int wanted) { return std::abs(static_cast<int>(value) - wanted) <= tolerance; };
  int count = 0;
  for (int y = 0; y < attributes.height; ++y) {
    for (int x = 0; x < attributes.width; ++x) {
      unsigned long pixel = XGetPixel(image, x, y);
      if (near((pixel & image->red_mask) >> 16, red) && near((pixel & image->green_mask) >> 8, green) &&
          near(pixel & image->blue_mask, blue)) {
        ++count;
      }
    }
  }
  XDestroyImage(image);
  return count;
}

XClient::Image XClient::window_image(unsigned long window) {
  auto* dpy = static_cast<Display*>(display_);
  Image shown;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(dpy, window, &attributes) || attributes.map_state != IsViewable) return shown;
  XImage* image = XGetImage(dpy, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return shown;
  const bool packed = image->bits_per_pixel == 32 && image->red_mask == 0xff0000 && image->green_mask == 0xff00 &&
                      image->blue_mask == 0xff;
  shown.width = attributes.width;
  shown.height = attributes.height;
  shown.rgb.reserve(static_cast<std::size_t>(shown.width) * shown.height);
  for (int y = 0; y < attributes.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line);
    for (int x = 0; x < attributes.width; ++x) {
      const unsigned long pixel = packed ? row[x] : XGetPixel(image, x, y);
      shown.rgb.push_back(static_cast<std::uint32_t>(((pixel & image->red_mask) >> 16) << 16 |
                                                     ((pixel & image->green_mask) >> 8) << 8 |
                                                     (pixel & image->blue_mask)));
    }
  }
  XDestroyImage(image);
  return shown;
}

std::map<std::uint32_t, int> XClient::window_colours(unsigned long window) {
  std::map<std::uint32_t, int> colours;
  for (const std::uint32_t rgb : window_image(window).rgb) ++colours[rgb];
  return colours;
}

}  // namespace quillmar::harness
