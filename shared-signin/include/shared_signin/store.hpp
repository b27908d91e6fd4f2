// The credential store that holds the record. The program uses the desktop's
// Secret Service; tests hand in another backend through SigninServices.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "shared_signin/record.hpp"

namespace shared_signin {

// A backend of the credential store: one secret text per VaultId.
class VaultStore {
 public:
  virtual ~VaultStore() = default;
  // The entry's secret, every byte as stored (it need not be text at all);
  // none when the entry does not exist. An entry that is there but cannot
  // be read (a locked keyring) is an error.
  [[nodiscard]] virtual platform::Result<std::optional<std::string>> read_secret(const VaultId& id) = 0;
  // Creates the entry or replaces its secret.
  [[nodiscard]] virtual platform::Status write_secret(const VaultId& id, std::string_view text) = 0;
  // Removes the entry; a missing entry is success.
  [[nodiscard]] virtual platform::Status delete_secret(const VaultId& id) = 0;
};

// The Secret Service: items with the attributes service and account alone,
// the record's JSON text as the secret.
[[nodiscard]] std::shared_ptr<VaultStore> secret_service_vault();

// A JSON text of more UTF-16 code units than this cannot be stored (the
// entry's limit on the platform's other systems, kept on every system so
// that every program can read what one wrote).
inline constexpr std::size_t MAX_RECORD_TEXT_UTF16_UNITS = 1280;

// An opened (never created) entry of a store.
class VaultEntry {
 public:
  VaultEntry(VaultStore& store, VaultId id) : store_(&store), id_(std::move(id)) {}
  [[nodiscard]] const VaultId& id() const { return id_; }
  [[nodiscard]] platform::Result<std::optional<std::string>> read_secret() const { return store_->read_secret(id_); }
  [[nodiscard]] platform::Status write_secret(std::string_view text) const { return store_->write_secret(id_, text); }
  [[nodiscard]] platform::Status delete_secret() const { return store_->delete_secret(id_); }

 private:
  VaultStore* store_;
  VaultId id_;
};

[[nodiscard]] platform::Result<VaultEntry> open_vault_entry(VaultStore& store, const VaultId& vault);

// Stores the JSON text as the entry's secret; a text over
// MAX_RECORD_TEXT_UTF16_UNITS fails before the store is asked.
[[nodiscard]] platform::Status vault_store_record(VaultStore& store, const VaultId& vault,
                                                  std::string_view json_text);
[[nodiscard]] platform::Status vault_store_record(const SigninContext& context, std::string_view json_text);

// Deletes the entry; a missing entry is success.
[[nodiscard]] platform::Status vault_delete_record(VaultStore& store, const VaultId& vault);
[[nodiscard]] platform::Status vault_delete_record(const SigninContext& context);

}  // namespace shared_signin
