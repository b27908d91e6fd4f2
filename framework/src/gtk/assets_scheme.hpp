// The custom URI scheme that serves the embedded assets under the
// framework's local origin.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "framework/context.hpp"

namespace desk::gtk {

// Registers the scheme on the context, as a secure origin that may be read
// across origins like https, serving the given assets.
void register_asset_scheme(WebKitWebContext* context, std::shared_ptr<const Assets> assets);

}  // namespace desk::gtk
