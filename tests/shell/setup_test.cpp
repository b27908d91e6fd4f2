#include "setup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands.hpp"
#include "display_name.hpp"
#include "fake_bin.hpp"
#include "framework/testing/fake.hpp"
#include "page_scripts.hpp"
#include "platform/ui_language.hpp"
#include "updater.hpp"
#include "url/url.hpp"

namespace {

using shell_test::FakeBin;
using shell_test::ScopedEnv;
using Args = std::vector<std::string>;

const std::string HOST(halvo::build::WEB_HOST);

desk::Config shell_config() {
  desk::Config config;
  config.product_name = "Halvo-tarnwick";
  config.version = "1.0.0";
  config.identifier = "qy.halvo.desktop.tarnwick";
  return config;
}

TEST(PanelAddress, Choices) {
  const std::string panel(PANEL_URL);
  const std::string domain(halvo::build::DOMAIN);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string expected;
  };
  // An accepted argument is passed on as the parser writes it: lower-case
  // scheme and host, blanks around it gone, the path resolved.
  const Case cases[] = {
      {"no argument", {"/usr/bin/halvo-tarnwick"}, panel},
      {"another panel with a query", {"prog", "https://" + HOST + "/app/other?x=1&y=%20"},
       "https://" + HOST + "/app/other?x=1&y=%20"},
      {"with a port", {"prog", "https://" + HOST + ":8443/app/other"}, "https://" + HOST + ":8443/app/other"},
      {"host in capitals", {"prog", "https://WWW." + domain + "/app/x"}, "https://www." + domain + "/app/x"},
      {"scheme in capitals", {"prog", "HTTPS://" + HOST + "/app/tarnwick?x=1"},
       "https://" + HOST + "/app/tarnwick?x=1"},
      {"scheme and host in capitals", {"prog", "HtTpS://WWW." + domain + "/A?B#C"},
       "https://www." + domain + "/A?B#C"},
      {"a leading blank", {"prog", " https://" + HOST + "/app/x"}, "https://" + HOST + "/app/x"},
      {"blanks and a tab around it", {"prog", " \t https://" + HOST + "/app/x \n"}, "https://" + HOST + "/app/x"},
      {"a line feed inside", {"prog", "https://" + HOST + "/app/\nx"}, "https://" + HOST + "/app/x"},
      {"without a path", {"prog", "https://" + HOST}, "https://" + HOST + "/"},
      {"not normalised", {"prog", "https://" + HOST + "/a/../b"}, "https://" + HOST + "/b"},
      {"user information", {"prog", "https://u:p@" + HOST + "/"}, "https://u:p@" + HOST + "/"},
      {"http", {"prog", "http://" + HOST + "/app/tarnwick"}, panel},
      {"http in capitals", {"prog", "HTTP://" + HOST + "/app/tarnwick"}, panel},
      {"another host", {"prog", "https://play." + domain + "/app/x"}, panel},
      {"the bare domain", {"prog", "https://" + domain + "/"}, panel},
      {"a switch of another program", {"prog", "--no-sandbox"}, panel},
      {"relative", {"prog", "/app/other"}, panel},
      {"empty", {"prog", ""}, panel},
      {"only blanks", {"prog", "  "}, panel},
      {"only as the second argument", {"prog", "--x", "https://" + HOST + "/app/other"}, panel},
      {"a sign-in switch first", {"prog", "--halvo-signin-state"}, panel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string_view> views(c.args.begin(), c.args.end());
    EXPECT_EQ(choose_panel_address(views), c.expected);
  }
}

TEST(DisplayName, FromTheInterfaceLanguage) {
  struct Case {
    const char* name;
    const char* language;
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    std::uint16_t id;
    const char* display;
  };
  const char* persian = "استودیوی تارنویک";
  const char* english = "Tarnwick Studio";
  const Case cases[] = {
      {"Persian", nullptr, nullptr, nullptr, "fa_IR.UTF-8", 0x0429, persian},
      {"English", nullptr, nullptr, nullptr, "en_US.UTF-8", 0x0409, english},
      {"Arabic", nullptr, nullptr, nullptr, "ar_EG.UTF-8", 0x0401, english},
      {"LANGUAGE first entry", "fa:en", "en_US.UTF-8", nullptr, "en_US.UTF-8", 0x0429, persian},
      {"LANGUAGE later entry does not count", "en:fa", nullptr, nullptr, "fa_IR", 0x0409, english},
      {"empty LANGUAGE skipped", "", "fa_AF.UTF-8", nullptr, "en_US", 0x0429, persian},
      {"LC_ALL before LC_MESSAGES", nullptr, "ar_SA", "fa_IR", nullptr, 0x0401, english},
      {"LC_MESSAGES before LANG", nullptr, nullptr, "fa_IR@latin", "en_GB", 0x0429, persian},
      {"C locale", nullptr, nullptr, nullptr, "C", 0x0409, english},
      {"nothing set", nullptr, nullptr, nullptr, nullptr, 0x0409, english},
      {"unknown language", nullptr, nullptr, nullptr, "xx_YY", 0x0409, english},
      {"upper-case code", nullptr, nullptr, nullptr, "FA", 0x0429, persian},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv language("LANGUAGE", c.language), lc_all("LC_ALL", c.lc_all), lc_messages("LC_MESSAGES", c.lc_messages),
        lang("LANG", c.lang);
    EXPECT_EQ(platform::user_ui_language(), c.id);
    EXPECT_EQ(app_display_name(), c.display);
  }
  // Only the primary language counts.
  EXPECT_EQ(display_name_for_language(0x0029), persian);
  EXPECT_EQ(display_name_for_language(0x8c29), persian);
  EXPECT_EQ(display_name_for_language(0x0829), persian);
  EXPECT_EQ(display_name_for_language(0x0429 ^ 0x0001), english);
}

// `reg` as a fake that prints what the installer left, and records how it
// was asked.
class BootLanguage : public ::testing::Test {
 protected:
  void SetUp() override { bin.use_as_path(); }
  void reg_prints(const std::string& value) {
    bin.add("reg", "printf '\\r\\nHKEY_CURRENT_USER\\\\Software\\\\halvo\\\\Halvo-tarnwick\\r\\n"
                   "    Installer Language    REG_SZ    " + value + "'");
  }
  static Args query(const std::string& candidate) {
    return {"query", "HKCU\\Software\\" + candidate + "\\Halvo-tarnwick", "/v", "Installer Language"};
  }
  FakeBin bin;
};

TEST_F(BootLanguage, InstallerValues) {
  struct Case {
    const char* value;
    const char* language;
  };
  const Case cases[] = {
      {"1065", "fa"},          {"1033", "en"},       {"1025", "ar"},        {"3073", "ar"},
      {"1049", ""},            {"0x429", ""},        {"+1065", "fa"},       {"-1065", ""},
      {"0001065", "fa"},       {"1065x", ""},        {"4294967295", ""},    {"4294967296", ""},
      {"99999999999999999999", ""},
      {"1065\\r\\n\\r\\n", "fa"},
      {"1065 \\t\\n", "fa"},
      {"1033  1065", "fa"},
      {"1065\xc2\xa0", "fa"},  // a no-break space is white space too
      {"1065\xff", ""},        // an ill-formed byte is part of the token
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    reg_prints(c.value);
    const auto before = bin.runs("reg").size();
    EXPECT_EQ(detect_boot_language(shell_config()), c.language);
    const auto runs = bin.runs("reg");
    ASSERT_EQ(runs.size(), before + 1) << "one candidate, asked once";
    EXPECT_EQ(runs.back(), query("halvo"));
  }
}

TEST_F(BootLanguage, NothingUsable) {
  struct Case {
    const char* name;
    const char* body;
  };
  const Case cases[] = {
      {"value absent", "echo 'ERROR: The system was unable to find the specified registry key or value.' >&2; exit 1"},
      {"no output", "exit 0"},
      {"white space only", "printf ' \\r\\n\\t '"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bin.add("reg", c.body);
    EXPECT_EQ(detect_boot_language(shell_config()), "");
  }
  bin.remove("reg");
  EXPECT_EQ(detect_boot_language(shell_config()), "") << "no reg at all";
}

TEST_F(BootLanguage, StandardInputIsEmpty) {
  bin.add("reg", "read line && echo 1033 || echo 1065");
  EXPECT_EQ(detect_boot_language(shell_config()), "fa");
}

TEST_F(BootLanguage, PublisherIsAskedFirst) {
  // The publisher's key has nothing; the identifier's segment has Arabic.
  bin.add("reg", "case \"$2\" in *'\\Acme\\'*) exit 1 ;; *) echo 1025 ;; esac");
  auto config = shell_config();
  config.bundle.publisher = "Acme";
  EXPECT_EQ(detect_boot_language(config), "ar");
  EXPECT_EQ(bin.runs("reg"), (std::vector<Args>{query("Acme"), query("halvo")}));

  // A number in the publisher's key ends the search, even one of another
  // language.
  bin.add("reg", "case \"$2\" in *'\\Acme\\'*) echo 1049 ;; *) echo 1025 ;; esac");
  EXPECT_EQ(detect_boot_language(config), "");
  EXPECT_EQ(bin.runs("reg").back(), query("Acme"));
  EXPECT_EQ(bin.runs("reg").size(), 3u);
}

TEST_F(BootLanguage, CandidatesFromTheIdentifier) {
  reg_prints("1065");
  auto config = shell_config();
  config.identifier = "nodots";
  EXPECT_EQ(detect_boot_language(config), "");
  EXPECT_TRUE(bin.runs("reg").empty()) << "no candidate, no reg";

  config.identifier = "qy.halvo";
  config.product_name.reset();
  EXPECT_EQ(detect_boot_language(config), "fa");
  EXPECT_EQ(bin.runs("reg").back(), (Args{"query", "HKCU\\Software\\halvo\\", "/v", "Installer Language"}));
}

TEST(StartRule, Addresses) {
  auto app_page = main_window_address("HTTPS://" + HOST + "/app/tarnwick");
  ASSERT_TRUE(app_page);
  EXPECT_EQ(*app_page, desk::WebviewUrl(desk::AppPage{"index.html"}));
  for (const char* start : {"", "htt", "ftp://x/", "index.html"}) {
    auto page = main_window_address(start);
    ASSERT_TRUE(page) << start;
    EXPECT_EQ(*page, desk::WebviewUrl(desk::AppPage{"index.html"})) << start;
  }

  auto external = main_window_address(PANEL_URL);
  ASSERT_TRUE(external);
  ASSERT_TRUE(std::holds_alternative<url::Url>(*external));
  EXPECT_EQ(std::get<url::Url>(*external).href(), std::string(PANEL_URL));

  for (const char* start : {"http", "https://[", "http://exa mple/"}) {
    auto bad = main_window_address(start);
    ASSERT_FALSE(bad) << start;
    EXPECT_EQ(bad.error(), "invalid start address");
  }
}

TEST(MainWindowScript, GlobalsThenTheBridge) {
  const std::string panel = "https://" + HOST + "/app/x?q=\"a\\b\"";
  const std::string script = main_window_script(panel, "");
  const std::string globals = "window.__HV_PANEL_URL=\"https://" + HOST + "/app/x?q=\\\"a\\\\b\\\"\";\n" +
                              "window.__HV_BOOT_LANG=\"\";\n";
  EXPECT_EQ(script, globals + std::string(BRIDGE_SCRIPT));
  EXPECT_NE(BRIDGE_SCRIPT.find("var PLATFORM_DOMAIN = \"" + std::string(halvo::build::DOMAIN) + "\";"),
            std::string_view::npos);
  EXPECT_EQ(BRIDGE_SCRIPT.find("@HALVO_"), std::string_view::npos);
}

class SetupApp : public ::testing::Test {
 protected:
  SetupApp() : fake(context()) {}
  static desk::Context context() {
    desk::Context c;
    c.config = shell_config();
    return c;
  }
  void SetUp() override {
    bin.add("reg", "echo 1065");
    bin.use_as_path();
  }
  FakeBin bin;
  ScopedEnv signin{"HALVO_SHARED_SIGNIN", "0"};
  desk::testing::FakeApp fake;
};

TEST_F(SetupApp, BuildsTheMainWindow) {
  auto app = fake.app();
  const std::string panel(PANEL_URL);
  ASSERT_TRUE(setup_app(app, StartParams{"Tarnwick Studio", panel}));
  const auto built = fake.built_windows();
  ASSERT_EQ(built.size(), 1u);
  const auto& main = built[0];
  EXPECT_EQ(main.label, "main");
  ASSERT_TRUE(std::holds_alternative<url::Url>(main.url));
  EXPECT_EQ(std::get<url::Url>(main.url).href(), panel);
  EXPECT_EQ(main.title, "Tarnwick Studio");
  EXPECT_EQ(main.width, 1280);
  EXPECT_EQ(main.height, 800);
  EXPECT_EQ(main.min_width, 480);
  EXPECT_EQ(main.min_height, 360);
  EXPECT_TRUE(main.visible);
  EXPECT_TRUE(main.maximized);
  EXPECT_EQ(main.init_script, "window.__HV_PANEL_URL=\"" + panel + "\";\nwindow.__HV_BOOT_LANG=\"fa\";\n" +
                                  std::string(BRIDGE_SCRIPT));
  auto window = fake.window("main");
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->state().maximized);

  // The updater's state, and the offline page on the main window.
  EXPECT_NE(app.state<UpdateSlot>(), nullptr);
  EXPECT_EQ(window->native().handler_count(), 1u);
  EXPECT_EQ(window->native().builtin_error_page_enabled, std::optional<bool>(false));
}

// Set-up's own rule, for a panel text that does not begin with "http" as
// written (start-up itself now hands on the parser's text).
TEST_F(SetupApp, PanelAddressWithCapitalsOpensTheApplicationPage) {
  auto app = fake.app();
  const std::string panel = "HTTPS://" + HOST + "/app/tarnwick";
  ASSERT_TRUE(setup_app(app, StartParams{"استودیوی تارنویک", panel}));
  const auto built = fake.built_windows();
  ASSERT_EQ(built.size(), 1u);
  EXPECT_EQ(built[0].url, desk::WebviewUrl(desk::AppPage{"index.html"}));
  EXPECT_EQ(built[0].title, "استودیوی تارنویک");
  EXPECT_EQ(built[0].init_script->rfind("window.__HV_PANEL_URL=\"" + panel + "\";\n", 0), 0u);
  // The panel address does not begin with "http": no offline page.
  EXPECT_EQ(fake.window("main")->native().handler_count(), 0u);
}

// An address that start-up accepts opens the panel, whatever its letter case
// and blanks on the command line: set-up gets the parser's text.
TEST_F(SetupApp, ACommandLineAddressInCapitalsOpensThePanel) {
  const std::string domain(halvo::build::DOMAIN);
  const std::vector<std::string> args = {"prog", " HTTPS://WWW." + domain + "/app/tarnwick?x=1"};
  const std::vector<std::string_view> views(args.begin(), args.end());
  const std::string panel = choose_panel_address(views);
  const std::string expected = "https://www." + domain + "/app/tarnwick?x=1";
  ASSERT_EQ(panel, expected);
  auto app = fake.app();
  ASSERT_TRUE(setup_app(app, StartParams{"Tarnwick Studio", panel}));
  const auto built = fake.built_windows();
  ASSERT_EQ(built.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<url::Url>(built[0].url));
  EXPECT_EQ(std::get<url::Url>(built[0].url).href(), expected);
  EXPECT_EQ(built[0].init_script->rfind("window.__HV_PANEL_URL=\"" + expected + "\";\n", 0), 0u);
  EXPECT_EQ(fake.window("main")->native().handler_count(), 1u);
}

TEST_F(SetupApp, WindowFailureFailsTheSetUp) {
  fake.fail_build_window("no display");
  auto app = fake.app();
  auto status = setup_app(app, StartParams{"Tarnwick Studio", PANEL_URL});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "no display");
}

TEST_F(SetupApp, BootLanguageIsReadWithTheSharedSigninOff) {
  auto app = fake.app();
  ASSERT_TRUE(setup_app(app, StartParams{"Tarnwick Studio", PANEL_URL}));
  EXPECT_EQ(bin.runs("reg").size(), 1u);
}

}  // namespace
