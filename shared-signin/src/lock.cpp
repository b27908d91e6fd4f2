#include "shared_signin/lock.hpp"

#include <cinttypes>
#include <cstdio>
#include <limits>
#include <thread>

#include "platform/env.hpp"
#include "platform/text.hpp"
#include "shared_signin/log.hpp"

namespace shared_signin {
namespace {

using Clock = std::chrono::steady_clock;

// How long a removal waits for the directory's own lock. The section it
// guards is two system calls long; the bound only matters when a holder of
// it is stopped, and then the acquirer goes on polling (take-over) or
// leaves its file to go stale (release).
constexpr std::chrono::milliseconds TAKE_OVER_PATIENCE{40};
constexpr std::chrono::milliseconds RELEASE_PATIENCE{3000};

std::uint32_t home_hash() {
  std::uint32_t hash = 0x84222325u;
  const platform::EnvValue home = platform::read_env("HOME");
  if (home.is_set()) {
    for (unsigned char byte : home.value) {
      hash ^= byte;
      hash *= 0x1B3u;
    }
  }
  return hash;
}

// Strictly more than 20 s between the last write and now; a time in the
// future is never abandoned.
bool abandoned(const platform::EntryInfo& info) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto now_sec = std::chrono::duration_cast<std::chrono::seconds>(now);
  const std::int64_t now_s = now_sec.count();
  const std::int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - now_sec).count();
  constexpr std::int64_t limit_s = LOCK_ABANDONED_AFTER.count();
  if (info.mtime_sec > now_s) return false;
  // Far enough in the past that the difference needs no nanoseconds (and
  // cannot overflow when computed exactly).
  if (info.mtime_sec < now_s - limit_s - 2) return true;
  const std::int64_t diff_ns = (now_s - info.mtime_sec) * 1'000'000'000 + (now_ns - info.mtime_nsec);
  return diff_ns > limit_s * 1'000'000'000;
}

// Two acquirers can judge the same file abandoned at the same moment. The
// first removes it and creates its own; the second must not remove that new
// file. So the removal happens under the directory's lock, and the file is
// judged again there: a file that another acquirer has just created is
// fresh and stays.
void take_over_abandoned(const platform::SharedDir& dir) {
  if (!dir.lock_exclusive(TAKE_OVER_PATIENCE)) return;
  auto info = dir.stat_entry(LOCK_FILE_NAME);
  if (info && abandoned(*info)) (void)dir.remove_entry(LOCK_FILE_NAME);
  dir.unlock();
}

}  // namespace

