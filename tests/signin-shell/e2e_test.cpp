// The real program noticing a sign-out made in another process: a page of
// the panel's host served from 127.0.0.1 (the host name and a test CA exist
// only inside the test's private namespaces) sets a cookie; after
// `--halvo-signout` in another process the main window comes back to the
// chosen panel address without it. The test starts itself twice: the outer
// run only makes the namespaces; the inner one starts the X server with its
// window manager and a throw-away Secret Service there and runs the tests.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <halvo/build_settings.hpp>
#include <nlohmann/json.hpp>

#include "e2e_desktop.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"
#include "signin_testsupport/secret_service.hpp"
#include "../framework-e2e/support.hpp"
#include "url/url.hpp"

namespace signin_e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* const IDENTIFIER = "qy.halvo.desktop.tarnwick";
const char* const REACTION = "signed out elsewhere: clearing this app's cookies and showing the sign-in wall";
// Another path and port of the panel's host, given on the command line:
// only this address may be where the window goes back to.
const std::string CHOSEN_PATH = "/app/other";
const std::string CHOSEN_PANEL = "https://" + std::string(halvo::build::WEB_HOST) + CHOSEN_PATH + "?from=cli";

// Another host under the platform's domain: granted the commands, but not
// the application's own page.
const std::string SUBDOMAIN_HOST = "play." + std::string(halvo::build::DOMAIN);

std::string program() {
  const auto path = platform::read_env("HALVO_PROGRAM");
  return path.is_set() ? path.value : "";
}

std::string builtin_panel_path() {
  const auto panel = url::parse(halvo::build::PANEL_URL);
  return panel ? panel->pathname() : "";
}

// Every request the program's webview made to the panel's host.
struct Visit {
  std::string path;
  bool with_cookie = false;
  Clock::time_point at;
};

class PanelSite {
 public:
  void install(e2e::Site& site) {
    for (const std::string& path : {CHOSEN_PATH, builtin_panel_path()}) {
      site.route(path, [this, path](const e2e::Request& request) { return page(path, request); });
    }
    site.route("/probe.png", [this](const e2e::Request& request) {
      note("/probe.png", request);
      e2e::Response probe;
      probe.content_type = "text/plain";
      probe.body = "probe";
      probe.headers["Cache-Control"] = "no-store";
      return probe;
    });
  }

  void reset() {
    std::lock_guard lock(mutex_);
    visits_.clear();
    cookie_given_ = false;
  }

  [[nodiscard]] std::vector<Visit> visits() const {
    std::lock_guard lock(mutex_);
    return visits_;
  }

  // The first visit from `from` on with the path; waits for it.
  std::optional<Visit> wait_for(const std::string& path, std::size_t from, std::chrono::milliseconds timeout) const {
    const auto end = Clock::now() + timeout;
    do {
      const auto seen = visits();
      for (std::size_t i = from; i < seen.size(); ++i) {
        if (seen[i].path == path) return seen[i];
      }
      std::this_thread::sleep_for(10ms);
    } while (Clock::now() < end);
    return std::nullopt;
  }

 private:
  e2e::Response page(const std::string& path, const e2e::Request& request) {
    note(path, request);
    e2e::Response response;
    response.body = "<!doctype html><meta charset=utf-8><title>panel</title><img src=\"/probe.png\">";
    response.headers["Cache-Control"] = "no-store";
    std::lock_guard lock(mutex_);
    // Once only: whatever carries the cookie later has kept it.
    if (!cookie_given_) {
      response.headers["Set-Cookie"] = "hv_session=1; Path=/; Secure; Max-Age=3600";
      cookie_given_ = true;
    }
    return response;
  }

  void note(const std::string& path, const e2e::Request& request) {
    bool cookie = false;
    for (const auto& [name, value] : request.headers) {
      if ((name == "Cookie" || name == "cookie") && value.find("hv_session=1") != std::string::npos) cookie = true;
    }
    std::lock_guard lock(mutex_);
    visits_.push_back({path, cookie, Clock::now()});
  }

  mutable std::mutex mutex_;
  std::vector<Visit> visits_;
  bool cookie_given_ = false;
};

