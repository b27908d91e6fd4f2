// The program's identity on the desktop: the name and window class that the
// desktop environment matches against the program's .desktop entry.
#pragma once

#include <string>

namespace platform {

// Sets the program name and the X11 window class (both name and class) to
// the identifier, so that every window's WM_CLASS matches the .desktop
// entry's StartupWMClass. Call before any window exists.
void set_app_identity(const std::string& identifier);

}  // namespace platform
