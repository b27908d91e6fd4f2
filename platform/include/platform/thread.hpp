// Threads where their creation itself may fail and the caller must know.
#pragma once

#include <cstddef>
#include <functional>

#include "platform/result.hpp"

namespace platform {

// Runs the body on a new thread with a stack of `stack_bytes` and waits for
// it to end. Fails with the system's text when the thread cannot be made.
[[nodiscard]] Status run_on_thread_and_wait(std::function<void()> body, std::size_t stack_bytes);

// Starts the body on a new thread with the default stack size; nobody waits
// for it. Fails with the system's text when the thread cannot be made.
[[nodiscard]] Status start_detached_thread(std::function<void()> body);

}  // namespace platform
