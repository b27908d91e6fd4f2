#include "windows.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include <halvo/build_settings.hpp>

#include "commands.hpp"
#include "framework/testing/fake.hpp"
#include "page_scripts.hpp"
#include "url/url.hpp"

namespace {

namespace fs = std::filesystem;
using desk::Json;
using desk::testing::FakeApp;
using desk::testing::FakeWindow;
using namespace std::chrono_literals;

const std::string HOST(halvo::build::WEB_HOST);
const std::string ORIGIN(halvo::build::WEB_ORIGIN);
const std::string BRAND = "\xd9\x87\xd8\xa7\xd9\x84\xd9\x88\xd9\x88";  // هالوو

url::Url parse(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed) throw std::runtime_error("test address does not parse");
  return *parsed;
}

using Ops = std::vector<std::string>;

// --- halvo_window_ctl ----------------------------------------------------------

TEST(WindowCtl, EveryOpAndItsSteps) {
  struct Case {
    const char* op;
    std::optional<double> width, height;
    Ops ops;
  };
  const Case cases[] = {
      {"size", {}, {}, {"fullscreen off", "unmaximize", "size 1280x800", "center"}},
      {"size", 100, {}, {"fullscreen off", "unmaximize", "size 320x800", "center"}},
      {"size", 10000, {}, {"fullscreen off", "unmaximize", "size 7680x800", "center"}},
      {"size", {}, 100, {"fullscreen off", "unmaximize", "size 1280x240", "center"}},
      {"size", {}, -50, {"fullscreen off", "unmaximize", "size 1280x240", "center"}},
      {"size", 640.5, 99999, {"fullscreen off", "unmaximize", "size 640.5x4320", "center"}},
      {"close", {}, {}, {"close"}},
      {"front", {}, {}, {"show", "focus"}},
      {"framed", {}, {}, {"decorations on"}},
      {"frameless", {}, {}, {"decorations off"}},
      {"maximize", 500, 500, {"maximize"}},
      {"fullscreen", {}, {}, {"fullscreen on"}},
  };
  FakeApp fake;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    auto window = fake.add_window("main", std::nullopt);
    auto answer = halvo_window_ctl(desk::Window(window), c.op, c.width, c.height);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json(nullptr));
    EXPECT_EQ(window->ops(), c.ops);
  }
}

TEST(WindowCtl, UnknownOpsChangeNothing) {
  FakeApp fake;
  auto window = fake.add_window("main", std::nullopt);
  for (const char* op : {"Size", "size ", " size", "", "unmaximize", "hide", "fullscreen off"}) {
    SCOPED_TRACE(op);
    EXPECT_EQ(halvo_window_ctl(desk::Window(window), op, 800.0, 600.0).error(), "halvo_window_ctl: unknown op");
  }
  EXPECT_TRUE(window->ops().empty());
}

TEST(WindowCtl, SizeBringsBackANormalWindowFirst) {
  FakeApp fake;
  auto window = fake.add_window("main", std::nullopt);
  window->set_state({.maximized = true, .fullscreen = true});
  ASSERT_TRUE(halvo_window_ctl(desk::Window(window), "size", 900.0, 700.0));
  const auto state = window->state();
  EXPECT_FALSE(state.fullscreen);
  EXPECT_FALSE(state.maximized);
  EXPECT_EQ(state.width, 900);
  EXPECT_EQ(state.height, 700);
}

TEST(WindowCtl, FrontShowsAHiddenWindowAndFocusesIt) {
  FakeApp fake;
  auto window = fake.add_window("main", std::nullopt);
  window->set_state({.visible = false, .focused = false});
  ASSERT_TRUE(halvo_window_ctl(desk::Window(window), "front", {}, {}));
  EXPECT_TRUE(window->state().visible);
  EXPECT_TRUE(window->state().focused);
  // Fullscreen stays: only "size" leaves it.
  window->set_state({.fullscreen = true});
  ASSERT_TRUE(halvo_window_ctl(desk::Window(window), "front", {}, {}));
  EXPECT_TRUE(window->state().fullscreen);
}

