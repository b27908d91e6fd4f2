#include "gtk/web_error.hpp"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include "framework/native.hpp"

namespace desk::gtk {

namespace {

// libsoup's session errors, by the quark name it registers: the framework
// does not link libsoup itself just to name them.
GQuark soup_session_error_quark() { return g_quark_from_static_string("soup-session-error-quark"); }
constexpr int SOUP_TOO_MANY_REDIRECTS = 2;
constexpr int SOUP_REDIRECT_NO_LOCATION = 4;
constexpr int SOUP_REDIRECT_BAD_URI = 5;

std::int32_t io_error_status(int code) {
  switch (code) {
    case G_IO_ERROR_CANCELLED:
      // A connection given up below WebKit (a replaced or stopped load comes
      // as WebKit's own cancellation): the network failed this load.
      return web_error::CONNECTION_ABORTED;
    case G_IO_ERROR_TIMED_OUT:
      return web_error::TIMEOUT;
    case G_IO_ERROR_CONNECTION_REFUSED:
      return web_error::CANNOT_CONNECT;
    case G_IO_ERROR_HOST_NOT_FOUND:
      return web_error::HOST_NAME_NOT_RESOLVED;
    case G_IO_ERROR_HOST_UNREACHABLE:
      return web_error::SERVER_UNREACHABLE;
    case G_IO_ERROR_NETWORK_UNREACHABLE:
      return web_error::DISCONNECTED;
    case G_IO_ERROR_CONNECTION_CLOSED:  // the same value as G_IO_ERROR_BROKEN_PIPE
      return web_error::CONNECTION_RESET;
    case G_IO_ERROR_PROXY_FAILED:
    case G_IO_ERROR_PROXY_AUTH_FAILED:
    case G_IO_ERROR_PROXY_NOT_ALLOWED:
      return web_error::CANNOT_CONNECT;
    default:
      return web_error::UNKNOWN;
  }
}

}  // namespace

std::int32_t web_error_status(GQuark domain, int code) {
  if (domain == WEBKIT_NETWORK_ERROR) {
    // WebKit reports a load that a newer one replaced, or that was stopped,
    // as cancelled; that is not an offline condition.
    if (code == WEBKIT_NETWORK_ERROR_CANCELLED) return web_error::OPERATION_CANCELED;
    return web_error::UNKNOWN;
  }
  if (domain == WEBKIT_POLICY_ERROR) {
    // The load became a download or was refused by policy: nothing went
    // wrong with the network either.
    if (code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) return web_error::OPERATION_CANCELED;
    return web_error::UNKNOWN;
  }
  if (domain == G_RESOLVER_ERROR) {
    if (code == G_RESOLVER_ERROR_NOT_FOUND || code == G_RESOLVER_ERROR_TEMPORARY_FAILURE)
      return web_error::HOST_NAME_NOT_RESOLVED;
    return web_error::UNKNOWN;
  }
  if (domain == G_IO_ERROR) return io_error_status(code);
  if (domain == G_TLS_ERROR) return web_error::CERTIFICATE_INVALID;
  if (domain == soup_session_error_quark()) {
    if (code == SOUP_TOO_MANY_REDIRECTS || code == SOUP_REDIRECT_NO_LOCATION || code == SOUP_REDIRECT_BAD_URI)
      return web_error::REDIRECT_FAILED;
    return web_error::UNEXPECTED_ERROR;
  }
  return web_error::UNKNOWN;
}

}  // namespace desk::gtk
