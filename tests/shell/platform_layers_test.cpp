// The platform layers the shell adds: threads whose creation is checked, and
// the interface language in Windows numbering.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/thread.hpp"
#include "platform/ui_language.hpp"

namespace {

TEST(Threads, RunsWithTheAskedStackAndWaits) {
  std::size_t stack = 0;
  bool other_thread = false;
  const auto caller = pthread_self();
  auto status = platform::run_on_thread_and_wait(
      [&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        other_thread = !pthread_equal(pthread_self(), caller);
      },
      8 * 1024 * 1024);
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, 8u * 1024 * 1024);
}

TEST(Threads, RefusedThreadGivesTheSystemsText) {
  // A stack size below the system's minimum is refused.
  auto status = platform::run_on_thread_and_wait([] { ADD_FAILURE() << "ran"; }, 1);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "Invalid argument");
}

TEST(Threads, DetachedThreadRunsOnItsOwn) {
  std::atomic<bool> ran = false;
  ASSERT_TRUE(platform::start_detached_thread([&] { ran = true; }));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!ran && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(ran);
}

TEST(UiLanguage, LocaleNames) {
  struct Case {
    const char* locale;
    std::uint16_t id;
  };
  const Case cases[] = {
      {"fa_IR.UTF-8", 0x0429}, {"fa", 0x0429},         {"en_US.UTF-8", 0x0409}, {"en_GB", 0x0409},
      {"ar_EG.UTF-8", 0x0401}, {"de_DE@euro", 0x0407}, {"ru", 0x0419},          {"pt-BR", 0x0416},
      {"C", 0x0409},           {"POSIX", 0x0409},      {"C.UTF-8", 0x0409},     {"", 0x0409},
      {"fas_IR", 0x0409},      {"zz", 0x0409},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    EXPECT_EQ(platform::windows_language_id(c.locale), c.id);
  }
}

}  // namespace
