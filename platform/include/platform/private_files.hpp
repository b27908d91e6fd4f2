// Files in a folder of the user's own inside a shared place such as /tmp:
// the folder is created private and refused when someone else could change
// what lies in it; files in it are created and opened without following
// symbolic links.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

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

// Adds execute permission for the owner (u+x) to the regular file, which is
// opened without following a link in its place.
[[nodiscard]] Status make_owner_executable(const std::filesystem::path& file);

}  // namespace platform
