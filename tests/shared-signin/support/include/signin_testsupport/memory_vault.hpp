// An in-memory credential store for tests of the logic above the store, with
// failures that a test can switch on.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "shared_signin/store.hpp"

namespace signin_testsupport {

class MemoryVault final : public shared_signin::VaultStore {
 public:
  platform::Result<std::optional<std::string>> read_secret(const shared_signin::VaultId& id) override;
  platform::Status write_secret(const shared_signin::VaultId& id, std::string_view text) override;
  platform::Status delete_secret(const shared_signin::VaultId& id) override;

  // While set, every read / write / delete fails with this text and changes
  // nothing.
  void fail_reads(std::optional<std::string> text);
  void fail_writes(std::optional<std::string> text);
  void fail_deletes(std::optional<std::string> text);

  // What the entry holds now (none: no entry), and a raw entry for a test.
  [[nodiscard]] std::optional<std::string> secret(const shared_signin::VaultId& id) const;
  void put(const shared_signin::VaultId& id, std::string text);

  // Calls made so far, failed ones included.
  [[nodiscard]] int reads() const;
  [[nodiscard]] int writes() const;
  [[nodiscard]] int deletes() const;

 private:
  using Key = std::pair<std::string, std::string>;
  mutable std::mutex mutex_;
  std::map<Key, std::string> entries_;
  std::optional<std::string> read_failure_, write_failure_, delete_failure_;
  int reads_ = 0, writes_ = 0, deletes_ = 0;
};

}  // namespace signin_testsupport
