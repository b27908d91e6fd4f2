#include "signin_testsupport/memory_vault.hpp"

namespace signin_testsupport {

using shared_signin::VaultId;

platform::Result<std::optional<std::string>> MemoryVault::read_secret(const VaultId& id) {
  std::lock_guard lock(mutex_);
  ++reads_;
  if (read_failure_) return platform::fail(*read_failure_);
  auto it = entries_.find({id.service, id.account});
  if (it == entries_.end()) return std::optional<std::string>{};
  return std::optional<std::string>(it->second);
}

platform::Status MemoryVault::write_secret(const VaultId& id, std::string_view text) {
  std::lock_guard lock(mutex_);
  ++writes_;
  if (write_failure_) return platform::fail(*write_failure_);
  entries_[{id.service, id.account}] = std::string(text);
  return {};
}

platform::Status MemoryVault::delete_secret(const VaultId& id) {
  std::lock_guard lock(mutex_);
  ++deletes_;
  if (delete_failure_) return platform::fail(*delete_failure_);
  entries_.erase({id.service, id.account});
  return {};
}

void MemoryVault::fail_reads(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  read_failure_ = std::move(text);
}
void MemoryVault::fail_writes(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  write_failure_ = std::move(text);
}
void MemoryVault::fail_deletes(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  delete_failure_ = std::move(text);
}

std::optional<std::string> MemoryVault::secret(const VaultId& id) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find({id.service, id.account});
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void MemoryVault::put(const VaultId& id, std::string text) {
  std::lock_guard lock(mutex_);
  entries_[{id.service, id.account}] = std::move(text);
}

int MemoryVault::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}
int MemoryVault::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}
int MemoryVault::deletes() const {
  std::lock_guard lock(mutex_);
  return deletes_;
}

}  // namespace signin_testsupport