// Which failures are told, and which steps they stop.
TEST(WindowCtl, FailuresOfTheReportedStep) {
  struct Case {
    const char* op;
    const char* failing;            // the fake's operation that fails
    std::optional<std::string> error;  // nullopt: the op still answers null
    Ops ops;
  };
  const Case cases[] = {
      {"size", "size", "refused by the window manager", {"fullscreen off", "unmaximize", "size 1280x800"}},
      {"size", "fullscreen", {}, {"fullscreen off", "unmaximize", "size 1280x800", "center"}},
      {"size", "unmaximize", {}, {"fullscreen off", "unmaximize", "size 1280x800", "center"}},
      {"size", "center", {}, {"fullscreen off", "unmaximize", "size 1280x800", "center"}},
      {"front", "show", {}, {"show", "focus"}},
      {"front", "focus", "refused by the window manager", {"show", "focus"}},
      {"close", "close", "refused by the window manager", {"close"}},
      {"framed", "decorations", "refused by the window manager", {"decorations on"}},
      {"frameless", "decorations", "refused by the window manager", {"decorations off"}},
      {"maximize", "maximize", "refused by the window manager", {"maximize"}},
      {"fullscreen", "fullscreen", "refused by the window manager", {"fullscreen on"}},
  };
  FakeApp fake;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " with " + c.failing + " failing");
    auto window = fake.add_window("main", std::nullopt);
    window->fail(c.failing, "refused by the window manager");
    auto answer = halvo_window_ctl(desk::Window(window), c.op, {}, {});
    if (c.error) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), *c.error);
    } else {
      ASSERT_TRUE(answer) << answer.error();
    }
    EXPECT_EQ(window->ops(), c.ops);
  }
}

// --- labels and titles -----------------------------------------------------------

TEST(CleanWindowLabel, Table) {
  const std::string letters60(60, 'x');
  struct Case {
    std::optional<std::string> label;
    std::string cleaned;
  };
  const Case cases[] = {
      {std::nullopt, "halvo-game"},
      {"a.b", "ab"},
      {letters60, std::string(48, 'x')},
      {std::string(47, 'y') + "..z.w", std::string(47, 'y') + "z"},
      {"...", "halvo-game"},
      {"", "halvo-game"},
      {"private-1", "private-1"},
      {"halvo battle_3", "halvobattle_3"},
      {"\xd9\x87\xd8\xa7-x", "-x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label.value_or("(none)"));
    EXPECT_EQ(clean_window_label(c.label), c.cleaned);
  }
}

TEST(DefaultWindowTitle, GivenOrTheBrand) {
  EXPECT_EQ(default_window_title(std::nullopt), BRAND);
  EXPECT_EQ(default_window_title(std::string()), "");
  EXPECT_EQ(default_window_title(std::string("Battle")), "Battle");
}

// --- halvo_open_window -------------------------------------------------------------

TEST(OpenWindow, AddressesOnThePanelsHostOnly) {
  struct Case {
    std::string address;
    std::optional<std::string> error;  // nullopt: accepted
  };
  const Case cases[] = {
      {std::string(PANEL_URL), {}},
      {ORIGIN + ":8443/other/path?x=1&y=2#frag", {}},
      {"https://user:secret@" + HOST + "/", {}},
      {"HTTPS://" + HOST + "/Caps", {}},
      {"http://" + HOST + "/app/tarnwick", "halvo_open_window: foreign host refused"},
      {"https://play." + std::string(halvo::build::DOMAIN) + "/", "halvo_open_window: foreign host refused"},
      {"https://sub." + HOST + "/", "halvo_open_window: foreign host refused"},
      {"https://" + std::string(halvo::build::DOMAIN) + "/", "halvo_open_window: foreign host refused"},
      {"halvo://localhost/index.html", "halvo_open_window: foreign host refused"},
      {"file:///etc/passwd", "halvo_open_window: foreign host refused"},
      {"not an address", "halvo_open_window: bad address"},
      {"", "halvo_open_window: bad address"},
      {"https://", "halvo_open_window: bad address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    FakeApp fake;
    auto answer = halvo_open_window(fake.app(), c.address, {}, {}, std::string("private-x"), {});
    if (c.error) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), *c.error);
      EXPECT_TRUE(fake.built_windows().empty());
    } else {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(*answer, Json(nullptr));
      ASSERT_EQ(fake.built_windows().size(), 1u);
      // The address as the parser writes it.
      EXPECT_EQ(std::get<url::Url>(fake.built_windows()[0].url), parse(c.address));
    }
  }
}