PanelSite* SITE = nullptr;

// The start address sends the main window on to a page of the subdomain.
// That page signs out everywhere (a command granted to it), so that the
// signed-out watcher sends the window back to the start address, whose
// answer the site now holds back; meanwhile the page calls every guarded
// command over and over. Each answer comes back to the site as a report; the
// sign-in service's paths note whatever reaches them.
const std::string RACE_START_PATH = "/app/race";
const std::string RACE_PAGE_PATH = "/race";
const std::string RACE_REPORT_PATH = "/race-report";
constexpr std::chrono::milliseconds RACE_SLOW_DELAY{4000};
const std::vector<std::string> SERVICE_PATHS = {"/api/sso/ticket", "/api/sso/client-session"};

struct RaceReport {
  std::string command;
  bool ok = false;
  std::string value;
  Clock::time_point at;
};

class RaceSite {
 public:
  void install(e2e::Site& site) {
    site.route(RACE_START_PATH, [this](const e2e::Request& request) {
      const bool first = !asked(RACE_START_PATH);
      note(request);
      e2e::Response response;
      response.headers["Cache-Control"] = "no-store";
      if (first) {
        response.status = 302;
        response.headers["Location"] = "https://" + SUBDOMAIN_HOST + RACE_PAGE_PATH;
      } else {
        response.body = "<!doctype html><meta charset=utf-8><title>panel</title><p>the panel at last";
        response.delay = RACE_SLOW_DELAY;
      }
      return response;
    });
    site.route(RACE_PAGE_PATH, [this](const e2e::Request& request) {
      note(request);
      e2e::Response page;
      page.body = race_page();
      page.headers["Cache-Control"] = "no-store";
      return page;
    });
    site.route(RACE_REPORT_PATH, [this](const e2e::Request& request) {
      const auto report = nlohmann::json::parse(request.body, nullptr, false);
      std::lock_guard lock(mutex_);
      if (report.is_object() && report.contains("command"))
        reports_.push_back({report.value("command", ""), report.value("ok", false), report.value("value", ""),
                            Clock::now()});
      return e2e::Response{204, "text/plain", "", {{"Cache-Control", "no-store"}}, {}};
    });
    for (const std::string& path : SERVICE_PATHS)
      site.route(path, [this](const e2e::Request& request) {
        note(request);
        return e2e::Response{503, "text/plain", "", {}, {}};
      });
  }

  void reset() {
    std::lock_guard lock(mutex_);
    requests_.clear();
    reports_.clear();
  }

  [[nodiscard]] std::vector<RaceReport> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  // When the path was asked for the `nth` time (from 0); empty until then.
  [[nodiscard]] std::optional<Clock::time_point> asked(const std::string& path, int nth = 0) const {
    std::lock_guard lock(mutex_);
    for (const auto& [seen, at] : requests_)
      if (seen == path && nth-- == 0) return at;
    return std::nullopt;
  }
  [[nodiscard]] std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> paths;
    for (const auto& request : requests_) paths.push_back(request.first);
    return paths;
  }

 private:
  static std::string race_page() {
    return R"(<!doctype html><meta charset=utf-8><title>race</title><script>
(function () {
  var guarded = [["halvo_signin_state", {}], ["halvo_signin_mint", {access: "the-page-s-own-token"}],
                 ["halvo_signin_share", {ticket: "the-page-s-ticket"}], ["halvo_signin_forget_here", {}],
                 ["halvo_app_ready", {}], ["halvo_gate_open", {}], ["halvo_gate_show", {}]];
  function report(entry) {
    fetch(")" + RACE_REPORT_PATH + R"(", {method: "POST", body: JSON.stringify(entry), keepalive: true});
  }
  function round() {
    guarded.forEach(function (call) {
      window.__DESK__.invoke(call[0], call[1]).then(
        function (value) { report({command: call[0], ok: true, value: JSON.stringify(value)}); },
        function (error) { report({command: call[0], ok: false, value: String(error)}); });
    });
  }
  window.addEventListener("load", function () {
    window.__DESK__.invoke("halvo_signin_forget", {});
    round();
    setInterval(round, 40);
  });
})();
</script>)";
  }

  void note(const e2e::Request& request) {
    std::lock_guard lock(mutex_);
    requests_.emplace_back(request.path, Clock::now());
  }

  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Clock::time_point>> requests_;
  std::vector<RaceReport> reports_;
};

