// Small pieces of descriptor I/O that the platform's files share.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/env.hpp"
#include "platform/result.hpp"

namespace platform::detail {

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