TEST(OpenWindow, ANewWindowWithItsScriptAndFocus) {
  FakeApp fake;
  const std::string address = "HTTPS://" + HOST + ":443/battle?id=7&x=\"";
  ASSERT_TRUE(halvo_open_window(fake.app(), address, {}, {}, std::string("halvo-battle-7"), {}));
  const auto built = fake.built_windows();
  ASSERT_EQ(built.size(), 1u);
  const desk::WindowConfig& config = built[0];
  EXPECT_EQ(config.label, "halvo-battle-7");
  EXPECT_EQ(std::get<url::Url>(config.url).href(), "https://" + HOST + "/battle?id=7&x=%22");
  EXPECT_EQ(config.title, BRAND);
  EXPECT_EQ(config.width, 1280);
  EXPECT_EQ(config.height, 800);
  EXPECT_TRUE(config.visible);
  EXPECT_FALSE(config.maximized);
  EXPECT_TRUE(config.focused);
  EXPECT_TRUE(config.webview_focused);
  EXPECT_FALSE(config.min_width);
  EXPECT_FALSE(config.min_height);
  // The built-in panel address, whatever the window opens; no boot language.
  EXPECT_EQ(config.init_script,
            "window.__HV_PANEL_URL=\"" + parse(PANEL_URL).href() + "\";\n" + std::string(BRIDGE_SCRIPT));
  EXPECT_EQ(fake.window("halvo-battle-7")->ops(), (Ops{"focus"}));
}

TEST(OpenWindow, SizesAndTitles) {
  struct Case {
    std::optional<double> width, height;
    std::optional<std::string> title;
    double built_width, built_height;
    std::string built_title;
  };
  const Case cases[] = {
      {100, {}, {}, 480, 800, BRAND},
      {{}, 100, std::string(), 1280, 360, ""},
      {10000, 10000, std::string("Battle <1>"), 7680, 4320, "Battle <1>"},
      {-1, 359.5, {}, 480, 360, BRAND},
      {1024.25, 768, {}, 1024.25, 768, BRAND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.built_title + " " + std::to_string(c.built_width));
    FakeApp fake;
    ASSERT_TRUE(halvo_open_window(fake.app(), std::string(PANEL_URL), c.width, c.height, {}, c.title));
    const auto built = fake.built_windows();
    ASSERT_EQ(built.size(), 1u);
    const desk::WindowConfig& config = built[0];
    EXPECT_EQ(config.label, "halvo-game");
    EXPECT_EQ(config.width, c.built_width);
    EXPECT_EQ(config.height, c.built_height);
    EXPECT_EQ(config.title, c.built_title);
  }
}

TEST(OpenWindow, AnExistingLabelIsOnlyBroughtForward) {
  FakeApp fake;
  auto main = fake.add_window("main", parse(PANEL_URL));
  main->set_state({.visible = false});
  ASSERT_EQ(halvo_open_window(fake.app(), ORIGIN + "/elsewhere", 500.0, 500.0, std::string("main"), std::string("T")),
            Json(nullptr));
  EXPECT_EQ(main->ops(), (Ops{"show", "focus"}));
  EXPECT_TRUE(main->state().visible);
  EXPECT_TRUE(fake.built_windows().empty());

  // The label as cleaned finds it, also when showing and focusing fail.
  auto battle = fake.add_window("halvo-battle1", parse(PANEL_URL));
  battle->fail("show", "gone");
  battle->fail("focus", "gone");
  EXPECT_EQ(halvo_open_window(fake.app(), std::string(PANEL_URL), {}, {}, std::string("halvo-battle.1"), {}),
            Json(nullptr));
  EXPECT_EQ(battle->ops(), (Ops{"show", "focus"}));
  EXPECT_TRUE(fake.built_windows().empty());
}

TEST(OpenWindow, FailuresOfTheFramework) {
  FakeApp fake;
  fake.fail_build_window("cannot build windows now");
  EXPECT_EQ(halvo_open_window(fake.app(), std::string(PANEL_URL), {}, {}, {}, {}).error(), "cannot build windows now");

  // The focus after the build is not told.
  FakeApp other;
  ASSERT_TRUE(halvo_open_window(other.app(), std::string(PANEL_URL), {}, {}, std::string("w"), {}));
  other.window("w")->fail("focus", "no focus");
  ASSERT_TRUE(halvo_open_window(other.app(), std::string(PANEL_URL), {}, {}, std::string("w2"), {}));
}

// --- halvo_open_app_window ---------------------------------------------------------

// This test program stands in for the program's copy: started with the
// marker variable set, its main waits until the test lets it go (so the
// caller is seen not to wait for it), then writes its process id and its
// arguments to the marker and ends.
constexpr const char* COPY_MARKER = "HALVO_TEST_COPY_MARKER";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(OpenAppWindow, RefusedAddresses) {
  const std::pair<std::string, std::string> cases[] = {
      {"no address at all", "bad address"},
      {"", "bad address"},
      {"http://" + HOST + "/app/tarnwick", "foreign host refused"},
      {"https://play." + std::string(halvo::build::DOMAIN) + "/", "foreign host refused"},
      {"https://sub." + HOST + "/", "foreign host refused"},
  };
  for (const auto& [address, error] : cases) {
    SCOPED_TRACE(address);
    EXPECT_EQ(halvo_open_app_window(address).error(), error);
  }
}

