#include "platform/app_identity.hpp"

#include <gdk/gdk.h>
#include <glib.h>

namespace platform {

void set_app_identity(const std::string& identifier) {
  g_set_prgname(identifier.c_str());
  set_window_class(identifier);
}

void set_window_class(const std::string& identifier) { gdk_set_program_class(identifier.c_str()); }

}  // namespace platform
