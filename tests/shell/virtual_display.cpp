#include "virtual_display.hpp"

#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace shell_test {
namespace {

pid_t spawn(std::vector<std::string> argv) {
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  // The display's programs write nowhere the test runner reads: should the
  // test process die without stopping them, they must not hold its output
  // open and keep the runner waiting.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace

VirtualDisplay::VirtualDisplay(bool with_window_manager) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  server_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1080x24", "-nolisten",
                   "tcp", "-noreset"});
  ::close(fds[1]);
  std::string number;
  char c = 0;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (number.empty()) {
    stop(server_);
    throw std::runtime_error("Xvfb gave no display number");
  }
  name_ = ":" + number;
  ::setenv("DISPLAY", name_.c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  if (with_window_manager) {
    window_manager_ = spawn({"openbox", "--sm-disable"});
    // Windows mapped before openbox has taken the screen would miss their
    // maximised state. It has once it names its check window on the root
    // (within a minute, also on a loaded machine).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::system("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'") != 0) {
      if (std::chrono::steady_clock::now() > end) {
        stop(window_manager_);
        stop(server_);
        throw std::runtime_error("openbox did not take the screen");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

VirtualDisplay::~VirtualDisplay() {
  stop(window_manager_);
  stop(server_);
}

}  // namespace shell_test