RaceSite* RACE = nullptr;

// The program's environment apart from what the sandbox gives everyone.
struct ProgramEnv {
  fs::path signin_dir, data_home, cache_home;
  std::optional<std::string> shared_signin;  // none: unset

  [[nodiscard]] std::vector<std::string> env_args() const {
    std::vector<std::string> args;
    if (shared_signin) {
      args.push_back("HALVO_SHARED_SIGNIN=" + *shared_signin);
    } else {
      args.insert(args.end(), {"-u", "HALVO_SHARED_SIGNIN"});
    }
    args.push_back("HALVO_SIGNIN_DIR=" + signin_dir.string());
    args.push_back("XDG_DATA_HOME=" + data_home.string());
    args.push_back("XDG_CACHE_HOME=" + cache_home.string());
    args.push_back(program());
    return args;
  }
};

// The program with its main window, its standard error kept in a file.
class RunningProgram {
 public:
  RunningProgram(const ProgramEnv& env, const std::string& panel, const fs::path& err) : err_(err) {
    std::vector<std::string> args{err.string(), "env"};
    for (auto& arg : env.env_args()) args.push_back(std::move(arg));
    args.push_back(panel);
    auto started = e2e::start_background(R"(err="$1"; shift; "$@" </dev/null >/dev/null 2>"$err" & echo $!)", args);
    if (!started) throw std::runtime_error(started.error());
    process_ = std::move(*started);
  }

  // The shared sign-in's lines so far.
  [[nodiscard]] std::vector<std::string> signin_lines() const {
    std::ifstream in(err_);
    std::vector<std::string> lines;
    const std::string prefix = "[halvo-signin] ";
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with(prefix)) lines.push_back(line.substr(prefix.size()));
    }
    return lines;
  }

  [[nodiscard]] std::string error_output() const {
    std::ifstream in(err_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  fs::path err_;
  e2e::Background process_;
};

// Notices each time a process opens the stamp file.
class StampOpens {
 public:
  explicit StampOpens(const fs::path& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0 || inotify_add_watch(fd_, dir.c_str(), IN_OPEN) < 0) throw std::runtime_error("no inotify");
  }
  ~StampOpens() { ::close(fd_); }
  StampOpens(const StampOpens&) = delete;
  StampOpens& operator=(const StampOpens&) = delete;

  void drain() {
    alignas(inotify_event) char buffer[4096];
    while (::read(fd_, buffer, sizeof buffer) > 0) {
    }
  }

  // The moment of the next opening of "signed-out-at".
  std::optional<Clock::time_point> next(std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    alignas(inotify_event) char buffer[4096];
    while (Clock::now() < end) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 20) <= 0) continue;
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && std::string(event->name) == "signed-out-at") return Clock::now();
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return std::nullopt;
  }

 private:
  int fd_;
};

class SignedOutElsewhere : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(program().empty()) << "HALVO_PROGRAM is not set";
    SITE->reset();
    fs::create_directories(env_.signin_dir);
  }

  // `--halvo-signout` in a process of its own; its exit code.
  int sign_out_elsewhere() const {
    std::vector<std::string> args = env_.env_args();
    args.push_back("--halvo-signout");
    platform::SpawnOptions options{"env", args};
    options.stdin_stream = platform::Stream::Null;
    options.stdout_stream = platform::Stream::Null;
    auto code = platform::run_and_wait(options);
    return code ? *code : -1;
  }

  void write_stamp(std::int64_t stamp) const {
    std::ofstream(env_.signin_dir / "signed-out-at", std::ios::trunc) << stamp << "\n";
  }
  [[nodiscard]] std::int64_t read_stamp() const {
    std::int64_t stamp = 0;
    std::ifstream(env_.signin_dir / "signed-out-at") >> stamp;
    return stamp;
  }

  // The first page with its cookie set, and a request that carried it back.
  void wait_until_loaded(const RunningProgram& run) const {
    ASSERT_TRUE(SITE->wait_for(CHOSEN_PATH, 0, 120s)) << run.error_output();
    const auto probe = SITE->wait_for("/probe.png", 0, 60s);
    ASSERT_TRUE(probe) << run.error_output();
    ASSERT_TRUE(probe->with_cookie);
  }

  void expect_no_visit_of_the_builtin_panel() const {
    for (const Visit& visit : SITE->visits()) EXPECT_NE(visit.path, builtin_panel_path());
  }

  e2e::TempDir scratch_{"halvo-signin-e2e"};
  ProgramEnv env_{scratch_.path() / "signin", scratch_.path() / "data", scratch_.path() / "cache", std::nullopt};
  fs::path err_ = scratch_.path() / "stderr";
};

