// Whether a Linux installer file comes from our publisher: its embedded
// OpenPGP signature is checked with gpgv against the publisher's keyring.
// Nothing of the file reaches a command line: gpgv gets the signature and the
// signed bytes as files of a private folder of its own.
#pragma once

#include <filesystem>

#include "platform/result.hpp"

namespace platform {

// A Debian package signed with `debsigs --sign=origin`: the archive member
// "_gpgorigin" is a detached signature over the members debian-binary,
// control.tar* and data.tar*, concatenated as they stand in the archive.
// The package must hold exactly these three members first, in this order,
// followed only by signature members (names beginning with "_").
[[nodiscard]] Status verify_deb_signature(const std::filesystem::path& file,
                                          const std::filesystem::path& keyring);

// An AppImage (an ELF file) signed the AppImage way: its section
// ".sha256_sig" holds a detached signature (trailing NUL bytes are padding)
// over the lowercase hexadecimal SHA-256 of the whole file in which the
// sections ".sha256_sig" and ".sig_key" are read as zero bytes.
[[nodiscard]] Status verify_appimage_signature(const std::filesystem::path& file,
                                               const std::filesystem::path& keyring);

// The same checks on a file open for reading: every byte that is checked is
// read through that descriptor, which stays the caller's.
[[nodiscard]] Status verify_deb_signature(int fd, const std::filesystem::path& keyring);
[[nodiscard]] Status verify_appimage_signature(int fd, const std::filesystem::path& keyring);

// The lowercase hexadecimal SHA-256 just described, for an ELF file.
[[nodiscard]] Result<std::string> appimage_digest(const std::filesystem::path& file);

}  // namespace platform
