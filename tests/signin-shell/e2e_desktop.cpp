#include "e2e_desktop.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace signin_e2e {

struct Desktop::Impl {
  ::Display* display = nullptr;
  std::vector<::Window> own;

  Atom atom(const char* name) const { return XInternAtom(display, name, False); }

  // A property of 32-bit items (returned as longs by Xlib).
  std::vector<unsigned long> items(::Window window, const char* name, Atom type) const {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> result;
    if (XGetWindowProperty(display, window, atom(name), 0, 4096, False, type, &actual, &format, &count, &after,
                           &data) == Success &&
        data) {
      if (format == 32) {
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        result.assign(values, values + count);
      }
      XFree(data);
    }
    return result;
  }

  std::string wm_class(::Window window) const {
    XClassHint hint{};
    if (!XGetClassHint(display, window, &hint)) return {};
    std::string result = hint.res_class ? hint.res_class : "";
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return result;
  }
};

namespace {
// Windows come and go while the tests look at them, and a request about one
// that has just gone fails; the callers check every result. Xlib's default
// handler would end the test program instead.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }
}  // namespace

Desktop::Desktop() : impl_(std::make_unique<Impl>()) {
  impl_->display = XOpenDisplay(nullptr);
  if (!impl_->display) throw std::runtime_error("cannot open the display");
  XSetErrorHandler(ignore_x_error);
}

Desktop::~Desktop() {
  for (::Window window : impl_->own) XDestroyWindow(impl_->display, window);
  XCloseDisplay(impl_->display);
}

bool Desktop::window_manager_running() {
  return !impl_->items(DefaultRootWindow(impl_->display), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty();
}

std::optional<Desktop::WindowId> Desktop::find_window(const std::string& wm_class,
                                                      std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  do {
    for (unsigned long window : impl_->items(DefaultRootWindow(impl_->display), "_NET_CLIENT_LIST", XA_WINDOW)) {
      if (impl_->wm_class(window) == wm_class) return window;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < end);
  return std::nullopt;
}

Desktop::WindowId Desktop::open_other_window() {
  ::Display* d = impl_->display;
  const ::Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 100, 0, 0, 0);
  XStoreName(d, window, "another program");
  XMapRaised(d, window);
  XFlush(d);
  impl_->own.push_back(window);
  return window;
}

void Desktop::activate(WindowId window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = impl_->atom("_NET_ACTIVE_WINDOW");
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // from a pager: the window manager obeys at once
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(impl_->display, DefaultRootWindow(impl_->display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(impl_->display);
}

std::optional<Desktop::WindowId> Desktop::active_window() {
  const auto active = impl_->items(DefaultRootWindow(impl_->display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (active.empty() || active[0] == 0) return std::nullopt;
  return active[0];
}

}  // namespace signin_e2e