TEST_F(SignedOutElsewhere, TheWatcherClearsTheCookiesAndGoesBackToTheChosenPanel) {
  RunningProgram run(env_, CHOSEN_PANEL, err_);
  wait_until_loaded(run);
  EXPECT_EQ(run.signin_lines(), std::vector<std::string>{"start: own sign-in (no-record)"});

  const std::size_t before = SITE->visits().size();
  ASSERT_EQ(sign_out_elsewhere(), 0);
  const auto signed_out = Clock::now();
  const auto back = SITE->wait_for(CHOSEN_PATH, before, 60s);
  ASSERT_TRUE(back) << run.error_output();
  EXPECT_FALSE(back->with_cookie);
  // The watcher looks every 1.5 s; the bound leaves room for a loaded
  // machine and still tells a look on a timer from none at all.
  EXPECT_LT(back->at - signed_out, 15s);
  const auto probe = SITE->wait_for("/probe.png", before, 60s);
  ASSERT_TRUE(probe);
  EXPECT_FALSE(probe->with_cookie);
  EXPECT_EQ(run.signin_lines(), (std::vector<std::string>{"start: own sign-in (no-record)", REACTION}));

  // The same stamp written again, then a smaller one: nothing happens.
  const std::int64_t stamp = read_stamp();
  ASSERT_GT(stamp, 0);
  for (const std::int64_t rewritten : {stamp, stamp - 1}) {
    SCOPED_TRACE(rewritten);
    const std::size_t seen = SITE->visits().size();
    write_stamp(rewritten);
    std::this_thread::sleep_for(3200ms);
    EXPECT_EQ(SITE->visits().size(), seen);
    EXPECT_EQ(run.signin_lines().size(), 2u);
  }
  expect_no_visit_of_the_builtin_panel();
}

TEST_F(SignedOutElsewhere, GainingTheFocusReactsAtOnce) {
  write_stamp(1);
  RunningProgram run(env_, CHOSEN_PANEL, err_);
  wait_until_loaded(run);
  Desktop desktop;
  const auto main = desktop.find_window(IDENTIFIER, 60s);
  ASSERT_TRUE(main);
  const auto other = desktop.open_other_window();
  desktop.activate(other);
  const auto end = Clock::now() + 30s;
  while (desktop.active_window() != other && Clock::now() < end) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(desktop.active_window(), other);

  // Right after one of the watcher's looks, so that its next one is 1.5 s
  // away: only the focus hook can react before then.
  StampOpens opens(env_.signin_dir);
  opens.drain();
  const auto looked = opens.next(30s);
  ASSERT_TRUE(looked);
  std::this_thread::sleep_for(100ms);
  const std::size_t before = SITE->visits().size();
  write_stamp(read_stamp() + 1000);
  opens.drain();  // our own reading and writing
  desktop.activate(*main);
  // The focus hook's look at the stamp comes before the watcher's next one.
  // Timed by the look itself rather than by the page it loads, which a
  // loaded machine may take long over.
  const auto reacted = opens.next(30s);
  ASSERT_TRUE(reacted);
  EXPECT_LT(*reacted - *looked, 1400ms);
  const auto back = SITE->wait_for(CHOSEN_PATH, before, 60s);
  ASSERT_TRUE(back) << run.error_output();
  EXPECT_FALSE(back->with_cookie);

  // The watcher's next look finds nothing newer.
  std::this_thread::sleep_for(2000ms);
  EXPECT_EQ(run.signin_lines(), (std::vector<std::string>{"start: own sign-in (no-record)", REACTION}));
  expect_no_visit_of_the_builtin_panel();
}

