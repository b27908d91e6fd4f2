// Child processes: run and wait, run and collect, or start without waiting.
// Every child is reaped, also the ones nobody waits for.
#pragma once

#include <string>
#include <vector>

#include "platform/result.hpp"

namespace platform {

enum class Stream {
  Inherit,  // the child shares ours
  Null,     // the null device
  Capture,  // collected (standard output only, with run_and_collect)
};

struct SpawnOptions {
  std::string program;             // searched on PATH when it holds no slash
  std::vector<std::string> args;   // without the program itself
  Stream stdin_stream = Stream::Inherit;   // Inherit or Null
  Stream stdout_stream = Stream::Inherit;
  Stream stderr_stream = Stream::Inherit;
};

struct CollectedOutput {
  int exit_code = 0;
  std::string stdout_bytes;
};

// Starts the program and waits for it. The exit code, or 128 + the signal
// number when a signal ended it. A program that cannot be started gives the
// operating system's error text (strerror), e.g. "No such file or directory".
[[nodiscard]] Result<int> run_and_wait(const SpawnOptions& options);

// As run_and_wait, with standard output collected whatever stdout_stream says.
[[nodiscard]] Result<CollectedOutput> run_and_collect(const SpawnOptions& options);

// Starts the program without waiting. A reaper collects its exit status so
// that no zombie is left behind.
[[nodiscard]] Status spawn_detached(const SpawnOptions& options);

}  // namespace platform
