#include "platform/app_identity.hpp"

#include <gdk/gdk.h>
#include <glib.h>

namespace platform {

void set_app_identity(const std::string& identifier) {
  g_set_prgname(identifier.c_str());
  // Without this GDK would take the program name with its first letter in
  // upper case as the class.
  gdk_set_program_class(identifier.c_str());
}

}  // namespace platform
