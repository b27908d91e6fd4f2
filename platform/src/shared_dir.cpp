#include "platform/shared_dir.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/env.hpp"

namespace platform {
namespace {

std::string errno_text() { return os_error_text(errno); }

}  // namespace

Status create_private_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) return fail(os_error_text(ENOENT));
  std::filesystem::path built;
  for (const auto& part : dir) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) == 0) continue;
    const int err = errno;
    if (err == EEXIST) {
      struct stat st{};
      if (::stat(built.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return fail(os_error_text(ENOTDIR));
    }
    // A parent we may not write into can still exist; only the last
    // missing part has to be made by us.
    if (err == EACCES || err == EPERM || err == EROFS) {
      struct stat st{};
      if (::stat(built.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    }
    return fail(os_error_text(err));
  }
  return {};
}

long current_process_id() { return static_cast<long>(::getpid()); }

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Status OpenFile::write_all(std::string_view bytes) const {
  if (fd_ < 0) return fail(os_error_text(EBADF));
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<FileIdentity> OpenFile::identity() const {
  struct stat st{};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return fail(fd_ < 0 ? os_error_text(EBADF) : errno_text());
  return FileIdentity{st.st_dev, st.st_ino};
}

void OpenFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<SharedDir> SharedDir::open(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(errno_text());
  return SharedDir(fd);
}

SharedDir& SharedDir::operator=(SharedDir&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

SharedDir::~SharedDir() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<OpenFile, CreateFailure> SharedDir::create_exclusive(std::string_view name) const {
  const std::string n(name);
  const int fd = ::openat(fd_, n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int err = errno;
    return std::unexpected(CreateFailure{err == EEXIST, os_error_text(err)});
  }
  return OpenFile(fd);
}

Result<EntryInfo> SharedDir::stat_entry(std::string_view name) const {
  const std::string n(name);
  struct stat st{};
  if (::fstatat(fd_, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno_text());
  return EntryInfo{{st.st_dev, st.st_ino}, static_cast<std::int64_t>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec};
}

Status SharedDir::remove_entry(std::string_view name) const {
  const std::string n(name);
  if (::unlinkat(fd_, n.c_str(), 0) != 0) return fail(errno_text());
  return {};
}

Result<std::string> SharedDir::read_file(std::string_view name) const {
  const std::string n(name);
  // Non-blocking open, so that a FIFO in place of the file cannot stall us.
  const int fd = ::openat(fd_, n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(errno_text());
  OpenFile guard(fd);
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail(errno_text());
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t n_read = ::read(fd, buffer, sizeof buffer);
    if (n_read < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text());
    }
    if (n_read == 0) break;
    content.append(buffer, static_cast<std::size_t>(n_read));
  }
  return content;
}

Status SharedDir::write_file_in_place(std::string_view name, std::string_view bytes) const {
  const std::string n(name);
  const int fd = ::openat(fd_, n.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errno_text());
  OpenFile file(fd);
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail(errno_text());
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  if (::ftruncate(fd, 0) != 0) return fail(errno_text());
  return file.write_all(bytes);
}

bool SharedDir::lock_exclusive(std::chrono::milliseconds patience) const {
  const auto until = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return false;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void SharedDir::unlock() const { (void)::flock(fd_, LOCK_UN); }

}  // namespace platform
