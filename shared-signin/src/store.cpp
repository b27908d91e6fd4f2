#include "shared_signin/store.hpp"

#include "platform/secret_store.hpp"
#include "platform/text.hpp"
#include "shared_signin/context.hpp"

namespace shared_signin {
namespace {

class SecretServiceVault final : public VaultStore {
 public:
  platform::Result<std::optional<std::string>> read_secret(const VaultId& id) override {
    return platform::secret_lookup(attributes(id));
  }
  platform::Status write_secret(const VaultId& id, std::string_view text) override {
    return platform::secret_store(attributes(id), "Halvo shared sign-in", text);
  }
  platform::Status delete_secret(const VaultId& id) override { return platform::secret_clear(attributes(id)); }

 private:
  // The two attributes alone: the platform's other programs find the entry
  // by exactly these.
  static platform::SecretAttributes attributes(const VaultId& id) {
    return {{"service", id.service}, {"account", id.account}};
  }
};

}  // namespace

std::shared_ptr<VaultStore> secret_service_vault() { return std::make_shared<SecretServiceVault>(); }

platform::Result<VaultEntry> open_vault_entry(VaultStore& store, const VaultId& vault) {
  if (vault.service.empty() || vault.account.empty()) {
    return platform::fail("a credential entry needs a service and an account");
  }
  return VaultEntry(store, vault);
}

platform::Status vault_store_record(VaultStore& store, const VaultId& vault, std::string_view json_text) {
  auto entry = open_vault_entry(store, vault);
  if (!entry) return platform::fail(entry.error());
  if (!platform::is_valid_utf8(json_text)) return platform::fail("the record's text is not UTF-8");
  if (platform::count_utf16_units(json_text) > MAX_RECORD_TEXT_UTF16_UNITS) {
    return platform::fail("the record's text is too long for the credential store");
  }
  return entry->write_secret(json_text);
}

platform::Status vault_store_record(const SigninContext& context, std::string_view json_text) {
  return vault_store_record(*context.store, context.vault, json_text);
}

platform::Status vault_delete_record(VaultStore& store, const VaultId& vault) {
  auto entry = open_vault_entry(store, vault);
  if (!entry) return platform::fail(entry.error());
  return entry->delete_secret();
}

platform::Status vault_delete_record(const SigninContext& context) {
  return vault_delete_record(*context.store, context.vault);
}

}  // namespace shared_signin