TEST(OpenAppWindow, StartsAnIndependentCopyWithTheNormalisedAddress) {
  const fs::path marker = fs::temp_directory_path() / ("halvo-copy-" + std::to_string(::getpid()));
  fs::remove(marker);
  ::setenv(COPY_MARKER, marker.c_str(), 1);
  auto answer = halvo_open_app_window("HTTPS://" + std::string(halvo::build::WEB_HOST) + ":443?a=1&b=2");
  ::unsetenv(COPY_MARKER);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json(nullptr));
  // The copy is still waiting for us: the command did not wait for it.
  EXPECT_FALSE(fs::exists(marker));
  std::ofstream(marker.string() + ".go").put('\n');

  std::string written;
  for (int i = 0; i < 1000 && (written = read_file(marker)).find('\n') == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  // "pid args...\n": one argument, the parser's form of the address.
  std::istringstream fields(written);
  pid_t pid = 0;
  int argc = 0;
  std::string argument;
  fields >> pid >> argc >> argument;
  EXPECT_EQ(argc, 1);
  EXPECT_EQ(argument, "https://" + std::string(halvo::build::WEB_HOST) + "/?a=1&b=2");
  // Once the copy ends, nothing of it stays behind.
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = ::kill(pid, 0) != 0 && errno == ESRCH;
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << "the copy " << pid << " was left as a zombie";
  fs::remove(marker);
  fs::remove(marker.string() + ".go");
}


// --- through the dispatcher ------------------------------------------------------

TEST(WindowCommands, RunAsTasksWithTheirArgumentsDecoded) {
  FakeApp fake;
  auto window = fake.add_window("main", parse(PANEL_URL));
  struct Case {
    const char* command;
    Json payload;
    bool ok;
  };
  const Case cases[] = {
      {"halvo_window_ctl", {{"op", "size"}, {"width", 100}, {"height", nullptr}, {"extra", 1}}, true},
      {"halvo_window_ctl", {{"op", "size"}, {"width", "wide"}}, false},
      {"halvo_window_ctl", Json::object(), false},
      {"halvo_open_window", {{"url", std::string(PANEL_URL)}, {"label", "private-7"}, {"title", nullptr}}, true},
      {"halvo_open_window", {{"url", std::string(PANEL_URL)}, {"label", 7}}, false},
      {"halvo_open_window", {{"url", std::string(PANEL_URL)}, {"height", true}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.payload.dump());
    desk::testing::RecordingResolver recorder;
    auto call = desk::testing::make_call(fake.app(), window, c.command, c.payload, recorder);
    ASSERT_TRUE(dispatch_command(call));
    const auto answer = recorder.wait(5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->ok, c.ok) << answer->value.dump();
  }
  EXPECT_EQ(window->ops(), (Ops{"fullscreen off", "unmaximize", "size 320x800", "center"}));
  const auto built = fake.built_windows();
  ASSERT_EQ(built.size(), 1u);
  EXPECT_EQ(built[0].label, "private-7");
  EXPECT_EQ(built[0].title, BRAND);
}

TEST(WindowCommands, OpenAppWindowAnswersInline) {
  FakeApp fake;
  auto window = fake.add_window("main", parse(PANEL_URL));
  desk::testing::RecordingResolver recorder;
  auto call = desk::testing::make_call(fake.app(), window, "halvo_open_app_window", {{"url", "nope"}}, recorder);
  ASSERT_TRUE(dispatch_command(call));
  ASSERT_EQ(recorder.answer_count(), 1);  // before the dispatcher returned
  EXPECT_EQ(recorder.wait(0ms)->value, Json("bad address"));
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* marker = std::getenv(COPY_MARKER)) {
    // The stand-in copy.
    const std::string go = std::string(marker) + ".go";
    for (int i = 0; i < 1000 && !fs::exists(go); ++i) std::this_thread::sleep_for(10ms);
    std::ofstream out(marker, std::ios::trunc);
    out << ::getpid() << ' ' << (argc - 1);
    for (int i = 1; i < argc; ++i) out << ' ' << argv[i];
    out << '\n';
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