TEST_F(SignedOutElsewhere, NothingReactsWithTheSharedSigninOff) {
  env_.shared_signin = "0";
  RunningProgram run(env_, CHOSEN_PANEL, err_);
  wait_until_loaded(run);
  const std::size_t loaded = SITE->visits().size();

  ASSERT_EQ(sign_out_elsewhere(), 0);
  EXPECT_GT(read_stamp(), 0);
  // Neither the focus nor the time makes it look.
  Desktop desktop;
  const auto main = desktop.find_window(IDENTIFIER, 60s);
  ASSERT_TRUE(main);
  desktop.activate(desktop.open_other_window());
  std::this_thread::sleep_for(300ms);
  desktop.activate(*main);
  std::this_thread::sleep_for(3500ms);
  EXPECT_EQ(SITE->visits().size(), loaded);
  EXPECT_EQ(run.signin_lines(), std::vector<std::string>{"start: off"});
}

// The same program and environment, for the page's guarded commands.
class GuardedCommands : public SignedOutElsewhere {
 protected:
  void SetUp() override {
    SignedOutElsewhere::SetUp();
    RACE->reset();
  }
};

// A subdomain page in the main window is still that page while the panel it
// made the window go back to is loading: every guarded command it calls
// meanwhile answers "no" (the gate and ready commands their own texts), and
// nothing reaches the sign-in service.
TEST_F(GuardedCommands, ASubdomainPageGetsNoWhileThePanelLoads) {
  const std::string start = "https://" + std::string(halvo::build::WEB_HOST) + RACE_START_PATH;
  RunningProgram run(env_, start, err_);
  const auto end = Clock::now() + 40s;
  while (!RACE->asked(RACE_START_PATH, 1) && Clock::now() < end) std::this_thread::sleep_for(20ms);
  const auto navigating = RACE->asked(RACE_START_PATH, 1);
  ASSERT_TRUE(navigating) << run.error_output();
  ASSERT_TRUE(RACE->asked(RACE_PAGE_PATH));
  // The panel's answer, then time for the last reports.
  std::this_thread::sleep_for(RACE_SLOW_DELAY + 1500ms);

  const std::map<std::string, std::string> refusals = {
      {"halvo_signin_state", "no"},
      {"halvo_signin_mint", "no"},
      {"halvo_signin_share", "no"},
      {"halvo_signin_forget_here", "no"},
      {"halvo_app_ready", "ready: not the application's own page"},
      {"halvo_gate_open", "gate: not the application's own page"},
      {"halvo_gate_show", "gate: not the application's own page"}};
  std::map<std::string, int> while_loading;
  for (const RaceReport& report : RACE->reports()) {
    SCOPED_TRACE(report.command);
    ASSERT_TRUE(refusals.contains(report.command));
    EXPECT_FALSE(report.ok) << report.value;
    EXPECT_EQ(report.value, refusals.at(report.command));
    if (report.at > *navigating) ++while_loading[report.command];
  }
  // The page really went on calling while the panel was on its way.
  for (const auto& [command, refusal] : refusals) EXPECT_GT(while_loading[command], 0) << command;

  for (const std::string& path : RACE->requests())
    EXPECT_EQ(std::find(SERVICE_PATHS.begin(), SERVICE_PATHS.end(), path), SERVICE_PATHS.end()) << path;
  // The forget's line and the watcher's come in either order.
  auto lines = run.signin_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "start: own sign-in (no-record)");
  std::sort(lines.begin() + 1, lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"start: own sign-in (no-record)", "forget: no record", REACTION}));
}

