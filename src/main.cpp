// The program's entry: everything that happens before the event loop runs.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands.hpp"
#include "config/app_context.hpp"
#include "display_name.hpp"
#include "framework/application.hpp"
#include "platform/app_identity.hpp"
#include "platform/env.hpp"
#include "platform/text.hpp"
#include "platform/thread.hpp"
#include "setup.hpp"
#include "switches.hpp"

namespace {

constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;
constexpr int EXIT_FATAL = 101;

[[noreturn]] void fatal(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::exit(EXIT_FATAL);
}

// A constant that does not parse ends the build with its own message; the
// start then says that the context could not be made.
std::optional<halvo::AppContext> context_builder_thread(const desk::Assets& assets) {
  auto context = halvo::try_build_app_context(assets);
  if (!context) {
    std::fprintf(stderr, "cannot build the application context: %s\n", context.error().c_str());
    return std::nullopt;
  }
  return std::move(*context);
}

[[noreturn]] void shell_main(int argc, char** argv) {
  // 1. The application context, on a thread with a big enough stack for
  //    building the access table.
  std::optional<halvo::AppContext> context;
  auto built = platform::run_on_thread_and_wait(
      [&context] {
        try {
          context = context_builder_thread(halvo::embedded_assets());
        } catch (...) {
          // Reported below, on the main thread.
        }
      },
      CONTEXT_THREAD_STACK);
  if (!built) fatal("unable to create thread with 8MiB stack");
  if (!context) fatal("creation of the application context failed");

  // 2. The program's identity on the desktop.
  platform::set_app_identity(context->config.identifier);

  // 3. The command line, the program's own path first.
  std::vector<std::string_view> items;
  for (int i = 0; i < argc; ++i) {
    const std::string_view item(argv[i]);
    if (!platform::is_valid_utf8(item)) {
      fatal("command-line argument is not valid Unicode: " + platform::decode_utf8_lossy(item));
    }
    items.push_back(item);
  }
  // A sign-in switch answers on the console and ends the process here.
  run_signin_switches(items);

  // 4. WebKitGTK's renderer settings, unless the user chose otherwise.
  platform::set_env_if_unset("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  platform::set_env_if_unset("WEBKIT_DISABLE_COMPOSITING_MODE", "1");

  // 5. The panel address. shell_main never returns, so the text lives as
  //    long as the process, as StartParams asks.
  const std::string panel_url = choose_panel_address(items);

  // 6. The display name.
  StartParams params{app_display_name(), panel_url};

  // 7. The application.
  auto application = desk::build_application(
      std::move(*context), dispatch_command,
      [params = std::move(params)](desk::App& app) mutable { return setup_app(app, std::move(params)); });
  if (!application) fatal("error while running halvo desktop shell: " + application.error());

  // 8. The event loop, until the last window closes or the program exits.
  const int code = (*application)->run();
  std::exit(code);
}

}  // namespace

int main(int argc, char** argv) { shell_main(argc, argv); }
