// Building and running the application on GTK 3 + WebKitGTK.
#pragma once

#include <memory>

#include "framework/context.hpp"
#include "framework/invoke.hpp"

namespace desk {

class Application {
 public:
  virtual ~Application() = default;
  // Runs the GTK main loop on the calling (main) thread until the last
  // window closes (0) or exit(code) is asked; calls the set-up step once when
  // ready. Returns the exit code.
  virtual int run() = 0;
};

// A new invoke key for this run, the core facilities, the handler and the
// set-up step; or an error with a description (no display, for instance).
[[nodiscard]] Result<std::unique_ptr<Application>> build_application(Context context,
                                                                      CommandHandler handler,
                                                                      SetupFn setup);

}  // namespace desk
