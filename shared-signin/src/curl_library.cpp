#include "curl_library.hpp"

#include "platform/shared_library.hpp"

namespace shared_signin::detail {

namespace {

// The soname of the libcurl we build against (Debian's libcurl4).
constexpr const char* kCurlSoname = "libcurl.so.4";

template <class Entry>
bool bind(const platform::SharedLibrary& library, Entry& entry, const char* name) {
  entry = reinterpret_cast<Entry>(library.symbol(name));
  return entry != nullptr;
}

const CurlLibrary* load() {
  auto library = platform::SharedLibrary::load(kCurlSoname);
  if (!library) return nullptr;
  static CurlLibrary table{};
  const bool complete = bind(*library, table.global_init, "curl_global_init") &&
                        bind(*library, table.easy_init, "curl_easy_init") &&
                        bind(*library, table.easy_cleanup, "curl_easy_cleanup") &&
                        bind(*library, table.easy_reset, "curl_easy_reset") &&
                        bind(*library, table.easy_setopt, "curl_easy_setopt") &&
                        bind(*library, table.easy_getinfo, "curl_easy_getinfo") &&
                        bind(*library, table.multi_init, "curl_multi_init") &&
                        bind(*library, table.multi_cleanup, "curl_multi_cleanup") &&
                        bind(*library, table.multi_add_handle, "curl_multi_add_handle") &&
                        bind(*library, table.multi_remove_handle, "curl_multi_remove_handle") &&
                        bind(*library, table.multi_perform, "curl_multi_perform") &&
                        bind(*library, table.multi_info_read, "curl_multi_info_read") &&
                        bind(*library, table.multi_poll, "curl_multi_poll") &&
                        bind(*library, table.slist_append, "curl_slist_append") &&
                        bind(*library, table.slist_free_all, "curl_slist_free_all") &&
                        bind(*library, table.url, "curl_url") &&
                        bind(*library, table.url_cleanup, "curl_url_cleanup") &&
                        bind(*library, table.url_set, "curl_url_set") &&
                        bind(*library, table.url_get, "curl_url_get") &&
                        bind(*library, table.free, "curl_free");
  if (!complete) return nullptr;
  if (table.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
  return &table;
}

}  // namespace

const CurlLibrary* curl_library() {
  // Initialised once, also when several threads ask at the same moment.
  static const CurlLibrary* const loaded = load();
  return loaded;
}

}  // namespace shared_signin::detail
