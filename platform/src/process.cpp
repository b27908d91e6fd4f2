/*
 * Starts child programs with posix_spawnp and reports how they ended. The public calls share one
 * start step and differ in what follows it: waiting at once, draining the child's standard output
 * through a pipe before waiting, or leaving the wait to a background thread. Each started child is
 * waited for exactly by the path that started it, so none stays behind as a zombie.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "fd_io.hpp"
#include "platform/env.hpp"

extern char** environ;

namespace platform {
namespace {

// Owns the file actions of one spawn.
class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

using detail::UniqueFd;

void redirect_to_null(FileActions& fa, int target, int flags) {
  posix_spawn_file_actions_addopen(fa.get(), target, "/dev/null", flags, 0);
}

// Starts the child; `capture_write` receives standard output when >= 0.
Result<pid_t> start(const SpawnOptions& o, int capture_write, int capture_read) {
  FileActions fa;
  if (o.stdin_stream == Stream::Null) redirect_to_null(fa, STDIN_FILENO, O_RDONLY);
  // The child runs these actions in the order they were added, so the pipe is copied onto standard
  // output before its original descriptors are closed. The copy made by dup2 has no close-on-exec
  // flag and so survives into the program. A capture takes precedence over stdout_stream.
  if (capture_write >= 0) {
    posix_spawn_file_actions_adddup2(fa.get(), capture_write, STDOUT_FILENO);
    posix_spawn_file_actions_addclose(fa.get(), capture_write);
    posix_spawn_file_actions_addclose(fa.get(), capture_read);
  } else if (o.stdout_stream == Stream::Null) {
    redirect_to_null(fa, STDOUT_FILENO, O_WRONLY);
  }
  if (o.stderr_stream == Stream::Null) redirect_to_null(fa, STDERR_FILENO, O_WRONLY);

  std::vector<char*> argv;
  // Two extra slots: the program name in front and the null pointer that ends the list. The
  // pointers borrow from `o`, which outlives the spawn call.
  argv.reserve(o.args.size() + 2);
  argv.push_back(const_cast<char*>(o.program.c_str()));
  for (const auto& a : o.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, o.program.c_str(), fa.get(), nullptr, argv.data(), environ);
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (rc != 0) return fail(os_error_text(rc));
  return pid;
}

// Folds both kinds of ending into one number, as shells do: exit(3) gives 3, death by signal 9
// gives 128 + 9 = 137.
Result<int> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(os_error_text(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return status;
}

}  // namespace

Result<int> run_and_wait(const SpawnOptions& options) {
  auto pid = start(options, -1, -1);
  if (!pid) return fail(pid.error());
  return wait_for(*pid);
}

Result<CollectedOutput> run_and_collect(const SpawnOptions& options) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  auto pid = start(options, write_end.get(), read_end.get());
  // The parent must drop its write end before reading; while it is open, read would never report
  // end of file.
  write_end.reset();
  if (!pid) return fail(pid.error());

  CollectedOutput out;
  char buf[4096];
  std::string read_error;
  for (;;) {
    ssize_t n = ::read(read_end.get(), buf, sizeof buf);
    if (n > 0) {
      out.stdout_bytes.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      read_error = os_error_text(errno);
      break;
    }
  }
  // Closing first means a child still writing after a read error gets a broken pipe instead of
  // blocking on a full one, which would hang the wait. The child is collected even when reading
  // failed.
  read_end.reset();
  auto code = wait_for(*pid);
  if (!read_error.empty()) return fail(read_error);
  if (!code) return fail(code.error());
  out.exit_code = *code;
  return out;
}

Status spawn_detached(const SpawnOptions& options) {
  auto pid = start(options, -1, -1);
  if (!pid) return fail(pid.error());
  // Nobody waits for this child; a small reaper thread collects its status.
  std::thread([p = *pid] { (void)wait_for(p); }).detach();
  return {};
}

}  // namespace platform