// Inside the namespaces: the panel's host name and the subdomain's on
// 127.0.0.1, with a certificate for both from the sandbox's trusted test CA.
platform::Result<e2e::TlsFiles> panel_host_files(const fs::path& scratch) {
  platform::SpawnOptions script{"/bin/sh", {"-c", R"(set -e
cd "$1"
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout panel.key -out panel.csr \
  -subj "/CN=$2" 2>/dev/null
printf 'subjectAltName=DNS:%s,DNS:%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$2" "$3" > panel.ext
openssl x509 -req -in panel.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out panel.pem -days 2 \
  -extfile panel.ext 2>/dev/null
{ cat /etc/hosts; printf '127.0.0.1 %s\n127.0.0.1 %s\n' "$2" "$3"; } > hosts
mount --bind hosts /etc/hosts
# The webview looks names up for IPv4 alone, with AI_ADDRCONFIG: that finds
# nothing while 127.0.0.1 is the only IPv4 address there is.
ip addr add 192.0.2.1/32 dev lo
)", "sh", scratch.string(), std::string(halvo::build::WEB_HOST), SUBDOMAIN_HOST}};
  script.stdin_stream = platform::Stream::Null;
  auto code = platform::run_and_wait(script);
  if (!code || *code != 0) return platform::fail("cannot give the panel's host a certificate and an address");
  return e2e::TlsFiles{scratch / "panel.pem", scratch / "panel.key", scratch / "panel.pem", scratch / "panel.key"};
}

int run_inside(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  e2e::TempDir scratch("halvo-signin-e2e-tls");
  auto sandbox = e2e::prepare_sandbox(scratch.path());
  if (!sandbox) {
    std::fprintf(stderr, "e2e: %s\n", sandbox.error().c_str());
    return 1;
  }
  auto files = panel_host_files(scratch.path());
  if (!files) {
    std::fprintf(stderr, "e2e: %s\n", files.error().c_str());
    return 1;
  }
  auto site = e2e::Site::start("127.0.0.1", *files, false);
  if (!site) {
    std::fprintf(stderr, "e2e: %s\n", site.error().c_str());
    return 1;
  }
  PanelSite panel;
  panel.install(**site);
  SITE = &panel;
  RaceSite race;
  race.install(**site);
  RACE = &race;
  // The X server lives in here too, its sockets in a folder of its own:
  // nothing outside can take its display's socket name over, nor it theirs.
  platform::SpawnOptions private_x{
      "/bin/sh", {"-c", "mkdir -p -m 1777 /tmp/.X11-unix && mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix"}};
  private_x.stdin_stream = platform::Stream::Null;
  if (auto code = platform::run_and_wait(private_x); !code || *code != 0) {
    std::fprintf(stderr, "e2e: no private folder for the X server's sockets\n");
    return 1;
  }
  auto display = e2e::Display::start(scratch.path());
  if (!display) {
    std::fprintf(stderr, "e2e: %s\n", display.error().c_str());
    return 1;
  }
  ::setenv("DISPLAY", (*display)->name().c_str(), 1);
  auto secrets = signin_testsupport::ThrowAwaySecretService::start();
  if (!secrets) {
    std::fprintf(stderr, "e2e: %s\n", secrets.error().c_str());
    return 1;
  }
  {
    Desktop desktop;
    for (int i = 0; i < 3000 && !desktop.window_manager_running(); ++i) std::this_thread::sleep_for(20ms);
    if (!desktop.window_manager_running()) {
      std::fprintf(stderr, "e2e: the window manager did not come up\n");
      return 1;
    }
  }
  const int result = RUN_ALL_TESTS();
  secrets->reset();
  SITE = nullptr;
  RACE = nullptr;
  return result;
}

bool listing(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with("--gtest_list_tests")) return true;
  }
  return false;
}

}  // namespace
}  // namespace signin_e2e

int main(int argc, char** argv) {
  if (signin_e2e::listing(argc, argv)) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
  }
  if (!e2e::inside_sandbox()) {
    // The display is started inside, once the namespaces exist.
    e2e::TempDir scratch("halvo-signin-e2e");
    return e2e::run_in_sandbox(argc, argv, "", scratch.path() / "home");
  }
  return signin_e2e::run_inside(argc, argv);
}
