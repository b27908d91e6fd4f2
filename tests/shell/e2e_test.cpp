// The real program on an X server of the test's own with a window manager:
// its main window, its identity, its environment and its exit codes.

#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros would clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef None
#undef Bool
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <halvo/build_settings.hpp>

#include "fake_bin.hpp"
#include "virtual_display.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;

const char* const IDENTIFIER = "qy.halvo.desktop.tarnwick";

bool has_line_starting(const std::string& text, const std::string& prefix) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(prefix, 0) == 0) return true;
  return false;
}

std::string program() {
  const char* path = ::getenv("HALVO_PROGRAM");
  return path ? path : "";
}

// One run of the program with an environment of the test's choosing.
class ProgramRun {
 public:
  ProgramRun(const std::vector<std::string>& args, const std::map<std::string, std::optional<std::string>>& env,
      const std::filesystem::path& err_file, const std::filesystem::path& out_file = "/dev/null") {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
      const std::string item(*e);
      const auto eq = item.find('=');
      if (eq != std::string::npos) merged[item.substr(0, eq)] = item.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
      if (value) {
        merged[name] = *value;
      } else {
        merged.erase(name);
      }
    }
    std::vector<std::string> env_items;
    for (const auto& [name, value] : merged) env_items.push_back(name + "=" + value);
    std::vector<std::string> argv_items{program()};
    argv_items.insert(argv_items.end(), args.begin(), args.end());

    std::vector<char*> argv, envp;
    for (auto& a : argv_items) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_items) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start the program");
    err_file_ = err_file;
  }
  ~ProgramRun() {
    if (!exit_code_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  std::optional<int> wait(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!exit_code_) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() >= end) break;
      std::this_thread::sleep_for(20ms);
    }
    return exit_code_;
  }

  std::string error_output() const {
    std::ifstream in(err_file_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
  std::filesystem::path err_file_;
};

// Windows come and go while the tests look at them, and a request about one
// that has just gone fails; the callers check every result. Xlib's default
// handler would end the test program instead.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// Looks at windows the way the desktop does.
class X {
 public:
  X() : display_(XOpenDisplay(nullptr)) {
    if (!display_) throw std::runtime_error("cannot open the display");
    XSetErrorHandler(ignore_x_error);
  }
  ~X() { XCloseDisplay(display_); }
  X(const X&) = delete;
  X& operator=(const X&) = delete;

  Atom atom(const char* name) { return XInternAtom(display_, name, False); }

  // The client window whose WM_CLASS is the identifier.
  std::optional<Window> find_window(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (auto found = search(DefaultRootWindow(display_))) return found;
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  std::pair<std::string, std::string> wm_class(Window w) {
    XClassHint hint{};
    if (!XGetClassHint(display_, w, &hint)) return {};
    std::pair<std::string, std::string> result{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return result;
  }

  std::string title(Window w) {
    const auto bytes = property(w, atom("_NET_WM_NAME"), atom("UTF8_STRING"));
    return std::string(bytes.begin(), bytes.end());
  }

  std::vector<Atom> wm_state(Window w) {
    const auto bytes = property(w, atom("_NET_WM_STATE"), XA_ATOM, 32);
    std::vector<Atom> atoms(bytes.size() / sizeof(Atom));
    std::memcpy(atoms.data(), bytes.data(), atoms.size() * sizeof(Atom));
    return atoms;
  }

  bool maximised(Window w) {
    const auto state = wm_state(w);
    auto has = [&](const char* name) { return std::find(state.begin(), state.end(), atom(name)) != state.end(); };
    return has("_NET_WM_STATE_MAXIMIZED_VERT") && has("_NET_WM_STATE_MAXIMIZED_HORZ");
  }

  std::pair<int, int> min_size(Window w) {
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(display_, w, &hints, &supplied) || !(hints.flags & PMinSize)) return {0, 0};
    return {hints.min_width, hints.min_height};
  }

  std::pair<unsigned, unsigned> size(Window w) {
    Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    XGetGeometry(display_, w, &root, &x, &y, &width, &height, &border, &depth);
    return {width, height};
  }

  // Asks the window manager, as a pager would.
  void set_maximised(Window w, bool on) {
    client_message(w, atom("_NET_WM_STATE"), {on ? 1L : 0L, static_cast<long>(atom("_NET_WM_STATE_MAXIMIZED_VERT")),
                                              static_cast<long>(atom("_NET_WM_STATE_MAXIMIZED_HORZ")), 1L, 0L});
  }
  void close(Window w) { client_message(w, atom("_NET_CLOSE_WINDOW"), {CurrentTime, 1L, 0L, 0L, 0L}); }
  void resize(Window w, unsigned width, unsigned height) {
    XResizeWindow(display_, w, width, height);
    XFlush(display_);
  }

  template <class Done>
  bool wait_until(Done done, std::chrono::milliseconds timeout = 30s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

 private:
  std::optional<Window> search(Window w) {
    if (wm_class(w).second == IDENTIFIER && !title(w).empty()) return w;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, w, &root, &parent, &children, &count)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned i = 0; i < count && !found; ++i) found = search(children[i]);
    if (children) XFree(children);
    return found;
  }

  std::vector<unsigned char> property(Window w, Atom name, Atom type, int format = 8) {
    Atom actual = 0;
    int actual_format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned char> result;
    if (XGetWindowProperty(display_, w, name, 0, 1 << 16, False, type, &actual, &actual_format, &count, &after,
                           &data) == Success &&
        data) {
      const std::size_t unit = actual_format == 32 ? sizeof(long) : static_cast<std::size_t>(actual_format / 8);
      (void)format;
      result.assign(data, data + count * unit);
      XFree(data);
    }
    return result;
  }

  void client_message(Window w, Atom type, std::array<long, 5> data) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    for (int i = 0; i < 5; ++i) event.xclient.data.l[i] = data[static_cast<std::size_t>(i)];
    XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    XFlush(display_);
  }

  Display* display_;
};

class RealProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { display_ = new shell_test::VirtualDisplay(true); }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(program().empty()) << "HALVO_PROGRAM is not set";
    // A reg that knows no installer language and notes what the program's
    // environment holds when set-up asks it.
    bin.add("reg",
            "printf '%s|%s\\n' \"${WEBKIT_DISABLE_DMABUF_RENDERER-unset}\" "
            "\"${WEBKIT_DISABLE_COMPOSITING_MODE-unset}\" > '" +
                (bin.dir() / "env").string() + "'; exit 1");
  }

  std::map<std::string, std::optional<std::string>> env(const char* lang = "C.UTF-8") {
    return {{"PATH", bin.dir().string() + ":/usr/bin:/bin"},
            {"LANG", lang},
            {"LANGUAGE", std::nullopt},
            {"LC_ALL", std::nullopt},
            {"LC_MESSAGES", std::nullopt},
            {"HALVO_SHARED_SIGNIN", "0"},
            {"WEBKIT_DISABLE_DMABUF_RENDERER", std::nullopt},
            {"WEBKIT_DISABLE_COMPOSITING_MODE", std::nullopt},
            {"HOME", bin.dir().string()},
            {"XDG_RUNTIME_DIR", bin.dir().string()}};
  }

  std::string seen_env() {
    std::ifstream in(bin.dir() / "env");
    std::string line;
    std::getline(in, line);
    return line;
  }

  std::filesystem::path err() const { return bin.dir() / "stderr"; }

  shell_test::FakeBin bin;
  static shell_test::VirtualDisplay* display_;
};
shell_test::VirtualDisplay* RealProgram::display_ = nullptr;

