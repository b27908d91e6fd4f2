#include "support.hpp"

#include <httplib.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/env.hpp"
#include "platform/process.hpp"

namespace e2e {

namespace fs = std::filesystem;

namespace {

constexpr const char* SANDBOX_MARK = "HALVO_E2E_SANDBOX";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool process_alive(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  const std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close_paren = content.rfind(')');
  // A zombie has ended; its parent (init) just has not reaped it yet.
  return !(close_paren != std::string::npos && close_paren + 2 < content.size() && content[close_paren + 2] == 'Z');
}

// The live children of this process, as /proc tells them.
std::vector<long> children() {
  std::error_code error;
  const std::string self = fs::read_symlink("/proc/self", error).filename().string();
  std::vector<long> found;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(entry.path() / "stat");
    const auto close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream fields(stat.substr(close_paren + 2));
    std::string state, parent;
    fields >> state >> parent;
    if (parent == self && state != "Z") found.push_back(std::stol(name));
  }
  return found;
}

platform::Status run_script(const std::string& script, const std::vector<std::string>& args = {}) {
  platform::SpawnOptions options{"/bin/sh", {"-c", script, "sh"}};
  for (const auto& arg : args) options.args.push_back(arg);
  options.stdin_stream = platform::Stream::Null;
  auto code = platform::run_and_wait(options);
  if (!code) return platform::fail(code.error());
  if (*code != 0) return platform::fail("script failed with exit code " + std::to_string(*code) + ": " + script);
  return {};
}

}  // namespace

bool children_gone(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!children().empty()) {
    if (std::chrono::steady_clock::now() > end) {
      for (long pid : children())
        std::fprintf(stderr, "e2e: left over: %ld %s\n", pid, read_file("/proc/" + std::to_string(pid) + "/cmdline").c_str());
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

TempDir::TempDir(const std::string& prefix) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    path_ = platform::temp_dir() / (prefix + "-" + std::to_string(random()));
    std::error_code error;
    if (fs::create_directory(path_, error)) return;
  }
  path_.clear();
}

TempDir::~TempDir() {
  std::error_code error;
  if (!path_.empty()) fs::remove_all(path_, error);
}

Background::Background(Background&& other) noexcept : pid_(std::exchange(other.pid_, 0)) {}

Background& Background::operator=(Background&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = std::exchange(other.pid_, 0);
  }
  return *this;
}

Background::~Background() { stop(); }

void Background::stop() {
  if (pid_ <= 0) return;
  const auto pid = static_cast<pid_t>(std::exchange(pid_, 0));
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 250 && process_alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (process_alive(pid)) ::kill(pid, SIGKILL);
}

platform::Result<Background> start_background(const std::string& script, const std::vector<std::string>& args) {
  platform::SpawnOptions options{"/bin/sh", {"-c", script, "sh"}};
  for (const auto& arg : args) options.args.push_back(arg);
  options.stdin_stream = platform::Stream::Null;
  auto started = platform::run_and_collect(options);
  if (!started) return platform::fail(started.error());
  if (started->exit_code != 0) return platform::fail("cannot start: " + script);
  const long pid = std::strtol(started->stdout_bytes.c_str(), nullptr, 10);
  if (pid <= 0) return platform::fail("no process id from: " + script);
  return Background(pid);
}