std::filesystem::path signin_dir() {
  // 1. An explicit directory, as it stands.
  if (auto chosen = platform::read_env_bytes("HALVO_SIGNIN_DIR"); chosen && !chosen->empty()) {
    return std::filesystem::path(*chosen);
  }
  // 2. The base.
  std::filesystem::path base;
  if (auto runtime = platform::read_env_bytes("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    base = *runtime;
  } else {
    base = platform::temp_dir();
  }
  // 3.-4. The name from HOME's hash.
  char name[32];
  std::snprintf(name, sizeof name, "halvo-signin-%08" PRIx32, home_hash());
  return base / name;
}

std::int64_t unix_ms_at(std::chrono::system_clock::time_point time) {
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
  return ms > 0 ? static_cast<std::int64_t>(ms) : 0;
}

std::int64_t now_unix_ms() { return unix_ms_at(std::chrono::system_clock::now()); }

std::int64_t parse_signed_out_at(std::string_view file_bytes) {
  // 1. UTF-8 text only.
  if (!platform::is_valid_utf8(file_bytes)) return 0;
  // 2. Without the white space around it.
  std::string_view text = platform::trim_white_space(file_bytes);
  // 3. An optional sign, then decimal digits only, within 64 bits.
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63
                                       : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t value = 0;
  for (char c : text) {
    if (!platform::is_ascii_digit(c)) return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (limit - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  if (!negative) return static_cast<std::int64_t>(value);
  return value == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                           : -static_cast<std::int64_t>(value);
}

std::int64_t read_signed_out_at(const std::filesystem::path& dir) {
  auto opened = platform::SharedDir::open(dir);
  if (!opened) return 0;
  auto content = opened->read_file(STAMP_FILE_NAME, STAMP_READ_LIMIT);
  if (!content) return 0;
  return parse_signed_out_at(*content);
}

DeviceLock::DeviceLock(std::filesystem::path path, platform::SharedDir dir, platform::OpenFile file)
    : path_(std::move(path)), held_(true), dir_(std::move(dir)), file_(std::move(file)) {}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : path_(std::move(other.path_)),
      held_(std::exchange(other.held_, false)),
      dir_(std::move(other.dir_)),
      file_(std::move(other.file_)) {}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    release_device_lock();
    path_ = std::move(other.path_);
    held_ = std::exchange(other.held_, false);
    dir_ = std::move(other.dir_);
    file_ = std::move(other.file_);
  }
  return *this;
}

DeviceLock::~DeviceLock() { release_device_lock(); }

void DeviceLock::release_device_lock() {
  if (!held_) return;
  held_ = false;
  // A holder that kept the lock past 20 s may have been taken over; the
  // file at the path is then another holder's and stays. Our file is still
  // open, so no other file can carry its identity; and every removal runs
  // under the directory's lock, so the file cannot change between the
  // comparison and the removal.
  if (dir_.lock_exclusive(RELEASE_PATIENCE)) {
    auto ours = file_.identity();
    auto present = dir_.stat_entry(LOCK_FILE_NAME);
    if (ours && present && present->id == *ours) (void)dir_.remove_entry(LOCK_FILE_NAME);
    dir_.unlock();
  }
  file_.close();
}

std::expected<DeviceLock, LockFailure> acquire_device_lock(const std::filesystem::path& dir,
                                                           std::chrono::milliseconds wait) {
  // 1. The directory and its parents.
  if (auto made = platform::create_private_dirs(dir); !made) {
    return std::unexpected(LockFailure{LockFailure::Kind::Io, made.error()});
  }
  // Only a directory of this user's alone: anyone else who could write
  // there could hold the lock for ever, or rewrite the stamp.
  auto opened = platform::SharedDir::open(dir);
  if (!opened) {
    if (opened.error().refused) signin_log("sign-in directory not used: " + opened.error().text);
    return std::unexpected(LockFailure{LockFailure::Kind::Io, opened.error().text});
  }
  // 2. The lock path; the wait counts from here.
  std::filesystem::path path = dir / LOCK_FILE_NAME;
  const auto start = Clock::now();
  for (;;) {
    // 3. Exclusive creation.
    auto created = opened->create_exclusive(LOCK_FILE_NAME);
    if (created) {
      // 4. Our process id and a line feed; a failed write changes nothing.
      (void)created->write_all(std::to_string(platform::current_process_id()) + "\n");
      return DeviceLock(std::move(path), std::move(*opened), std::move(*created));
    }
    // 5. Any failure but an existing file ends the attempt.
    if (!created.error().exists) return std::unexpected(LockFailure{LockFailure::Kind::Io, created.error().text});
    // 6. An abandoned file is taken over at once.
    if (auto info = opened->stat_entry(LOCK_FILE_NAME); info && abandoned(*info)) {
      take_over_abandoned(*opened);
      auto after = opened->stat_entry(LOCK_FILE_NAME);
      if (!after || !abandoned(*after)) continue;
      // Still abandoned: the directory's lock was busy; poll as for a live lock.
    }
    // 7. A live lock: wait, or give up.
    if (Clock::now() - start >= wait) return std::unexpected(LockFailure{LockFailure::Kind::Busy, {}});
    std::this_thread::sleep_for(LOCK_POLL_INTERVAL);
  }
}

}  // namespace shared_signin
