#include "gtk/assets_scheme.hpp"

#include <gio/gio.h>

#include <string>

#include "gtk/bridge.hpp"
#include "gtk/gobject.hpp"
#include "url/url.hpp"

namespace desk::gtk {

namespace {

void refuse(WebKitURISchemeRequest* request, const std::string& text) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const Assets& assets = **static_cast<std::shared_ptr<const Assets>*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const auto address = url::parse(uri ? uri : "");
  // Only the one host of the local origin exists.
  if (!address || address->serialized_host() != std::optional<std::string>(ASSET_HOST))
    return refuse(request, std::string("no such asset address: ") + (uri ? uri : ""));

  const std::string encoded = address->pathname();
  GText decoded(g_uri_unescape_string(encoded.c_str(), nullptr));
  if (!decoded) return refuse(request, "asset path cannot be decoded: " + encoded);

  auto served = serve_asset(assets, decoded.get());
  if (!served) return refuse(request, served.error());

  auto* bytes = new std::string(std::move(served->bytes));
  GBytes* body = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                            [](gpointer owned) { delete static_cast<std::string*>(owned); }, bytes);
  auto stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(body));
  const auto length = static_cast<gint64>(g_bytes_get_size(body));
  g_bytes_unref(body);
  auto response = GRef<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), served->mime_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, std::shared_ptr<const Assets> assets) {
  auto* data = new std::shared_ptr<const Assets>(std::move(assets));
  webkit_web_context_register_uri_scheme(context, ASSET_SCHEME, serve, data,
                                         [](gpointer owned) { delete static_cast<std::shared_ptr<const Assets>*>(owned); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, ASSET_SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ASSET_SCHEME);
}

}  // namespace desk::gtk
