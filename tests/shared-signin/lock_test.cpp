// The sign-in directory, the clock, the sign-out stamp and the device lock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/process.hpp"
#include "platform/shared_dir.hpp"
#include "shared_signin/context.hpp"
#include "shared_signin/lock.hpp"
#include "shared_signin/signout.hpp"
#include "signin_testsupport/memory_vault.hpp"
#include "signin_testsupport/stderr_capture.hpp"
#include "signin_testsupport/temp_dir.hpp"

namespace {

using namespace shared_signin;
using namespace std::chrono_literals;
using signin_testsupport::TempDir;
namespace fs = std::filesystem;

// Sets or unsets a variable for one test and restores it afterwards.
class EnvGuard {
 public:
  EnvGuard(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvGuard() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

void age(const fs::path& path, std::chrono::seconds by) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - by);
}

TEST(SigninDir, ChosenFromTheEnvironment) {
  EnvGuard tmp("TMPDIR", "/var/tmp");
  {
    EnvGuard dir("HALVO_SIGNIN_DIR", "/x/y ");
    EnvGuard runtime("XDG_RUNTIME_DIR", "/run/user/1");
    EXPECT_EQ(signin_dir(), fs::path("/x/y "));  // as it stands, nothing appended
  }
  EnvGuard dir("HALVO_SIGNIN_DIR", "");  // empty: ignored
  {
    EnvGuard home("HOME", nullptr);
    EnvGuard runtime("XDG_RUNTIME_DIR", "/run/user/1");
    EXPECT_EQ(signin_dir(), fs::path("/run/user/1/halvo-signin-84222325"));
  }
  {
    EnvGuard home("HOME", "abc");
    EnvGuard runtime("XDG_RUNTIME_DIR", "");
    EXPECT_EQ(signin_dir(), fs::path("/var/tmp/halvo-signin-0541574b"));
  }
  {
    EnvGuard home("HOME", "ab\xFF");  // not Unicode: hashed as no bytes
    EnvGuard runtime("XDG_RUNTIME_DIR", nullptr);
    EXPECT_EQ(signin_dir(), fs::path("/var/tmp/halvo-signin-84222325"));
  }
  {
    // Eight digits, zero-padded: the hash of "/home/u4" begins with a zero.
    EnvGuard home("HOME", "");
    EnvGuard runtime("XDG_RUNTIME_DIR", "/r");
    EXPECT_EQ(signin_dir(), fs::path("/r/halvo-signin-84222325"));
  }
}

TEST(SigninDir, HashIsLowerHexOfEightDigits) {
  EnvGuard dir("HALVO_SIGNIN_DIR", nullptr);
  EnvGuard runtime("XDG_RUNTIME_DIR", "/r");
  // Search a HOME whose hash has a leading zero nibble, to see the padding.
  for (int i = 0; i < 2000; ++i) {
    const std::string home = std::to_string(i) + "/home";
    EnvGuard h("HOME", home.c_str());
    std::uint32_t hash = 0x84222325u;
    for (unsigned char b : home) hash = (hash ^ b) * 0x1B3u;
    if (hash >= 0x10000000u) continue;
    char expected[16];
    std::snprintf(expected, sizeof expected, "%08x", hash);
    EXPECT_EQ(signin_dir(), fs::path("/r") / ("halvo-signin-" + std::string(expected)));
    return;
  }
  FAIL() << "no HOME with a small hash found";
}

TEST(Clock, MillisecondsSince1970) {
  using std::chrono::system_clock;
  EXPECT_EQ(unix_ms_at(system_clock::time_point{} - 5s), 0);
  EXPECT_EQ(unix_ms_at(system_clock::time_point{}), 0);
  EXPECT_EQ(unix_ms_at(system_clock::time_point{} + 1999us), 1);
  const auto now = now_unix_ms();
  EXPECT_GT(now, 1'600'000'000'000);
}

TEST(Stamp, NumberRule) {
  const struct {
    std::string text;
    std::int64_t expected;
  } cases[] = {
      {"+5", 5},
      {" 7 ", 7},
      {"-12\n", -12},
      {"", 0},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", 0},
      {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775809", 0},
      {"12a", 0},
      {"+", 0},
      {"-", 0},
      {"+-1", 0},
      {"--1", 0},
      {"1 2", 0},
      {"1.5", 0},
      {"1e3", 0},
      {"0x10", 0},
      {"1_000", 0},
      {"1,000", 0},
      {"\xE2\x80\x83" "42\xC2\xA0", 42},  // Unicode white space around it
      {"42\xFF", 0},                      // not UTF-8
      {"00042", 42},
      {"\xEF\xBC\x95", 0},  // a full-width digit is not an ASCII digit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_signed_out_at(c.text), c.expected);
  }
}

TEST(Stamp, ReadFromTheDirectory) {
  TempDir dir;
  EXPECT_EQ(read_signed_out_at(dir.path() / "missing"), 0);
  EXPECT_EQ(read_signed_out_at(dir.path()), 0);
  write_text(dir.path() / "signed-out-at", "1234\n");
  EXPECT_EQ(read_signed_out_at(dir.path()), 1234);
  // A directory in its place reads as 0 as well.
  fs::remove(dir.path() / "signed-out-at");
  fs::create_directory(dir.path() / "signed-out-at");
  EXPECT_EQ(read_signed_out_at(dir.path()), 0);
}

TEST(Stamp, ReadUpToAFixedSize) {
  TempDir dir;
  const fs::path file = dir.path() / "signed-out-at";
  // White space may pad a stamp up to the limit; one byte more and it is junk.
  write_text(file, std::string(STAMP_READ_LIMIT - 3, ' ') + "42\n");
  EXPECT_EQ(read_signed_out_at(dir.path()), 42);
  write_text(file, std::string(STAMP_READ_LIMIT - 2, ' ') + "42\n");
  EXPECT_EQ(read_signed_out_at(dir.path()), 0);
  // A hostile stamp that the watcher would read every 1.5 s: 256 MiB, a
  // number in front and a hole behind it.
  write_text(file, "42\n");
  fs::resize_file(file, std::uintmax_t{256} << 20);
  EXPECT_EQ(read_signed_out_at(dir.path()), 0);
}

// Whoever else can write into the sign-in directory could hold the lock for
// ever, plant a stamp or rewrite ours: such a directory is not used at all.
TEST(SigninDirTrust, OnlyADirectoryOfThisUserAloneIsUsed) {
  const bool root = ::geteuid() == 0;
  const struct {
    const char* name;
    const char* why;
    std::function<void(const fs::path& dir, const fs::path& good)> make;
  } cases[] = {
      {"writable by everyone", "writable by other users",
       [](const fs::path& dir, const fs::path&) {
         fs::create_directory(dir);
         fs::permissions(dir, fs::perms::all);
       }},
      {"writable by the group", "writable by other users",
       [](const fs::path& dir, const fs::path&) {
         fs::create_directory(dir);
         fs::permissions(dir, fs::perms::owner_all | fs::perms::group_all);
       }},
      {"a link to a directory of ours", "a symbolic link, not a directory",
       [](const fs::path& dir, const fs::path& good) { fs::create_directory_symlink(good, dir); }},
      // Made first by another user, with a fresh lock file in it.
      {"owned by another user", "owned by another user",
       [](const fs::path& dir, const fs::path&) {
         fs::create_directory(dir);
         fs::permissions(dir, fs::perms::owner_all);
         write_text(dir / "device.lock", "1\n");
         ASSERT_EQ(::chown((dir / "device.lock").c_str(), 65534, 65534), 0);
         ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string_view(c.name) == "owned by another user" && !root) continue;  // chown needs root
    TempDir root_dir;
    const fs::path good = root_dir.path() / "good";
    fs::create_directory(good);
    fs::permissions(good, fs::perms::owner_all);
    const fs::path dir = root_dir.path() / "signin";
    c.make(dir, good);
    if (::testing::Test::HasFatalFailure()) return;
    const fs::path seen = fs::is_symlink(dir) ? good : dir;
    write_text(seen / "signed-out-at", "5\n");

    // No lock: at once, with a line that says why.
    signin_testsupport::StderrCapture capture;
    const auto start = std::chrono::steady_clock::now();
    auto lock = acquire_device_lock(dir, LOCK_WAIT);
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string log = capture.finish();
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().kind, LockFailure::Kind::Io);
    EXPECT_LT(took, 1s);
    EXPECT_EQ(log, "[halvo-signin] sign-in directory not used: " + dir.string() + ": " + c.why + "\n");
    EXPECT_FALSE(fs::exists(good / "device.lock"));

    // Its stamp is none of ours.
    EXPECT_EQ(read_signed_out_at(dir), 0);

    // A sign-out is busy, leaves the record and writes no stamp there.
    auto vault = std::make_shared<signin_testsupport::MemoryVault>();
    const std::string record = shared_record_to_json(*new_shared_record("u1", "0123456789abcdef"));
    vault->put(shared_vault(), record);
    SigninContext context = make_signin_context({{}, vault});
    context.dir = dir;
    auto signed_out = sign_out_everywhere(context);
    ASSERT_FALSE(signed_out);
    EXPECT_EQ(signed_out.error(), SigninError::busy());
    EXPECT_EQ(vault->secret(shared_vault()), record);
    EXPECT_EQ(read_text(seen / "signed-out-at"), "5\n");
  }
}

TEST(SigninDirTrust, AnExistingDirectoryOfOursIsUsedAsItIs) {
  TempDir root;
  const fs::path dir = root.path() / "signin";
  fs::create_directory(dir);
  // Readable by others is fine: only writing matters.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  write_text(dir / "signed-out-at", "5\n");
  EXPECT_EQ(read_signed_out_at(dir), 5);
  auto lock = acquire_device_lock(dir, LOCK_WAIT);
  ASSERT_TRUE(lock) << lock.error().text;
  EXPECT_EQ(fs::status(dir).permissions(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                               fs::perms::others_read | fs::perms::others_exec);
}

TEST(DeviceLock, HoldsThePidAndIsGoneAfterTheGuard) {
  TempDir root;
  const fs::path dir = root.path() / "a" / "b";
  {
    auto lock = acquire_device_lock(dir, LOCK_WAIT);
    ASSERT_TRUE(lock) << lock.error().text;
    EXPECT_TRUE(lock->held());
    EXPECT_EQ(lock->path(), dir / "device.lock");
    EXPECT_EQ(read_text(dir / "device.lock"), std::to_string(::getpid()) + "\n");
    struct stat st{};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((root.path() / "a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
}

TEST(DeviceLock, AbandonedAfterMoreThanTwentySeconds) {
  TempDir dir;
  const fs::path file = dir.path() / "device.lock";

  // 21 s old: taken over at once.
  write_text(file, "999999\n");
  age(file, 21s);
  auto start = std::chrono::steady_clock::now();
  {
    auto lock = acquire_device_lock(dir.path(), LOCK_WAIT);
    ASSERT_TRUE(lock);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(read_text(file), std::to_string(::getpid()) + "\n");
  }

  // 19 s old: live, so the acquirer polls; a second later the file is past
  // the limit and is taken over.
  write_text(file, "999999\n");
  age(file, 19s);
  start = std::chrono::steady_clock::now();
  {
    auto lock = acquire_device_lock(dir.path(), LOCK_WAIT);
    ASSERT_TRUE(lock);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
  }

  // 15 s old: still live when the 3 s wait has passed; the file stays.
  write_text(file, "999999\n");
  age(file, 15s);
  start = std::chrono::steady_clock::now();
  auto busy = acquire_device_lock(dir.path(), LOCK_WAIT);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind, LockFailure::Kind::Busy);
  EXPECT_GE(std::chrono::steady_clock::now() - start, LOCK_WAIT);
  EXPECT_EQ(read_text(file), "999999\n");

  // In the future: never abandoned.
  fs::last_write_time(file, fs::file_time_type::clock::now() + 3600s);
  auto future = acquire_device_lock(dir.path(), 200ms);
  ASSERT_FALSE(future);
  EXPECT_EQ(future.error().kind, LockFailure::Kind::Busy);
  EXPECT_TRUE(fs::exists(file));
}

TEST(DeviceLock, LiveLockReleasedDuringTheWaitIsTaken) {
  TempDir dir;
  auto first = acquire_device_lock(dir.path(), LOCK_WAIT);
  ASSERT_TRUE(first);
  std::thread releaser([&] {
    std::this_thread::sleep_for(300ms);
    first = std::unexpected(LockFailure{});  // drops the guard
  });
  auto second = acquire_device_lock(dir.path(), LOCK_WAIT);
  releaser.join();
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->held());
}

TEST(DeviceLock, ReleaseAfterATakeOverLeavesTheNewHoldersFile) {
  TempDir dir;
  const fs::path file = dir.path() / "device.lock";
  auto slow = acquire_device_lock(dir.path(), LOCK_WAIT);
  ASSERT_TRUE(slow);
  // The first holder kept the lock past the limit; another takes it over.
  age(file, 25s);
  auto taker = acquire_device_lock(dir.path(), LOCK_WAIT);
  ASSERT_TRUE(taker);
  struct stat taker_file{};
  ASSERT_EQ(::stat(file.c_str(), &taker_file), 0);

  slow = std::unexpected(LockFailure{});  // the first holder releases late
  struct stat after{};
  ASSERT_EQ(::stat(file.c_str(), &after), 0) << "the new holder's lock file was removed";
  EXPECT_EQ(after.st_ino, taker_file.st_ino);

  // And the new holder still excludes others.
  auto third = acquire_device_lock(dir.path(), 100ms);
  EXPECT_FALSE(third);
  taker = std::unexpected(LockFailure{});
  EXPECT_FALSE(fs::exists(file));
}

TEST(DeviceLock, TwoThreadsNeverHoldAtOnce) {
  TempDir dir;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> acquired{0};
  auto worker = [&] {
    for (int i = 0; i < 20; ++i) {
      auto lock = acquire_device_lock(dir.path(), LOCK_WAIT);
      if (!lock) continue;
      ++acquired;
      if (inside.fetch_add(1) != 0) ++overlaps;
      std::this_thread::sleep_for(1ms);
      inside.fetch_sub(1);
    }
  };
  std::thread a(worker), b(worker);
  a.join();
  b.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(acquired.load(), 40);
}

TEST(DeviceLock, IoFailures) {
  TempDir dir;
  // A file where a parent directory should be.
  write_text(dir.path() / "file", "x");
  auto blocked = acquire_device_lock(dir.path() / "file" / "sub", LOCK_WAIT);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, LockFailure::Kind::Io);
  EXPECT_FALSE(blocked.error().text.empty());

  if (::geteuid() != 0) {  // root writes anywhere
    fs::create_directory(dir.path() / "ro");
    fs::permissions(dir.path() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    const auto start = std::chrono::steady_clock::now();
    auto denied = acquire_device_lock(dir.path() / "ro", LOCK_WAIT);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().kind, LockFailure::Kind::Io);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);  // at once, no polling
  }
}

TEST(DeviceLock, LinkInPlaceOfTheLockFileIsNeverFollowed) {
  TempDir dir;
  const fs::path target = dir.path() / "target";
  write_text(target, "keep");
  fs::create_symlink(target, dir.path() / "device.lock");
  auto lock = acquire_device_lock(dir.path(), 200ms);
  ASSERT_FALSE(lock);  // an existing entry, and fresh
  EXPECT_EQ(read_text(target), "keep");
}

TEST(DeviceLock, ManyProcessesNeverHoldAtOnceAcrossTakeOvers) {
  TempDir dir;
  const fs::path marker = dir.path() / "inside";
  const std::string contender = LOCK_CONTENDER;
  const int processes = 16;
  std::vector<std::thread> runners;
  std::vector<std::string> outputs(processes);
  std::vector<int> codes(processes, -1);
  for (int i = 0; i < processes; ++i) {
    runners.emplace_back([&, i] {
      auto r = platform::run_and_collect(
          {contender, {(dir.path() / "lock").string(), marker.string(), "60", i % 2 == 0 ? "1" : "3"}});
      if (r) {
        codes[i] = r->exit_code;
        outputs[i] = r->stdout_bytes;
      }
    });
  }
  for (auto& t : runners) t.join();
  for (int i = 0; i < processes; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(codes[i], 0) << outputs[i];
    EXPECT_EQ(outputs[i], "acquired 60 violations 0\n");
  }
}

}  // namespace
