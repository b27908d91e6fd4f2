#include "child_modes.hpp"

#include <cstdio>
#include <string_view>

#include "harness.hpp"

namespace e2e {

std::optional<int> run_child_mode(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == SETUP_FAILS_MODE) {
      auto app = desk::build_application(context(assets({{"/index.html", "<p>set-up</p>"}})), {},
                                         [](desk::App&) -> desk::Status { return desk::fail(SETUP_FAILURE_TEXT); });
      if (!app) return 2;
      // Not reached when the failed set-up ends the process.
      return (*app)->run();
    }
    if (arg == NO_DISPLAY_MODE) {
      auto app = desk::build_application(context(assets({})), {}, [](desk::App&) -> desk::Status { return {}; });
      if (app) return 0;
      std::printf("%s\n", app.error().c_str());
      return 3;
    }
  }
  return std::nullopt;
}

}  // namespace e2e
