// What the real-window tests stand on: a private sandbox (mount and network
// namespaces) with a trusted test CA, an X server with a window manager, and
// a local https site on 127.0.0.1:443.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace e2e {

// A folder of its own under the temp dir, removed with the object.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A program left running in the background, stopped with the object.
class Background {
 public:
  Background() = default;
  explicit Background(long pid) : pid_(pid) {}
  Background(Background&& other) noexcept;
  Background& operator=(Background&& other) noexcept;
  ~Background();
  void stop();
  [[nodiscard]] long pid() const { return pid_; }

 private:
  long pid_ = 0;
};

// Starts `script` with /bin/sh; the script puts its program in the
// background and prints its process id.
[[nodiscard]] platform::Result<Background> start_background(const std::string& script,
                                                            const std::vector<std::string>& args);

// Xvfb on a display it picks itself, with openbox on it.
class Display {
 public:
  [[nodiscard]] static platform::Result<std::unique_ptr<Display>> start(const std::filesystem::path& scratch);
  [[nodiscard]] const std::string& name() const { return name_; }  // ":N"

 private:
  std::string name_;
  Background window_manager_;  // stopped before the server
  Background server_;
};

// Runs the test program again inside private mount and network namespaces,
// with the display and a throw-away home in its environment. Answers its
// exit code.
[[nodiscard]] int run_in_sandbox(int argc, char** argv, const std::string& display, const std::filesystem::path& home);
[[nodiscard]] bool inside_sandbox();

// Inside the sandbox: loopback up, a test CA that the system trusts (through
// the CA bundle, seen only inside), a server certificate for 127.0.0.1 from
// it and a self-signed one that nothing trusts.
struct TlsFiles {
  std::filesystem::path server_cert, server_key;
  std::filesystem::path rogue_cert, rogue_key;
};
[[nodiscard]] platform::Result<TlsFiles> prepare_sandbox(const std::filesystem::path& scratch);

// An https site on a loopback address; pages are set by the tests.
struct Response {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::string body;
  std::map<std::string, std::string> headers;
  std::chrono::milliseconds delay{0};
};
struct Request {
  std::string path;
  std::map<std::string, std::string> headers;
  std::string method = "GET";  // or "POST", routed alike
  std::string body;
};
class Site {
 public:
  using Route = std::function<Response(const Request&)>;
  [[nodiscard]] static platform::Result<std::unique_ptr<Site>> start(const std::string& host, const TlsFiles& files,
                                                                     bool rogue);
  ~Site();
  void route(const std::string& path, Route route);
  void page(const std::string& path, std::string html);
  [[nodiscard]] std::string origin() const;  // "https://127.0.0.1"

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The trusted site and the rogue one, for the tests.
Site& trusted_site();
Site& rogue_site();
void set_sites(Site* trusted, Site* rogue);

// Waits (a few seconds at most) until the children of this process, the
// webview's processes among them, have ended. False when some are left.
bool children_gone(std::chrono::milliseconds timeout);

// After GTK is up: a window manager has taken the screen.
[[nodiscard]] bool window_manager_running();

// Saves a picture of the whole screen; empty when that failed.
[[nodiscard]] std::optional<std::filesystem::path> screenshot(const std::string& name);

}  // namespace e2e
