// A directory that several processes of one user share (lock files, stamps).
// Everything goes through one open descriptor of the directory, so that a
// sequence of steps acts on the same directory even if its path is swapped
// meanwhile, and nothing follows a symbolic link planted in it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "platform/result.hpp"

namespace platform {

// Creates the directory and its missing parents. A directory made here gets
// mode 0700; one that exists is left as it is.
[[nodiscard]] Status create_private_dirs(const std::filesystem::path& dir);

// This process's id.
[[nodiscard]] long current_process_id();

// What tells two files apart while both exist.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The last-write time of an entry, as seconds and nanoseconds since 1970.
struct EntryInfo {
  FileIdentity id;
  std::int64_t mtime_sec = 0;
  long mtime_nsec = 0;
};

// A file we created; closed when dropped. While it is open its identity
// cannot be given to another file.
class OpenFile {
 public:
  OpenFile() = default;
  explicit OpenFile(int fd) : fd_(fd) {}
  OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() { close(); }

  [[nodiscard]] Status write_all(std::string_view bytes) const;
  [[nodiscard]] Result<FileIdentity> identity() const;
  void close();

 private:
  int fd_ = -1;
};

struct CreateFailure {
  bool exists = false;  // an entry of that name is there (a link too)
  std::string text;     // the system's text
};

// Why a directory was not opened.
struct OpenDirFailure {
  // It is there, but not this user's alone: a link, not a directory, owned
  // by another user, or writable by group or others.
  bool refused = false;
  std::string text;  // names the directory and says why
};

class SharedDir {
 public:
  // Opens an existing directory that this user alone controls: a directory
  // itself (a link in its place is refused, not followed), owned by the
  // effective user, writable by neither group nor others. Whoever else can
  // write into it could plant, hold or rewrite the files we share in it.
  [[nodiscard]] static std::expected<SharedDir, OpenDirFailure> open(const std::filesystem::path& dir);

  SharedDir() = default;
  SharedDir(SharedDir&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  SharedDir& operator=(SharedDir&& other) noexcept;
  SharedDir(const SharedDir&) = delete;
  SharedDir& operator=(const SharedDir&) = delete;
  ~SharedDir();

  // Creates the entry for writing, mode 0600, failing when an entry of that
  // name exists: the one atomic step that lock files rely on.
  [[nodiscard]] std::expected<OpenFile, CreateFailure> create_exclusive(std::string_view name) const;

  // The entry itself, a symbolic link not followed.
  [[nodiscard]] Result<EntryInfo> stat_entry(std::string_view name) const;
  [[nodiscard]] Status remove_entry(std::string_view name) const;

  // The whole content of a regular file; a failure when it holds more than
  // `max_bytes`, so that a huge file costs no more than a small one.
  [[nodiscard]] Result<std::string> read_file(std::string_view name, std::size_t max_bytes) const;

  // Creates the regular file or truncates it, then writes the bytes: the
  // file is rewritten in place, never replaced.
  [[nodiscard]] Status write_file_in_place(std::string_view name, std::string_view bytes) const;

  // An exclusive advisory lock on the directory itself, between processes
  // and between separate opens in one process. Tries for up to `patience`;
  // false when it stayed taken.
  [[nodiscard]] bool lock_exclusive(std::chrono::milliseconds patience) const;
  void unlock() const;

 private:
  explicit SharedDir(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace platform
