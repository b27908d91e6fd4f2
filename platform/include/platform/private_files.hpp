// Files in a folder of the user's own inside a shared place such as /tmp:
// the folder is created private and refused when someone else could change
// what lies in it; files in it are created and opened without following
// symbolic links.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>

#include "platform/result.hpp"

namespace platform {

// Creates the folder with mode 0700, together with any missing parent (those
// with the usual mode). An existing folder is accepted only when it is a real
// folder (not a link), owned by the effective user and writable by nobody
// else; otherwise the error names the folder and what is wrong with it.
[[nodiscard]] Status ensure_private_dir(const std::filesystem::path& dir);

// The same test on an existing folder, without creating anything.
[[nodiscard]] Status check_private_dir(const std::filesystem::path& dir);

// Creates the file for writing, or truncates an existing one to zero bytes,
// and closes it again. A symbolic link in the file's place is not followed:
// the creation fails.
[[nodiscard]] Status create_empty_file(const std::filesystem::path& file);

// Opens the existing file for appending (never creating it, never following
// a link in its place), writes every byte, and closes it. An interrupted
// write is repeated; a write that takes no byte is a failure. On a failure
// part of the bytes may already stand in the file.
[[nodiscard]] Status append_to_file(const std::filesystem::path& file, std::string_view bytes);

// The size of the file, links followed.
[[nodiscard]] Result<std::uint64_t> file_size(const std::filesystem::path& file);

// A read-only copy of a file that nothing of ours writes to any more. It
// holds a descriptor of the copy open for reading only, so that what is read
// through it is the copy whatever happens to the path.
class SealedFile {
 public:
  // Copies the regular file `source` (opened without following a link in
  // its place) into a new folder inside `dir`, a folder of ours that must
  // pass check_private_dir; the new folder's name is `prefix` and a random
  // part, its mode 0700, and the copy keeps the source's file name. The copy
  // is created exclusively, without following a link, and written from the
  // source's descriptor; then it is made read-only (r-x for the owner with
  // `executable`, r-- otherwise) and never opened for writing again. On a
  // failure nothing made here is left behind.
  [[nodiscard]] static Result<SealedFile> copy_of(const std::filesystem::path& source, const std::filesystem::path& dir,
                                                  std::string_view prefix, bool executable);

  SealedFile() = default;
  SealedFile(SealedFile&& other) noexcept
      : path_(std::exchange(other.path_, {})), fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}
  SealedFile& operator=(SealedFile&& other) noexcept;
  SealedFile(const SealedFile&) = delete;
  SealedFile& operator=(const SealedFile&) = delete;
  ~SealedFile();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] int descriptor() const { return fd_; }
  [[nodiscard]] std::uint64_t size() const { return size_; }

  // Removes the copy and the folder made for it: for a copy that is not used.
  void discard();

 private:
  SealedFile(std::filesystem::path path, int fd, std::uint64_t size) : path_(std::move(path)), fd_(fd), size_(size) {}
  void close();
  std::filesystem::path path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace platform
