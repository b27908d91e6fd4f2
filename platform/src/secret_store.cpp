#include "platform/secret_store.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <vector>

#include "platform/text.hpp"

namespace platform {
namespace {

// No schema anywhere: an item written with one carries an extra schema
// attribute, and the service would then neither replace a plain item (as
// `secret-tool store` writes them) nor be replaced by one.
using Table = std::unique_ptr<GHashTable, decltype(&g_hash_table_unref)>;

Result<Table> make_table(const SecretAttributes& attributes) {
  if (attributes.empty()) return fail("the secret store needs at least one attribute");
  Table table(g_hash_table_new(g_str_hash, g_str_equal), &g_hash_table_unref);
  for (const auto& [name, value] : attributes) {
    g_hash_table_insert(table.get(), const_cast<char*>(name.c_str()), const_cast<char*>(value.c_str()));
  }
  return table;
}

// One connection to the Secret Service, for one operation. libsecret's shared
// proxy answers in the main context of the thread that first asked for it;
// a call from another thread (the blocking pool, while the UI thread runs its
// loop) can then wait for replies that go to a loop it does not iterate. So
// every operation opens its own proxy inside a private main context.
// No transfer session up front: libsecret negotiates one (a key exchange of
// some milliseconds) only when a secret actually travels, which the look-up
// at start-up without a stored record, and every removal, never need.
class ServiceConnection {
 public:
  ServiceConnection() : context_(g_main_context_new()) {
    g_main_context_push_thread_default(context_);
    service_ = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, nullptr, &error_);
  }
  ~ServiceConnection() {
    if (service_ != nullptr) g_object_unref(service_);
    g_clear_error(&error_);
    // Let whatever the proxy left behind finish in its own context.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  ServiceConnection(const ServiceConnection&) = delete;
  ServiceConnection& operator=(const ServiceConnection&) = delete;

  [[nodiscard]] SecretService* get() const { return service_; }
  [[nodiscard]] std::string error_text() const {
    return (error_ != nullptr && error_->message != nullptr) ? error_->message : "the secret store is not available";
  }

 private:
  GMainContext* context_;
  SecretService* service_ = nullptr;
  GError* error_ = nullptr;
};

std::string take_message(GError* error, const char* fallback) {
  std::string text = (error != nullptr && error->message != nullptr) ? error->message : fallback;
  if (error != nullptr) g_error_free(error);
  return text;
}

// After a store. Services differ in what they replace: gnome-keyring puts
// the new secret into an item that carries these attributes and more besides
// (written by a program that uses a schema); others add a second item next
// to it. In that second case the wider items are the same entry and go, so
// that every reader finds the text just stored.
void remove_wider_items(SecretService* service, GHashTable* table) {
  GError* error = nullptr;
  GList* items = secret_service_search_sync(service, nullptr, table, SECRET_SEARCH_ALL, nullptr, &error);
  if (error != nullptr) {
    g_error_free(error);
    return;
  }
  std::vector<SecretItem*> wider;
  bool exact = false;
  for (GList* at = items; at != nullptr; at = at->next) {
    auto* item = static_cast<SecretItem*>(at->data);
    GHashTable* attributes = secret_item_get_attributes(item);
    if (attributes == nullptr) continue;
    if (g_hash_table_size(attributes) > g_hash_table_size(table)) {
      wider.push_back(item);
    } else {
      exact = true;
    }
    g_hash_table_unref(attributes);
  }
  if (exact) {
    for (SecretItem* item : wider) {
      GError* ignored = nullptr;
      (void)secret_item_delete_sync(item, nullptr, &ignored);
      g_clear_error(&ignored);
    }
  }
  g_list_free_full(items, g_object_unref);
}

}  // namespace

Result<std::optional<std::string>> secret_lookup(const SecretAttributes& attributes) {
  auto table = make_table(attributes);
  if (!table) return fail(table.error());
  ServiceConnection service;
  if (service.get() == nullptr) return fail(service.error_text());
  GError* error = nullptr;
  SecretValue* value = secret_service_lookup_sync(service.get(), nullptr, table->get(), nullptr, &error);
  if (error != nullptr) {
    if (value != nullptr) secret_value_unref(value);
    return fail(take_message(error, "the secret store failed"));
  }
  if (value == nullptr) return std::optional<std::string>{};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::string text(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
  secret_value_unref(value);
  if (!is_valid_utf8(text)) return fail("the stored secret is not UTF-8 text");
  return std::optional<std::string>(std::move(text));
}

Status secret_store(const SecretAttributes& attributes, std::string_view label, std::string_view text) {
  auto table = make_table(attributes);
  if (!table) return fail(table.error());
  const std::string label_text(label);
  ServiceConnection service;
  if (service.get() == nullptr) return fail(service.error_text());
  SecretValue* value = secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain");
  GError* error = nullptr;
  const gboolean stored = secret_service_store_sync(service.get(), nullptr, table->get(), SECRET_COLLECTION_DEFAULT,
                                                    label_text.c_str(), value, nullptr, &error);
  secret_value_unref(value);
  if (!stored || error != nullptr) return fail(take_message(error, "the secret store refused the item"));
  remove_wider_items(service.get(), table->get());
  return {};
}

Status secret_clear(const SecretAttributes& attributes) {
  auto table = make_table(attributes);
  if (!table) return fail(table.error());
  ServiceConnection service;
  if (service.get() == nullptr) return fail(service.error_text());
  GError* error = nullptr;
  // FALSE without an error means that nothing matched.
  (void)secret_service_clear_sync(service.get(), nullptr, table->get(), nullptr, &error);
  if (error != nullptr) return fail(take_message(error, "the secret store failed"));
  return {};
}

}  // namespace platform
