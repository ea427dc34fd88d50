// x11-close-window TITLE: asks every mapped top-level window named TITLE to close, the way a
// window manager's close button does (a WM_DELETE_WINDOW message). Prints how many it asked.
// A developer tool for `make run` and the start-up benchmark on a display without a window manager.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: x11-close-window TITLE\n");
    return 2;
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) {
    std::fprintf(stderr, "x11-close-window: cannot open the display\n");
    return 1;
  }
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  int asked = 0;
  if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) {
    Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    Atom delete_window = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      char* name = nullptr;
      if (!XGetWindowAttributes(dpy, children[i], &attributes) || attributes.map_state != IsViewable) continue;
      if (!XFetchName(dpy, children[i], &name) || name == nullptr) continue;
      bool match = std::strcmp(name, argv[1]) == 0;
      XFree(name);
      if (!match) continue;
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = children[i];
      event.xclient.message_type = protocols;
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(delete_window);
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(dpy, children[i], False, NoEventMask, &event);
      ++asked;
    }
  }
  if (children != nullptr) XFree(children);
  XCloseDisplay(dpy);
  std::printf("%d\n", asked);
  return asked > 0 ? 0 : 1;
}
