// The installer updater: the page streams an installer into a file of the
// user's own temporary folder in base64 pieces; the shell checks the file's
// name, kind and size, makes a sealed copy of it that no page command can
// reach, checks the copy's publisher signature, starts the copy and ends
// 0.9 s later.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "framework/result.hpp"

// The download in progress.
struct InstallerDownload {
  std::filesystem::path path;  // the temporary folder / "halvo-update" / the cleaned name
  std::uint64_t total = 0;     // the size the page announced; 0 for none
  std::uint64_t received = 0;  // decoded bytes appended since the download began
};

// The updater's application state, registered once at set-up. A command that
// is torn out of its critical section (an exception while the lock is held)
// leaves the slot poisoned, and every command then answers "state poisoned".
struct UpdateSlot {
  std::mutex mutex;
  std::optional<InstallerDownload> download;
  bool poisoned = false;
};

// The payload of "halvo://update-progress".
struct UpdateProgress {
  std::uint64_t received = 0;
  std::uint64_t total = 0;   // 0 when unknown
  std::int32_t percent = 0;  // -1 when total is 0, else 0 to 100
};

inline constexpr std::string_view UPDATE_PROGRESS_EVENT = "halvo://update-progress";

// The installer kinds we take, in the order they are tested.
inline constexpr std::array<std::string_view, 4> INSTALLER_SUFFIXES = {".exe", ".msi", ".appimage", ".deb"};

// The page's commands.
[[nodiscard]] desk::Result<desk::Json> halvo_update_begin(UpdateSlot& slot, const std::string& filename,
                                                          std::optional<std::uint64_t> total);
[[nodiscard]] desk::Result<desk::Json> halvo_update_chunk(const desk::App& app, UpdateSlot& slot,
                                                          std::string_view data);
[[nodiscard]] desk::Result<desk::Json> halvo_update_install(const desk::App& app, UpdateSlot& slot);

// halvo_update_install with the publisher keyring that vouches for installers
// given; the command passes the one fixed in the build settings, where an
// empty path refuses every installer.
[[nodiscard]] desk::Result<desk::Json> install_download(const desk::App& app, UpdateSlot& slot,
                                                        const std::filesystem::path& keyring);

// The last part of the name after any slash or backslash, with only ASCII
// letters, digits, '.', '_' and '-' kept and the dots at both ends removed;
// "bad installer name" when that leaves nothing or more than 128 bytes.
[[nodiscard]] desk::Result<std::string> clean_installer_name(std::string_view filename);

// Standard base64 (no URL alphabet): tab, LF, CR and space are skipped, the
// first '=' ends the input, any other byte is "bad base64"; bits of an
// incomplete last byte are dropped.
[[nodiscard]] desk::Result<std::string> decode_chunk_base64(std::string_view text);

// -1 without a total; else received / total in percent, rounded half away
// from zero and at most 100.
[[nodiscard]] std::int32_t progress_percent(std::uint64_t received, std::uint64_t total);

desk::Status emit_update_progress(const desk::App& app, const UpdateProgress& progress);

// Starts the installer by its kind: ".exe"/".msi" through cmd /C start,
// ".appimage" itself, anything else through xdg-open; output to the null
// device, nothing waited for.
desk::Status launch_installer(const std::filesystem::path& path);

// The body of the exit thread: 900 ms, then the application's exit with code
// 0; when the event loop is gone already, the process ends at once with 0.
void exit_after_installer(desk::App app);
