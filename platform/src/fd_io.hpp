// Small pieces of descriptor I/O that the platform's files share.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/env.hpp"
#include "platform/result.hpp"

namespace platform::detail {

// A descriptor, closed when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// What keeps a directory from being this user's alone, as lstat or fstat
// describe it: whoever else can write into it could plant, swap or hold
// what we keep there.
enum class NotOwnDir { Link, NotDirectory, OtherOwner, OthersMayWrite };

inline std::optional<NotOwnDir> not_own_dir(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return NotOwnDir::Link;
  if (!S_ISDIR(st.st_mode)) return NotOwnDir::NotDirectory;
  if (st.st_uid != ::geteuid()) return NotOwnDir::OtherOwner;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return NotOwnDir::OthersMayWrite;
  return std::nullopt;
}

// Writes every byte. An interrupted write is repeated; a write that takes
// nothing without an error would repeat forever, so it is a failure.
inline Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(os_error_text(n < 0 ? errno : EIO));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace platform::detail
