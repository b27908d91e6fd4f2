// The program's identity on the desktop: the name and window class that the
// desktop environment matches against the program's .desktop entry.
#pragma once

#include <string>

namespace platform {

// Sets the program name and the X11 window class (WM_CLASS, name and class
// alike) to the identifier, so that the program's windows match the .desktop
// entry's StartupWMClass. Call once, before the toolkit starts.
void set_app_identity(const std::string& identifier);

// Sets the window class alone. GDK's initialisation puts the class back to
// the program name with a capital first letter, and a window takes the class
// when it is created: call this after the toolkit started and before the
// first window.
void set_window_class(const std::string& identifier);

}  // namespace platform
