#include <string>

#include "config/app_context.hpp"
#include "embedded_page.hpp"

namespace halvo {

const desk::Assets& embedded_assets() {
  // No inline script or style hashes: there is no content-security policy
  // to add them to.
  static const desk::Assets assets{
      {{"/index.html",
        std::string(reinterpret_cast<const char*>(detail::INDEX_HTML_BR), detail::INDEX_HTML_BR_SIZE)}},
      {},
      {}};
  return assets;
}

}  // namespace halvo
