// The application context: its configuration, package information, the
// embedded page and what the framework answers from it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "config/app_context.hpp"
#include "framework/core.hpp"
#include "framework/testing/fake.hpp"
#include "halvo/build_settings.hpp"

namespace {

const halvo::AppContext& context() {
  static const halvo::AppContext c = halvo::build_app_context(halvo::embedded_assets());
  return c;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::filesystem::path CONFIG_DIR = HALVO_CONFIG_SOURCE_DIR;

TEST(AppContext, TwoBuildsAreIdentical) {
  const halvo::AppContext first = halvo::build_app_context(halvo::embedded_assets());
  const halvo::AppContext second = halvo::build_app_context(halvo::embedded_assets());
  EXPECT_TRUE(first == second);
  EXPECT_EQ(first.default_window_icon.rgba, second.default_window_icon.rgba);
  EXPECT_EQ(first.assets.files, second.assets.files);
}

TEST(AppContext, Configuration) {
  const desk::Config& c = context().config;
  EXPECT_EQ(c.product_name, "Halvo-tarnwick");
  EXPECT_FALSE(c.main_program_name.has_value());
  EXPECT_EQ(c.version, "1.0.0");
  EXPECT_EQ(c.identifier, "qy.halvo.desktop.tarnwick");
  EXPECT_TRUE(c.windows.empty());
  EXPECT_FALSE(c.content_security_policy.has_value());
  EXPECT_FALSE(c.dev_content_security_policy.has_value());
  EXPECT_TRUE(c.global_script_interface);
  EXPECT_TRUE(c.plugins.empty());
  EXPECT_FALSE(c.asset_protocol);
  EXPECT_EQ(c.frontend_dist, "../dist-stub");
  EXPECT_FALSE(c.dev_server_url.has_value());

  const std::vector<std::string> icons = {"32x32.png", "128x128.png", "128x128@2x.png", "icon.png", "icon.ico"};
  ASSERT_EQ(c.bundle.icons.size(), icons.size());
  for (std::size_t i = 0; i < icons.size(); ++i) {
    const std::filesystem::path path = c.bundle.icons[i];
    SCOPED_TRACE(c.bundle.icons[i]);
    EXPECT_TRUE(path.is_absolute());
    EXPECT_EQ(path.filename(), icons[i]);
    EXPECT_EQ(path.parent_path().filename(), "desktop-icons");
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
  }
  // Everything else of the bundle stays as the framework has it.
  desk::BundleConfig defaults;
  defaults.icons = c.bundle.icons;
  EXPECT_TRUE(c.bundle == defaults);
  EXPECT_FALSE(c.bundle.publisher.has_value());
  EXPECT_EQ(c.bundle.linux_rpm_release, "1");
  EXPECT_EQ(c.bundle.macos_minimum_system_version, "10.13");
  EXPECT_EQ(c.bundle.ios_minimum_system_version, "14.0");
  EXPECT_EQ(c.bundle.android_min_sdk_version, 24u);
}

TEST(AppContext, PackageInformationAndTheRest) {
  const halvo::AppContext& c = context();
  EXPECT_EQ(c.package_info.name, "Halvo-tarnwick");
  EXPECT_EQ(c.package_info.version, (desk::SemVer{1, 0, 0, "", ""}));
  EXPECT_EQ(c.package_info.version.to_string(), "1.0.0");
  EXPECT_EQ(c.package_info.authors, "Halvo");
  EXPECT_EQ(c.package_info.description, "Halvo desktop standalone \xE2\x80\x94 tarnwick");

  EXPECT_EQ(c.default_window_icon.width, 16u);
  EXPECT_EQ(c.default_window_icon.height, 16u);
  EXPECT_EQ(c.default_window_icon.rgba.size(), 1024u);
  EXPECT_FALSE(c.app_icon.has_value());
  EXPECT_EQ(c.pattern, desk::InvokePattern::Direct);
  EXPECT_EQ(c.global_api_scripts, std::vector<std::string>{desk::global_api_script()});
  EXPECT_TRUE(c.assets == halvo::embedded_assets());
}

TEST(EmbeddedPage, EveryLocalPathServesThePlaceholderPage) {
  const std::string page = read_file(CONFIG_DIR / "dist-stub" / "index.html");
  ASSERT_FALSE(page.empty());
  const desk::Assets& assets = context().assets;
  ASSERT_EQ(assets.files.size(), 1u);
  ASSERT_TRUE(assets.files.contains("/index.html"));
  EXPECT_NE(assets.files.at("/index.html"), page);  // stored compressed
  EXPECT_TRUE(assets.script_hashes.empty());
  EXPECT_TRUE(assets.style_hashes.empty());

  for (const char* path : {"/index.html", "/", "/app/tarnwick", "/missing.js", "/a/b/c"}) {
    SCOPED_TRACE(path);
    auto served = desk::serve_asset(assets, path);
    ASSERT_TRUE(served.has_value()) << served.error();
    EXPECT_EQ(served->bytes, page);
    EXPECT_EQ(served->path, "/index.html");
    EXPECT_TRUE(served->mime_type.starts_with("text/html")) << served->mime_type;
  }
}

TEST(EmbeddedPage, IsAnEmptyDocumentWithItsEightLineNote) {
  const std::string page = read_file(CONFIG_DIR / "dist-stub" / "index.html");
  std::vector<std::string> lines;
  std::istringstream in(page);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(page.size(), 472u);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "<!doctype html>");
  EXPECT_TRUE(lines[1].starts_with("<!--"));
  EXPECT_TRUE(lines[8].ends_with("-->"));
  for (std::size_t i = 1; i < 9; ++i) {
    const bool closes = i == 8;
    EXPECT_EQ(lines[i].find("-->") != std::string::npos, closes) << lines[i];
  }
  EXPECT_EQ(lines[9], "<html><body></body></html>");
  EXPECT_TRUE(page.ends_with(">\n"));
}

// The framework answers the application queries from the context, and
// refuses what the table does not grant before any handler sees it.
TEST(AppContext, PageCallsAnsweredFromTheContext) {
  desk::testing::FakeApp fake(halvo::build_app_context(halvo::embedded_assets()));
  const auto panel = url::parse(halvo::build::PANEL_URL);
  ASSERT_TRUE(panel.has_value());
  const struct {
    std::string command;
    std::string window;
    bool ok;
    desk::Json value;
  } cases[] = {
      {"plugin:app|name", "main", true, "Halvo-tarnwick"},
      {"plugin:app|version", "main", true, "1.0.0"},
      {"plugin:app|identifier", "main", true, "qy.halvo.desktop.tarnwick"},
      {"plugin:window|close", "main", false, "Command plugin:window|close not allowed by ACL"},
      {"plugin:app|name", "halvo-game", false, "Command plugin:app|name not allowed by ACL"},
      // Granted, but nothing handles it.
      {"veska_devtools", "main", false, desk::not_found_text("veska_devtools")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " in " + c.window);
    auto window = fake.window(c.window);
    if (!window) window = fake.add_window(c.window, panel);
    desk::testing::RecordingResolver recorder;
    desk::IncomingCall call{c.command,
                            desk::Json::object(),
                            desk::Window(window),
                            c.window,
                            desk::acl::PageOrigin{desk::acl::PageOrigin::Kind::Remote, panel},
                            recorder.resolver(),
                            window->document()};
    fake.app().core()->route_call(std::move(call));
    const auto answer = recorder.wait(std::chrono::seconds(10));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->ok, c.ok);
    EXPECT_EQ(answer->value, c.value);
  }
}

}  // namespace
