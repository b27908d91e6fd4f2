// The sign-in directory shared by the platform's desktop programs: its
// place, the device lock and the sign-out stamp, and the clock they use.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/shared_dir.hpp"

namespace shared_signin {

inline constexpr std::string_view LOCK_FILE_NAME = "device.lock";
inline constexpr std::string_view STAMP_FILE_NAME = "signed-out-at";
// A lock file older than this is abandoned (strictly older).
inline constexpr std::chrono::seconds LOCK_ABANDONED_AFTER{20};
inline constexpr std::chrono::milliseconds LOCK_POLL_INTERVAL{40};
// The wait every caller passes.
inline constexpr std::chrono::milliseconds LOCK_WAIT{3000};

// The most of the stamp file that is read: the longest stamp with some white
// space around it. A longer file is no stamp, however large it is.
inline constexpr std::size_t STAMP_READ_LIMIT = 256;

// HALVO_SIGNIN_DIR when set and not empty, else XDG_RUNTIME_DIR (or the
// temporary directory) joined with "halvo-signin-" and a hash of HOME.
[[nodiscard]] std::filesystem::path signin_dir();

// Milliseconds since 1970, rounded down; 0 at or before 1970.
[[nodiscard]] std::int64_t now_unix_ms();
[[nodiscard]] std::int64_t unix_ms_at(std::chrono::system_clock::time_point time);

// The sign-out stamp of the directory, 0 when missing or unreadable, longer
// than STAMP_READ_LIMIT, or in a directory that is not this user's alone.
[[nodiscard]] std::int64_t read_signed_out_at(const std::filesystem::path& dir);
// The stamp file's bytes as a stamp: white space around an optional sign and
// decimal digits within the signed 64-bit range; anything else is 0.
[[nodiscard]] std::int64_t parse_signed_out_at(std::string_view file_bytes);

struct LockFailure {
  enum class Kind { Busy, Io };
  Kind kind = Kind::Busy;
  std::string text;  // the system's text for Io
};

// The guard of an acquired device lock; dropping it releases the lock.
class DeviceLock {
 public:
  DeviceLock(DeviceLock&& other) noexcept;
  DeviceLock& operator=(DeviceLock&& other) noexcept;
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;
  ~DeviceLock();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] bool held() const { return held_; }

 private:
  friend std::expected<DeviceLock, LockFailure> acquire_device_lock(const std::filesystem::path&,
                                                                    std::chrono::milliseconds);
  DeviceLock(std::filesystem::path path, platform::SharedDir dir, platform::OpenFile file);
  // Removes the lock file, but only while it is still the one this guard
  // created: after a take-over it belongs to someone else.
  void release_device_lock();

  std::filesystem::path path_;
  bool held_ = false;
  platform::SharedDir dir_;
  platform::OpenFile file_;  // kept open: pins the file's identity
};

// Takes "device.lock" in the directory (made with its parents, mode 0700),
// polling every 40 ms for up to `wait`; an abandoned lock file is taken over.
// A directory that is a link, another user's, or writable by others is not
// used: Io at once, and a log line that says why.
[[nodiscard]] std::expected<DeviceLock, LockFailure> acquire_device_lock(const std::filesystem::path& dir,
                                                                         std::chrono::milliseconds wait);

}  // namespace shared_signin
