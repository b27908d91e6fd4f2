#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace platform;

SpawnOptions sh(std::string script) { return {"/bin/sh", {"-c", std::move(script)}}; }

TEST(Process, MissingProgramGivesTheSystemsText) {
  auto r = run_and_wait({"halvo-no-such-program-x", {}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory");
  EXPECT_FALSE(spawn_detached({"/nonexistent/prog", {}}));
}

TEST(Process, ExitCodesAndSignals) {
  EXPECT_EQ(run_and_wait(sh("exit 0")).value(), 0);
  EXPECT_EQ(run_and_wait(sh("exit 3")).value(), 3);
  EXPECT_EQ(run_and_wait(sh("kill -TERM $$")).value(), 128 + SIGTERM);
}

TEST(Process, CollectsStandardOutputAsBytes) {
  auto r = run_and_collect(sh("printf 'a\\0b\\n'; echo err >&2; exit 4"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 4);
  EXPECT_EQ(r->stdout_bytes, std::string("a\0b\n", 4));
}

TEST(Process, ArgumentsArePassedOneByOne) {
  auto r = run_and_collect({"/bin/sh", {"-c", "printf '[%s]' \"$@\"", "sh", "", "a b", "--", "-x"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->stdout_bytes, "[][a b][--][-x]");
}

TEST(Process, NullStreams) {
  SpawnOptions o = sh("echo hidden; echo hidden >&2");
  o.stdout_stream = Stream::Null;
  o.stderr_stream = Stream::Null;
  testing::internal::CaptureStdout();
  EXPECT_EQ(run_and_wait(o).value(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// A detached child that ends must not stay behind as a zombie.
TEST(Process, DetachedChildLeavesNoZombie) {
  auto marker = std::filesystem::temp_directory_path() / ("halvo-detached-" + std::to_string(::getpid()));
  std::filesystem::remove(marker);
  ASSERT_TRUE(spawn_detached(sh("echo $$ > '" + marker.string() + "'")));
  pid_t child = 0;
  for (int i = 0; i < 200 && child == 0; ++i) {
    std::ifstream in(marker);
    if (in >> child) break;
    child = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(child, 0);
  // The reaper collects it: soon no process of that id exists any more.
  bool gone = false;
  for (int i = 0; i < 300 && !gone; ++i) {
    gone = ::kill(child, 0) != 0 && errno == ESRCH;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "child " << child << " still exists (zombie?)";
  std::filesystem::remove(marker);
}

}  // namespace