TEST_F(RealProgram, MainWindowIsMaximisedWithItsTitleAndSizes) {
  ProgramRun run({}, env(), err());
  X x;
  auto window = x.find_window(60s);
  ASSERT_TRUE(window) << run.error_output();
  EXPECT_EQ(x.wm_class(*window), (std::pair<std::string, std::string>{IDENTIFIER, IDENTIFIER}));
  EXPECT_EQ(x.title(*window), "Tarnwick Studio");
  EXPECT_TRUE(x.wait_until([&] { return x.maximised(*window); })) << "maximised at creation";
  EXPECT_EQ(x.min_size(*window), (std::pair<int, int>{480, 360}));

  x.set_maximised(*window, false);
  EXPECT_TRUE(x.wait_until([&] { return !x.maximised(*window) && x.size(*window).first == 1280; }));
  EXPECT_EQ(x.size(*window), (std::pair<unsigned, unsigned>{1280, 800})) << "the restored inner size";

  x.resize(*window, 200, 100);
  std::this_thread::sleep_for(500ms);
  const auto [width, height] = x.size(*window);
  EXPECT_GE(width, 480u);
  EXPECT_GE(height, 360u);

  // The environment the program's children get, WebKit's own included.
  EXPECT_EQ(seen_env(), "1|1");

  x.close(*window);
  EXPECT_EQ(run.wait(60s), 0) << "closing the last window ends the program";
}

TEST_F(RealProgram, PersianInterfaceGivesThePersianTitle) {
  ProgramRun run({}, env("fa_IR.UTF-8"), err());
  X x;
  auto window = x.find_window(60s);
  ASSERT_TRUE(window) << run.error_output();
  EXPECT_EQ(x.title(*window), "استودیوی تارنویک");
}

TEST_F(RealProgram, PresentWebkitVariablesKeepTheirValues) {
  auto e = env();
  e["WEBKIT_DISABLE_COMPOSITING_MODE"] = "0";
  ProgramRun run({}, e, err());
  X x;
  ASSERT_TRUE(x.find_window(60s)) << run.error_output();
  EXPECT_EQ(seen_env(), "1|0");
  e["WEBKIT_DISABLE_DMABUF_RENDERER"] = "";
  e["WEBKIT_DISABLE_COMPOSITING_MODE"] = std::nullopt;
  ProgramRun second({}, e, bin.dir() / "stderr2");
  ASSERT_TRUE(x.wait_until([&] { return seen_env() == "|1"; }, 60s)) << seen_env();
}

TEST_F(RealProgram, CommandLineItemThatIsNotUnicode) {
  ProgramRun run({"https://www.example.org/\xff\xfe"}, env(), err());
  EXPECT_EQ(run.wait(60s), 101);
  EXPECT_TRUE(has_line_starting(run.error_output(), "command-line argument is not valid Unicode: "))
      << run.error_output();
  EXPECT_EQ(seen_env(), "") << "set-up never ran";
}

TEST_F(RealProgram, SigninSwitchAnswersBeforeAnyWindow) {
  auto e = env();
  // No Secret Service to ask: the state reads as signed out.
  e["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (bin.dir() / "no-bus").string();
  e["HALVO_SIGNIN_DIR"] = (bin.dir() / "signin").string();
  const auto out = bin.dir() / "stdout";
  ProgramRun run({"https://" + std::string(halvo::build::WEB_HOST) + "/app/x", "--halvo-signin-state"}, e, err(), out);
  EXPECT_EQ(run.wait(90s), 0) << run.error_output();
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "shared sign-in: signed out\n");
  EXPECT_EQ(seen_env(), "") << "set-up never ran";
}

TEST_F(RealProgram, NoDisplayIsFatal) {
  auto e = env();
  e["DISPLAY"] = std::nullopt;
  e["WAYLAND_DISPLAY"] = std::nullopt;
  ProgramRun run({}, e, err());
  EXPECT_EQ(run.wait(60s), 101);
  EXPECT_TRUE(has_line_starting(run.error_output(), "error while running halvo desktop shell: "))
      << run.error_output();
}

}  // namespace