platform::Result<std::unique_ptr<Display>> Display::start(const fs::path& scratch) {
  auto display = std::make_unique<Display>();
  const fs::path number_file = scratch / "display-number";
  auto server = start_background(
      R"(Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -noreset >/dev/null 2>&1 3>"$1" & echo $!)",
      {number_file.string()});
  if (!server) return platform::fail("Xvfb: " + server.error());
  display->server_ = std::move(*server);
  // Xvfb writes its display number once it takes connections (within a
  // minute, also on a loaded machine).
  for (int i = 0; i < 3000; ++i) {
    const std::string number = read_file(number_file);
    if (!number.empty() && number.back() == '\n') {
      display->name_ = number.substr(0, number.size() - 1).insert(0, 1, ':');
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (display->name_.empty()) return platform::fail("Xvfb did not start");
  auto window_manager =
      start_background(R"(DISPLAY="$1" openbox --sm-disable >/dev/null 2>&1 & echo $!)", {display->name_});
  if (!window_manager) return platform::fail("openbox: " + window_manager.error());
  display->window_manager_ = std::move(*window_manager);
  return display;
}

bool inside_sandbox() { return platform::read_env(SANDBOX_MARK).is_set(); }

int run_in_sandbox(int argc, char** argv, const std::string& display, const fs::path& home) {
  auto exe = platform::current_exe();
  if (!exe) {
    std::fprintf(stderr, "e2e: %s\n", exe.error().c_str());
    return 1;
  }
  fs::create_directories(home / ".run");
  fs::permissions(home / ".run", fs::perms::owner_all);
  std::vector<std::string> namespaces = {"--mount", "--net", "--propagation", "private"};
  // Without root, a user namespace of our own makes us root inside it.
  auto as_root = platform::run_and_wait({"unshare", {"--mount", "--net", "true"}, platform::Stream::Null,
                                         platform::Stream::Null, platform::Stream::Null});
  if (!as_root || *as_root != 0) namespaces.insert(namespaces.begin(), {"--user", "--map-root-user"});

  // A session bus of its own, so that nothing the tests start looks for
  // (or starts) the user's; no accessibility bus at all.
  platform::SpawnOptions options{"unshare", namespaces};
  options.args.insert(options.args.end(),
                      {"--", "dbus-run-session", "--", "env", "NO_AT_BRIDGE=1", std::string(SANDBOX_MARK) + "=1", "DISPLAY=" + display, "HOME=" + home.string(),
                       "XDG_DATA_HOME=" + (home / ".local/share").string(), "XDG_CACHE_HOME=" + (home / ".cache").string(),
                       "XDG_CONFIG_HOME=" + (home / ".config").string(), "XDG_RUNTIME_DIR=" + (home / ".run").string(),
                       "WEBKIT_DISABLE_COMPOSITING_MODE=1", "WEBKIT_DISABLE_DMABUF_RENDERER=1", exe->string()});
  for (int i = 1; i < argc; ++i) options.args.emplace_back(argv[i]);
  auto code = platform::run_and_wait(options);
  if (!code) {
    std::fprintf(stderr, "e2e: cannot enter the sandbox: %s\n", code.error().c_str());
    return 1;
  }
  return *code;
}

platform::Result<TlsFiles> prepare_sandbox(const fs::path& scratch) {
  // The network namespace starts with its loopback down.
  PLATFORM_TRY_STATUS(run_script("ip link set lo up"));
  const std::string dir = scratch.string();
  PLATFORM_TRY_STATUS(run_script(R"(set -e
cd "$1"
ec="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
openssl req -x509 $ec -keyout ca.key -out ca.pem -days 2 -subj "/CN=Desk e2e test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req $ec -keyout server.key -out server.csr -subj "/CN=127.0.0.1" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 \
  -extfile server.ext 2>/dev/null
openssl req -x509 $ec -keyout rogue.key -out rogue.pem -days 2 -subj "/CN=127.0.0.2" \
  -addext "subjectAltName=IP:127.0.0.2" 2>/dev/null
cat /etc/ssl/certs/ca-certificates.crt ca.pem > bundle.crt
mount --bind bundle.crt /etc/ssl/certs/ca-certificates.crt
)",
                                 {dir}));
  return TlsFiles{scratch / "server.pem", scratch / "server.key", scratch / "rogue.pem", scratch / "rogue.key"};
}

struct Site::Impl {
  std::string host;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  std::mutex mutex;
  std::map<std::string, Route> routes;
};

platform::Result<std::unique_ptr<Site>> Site::start(const std::string& host, const TlsFiles& files, bool rogue) {
  auto site = std::unique_ptr<Site>(new Site());
  site->impl_ = std::make_unique<Impl>();
  Impl& impl = *site->impl_;
  impl.host = host;
  const fs::path& cert = rogue ? files.rogue_cert : files.server_cert;
  const fs::path& key = rogue ? files.rogue_key : files.server_key;
  impl.server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  if (!impl.server->is_valid()) return platform::fail("the TLS site cannot load its certificate");
  const auto answer_request = [&impl](const httplib::Request& request, httplib::Response& response) {
    Route route;
    {
      std::lock_guard lock(impl.mutex);
      const auto found = impl.routes.find(request.path);
      if (found != impl.routes.end()) route = found->second;
    }
    if (!route) {
      response.status = 404;
      response.set_content("not found", "text/plain");
      return;
    }
    Request asked{request.path, {}, request.method, request.body};
    for (const auto& [name, value] : request.headers) asked.headers[name] = value;
    Response answer = route(asked);
    // Bounded, so that a test that forgets a slow page cannot hold the site.
    std::this_thread::sleep_for(std::min(answer.delay, std::chrono::milliseconds(10000)));
    response.status = answer.status;
    for (const auto& [name, value] : answer.headers) response.set_header(name, value);
    response.set_content(answer.body, answer.content_type.c_str());
  };
  impl.server->Get(".*", answer_request);
  impl.server->Post(".*", answer_request);
  if (!impl.server->bind_to_port(host.c_str(), 443)) return platform::fail("the TLS site cannot listen on " + host);
  impl.thread = std::thread([&impl] { impl.server->listen_after_bind(); });
  for (int i = 0; i < 500 && !impl.server->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return site;
}

Site::~Site() {
  if (!impl_) return;
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void Site::route(const std::string& path, Route route) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[path] = std::move(route);
}

void Site::page(const std::string& path, std::string html) {
  route(path, [html = std::move(html)](const Request&) { return Response{200, "text/html; charset=utf-8", html, {}, {}}; });
}

std::string Site::origin() const { return "https://" + impl_->host; }

namespace {
Site* trusted = nullptr;
Site* rogue = nullptr;
}  // namespace

Site& trusted_site() { return *trusted; }
Site& rogue_site() { return *rogue; }
void set_sites(Site* trusted_one, Site* rogue_one) {
  trusted = trusted_one;
  rogue = rogue_one;
}

std::optional<fs::path> screenshot(const std::string& name) {
  const fs::path dir = HALVO_TEST_ARTIFACTS_DIR;
  std::error_code error;
  fs::create_directories(dir, error);
  std::string file;
  for (char c : name) file += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.') ? c : '_';
  const fs::path path = dir / (file + ".png");
  auto code = platform::run_and_wait({"import", {"-window", "root", path.string()}, platform::Stream::Null,
                                      platform::Stream::Null, platform::Stream::Null});
  if (!code || *code != 0) return std::nullopt;
  return path;
}

}  // namespace e2e
