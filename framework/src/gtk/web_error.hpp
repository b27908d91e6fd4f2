// What a failed top-level load of WebKitGTK means in web error statuses.
#pragma once

#include <glib.h>

#include <cstdint>

namespace desk::gtk {

// The status of a load that failed with the error; UNKNOWN when nothing
// fits.
[[nodiscard]] std::int32_t web_error_status(GQuark domain, int code);

}  // namespace desk::gtk
