#include "platform/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/env.hpp"

namespace platform {
namespace {

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd = -1;
  do {
    fd = ::open(path, flags | O_CLOEXEC | O_NOFOLLOW, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A close that reports a failure means the bytes may not have reached the
// file, so it counts as a failed write.
Status close_checked(int fd) {
  if (::close(fd) != 0 && errno != EINTR) return fail(os_error_text(errno));
  return {};
}

}  // namespace

Status check_private_dir(const std::filesystem::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return fail(os_error_text(errno));
  const std::string name = "the folder " + dir.string();
  if (S_ISLNK(st.st_mode)) return fail(name + " is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return fail(name + " is not a folder");
  if (st.st_uid != ::geteuid()) return fail(name + " belongs to another user");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return fail(name + " can be written by other users");
  return {};
}

Status ensure_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) {
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return fail(ec.message());
  }
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  if (errno != EEXIST) return fail(os_error_text(errno));
  // Someone may have put the folder there before us; it is only good when
  // nobody but this user can change what lies in it.
  return check_private_dir(dir);
}

Status create_empty_file(const std::filesystem::path& file) {
  const int fd = open_retrying(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return fail(os_error_text(errno));
  return close_checked(fd);
}

Status append_to_file(const std::filesystem::path& file, std::string_view bytes) {
  const int fd = open_retrying(file.c_str(), O_WRONLY | O_APPEND);
  if (fd < 0) return fail(os_error_text(errno));
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes nothing without an error would repeat forever.
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      return fail(os_error_text(err));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return close_checked(fd);
}

Result<std::uint64_t> file_size(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return fail(os_error_text(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

Status make_owner_executable(const std::filesystem::path& file) {
  const int fd = open_retrying(file.c_str(), O_RDONLY);
  if (fd < 0) return fail(os_error_text(errno));
  struct stat st {};
  Status result;
  if (::fstat(fd, &st) != 0) {
    result = fail(os_error_text(errno));
  } else if (!S_ISREG(st.st_mode)) {
    result = fail(os_error_text(EINVAL));
  } else if (::fchmod(fd, (st.st_mode & 07777) | S_IXUSR) != 0) {
    result = fail(os_error_text(errno));
  }
  ::close(fd);
  return result;
}

}  // namespace platform
