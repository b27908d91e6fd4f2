// Kept apart: the X11 headers define macros (None, Bool, Status) that
// collide with the test framework's and our own names.
#include "support.hpp"

#include <gdk/gdkx.h>

#include <string_view>

namespace e2e {

bool window_manager_running() {
  GdkScreen* screen = gdk_screen_get_default();
  return screen && GDK_IS_X11_SCREEN(screen) &&
         std::string_view(gdk_x11_screen_get_window_manager_name(screen)) != "unknown";
}

}  // namespace e2e
