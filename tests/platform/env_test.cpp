#include "platform/env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace platform;

TEST(Env, UnsetEmptyAndNotUnicodeAreTold) {
  ::unsetenv("HALVO_TEST_VAR");
  EXPECT_EQ(read_env("HALVO_TEST_VAR").kind, EnvValue::Kind::Unset);
  ::setenv("HALVO_TEST_VAR", "", 1);
  auto empty = read_env("HALVO_TEST_VAR");
  EXPECT_EQ(empty.kind, EnvValue::Kind::Set);
  EXPECT_EQ(empty.value, "");
  EXPECT_FALSE(empty.is_set_nonempty());
  ::setenv("HALVO_TEST_VAR", "a\xff", 1);
  EXPECT_EQ(read_env("HALVO_TEST_VAR").kind, EnvValue::Kind::NotUnicode);
  ::setenv("HALVO_TEST_VAR", " x ", 1);
  EXPECT_EQ(read_env("HALVO_TEST_VAR").value, " x ");
  ::unsetenv("HALVO_TEST_VAR");
}

TEST(Env, SetOnlyWhenUnset) {
  ::unsetenv("HALVO_TEST_A");
  ::setenv("HALVO_TEST_B", "0", 1);
  EXPECT_TRUE(set_env_if_unset("HALVO_TEST_A", "1"));
  EXPECT_FALSE(set_env_if_unset("HALVO_TEST_B", "1"));
  EXPECT_STREQ(std::getenv("HALVO_TEST_A"), "1");
  EXPECT_STREQ(std::getenv("HALVO_TEST_B"), "0");
  ::setenv("HALVO_TEST_C", "", 1);
  EXPECT_FALSE(set_env_if_unset("HALVO_TEST_C", "1"));
  EXPECT_STREQ(std::getenv("HALVO_TEST_C"), "");
}

TEST(Env, TempDirAndExecutable) {
  ::setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ(temp_dir(), "/var/tmp");
  ::setenv("TMPDIR", "relative", 1);
  EXPECT_EQ(temp_dir(), "/tmp");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(temp_dir(), "/tmp");
  auto exe = current_exe();
  ASSERT_TRUE(exe);
  EXPECT_EQ(exe->filename(), "platform_tests");
}

}  // namespace
