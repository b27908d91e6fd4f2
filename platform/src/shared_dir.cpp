/*
 * Works on a directory through one open descriptor, so that later operations stay with the
 * directory that was checked even if its path is renamed or replaced. SharedDir::open refuses a
 * directory that is a link, belongs to someone else or is writable by others; the entry operations
 * then resolve names relative to that descriptor. OpenFile owns the descriptor of a single file
 * and closes it on every return path. The advisory lock is taken on the directory descriptor
 * itself, so no separate lock file is needed.
 */
#include "platform/shared_dir.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <thread>

#include "fd_io.hpp"
#include "platform/env.hpp"

namespace platform {
namespace {

std::string errno_text() { return os_error_text(errno); }

}  // namespace

// Makes each missing part from the top down: for /a/b it tries /, /a and /a/b. Parts that already
// exist are accepted with whatever owner and mode they have; 0700 applies only to the ones made
// here.
Status create_private_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) return fail(os_error_text(ENOENT));
  std::filesystem::path built;
  for (const auto& part : dir) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) == 0) continue;
    const int err = errno;
    if (err == EEXIST) {
      struct stat st{};
      // stat follows links, so a link to a directory counts as an existing part.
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
  // Without this test, a self-move would close the very descriptor it is meant to keep.
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// One write may take only part of the bytes: if 4 of 10 go out, the loop continues with the other
// 6. On an error, whatever was already written stays in the file.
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

// Device and inode together name the file itself, not its path, so the result can be compared with
// the identity from stat_entry to see whether a name still leads to this open file.
Result<FileIdentity> OpenFile::identity() const {
  struct stat st{};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return fail(fd_ < 0 ? os_error_text(EBADF) : errno_text());
  return FileIdentity{st.st_dev, st.st_ino};
}

void OpenFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// The flag in the failure is true when the directory was refused for what it is, and false when a
// system call failed.
std::expected<SharedDir, OpenDirFailure> SharedDir::open(const std::filesystem::path& dir) {
  auto refuse = [&dir](std::string_view why) {
    return std::unexpected(OpenDirFailure{true, dir.string() + ": " + std::string(why)});
  };
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    // Say what stands there rather than the bare errno of the flags.
    struct stat st{};
    // Depending on the system, a link opened with these flags gives ELOOP or ENOTDIR, so both lead
    // to a closer look. If that look explains nothing, the errno saved from the open is reported.
    if ((err == ELOOP || err == ENOTDIR) && ::lstat(dir.c_str(), &st) == 0) {
      const auto fault = detail::not_own_dir(st);
      if (fault == detail::NotOwnDir::Link) return refuse("a symbolic link, not a directory");
      if (fault == detail::NotOwnDir::NotDirectory) return refuse("not a directory");
    }
    return std::unexpected(OpenDirFailure{false, dir.string() + ": " + os_error_text(err)});
  }
  // From here the descriptor has an owner, and each refusal below closes it.
  SharedDir opened(fd);
  // Judged on the open descriptor: what is checked is what is used.
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(OpenDirFailure{false, dir.string() + ": " + errno_text()});
  const auto fault = detail::not_own_dir(st);
  if (fault == detail::NotOwnDir::OtherOwner) return refuse("owned by another user");
  if (fault == detail::NotOwnDir::OthersMayWrite) return refuse("writable by other users");
  return opened;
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

// O_EXCL lets just one of several competing creators succeed; the flag in the failure tells the
// others that the name was taken, as opposed to any other error.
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
  // A link is described itself rather than followed to its target.
  if (::fstatat(fd_, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno_text());
  return EntryInfo{{st.st_dev, st.st_ino}, static_cast<std::int64_t>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec};
}

Status SharedDir::remove_entry(std::string_view name) const {
  const std::string n(name);
  if (::unlinkat(fd_, n.c_str(), 0) != 0) return fail(errno_text());
  return {};
}

Result<std::string> SharedDir::read_file(std::string_view name, std::size_t max_bytes) const {
  const std::string n(name);
  // Non-blocking open, so that a FIFO in place of the file cannot stall us.
  const int fd = ::openat(fd_, n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(errno_text());
  OpenFile guard(fd);
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail(errno_text());
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  const std::string too_large = "larger than " + std::to_string(max_bytes) + " bytes";
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return fail(too_large);
  // The size may change while we read: one byte past the limit tells.
  std::string content;
  char buffer[4096];
  while (content.size() <= max_bytes) {
    // Asks for at most one byte beyond the limit. With a limit of 10, a 10-byte file is read in
    // full, then a request for 1 byte returns 0 and the content is returned; an 11th byte ends the
    // loop and the read fails.
    const std::size_t want = std::min(sizeof buffer, max_bytes + 1 - content.size());
    const ssize_t n_read = ::read(fd, buffer, want);
    if (n_read < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text());
    }
    if (n_read == 0) return content;
    content.append(buffer, static_cast<std::size_t>(n_read));
  }
  return fail(too_large);
}

Status SharedDir::write_file_in_place(std::string_view name, std::string_view bytes) const {
  const std::string n(name);
  const int fd = ::openat(fd_, n.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errno_text());
  OpenFile file(fd);
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail(errno_text());
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  // Emptied only after the type check, which is why the open does not carry O_TRUNC. The file
  // keeps its inode and mode, and a failure after this point leaves it empty or partly written.
  if (::ftruncate(fd, 0) != 0) return fail(errno_text());
  return file.write_all(bytes);
}

// Polls about once a millisecond until the time is up, trying at least once even with zero
// patience. False covers both a timeout and a failed flock. The lock belongs to the open
// descriptor, so two separately opened SharedDir objects exclude each other even within one
// process, while threads sharing one object do not.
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
