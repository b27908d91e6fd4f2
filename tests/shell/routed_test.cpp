// Page calls along the framework's whole route, with the program's own
// access table: what the capability grants but the shell does not handle.
#include <gtest/gtest.h>

#include <string>

#include "commands.hpp"
#include "config/app_context.hpp"
#include "framework/testing/fake.hpp"
#include "url/url.hpp"

namespace {

using desk::Json;

TEST(RoutedCalls, UnhandledNamesAreNotFoundNotRefused) {
  desk::testing::FakeApp fake(halvo::build_app_context(halvo::embedded_assets()), dispatch_command);
  const auto panel = url::parse(PANEL_URL);
  ASSERT_TRUE(panel);
  auto window = fake.add_window("main", *panel);
  const desk::acl::PageOrigin origin{desk::acl::PageOrigin::Kind::Remote, *panel};

  for (const char* name : {"veska_devtools", "veska_private_window", "veska_set_options"}) {
    SCOPED_TRACE(name);
    desk::testing::RecordingResolver recorder;
    fake.invoke(window, name, Json::object(), origin, recorder);
    auto answer = recorder.wait(std::chrono::seconds(5));
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value, desk::not_found_text(name));
  }

  // A handled command on the same route is answered by the shell.
  desk::testing::RecordingResolver ready;
  fake.invoke(window, "halvo_app_ready", Json::object(), origin, ready);
  auto answer = ready.wait(std::chrono::seconds(5));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok) << answer->value;
}

}  // namespace
