#include "platform/secret_store.hpp"

#include <libsecret/secret.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/thread.hpp"

namespace platform {
namespace {

constexpr const char* LOCKED_TEXT = "the secret store is locked";
constexpr const char* TIMED_OUT_TEXT = "the secret store did not answer in time";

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

struct ItemListFree {
  void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

// The cancellable of one operation and the watcher that fires it when the
// operation's time is up. libsecret's blocking calls wait in private loops
// of their own (GDBus in a thread of its own), so no timer of ours would run
// while they wait; a cancel from another thread ends any of them at once.
// Shared with the watcher, which may outlive the operation by a moment.
struct Deadline {
  Deadline() : cancellable(g_cancellable_new()) {}
  ~Deadline() { g_object_unref(cancellable); }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  std::mutex mutex;
  std::condition_variable finished_cv;
  bool finished = false;
  GCancellable* cancellable;
};

Status watch(const std::shared_ptr<Deadline>& deadline) {
  return start_detached_thread([deadline] {
    bool finished = false;
    {
      std::unique_lock lock(deadline->mutex);
      finished = deadline->finished_cv.wait_for(lock, SECRET_SERVICE_TIMEOUT, [&] { return deadline->finished; });
    }
    if (!finished) g_cancellable_cancel(deadline->cancellable);
  });
}

// One connection to the Secret Service, for one operation, under one
// deadline. libsecret's shared proxy answers in the main context of the
// thread that first asked for it; a call from another thread (the blocking
// pool, while the UI thread runs its loop) can then wait for replies that go
// to a loop it does not iterate. So every operation opens its own proxy
// inside a private main context.
// No transfer session up front: libsecret negotiates one (a key exchange of
// some milliseconds) only when a secret actually travels, which the look-up
// at start-up without a stored record, and every removal, never need.
class ServiceConnection {
 public:
  ServiceConnection() : context_(g_main_context_new()), deadline_(std::make_shared<Deadline>()) {
    g_main_context_push_thread_default(context_);
    if (auto watching = watch(deadline_); !watching) {
      open_error_ = "the secret store's time limit could not be set: " + watching.error();
      return;
    }
    GError* error = nullptr;
    service_ = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, cancellable(), &error);
    if (service_ == nullptr) open_error_ = failure_text(error, "the secret store is not available");
  }
  ~ServiceConnection() {
    if (service_ != nullptr) g_object_unref(service_);
    // Let whatever the proxy left behind finish in its own context.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
    {
      std::lock_guard lock(deadline_->mutex);
      deadline_->finished = true;
    }
    deadline_->finished_cv.notify_all();
  }
  ServiceConnection(const ServiceConnection&) = delete;
  ServiceConnection& operator=(const ServiceConnection&) = delete;

  [[nodiscard]] SecretService* get() const { return service_; }
  [[nodiscard]] const std::string& open_error() const { return open_error_; }
  [[nodiscard]] GCancellable* cancellable() const { return deadline_->cancellable; }

  // The text of a failed call (and the error freed); a call that the
  // deadline cut short says so rather than "Operation was cancelled".
  [[nodiscard]] std::string failure_text(GError* error, const char* fallback) const {
    std::string text = (error != nullptr && error->message != nullptr) ? error->message : fallback;
    if (error != nullptr) g_error_free(error);
    if (g_cancellable_is_cancelled(cancellable())) return TIMED_OUT_TEXT;
    return text;
  }

  // Every item with these attributes, locked ones too: libsecret's own
  // look-up and clear step over a locked item as if it were not there, and
  // such an entry comes back as soon as the keyring is unlocked.
  [[nodiscard]] Result<ItemList> find_items(GHashTable* table, SecretSearchFlags flags) const {
    GError* error = nullptr;
    ItemList items(secret_service_search_sync(service_, nullptr, table,
                                              static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_ALL),
                                              cancellable(), &error));
    if (error != nullptr) return fail(failure_text(error, "the secret store failed"));
    return items;
  }

 private:
  GMainContext* context_;
  std::shared_ptr<Deadline> deadline_;
  SecretService* service_ = nullptr;
  std::string open_error_;
};

bool any_locked(GList* items) {
  for (GList* at = items; at != nullptr; at = at->next) {
    if (secret_item_get_locked(static_cast<SecretItem*>(at->data))) return true;
  }
  return false;
}

// After a store. Services differ in what they replace: gnome-keyring puts
// the new secret into an item that carries these attributes and more besides
// (written by a program that uses a schema); others add a second item next
// to it. In that second case the wider items are the same entry and go, so
// that every reader finds the text just stored.
void remove_wider_items(const ServiceConnection& service, GHashTable* table) {
  auto items = service.find_items(table, SECRET_SEARCH_NONE);
  if (!items) return;
  std::vector<SecretItem*> wider;
  bool exact = false;
  for (GList* at = items->get(); at != nullptr; at = at->next) {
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
      (void)secret_item_delete_sync(item, service.cancellable(), &ignored);
      g_clear_error(&ignored);
    }
  }
}

}  // namespace

Result<std::optional<std::string>> secret_lookup(const SecretAttributes& attributes) {
  auto table = make_table(attributes);
  if (!table) return fail(table.error());
  ServiceConnection service;
  if (service.get() == nullptr) return fail(service.open_error());
  // The secrets travel only for items that are unlocked.
  auto items = service.find_items(table->get(), SECRET_SEARCH_LOAD_SECRETS);
  if (!items) return fail(items.error());
  for (GList* at = items->get(); at != nullptr; at = at->next) {
    auto* item = static_cast<SecretItem*>(at->data);
    if (secret_item_get_locked(item)) continue;
    SecretValue* value = secret_item_get_secret(item);
    if (value == nullptr) return fail("the secret store gave no secret for its item");
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string secret(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
    secret_value_unref(value);
    return std::optional<std::string>(std::move(secret));
  }
  // Only locked items: the entry is there, it cannot be read now.
  if (items->get() != nullptr) return fail(LOCKED_TEXT);
  return std::optional<std::string>{};
}

Status secret_store(const SecretAttributes& attributes, std::string_view label, std::string_view text) {
  auto table = make_table(attributes);
  if (!table) return fail(table.error());
  const std::string label_text(label);
  ServiceConnection service;
  if (service.get() == nullptr) return fail(service.open_error());
  SecretValue* value = secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain");
  GError* error = nullptr;
  const gboolean stored = secret_service_store_sync(service.get(), nullptr, table->get(), SECRET_COLLECTION_DEFAULT,
                                                    label_text.c_str(), value, service.cancellable(), &error);
  secret_value_unref(value);
  if (!stored || error != nullptr) return fail(service.failure_text(error, "the secret store refused the item"));
  remove_wider_items(service, table->get());
  return {};
}

Status secret_clear(const SecretAttributes& attributes) {
  auto table = make_table(attributes);
  if (!table) return fail(table.error());
  ServiceConnection service;
  if (service.get() == nullptr) return fail(service.open_error());
  auto items = service.find_items(table->get(), SECRET_SEARCH_NONE);
  if (!items) return fail(items.error());
  // A locked item cannot go now; removing the others would only leave half
  // an entry behind.
  if (any_locked(items->get())) return fail(LOCKED_TEXT);
  for (GList* at = items->get(); at != nullptr; at = at->next) {
    GError* error = nullptr;
    if (!secret_item_delete_sync(static_cast<SecretItem*>(at->data), service.cancellable(), &error)) {
      return fail(service.failure_text(error, "the secret store did not remove the item"));
    }
  }
  return {};
}

}  // namespace platform
