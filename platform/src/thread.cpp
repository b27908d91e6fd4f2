#include "platform/thread.hpp"

#include <pthread.h>

#include <memory>

#include "platform/env.hpp"

namespace platform {
namespace {

void* trampoline(void* raw) noexcept {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
  (*body)();
  return nullptr;
}

class ThreadAttributes {
 public:
  ThreadAttributes() { pthread_attr_init(&attr_); }
  ~ThreadAttributes() { pthread_attr_destroy(&attr_); }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;
  pthread_attr_t* get() { return &attr_; }

 private:
  pthread_attr_t attr_{};
};

Status start(std::function<void()> body, pthread_attr_t* attr, pthread_t& thread) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  const int rc = pthread_create(&thread, attr, trampoline, owned.get());
  if (rc != 0) return fail(os_error_text(rc));
  owned.release();  // the thread owns it now
  return {};
}

}  // namespace

Status run_on_thread_and_wait(std::function<void()> body, std::size_t stack_bytes) {
  ThreadAttributes attr;
  const int rc = pthread_attr_setstacksize(attr.get(), stack_bytes);
  if (rc != 0) return fail(os_error_text(rc));
  pthread_t thread{};
  PLATFORM_TRY_STATUS(start(std::move(body), attr.get(), thread));
  pthread_join(thread, nullptr);
  return {};
}

Status start_detached_thread(std::function<void()> body) {
  ThreadAttributes attr;
  pthread_attr_setdetachstate(attr.get(), PTHREAD_CREATE_DETACHED);
  pthread_t thread{};
  return start(std::move(body), attr.get(), thread);
}

}  // namespace platform
