#include "platform/private_files.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "fd_io.hpp"
#include "platform/env.hpp"

namespace platform {
namespace {

int open_retrying(const char* path, int flags, mode_t mode = 0, int dir_fd = AT_FDCWD) {
  int fd = -1;
  do {
    fd = ::openat(dir_fd, path, flags | O_CLOEXEC | O_NOFOLLOW, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

using detail::UniqueFd;
using detail::write_all;

// A close that reports a failure means the bytes may not have reached the
// file, so it counts as a failed write.
Status close_checked(int fd) {
  if (::close(fd) != 0 && errno != EINTR) return fail(os_error_text(errno));
  return {};
}

// What is wrong with the folder that lstat or fstat described, if anything.
Status check_private_stat(const struct stat& st, const std::filesystem::path& dir) {
  const auto fault = detail::not_own_dir(st);
  if (!fault) return {};
  const std::string name = "the folder " + dir.string();
  switch (*fault) {
    case detail::NotOwnDir::Link: return fail(name + " is a symbolic link");
    case detail::NotOwnDir::NotDirectory: return fail(name + " is not a folder");
    case detail::NotOwnDir::OtherOwner: return fail(name + " belongs to another user");
    case detail::NotOwnDir::OthersMayWrite: break;
  }
  return fail(name + " can be written by other users");
}

// A name part that nobody can guess ahead of us.
Result<std::string> random_name_part() {
  unsigned char bytes[8];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text(errno));
    got += static_cast<std::size_t>(n);
  }
  constexpr char DIGITS[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += DIGITS[b >> 4];
    text += DIGITS[b & 15];
  }
  return text;
}

// A folder made for a copy, and the copy in it, removed again unless kept.
struct UnlessKept {
  UnlessKept(int parent, int folder_fd, const std::string& folder_name, const std::string& file_name)
      : parent_fd(parent), fd(folder_fd), folder(folder_name), file(file_name) {}
  int parent_fd;
  int fd;
  const std::string& folder;
  const std::string& file;
  bool file_made = false;
  bool keep = false;
  UnlessKept(const UnlessKept&) = delete;
  UnlessKept& operator=(const UnlessKept&) = delete;
  ~UnlessKept() {
    if (keep) return;
    if (file_made) ::unlinkat(fd, file.c_str(), 0);
    ::unlinkat(parent_fd, folder.c_str(), AT_REMOVEDIR);
  }
};

}  // namespace

Status check_private_dir(const std::filesystem::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return fail(os_error_text(errno));
  return check_private_stat(st, dir);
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
  if (auto written = write_all(fd, bytes); !written) {
    ::close(fd);
    return written;
  }
  return close_checked(fd);
}

Result<std::uint64_t> file_size(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return fail(os_error_text(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

Result<SealedFile> SealedFile::copy_of(const std::filesystem::path& source, const std::filesystem::path& dir,
                                       std::string_view prefix, bool executable) {
  const auto os_failure = [] { return fail(os_error_text(errno)); };
  const std::string file_name = source.filename().string();
  if (file_name.empty() || file_name == "." || file_name == "..") return fail(os_error_text(EINVAL));

  // The folder is held by one descriptor and checked through it, so the new
  // folder is made in the very folder that was found private.
  const UniqueFd parent(open_retrying(dir.c_str(), O_RDONLY | O_DIRECTORY));
  if (!parent) return os_failure();
  struct stat st {};
  if (::fstat(parent.get(), &st) != 0) return os_failure();
  PLATFORM_TRY_STATUS(check_private_stat(st, dir));

  const UniqueFd in(open_retrying(source.c_str(), O_RDONLY));
  if (!in) return os_failure();
  if (::fstat(in.get(), &st) != 0) return os_failure();
  if (!S_ISREG(st.st_mode)) return fail(source.string() + " is not a regular file");

  // A new folder of an unguessable name: mkdir never takes an existing entry.
  std::string folder;
  for (int attempt = 0;; ++attempt) {
    auto part = random_name_part();
    if (!part) return fail(part.error());
    folder = std::string(prefix) + *part;
    if (::mkdirat(parent.get(), folder.c_str(), 0700) == 0) break;
    if (errno != EEXIST || attempt == 8) return os_failure();
  }
  const UniqueFd sub(open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY, 0, parent.get()));
  if (!sub) {
    const int err = errno;
    ::unlinkat(parent.get(), folder.c_str(), AT_REMOVEDIR);
    return fail(os_error_text(err));
  }
  // Whatever fails from here on takes the folder, and the copy, away again.
  UnlessKept made(parent.get(), sub.get(), folder, file_name);
  if (::fstat(sub.get(), &st) != 0) return os_failure();
  PLATFORM_TRY_STATUS(check_private_stat(st, dir / folder));

  UniqueFd out(open_retrying(file_name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600, sub.get()));
  if (!out) return os_failure();
  made.file_made = true;
  std::string block(1 << 20, '\0');
  std::uint64_t size = 0;
  for (;;) {
    const ssize_t n = ::read(in.get(), block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_failure();
    if (n == 0) break;
    PLATFORM_TRY_STATUS(write_all(out.get(), std::string_view(block.data(), static_cast<std::size_t>(n))));
    size += static_cast<std::uint64_t>(n);
  }
  if (::fchmod(out.get(), executable ? 0500 : 0400) != 0) return os_failure();
  struct stat written {};
  if (::fstat(out.get(), &written) != 0) return os_failure();

  // The copy is read through a descriptor of its own: one open for writing
  // would keep the system from starting the file as a program.
  UniqueFd read_only(open_retrying(file_name.c_str(), O_RDONLY, 0, sub.get()));
  if (!read_only) return os_failure();
  if (::fstat(read_only.get(), &st) != 0) return os_failure();
  if (st.st_dev != written.st_dev || st.st_ino != written.st_ino) return fail("the copy changed while it was made");
  PLATFORM_TRY_STATUS(close_checked(out.release()));

  made.keep = true;
  return SealedFile(dir / folder / file_name, read_only.release(), size);
}

SealedFile& SealedFile::operator=(SealedFile&& other) noexcept {
  if (this != &other) {
    close();
    path_ = std::exchange(other.path_, {});
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

SealedFile::~SealedFile() { close(); }

void SealedFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void SealedFile::discard() {
  close();
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
  std::filesystem::remove(path_.parent_path(), ignored);
  path_.clear();
}

}  // namespace platform
