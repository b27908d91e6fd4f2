#include "gtk/data_dirs.hpp"

#include <gtest/gtest.h>

namespace desk::gtk {
namespace {

platform::EnvValue unset() { return {}; }
platform::EnvValue set(std::string value) { return {platform::EnvValue::Kind::Set, std::move(value)}; }

TEST(DataDirs, TheHomesOfTheBaseDirectoryRulesWithTheIdentifier) {
  struct Case {
    const char* name;
    platform::EnvValue data, cache;
    const char* expected_data;
    const char* expected_cache;
  };
  const Case cases[] = {
      {"both set", set("/x/data"), set("/x/cache"), "/x/data/org.example.app", "/x/cache/org.example.app"},
      {"unset", unset(), unset(), "/home/u/.local/share/org.example.app", "/home/u/.cache/org.example.app"},
      {"empty", set(""), set(""), "/home/u/.local/share/org.example.app", "/home/u/.cache/org.example.app"},
      {"relative", set("data"), set("./cache"), "/home/u/.local/share/org.example.app",
       "/home/u/.cache/org.example.app"},
      {"not text", {platform::EnvValue::Kind::NotUnicode, ""}, set("/c"), "/home/u/.local/share/org.example.app",
       "/c/org.example.app"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto dirs = webview_data_dirs("org.example.app", c.data, c.cache, "/home/u");
    ASSERT_TRUE(dirs) << dirs.error();
    EXPECT_EQ(dirs->data, c.expected_data);
    EXPECT_EQ(dirs->cache, c.expected_cache);
  }
}

TEST(DataDirs, AnIdentifierThatIsNoFolderNameOrNoHomeFails) {
  for (const std::string& identifier : std::vector<std::string>{"", ".", "..", "a/b", "/abs", std::string("a\0b", 3)}) {
    SCOPED_TRACE(identifier);
    EXPECT_FALSE(webview_data_dirs(identifier, unset(), unset(), "/home/u"));
  }
  EXPECT_FALSE(webview_data_dirs("org.example.app", unset(), unset(), ""));
  EXPECT_TRUE(webview_data_dirs("org.example.app", set("/d"), set("/c"), ""));
}

}  // namespace
}  // namespace desk::gtk
