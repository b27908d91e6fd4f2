// The application's fixed description, built once at start from constants.
#pragma once

#include "framework/context.hpp"
#include "platform/result.hpp"

namespace halvo {

using AppContext = desk::Context;

// The embedded front-end files: the placeholder page "/index.html", stored
// Brotli-compressed. Start-up hands this table to build_app_context.
[[nodiscard]] const desk::Assets& embedded_assets();

// The configuration, the package information, the assets, the default
// window icon, the permission manifests with the resolved access table and
// the framework's global-API script. The same on every run. A built-in
// constant that does not parse or compile is an error with its description;
// with the constants as they stand that does not happen.
[[nodiscard]] platform::Result<AppContext> try_build_app_context(const desk::Assets& assets);

// As try_build_app_context, for callers that cannot go on without it: a
// failure ends the process abnormally (std::abort) after a message on
// standard error.
[[nodiscard]] AppContext build_app_context(const desk::Assets& assets);

}  // namespace halvo
