#include "gtk/web_error.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include "framework/native.hpp"

namespace desk::gtk {
namespace {

TEST(WebErrorStatus, EachKindOfFailureHasItsStatus) {
  struct Case {
    const char* name;
    GQuark domain;
    int code;
    std::int32_t status;
  };
  const Case cases[] = {
      {"replaced or stopped", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, web_error::OPERATION_CANCELED},
      {"turned into a download", WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE,
       web_error::OPERATION_CANCELED},
      {"a connection given up below WebKit", G_IO_ERROR, G_IO_ERROR_CANCELLED, web_error::CONNECTION_ABORTED},
      {"host name unknown", G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, web_error::HOST_NAME_NOT_RESOLVED},
      {"no name service", G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, web_error::HOST_NAME_NOT_RESOLVED},
      {"host not found", G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND, web_error::HOST_NAME_NOT_RESOLVED},
      {"refused", G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, web_error::CANNOT_CONNECT},
      {"proxy failed", G_IO_ERROR, G_IO_ERROR_PROXY_FAILED, web_error::CANNOT_CONNECT},
      {"timed out", G_IO_ERROR, G_IO_ERROR_TIMED_OUT, web_error::TIMEOUT},
      {"host unreachable", G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, web_error::SERVER_UNREACHABLE},
      {"network unreachable", G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, web_error::DISCONNECTED},
      {"closed by the peer", G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, web_error::CONNECTION_RESET},
      {"bad certificate", G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, web_error::CERTIFICATE_INVALID},
      {"handshake", G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE, web_error::CERTIFICATE_INVALID},
      {"too many redirects", g_quark_from_static_string("soup-session-error-quark"), 2, web_error::REDIRECT_FAILED},
      {"a response that does not parse", g_quark_from_static_string("soup-session-error-quark"), 0,
       web_error::UNEXPECTED_ERROR},
      {"some other WebKit failure", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, web_error::UNKNOWN},
      {"another I/O failure", G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, web_error::UNKNOWN},
      {"a domain nobody knows", g_quark_from_static_string("desk-test-unknown-quark"), 1, web_error::UNKNOWN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(web_error_status(c.domain, c.code), c.status);
  }
}

}  // namespace
}  // namespace desk::gtk
